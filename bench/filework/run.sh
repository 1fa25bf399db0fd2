#!/usr/bin/env bash
# Usage: bench/filework/run.sh <builddir> [rounds]
# Builds and runs the file-work benchmark: the p50 of `read_file_bytes` of a small file beside
# eight costly mail openings and sixteen room-list fetches to a slow tenant, and beside 1,500
# page calls to a stalled server under a 1,024-descriptor limit, each against its idle p50
# (targets <= 3x; none of the stalled calls may fail). Ends non-zero when a figure misses.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_filework -j2 >/dev/null
exec "$build/bench/filework/bench_filework" "${2:-300}"
