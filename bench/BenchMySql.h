// Helpers of the benchmarks that need the test server: its address and login
// from the environment that scripts/bench.sh sets, and the vendor's client
// library loaded at run time.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace nxbench {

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

}  // namespace nxbench
