// The record cache with 1,000,000 records: sorting by a text column (goal:
// at most 2 s of CPU) and bookmark operations (goal: independent of the
// number of cached records).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/MemData.h"

namespace {

using namespace nx;

constexpr int32_t CachedRecords = 1000000;

// A record cache with an integer Id and a text Name of up to 20 characters.
class TBenchCache : public TMemData {
 public:
  ~TBenchCache() override { Close(); }

 protected:
  void CreateFieldDescs() override {
    struct {
      const char16_t* name;
      uint16_t code;
      uint16_t length;
    } const specs[] = {{u"Id", dcInt32, 0}, {u"Name", dcAnsiText, 20}};
    uint16_t no = 0;
    for (const auto& s : specs) {
      std::unique_ptr<TFieldDesc> f = CreateFieldDesc();
      f->SetName(s.name);
      f->SetActualName(s.name);
      f->SetDataType(s.code);
      f->SetLength(s.length);
      f->SetSize(MetaClass().GetBufferSize(s.code, s.length));
      f->SetFieldDescKind(fdkData);
      f->SetFieldNo(++no);
      Fields().Add(f.release());
    }
  }
};

// Words in mixed case with accents and punctuation, some NULL, some equal.
std::unique_ptr<TBenchCache> FilledCache(int32_t Count) {
  auto cache = std::make_unique<TBenchCache>();
  cache->InitFields();
  cache->Open();
  TFieldDesc* id = cache->FieldByName(u"Id");
  TFieldDesc* name = cache->FieldByName(u"Name");
  std::vector<uint8_t> buf(static_cast<size_t>(cache->RecordSize()), 0);
  const char* parts[] = {"ab", "Ab", "b\xC3\xA9", "c-d", "", "Zu", "z\xC3\xBC", "e e", "10", "9"};
  std::mt19937 rng(53);
  for (int32_t i = 0; i < Count; ++i) {
    cache->InitRecord(buf.data());
    cache->PutField(id, buf.data(), &i, 0, false);
    if (rng() % 50 != 0) {
      std::string text;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) text += parts[rng() % 10];
      cache->PutField(name, buf.data(), text.data(), static_cast<uint16_t>(text.size()), false);
    }
    cache->AppendRecord(buf.data());
  }
  return cache;
}

double ProcessCpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void BM_SortCachedRecordsByText(benchmark::State& state) {
  const std::unique_ptr<TBenchCache> cache = FilledCache(CachedRecords);
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = ProcessCpuSeconds();
    cache->SetIndexFieldNames(u"Name");
    cpu += ProcessCpuSeconds() - t0;
    state.PauseTiming();
    cache->SetIndexFieldNames(u"");  // back to the fetch order
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["goal_s"] = 2.0;
}
BENCHMARK(BM_SortCachedRecordsByText)->Unit(benchmark::kSecond)->Iterations(1);

void BM_BookmarkOps(benchmark::State& state) {
  const std::unique_ptr<TBenchCache> cache = FilledCache(CachedRecords);
  std::mt19937 rng(7);
  std::vector<TRecBookmark> marks(1024);
  // Spread over the whole cache (one walk of it), then in random order.
  const int32_t step = CachedRecords / static_cast<int32_t>(marks.size());
  for (size_t k = 0; k < marks.size(); ++k) {
    cache->SetRecordNo(1 + static_cast<int32_t>(k) * step);
    cache->GetBookmark(&marks[k]);
  }
  std::shuffle(marks.begin(), marks.end(), rng);
  size_t i = 0;
  for (auto _ : state) {
    TRecBookmark& a = marks[i % marks.size()];
    TRecBookmark& b = marks[(i + 1) % marks.size()];
    cache->SetToBookmark(&a);
    benchmark::DoNotOptimize(cache->BookmarkValid(&b));
    benchmark::DoNotOptimize(cache->CompareBookmarks(&a, &b));
    ++i;
  }
  // Seconds per operation: three operations per iteration.
  state.counters["per_op"] = benchmark::Counter(
      3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BookmarkOps)->Unit(benchmark::kMicrosecond);

}  // namespace
