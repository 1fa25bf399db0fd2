#!/usr/bin/env bash
# Usage: bench/proxy/run.sh <builddir> [rounds]
# Builds and runs the proxy benchmark; prints p50 round trips and their ratios to curl.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_proxy -j2 >/dev/null
exec "$build/bench/proxy/bench_proxy" "${2:-300}"
