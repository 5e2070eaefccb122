#!/usr/bin/env bash
# The main job: runs textcodec, the command-line host, with the 32-bit
# plug-in on a real file (by default a licence text every Debian machine
# ships), shows the encodings and that each decodes back to the file.
# Needs a built tree (scripts/build.sh); TEXTCODECS_BUILD as there.
# Usage: scripts/demo.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

root=${TEXTCODECS_BUILD:-build}
program=$root/i386/bin/textcodec
if [ ! -x "$program" ]; then
  echo "demo: $program is missing; build it with scripts/build.sh" >&2
  exit 1
fi
file=${1:-/usr/share/common-licenses/GPL-3}
[ -r "$file" ] || file=README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== the methods the plug-in registers ($program --list)"
"$program" --list

echo
echo "== $file, $(wc -c <"$file") bytes; its first lines in each encoding"
for form in base64 qp url; do
  "$program" "$form" "$file" -o "$work/$form"
  echo "-- $program $form $file"
  head -c 240 "$work/$form" | tr -d '\r'
  echo
done

echo
echo "== each decoder gives the file back"
status=0
for form in base64 qp url; do
  # From a file to a file, and from a pipe to a pipe.
  "$program" "$form" -d "$work/$form" -o "$work/$form.back"
  if cmp -s "$file" "$work/$form.back" && "$program" "$form" <"$file" | "$program" "$form" -d | cmp -s "$file" -; then
    printf '%-7s %9d bytes encoded, decoded back: identical\n' "$form" "$(wc -c <"$work/$form")"
  else
    printf '%-7s decoded back: DIFFERENT\n' "$form"
    status=1
  fi
done
if tr -d '\r' <"$work/base64" | grep . | cmp -s - <(base64 "$file"); then
  echo "base64  the same lines as the system's base64 (line ends aside)"
fi

echo
echo "== one call, traced: printf Man | $program --trace base64"
result=$(printf Man | "$program" --trace base64)
echo "result: $result"
exit $status
