#!/usr/bin/env bash
# Configures and builds both trees with the presets of CMakePresets.json:
# $TEXTCODECS_BUILD/i386 (the product, preset i386) and
# $TEXTCODECS_BUILD/native (preset native). TEXTCODECS_BUILD defaults to
# build, where the presets put the trees themselves. Extra arguments go to
# every cmake configure step. TEXTCODECS_JOBS caps the parallel jobs (default:
# every core), for a machine shared with other work.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${TEXTCODECS_BUILD:-build}
jobs=${TEXTCODECS_JOBS:-$(nproc 2>/dev/null || echo 2)}
for tree in i386 native; do
  cmake --preset "$tree" -B "$root/$tree" "$@" >/dev/null
done
for tree in i386 native; do
  cmake --build "$root/$tree" -j "$jobs"
done
