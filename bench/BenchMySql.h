// Helpers of the benchmarks that need the test server: its address and login
// from the environment that scripts/bench.sh sets, and the vendor's client
// library loaded at run time.
#pragma once

#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>

namespace nxbench {

// The 1,000,000-row table of the fetching benchmarks, made once per server,
// and the statement that reads it.
inline constexpr const char* kBenchRowsSelect = "SELECT i, bi, d, de, vc, dt, n FROM nx_bench_rows";
inline constexpr const char* kBenchRowsCreate =
    "CREATE TABLE IF NOT EXISTS nx_bench_rows (i INT, bi BIGINT, d DOUBLE, de DECIMAL(14,3),"
    " vc VARCHAR(40), dt DATETIME(3), n INT NULL) ENGINE=InnoDB AS SELECT seq AS i,"
    " seq * 1000003 AS bi, seq / 7 AS d, seq / 3 AS de, CONCAT('row number ', seq) AS vc,"
    " TIMESTAMP'2020-01-01 00:00:00' + INTERVAL (seq * 1001000) MICROSECOND AS dt,"
    " IF(seq % 3 = 0, NULL, seq) AS n FROM seq_1_to_1000000";
inline constexpr int64_t kBenchRows = 1000000;

// CPU time of the calling thread and wall-clock time, in seconds.
inline double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double WallSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TBenchServer {
  std::string Host, User, Password, Database;
  unsigned Port = 0;
  bool Ok = false;
  TBenchServer() {
    auto get = [](const char* n) {
      const char* v = std::getenv(n);
      return std::string(v ? v : "");
    };
    Host = get("NX_TEST_HOST");
    User = get("NX_TEST_USER");
    Password = get("NX_TEST_PASSWORD");
    Database = get("NX_TEST_DATABASE");
    Port = static_cast<unsigned>(std::atoi(get("NX_TEST_PORT").c_str()));
    Ok = !Host.empty() && Port != 0;
  }
};

// libmariadb.so.3, held open while the object lives.
class TVendorLibrary {
 public:
  TVendorLibrary() : FLib(dlopen("libmariadb.so.3", RTLD_NOW | RTLD_LOCAL)) {}
  ~TVendorLibrary() {
    if (FLib != nullptr) dlclose(FLib);
  }
  TVendorLibrary(const TVendorLibrary&) = delete;
  TVendorLibrary& operator=(const TVendorLibrary&) = delete;

  bool Loaded() const { return FLib != nullptr; }
  // Points f at the library's function name (nullptr when it lacks it).
  template <class TFunction>
  void Bind(TFunction& f, const char* name) const {
    f = FLib != nullptr ? reinterpret_cast<std::remove_reference_t<TFunction>>(dlsym(FLib, name))
                        : nullptr;
  }

 private:
  void* FLib;
};

// The vendor's calls that stream a result, reached through pointers only.
struct TVendorStream {
  TVendorLibrary Lib;
  void* (*init)(void*) = nullptr;
  void* (*connect)(void*, const char*, const char*, const char*, const char*, unsigned, const char*,
                   unsigned long) = nullptr;
  int (*query)(void*, const char*, unsigned long) = nullptr;
  void* (*use_result)(void*) = nullptr;
  char** (*fetch_row)(void*) = nullptr;
  unsigned long* (*fetch_lengths)(void*) = nullptr;
  unsigned (*num_fields)(void*) = nullptr;
  void (*free_result)(void*) = nullptr;
  void (*close)(void*) = nullptr;
  const char* (*error)(void*) = nullptr;

  TVendorStream() {
    Lib.Bind(init, "mysql_init");
    Lib.Bind(connect, "mysql_real_connect");
    Lib.Bind(query, "mysql_real_query");
    Lib.Bind(use_result, "mysql_use_result");
    Lib.Bind(fetch_row, "mysql_fetch_row");
    Lib.Bind(fetch_lengths, "mysql_fetch_lengths");
    Lib.Bind(num_fields, "mysql_num_fields");
    Lib.Bind(free_result, "mysql_free_result");
    Lib.Bind(close, "mysql_close");
    Lib.Bind(error, "mysql_error");
  }
  bool Ok() const { return Lib.Loaded() && init && connect && query && fetch_row && close; }
};

// The operating-system thread that serves a session on the server, asked
// over a vendor connection (MariaDB reports it as PROCESSLIST.TID): the
// session connectionId, or the vendor connection's own when it is 0. 0 when
// the server does not say or runs elsewhere (the thread must be on this
// machine and be the server's).
inline long ServerThreadOf(const TVendorLibrary& lib, void* handle, uint64_t connectionId = 0) {
  int (*query)(void*, const char*, unsigned long) = nullptr;
  void* (*store_result)(void*) = nullptr;
  char** (*fetch_row)(void*) = nullptr;
  void (*free_result)(void*) = nullptr;
  lib.Bind(query, "mysql_real_query");
  lib.Bind(store_result, "mysql_store_result");
  lib.Bind(fetch_row, "mysql_fetch_row");
  lib.Bind(free_result, "mysql_free_result");
  if (handle == nullptr || !query || !store_result || !fetch_row || !free_result) return 0;
  const std::string sql =
      "SELECT TID FROM information_schema.PROCESSLIST WHERE ID = " +
      (connectionId == 0 ? std::string("CONNECTION_ID()") : std::to_string(connectionId));
  if (query(handle, sql.data(), sql.size()) != 0) return 0;
  void* result = store_result(handle);
  if (result == nullptr) return 0;
  char** row = fetch_row(result);
  const long tid = row != nullptr && row[0] != nullptr ? std::atol(row[0]) : 0;
  free_result(result);
  if (tid <= 0) return 0;
  std::ifstream comm("/proc/" + std::to_string(tid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || (name != "mariadbd" && name != "mysqld")) return 0;
  return tid;
}

// CPU time the server thread tid has run so far, in milliseconds (the
// kernel's account of the thread); 0 for tid 0 or a thread that is gone.
inline double ServerThreadCpuMs(long tid) {
  if (tid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(tid) + "/schedstat");
  unsigned long long ns = 0;
  if (!(stat >> ns)) return 0;
  return static_cast<double>(ns) * 1e-6;
}

}  // namespace nxbench
