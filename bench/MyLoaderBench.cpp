// The MySQL bulk loader (Direct mode) loading 100000 rows of mixed columns,
// against the vendor's client library (libmariadb.so.3 loaded at run time)
// loading the same rows by LOAD DATA LOCAL INFILE and by multi-row INSERTs
// of the same size, in turn within every iteration.
//
// Needs the test server: run scripts/bench.sh (ctest does not run it).
// Reports rows per second of each and the time ratios ours / reference, and
// (when the server runs on this machine) the CPU time the server's thread
// spent on each side and our client's CPU time, per run.
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchMySql.h"
#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"

namespace {

using namespace nx;

// Loads the same generated rows into three identical tables and compares the elapsed time of the
// bulk loader, LOAD DATA LOCAL INFILE and multi-row INSERTs. RowOf is the single source of the
// data: before timing starts it is turned into a temporary file, a list of INSERT texts and an
// array of typed values. Each iteration recreates the tables through the vendor's session, then
// runs the three loads one after the other. A shared ok flag gathers failures of the vendor's
// statements and is checked after the loop, before any counter is set.
constexpr int32_t kRows = 100000;

using TServer = nxbench::TBenchServer;

// The vendor's library: connect with local files allowed, run statements.
struct TVendor {
  void* Lib = nullptr;
  // Null when the library is absent or the connect failed; the benchmark tests this one field for
  // both cases.
  void* Handle = nullptr;
  void* (*init)(void*) = nullptr;
  int (*options)(void*, int, const void*) = nullptr;
  void* (*connect)(void*, const char*, const char*, const char*, const char*, unsigned, const char*,
                   unsigned long) = nullptr;
  int (*query)(void*, const char*, unsigned long) = nullptr;
  const char* (*error)(void*) = nullptr;
  void (*close)(void*) = nullptr;

  explicit TVendor(const TServer& s) {
    Lib = dlopen("libmariadb.so.3", RTLD_NOW | RTLD_LOCAL);
    if (Lib == nullptr) return;
    // Casts each looked-up address to the type of the field that receives it, so the field's
    // declaration fixes the call signature.
    auto bind = [this](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(Lib, name));
    };
    bind(init, "mysql_init");
    bind(options, "mysql_options");
    bind(connect, "mysql_real_connect");
    bind(query, "mysql_real_query");
    bind(error, "mysql_error");
    bind(close, "mysql_close");
    Handle = init(nullptr);
    // The client library refuses LOAD DATA LOCAL unless this is enabled. The option is passed by
    // address and must be set before connecting.
    const unsigned allowLocal = 1;
    options(Handle, 7 /* MYSQL_SET_CHARSET_NAME */, "utf8mb4");
    options(Handle, 8 /* MYSQL_OPT_LOCAL_INFILE */, &allowLocal);
    if (connect(Handle, s.Host.c_str(), s.User.c_str(), s.Password.c_str(), s.Database.c_str(),
                s.Port, nullptr, 2 | 128 /* CLIENT_LOCAL_FILES */) == nullptr) {
      close(Handle);
      // Cleared so that the destructor does not close the same handle again.
      Handle = nullptr;
    }
  }
  ~TVendor() {
    // The session is closed before the library is unloaded, because close points into that
    // library.
    if (Handle != nullptr) close(Handle);
    if (Lib != nullptr) dlclose(Lib);
  }
  bool Run(const std::string& sql) { return query(Handle, sql.data(), sql.size()) == 0; }
};

// Row i of the load: an id, a name with a quote now and then, an amount, a
// date and a flag.
struct TRow {
  int32_t Id;
  std::string Name;
  std::string Amount;
  TDateTime Date;
  bool Flag;
};

// Depends on i alone, so separate calls for the file and for the typed values give equal rows. For
// i = 30: "name 30 it's", "30.30", 2010-07-03 and true. The day stays within 1 to 28, which is
// valid in every month.
TRow RowOf(int32_t i) {
  std::string name = "name " + std::to_string(i);
  if (i % 10 == 0) name += " it's";
  return {i, name, std::to_string(i % 100000) + "." + std::to_string(i % 100),
          EncodeDate(static_cast<uint16_t>(2000 + i % 20), static_cast<uint16_t>(1 + i % 12),
                     static_cast<uint16_t>(1 + i % 28)),
          i % 2 == 0};
}

// Gives year, month and day with leading zeros, such as 2010-07-03, the form both the file and the
// INSERT texts use.
std::string DateText(TDateTime d) {
  uint16_t y, m, day;
  DecodeDate(d, y, m, day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, day);
  return buf;
}

// Shared by all three tables so that each load does the same work on the server, including upkeep
// of the primary key.
const char* const kColumns =
    "id INT PRIMARY KEY, name VARCHAR(40), amount DECIMAL(12,2), "
    "d DATE, flag TINYINT";

void BM_LoaderInsert100k(benchmark::State& state) {
  TServer srv;
  TVendor vendor(srv);
  if (!srv.Ok || vendor.Handle == nullptr) {
    state.SkipWithError("needs the test server and libmariadb.so.3");
    return;
  }
  // The same rows as a tab-separated file and as the INSERT texts.
  char path[] = "/tmp/nxloaderbenchXXXXXX";
  // mkstemp replaces the X characters in path itself, so path afterwards holds the real name used
  // by the LOAD DATA statement and by unlink.
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  std::string file;
  std::vector<std::string> inserts;
  std::string insert;
  for (int32_t i = 1; i <= kRows; ++i) {
    const TRow r = RowOf(i);
    // Tab between fields and newline after each row are the defaults of LOAD DATA, so the
    // statement needs no FIELDS or LINES clause. The quote in a name needs no escape here.
    file += std::to_string(r.Id) + '\t' + r.Name + '\t' + r.Amount + '\t' + DateText(r.Date) +
            '\t' + (r.Flag ? "1" : "0") + '\n';
    std::string values = "(" + std::to_string(r.Id) + ", '";
    // Inside the INSERT text a quote would end the literal, so "it's" is written as it\'s.
    for (char ch : r.Name) values += ch == '\'' ? std::string("\\'") : std::string(1, ch);
    values += "', " + r.Amount + ", '" + DateText(r.Date) + "', " + (r.Flag ? "1" : "0") + ")";
    // Starts a new statement when the next row would carry this one past MyLoaderBufferSize, which
    // keeps the reference INSERTs comparable in size to the loader's. The test for an empty text
    // makes sure every statement holds at least one row.
    if (!insert.empty() && insert.size() + values.size() + 12 > MyLoaderBufferSize) {
      inserts.push_back(insert);
      insert.clear();
    }
    insert +=
        insert.empty() ? "INSERT INTO bench_vendor (id, name, amount, d, flag) VALUES " : ", ";
    insert += values;
  }
  // The loop stores a statement only when the next one begins, so the last is still pending here.
  inserts.push_back(insert);
  // A partial write counts as a failure too, since a truncated file would load fewer rows.
  if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    state.SkipWithError("cannot write the temporary file");
    return;
  }
  ::close(fd);

  TMySQLConnection c;
  c.SetProp(prServer, Variant(AnsiToUnicode(srv.Host)));
  c.SetProp(prPort, Variant(static_cast<int32_t>(srv.Port)));
  c.SetProp(prUsername, Variant(AnsiToUnicode(srv.User)));
  c.SetProp(prPassword, Variant(AnsiToUnicode(srv.Password)));
  c.SetProp(prDatabase, Variant(AnsiToUnicode(srv.Database)));
  c.Connect(u"");
  TMySQLLoader loader;
  loader.SetConnection(&c);
  loader.SetTableName(u"bench_loader");
  // The order here fixes the column index: it must match the order of the Variants in each values
  // entry and the col passed to PutColumnData.
  const std::pair<const char16_t*, uint16_t> columns[] = {{u"id", dcInt32},
                                                          {u"name", dcWideTextRef},
                                                          {u"amount", dcFmtBcd},
                                                          {u"d", dcDate},
                                                          {u"flag", dcInt32}};
  for (const auto& [name, code] : columns) {
    auto* column = new TNxLoaderColumn();
    column->SetName(name);
    column->SetDataType(code);
    loader.Columns().Add(column);
  }
  // Converted ahead of the timed loop, so building Variants, decoding text and parsing amounts are
  // not charged to the loader.
  std::vector<std::array<Variant, 5>> values(kRows);
  for (int32_t i = 0; i < kRows; ++i) {
    // Index 0 holds the row with id 1, matching the file, whose ids run from 1 to kRows.
    const TRow r = RowOf(i + 1);
    values[i] = {Variant(r.Id), Variant(Utf8Decode(r.Name)), Variant(StrToBcd(r.Amount)),
                 Variant::FromDateTime(r.Date), Variant(r.Flag)};
  }

  const std::string infile = std::string("LOAD DATA LOCAL INFILE '") + path +
                             "' INTO TABLE bench_infile CHARACTER SET utf8mb4";
  bool ok = true;
  // Once ok is false the && chain sends no further statements. Starting from empty tables matters
  // because each iteration loads the same ids, which would otherwise collide on the primary key.
  auto recreate = [&] {
    for (const char* t : {"bench_loader", "bench_infile", "bench_vendor"}) {
      ok = ok && vendor.Run(std::string("DROP TABLE IF EXISTS ") + t) &&
           vendor.Run(std::string("CREATE TABLE ") + t + " (" + kColumns + ") ENGINE=InnoDB");
    }
  };
  // CPU time of each session's server thread and of this thread, so that a
  // run shows how much of each side's wall time is the server's work.
  const nxbench::TVendorLibrary lib;
  const long oursServer = nxbench::ServerThreadOf(lib, vendor.Handle, c.GetThreadId());
  const long vendorServer = nxbench::ServerThreadOf(lib, vendor.Handle);
  double oursServerMs = 0, oursClientMs = 0, infileServerMs = 0, insertServerMs = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, infileTime{}, insertTime{};
  for (auto _ : state) {
    // Dropping and creating tables is kept out of the benchmark's own time; the separate clocks
    // below start after it.
    state.PauseTiming();
    recreate();
    state.ResumeTiming();
    const double server0 = nxbench::ServerThreadCpuMs(oursServer);
    const double client0 = nxbench::ThreadCpuSeconds();
    const auto t0 = Clock::now();
    loader.Prepare();
    // Values go in row by row with row numbers starting at 1, hence i + 1 beside values[i].
    for (int32_t i = 0; i < kRows; ++i)
      for (int32_t col = 0; col < 5; ++col) loader.PutColumnData(col, i + 1, values[i][col]);
    loader.DoLoad();
    loader.Finish();
    const auto t1 = Clock::now();
    const double client1 = nxbench::ThreadCpuSeconds();
    const double server1 = nxbench::ServerThreadCpuMs(oursServer);
    const double vendor1 = nxbench::ServerThreadCpuMs(vendorServer);
    // Runs in the same vendor session as the INSERTs below, so the server time of the two is
    // separated by readings taken between them.
    ok = ok && vendor.Run(infile);
    const auto t2 = Clock::now();
    const double vendor2 = nxbench::ServerThreadCpuMs(vendorServer);
    // All the statements together insert the kRows rows once; the first failure stops the rest
    // from being sent.
    for (const std::string& sql : inserts) ok = ok && vendor.Run(sql);
    const auto t3 = Clock::now();
    const double vendor3 = nxbench::ServerThreadCpuMs(vendorServer);
    oursTime += t1 - t0;
    infileTime += t2 - t1;
    insertTime += t3 - t2;
    oursServerMs += server1 - server0;
    // The client clock is in seconds, the server figures in milliseconds, hence the factor.
    oursClientMs += (client1 - client0) * 1e3;
    infileServerMs += vendor2 - vendor1;
    insertServerMs += vendor3 - vendor2;
  }
  unlink(path);
  for (const char* t : {"bench_loader", "bench_infile", "bench_vendor"})
    vendor.Run(std::string("DROP TABLE IF EXISTS ") + t);
  if (!ok) {
    state.SkipWithError(vendor.error(vendor.Handle));
    return;
  }
  // Uses the summed time of all iterations: 3 runs of 100,000 rows in 1.5 s give 200,000 rows per
  // second.
  auto perSecond = [&](Clock::duration d) {
    return static_cast<double>(kRows) * static_cast<double>(state.iterations()) /
           std::chrono::duration<double>(d).count();
  };
  state.counters["rows_per_s_ours"] = perSecond(oursTime);
  state.counters["rows_per_s_infile"] = perSecond(infileTime);
  state.counters["rows_per_s_insert"] = perSecond(insertTime);
  // Below 1 means the loader took less time than the reference.
  state.counters["ratio_vs_infile"] =
      static_cast<double>(oursTime.count()) / static_cast<double>(infileTime.count());
  state.counters["ratio_vs_insert"] =
      static_cast<double>(oursTime.count()) / static_cast<double>(insertTime.count());
  // A thread number of 0 means there is no server-side figure for that session, so the CPU
  // counters are left out instead of showing zeros.
  if (oursServer != 0 && vendorServer != 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_server_ms"] = oursServerMs / n;
    state.counters["ours_client_ms"] = oursClientMs / n;
    state.counters["infile_server_ms"] = infileServerMs / n;
    state.counters["insert_server_ms"] = insertServerMs / n;
  }
}
BENCHMARK(BM_LoaderInsert100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
