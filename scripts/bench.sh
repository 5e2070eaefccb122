#!/usr/bin/env bash
# Runs the benchmark: installs Google Benchmark and the peers, builds both
# trees and the plain-walk baseline plug-in, times everything, and writes
# docs/bench/results.md and docs/bench/throughput.png. Not part of
# test.sh. Takes a few minutes.
#
#   BENCH_MAX_SIZE=1048576 scripts/bench.sh    # skip the 64 MiB inputs
#   BENCH_CPU=2 scripts/bench.sh               # pin to another core
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh libbenchmark-dev libssl-dev libglib2.0-dev libgmime-3.0-dev libb64-dev \
  libcurl4-openssl-dev libboost-url1.81-dev pkg-config gnuplot-nox
root=${TEXTCODECS_BUILD:-build}
scripts/build.sh

# The plain walk as it was before the fast kernels, built from that commit
# and loaded beside the current plug-in, so the two compare in one process.
baseline_commit=${BENCH_BASELINE:-487527d}
base=$root/bench-baseline
rm -rf "$base/src"
mkdir -p "$base/src"
git archive "$baseline_commit" CMakeLists.txt cmake codecs plugin host | tar -x -C "$base/src"
cmake -S "$base/src" -B "$base/native" -DTEXTCODECS_TESTS=OFF >/dev/null
cmake --build "$base/native" --target textcodecs -j "${TEXTCODECS_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null

out=$root/bench-results
mkdir -p "$out"
cpu=${BENCH_CPU:-1}
max=${BENCH_MAX_SIZE:-67108864}
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")

echo "== Google Benchmark, native, with the peers"
"${pin[@]}" "$root/native/bin/textcodecs_bench" --baseline-plugin "$base/native/textcodecs.so" \
  --max-size "$max" --benchmark_min_time=0.1 --benchmark_repetitions=3 \
  --benchmark_out="$out/native.json" --benchmark_out_format=json
echo "== timing driver, i386 and native, twice in turn"
# The two builds run in separate processes, minutes apart; taking each
# one's better of two turns keeps the i386/native ratio from following the
# machine's drift between them.
for turn in 1 2; do
  "${pin[@]}" "$root/i386/bin/textcodecs_timer" --max-size "$max" --min-time 0.3 | tee "$out/i386-$turn.csv"
  "${pin[@]}" "$root/native/bin/textcodecs_timer" --max-size "$max" --min-time 0.3 | tee "$out/native-$turn.csv"
done
echo "== short calls through the bare host, i386 and native"
"${pin[@]}" "$root/i386/bin/textcodecs_bare_timer" --max-size 100 --min-time 0.3 | tee "$out/bare-i386.csv"
"${pin[@]}" "$root/native/bin/textcodecs_bare_timer" --max-size 100 --min-time 0.3 | tee "$out/bare-native.csv"
echo "== the codec core alone, i386 and native"
"${pin[@]}" "$root/i386/bin/textcodecs_core_timer" --max-size 1048576 --min-time 0.3 | tee "$out/core-i386.csv"
"${pin[@]}" "$root/native/bin/textcodecs_core_timer" --max-size 1048576 --min-time 0.3 | tee "$out/core-native.csv"

machine="Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), one core (taskset -c $cpu)."
python3 bench/report.py --gbench "$out/native.json" \
  --timer "$out/i386-1.csv" --timer "$out/native-1.csv" --timer "$out/i386-2.csv" --timer "$out/native-2.csv" \
  --core "$out/core-i386.csv" --core "$out/core-native.csv" \
  --bare "$out/bare-i386.csv" --bare "$out/bare-native.csv" \
  --out docs/bench --machine "$machine"
