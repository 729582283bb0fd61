// Streaming a result of 1,000,000 rows of mixed columns through the Direct
// client interface and through the vendor's client library (libmariadb.so.3
// loaded at run time), in turn within every iteration: text protocol, plain
// TCP, no compression; every value's pointer and length are read.
//
// Needs the test server: run scripts/bench.sh (ctest does not run it).
// Reports rows per second and client CPU time per row of each side, and the
// ratios ours / vendor.
#include <dlfcn.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "BenchMySql.h"
#include "mysql/client/MySqlApiDirect.h"

namespace {

using namespace nx;

constexpr int64_t kRows = nxbench::kBenchRows;
const char* const kSelect = nxbench::kBenchRowsSelect;
const char* const kCreate = nxbench::kBenchRowsCreate;

using TServer = nxbench::TBenchServer;

using nxbench::ThreadCpuSeconds;
using nxbench::WallSeconds;

using TVendor = nxbench::TVendorStream;

// One streamed pass; returns the rows read.
int64_t FetchDirect(TMySQLAPIDirect& api, PMYSQL h, uint64_t& sink) {
  if (api.mysql_real_query(h, kSelect, static_cast<uint32_t>(std::strlen(kSelect))) != 0) return -1;
  PMYSQL_RES r = api.mysql_use_result(h);
  if (r == nullptr) return -1;
  const uint32_t n = api.mysql_num_fields(r);
  TLenArr lens(n);
  int64_t rows = 0;
  while (PMYSQL_ROW row = api.mysql_fetch_row(r)) {
    api._mysql_fetch_lengths(r, lens);
    for (uint32_t i = 0; i < n; ++i) {
      if (api._mysql_fetch_value_is_null(row, i)) continue;
      const void* p = api._mysql_fetch_value_ptr(r, row, i);
      sink += reinterpret_cast<uintptr_t>(p) + static_cast<uint32_t>(lens[i]);
    }
    ++rows;
  }
  api.mysql_free_result(r);
  return rows;
}

int64_t FetchVendor(TVendor& v, void* m, uint64_t& sink) {
  if (v.query(m, kSelect, std::strlen(kSelect)) != 0) return -1;
  void* r = v.use_result(m);
  if (r == nullptr) return -1;
  const unsigned n = v.num_fields(r);
  int64_t rows = 0;
  while (char** row = v.fetch_row(r)) {
    const unsigned long* lens = v.fetch_lengths(r);
    for (unsigned i = 0; i < n; ++i) {
      if (row[i] == nullptr) continue;
      sink += reinterpret_cast<uintptr_t>(row[i]) + lens[i];
    }
    ++rows;
  }
  v.free_result(r);
  return rows;
}

void BM_FetchDirectVsVendor(benchmark::State& state) {
  const TServer srv;
  if (!srv.Ok) {
    state.SkipWithError("no test server (run scripts/bench.sh)");
    return;
  }
  static TVendor vendor;
  if (!vendor.Ok()) {
    state.SkipWithError("libmariadb.so.3 cannot be loaded");
    return;
  }
  TMySQLAPIDirect& api = MyAPIDirect();
  PMYSQL h = api.mysql_init(nullptr);
  if (api.mysql_real_connect(h, AnsiToUnicode(srv.Host), AnsiToUnicode(srv.User),
                             AnsiToUnicode(srv.Password), AnsiToUnicode(srv.Database), srv.Port,
                             u"", 0) == nullptr) {
    state.SkipWithError(UnicodeToAnsi(api.mysql_error(h)).c_str());
    api.mysql_close(h);
    return;
  }
  if (api.mysql_real_query(h, kCreate, static_cast<uint32_t>(std::strlen(kCreate))) != 0) {
    state.SkipWithError(UnicodeToAnsi(api.mysql_error(h)).c_str());
    api.mysql_close(h);
    return;
  }
  void* m = vendor.init(nullptr);
  if (vendor.connect(m, srv.Host.c_str(), srv.User.c_str(), srv.Password.c_str(),
                     srv.Database.c_str(), srv.Port, nullptr, 0) == nullptr) {
    state.SkipWithError(vendor.error(m));
    vendor.close(m);
    api.mysql_close(h);
    return;
  }
  uint64_t sink = 0;
  double oursCpu = 0, oursWall = 0, refCpu = 0, refWall = 0;
  int64_t oursRows = 0, refRows = 0;
  for (auto _ : state) {
    double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
    oursRows += FetchDirect(api, h, sink);
    double c1 = ThreadCpuSeconds(), w1 = WallSeconds();
    refRows += FetchVendor(vendor, m, sink);
    double c2 = ThreadCpuSeconds(), w2 = WallSeconds();
    oursCpu += c1 - c0;
    oursWall += w1 - w0;
    refCpu += c2 - c1;
    refWall += w2 - w1;
  }
  benchmark::DoNotOptimize(sink);
  vendor.close(m);
  api.mysql_close(h);
  if (oursRows != refRows || oursRows != kRows * state.iterations()) {
    state.SkipWithError("row counts differ");
    return;
  }
  state.counters["ours_rows_per_s"] = static_cast<double>(oursRows) / oursWall;
  state.counters["vendor_rows_per_s"] = static_cast<double>(refRows) / refWall;
  state.counters["ours_cpu_ns_per_row"] = oursCpu * 1e9 / static_cast<double>(oursRows);
  state.counters["vendor_cpu_ns_per_row"] = refCpu * 1e9 / static_cast<double>(refRows);
  state.counters["cpu_ratio"] = oursCpu / refCpu;
  state.counters["wall_ratio"] = oursWall / refWall;
}

BENCHMARK(BM_FetchDirectVsVendor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
