#!/usr/bin/env bash
# Runs the argument decoder fuzzer for a bounded time: run_fuzz.sh <fuzzer> <seconds> <workdir> <seeds>
# New inputs go to <workdir>/corpus, a crashing input to <workdir>/crash-*.
set -euo pipefail
fuzzer=$1 seconds=$2 work=$3 seeds=$4
mkdir -p "$work/corpus"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$seeds/../json.dict" -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$seeds"
