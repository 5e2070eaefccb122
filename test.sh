#!/usr/bin/env bash
# Runs every test: the suites on the 32-bit product and on the native build,
# the 32-bit suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for about a minute in all, each after a replay of
# its corpus. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
scripts/build.sh
root=${TEXTCODECS_BUILD:-build}
jobs=${TEXTCODECS_JOBS:-$(nproc 2>/dev/null || echo 2)}
passed=0
failed=0
step() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
for tree in i386 native; do
  echo "== tests: $root/$tree"
  step ctest --preset "$tree" --test-dir "$root/$tree" -j "$jobs"
done
step scripts/sanitize.sh
step scripts/fuzz.sh
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
