#!/usr/bin/env bash
# Checks that a fuzz run finds a planted fault in time, from the target's committed seeds:
#   plant_check.sh <planted fuzzer> <site>:<kind> <seconds> <workdir> [-flag=value ...] [seed folders]
# The planted build (util/fuzz_plant.hpp) reads one past the end of the bytes that reach
# <site> when they begin with a 4-byte magic, compared with memcmp (kind memcmp) or as one
# integer (kind int). Passes when the run ends with that report; prints the time it took.
# Each run starts from the seeds alone (a fresh corpus), so that it measures what the loop,
# the dictionary and the seeds find, not what an earlier run kept.
set -uo pipefail
fuzzer=${1:?usage: plant_check.sh <planted fuzzer> <site>:<kind> <seconds> <workdir> [flags] [seeds]}
plant=${2:?site:kind} seconds=${3:?seconds} work=${4:?workdir}
shift 4
rm -rf "$work" && mkdir -p "$work/corpus"
start=$EPOCHREALTIME
FUZZ_PLANT=$plant "$fuzzer" -max_total_time="$seconds" -artifact_prefix="$work/" "$work/corpus" "$@" \
  > "$work/log" 2>&1
rc=$?
took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
if [ "$rc" -ne 0 ] && grep -q "^fuzz plant: ${plant%%:*} reached" "$work/log" && ls "$work"/crash-* > /dev/null 2>&1; then
  echo "plant $plant: found in $took s"
  exit 0
fi
if [ "$rc" -ne 0 ]; then
  echo "plant $plant: the run failed on something else ($rc):"
  grep -m5 'ERROR\|SUMMARY\|fuzz:' "$work/log"
else
  printf 'plant %s: not found in %s s\n' "$plant" "$seconds"
fi
exit 1
