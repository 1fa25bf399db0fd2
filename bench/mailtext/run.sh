#!/usr/bin/env bash
# Usage: bench/mailtext/run.sh <builddir> [rounds]
# Builds and runs the message-text benchmark; prints the render of 0.5 MB and 2 MB text
# bodies (UTF-8, EUC-KR) as ratios to the charset conversion of the same bytes, and how the
# time grows with the size; ends non-zero on a miss.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_mail_text -j2 >/dev/null
exec "$build/bench/mailtext/bench_mail_text" "${2:-15}"
