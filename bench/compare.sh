#!/usr/bin/env bash
# Whole runs of quillbrand-convert against the minimal reference-convert on two 2,000,000-byte
# breed files, taken in turn: the median wall time and peak memory (max RSS) of each, and the
# ratios. Needs bash 5 and GNU time (apt-get install time).
#   bench/compare.sh [BUILD_DIR] [RUNS]        defaults: build-bench 21
set -euo pipefail

build=${1:-build-bench}
runs=${2:-21}
converter=$build/quillbrand-convert
reference=$build/bench/reference-convert
for program in "$converter" "$reference"; do
  if [[ ! -x $program ]]; then
    echo "compare.sh: no $program; build it with: cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
  fi
done
if [[ ! -x /usr/bin/time ]]; then
  echo "compare.sh: needs GNU time: apt-get install time" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillbrand-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Random bytes without a semicolon: "; " at byte 50,000, "talk about me" at byte 1,950,000.
noise() { head -c "$1" < <(tr -d ';' </dev/urandom); }
sample() {
  { noise 49999; printf '; '; noise 1899998; printf 'talk about me'; noise 49988; } >"$1"
}
sample "$work/donor.cat"
sample "$work/target.cat"

# run NAME PROGRAM: one timed run (wall milliseconds) and one run under GNU time (max RSS, KiB).
run() {
  local started=$EPOCHREALTIME
  "$2" "$work/donor.cat" "$work/target.cat" >/dev/null
  local ended=$EPOCHREALTIME
  awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$work/$1.ms"
  /usr/bin/time -f '%M' -a -o "$work/$1.kib" "$2" "$work/donor.cat" "$work/target.cat" >/dev/null
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

"$converter" "$work/donor.cat" "$work/target.cat" >/dev/null   # warm-up, and a check that it converts
"$reference" "$work/donor.cat" "$work/target.cat" >/dev/null
for ((i = 0; i < runs; i++)); do
  run convert "$converter"
  run reference "$reference"
done

convertMs=$(median "$work/convert.ms")
referenceMs=$(median "$work/reference.ms")
convertKib=$(median "$work/convert.kib")
referenceKib=$(median "$work/reference.kib")
echo "$runs runs each, taken in turn, on two 2,000,000-byte files in $(dirname "$work")"
printf '%-20s %14s %14s\n' "" "wall ms" "max RSS KiB"
printf '%-20s %14s %14s\n' quillbrand-convert "$convertMs" "$convertKib"
printf '%-20s %14s %14s\n' reference-convert "$referenceMs" "$referenceKib"
awk -v a="$convertMs" -v b="$referenceMs" -v c="$convertKib" -v d="$referenceKib" \
  'BEGIN { printf "%-20s %14.2f %14.2f\n", "ratio", a / b, c / d }'
