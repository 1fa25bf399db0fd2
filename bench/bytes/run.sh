#!/usr/bin/env bash
# Bytes from a page to a command in the real app against the same page POSTing the same bytes
# to a loopback HTTP server (private Xvfb and session bus).
set -euo pipefail
exec "$(dirname "$0")/../lib/under_display.sh" "$1" bench/bytes/bytes.mjs
