#!/usr/bin/env bash
# Usage: bench/mail/run.sh <builddir> [rounds]
# Builds and runs the message-list benchmark; prints p50 times and the ratio to curl.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_mail_fetch -j2 >/dev/null
exec "$build/bench/mail/bench_mail_fetch" "${2:-20}"
