#!/bin/bash
# Builds the fuzz harnesses with clang and runs each for SECONDS (default 60),
# all at once. New inputs go to a scratch corpus in the build directory; the
# seeds in fuzz/corpus are only read. Exits non-zero on any finding, whose
# input is left in BUILD-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=BUILD-fuzz

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUORV_FUZZ=ON \
  -DBUILD_TESTING=OFF -DQUORV_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

mkdir -p "$build/findings"
pids=()
for harness in config menu match path; do
  rm -rf "$build/corpus/$harness"
  mkdir -p "$build/corpus/$harness"
  "$build/fuzz_$harness" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$build/findings/$harness-" \
    "$build/corpus/$harness" "fuzz/corpus/$harness" \
    >"$build/$harness.log" 2>&1 &
  pids+=($!)
done

failed=0
harnesses=(config menu match path)
for i in "${!pids[@]}"; do
  harness=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$harness: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/$harness.log" | tail -1)"
  else
    echo "fuzz_$harness: FINDING"
    grep -E 'invariant broken|ERROR|SUMMARY' "$build/$harness.log" || tail -20 "$build/$harness.log"
    failed=1
  fi
done
exit $failed
