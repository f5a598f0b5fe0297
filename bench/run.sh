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
g++ -O2 -std=c++17 -pthread -o "$work/reference" "$root/bench/reference.cc"
# The threads of the references that work in parallel.
threads=${QUORV_BENCH_THREADS:-8}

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
  (cd "$dir" && QUORV_JOBS=${jobs:-} /usr/bin/time -o "$work/rss" -f %M \
    ./quorv M._ > /dev/null)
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
  local big1 labels labels1
  big1=$(jobs=1 peak_kb big_menu)
  if [ ! -d "$place/corpus" ]; then
    printf 'peak RSS at the default workers over -j 1: 200 MB menu %+d kB\n' \
      $((big - big1))
    return
  fi
  labels=$(cd "$place/corpus" && rm -rf lbl && mkdir lbl &&
    /usr/bin/time -f %M ./quorv 2>&1 >/dev/null | tail -1)
  labels1=$(cd "$place/corpus" && rm -rf lbl && mkdir lbl &&
    /usr/bin/time -f %M ./quorv -j 1 2>&1 >/dev/null | tail -1)
  printf 'peak RSS at the default workers over -j 1: 200 MB menu %+d kB; %d labels %+d kB\n' \
    $((big - big1)) "$(find "$place/corpus/lbl" -type f ! -name .quorv-lock | wc -l)" \
    $((labels - labels1))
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
# quorv with the workers it chooses, and with one (quorv-1, check-1); the
# references alone, or with a -N suffix from $threads threads.
run_case() {
  local key=$1 program=$2
  case $program in
    quorv) keep_best "$key/quorv" "$(timed "$work/quorv.out" ./quorv)" ;;
    quorv-1) keep_best "$key/quorv-1" "$(timed "$work/quorv1.out" ./quorv -j 1)" ;;
    dry-run) keep_best "$key/dry-run" "$(timed "$work/dry.out" ./quorv -n)" ;;
    check) keep_best "$key/check" "$(timed /dev/null ./quorv --check)" ;;
    check-1) keep_best "$key/check-1" "$(timed /dev/null ./quorv --check -j 1)" ;;
    *-N) keep_best "$key/$program" "$(timed /dev/null "$work/reference" \
           "${program%-N}" "$place/corpus.list" "$threads")" ;;
    *) keep_best "$key/$program" \
         "$(timed /dev/null "$work/reference" "$program" "$place/corpus.list")" ;;
  esac
}

# Rounds interleave every program and case, so that a slow moment of the
# machine does not fall on one of them only. Each re-run starts from the
# labels the run before it left (unchanged) or from stale_labels, made
# outside the timing.
for ((round = 1; round <= rounds; round++)); do
  empty_labels
  run_case first quorv-1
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
    empty_labels
    run_case first whole-at-N
  fi
  for program in quorv quorv-1 dry-run check check-1; do
    run_case unchanged "$program"
  done
  if ! $on_delay; then
    for program in least least-at least-at-N naive; do
      run_case unchanged "$program"
    done
  fi
  programs="quorv quorv-1"
  $on_delay || programs="$programs least least-at least-at-N naive"
  for program in $programs; do
    stale_labels
    run_case stale "$program"
  done
done

labels=$(find lbl -type f ! -name .quorv-lock | wc -l)
printf 'corpus: %d menu files x %d entries, %d labels; best of %d rounds\n' \
  "$files" "$entries" "$labels" "$rounds"
ratio() { echo "${best[$1]} / ${best[$2]}" | bc -l; }
printf 'workers: quorv chose its default; -j 1 beside it; references from 1 and %d threads\n' "$threads"
if $on_delay; then
  for state in first unchanged stale; do
    printf '%-10s quorv %.3f s  -j 1 %.3f s  ratio %.2f\n' "$state" \
      "${best[$state/quorv]}" "${best[$state/quorv-1]}" \
      "$(ratio "$state/quorv" "$state/quorv-1")"
  done
  printf 'first run: -j 1 to open/write/close (not whole) %.2f\n' \
    "$(ratio first/quorv-1 first/naive)"
else
  printf 'first run:  quorv %.3f s (-j 1 %.3f s); unnamed/write/link/close from the folder, 1 thread %.3f s, %d threads %.3f s; ratio %.2f (-j 1 %.2f; to %d threads %.2f)\n' \
    "${best[first/quorv]}" "${best[first/quorv-1]}" "${best[first/whole-at]}" \
    "$threads" "${best[first/whole-at-N]}" "$(ratio first/quorv first/whole-at)" \
    "$(ratio first/quorv-1 first/whole-at)" "$threads" \
    "$(ratio first/quorv first/whole-at-N)"
  for state in unchanged stale; do
    printf '%-10s  quorv %.3f s (-j 1 %.3f s); least work from the folder, 1 thread %.3f s, %d threads %.3f s; ratio %.2f (-j 1 %.2f; to %d threads %.2f)\n' \
      "$state" "${best[$state/quorv]}" "${best[$state/quorv-1]}" \
      "${best[$state/least-at]}" "$threads" "${best[$state/least-at-N]}" \
      "$(ratio "$state/quorv" "$state/least-at")" \
      "$(ratio "$state/quorv-1" "$state/least-at")" "$threads" \
      "$(ratio "$state/quorv" "$state/least-at-N")"
  done
  printf -- '--check:    %.3f s (-j 1 %.3f s), ratio %.2f to least work from 1 thread\n' \
    "${best[unchanged/check]}" "${best[unchanged/check-1]}" \
    "$(ratio unchanged/check unchanged/least-at)"
fi
printf 'over unchanged labels:   -n %.3f s, ratio %.2f to the real re-run; --check %.3f s, ratio %.2f (-j 1: %.2f of -j 1)\n' \
  "${best[unchanged/dry-run]}" "$(ratio unchanged/dry-run unchanged/quorv)" \
  "${best[unchanged/check]}" "$(ratio unchanged/check unchanged/quorv)" \
  "$(ratio unchanged/check-1 unchanged/quorv-1)"
if ! $on_delay; then
  memory_run
fi
