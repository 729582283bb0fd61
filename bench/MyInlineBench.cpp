// Parameter values written into SQL text, against the vendor's client
// library (libmariadb.so.3 loaded at run time) in the same iteration:
//   - a batch of 100,000 two-column rows inserted through ExecuteBatch
//     (Direct mode: four chunks on one prepared statement) against the
//     vendor sending the same rows as one multi-row INSERT text it builds;
//   - escaping 1 MB of text and of arbitrary bytes with the session's rules
//     against mysql_real_escape_string, in utf8mb4 and in gbk.
//
// Needs the test server: run scripts/bench.sh (ctest does not run it).
// Reports the time ratio ours / vendor; for the batch also the CPU time the
// server's thread spent on each side and our client's CPU time, per run
// (when the server runs on this machine).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "BenchMySql.h"
#include "BenchUtil.h"
#include "mysql/access/MyClasses.h"

namespace {

using namespace nx;

constexpr int32_t kRows = 100000;

struct TVendor {
  nxbench::TVendorLibrary Lib;
  void* (*init)(void*) = nullptr;
  void* (*connect)(void*, const char*, const char*, const char*, const char*, unsigned, const char*,
                   unsigned long) = nullptr;
  int (*query)(void*, const char*, unsigned long) = nullptr;
  int (*set_character_set)(void*, const char*) = nullptr;
  unsigned long (*escape)(void*, char*, const char*, unsigned long) = nullptr;
  void (*close)(void*) = nullptr;

  TVendor() {
    Lib.Bind(init, "mysql_init");
    Lib.Bind(connect, "mysql_real_connect");
    Lib.Bind(query, "mysql_real_query");
    Lib.Bind(set_character_set, "mysql_set_character_set");
    Lib.Bind(escape, "mysql_real_escape_string");
    Lib.Bind(close, "mysql_close");
  }

  void* Connect(const nxbench::TBenchServer& s, const char* charset) {
    if (!Lib.Loaded()) return nullptr;
    void* h = init(nullptr);
    if (connect(h, s.Host.c_str(), s.User.c_str(), s.Password.c_str(), s.Database.c_str(), s.Port,
                nullptr, 2 | 65536) == nullptr ||
        set_character_set(h, charset) != 0) {
      close(h);
      return nullptr;
    }
    return h;
  }
  void Exec(void* h, const std::string& sql) { query(h, sql.data(), sql.size()); }
};

bool Connect(TMySQLConnection& c, const nxbench::TBenchServer& s, const char* charset) {
  c.SetProp(prServer, Variant(AnsiToUnicode(s.Host)));
  c.SetProp(prPort, Variant(static_cast<int32_t>(s.Port)));
  c.SetProp(prUsername, Variant(AnsiToUnicode(s.User)));
  c.SetProp(prPassword, Variant(AnsiToUnicode(s.Password)));
  c.SetProp(prDatabase, Variant(AnsiToUnicode(s.Database)));
  c.SetProp(prCharset, Variant(std::string(charset)));
  try {
    c.Connect(u"");
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void BM_InsertBatch100000(benchmark::State& state) {
  nxbench::TBenchServer srv;
  TVendor vendor;
  TMySQLConnection c;
  void* h = srv.Ok ? vendor.Connect(srv, "utf8mb4") : nullptr;
  if (h == nullptr || !Connect(c, srv, "utf8mb4")) {
    state.SkipWithError("needs the test server and libmariadb.so.3");
    if (h != nullptr) vendor.close(h);
    return;
  }
  vendor.Exec(h, "CREATE TABLE IF NOT EXISTS nx_bench_batch_ours (a INT, b BIGINT) ENGINE=InnoDB");
  vendor.Exec(h, "CREATE TABLE IF NOT EXISTS nx_bench_batch_ref (a INT, b BIGINT) ENGINE=InnoDB");

  TMySQLCommand insert;
  insert.SetConnection(&c);
  insert.SetSQL(u"INSERT INTO nx_bench_batch_ours VALUES (:a, :b)");
  for (int32_t p = 0; p < 2; ++p) {
    TParamDesc* param = insert.Params()[p];
    param->SetDataType(p == 0 ? dcInt32 : dcInt64);
    param->SetArraySize(kRows);
    for (int32_t r = 0; r < kRows; ++r)
      param->SetItemValue(r, p == 0 ? Variant(r) : Variant(static_cast<long long>(r) * 7919));
  }
  TMySQLCommand truncate;
  truncate.SetConnection(&c);
  truncate.SetSQL(u"TRUNCATE TABLE nx_bench_batch_ours");

  // CPU time of each side's server thread and of this thread, so that a run
  // shows how much of each side's wall time is the server's work.
  const long oursServer = nxbench::ServerThreadOf(vendor.Lib, h, c.GetThreadId());
  const long referenceServer = nxbench::ServerThreadOf(vendor.Lib, h);
  double oursServerMs = 0, referenceServerMs = 0, oursClientMs = 0;
  nxbench::RunPaired(
      state, 0,
      [&] {
        const double server0 = nxbench::ServerThreadCpuMs(oursServer);
        const double client0 = nxbench::ThreadCpuSeconds();
        truncate.Execute();
        insert.ExecuteBatch(kRows, 0);
        oursClientMs += (nxbench::ThreadCpuSeconds() - client0) * 1e3;
        oursServerMs += nxbench::ServerThreadCpuMs(oursServer) - server0;
      },
      [&] {
        const double server0 = nxbench::ServerThreadCpuMs(referenceServer);
        vendor.Exec(h, "TRUNCATE TABLE nx_bench_batch_ref");
        std::string sql = "INSERT INTO nx_bench_batch_ref VALUES ";
        for (int32_t r = 0; r < kRows; ++r) {
          if (r > 0) sql += ',';
          sql += '(' + std::to_string(r) + ',' + std::to_string(static_cast<long long>(r) * 7919) +
                 ')';
        }
        vendor.Exec(h, sql);
        referenceServerMs += nxbench::ServerThreadCpuMs(referenceServer) - server0;
      });
  if (oursServer != 0 && referenceServer != 0 && state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_server_ms"] = oursServerMs / n;
    state.counters["ours_client_ms"] = oursClientMs / n;
    state.counters["vendor_server_ms"] = referenceServerMs / n;
  }
  vendor.Exec(h, "DROP TABLE nx_bench_batch_ours");
  vendor.Exec(h, "DROP TABLE nx_bench_batch_ref");
  vendor.close(h);
}
BENCHMARK(BM_InsertBatch100000)->Unit(benchmark::kMillisecond);

// 1 MB: text of the character set with quotes and backslashes, or bytes of
// every value.
std::string Input(bool text, bool gbk) {
  std::mt19937 random(17);
  std::string s;
  s.reserve(1 << 20);
  while (s.size() < (1u << 20)) {
    if (!text) {
      s.push_back(static_cast<char>(random() & 0xFF));
    } else if (random() % 8 == 0) {
      s += gbk ? "\xC4\xE3\xBA\xC3" : "\xE4\xBD\xA0\xE5\xA5\xBD";  // two CJK characters
    } else {
      const char* ascii = "The O'Brien \"file\" at C:\\tmp\n";
      s.push_back(ascii[random() % 30]);
    }
  }
  s.resize(1 << 20);
  return s;
}

void BM_Escape1MB(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  const bool gbk = state.range(1) != 0;
  const char* charset = gbk ? "gbk" : "utf8mb4";
  nxbench::TBenchServer srv;
  TVendor vendor;
  TMySQLConnection c;
  void* h = srv.Ok ? vendor.Connect(srv, charset) : nullptr;
  if (h == nullptr || !Connect(c, srv, charset)) {
    state.SkipWithError("needs the test server and libmariadb.so.3");
    if (h != nullptr) vendor.close(h);
    return;
  }
  state.SetLabel(std::string(text ? "text " : "bytes ") + charset);
  const std::string in = Input(text, gbk);
  std::string out(2 * in.size() + 3, '\0');
  nxbench::RunPaired(
      state, static_cast<int64_t>(in.size()),
      [&] { benchmark::DoNotOptimize(c.EscapeAndQuoteStr(in)); },
      [&] {
        // The same work: the quotes around the escaped bytes, one result.
        out[0] = '\'';
        unsigned long n = vendor.escape(h, out.data() + 1, in.data(), in.size());
        out[n + 1] = '\'';
        benchmark::DoNotOptimize(std::string(out.data(), n + 2));
      });
  vendor.close(h);
}
BENCHMARK(BM_Escape1MB)
    ->ArgNames({"text", "gbk"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
