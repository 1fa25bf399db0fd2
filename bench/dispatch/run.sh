#!/usr/bin/env bash
# Usage: bench/dispatch/run.sh <builddir> [fuzz seconds]
# Argument decode rate against nlohmann's SAX parse (ratio), then a longer run of the
# argument decoder fuzzer when it is built.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [fuzz seconds]}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target bench_dispatch -j2 >/dev/null
"$build/bench/dispatch/bench_dispatch" 10 7
fuzzer="$build/tests/fuzz/commands/args_fuzz"
if cmake --build "$build" --target args_fuzz_build -j2 >/dev/null 2>&1 && [ -x "$fuzzer" ]; then
  seconds=${2:-120}
  echo "argument decoder fuzzer, ${seconds} s"
  "$here/../../tests/fuzz/run_fuzz.sh" "$fuzzer" "$seconds" "$build/bench/dispatch/fuzz" -timeout=10 \
    -rss_limit_mb=2048 -max_len=4096 "-dict=$here/../../tests/fuzz/commands/json.dict" \
    "$here/../../tests/fuzz/commands/seeds" 2>&1 | grep -E '^(Done|stat::|==.*ERROR)' || true
  test "${PIPESTATUS[0]}" -eq 0
fi
