#!/usr/bin/env bash
# Configures and builds both trees: $TEXTCODECS_BUILD/i386 (the product) and
# $TEXTCODECS_BUILD/native. TEXTCODECS_BUILD defaults to build. Extra
# arguments go to every cmake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${TEXTCODECS_BUILD:-build}
jobs=$(nproc 2>/dev/null || echo 2)
toolchain=()
[ -f "$root/i386/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake)
cmake -S . -B "$root/i386" "${toolchain[@]}" "$@" >/dev/null
cmake -S . -B "$root/native" "$@" >/dev/null
cmake --build "$root/i386" -j "$jobs"
cmake --build "$root/native" -j "$jobs"
