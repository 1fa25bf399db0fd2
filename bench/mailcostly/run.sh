#!/usr/bin/env bash
# Usage: bench/mailcostly/run.sh <builddir> [rounds]
# Builds and runs the costly-mail benchmark; prints the time of rendering each costly mail (its
# list summary and its detail) beside an ordinary HTML mail of the same size, and ends non-zero
# when one takes a second or more or loses the text around its costly part.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_mail_costly -j2 >/dev/null
exec "$build/bench/mailcostly/bench_mail_costly" "${2:-3}"
