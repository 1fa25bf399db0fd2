#!/usr/bin/env bash
# Usage: bench/mailpreview/run.sh <builddir> [rounds]
# Builds and runs the HTML preview benchmark; prints the list's p50 first look, the HTML
# step through the helper and in process, and the list's ratio to the in-process estimate
# (target at most 1.3).
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
cmake --build "$build" --target bench_mail_preview -j2 >/dev/null
exec "$build/bench/mailpreview/bench_mail_preview" "${2:-7}"
