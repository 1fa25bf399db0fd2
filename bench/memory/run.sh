#!/usr/bin/env bash
# Memory of the real app (PSS of the program and all its web processes) signed in on the room
# list against the demo tenant, then with one and with three room windows open, in one run.
set -euo pipefail
exec "$(dirname "$0")/../lib/under_display.sh" "$1" bench/memory/memory.mjs
