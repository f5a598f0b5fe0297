// Micro-benchmarks of the pure scanners; build with -DQUORV_BENCH=ON.
#include <benchmark/benchmark.h>

#include <string>

#include "menu.h"
#include "pattern.h"
#include "run.h"

namespace {

// Times scan_entry on a short entry line and on very long ones, and match_pattern on two names,
// with DoNotOptimize keeping the unused results from being dropped.
void BM_ScanEntry(benchmark::State& state) {
  const std::string line =
      "  12   345 (97/06/01 12:00) \x83\x51\x81\x5B\x83\x80\x82\xC6\x95\x5C";
  for (auto _ : state) benchmark::DoNotOptimize(quorv::scan_entry(line));
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_ScanEntry);

void BM_ScanLongLine(benchmark::State& state) {
  // The prefix adds 12 bytes, so the lines have 1036 and 1048588 bytes; similar bytes per second
  // at both sizes mean linear cost.
  const std::string line = "  12   345 (" + std::string(state.range(0), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(quorv::scan_entry(line));
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_ScanLongLine)->Arg(1 << 10)->Arg(1 << 20);

void BM_MatchPattern(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorv::match_pattern("*._", "M00123._"));
    // The extension "12_" is not "_", so each round times one match and one mismatch.
    benchmark::DoNotOptimize(quorv::match_pattern("*._", "M00123.12_"));
  }
}
BENCHMARK(BM_MatchPattern);

}  // namespace

BENCHMARK_MAIN();
