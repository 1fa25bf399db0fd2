#!/usr/bin/env bash
# Memory of the real app (PSS of the program and all its web processes) signed in on the room
# list against the demo tenant, then with one and with three room windows open, in one run.
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
BRIMTALK_BINARY_DIR=$build exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  env NO_AT_BRIDGE=1 BRIMTALK_BINARY_DIR="$build" node "$repo/bench/memory/memory.mjs" 2> >(grep -vE 'dbus-daemon|SpiRegistry' >&2)
