#!/usr/bin/env bash
# Usage: bench/mailsend/run.sh <builddir> [rounds]
# Builds and runs the mail-send benchmark; prints p50 times and the ratio to curl.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_mail_send -j2 >/dev/null
exec "$build/bench/mailsend/bench_mail_send" "${2:-9}"
