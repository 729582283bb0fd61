// The MySQL record set fetching the 1,000,000-row, 7-column table of the
// Direct fetch benchmark (nx_bench_rows) in Direct mode, as text rows and
// prepared on the server, beside the vendor's client library
// (libmariadb.so.3 loaded at run time) in the same iteration:
//   - the vendor reading every value into the C types the record holds
//     (text: mysql_use_result and mysql_fetch_row, numbers parsed; binary:
//     mysql_stmt_fetch into typed binds), the goal being a ratio of at most
//     0.8;
//   - the vendor's raw fetch of value pointers and lengths (text rows).
//
// Needs the test server: run scripts/bench.sh (ctest does not run it).
// Reports client CPU time per row of each side and the ratios ours / vendor.
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BenchMySql.h"
#include "mysql/access/MyClasses.h"

namespace {

using namespace nx;

// Times one million-row SELECT read three ways and reports client CPU nanoseconds per row with the
// ratios between them. BM_RecordSetFetch makes sure the table exists, then in each iteration runs
// FetchOurs on its own connection, a typed vendor fetch (FetchText or FetchBinary) and FetchRaw on
// a second, shared vendor handle. A vendor result must be read out and released before the next
// statement on that handle. Every fetch returns its row count and feeds one sink, and the totals
// must match kRows times the iterations before any figure is reported.
constexpr int64_t kRows = 1000000;
const char* const kSelect = "SELECT i, bi, d, de, vc, dt, n FROM nx_bench_rows";
// IF NOT EXISTS keeps a table from an earlier run, since nothing here drops it. The row count
// written in the sequence table's name must agree with kRows, or the final count check rejects the
// run. Every third n is NULL, so the NULL path is measured too.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS nx_bench_rows (i INT, bi BIGINT, d DOUBLE, de DECIMAL(14,3),"
    " vc VARCHAR(40), dt DATETIME(3), n INT NULL) ENGINE=InnoDB AS SELECT seq AS i,"
    " seq * 1000003 AS bi, seq / 7 AS d, seq / 3 AS de, CONCAT('row number ', seq) AS vc,"
    " TIMESTAMP'2020-01-01 00:00:00' + INTERVAL (seq * 1001000) MICROSECOND AS dt,"
    " IF(seq % 3 = 0, NULL, seq) AS n FROM seq_1_to_1000000";

// Counts CPU time of the calling thread only, so time spent blocked waiting for the server is left
// out.
double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Days since 1899-12-30 plus the time of day, as the record holds a
// date-time.
double DateTimeValue(int y, int m, int d, int hh, int mm, int ss, int ms) {
  // Years are counted from March, which puts the leap day at the end of the year. January and
  // February therefore belong to the year before.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 in this March-based count and 25569 its distance from
  // 1899-12-30. For 2020-01-01: era 5, yoe 19, doy 306 and doe 7245 give 730485 + 7245 - 719468 +
  // 25569 = 43831.
  const double days = era * 146097.0 + doe - 719468 + 25569;
  return days + (hh * 3600000.0 + mm * 60000.0 + ss * 1000.0 + ms) / 86400000.0;
}

// Reads exactly n characters without checking that they are digits, so the caller must know the
// text is long enough. "07" with n = 2 gives 7.
int Digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// What one row leaves behind, so that no read is optimised away.
struct TRowValues {
  int32_t I = 0;
  int64_t Bi = 0;
  double D = 0, De = 0, Dt = 0;
  // Room for the 40 characters of vc and a terminating zero.
  char Vc[41] = {};
  uint16_t VcLen = 0;
  int32_t N = 0;
  // Touches every field, so each conversion has a visible use. The casts from double need values
  // that are not negative, which the generated table provides.
  uint64_t Sum() const {
    return static_cast<uint64_t>(I) + static_cast<uint64_t>(Bi) + static_cast<uint64_t>(D) +
           static_cast<uint64_t>(De) + static_cast<uint64_t>(Dt) + VcLen + Vc[0] +
           static_cast<uint64_t>(N);
  }
};

// The streaming calls plus those of prepared statements.
struct TVendor : nxbench::TVendorStream {
  void* (*stmt_init)(void*) = nullptr;
  int (*stmt_prepare)(void*, const char*, unsigned long) = nullptr;
  int (*stmt_execute)(void*) = nullptr;
  char (*stmt_bind_result)(void*, void*) = nullptr;
  int (*stmt_fetch)(void*) = nullptr;
  char (*stmt_close)(void*) = nullptr;

  // Adds to the pointers of the base class through the same Lib; the types are plain void pointers
  // because the vendor's header is not used.
  TVendor() {
    Lib.Bind(stmt_init, "mysql_stmt_init");
    Lib.Bind(stmt_prepare, "mysql_stmt_prepare");
    Lib.Bind(stmt_execute, "mysql_stmt_execute");
    Lib.Bind(stmt_bind_result, "mysql_stmt_bind_result");
    Lib.Bind(stmt_fetch, "mysql_stmt_fetch");
    Lib.Bind(stmt_close, "mysql_stmt_close");
  }
  bool Ok() const { return Lib.Loaded() && init && connect && stmt_fetch && stmt_close; }

  // Raw text rows: every value's pointer and length.
  int64_t FetchRaw(void* m, uint64_t& sink) {
    // Returns -1 on failure, which later makes the row total miss the expected count.
    if (query(m, kSelect, std::strlen(kSelect)) != 0) return -1;
    void* r = use_result(m);
    if (r == nullptr) return -1;
    const unsigned n = num_fields(r);
    int64_t rows = 0;
    // The result is streamed, so the loop has to reach the null row before the handle can take
    // another query.
    while (char** row = fetch_row(r)) {
      const unsigned long* lens = fetch_lengths(r);
      for (unsigned i = 0; i < n; ++i)
        if (row[i] != nullptr) sink += reinterpret_cast<uintptr_t>(row[i]) + lens[i];
      ++rows;
    }
    free_result(r);
    return rows;
  }

  // Text rows read into the record's C types.
  int64_t FetchText(void* m, uint64_t& sink) {
    if (query(m, kSelect, std::strlen(kSelect)) != 0) return -1;
    void* r = use_result(m);
    if (r == nullptr) return -1;
    int64_t rows = 0;
    TRowValues v;
    while (char** row = fetch_row(r)) {
      const unsigned long* lens = fetch_lengths(r);
      v.I = row[0] ? static_cast<int32_t>(std::strtol(row[0], nullptr, 10)) : 0;
      v.Bi = row[1] ? std::strtoll(row[1], nullptr, 10) : 0;
      v.D = row[2] ? std::strtod(row[2], nullptr) : 0;
      v.De = row[3] ? std::strtod(row[3], nullptr) : 0;
      if (row[4]) {
        // The cap at 40 leaves the last byte of Vc for the zero written below.
        v.VcLen = static_cast<uint16_t>(lens[4] > 40 ? 40 : lens[4]);
        std::memcpy(v.Vc, row[4], v.VcLen);
        v.Vc[v.VcLen] = 0;
      }
      // 19 characters reach the seconds and 23 the milliseconds. The row with seq 1 arrives as
      // "2020-01-01 00:00:01.001": the fixed offsets give second 1 and, from offset 20,
      // millisecond 1.
      if (row[5] && lens[5] >= 19) {
        const char* p = row[5];
        v.Dt = DateTimeValue(Digits(p, 4), Digits(p + 5, 2), Digits(p + 8, 2), Digits(p + 11, 2),
                             Digits(p + 14, 2), Digits(p + 17, 2),
                             lens[5] >= 23 ? Digits(p + 20, 3) : 0);
      }
      v.N = row[6] ? static_cast<int32_t>(std::strtol(row[6], nullptr, 10)) : 0;
      sink += v.Sum();
      ++rows;
    }
    free_result(r);
    return rows;
  }

  // Binary rows fetched into typed binds.
  int64_t FetchBinary(void* m, uint64_t& sink) {
    void* st = stmt_init(m);
    if (st == nullptr) return -1;
    // Stays -1 unless prepare, execute and bind all succeed, so a failure differs from an empty
    // result.
    int64_t rows = -1;
    if (stmt_prepare(st, kSelect, std::strlen(kSelect)) == 0 && stmt_execute(st) == 0) {
      TRowValues v;
      MYSQL_TIME dt{};
      unsigned long vcLen = 0;
      uint8_t nulls[7] = {};
      MYSQL_BIND503 b[7] = {};
      // Fills one bind for column i. The binds point at local variables that each fetch
      // overwrites, so those must live until the loop ends.
      auto set = [&](int i, uint32_t type, void* buffer, unsigned long size) {
        b[i].buffer_type = type;
        b[i].buffer = buffer;
        b[i].buffer_length = size;
        b[i].is_null = &nulls[i];
      };
      set(0, FIELD_TYPE_LONG, &v.I, 4);
      set(1, FIELD_TYPE_LONGLONG, &v.Bi, 8);
      set(2, FIELD_TYPE_DOUBLE, &v.D, 8);
      set(3, FIELD_TYPE_DOUBLE, &v.De, 8);
      set(4, FIELD_TYPE_STRING, v.Vc, sizeof v.Vc);
      // Only the text column needs its actual length, which the loop copies into VcLen.
      b[4].length = &vcLen;
      set(5, FIELD_TYPE_DATETIME, &dt, sizeof dt);
      set(6, FIELD_TYPE_LONG, &v.N, 4);
      if (stmt_bind_result(st, b) == 0) {
        rows = 0;
        int r;
        // A return of 101 also counts as a row; any other nonzero value ends the loop.
        while ((r = stmt_fetch(st)) == 0 || r == 101) {
          v.VcLen = static_cast<uint16_t>(vcLen);
          // second_part is in microseconds, so 1000 becomes 1 millisecond for DateTimeValue.
          v.Dt = DateTimeValue(static_cast<int>(dt.year), static_cast<int>(dt.month),
                               static_cast<int>(dt.day), static_cast<int>(dt.hour),
                               static_cast<int>(dt.minute), static_cast<int>(dt.second),
                               static_cast<int>(dt.second_part / 1000));
          sink += v.Sum();
          ++rows;
        }
      }
    }
    // Reached on success and failure alike, which frees the connection for the FetchRaw that
    // follows.
    stmt_close(st);
    return rows;
  }
};

// The record set reading every row, forward-only: one reused block.
int64_t FetchOurs(TMySQLConnection& c, bool prepared, uint64_t& sink) {
  std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
  rs->SetConnection(&c);
  rs->SetProp(prUniDirectional, Variant(true));
  rs->SetProp(prCreateConnection, Variant(false));
  rs->SetSQL(AnsiToUnicode(kSelect));
  // Preparing comes before Open and is undone only after Close; without it the same SELECT runs as
  // text.
  if (prepared) rs->Prepare();
  rs->Open();
  int64_t rows = 0;
  while (true) {
    rs->GetNextRecord(nullptr);
    // Eof is tested after the move, so the step past the last row is not counted: three rows take
    // four calls.
    if (rs->Eof()) break;
    ++rows;
  }
  sink += static_cast<uint64_t>(rows);
  rs->Close();
  if (prepared) rs->UnPrepare();
  return rows;
}

void BM_RecordSetFetch(benchmark::State& state) {
  const bool prepared = state.range(0) != 0;
  const nxbench::TBenchServer srv;
  if (!srv.Ok) {
    state.SkipWithError("no test server (run scripts/bench.sh)");
    return;
  }
  // Static, so the library is loaded once and shared by the text and the prepared run.
  static TVendor vendor;
  if (!vendor.Ok()) {
    state.SkipWithError("libmariadb.so.3 cannot be loaded");
    return;
  }
  TMySQLConnection c;
  c.SetProp(prServer, Variant(AnsiToUnicode(srv.Host)));
  c.SetProp(prPort, Variant(static_cast<int32_t>(srv.Port)));
  c.SetProp(prUsername, Variant(AnsiToUnicode(srv.User)));
  c.SetProp(prPassword, Variant(AnsiToUnicode(srv.Password)));
  c.SetProp(prDatabase, Variant(AnsiToUnicode(srv.Database)));
  try {
    c.Connect(u"");
    TMySQLCommand create;
    create.SetConnection(&c);
    create.SetSQL(AnsiToUnicode(kCreate));
    create.Execute();
  } catch (const Exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  void* m = vendor.init(nullptr);
  if (vendor.connect(m, srv.Host.c_str(), srv.User.c_str(), srv.Password.c_str(),
                     srv.Database.c_str(), srv.Port, nullptr, 0) == nullptr) {
    // The message is read before close because it belongs to the handle.
    state.SkipWithError(vendor.error(m));
    vendor.close(m);
    return;
  }
  uint64_t sink = 0;
  double ours = 0, typed = 0, raw = 0;
  int64_t oursRows = 0, typedRows = 0, rawRows = 0;
  try {
    for (auto _ : state) {
      // Four clock readings bound three adjacent sections, so each side's cost is the difference
      // of two neighbours.
      const double c0 = ThreadCpuSeconds();
      oursRows += FetchOurs(c, prepared, sink);
      const double c1 = ThreadCpuSeconds();
      typedRows += prepared ? vendor.FetchBinary(m, sink) : vendor.FetchText(m, sink);
      const double c2 = ThreadCpuSeconds();
      rawRows += vendor.FetchRaw(m, sink);
      const double c3 = ThreadCpuSeconds();
      ours += c1 - c0;
      typed += c2 - c1;
      raw += c3 - c2;
    }
  } catch (const Exception& e) {
    // An exception ends the loop but still passes through the close of the vendor's handle below.
    state.SkipWithError(e.what());
  }
  benchmark::DoNotOptimize(sink);
  vendor.close(m);
  // Three iterations expect 3,000,000 rows from each side. A short read or a -1 would distort the
  // per-row figures, so the run is rejected.
  const int64_t expected = kRows * static_cast<int64_t>(state.iterations());
  if (oursRows != expected || typedRows != expected || rawRows != expected) {
    state.SkipWithError("row counts differ");
    return;
  }
  const double n = static_cast<double>(expected);
  // Seconds to nanoseconds per row: 0.3 s over 3,000,000 rows is 100 ns.
  state.counters["ours_cpu_ns_per_row"] = ours * 1e9 / n;
  state.counters["vendor_typed_cpu_ns_per_row"] = typed * 1e9 / n;
  state.counters["vendor_raw_cpu_ns_per_row"] = raw * 1e9 / n;
  state.counters["ratio_typed"] = ours / typed;
  state.counters["ratio_raw"] = ours / raw;
}

// Argument 0 compares text rows with FetchText, argument 1 server-prepared rows with FetchBinary.
BENCHMARK(BM_RecordSetFetch)
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
