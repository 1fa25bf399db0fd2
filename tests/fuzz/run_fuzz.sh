#!/usr/bin/env bash
# Runs a fuzz target for a bounded time and fails on anything it finds:
#   run_fuzz.sh <fuzzer> <seconds> <workdir> [-flag=value ...] [seed folder ...]
# Both engines (tests/fuzz/engine/loop.cpp and libFuzzer) take the same command line. New
# inputs are kept in <workdir>/corpus and read again by the next run; a crash, sanitizer
# report, leak, hang (-timeout), memory bound broken (-rss_limit_mb, one allocation past
# it) or, under the project's loop, an input past its cost budget (-cpu_ms, -cpu_base_ms,
# -cpu_us_per_byte: processor time) ends the run non-zero with the input in
# <workdir>/{crash,leak,timeout,oom,cost}-<hash>.
# tests/fuzz/fold_seeds.sh copies the corpus's new finds into a committed seed folder.
set -uo pipefail
fuzzer=${1:?usage: run_fuzz.sh <fuzzer> <seconds> <workdir> [flags] [seed folders]}
seconds=${2:?seconds} work=${3:?workdir}
shift 3
mkdir -p "$work/corpus"
rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/cost-* "$work"/slow-unit-*
"$fuzzer" -max_total_time="$seconds" -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$@"
rc=$?
if [ "$rc" -ne 0 ]; then
  for found in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/cost-*; do
    [ -e "$found" ] || continue
    echo "fuzz: found $found"
    echo "fuzz: run it again with: $fuzzer $found"
  done
  echo "fuzz: $fuzzer failed ($rc); once fixed, keep the input as a seed of the target"
fi
exit "$rc"
