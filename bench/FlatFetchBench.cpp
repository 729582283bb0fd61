// The whole flat C interface as the framework reads a result: the driver
// library opened by file name, a command executed in Direct mode, then per
// row DBXReader_Next and one typed DBXRow_ getter per column. The reference,
// in turn within every iteration, is the vendor's client library
// (libmariadb.so.3 loaded at run time) streaming the same rows and
// converting every value into the same C types.
//
// Needs the test server: run scripts/bench.sh (ctest does not run it).
// Reports client CPU time per row of each side and the ratio ours / vendor.
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchMySql.h"
#include "platform/DBXFlatTable.h"
#include "platform/SysUtils.h"

namespace {

using namespace nx;

// Each iteration reads the 200,000 rows twice, with FlatRead through the driver library's function
// table and with VendorRead over a separate vendor connection, and adds up the thread's CPU time
// for each. Both write into a TRowValues, so the cost of turning wire data into C values is
// included. The vendor connection also creates the table, which therefore has to happen before the
// flat side reads. Flat handles depend on one another in the order driver, connection, command,
// reader, and are closed in reverse.
constexpr int64_t kRows = 200000;
const char* const kSelect = "SELECT i, bi, d, de, vc, dt, n FROM nx_bench_flat_rows";
// Row 3, for example, gets bi 3000009, de 1.000, dt 2020-01-01 00:00:03.003 and a NULL n. Only n
// can be NULL, in 66,666 of the rows, and VendorRead relies on that.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS nx_bench_flat_rows (i INT, bi BIGINT, d DOUBLE, de DECIMAL(14,3),"
    " vc VARCHAR(40), dt DATETIME(3), n INT NULL) ENGINE=InnoDB AS SELECT seq AS i,"
    " seq * 1000003 AS bi, seq / 7 AS d, seq / 3 AS de, CONCAT('row number ', seq) AS vc,"
    " TIMESTAMP'2020-01-01 00:00:00' + INTERVAL (seq * 1001000) MICROSECOND AS dt,"
    " IF(seq % 3 = 0, NULL, seq) AS n FROM seq_1_to_200000";

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The vendor's client library, reached through pointers only.
struct TVendor {
  // Declared first so that the library is open before the constructor binds the pointers, which
  // are valid only while it stays open.
  nxbench::TVendorLibrary Lib;
  void* (*init)(void*) = nullptr;
  void* (*connect)(void*, const char*, const char*, const char*, const char*, unsigned,
                   const char*, unsigned long) = nullptr;
  int (*query)(void*, const char*, unsigned long) = nullptr;
  void* (*use_result)(void*) = nullptr;
  char** (*fetch_row)(void*) = nullptr;
  unsigned long* (*fetch_lengths)(void*) = nullptr;
  void (*free_result)(void*) = nullptr;
  void (*close)(void*) = nullptr;

  TVendor() {
    Lib.Bind(init, "mysql_init");
    Lib.Bind(connect, "mysql_real_connect");
    Lib.Bind(query, "mysql_real_query");
    Lib.Bind(use_result, "mysql_use_result");
    Lib.Bind(fetch_row, "mysql_fetch_row");
    Lib.Bind(fetch_lengths, "mysql_fetch_lengths");
    Lib.Bind(free_result, "mysql_free_result");
    Lib.Bind(close, "mysql_close");
  }
  bool Ok() const { return Lib.Loaded() && init && connect && query && use_result && fetch_row; }
};

// What one row's values are read into on both sides.
struct TRowValues {
  int32_t I = 0;
  int64_t Bi = 0;
  double D = 0;
  // Two leading bytes, then 32 bytes of packed digits, two to a byte, which makes room for 64
  // digits.
  uint8_t De[34] = {};
  // FlatRead passes no size with this buffer, so it must hold the longest vc text and its
  // terminator. "row number 200000" takes 18 bytes.
  char Vc[48] = {};
  uint16_t Dt[8] = {};
  int32_t N = 0;
  // Never reset, so it grows by 66,666 with each full pass.
  int32_t NullCount = 0;
};

// Reads the rows through libmariadb: values converted like the getters do.
int64_t VendorRead(TVendor& V, void* My, TRowValues& Out) {
  if (V.query(My, kSelect, std::strlen(kSelect)) != 0) return -1;
  void* res = V.use_result(My);
  if (res == nullptr) return -1;
  int64_t rows = 0;
  while (char** row = V.fetch_row(res)) {
    unsigned long* len = V.fetch_lengths(res);
    // Columns 0 to 5 are used without a null test because the table never holds NULL in them.
    Out.I = static_cast<int32_t>(std::strtol(row[0], nullptr, 10));
    Out.Bi = std::strtoll(row[1], nullptr, 10);
    Out.D = std::strtod(row[2], nullptr);
    // Decimal text into a packed-digit record.
    std::memset(Out.De, 0, sizeof Out.De);
    // Here k walks the characters and d counts the digits stored, so sign and point are skipped.
    // Even digits go to the high half of a byte and odd ones to the low half: "12.333" becomes 12
    // 33 30 in hexadecimal from De[2] on. The OR needs the record cleared first.
    for (unsigned long k = 0, d = 0; k < len[3] && d < 64; ++k)
      if (row[3][k] >= '0' && row[3][k] <= '9') {
        const uint8_t digit = static_cast<uint8_t>(row[3][k] - '0');
        Out.De[2 + d / 2] |= static_cast<uint8_t>(d % 2 == 0 ? digit << 4 : digit);
        ++d;
      }
    const size_t n = std::min<size_t>(len[4], sizeof Out.Vc - 1);
    std::memcpy(Out.Vc, row[4], n);
    Out.Vc[n] = '\0';
    // "YYYY-MM-DD hh:mm:ss.fff" into the time stamp record.
    const char* t = row[5];
    // The fields sit at fixed offsets and atoi stops at the first character that is not a digit,
    // so no splitting is needed. "2020-01-01 00:00:03.003" gives 2020, 1, 1, 0, 0 and 3.
    Out.Dt[0] = static_cast<uint16_t>(std::atoi(t));
    Out.Dt[1] = static_cast<uint16_t>(std::atoi(t + 5));
    Out.Dt[2] = static_cast<uint16_t>(std::atoi(t + 8));
    Out.Dt[3] = static_cast<uint16_t>(std::atoi(t + 11));
    Out.Dt[4] = static_cast<uint16_t>(std::atoi(t + 14));
    Out.Dt[5] = static_cast<uint16_t>(std::atoi(t + 17));
    // On NULL, Out.N keeps the value of an earlier row.
    if (row[6] == nullptr)
      ++Out.NullCount;
    else
      Out.N = static_cast<int32_t>(std::strtol(row[6], nullptr, 10));
    ++rows;
  }
  V.free_result(res);
  return rows;
}

// Reads the rows through the flat interface, one typed getter per column.
int64_t FlatRead(const TDBXFlatFunctions& F, DBXHandle Connection, TRowValues& Out) {
  DBXHandle cmd = nullptr, reader = nullptr;
  if (F.DBXConnection_CreateCommand(Connection, u"Dbx.SQL", &cmd) != DBX_OK) return -1;
  const std::u16string sql = AnsiToUnicode(kSelect);
  // Remains -1 when the command cannot be executed, so the caller can tell that from a result
  // without rows.
  int64_t rows = -1;
  if (F.DBXCommand_ExecuteImmediate(cmd, sql.c_str(), &reader) == DBX_OK && reader != nullptr) {
    rows = 0;
    int32_t isNull = 0;
    while (F.DBXReader_Next(reader) == DBX_OK) {
      F.DBXRow_GetInt32(reader, 0, &Out.I, &isNull);
      // The BIGINT column is read as BCD on this side, so Bi is filled by VendorRead only. The
      // digits land in De, where column 3 overwrites them two calls later.
      F.DBXRow_GetBcd(reader, 1, reinterpret_cast<DBXBcd*>(Out.De), &isNull);
      F.DBXRow_GetDouble(reader, 2, &Out.D, &isNull);
      F.DBXRow_GetBcd(reader, 3, reinterpret_cast<DBXBcd*>(Out.De), &isNull);
      F.DBXRow_GetString(reader, 4, Out.Vc, &isNull);
      F.DBXRow_GetTimeStamp(reader, 5, reinterpret_cast<DBXSQLTimeStamp*>(Out.Dt), &isNull);
      F.DBXRow_GetInt32(reader, 6, &Out.N, &isNull);
      // Each getter overwrites isNull, so the test sees column 6 only because that getter runs
      // last.
      if (isNull) ++Out.NullCount;
      ++rows;
    }
    F.DBXBase_Close(reader);
  }
  F.DBXBase_Close(cmd);
  return rows;
}

void BM_FlatFetchVsVendor(benchmark::State& state) {
  nxbench::TBenchServer server;
  if (!server.Ok) {
    state.SkipWithError("no test server (run scripts/bench.sh)");
    return;
  }
  TVendor vendor;
  if (!vendor.Ok()) {
    state.SkipWithError("libmariadb.so.3 not loadable");
    return;
  }
  void* my = vendor.init(nullptr);
  if (vendor.connect(my, server.Host.c_str(), server.User.c_str(), server.Password.c_str(),
                     server.Database.c_str(), server.Port, nullptr, 0) == nullptr) {
    state.SkipWithError("vendor connect failed");
    return;
  }
  if (vendor.query(my, kCreate, std::strlen(kCreate)) != 0) {
    state.SkipWithError("creating the table failed");
    return;
  }

  // F refers to functions of the loaded driver, so lib has to stay in scope until the last call
  // through F.
  TDBXFlatLibrary lib(NX_DRIVER_LIBRARY);
  const TDBXFlatFunctions& F = lib.Functions();
  const std::u16string host = AnsiToUnicode(server.Host + ":" + std::to_string(server.Port));
  const std::u16string user = AnsiToUnicode(server.User), password = AnsiToUnicode(server.Password),
                       database = AnsiToUnicode(server.Database);
  const char16_t* driverNames[] = {u"GetDriverFunc", u"DriverPackageLoader"};
  const char16_t* driverValues[] = {u"getSQLDriverMySQLDirect",
                                    u"TDBXDynalinkDriverLoader,DBXKorvelMySqlDriver280.bpl"};
  const char16_t* names[] = {u"HostName", u"Database", u"User_Name", u"Password", u"FetchAll"};
  // Names and values pair up by index, and the count passed to Connect must match both arrays. The
  // pointers lead into the strings above, which must live until that call.
  const char16_t* values[] = {host.c_str(), database.c_str(), user.c_str(), password.c_str(),
                              u"False"};
  DBXHandle driver = nullptr, conn = nullptr;
  // Each step needs the handle made by the one before, and the chain stops at the first failure.
  if (F.DBXLoader_GetDriver(2, driverNames, driverValues, nullptr, &driver) != DBX_OK ||
      F.DBXDriver_CreateConnection(driver, &conn) != DBX_OK ||
      F.DBXConnection_Connect(conn, 5, names, values) != DBX_OK) {
    state.SkipWithError("flat connect failed");
    return;
  }

  TRowValues values1, values2;
  double flatCpu = 0, vendorCpu = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    double t0 = ThreadCpuSeconds();
    const int64_t a = FlatRead(F, conn, values1);
    double t1 = ThreadCpuSeconds();
    const int64_t b = VendorRead(vendor, my, values2);
    double t2 = ThreadCpuSeconds();
    // Tested before the sums, so a short or failed pass adds neither time nor rows.
    if (a != kRows || b != kRows) {
      state.SkipWithError("row counts differ from the table's");
      break;
    }
    flatCpu += t1 - t0;
    vendorCpu += t2 - t1;
    rows += a;
    benchmark::DoNotOptimize(values1);
    benchmark::DoNotOptimize(values2);
  }
  // No rows were added if the first iteration failed, and dividing would then be meaningless. One
  // count serves both sides, since a and b were both equal to kRows.
  if (rows > 0) {
    state.counters["flat_cpu_ns_per_row"] = flatCpu / static_cast<double>(rows) * 1e9;
    state.counters["vendor_cpu_ns_per_row"] = vendorCpu / static_cast<double>(rows) * 1e9;
    state.counters["ratio_cpu"] = vendorCpu > 0 ? flatCpu / vendorCpu : 0;
  }
  F.DBXBase_Close(conn);
  F.DBXBase_Close(driver);
  // Must come before the function returns, because destroying vendor unloads the library that
  // holds this function.
  vendor.close(my);
}
BENCHMARK(BM_FlatFetchVsVendor)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
