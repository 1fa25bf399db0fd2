#!/usr/bin/env bash
# Start-up time and idle memory against MiniBrowser, in one run side by side.
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- env NO_AT_BRIDGE=1 \
  node "$repo/bench/startup/startup.mjs" "$build" "$repo" 2> >(grep -vE 'dbus-daemon|SpiRegistry' >&2)
