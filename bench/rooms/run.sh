#!/usr/bin/env bash
# Room window drawing in the real app: 5,000 cached messages and 100 live ones against
# plain list items in the same page (private Xvfb and session bus).
set -euo pipefail
exec "$(dirname "$0")/../lib/under_display.sh" "$1" bench/rooms/rooms.mjs
