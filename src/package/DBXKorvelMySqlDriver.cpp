// The package's entry points: its description, and the start-up and shutdown
// of its modules in module order (shutdown in reverse).
#include <cstddef>
#include <array>

#include "package/DbxKorvelMySql.h"
#include "package/DbxKorvelMySqlMetaData.h"
#include "package/DbxKorvelMySqlMetaDataReader.h"
#include "platform/framework/Packages.h"

#define NX_PACKAGE_TEXT2(x) #x
#define NX_PACKAGE_TEXT(x) NX_PACKAGE_TEXT2(x)
#define NX_PACKAGE_VERSION_TEXT NX_PACKAGE_TEXT(NX_PACKAGE_VERSION)

namespace nx {
namespace {

struct TPackageUnit {
  const char* Name;
  void (*Initialization)();
  void (*Finalization)();
};

constexpr TPackageUnit PackageUnits[] = {
    {"DbxKorvelMySqlMetaDataReader", &DbxKorvelMySqlMetaDataReaderInitialization,
     &DbxKorvelMySqlMetaDataReaderFinalization},
    {"DbxKorvelMySqlMetaData", &DbxKorvelMySqlMetaDataInitialization,
     &DbxKorvelMySqlMetaDataFinalization},
    {"DbxKorvelMySql", &DbxKorvelMySqlInitialization, &DbxKorvelMySqlFinalization},
};
constexpr size_t PackageUnitCount = std::size(PackageUnits);

constexpr const char* PackageRequires[] = {
    "rtl" NX_PACKAGE_VERSION_TEXT,
    "dbrtl" NX_PACKAGE_VERSION_TEXT,
    "DbExpress" NX_PACKAGE_VERSION_TEXT,
    "DbxCommonDriver" NX_PACKAGE_VERSION_TEXT,
};

const char* const* PackageContains() {
  static const auto names = [] {
    std::array<const char*, PackageUnitCount> n{};
    for (size_t i = 0; i < PackageUnitCount; ++i) n[i] = PackageUnits[i].Name;
    return n;
  }();
  return names.data();
}

}  // namespace
}  // namespace nx

extern "C" {

const TPackageInfoTable* GetPackageInfoTable() {
  static const TPackageInfoTable info = {
      "DBXKorvelMySqlDriver" NX_PACKAGE_VERSION_TEXT,
      static_cast<int32_t>(std::size(nx::PackageRequires)),
      nx::PackageRequires,
      static_cast<int32_t>(nx::PackageUnitCount),
      nx::PackageContains(),
  };
  return &info;
}

// Starts the modules in order; when one fails, those already started are
// shut down again and the exception passes on.
void Initialize() {
  size_t started = 0;
  try {
    for (; started < nx::PackageUnitCount; ++started) nx::PackageUnits[started].Initialization();
  } catch (...) {
    while (started > 0) nx::PackageUnits[--started].Finalization();
    throw;
  }
}

void Finalize() noexcept {
  for (size_t i = nx::PackageUnitCount; i > 0; --i) nx::PackageUnits[i - 1].Finalization();
}
}
