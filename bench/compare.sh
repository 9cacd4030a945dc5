#!/usr/bin/env bash
# Whole runs of quillbrand-convert against the minimal reference-convert on two 2,000,000-byte
# breed files, taken in turn: the median wall time and peak memory (max RSS) of each, and the
# ratios; the converter both replaces its target and, for a target with a second hard link,
# writes it in place. Needs bash 5 and GNU time (apt-get install time).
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
sample "$work/linked.cat"
ln "$work/linked.cat" "$work/linked-too.cat"

# run NAME PROGRAM [TARGET]: one timed run (wall milliseconds) and one run under GNU time (max
# RSS, KiB).
run() {
  local target=${3:-$work/target.cat}
  local started=$EPOCHREALTIME
  "$2" "$work/donor.cat" "$target" >/dev/null
  local ended=$EPOCHREALTIME
  awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$work/$1.ms"
  /usr/bin/time -f '%M' -a -o "$work/$1.kib" "$2" "$work/donor.cat" "$target" >/dev/null
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

"$converter" "$work/donor.cat" "$work/target.cat" >/dev/null   # warm-up, and a check that it converts
"$reference" "$work/donor.cat" "$work/target.cat" >/dev/null
"$converter" "$work/donor.cat" "$work/linked.cat" | grep -q ': saved in place$' ||
  { echo "compare.sh: the linked target was not written in place" >&2; exit 1; }
for ((i = 0; i < runs; i++)); do
  run convert "$converter"
  run reference "$reference"
  run inplace "$converter" "$work/linked.cat"
done

convertMs=$(median "$work/convert.ms")
referenceMs=$(median "$work/reference.ms")
inplaceMs=$(median "$work/inplace.ms")
convertKib=$(median "$work/convert.kib")
referenceKib=$(median "$work/reference.kib")
inplaceKib=$(median "$work/inplace.kib")
echo "$runs runs each, taken in turn, on two 2,000,000-byte files in $(dirname "$work")"
printf '%-30s %14s %14s\n' "" "wall ms" "max RSS KiB"
printf '%-30s %14s %14s\n' "quillbrand-convert, replace" "$convertMs" "$convertKib"
printf '%-30s %14s %14s\n' "quillbrand-convert, in place" "$inplaceMs" "$inplaceKib"
printf '%-30s %14s %14s\n' reference-convert "$referenceMs" "$referenceKib"
ratio() { awk -v a="$2" -v b="$referenceMs" -v c="$3" -v d="$referenceKib" \
  -v name="$1" 'BEGIN { printf "%-30s %14.2f %14.2f\n", name, a / b, c / d }'; }
ratio "ratio, replace" "$convertMs" "$convertKib"
ratio "ratio, in place" "$inplaceMs" "$inplaceKib"
