#!/usr/bin/env bash
# The Windows save timed under wine, against another Windows build (the one before a change):
# save-timing, which times SaveFileContent in one process on a 2,000,000-byte file by replace and
# in place, and whole runs of quillbrand-convert.exe on two such files, replacing its target and
# writing one with a second hard link in place. RUNS rounds, the builds taking turns, each with
# three saves of each way in one process and one whole run of each; the medians, and the ratios.
#   bench/compare-windows.sh [BUILD_DIR] [RUNS] [BASELINE_BUILD_DIR]   defaults: build-windows 21
# Both builds come from `cmake --preset windows && cmake --build --preset windows`; the wine prefix
# is the one that tools/run-windows-tests prepares in BUILD_DIR.
set -euo pipefail

build=$(realpath "${1:-build-windows}")
runs=${2:-21}
baseline=${3:+$(realpath "$3")}
for program in "$build/bench/save-timing.exe" "$build/quillbrand-convert.exe"; do
  if [[ ! -f $program ]]; then
    echo "compare-windows.sh: no $program; build it with: cmake --preset windows && cmake --build --preset windows" >&2
    exit 1
  fi
done
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/.quillbrand-ready ]]; then
  echo "compare-windows.sh: no wine prefix in $build; run tools/run-windows-tests once" >&2
  exit 1
fi
wineserver -k 2>/dev/null || true
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

work=$(mktemp -d "${TMPDIR:-/tmp}/quillbrand-compare-windows.XXXXXX")
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# Random bytes without a semicolon: "; " at byte 50,000, "talk about me" at byte 1,950,000.
noise() { head -c "$1" < <(tr -d ';' </dev/urandom); }
sample() {
  { noise 49999; printf '; '; noise 1899998; printf 'talk about me'; noise 49988; } >"$1"
}
sample "$work/donor.cat"
sample "$work/target.cat"
sample "$work/linked.cat"
ln "$work/linked.cat" "$work/linked-too.cat"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
milliseconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }'; }

# round NAME BUILD: three saves of each way in one process, and a whole run of each way.
round() {
  local name=$1 dir=$2
  wine "$dir/bench/save-timing.exe" 3 | tr -d '\r' >>"$work/$name.inprocess"
  for way in target linked; do
    local started=$EPOCHREALTIME
    wine "$dir/quillbrand-convert.exe" "$work/donor.cat" "$work/$way.cat" >/dev/null
    milliseconds "$started" "$EPOCHREALTIME" >>"$work/$name.$way.ms"
  done
}

# The builds take turns, so that the machine's other work weighs on both alike.
wine "$build/quillbrand-convert.exe" "$work/donor.cat" "$work/target.cat" >/dev/null
for ((i = 0; i < runs; i++)); do
  round after "$build"
  [[ -n $baseline ]] && round before "$baseline"
done

row() {
  local label=$1 key=$2
  local after before
  after=$(value after "$key")
  printf '%-36s %12s' "$label" "$after"
  if [[ -n $baseline ]]; then
    before=$(value before "$key")
    printf ' %12s %8s' "$before" "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a / b }')"
  fi
  printf '\n'
}
value() {
  case $2 in
    replace | in_place) awk -v k="$2" '$1 == k { print $2 }' "$work/$1.inprocess" | median ;;
    *) median <"$work/$1.$2.ms" ;;
  esac
}
echo "$runs rounds under wine, on 2,000,000-byte files (wall ms, medians)"
printf '%-36s %12s' "" "this build"
[[ -n $baseline ]] && printf ' %12s %8s' "baseline" "ratio"
printf '\n'
row "SaveFileContent, replace" replace
row "SaveFileContent, in place" in_place
row "quillbrand-convert.exe, replace" target
row "quillbrand-convert.exe, in place" linked
