#!/usr/bin/env bash
# scripts/check-cpp-format on a copy of the tree outside any git checkout: it checks the C and
# C++ sources it finds, and leaves out build folders, node_modules and dot folders.
# Usage: outside_git.sh <source folder>
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GIT_CEILING_DIRECTORIES=$tmp
tree=$tmp/tree
mkdir -p "$tree/scripts" "$tree/app/src" "$tree/out" "$tree/node_modules/addon" "$tree/.cache"
cp "$src/scripts/check-cpp-format" "$tree/scripts/"
cp "$src/.clang-format" "$src/CMakeLists.txt" "$tree/"
printf 'int main() { return 0; }\n' >"$tree/app/src/main.cpp"
printf '#pragma once\nint twice(int n);\n' >"$tree/app/src/twice.h"
# Written against the style, in the places the check passes over.
bad='int  main( ){return 0 ;}\n'
touch "$tree/out/CMakeCache.txt"
printf "$bad" >"$tree/out/generated.cpp"
printf "$bad" >"$tree/node_modules/addon/binding.c"
printf "$bad" >"$tree/.cache/stale.cc"

fail() { echo "FAIL: $*"; exit 1; }

out=$("$tree/scripts/check-cpp-format" 2>&1) || fail "a well-formatted tree fails (exit $?): $out"

printf "$bad" >"$tree/app/src/wrong.hpp"
out=$("$tree/scripts/check-cpp-format" 2>&1)
status=$?
[[ $status -ne 0 ]] || fail "a misformatted source passes"
[[ $out == *app/src/wrong.hpp* ]] || fail "the finding does not name the file: $out"
[[ $out != *generated.cpp* && $out != *binding.c* && $out != *stale.cc* ]] || fail "checked a left-out folder: $out"
echo "ok"
