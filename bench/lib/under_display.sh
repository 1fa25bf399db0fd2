#!/usr/bin/env bash
# Runs a benchmark's node script under a private Xvfb display and session bus:
#   bench/lib/under_display.sh <build dir> <script, relative to the repository> [arguments...]
# The script finds the build in BRIMTALK_BINARY_DIR; the bus's and the accessibility
# registry's chatter on standard error is left out.
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
script=$2
shift 2
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  env NO_AT_BRIDGE=1 BRIMTALK_BINARY_DIR="$build" node "$repo/$script" "$@" 2> >(grep -vE 'dbus-daemon|SpiRegistry' >&2)
