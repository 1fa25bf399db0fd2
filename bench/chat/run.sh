#!/usr/bin/env bash
# Usage: bench/chat/run.sh <builddir>
# Builds and runs the chat connection benchmarks: the drop soak, inbound frames/s against a
# bare Beast read loop, and send-to-echo latency at 200 msg/s.
set -euo pipefail
build=${1:?usage: run.sh <builddir>}
cmake --build "$build" --target bench_chat_soak bench_chat_inbound bench_chat_latency -j2 >/dev/null
status=0
"$build/bench/chat/bench_chat_soak" 100 || status=1
"$build/bench/chat/bench_chat_inbound" 100000 || status=1
"$build/bench/chat/bench_chat_latency" 2000 || status=1
exit $status
