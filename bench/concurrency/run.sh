#!/usr/bin/env bash
# Usage: bench/concurrency/run.sh <builddir> [rounds]
# Builds and runs the concurrency benchmark: a database command's p50 while slow REST calls
# and two large downloads run, against its idle p50 (target <= 3x), and 32 proxy calls at
# once to a server that holds each for 2 s, the last answer against one call alone (target
# <= 1.5x). Ends non-zero when a figure misses its target.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_concurrency -j2 >/dev/null
exec "$build/bench/concurrency/bench_concurrency" "${2:-200}"
