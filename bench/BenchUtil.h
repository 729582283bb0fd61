// Helpers shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace nxbench {

// Ours and the reference in turn in every iteration, reporting the time ratio
// ours / reference (1.0 means as fast as the system's one-call routine).
template <class TOurs, class TReference>
inline void RunPaired(benchmark::State& state, int64_t bytesPerRun, TOurs ours,
                      TReference reference) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    reference();
    oursTime += t1 - t0;
    referenceTime += Clock::now() - t1;
  }
  state.SetBytesProcessed(state.iterations() * bytesPerRun * 2);
  if (referenceTime.count() > 0)
    state.counters["ratio"] =
        static_cast<double>(oursTime.count()) / static_cast<double>(referenceTime.count());
}

}  // namespace nxbench
