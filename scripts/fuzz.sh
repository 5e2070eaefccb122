#!/usr/bin/env bash
# Fuzzes every target of fuzz/ in the sanitizer tree (see scripts/sanitize.sh):
# first replays its committed corpus, then runs libFuzzer on it for a share
# of FUZZ_SECONDS (60 by default, split evenly, at least 5 s a target).
# New inputs go to a scratch corpus in the build tree; an input that crashes
# is copied to fuzz/corpus/<target>/ as a regression input (commit it once
# fixed) and the script fails.
#
#   scripts/fuzz.sh                 all targets
#   scripts/fuzz.sh url base64      only these
set -euo pipefail
cd "$(dirname "$0")/.."

root=${TEXTCODECS_BUILD:-build}
tree=${TEXTCODECS_SANITIZE_BUILD:-$root/sanitize-i386}
scripts/sanitize.sh --build

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
total=${FUZZ_SECONDS:-60}
each=$(( total / ${#targets[@]} ))
[ "$each" -ge 5 ] || each=5

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for name in "${targets[@]}"; do
  binary="$tree/bin/fuzz_$name"
  corpus="fuzz/corpus/$name"
  work="$tree/fuzz-work/$name"
  artifacts="$tree/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$work" "$artifacts"
  echo "== fuzz $name: replay $(ls "$corpus" | wc -l) inputs, then ${each}s"
  if ! "$binary" -runs=0 "$corpus" >"$artifacts/replay.log" 2>&1; then
    tail -n 30 "$artifacts/replay.log"
    status=1
    continue
  fi
  if ! "$binary" -max_total_time="$each" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$corpus" >"$artifacts/fuzz.log" 2>&1; then
    tail -n 40 "$artifacts/fuzz.log"
    for crash in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
      [ -f "$crash" ] || continue
      cp "$crash" "$corpus/"
      echo "kept $crash as $corpus/$(basename "$crash")"
    done
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units' "$artifacts/fuzz.log" || true
done
exit $status
