#!/usr/bin/env bash
# Configures and builds both trees: build/i386 (the product) and build/native.
# Extra arguments go to every cmake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
toolchain=()
[ -f build/i386/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake)
cmake -S . -B build/i386 "${toolchain[@]}" "$@" >/dev/null
cmake -S . -B build/native "$@" >/dev/null
cmake --build build/i386 -j "$jobs"
cmake --build build/native -j "$jobs"
