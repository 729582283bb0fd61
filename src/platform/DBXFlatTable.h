// The flat C interface of a driver library opened by file name: every
// function resolved by name into one table. Used by the framework side of a
// process (the framework stand-in and the test harness) to reach a driver
// library only through dlopen and the flat header.
#pragma once

#include <string>

#include "platform/DBXFlat.h"
#include "platform/SysUtils.h"

namespace nx {

inline constexpr const char* SErrDriverLibraryLoad = "Unable to load %s (%s)";
inline constexpr const char* SErrDriverLibraryEntry = "%s has no function %s";

// The flat functions of one library.
struct TDBXFlatFunctions {
#define NX_DBX_FLAT_MEMBER(name) decltype(&::name) name = nullptr;
  DBX_FLAT_FUNCTIONS(NX_DBX_FLAT_MEMBER)
  DBX_ENTRY_FUNCTIONS(NX_DBX_FLAT_MEMBER)
#undef NX_DBX_FLAT_MEMBER
};

// An opened driver library with its table. Opening raises an Exception
// naming the file when it cannot be loaded or lacks one of the functions;
// destroying the object closes the library.
class TDBXFlatLibrary {
 public:
  explicit TDBXFlatLibrary(const std::string& FileName);
  ~TDBXFlatLibrary();
  TDBXFlatLibrary(const TDBXFlatLibrary&) = delete;
  TDBXFlatLibrary& operator=(const TDBXFlatLibrary&) = delete;

  const TDBXFlatFunctions& Functions() const noexcept { return FFunctions; }
  const TDBXFlatFunctions* operator->() const noexcept { return &FFunctions; }
  const std::string& FileName() const noexcept { return FFileName; }
  // Closes the library now (the destructor then does nothing).
  void Unload() noexcept;

 private:
  std::string FFileName;
  void* FHandle = nullptr;
  TDBXFlatFunctions FFunctions;
};

}  // namespace nx
