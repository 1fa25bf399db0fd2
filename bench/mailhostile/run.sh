#!/usr/bin/env bash
# Usage: bench/mailhostile/run.sh <builddir> [rounds]
# Builds and runs the hostile-mail benchmark; prints the time and peak-memory ratios of
# opening a mail of unclosed tags to an ordinary HTML mail, and ends non-zero on a miss.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_mail_hostile -j2 >/dev/null
exec "$build/bench/mailhostile/bench_mail_hostile" "${2:-9}"
