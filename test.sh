#!/usr/bin/env bash
# Runs every test, on the 32-bit product and on the native build. Installs
# what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
scripts/build.sh
status=0
root=${TEXTCODECS_BUILD:-build}
for tree in "$root/i386" "$root/native"; do
  echo "== tests: $tree"
  ctest --test-dir "$tree" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" || status=1
done
# Hardening: the 32-bit suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every fuzz target for about a minute in
# all, each after a replay of its corpus.
scripts/sanitize.sh || status=1
scripts/fuzz.sh || status=1
exit $status
