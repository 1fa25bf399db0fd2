#!/usr/bin/env bash
# Folds a fuzz run's finds into a committed seed folder:
#   fold_seeds.sh <fuzzer> <seed folder> [largest input, bytes: 4096]
# Copies from the run's corpus (<fuzzer>.run/corpus, as the tests leave it) to <seed folder>
# only the inputs up to the size bound that add coverage to what the folder already reaches,
# smallest first (libFuzzer's and the loop's -merge=1). Review and commit what it added.
set -euo pipefail
fuzzer=${1:?usage: fold_seeds.sh <fuzzer> <seed folder> [max bytes]}
seeds=${2:?seed folder} max=${3:-4096}
corpus="$fuzzer.run/corpus"
[ -d "$corpus" ] || { echo "fold_seeds: no corpus at $corpus: run the target first" >&2; exit 1; }
mkdir -p "$seeds"
before=$(ls "$seeds" | wc -l)
"$fuzzer" -merge=1 -max_len="$max" "$seeds" "$corpus"
echo "fold_seeds: $seeds holds $(ls "$seeds" | wc -l) input(s), $before before"
