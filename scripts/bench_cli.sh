#!/usr/bin/env bash
# Times textcodec beside coreutils base64 on a 1 GiB file and a 1 GiB pipe,
# and checks that 5 GiB stream through the 32-bit program and decode back to
# the same bytes. Writes docs/bench/cli.md. Not part of test.sh; takes a few
# minutes and about 4 GiB of scratch space (BENCH_SCRATCH, default
# $TEXTCODECS_BUILD/bench-cli).
#
#   scripts/bench_cli.sh                  # pinned to core 3
#   BENCH_CPU=2 scripts/bench_cli.sh      # another core
#   BENCH_RUNS=5 scripts/bench_cli.sh     # best of 5 (default 3)
#
# Encoding is compared with `base64 -w 76` (the same line length; ours ends
# lines with CR LF), decoding with `base64 -d` on coreutils' own output.
# Times are wall-clock, the best of BENCH_RUNS; the peak is the largest
# resident set of the timed program (GNU time's %M). In the pipe runs `cat`
# feeds the program from the page cache and is not pinned.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${TEXTCODECS_BUILD:-build}
scratch=${BENCH_SCRATCH:-$root/bench-cli}
cpu=${BENCH_CPU:-3}
runs=${BENCH_RUNS:-3}
out=docs/bench/cli.md
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
pin=(taskset -c "$cpu")
mkdir -p "$scratch"
[ -x "$root/i386/bin/textcodec" ] && [ -x "$root/native/bin/textcodec" ] || scripts/build.sh

input=$scratch/random-1GiB
encoded=$scratch/random-1GiB.b64
[ -f "$input" ] && [ "$(stat -c %s "$input")" = 1073741824 ] || head -c 1G /dev/urandom >"$input"
[ -f "$encoded" ] || base64 -w 76 "$input" >"$encoded"
cat "$input" "$encoded" >/dev/null  # into the page cache

# best SECONDS and PEAK_KIB of `runs` runs of a command line (a string for bash)
measure() {
  local best="" peak=0 t m line
  for _ in $(seq "$runs"); do
    line=$( { /usr/bin/time -f "%e %M" bash -c "$1" >/dev/null; } 2>&1 | tail -1)
    t=${line% *}
    m=${line#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}

rows=()
row() {  # name, theirs command, ours (i386), ours (native), goal ratio
  local name=$1 theirs=$2 ours32=$3 ours64=$4 goal=$5 a b c
  a=$(measure "$theirs")
  b=$(measure "$ours32")
  c=$(measure "$ours64")
  local ta=${a% *} tb=${b% *} tc=${c% *}
  local ratio32 ratio64
  ratio32=$(awk "BEGIN{printf \"%.2f\", $tb / $ta}")
  ratio64=$(awk "BEGIN{printf \"%.2f\", $tc / $ta}")
  rows+=("| $name | ${ta} s (${a#* } KiB) | ${tb} s (${b#* } KiB) | ${tc} s (${c#* } KiB) | $ratio32 / $ratio64 | < $goal |")
  echo "${rows[-1]}"
}

T32=$root/i386/bin/textcodec
T64=$root/native/bin/textcodec
P="${pin[*]}"
row "encode, 1 GiB file" "$P base64 -w 76 $input" "$P $T32 base64 $input" "$P $T64 base64 $input" 1
row "encode, 1 GiB pipe" "cat $input | $P base64 -w 76" "cat $input | $P $T32 base64" "cat $input | $P $T64 base64" 1
row "decode, file" "$P base64 -d $encoded" "$P $T32 base64 -d $encoded" "$P $T64 base64 -d $encoded" 0.5
row "decode, pipe" "cat $encoded | $P base64 -d" "cat $encoded | $P $T32 base64 -d" "cat $encoded | $P $T64 base64 -d" 0.5

# 5 GiB (zeros with random bytes at the end, so the tail is checked too)
# through the 32-bit encoder and decoder; the digests must agree.
big=$scratch/sparse-5GiB
rm -f "$big"
truncate -s $(( (5 << 30) - (1 << 20) )) "$big"
head -c 1M /dev/urandom >>"$big"
want=$(sha256sum <"$big" | cut -d' ' -f1)
start=$(date +%s.%N)
got=$(/usr/bin/time -f "%M" -o "$scratch/peak-encode" "$T32" base64 "$big" |
      /usr/bin/time -f "%M" -o "$scratch/peak-decode" "$T32" base64 -d | sha256sum | cut -d' ' -f1)
seconds=$(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $start}")
[ "$got" = "$want" ] && same=yes || same=NO
rm -f "$big"
echo "5 GiB round trip (i386): same bytes: $same, $seconds s, peaks $(cat "$scratch/peak-encode") / $(cat "$scratch/peak-decode") KiB"

{
  echo "# textcodec beside coreutils base64"
  echo
  echo "Written by \`scripts/bench_cli.sh\` (BENCH_CPU=$cpu, best of $runs runs), $(date -u +%Y-%m-%d)."
  echo
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) CPUs;"
  echo "$(uname -sr); $(base64 --version | head -1); textcodec $($T32 --version | cut -d' ' -f2)."
  echo "Each timed program runs under \`taskset -c $cpu\`; output goes to /dev/null; in the pipe"
  echo "runs \`cat\` feeds it from the page cache. Encoding: \`base64 -w 76 FILE\` against"
  echo "\`textcodec base64 FILE\` (76 columns, CR LF). Decoding: coreutils' own output of the same"
  echo "1 GiB (1.35 GiB of text), \`base64 -d\` against \`textcodec base64 -d\`."
  echo
  echo "| run | coreutils (peak) | textcodec i386 (peak) | textcodec native (peak) | time ratio i386 / native | goal |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "5 GiB through the 32-bit program (\`textcodec base64 FILE | textcodec base64 -d | sha256sum\`,"
  echo "unpinned): same bytes as the input: **$same**, $seconds s; peak resident"
  echo "$(cat "$scratch/peak-encode") KiB encoding, $(cat "$scratch/peak-decode") KiB decoding. Goal: under 32 MiB (32768 KiB)."
} >"$out"
echo "wrote $out"
