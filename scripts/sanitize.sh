#!/usr/bin/env bash
# Builds the 32-bit product with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, with the codecs' bounds checks on and libFuzzer
# coverage compiled in (the preset sanitize-i386 of CMakePresets.json), and
# runs its whole test suite (corpus replays included). The tree is
# $TEXTCODECS_SANITIZE_BUILD, by default ${TEXTCODECS_BUILD:-build}/sanitize-i386;
# scripts/fuzz.sh fuzzes in it.
#
#   scripts/sanitize.sh             configure, build, test
#   scripts/sanitize.sh --build     configure and build only
# Further arguments go to the cmake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

test=1
if [ "${1:-}" = "--build" ]; then
  test=0
  shift
fi
root=${TEXTCODECS_BUILD:-build}
tree=${TEXTCODECS_SANITIZE_BUILD:-$root/sanitize-i386}
jobs=${TEXTCODECS_JOBS:-$(nproc 2>/dev/null || echo 2)}

scripts/deps.sh clang libclang-rt-14-dev

cmake --preset sanitize-i386 -B "$tree" "$@" >/dev/null
cmake --build "$tree" -j "$jobs"
[ "$test" = 1 ] || exit 0

echo "== tests under ASan+UBSan: $tree"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$tree" --output-on-failure -j "$jobs"
