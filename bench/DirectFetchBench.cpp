// Streaming a result of 1,000,000 rows of mixed columns through the Direct
// client interface and through the vendor's client library (libmariadb.so.3
// loaded at run time), in turn within every iteration, plain TCP, no
// compression:
//   - text protocol: every value's pointer and length are read;
//   - prepared on the server (binary rows): ours reads every value's
//     pointer and length, the vendor fetches into binds of each column's own
//     type (its cheapest binary fetch: values copied, nothing converted).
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
#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlApiDirect.h"

namespace {

using namespace nx;

// Both benchmarks time a streaming fetch through the Direct interface and then the same fetch
// through the vendor's library, on one thread. Each opens one connection per side before the timed
// loop and keeps it for all iterations, so a pass has to read its result to the end and release it
// before the next query can use that connection. The passes return a row count, or -1 on failure,
// and the totals are checked before figures are reported. They also add to a shared sum, sink,
// whose value means nothing but keeps the reads from being optimized away.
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
  // Sized once from the column count and refilled for each row in the loop.
  TLenArr lens(n);
  int64_t rows = 0;
  while (PMYSQL_ROW row = api.mysql_fetch_row(r)) {
    api._mysql_fetch_lengths(r, lens);
    for (uint32_t i = 0; i < n; ++i) {
      // Column n is NULL in every third row of the table, so this branch is taken regularly.
      if (api._mysql_fetch_value_is_null(row, i)) continue;
      const void* p = api._mysql_fetch_value_ptr(r, row, i);
      // Only the address and length enter the sum. The value's bytes are not read here, so the
      // pass measures finding the values, not decoding them.
      sink += reinterpret_cast<uintptr_t>(p) + static_cast<uint32_t>(lens[i]);
    }
    ++rows;
  }
  api.mysql_free_result(r);
  return rows;
}

// Mirrors FetchDirect step by step so that the two costs compare. The lengths are asked for again
// after each fetch_row because they describe the current row only.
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

// Connects both sides and makes the table before the loop, so neither is timed. An early exit
// closes the handles opened so far, and the error text is taken before the close because it is
// read from the handle.
void BM_FetchDirectVsVendor(benchmark::State& state) {
  const TServer srv;
  if (!srv.Ok) {
    state.SkipWithError("no test server (run scripts/bench.sh)");
    return;
  }
  // Static, so the library is loaded on the first call and stays loaded until the program ends.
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
    // The middle readings c1 and w1 end our pass and start the vendor's. The CPU clock covers this
    // thread only, leaving out the server's work and the time spent waiting for the socket, while
    // the wall clock includes both.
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
  // A failed pass adds -1, so three iterations with one failure give 1,999,999 instead of
  // 3,000,000. Passing this check also means that the divisions below never have a zero row count.
  if (oursRows != refRows || oursRows != kRows * state.iterations()) {
    state.SkipWithError("row counts differ");
    return;
  }
  state.counters["ours_rows_per_s"] = static_cast<double>(oursRows) / oursWall;
  state.counters["vendor_rows_per_s"] = static_cast<double>(refRows) / refWall;
  // For example, 0.6 s of CPU time over 3,000,000 rows gives 200 ns per row.
  state.counters["ours_cpu_ns_per_row"] = oursCpu * 1e9 / static_cast<double>(oursRows);
  state.counters["vendor_cpu_ns_per_row"] = refCpu * 1e9 / static_cast<double>(refRows);
  state.counters["cpu_ratio"] = oursCpu / refCpu;
  state.counters["wall_ratio"] = oursWall / refWall;
}

BENCHMARK(BM_FetchDirectVsVendor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vendor's calls of prepared statements.
struct TVendorStmt : TVendor {
  void* (*stmt_init)(void*) = nullptr;
  int (*stmt_prepare)(void*, const char*, unsigned long) = nullptr;
  int (*stmt_execute)(void*) = nullptr;
  // The bind array is passed untyped, so the compiler cannot check that its element layout is the
  // one the loaded library expects.
  char (*stmt_bind_result)(void*, void*) = nullptr;
  int (*stmt_fetch)(void*) = nullptr;
  char (*stmt_close)(void*) = nullptr;

  // The base constructor has already opened the library, so Lib can be used here. A name the
  // library lacks leaves its pointer null.
  TVendorStmt() {
    Lib.Bind(stmt_init, "mysql_stmt_init");
    Lib.Bind(stmt_prepare, "mysql_stmt_prepare");
    Lib.Bind(stmt_execute, "mysql_stmt_execute");
    Lib.Bind(stmt_bind_result, "mysql_stmt_bind_result");
    Lib.Bind(stmt_fetch, "mysql_stmt_fetch");
    Lib.Bind(stmt_close, "mysql_stmt_close");
  }
  bool StmtOk() const { return Ok() && stmt_init && stmt_fetch && stmt_close; }
};

// One prepared pass through the Direct interface; returns the rows read.
int64_t FetchDirectBinary(TMySQLAPIDirect& api, PMYSQL h, TNxCommand& cmd, uint64_t& sink) {
  PMYSQL_STMT st = api.mysql_stmt_init(h);
  // Stays -1 unless prepare, execute and bind all succeed, which tells a failure from an empty
  // result. The statement is closed on either path.
  int64_t rows = -1;
  TMYSQL_BINDS binds;
  if (api.mysql_stmt_prepare(st, kSelect, static_cast<uint32_t>(std::strlen(kSelect))) == 0 &&
      api._mysql_stmt_execute(st, &cmd, false) == 0 &&
      api._mysql_stmt_bind_result(st, binds) == 0) {
    const uint32_t n = api.mysql_stmt_field_count(st);
    TLenArr lens(n);
    rows = 0;
    PMYSQL_ROW row = nullptr;
    while (api._mysql_stmt_fetch(st, row) == 0) {
      api._mysql_stmt_fetch_lengths(row, lens);
      for (uint32_t i = 0; i < n; ++i) {
        if (api._mysql_fetch_value_is_null(row, i)) continue;
        int32_t off = 0;
        // The position comes in two parts, the returned pointer and off, so both go into the sum.
        const void* p = api._mysql_fetch_value_arr(row, i, off, lens[i]);
        sink += reinterpret_cast<uintptr_t>(p) + static_cast<uint32_t>(off) +
                static_cast<uint32_t>(lens[i]);
      }
      ++rows;
    }
  }
  api.mysql_stmt_close(st);
  return rows;
}

// Binds the seven columns in the order of the SELECT to local variables, which stmt_fetch then
// overwrites row by row. The variables and the bind array share the block of the fetch loop, so
// they outlive the last write. A change to the column list must be repeated in the set calls.
int64_t FetchVendorBinary(TVendorStmt& v, void* m, uint64_t& sink) {
  void* st = v.stmt_init(m);
  if (st == nullptr) return -1;
  int64_t rows = -1;
  if (v.stmt_prepare(st, kSelect, std::strlen(kSelect)) == 0 && v.stmt_execute(st) == 0) {
    int32_t i32 = 0, n32 = 0;
    int64_t i64 = 0;
    double d = 0;
    // DECIMAL(14,3) needs at most 16 characters with sign and point, and the longest vc text, "row
    // number 1000000", has 18.
    char de[32], vc[48];
    MYSQL_TIME dt{};
    unsigned long lens[7] = {};
    uint8_t nulls[7] = {};
    MYSQL_BIND503 b[7] = {};
    // Gives column i its buffer along with its own null flag and length slot, which the library
    // fills at each fetch.
    auto set = [&](int i, uint32_t type, void* buffer, unsigned long size) {
      b[i].buffer_type = type;
      b[i].buffer = buffer;
      b[i].buffer_length = size;
      b[i].is_null = &nulls[i];
      b[i].length = &lens[i];
    };
    set(0, FIELD_TYPE_LONG, &i32, 4);
    set(1, FIELD_TYPE_LONGLONG, &i64, 8);
    set(2, FIELD_TYPE_DOUBLE, &d, 8);
    set(3, FIELD_TYPE_STRING, de, sizeof de);
    set(4, FIELD_TYPE_STRING, vc, sizeof vc);
    set(5, FIELD_TYPE_DATETIME, &dt, sizeof dt);
    set(6, FIELD_TYPE_LONG, &n32, 4);
    if (v.stmt_bind_result(st, b) == 0) {
      rows = 0;
      int r;
      // Returns of 0 and 101 both count as a row. Anything else ends the loop, be it the end of
      // the data or an error, and the row total shows the difference later.
      while ((r = v.stmt_fetch(st)) == 0 || r == 101) {
        sink += static_cast<uint64_t>(i32) + static_cast<uint64_t>(i64) + lens[3] + lens[4] +
                dt.second + static_cast<uint64_t>(n32) + nulls[6];
        ++rows;
      }
    }
  }
  v.stmt_close(st);
  return rows;
}

// Follows the text benchmark, but each pass prepares, executes and closes its own statement, so
// that cost is part of the time measured on both sides. Spread over a million rows it weighs
// little.
void BM_FetchDirectBinaryVsVendor(benchmark::State& state) {
  const TServer srv;
  if (!srv.Ok) {
    state.SkipWithError("no test server (run scripts/bench.sh)");
    return;
  }
  static TVendorStmt vendor;
  if (!vendor.StmtOk()) {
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
  // The statement has no parameters: the command only carries none.
  TMySQLCommand cmd;
  uint64_t sink = 0;
  double oursCpu = 0, oursWall = 0, refCpu = 0, refWall = 0;
  int64_t oursRows = 0, refRows = 0;
  for (auto _ : state) {
    double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
    // The same cmd serves all iterations, while the statement is made anew inside the call.
    oursRows += FetchDirectBinary(api, h, cmd, sink);
    double c1 = ThreadCpuSeconds(), w1 = WallSeconds();
    refRows += FetchVendorBinary(vendor, m, sink);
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

BENCHMARK(BM_FetchDirectBinaryVsVendor)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
