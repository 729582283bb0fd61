// Framework stand-in: run-time packages. A package is a shared library that
// exports three C entry points: GetPackageInfoTable (what the package is),
// Initialize (runs the start-up of its modules in order) and Finalize (runs
// their shutdown in reverse order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SysUtils.h"

extern "C" {

// What a package's GetPackageInfoTable describes: its name, the packages it
// needs and the modules it contains, in start-up order.
struct TPackageInfoTable {
  const char* Name;
  int32_t RequiresCount;
  const char* const* Requires;
  int32_t ContainsCount;
  const char* const* Contains;
};

using TGetPackageInfoTableProc = const TPackageInfoTable* (*)();
using TPackageInitProc = void (*)();
}

namespace nx {

inline constexpr const char* SPackageInfoTableEntry = "GetPackageInfoTable";
inline constexpr const char* SPackageInitializeEntry = "Initialize";
inline constexpr const char* SPackageFinalizeEntry = "Finalize";

inline constexpr const char* SErrPackageLoad = "Can't load package %s.\n%s";
inline constexpr const char* SErrPackageEntry = "Package %s has no entry point %s";

class EPackageError : public Exception {
 public:
  using Exception::Exception;
};

// A loaded package. Loading opens the library, checks its three entry
// points and runs Initialize; destroying the object runs Finalize and closes
// the library. Loading one file twice gives two objects over the same
// library, each running Initialize and Finalize once.
class TPackageModule {
 public:
  // Raises EPackageError when the file cannot be opened or lacks an entry
  // point; an exception of Initialize passes on after the library is closed.
  explicit TPackageModule(const std::string& fileName);
  ~TPackageModule();
  TPackageModule(const TPackageModule&) = delete;
  TPackageModule& operator=(const TPackageModule&) = delete;

  const TPackageInfoTable& Info() const noexcept { return *FInfo; }

 private:
  struct TCloser {
    void operator()(void* handle) const noexcept;
  };
  std::unique_ptr<void, TCloser> FHandle;
  const TPackageInfoTable* FInfo = nullptr;
  TPackageInitProc FFinalize = nullptr;
};

inline std::unique_ptr<TPackageModule> LoadPackage(const std::string& fileName) {
  return std::make_unique<TPackageModule>(fileName);
}

}  // namespace nx
