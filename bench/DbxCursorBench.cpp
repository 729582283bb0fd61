// Reading the 1,000,000-row table through the driver's MySQL cursor in Direct
// mode (forward only, FetchAll off), every value with the getter of its
// reported type, beside the vendor's client library (libmariadb.so.3 loaded
// at run time) streaming the same rows, parsing the integers and doubles and
// copying the other texts; in turn within every iteration.
//
// Needs the test server: run scripts/bench.sh (ctest does not run it).
// Reports client CPU time per row of each side and the ratio ours / vendor.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchMySql.h"
#include "dbx/dbxqel.h"

namespace {

using namespace nx;

using TVendor = nxbench::TVendorStream;

// The vendor's pass: integers and doubles parsed, other texts copied.
int64_t ReadVendor(TVendor& v, void* m, uint64_t& sink) {
  const char* sql = nxbench::kBenchRowsSelect;
  if (v.query(m, sql, std::strlen(sql)) != 0) return -1;
  void* r = v.use_result(m);
  if (r == nullptr) return -1;
  char text[256];
  int64_t rows = 0;
  while (char** row = v.fetch_row(r)) {
    const unsigned long* lens = v.fetch_lengths(r);
    for (unsigned i = 0; i < 7; ++i) {
      if (row[i] == nullptr) continue;
      const char* p = row[i];
      switch (i) {
        case 0:
        case 1:
        case 6: {
          int64_t value = 0;
          std::from_chars(p, p + lens[i], value);
          sink += static_cast<uint64_t>(value);
          break;
        }
        case 2: {
          double value = 0;
          std::from_chars(p, p + lens[i], value);
          sink += static_cast<uint64_t>(value);
          break;
        }
        default: {
          const size_t n = std::min<size_t>(lens[i], sizeof text - 1);
          std::memcpy(text, p, n);
          text[n] = '\0';
          sink += static_cast<uint8_t>(text[0]) + n;
          break;
        }
      }
    }
    ++rows;
  }
  v.free_result(r);
  return rows;
}

// The driver's pass: every value with the getter of its reported type.
int64_t ReadCursor(TMyConnection& Conn, uint64_t& sink) {
  std::unique_ptr<TNxSQLCommand> command = Conn.CreateCommand();
  if (command->prepare(AnsiToUnicode(nxbench::kBenchRowsSelect), 0) != DBXERR_NONE) return -1;
  TNxSQLCursor* cursor = nullptr;
  if (command->execute(cursor) != DBXERR_NONE || cursor == nullptr) return -1;
  int16_t count = 0;
  cursor->getColumnCount(count);
  std::vector<uint16_t> types(static_cast<size_t>(count) + 1);
  for (int32_t c = 1; c <= count; ++c) {
    uint16_t subType;
    cursor->getColumnType(c, types[c], subType);
  }
  alignas(8) uint8_t value[32768];
  int64_t rows = 0;
  while (cursor->next() == DBXERR_NONE) {
    for (int32_t c = 1; c <= count; ++c) {
      int32_t blank = 0;
      switch (types[c]) {
        case dbxInt32:
          cursor->getLong(c, value, blank);
          break;
        case dbxInt64:
          cursor->getInt64(c, value, blank);
          break;
        case dbxDouble:
          cursor->getDouble(c, value, blank);
          break;
        case dbxBcd:
        case dbxCurrency:
          cursor->getBcd(c, value, blank);
          break;
        case dbxTimeStamp:
          cursor->getTimeStamp(c, value, blank);
          break;
        case dbxAnsiString:
          cursor->getString(c, value, blank);
          break;
        default:
          return -1;
      }
      sink += value[0] + static_cast<uint64_t>(blank);
    }
    ++rows;
  }
  cursor->Close();
  return rows;
}

void BM_DbxCursorVsVendor(benchmark::State& state) {
  const nxbench::TBenchServer srv;
  if (!srv.Ok) {
    state.SkipWithError("no test server (run scripts/bench.sh)");
    return;
  }
  static TVendor vendor;
  if (!vendor.Ok()) {
    state.SkipWithError("libmariadb.so.3 cannot be loaded");
    return;
  }
  void* m = vendor.init(nullptr);
  if (vendor.connect(m, srv.Host.c_str(), srv.User.c_str(), srv.Password.c_str(),
                     srv.Database.c_str(), srv.Port, nullptr, 0) == nullptr ||
      vendor.query(m, nxbench::kBenchRowsCreate, std::strlen(nxbench::kBenchRowsCreate)) != 0) {
    state.SkipWithError(vendor.error(m));
    vendor.close(m);
    return;
  }
  TMyConnection conn(280);
  conn.Init();
  conn.SetMySQLAPIProp(true, false);
  for (auto [name, value] : {std::pair{u"HostName", srv.Host + ":" + std::to_string(srv.Port)},
                             std::pair{u"FetchAll", std::string("False")}}) {
    const TConvertedOption o = ConvertOption(name, AnsiToUnicode(value));
    conn.SetOption(o.OptionID, OptionArgument(o.Value));
  }
  if (conn.connect(AnsiToUnicode(srv.Database), AnsiToUnicode(srv.User),
                   AnsiToUnicode(srv.Password)) != DBXERR_NONE) {
    state.SkipWithError(UnicodeToAnsi(conn.ErrorMsg()).c_str());
    vendor.close(m);
    return;
  }
  uint64_t sink = 0;
  double oursCpu = 0, refCpu = 0;
  int64_t oursRows = 0, refRows = 0;
  for (auto _ : state) {
    const double c0 = nxbench::ThreadCpuSeconds();
    oursRows += ReadCursor(conn, sink);
    const double c1 = nxbench::ThreadCpuSeconds();
    refRows += ReadVendor(vendor, m, sink);
    const double c2 = nxbench::ThreadCpuSeconds();
    oursCpu += c1 - c0;
    refCpu += c2 - c1;
  }
  benchmark::DoNotOptimize(sink);
  conn.disconnect();
  vendor.close(m);
  if (oursRows != refRows || oursRows != nxbench::kBenchRows * state.iterations()) {
    state.SkipWithError("row counts differ");
    return;
  }
  state.counters["ours_cpu_ns_per_row"] = oursCpu * 1e9 / static_cast<double>(oursRows);
  state.counters["vendor_cpu_ns_per_row"] = refCpu * 1e9 / static_cast<double>(refRows);
  state.counters["cpu_ratio"] = oursCpu / refCpu;
}

BENCHMARK(BM_DbxCursorVsVendor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
