#!/bin/bash
# Whole-run benchmark: quorv over a generated corpus, side by side with a
# reference that only writes the same label files. Not part of the tests.
#
# usage: bench/run.sh [FILES [ENTRIES [ROUNDS]]]
#        bench/run.sh memory     (only the peak memory figures)
set -euo pipefail

memory_only=false
if [ "${1:-}" = memory ]; then
  memory_only=true
  shift
fi
files=${1:-2000}
entries=${2:-50}
rounds=${3:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$root/BUILD-bench" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/BUILD-bench" --target quorv >/dev/null
g++ -O2 -std=c++17 -o "$work/reference" "$root/bench/reference.cc"

# Peak resident size in kB of quorv over one menu file, in a directory of
# its own with an empty configuration.
peak_kb() {
  local dir=$work/memory
  rm -rf "$dir" && mkdir "$dir"
  cp "$root/BUILD-bench/quorv" "$dir/"
  : > "$dir/ulvex.cfg"
  "$@" > "$dir/M._"
  (cd "$dir" && /usr/bin/time -o "$work/rss" -f %M ./quorv M._ > /dev/null)
  cat "$work/rss"
}
header=$(printf '\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE')
small_menu() { printf '%s\r\n   1    1 (97/06/01)        small\r\n' "$header"; }
# 200 MB of entry lines whose count is 0: read in full, nothing written.
big_menu() {
  small_menu
  head -c 200M < <(yes '   2    0 (97/06/01)        a line of a long menu, passed over')
}
# One line of 100 MB without a line feed.
long_line() {
  small_menu
  printf '   3    1 (97/06/01)        '
  tr '\0' x < <(head -c 100M /dev/zero)
}
memory_run() {
  local small big line
  small=$(peak_kb small_menu)
  big=$(peak_kb big_menu)
  line=$(peak_kb long_line)
  printf 'peak RSS: small menu %d kB; 200 MB menu %d kB (%+d); 100 MB line %d kB (%+d)\n' \
    "$small" "$big" $((big - small)) "$line" $((line - small))
  if [ $((big - small)) -gt 2048 ] || [ $((line - small)) -gt 2048 ]; then
    echo "memory grows with the menu file" >&2
    return 1
  fi
}
if $memory_only; then
  memory_run
  exit
fi

mkdir "$work/corpus"
python3 "$root/bench/make_corpus.py" "$work/corpus" "$files" "$entries"
cp "$root/BUILD-bench/quorv" "$work/corpus/"
printf 'ld lbl\r\nmd 0\r\n' > "$work/corpus/ulvex.cfg"
cd "$work/corpus"

# Seconds taken by one command, run with a fresh, empty label directory and
# its standard output sent to the file named first.
timed() {
  local out=$1 start end
  shift
  rm -rf lbl && mkdir lbl && sync
  start=$(date +%s.%N)
  "$@" > "$out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

best_quorv=999999
best_reference=999999
for ((round = 1; round <= rounds; round++)); do
  t=$(timed "$work/quorv.out" ./quorv)
  best_quorv=$(echo "if ($t < $best_quorv) $t else $best_quorv" | bc -l)
  cp -r lbl "$work/quorv-lbl"
  t=$(timed /dev/null "$work/reference" "$work/corpus.list")
  best_reference=$(echo "if ($t < $best_reference) $t else $best_reference" | bc -l)
  if [ "$round" = 1 ]; then
    diff -r "$work/quorv-lbl" lbl >/dev/null ||
      { echo "label files differ from the reference" >&2; exit 1; }
  fi
  rm -rf "$work/quorv-lbl"
done

labels=$(find lbl -type f | wc -l)
printf 'corpus: %d menu files x %d entries, %d labels; best of %d rounds\n' \
  "$files" "$entries" "$labels" "$rounds"
printf 'quorv:     %.3f s\n' "$best_quorv"
printf 'reference: %.3f s\n' "$best_reference"
printf 'ratio:     %.2f\n' "$(echo "$best_quorv / $best_reference" | bc -l)"
memory_run
