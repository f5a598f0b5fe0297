#!/bin/bash
# Whole-run benchmark: quorv over a generated corpus, side by side with a
# reference that only writes the same label files. Not part of the tests.
#
# usage: bench/run.sh [FILES [ENTRIES [ROUNDS]]]
set -euo pipefail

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
