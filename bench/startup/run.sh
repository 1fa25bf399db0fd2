#!/usr/bin/env bash
# Start-up time and idle memory against MiniBrowser, in one run side by side.
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
exec "$repo/bench/lib/under_display.sh" "$build" bench/startup/startup.mjs "$build" "$repo"
