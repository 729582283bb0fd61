// The MySQL driver classes of the framework's class-based driver model, their
// typed connection properties and their registration.
//
// The drivers never call the driver library: they fill their property sets
// with what the framework's dynalink loader needs to load it ("LibraryName",
// "VendorLib", "GetDriverFunc", "DriverPackageLoader" and the rest) and with
// default connection properties.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/DBXDynalink.h"

#ifndef NX_PACKAGE_VERSION
#error "NX_PACKAGE_VERSION names the framework package version of the build"
#endif

namespace nx {

// ---------------------------------------------------------------------------
// Builds
// ---------------------------------------------------------------------------

// One release of a development environment. Only PackageSuffix (and Version,
// for the assembly loaders of the oldest builds) is read.
struct TIDEInfo {
  std::u16string_view Name;
  int32_t Version;
  int32_t SuiteVersion;
  std::u16string_view PackageSuffix;
  std::u16string_view RegistryKey;
  std::u16string_view ToolRegistryKey;
};

inline constexpr std::array<TIDEInfo, 26> IDEInfos = {{
    {u"Release 1", 1, 0, u"10", u"", u""},
    {u"Release 5", 5, 0, u"50", u"Software\\Korvel\\IDE\\5.0", u"Software\\Korvel\\Tools\\5.0"},
    {u"Release 6", 6, 0, u"60", u"Software\\Korvel\\IDE\\6.0", u"Software\\Korvel\\Tools\\6.0"},
    {u"Release 5 (C++)", 5, 0, u"50", u"Software\\Korvel\\CIDE\\5.0", u"Software\\Korvel\\CTools\\5.0"},
    {u"Release 6 (C++)", 6, 0, u"60", u"Software\\Korvel\\CIDE\\6.0", u"Software\\Korvel\\CTools\\6.0"},
    {u"Release 7", 7, 0, u"70", u"Software\\Korvel\\IDE\\7.0", u"Software\\Korvel\\Tools\\7.0"},
    {u"Release 9", 9, 3, u"90", u"Software\\Korvel\\IDE\\3.0", u"Software\\Korvel\\Tools\\3.0"},
    {u"Release 10", 10, 4, u"100", u"Software\\Korvel\\IDE\\4.0", u"Software\\Korvel\\Tools\\4.0"},
    {u"Release 11", 11, 5, u"105", u"Software\\Korvel\\IDE\\5.0", u"Software\\Korvel\\Tools\\5.0"},
    {u"Release 12", 12, 6, u"120", u"Software\\Korvel\\IDE\\6.0", u"Software\\Korvel\\Tools\\6.0"},
    {u"Release 14", 14, 7, u"140", u"Software\\Korvel\\IDE\\7.0", u"Software\\Korvel\\Tools\\7.0"},
    {u"Release 15", 15, 8, u"150", u"Software\\Korvel\\IDE\\8.0", u"Software\\Korvel\\Tools\\8.0"},
    {u"Release 16", 16, 9, u"160", u"Software\\Korvel\\IDE\\9.0", u"Software\\Korvel\\Tools\\9.0"},
    {u"Release 17", 17, 10, u"170", u"Software\\Korvel\\IDE\\10.0", u"Software\\Korvel\\Tools\\10.0"},
    {u"Release 18", 18, 11, u"180", u"Software\\Korvel\\IDE\\11.0", u"Software\\Korvel\\Tools\\11.0"},
    {u"Release 19", 19, 12, u"190", u"Software\\Korvel\\IDE\\12.0", u"Software\\Korvel\\Tools\\12.0"},
    {u"Release 20", 20, 14, u"200", u"Software\\Korvel\\IDE\\14.0", u"Software\\Korvel\\Tools\\14.0"},
    {u"Release 21", 21, 15, u"210", u"Software\\Korvel\\IDE\\15.0", u"Software\\Korvel\\Tools\\15.0"},
    {u"Release 22", 22, 16, u"220", u"Software\\Korvel\\IDE\\16.0", u"Software\\Korvel\\Tools\\16.0"},
    {u"Release 23", 23, 17, u"230", u"Software\\Korvel\\IDE\\17.0", u"Software\\Korvel\\Tools\\17.0"},
    {u"Release 24", 24, 18, u"240", u"Software\\Korvel\\IDE\\18.0", u"Software\\Korvel\\Tools\\18.0"},
    {u"Release 25", 25, 19, u"250", u"Software\\Korvel\\IDE\\19.0", u"Software\\Korvel\\Tools\\19.0"},
    {u"Release 26", 26, 20, u"260", u"Software\\Korvel\\IDE\\20.0", u"Software\\Korvel\\Tools\\20.0"},
    {u"Release 27", 27, 21, u"270", u"Software\\Korvel\\IDE\\21.0", u"Software\\Korvel\\Tools\\21.0"},
    {u"Release 28", 28, 22, u"280", u"Software\\Korvel\\IDE\\22.0", u"Software\\Korvel\\Tools\\22.0"},
    {u"Release 29", 29, 23, u"290", u"Software\\Korvel\\IDE\\23.0", u"Software\\Korvel\\Tools\\23.0"},
}};

// Index of the record whose PackageSuffix is the given framework package
// version; -1 when there is none.
constexpr int32_t IDEInfoIndex(int32_t packageVersion) noexcept {
  for (size_t i = 0; i < IDEInfos.size(); ++i) {
    int32_t suffix = 0;
    for (char16_t c : IDEInfos[i].PackageSuffix) suffix = suffix * 10 + (c - u'0');
    if (suffix == packageVersion) return static_cast<int32_t>(i);
  }
  return -1;
}

enum TPackageTargetOS { toWindows, toLinux, toMacOS };

// What a build of the package is made for. The package carries one, fixed
// when it is compiled; tests construct the others.
struct TKorvelMySQLBuild {
  int32_t PackageVersion;
  TPackageTargetOS TargetOS;
};

inline constexpr TKorvelMySQLBuild KorvelMySQLBuild{NX_PACKAGE_VERSION, toLinux};
static_assert(IDEInfoIndex(KorvelMySQLBuild.PackageVersion) >= 0,
              "the package version needs a record in IDEInfos");

// ---------------------------------------------------------------------------
// Typed connection properties
// ---------------------------------------------------------------------------

inline constexpr std::u16string_view SFetchAll = u"FetchAll";
inline constexpr std::u16string_view SEnableBoolean = u"EnableBoolean";
inline constexpr std::u16string_view SUseUnicode = u"UseUnicode";
inline constexpr std::u16string_view SIPVersion = u"IPVersion";

// Typed views of stored entries: texts as stored; BlobSize -1 when the
// entry is no integer; the Booleans true when the entry is no Boolean.
class TDBXKorvelMySQLProperties : public TDBXProperties {
  NX_DECLARE_CLASS(TDBXKorvelMySQLProperties)

 public:
  using TDBXProperties::TDBXProperties;

  std::u16string GetHostName() const { return GetValue(TDBXPropertyNames::HostName); }
  void SetHostName(std::u16string_view value) { SetValue(TDBXPropertyNames::HostName, value); }
  std::u16string GetDataBase() const { return GetValue(TDBXPropertyNames::Database); }
  void SetDataBase(std::u16string_view value) { SetValue(TDBXPropertyNames::Database, value); }
  std::u16string GetUserName() const { return GetValue(TDBXPropertyNames::UserName); }
  void SetUserName(std::u16string_view value) { SetValue(TDBXPropertyNames::UserName, value); }
  std::u16string GetPassword() const { return GetValue(TDBXPropertyNames::Password); }
  void SetPassword(std::u16string_view value) { SetValue(TDBXPropertyNames::Password, value); }
  std::u16string GetIPVersion() const { return GetValue(SIPVersion); }
  void SetIPVersion(std::u16string_view value) { SetValue(SIPVersion, value); }

  int32_t GetBlobSize() const;
  void SetBlobSize(int32_t value);
  bool GetFetchAll() const { return GetBoolean(SFetchAll); }
  void SetFetchAll(bool value) { SetBoolean(SFetchAll, value); }
  bool GetEnableBoolean() const { return GetBoolean(SEnableBoolean); }
  void SetEnableBoolean(bool value) { SetBoolean(SEnableBoolean, value); }
  bool GetUseUnicode() const { return GetBoolean(SUseUnicode); }
  void SetUseUnicode(bool value) { SetBoolean(SUseUnicode, value); }

 private:
  bool GetBoolean(std::u16string_view name) const;
  void SetBoolean(std::u16string_view name, bool value);
};

// ---------------------------------------------------------------------------
// Driver classes
// ---------------------------------------------------------------------------

inline constexpr std::u16string_view SKorvelMySQL = u"KorvelMySQL";
inline constexpr std::u16string_view SKorvelMySQLDirect = u"KorvelMySQLDirect";
inline constexpr std::u16string_view SKorvelMySQLEmbedded = u"KorvelMySQLEmbedded";
// The names the package registers, in registration order.
inline constexpr std::array<std::u16string_view, 3> KorvelMySQLDriverNames = {
    SKorvelMySQL, SKorvelMySQLDirect, SKorvelMySQLEmbedded};

class TKorvelMySQLDriverBuilder;

// The driver through the vendor's client library.
class TDBXKorvelMySQLDriver : public TDBXDynalinkDriverNative {
  NX_DECLARE_CLASS_META(TDBXKorvelMySQLDriver, TDBXDriverClass)

 public:
  explicit TDBXKorvelMySQLDriver(const TDBXDriverDef& DBXDriverDef)
      : TDBXDynalinkDriverNative(DBXDriverDef) {}

  // The class that loads the driver library.
  virtual const TClassInfo& GetDriverLoaderClass() const;

 protected:
  void Init(const TDBXDriverDef& DBXDriverDef) override;
  // The construction for the given build: the property set (with the
  // framework's "AutoUnloadDriver" when given), the loader class and the
  // entries of the build.
  virtual void InitBuild(const TDBXDriverDef& DBXDriverDef, const TKorvelMySQLBuild& build);

 private:
  friend class TKorvelMySQLDriverBuilder;
};

// The driver through the library's own protocol engine.
class TDBXKorvelMySQLDirectDriver : public TDBXKorvelMySQLDriver {
  NX_DECLARE_CLASS_META(TDBXKorvelMySQLDirectDriver, TDBXDriverClass)

 public:
  using TDBXKorvelMySQLDriver::TDBXKorvelMySQLDriver;

 protected:
  void InitBuild(const TDBXDriverDef& DBXDriverDef, const TKorvelMySQLBuild& build) override;
};

// The driver through the vendor's embedded server.
class TDBXKorvelMySQLEmbeddedDriver : public TDBXKorvelMySQLDriver {
  NX_DECLARE_CLASS_META(TDBXKorvelMySQLEmbeddedDriver, TDBXDriverClass)

 public:
  using TDBXKorvelMySQLDriver::TDBXKorvelMySQLDriver;

 protected:
  void InitBuild(const TDBXDriverDef& DBXDriverDef, const TKorvelMySQLBuild& build) override;
};

// Creates a driver of one of the classes above as the given build would.
class TKorvelMySQLDriverBuilder {
 public:
  // Raises EConvertError for a class that is no TDBXKorvelMySQLDriver.
  static std::unique_ptr<TDBXKorvelMySQLDriver> Create(const TDBXDriverClass& driverClass,
                                                       const TDBXDriverDef& DBXDriverDef,
                                                       const TKorvelMySQLBuild& build);
};

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

// The module's start-up and shutdown as the given build runs them.
void RegisterKorvelMySQLDrivers(const TKorvelMySQLBuild& build);
void UnregisterKorvelMySQLDrivers(const TKorvelMySQLBuild& build);

// Module start-up and shutdown of this build, run by the package's
// Initialize and Finalize. A counter lets only the first start-up and the
// matching last shutdown do the work.
void DbxKorvelMySqlInitialization();
void DbxKorvelMySqlFinalization();

}  // namespace nx
