#!/usr/bin/env bash
# Runs the database benchmark: run.sh BUILD_DIR [--messages N] [--dir DIR]
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR [--messages N] [--dir DIR]}"
shift
exec "$build/bench/database/bench_database" "$@"
