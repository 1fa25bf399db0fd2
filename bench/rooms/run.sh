#!/usr/bin/env bash
# Room window drawing in the real app: 5,000 cached messages and 100 live ones against
# plain list items in the same page (private Xvfb and session bus).
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
BRIMTALK_BINARY_DIR=$build exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  env NO_AT_BRIDGE=1 BRIMTALK_BINARY_DIR="$build" node "$repo/bench/rooms/rooms.mjs" 2> >(grep -vE 'dbus-daemon|SpiRegistry' >&2)
