// Helpers shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

// As RunPaired, for work of a millisecond or so whose wall time a busy
// machine scatters (a connect): each side's median time of one run, in
// microseconds, and their ratio.
template <class TOurs, class TReference>
inline void RunPairedMedian(benchmark::State& state, TOurs ours, TReference reference) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> oursTimes, referenceTimes;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    reference();
    const auto t2 = Clock::now();
    oursTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    referenceTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double o = median(oursTimes), r = median(referenceTimes);
  state.counters["ours_us"] = o;
  state.counters["vendor_us"] = r;
  if (r > 0) state.counters["ratio"] = o / r;
}

}  // namespace nxbench
