#!/usr/bin/env bash
# Page round trips through the real bridge (under a private Xvfb and session bus).
set -euo pipefail
exec "$(dirname "$0")/../lib/under_display.sh" "$1" bench/bridge/bridge.mjs
