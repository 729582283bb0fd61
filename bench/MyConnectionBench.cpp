// The MySQL connection and command (Direct mode) against the vendor's client
// library (libmariadb.so.3 loaded at run time) doing the same work, in turn
// within every iteration: a connect that sets the character set (plain, and
// over TLS with the server's certificate verified against the test CA and
// the host), and a one-row SELECT executed and read to its end.
//
// Needs the test server: run scripts/bench.sh (ctest does not run it).
// Reports the time ratio ours / vendor (for the connects: of the medians).
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "BenchMySql.h"
#include "BenchUtil.h"
#include "mysql/access/MyClasses.h"

namespace {

using namespace nx;

const char* const kSelect = "SELECT 1, 'one row'";

using TServer = nxbench::TBenchServer;

// The vendor's library, the calls the reference side makes.
struct TVendor {
  void* Lib = nullptr;
  void* (*init)(void*) = nullptr;
  int (*options)(void*, int, const void*) = nullptr;
  int (*ssl_set)(void*, const char*, const char*, const char*, const char*, const char*) = nullptr;
  void* (*connect)(void*, const char*, const char*, const char*, const char*, unsigned, const char*,
                   unsigned long) = nullptr;
  int (*query)(void*, const char*, unsigned long) = nullptr;
  void* (*use_result)(void*) = nullptr;
  char** (*fetch_row)(void*) = nullptr;
  void (*free_result)(void*) = nullptr;
  void (*close)(void*) = nullptr;

  TVendor() {
    Lib = dlopen("libmariadb.so.3", RTLD_NOW | RTLD_LOCAL);
    if (Lib == nullptr) return;
    auto bind = [this](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(Lib, name));
    };
    bind(init, "mysql_init");
    bind(options, "mysql_options");
    bind(ssl_set, "mysql_ssl_set");
    bind(connect, "mysql_real_connect");
    bind(query, "mysql_real_query");
    bind(use_result, "mysql_use_result");
    bind(fetch_row, "mysql_fetch_row");
    bind(free_result, "mysql_free_result");
    bind(close, "mysql_close");
  }
  ~TVendor() {
    if (Lib != nullptr) dlclose(Lib);
  }

  // With CA: TLS, the server's certificate checked against it and the host.
  void* Connect(const TServer& s, const char* CA = nullptr) {
    void* h = init(nullptr);
    options(h, 7 /* MYSQL_SET_CHARSET_NAME */, "utf8mb4");
    if (CA != nullptr) {
      ssl_set(h, nullptr, nullptr, CA, nullptr, nullptr);
      const char yes = 1;
      options(h, 21 /* MYSQL_OPT_SSL_VERIFY_SERVER_CERT */, &yes);
    }
    if (connect(h, s.Host.c_str(), s.User.c_str(), s.Password.c_str(), s.Database.c_str(), s.Port,
                nullptr, 2 | 65536) == nullptr) {
      close(h);
      return nullptr;
    }
    return h;
  }
};

void Configure(TMySQLConnection& c, const TServer& s) {
  c.SetProp(prServer, Variant(AnsiToUnicode(s.Host)));
  c.SetProp(prPort, Variant(static_cast<int32_t>(s.Port)));
  c.SetProp(prUsername, Variant(AnsiToUnicode(s.User)));
  c.SetProp(prPassword, Variant(AnsiToUnicode(s.Password)));
  c.SetProp(prDatabase, Variant(AnsiToUnicode(s.Database)));
}

void BM_ConnectWithSetNames(benchmark::State& state) {
  TServer srv;
  TVendor vendor;
  if (!srv.Ok || vendor.Lib == nullptr) {
    state.SkipWithError("needs the test server and libmariadb.so.3");
    return;
  }
  nxbench::RunPairedMedian(
      state,
      [&] {
        TMySQLConnection c;
        Configure(c, srv);
        c.Connect(u"");
        c.Disconnect();
      },
      [&] {
        if (void* h = vendor.Connect(srv)) vendor.close(h);
      });
}
BENCHMARK(BM_ConnectWithSetNames)->Unit(benchmark::kMicrosecond);

void BM_ConnectTls(benchmark::State& state) {
  TServer srv;
  TVendor vendor;
  const char* ca = std::getenv("NX_TEST_CA");
  if (!srv.Ok || vendor.Lib == nullptr || vendor.ssl_set == nullptr || ca == nullptr) {
    state.SkipWithError("needs the test server with its CA and libmariadb.so.3");
    return;
  }
  if (void* h = vendor.Connect(srv, ca)) {
    vendor.close(h);
  } else {
    state.SkipWithError("the vendor's library cannot connect over TLS");
    return;
  }
  nxbench::RunPairedMedian(
      state,
      [&] {
        TMySQLConnection c;
        Configure(c, srv);
        c.SetProp(prProtocol, Variant(int32_t{mpSSL}));
        c.SetProp(prSSLCA, Variant(std::string(ca)));
        c.Connect(u"");
        c.Disconnect();
      },
      [&] {
        if (void* h = vendor.Connect(srv, ca)) vendor.close(h);
      });
}
BENCHMARK(BM_ConnectTls)->Unit(benchmark::kMicrosecond);

void BM_OneRowSelect(benchmark::State& state) {
  TServer srv;
  TVendor vendor;
  if (!srv.Ok || vendor.Lib == nullptr) {
    state.SkipWithError("needs the test server and libmariadb.so.3");
    return;
  }
  TMySQLConnection c;
  Configure(c, srv);
  c.Connect(u"");
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(AnsiToUnicode(kSelect));
  cmd.SetRequestResultset(true);
  TMySQLAPI& api = *c.MySQLAPI();
  void* h = vendor.Connect(srv);
  if (h == nullptr) {
    state.SkipWithError("the vendor's library cannot connect");
    return;
  }
  // CPU time of each side's server thread over the whole run (each side has
  // its own thread, so nothing is read inside the timed work).
  const nxbench::TVendorLibrary lib;
  const long oursServer = nxbench::ServerThreadOf(lib, h, c.GetThreadId());
  const long vendorServer = nxbench::ServerThreadOf(lib, h);
  const double oursServer0 = nxbench::ServerThreadCpuMs(oursServer);
  const double vendorServer0 = nxbench::ServerThreadCpuMs(vendorServer);
  nxbench::RunPaired(
      state, 0,
      [&] {
        cmd.Execute();
        while (PMYSQL_ROW row = api.mysql_fetch_row(cmd.SQLResult())) benchmark::DoNotOptimize(row);
        cmd.Close();
        cmd.SetCursorState(csInactive);  // as the record set does after its last row
      },
      [&] {
        vendor.query(h, kSelect, std::strlen(kSelect));
        void* r = vendor.use_result(h);
        while (char** row = vendor.fetch_row(r)) benchmark::DoNotOptimize(row);
        vendor.free_result(r);
      });
  if (oursServer != 0 && vendorServer != 0 && state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_server_us"] = (nxbench::ServerThreadCpuMs(oursServer) - oursServer0) * 1e3 / n;
    state.counters["vendor_server_us"] =
        (nxbench::ServerThreadCpuMs(vendorServer) - vendorServer0) * 1e3 / n;
  }
  vendor.close(h);
}
BENCHMARK(BM_OneRowSelect)->Unit(benchmark::kMicrosecond);

}  // namespace
