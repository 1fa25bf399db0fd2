#!/usr/bin/env bash
# Usage: bench/mailanswer/run.sh <builddir>
# Builds and runs the IMAP answer memory benchmark; prints, for each large answer, how far its
# reading raised the resident peak and what the kept session still holds after it, against the
# answer's bytes; ends non-zero on a miss.
set -euo pipefail
build=${1:?usage: run.sh <builddir>}
cmake --build "$build" --target bench_mail_answer -j2 >/dev/null
exec "$build/bench/mailanswer/bench_mail_answer"
