#!/usr/bin/env bash
# The plant check of every fuzz target, each plant with both kinds, a few runs each:
#   plant_all.sh [build folder: build] [runs: 3] [target name filter (grep -E)]
# Builds the planted targets, then prints one row a plant: the seconds each run took to find
# it, or "-" for a run that did not within the target's test length. Fails when any run missed.
set -uo pipefail
build=${1:-build} runs=${2:-3} filter=${3:-.}
here=$(cd "$(dirname "$0")" && pwd)
lists=$(find "$build/tests/fuzz" -name '*.plants' | sort)
[ -n "$lists" ] || { echo "plant_all: no plant lists under $build/tests/fuzz: configure first" >&2; exit 2; }
targets=$(cat $lists | cut -f1 | sort -u | grep -E "$filter" | sed 's/$/_planted/')
cmake --build "$build" -j 6 --target $targets > "$build/plant_all.build.log" 2>&1 ||
  { echo "plant_all: the planted targets did not build (see $build/plant_all.build.log)" >&2; exit 2; }
missed=0
printf '%-20s %-22s %-7s %s\n' target site kind "seconds to find, each run"
while IFS=$'\t' read -r name site fuzzer seconds args; do
  echo "$name" | grep -qE "$filter" || continue
  for kind in memcmp int; do
    row=""
    for run in $(seq "$runs"); do
      # shellcheck disable=SC2086  # the arguments are one a field
      out=$("$here/plant_check.sh" "$fuzzer" "$site:$kind" "$seconds" "$build/plant_all/$name.$site.$kind.$run" \
        $(echo "$args" | tr '\t' ' '))
      if [ $? -eq 0 ]; then
        row="$row $(echo "$out" | sed -n 's/.*found in \([0-9.]*\) s/\1/p')"
      else
        row="$row -"
        missed=$((missed + 1))
      fi
    done
    printf '%-20s %-22s %-7s%s\n' "$name" "$site" "$kind" "$row"
  done
done < <(cat $lists)
exit "$missed"
