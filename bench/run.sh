#!/bin/bash
# Whole-run benchmark: quorv over a generated corpus, side by side with
# references that only write the same label files: a first run into an empty
# label directory, and re-runs over labels that hold their texts already or
# other bytes. Not part of the tests.
#
# usage: bench/run.sh [FILES [ENTRIES [ROUNDS]]]
#        bench/run.sh memory     (only the peak memory figures)
#        bench/run.sh delay [FILES [ENTRIES [ROUNDS]]]
#                                (on the delay file system: every request
#                                 QUORV_DELAY_US microseconds late, 300 if
#                                 unset, as over a network share)
set -euo pipefail

memory_only=false
on_delay=false
if [ "${1:-}" = memory ]; then
  memory_only=true
  shift
elif [ "${1:-}" = delay ]; then
  on_delay=true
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

# The corpus lies on the local disk, or on the delay file system mounted
# over a folder of its own.
place=$work
if $on_delay; then
  if [ ! -e /dev/fuse ]; then
    echo "no /dev/fuse here: the delay file system cannot be mounted" >&2
    exit 1
  fi
  cmake --build "$root/BUILD-bench" --target delayfs >/dev/null
  mkdir "$work/backing" "$work/mnt"
  "$root/BUILD-bench/delayfs" "$work/backing" "$work/mnt" \
    "${QUORV_DELAY_US:-300}" 2>/dev/null &
  for _ in $(seq 100); do
    mountpoint -q "$work/mnt" && break
    sleep 0.1
  done
  mountpoint -q "$work/mnt" || { echo "delayfs did not mount" >&2; exit 1; }
  trap 'cd /; fusermount3 -u "$work/mnt"; rm -rf "$work"' EXIT
  place=$work/mnt
  memory_only=false
fi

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

mkdir "$place/corpus"
python3 "$root/bench/make_corpus.py" "$place/corpus" "$files" "$entries"
cp "$root/BUILD-bench/quorv" "$place/corpus/"
printf 'ld lbl\r\nmd 0\r\n' > "$place/corpus/ulvex.cfg"
cd "$place/corpus"

# Seconds taken by one command, its standard output sent to the file named
# first. What lies in lbl/ is up to the caller.
timed() {
  local out=$1 start end
  shift
  sync
  start=$(date +%s.%N)
  "$@" > "$out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

empty_labels() { rm -rf lbl && mkdir lbl; }
stale_labels() { "$work/reference" stale "$place/corpus.list"; }

declare -A best
keep_best() {
  local key=$1 t=$2
  best[$key]=$(echo "if ($t < ${best[$key]:-999999}) $t else ${best[$key]:-999999}" | bc -l)
}
run_case() {
  local key=$1 program=$2
  if [ "$program" = quorv ]; then
    keep_best "$key/quorv" "$(timed "$work/quorv.out" ./quorv)"
  elif [ "$program" = dry-run ]; then
    keep_best "$key/dry-run" "$(timed "$work/dry.out" ./quorv -n)"
  elif [ "$program" = check ]; then
    keep_best "$key/check" "$(timed /dev/null ./quorv --check)"
  else
    keep_best "$key/$program" \
      "$(timed /dev/null "$work/reference" "$program" "$place/corpus.list")"
  fi
}

# Rounds interleave every program and case, so that a slow moment of the
# machine does not fall on one of them only. Each re-run starts from the
# labels the run before it left (unchanged) or from stale_labels, made
# outside the timing.
for ((round = 1; round <= rounds; round++)); do
  empty_labels
  run_case first quorv
  if [ "$round" = 1 ]; then
    cp -r lbl "$work/quorv-lbl"
    empty_labels
    "$work/reference" naive "$place/corpus.list"
    diff -r -x .quorv-lock "$work/quorv-lbl" lbl >/dev/null ||
      { echo "label files differ from the reference" >&2; exit 1; }
    rm -rf "$work/quorv-lbl"
  fi
  empty_labels
  run_case first naive
  # The whole-label references need unnamed files, which the delay file
  # system lacks; there the re-runs start from quorv's own labels.
  if $on_delay; then
    empty_labels
    ./quorv > /dev/null
  else
    empty_labels
    run_case first whole
    empty_labels
    run_case first whole-at
  fi
  for program in quorv dry-run check least least-at naive; do
    run_case unchanged "$program"
  done
  for program in quorv least least-at naive; do
    stale_labels
    run_case stale "$program"
  done
done

labels=$(find lbl -type f ! -name .quorv-lock | wc -l)
printf 'corpus: %d menu files x %d entries, %d labels; best of %d rounds\n' \
  "$files" "$entries" "$labels" "$rounds"
ratio() { echo "${best[$1]} / ${best[$2]}" | bc -l; }
if $on_delay; then
  printf 'first run, empty lbl/:   quorv %.3f s  open/write/close %.3f s  ratio %.2f\n' \
    "${best[first/quorv]}" "${best[first/naive]}" "$(ratio first/quorv first/naive)"
else
  printf 'first run, empty lbl/:   quorv %.3f s  unnamed/write/link/close from the folder %.3f s  ratio %.2f  (by path %.3f s, ratio %.2f; open/write/close %.3f s, ratio %.2f)\n' \
    "${best[first/quorv]}" "${best[first/whole-at]}" "$(ratio first/quorv first/whole-at)" \
    "${best[first/whole]}" "$(ratio first/quorv first/whole)" \
    "${best[first/naive]}" "$(ratio first/quorv first/naive)"
fi
for state in unchanged stale; do
  printf 're-run, %-9s labels: quorv %.3f s  least work from the folder %.3f s  ratio %.2f  (by path %.3f s, ratio %.2f; naive rewrite %.3f s)\n' \
    "$state" "${best[$state/quorv]}" "${best[$state/least-at]}" \
    "$(ratio "$state/quorv" "$state/least-at")" "${best[$state/least]}" \
    "$(ratio "$state/quorv" "$state/least")" "${best[$state/naive]}"
done
printf 'over unchanged labels:   -n %.3f s, ratio %.2f to the real re-run; --check %.3f s, ratio %.2f\n' \
  "${best[unchanged/dry-run]}" "$(ratio unchanged/dry-run unchanged/quorv)" \
  "${best[unchanged/check]}" "$(ratio unchanged/check unchanged/quorv)"
if ! $on_delay; then
  memory_run
fi
