#!/usr/bin/env bash
# Catch-up throughput through the real pages against direct cache writes (private Xvfb and
# session bus).
set -euo pipefail
exec "$(dirname "$0")/../lib/under_display.sh" "$1" bench/sync/sync.mjs
