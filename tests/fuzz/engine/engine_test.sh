#!/usr/bin/env bash
# The loop's own test: engine_test.sh <planted target> <runner> <workdir>. Each planted fault
# must end a run non-zero with its artifact; a clean run passes and keeps what it found.
set -uo pipefail
target=$1 runner=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0
expect() {  # <input> <artifact kind> [time bound: a report that symbolizes slowly must not pass for a hang]
  mkdir -p "$work/$1/seeds"
  printf '%s' "$1" > "$work/$1/seeds/input"
  if FUZZ_PLANTED=1 "$runner" "$target" 5 "$work/$1" -timeout="${3:-30}" -rss_limit_mb=400 "$work/$1/seeds" \
    > "$work/$1.log" 2>&1; then
    echo "FAIL: '$1' passed"; failures=$((failures + 1))
  elif ! ls "$work/$1/$2"-* > /dev/null 2>&1; then
    echo "FAIL: '$1' left no $2 artifact"; failures=$((failures + 1))
  elif ! cmp -s "$work/$1/seeds/input" "$work/$1/$2"-*; then
    echo "FAIL: '$1': the artifact is not the input"; failures=$((failures + 1))
  else
    echo "ok: '$1' -> $2"
  fi
}
expect overflow crash
expect signed crash
expect abort crash
expect hang timeout 2
expect huge oom
expect leak leak
# A clean run: passes, keeps inputs, and reaches a comparison's operand from nothing.
mkdir -p "$work/clean/seeds" && printf 'x' > "$work/clean/seeds/x"
if ! "$runner" "$target" 10 "$work/clean" "$work/clean/seeds" > "$work/clean.log" 2>&1; then
  echo "FAIL: the clean run failed"; failures=$((failures + 1))
elif ! grep -lq '^FUZZ' "$work/clean/corpus"/* 2>/dev/null; then
  echo "FAIL: the clean run did not reach FUZZ"; failures=$((failures + 1))
else
  echo "ok: clean run, $(ls "$work/clean/corpus" | wc -l) inputs kept"
fi
exit "$failures"
