/*
 * Registers three DBX driver classes for MySQL and fills in the default properties each driver
 * starts with. The values follow the build: its package version picks library names, suffixes and
 * loader entries, and its target system picks the form of the file names. The base driver writes
 * the full set, then the Direct and Embedded drivers overwrite the few entries in which they
 * differ, so the base step has to run first. Registration hangs on a count shared by the
 * initialization and finalization functions under one lock: the first start registers, the last
 * stop unregisters.
 */
#include "package/DbxKorvelMySql.h"

#include <mutex>

#include "platform/FormatSettings.h"
#include "platform/framework/SqlExpr.h"

namespace nx {

NX_DEFINE_CLASS(TDBXKorvelMySQLProperties, TDBXProperties)
NX_DEFINE_CLASS_META(TDBXKorvelMySQLDriver, TDBXDynalinkDriverNative, TDBXDriverClass)
NX_DEFINE_CLASS_META(TDBXKorvelMySQLDirectDriver, TDBXKorvelMySQLDriver, TDBXDriverClass)
NX_DEFINE_CLASS_META(TDBXKorvelMySQLEmbeddedDriver, TDBXKorvelMySQLDriver, TDBXDriverClass)

namespace {

namespace N = TDBXPropertyNames;

// Values the drivers set.
constexpr std::u16string_view SDriverUnit = u"DbxKorvelMySql";
constexpr std::u16string_view SGetSQLDriverMySQL = u"getSQLDriverMySQL";
constexpr std::u16string_view SGetSQLDriverMySQLDirect = u"getSQLDriverMySQLDirect";
constexpr std::u16string_view SGetSQLDriverMySQLEmbedded = u"getSQLDriverMySQLEmbedded";
constexpr std::u16string_view SNotUsed = u"not used";

// The managed-code loaders of the builds before the Osx entries, with the
// assembly version of the build's release.
std::u16string AssemblyLoader(std::u16string_view loaderClass, std::u16string_view assembly,
                              int32_t version) {
  std::u16string v = AnsiToUnicode(IntToStr(version));
  return std::u16string(loaderClass) + u"," + std::u16string(assembly) + u",Version=" + v +
         u".0.0.1,Culture=neutral,PublicKeyToken=null";
}

}  // namespace

// ---------------------------------------------------------------------------
// TDBXKorvelMySQLProperties
// ---------------------------------------------------------------------------

int32_t TDBXKorvelMySQLProperties::GetBlobSize() const {
  // A missing or non-numeric value reads as -1, the same value InitBuild stores as the default.
  return StrToIntDef(GetValue(N::MaxBlobSize), -1);
}

void TDBXKorvelMySQLProperties::SetBlobSize(int32_t value) {
  SetValue(N::MaxBlobSize, AnsiToUnicode(IntToStr(value)));
}

bool TDBXKorvelMySQLProperties::GetBoolean(std::u16string_view name) const {
  // A property that is missing or not readable as a boolean counts as true, so a default of false
  // has to be stored explicitly, as InitBuild does.
  return StrToBoolDef(GetValue(name), true);
}

void TDBXKorvelMySQLProperties::SetBoolean(std::u16string_view name, bool value) {
  SetValue(name, BoolToStr(value, true));
}

// ---------------------------------------------------------------------------
// Drivers
// ---------------------------------------------------------------------------

const TClassInfo& TDBXKorvelMySQLDriver::GetDriverLoaderClass() const {
  return TDBXDynalinkDriverLoader::StaticClass();
}

void TDBXKorvelMySQLDriver::Init(const TDBXDriverDef& DBXDriverDef) {
  InitBuild(DBXDriverDef, KorvelMySQLBuild);
}

void TDBXKorvelMySQLDriver::InitBuild(const TDBXDriverDef& DBXDriverDef,
                                      const TKorvelMySQLBuild& build) {
  // Looked up before anything is changed: an unknown package version raises while the driver's
  // properties are still untouched.
  int32_t ide = IDEInfoIndex(build.PackageVersion);
  if (ide < 0) throw EConvertError(Format("No release with package version %d", build.PackageVersion));

  auto properties = std::make_unique<TDBXKorvelMySQLProperties>(DBXDriverDef.FDBXContext);
  // The driver starts from a new property set, and of the properties given in the definition only
  // AutoUnloadDriver is carried over, except for package version 120. The pointer test covers a
  // definition without properties.
  if (build.PackageVersion != 120 && DBXDriverDef.FDriverProperties) {
    const TDBXProperties& given = *DBXDriverDef.FDriverProperties;
    int32_t i = given.IndexOfName(N::AutoUnloadDriver);
    if (i >= 0) properties->SetValue(N::AutoUnloadDriver, given.Values(i));
  }
  // Ownership of the set passes on here, so the local pointer is empty afterwards and the
  // remaining values go in through GetDriverProperties.
  InitDynalink(GetDriverLoaderClass(), std::move(properties));

  TDBXProperties& p = *GetDriverProperties();
  const std::u16string suffix(IDEInfos[ide].PackageSuffix);
  // Package version 260 gives dbexpqel41.dll, or libdbexpqel41.so for Linux; a version below 260
  // gives 40 in the same place.
  const std::u16string lib = build.PackageVersion >= 260 ? u"41" : u"40";
  p.SetValue(N::DriverUnit, SDriverUnit);
  p.SetValue(N::DriverPackageLoader, u"TDBXDynalinkDriverLoader,DBXCommonDriver" + suffix + u".bpl");
  p.SetValue(N::MetaDataPackageLoader,
             u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver" + suffix + u".bpl");
  p.SetValue(N::ProductName, SKorvelMySQL);
  p.SetValue(N::GetDriverFunc, SGetSQLDriverMySQL);
  if (build.TargetOS == toLinux) {
    p.SetValue(N::LibraryName, u"libdbexpqel" + lib + u".so");
    p.SetValue(N::VendorLib, u"libmysql.so");
  } else {
    p.SetValue(N::LibraryName, u"dbexpqel" + lib + u".dll");
    p.SetValue(N::VendorLib, u"libmysql.dll");
  }
  // The two groups exclude each other: version 160 still gets the assembly loaders and no Osx
  // entries, anything above it gets the Osx entries and no assembly loaders.
  if (build.PackageVersion <= 160) {
    int32_t version = IDEInfos[ide].Version;
    p.SetValue(N::DriverAssemblyLoader,
               AssemblyLoader(u"Korvel.Data.DBXCommon.TDBXDynalinkDriverLoader",
                              u"Korvel.Data.DbxCommonDriver", version));
    p.SetValue(N::MetaDataAssemblyLoader,
               AssemblyLoader(u"Korvel.Data.DbxMySql.TDBXKorvelMySqlMetaDataCommandFactory",
                              u"Korvel.Data.DbxKorvelMySqlDriver", version));
  } else {
    p.SetValue(N::LibraryNameOsx, u"libdbexpqel" + lib + u".dylib");
    p.SetValue(N::VendorLibOsx, u"libmysql.dylib");
  }
  p.SetValue(N::HostName, u"");
  p.SetValue(N::Database, u"");
  p.SetValue(N::UserName, u"");
  p.SetValue(N::Password, u"");
  p.SetValue(N::ErrorResourceFile, u"");
  p.SetValue(N::MaxBlobSize, u"-1");
  p.SetValue(SFetchAll, u"True");
  p.SetValue(SEnableBoolean, u"False");
  p.SetValue(SUseUnicode, u"True");
  p.SetValue(SIPVersion, u"IPv4");
}

void TDBXKorvelMySQLDirectDriver::InitBuild(const TDBXDriverDef& DBXDriverDef,
                                            const TKorvelMySQLBuild& build) {
  TDBXKorvelMySQLDriver::InitBuild(DBXDriverDef, build);
  TDBXProperties& p = *GetDriverProperties();
  // These names were just written by the base step; set any earlier, they would be overwritten
  // with the base driver's values.
  p.SetValue(N::GetDriverFunc, SGetSQLDriverMySQLDirect);
  p.SetValue(N::VendorLib, SNotUsed);
  // Written for every build, including those up to version 160, for which the base step sets no
  // Osx library.
  p.SetValue(N::VendorLibOsx, SNotUsed);
}

void TDBXKorvelMySQLEmbeddedDriver::InitBuild(const TDBXDriverDef& DBXDriverDef,
                                              const TKorvelMySQLBuild& build) {
  // The driver library chooses the embedded server's library itself.
  TDBXKorvelMySQLDriver::InitBuild(DBXDriverDef, build);
  // Only the entry point changes; VendorLib keeps the name the base step stored.
  GetDriverProperties()->SetValue(N::GetDriverFunc, SGetSQLDriverMySQLEmbedded);
}

std::unique_ptr<TDBXKorvelMySQLDriver> TKorvelMySQLDriverBuilder::Create(
    const TDBXDriverClass& driverClass, const TDBXDriverDef& DBXDriverDef,
    const TKorvelMySQLBuild& build) {
  // The static_cast below is not checked at run time, so this test is what makes it valid.
  if (!driverClass.InheritsFrom(TDBXKorvelMySQLDriver::StaticClass()))
    throw EConvertError("Invalid class typecast: " + driverClass.ClassName() + " is not a " +
                        TDBXKorvelMySQLDriver::StaticClass().ClassName());
  std::unique_ptr<TDBXKorvelMySQLDriver> driver(
      static_cast<TDBXKorvelMySQLDriver*>(driverClass.Construct(DBXDriverDef).release()));
  // The driver is already owned by the unique_ptr, so it is destroyed if InitBuild raises.
  driver->InitBuild(DBXDriverDef, build);
  return driver;
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void RegisterKorvelMySQLDrivers(const TKorvelMySQLBuild& build) {
  TDBXDriverRegistry::RegisterDriverClass(SKorvelMySQL, TDBXKorvelMySQLDriver::StaticClass());
  TDBXDriverRegistry::RegisterDriverClass(SKorvelMySQLDirect,
                                          TDBXKorvelMySQLDirectDriver::StaticClass());
  TDBXDriverRegistry::RegisterDriverClass(SKorvelMySQLEmbedded,
                                          TDBXKorvelMySQLEmbeddedDriver::StaticClass());
  // The classes are registered for every build, the driver names only from package version 200 on.
  if (build.PackageVersion >= 200)
    for (std::u16string_view name : KorvelMySQLDriverNames) RegisterDriver(name);
}

void UnregisterKorvelMySQLDrivers(const TKorvelMySQLBuild& build) {
  // Has to use the same version limit as the registration, so that only names registered there are
  // unloaded.
  if (build.PackageVersion >= 200)
    for (std::u16string_view name : KorvelMySQLDriverNames) TDBXDriverRegistry::UnloadDriver(name);
}

namespace {
// Held during the whole registration, so a second caller cannot return before the drivers are in
// place. The mutex is not recursive: nothing called under it may enter these two functions again
// on the same thread.
std::mutex gInitLock;
int32_t gInitCount = 0;
}  // namespace

void DbxKorvelMySqlInitialization() {
  std::lock_guard lock(gInitLock);
  // The count rises only after registration succeeds; if it raises, the count stays 0 and the next
  // call tries again.
  if (gInitCount == 0) RegisterKorvelMySQLDrivers(KorvelMySQLBuild);
  ++gInitCount;
}

void DbxKorvelMySqlFinalization() {
  std::lock_guard lock(gInitLock);
  // A finalization without a matching initialization does nothing, which keeps the count from
  // going negative. After two initializations the first finalization only lowers the count to 1,
  // and the second unregisters.
  if (gInitCount == 0) return;
  if (--gInitCount == 0) UnregisterKorvelMySQLDrivers(KorvelMySQLBuild);
}

}  // namespace nx
