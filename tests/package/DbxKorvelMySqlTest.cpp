/*
 * Checks the dbExpress driver for MySQL: the release table, the properties a new driver holds,
 * their typed accessors and driver registration. Expected properties are assembled from literal
 * tables: a BuildCase yields the client driver's entries, With applies a DriverCase's changes, and
 * the result is compared with what Pairs reads from a real driver. These comparisons cover order
 * as well as content. The registration tests work on the shared TDBXDriverRegistry and the list
 * behind GetRegisteredDrivers, so each removes its drivers from the registry before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "package/DbxKorvelMySql.h"
#include "platform/framework/SqlExpr.h"

namespace nx {
namespace {

using TPair = std::pair<std::u16string, std::u16string>;
using TPairs = std::vector<TPair>;

// Flattens the properties in index order, so comparing two results also detects entries written in
// the wrong order.
TPairs Pairs(const TDBXProperties& p) {
  TPairs out;
  for (int32_t i = 0; i < p.Count(); ++i) out.emplace_back(p.Names(i), p.Values(i));
  return out;
}

// pairs with name set to value: in place when present, else appended.
TPairs With(TPairs pairs, std::u16string_view name, std::u16string_view value) {
  // The position matters because callers compare whole lists. Changing VendorLib keeps it seventh,
  // while setting VendorLibOsx on a list without it, as for build 160, puts it last.
  auto it = std::find_if(pairs.begin(), pairs.end(), [&](const TPair& p) { return p.first == name; });
  if (it == pairs.end())
    pairs.emplace_back(name, value);
  else
    it->second = value;
  return pairs;
}

// Takes the first list by value, so the caller's list stays unchanged and shared tables such as
// DefaultEntries can be passed repeatedly.
TPairs Concat(TPairs a, const TPairs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Used for SCOPED_TRACE messages, which are built as narrow text.
std::string Narrow(std::u16string_view s) {
  return UnicodeToAnsi(s);
}

// ---------------------------------------------------------------------------
// The table of releases
// ---------------------------------------------------------------------------

TEST(IDEInfos, VersionsSuitesAndSuffixes) {
  struct Row {
    int32_t Version, SuiteVersion;
    std::u16string_view Suffix;
  };
  // Versions 5 and 6 occur twice, at indexes 1 and 3 and at 2 and 4, so neither a version nor a
  // suffix identifies one record. Version goes from 12 to 14 and SuiteVersion from 12 to 14 as
  // well, so neither can be computed from the index.
  const Row rows[26] = {
      {1, 0, u"10"},    {5, 0, u"50"},    {6, 0, u"60"},    {5, 0, u"50"},    {6, 0, u"60"},
      {7, 0, u"70"},    {9, 3, u"90"},    {10, 4, u"100"},  {11, 5, u"105"},  {12, 6, u"120"},
      {14, 7, u"140"},  {15, 8, u"150"},  {16, 9, u"160"},  {17, 10, u"170"}, {18, 11, u"180"},
      {19, 12, u"190"}, {20, 14, u"200"}, {21, 15, u"210"}, {22, 16, u"220"}, {23, 17, u"230"},
      {24, 18, u"240"}, {25, 19, u"250"}, {26, 20, u"260"}, {27, 21, u"270"}, {28, 22, u"280"},
      {29, 23, u"290"},
  };
  // The bound comes from IDEInfos, so rows has to grow together with that table and keep its
  // order.
  for (size_t i = 0; i < IDEInfos.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(IDEInfos[i].Version, rows[i].Version);
    EXPECT_EQ(IDEInfos[i].SuiteVersion, rows[i].SuiteVersion);
    EXPECT_EQ(IDEInfos[i].PackageSuffix, rows[i].Suffix);
    EXPECT_FALSE(IDEInfos[i].Name.empty());
  }
  EXPECT_TRUE(IDEInfos[0].RegistryKey.empty());
  EXPECT_TRUE(IDEInfos[0].ToolRegistryKey.empty());
}

// The argument is a package version, the number in PackageSuffix, and the result is a zero-based
// position in IDEInfos. For example, 280 matches the record with Version 28 at index 24. No record
// has suffix 130, so that lookup gives -1.
TEST(IDEInfos, TheBuildSelectsTheRecordOfItsPackageVersion) {
  EXPECT_EQ(IDEInfoIndex(280), 24);
  EXPECT_EQ(IDEInfoIndex(270), 23);
  EXPECT_EQ(IDEInfoIndex(210), 17);
  EXPECT_EQ(IDEInfoIndex(200), 16);
  EXPECT_EQ(IDEInfoIndex(120), 9);
  EXPECT_EQ(IDEInfoIndex(130), -1);
  // Pins the default build. Tests that create a driver without naming a build, and those that pass
  // KorvelMySQLBuild, rely on these two values.
  EXPECT_EQ(KorvelMySQLBuild.PackageVersion, 280);
  EXPECT_EQ(KorvelMySQLBuild.TargetOS, toLinux);
}

// ---------------------------------------------------------------------------
// Driver properties of every build
// ---------------------------------------------------------------------------

// The connection defaults every build writes after the loader entries.
const TPairs DefaultEntries = {
    {u"HostName", u""},       {u"Database", u""},   {u"User_Name", u""},
    {u"Password", u""},       {u"ErrorResourceFile", u""},
    {u"MaxBlobSize", u"-1"},  {u"FetchAll", u"True"}, {u"EnableBoolean", u"False"},
    {u"UseUnicode", u"True"}, {u"IPVersion", u"IPv4"},
};

// One build together with the texts its driver must hold. The loader and library names are spelled
// out as literals instead of being derived from the version, so the expectation does not share a
// calculation with the code under test. The string views refer to literals and stay valid for the
// whole run.
struct BuildCase {
  const char* Name;
  TKorvelMySQLBuild Build;
  std::u16string_view DriverPackageLoader;
  std::u16string_view MetaDataPackageLoader;
  std::u16string_view LibraryName;
  std::u16string_view VendorLib;
  TPairs PlatformLoaders;  // the Osx entries, or the assembly loaders of the oldest builds

  // The client-library driver's entries.
  TPairs Entries() const {
    // The order here is part of the expectation: it is the order in which the driver must have
    // written these entries.
    TPairs loaders = {{u"DriverUnit", u"DbxKorvelMySql"},
                      {u"DriverPackageLoader", std::u16string(DriverPackageLoader)},
                      {u"MetaDataPackageLoader", std::u16string(MetaDataPackageLoader)},
                      {u"ProductName", u"KorvelMySQL"},
                      {u"GetDriverFunc", u"getSQLDriverMySQL"},
                      {u"LibraryName", std::u16string(LibraryName)},
                      {u"VendorLib", std::u16string(VendorLib)}};
    // Platform entries belong between the library names and the connection defaults. With 7 loader
    // entries, 2 platform entries and 10 defaults, each row of BuildCases yields 19 entries.
    return Concat(Concat(loaders, PlatformLoaders), DefaultEntries);
  }
};

// Both lists must be defined above BuildCases, which copies them while it is initialized; objects
// in one source file are initialized in order of definition.
const TPairs Osx41 = {{u"LibraryNameOsx", u"libdbexpqel41.dylib"}, {u"VendorLibOsx", u"libmysql.dylib"}};
const TPairs Osx40 = {{u"LibraryNameOsx", u"libdbexpqel40.dylib"}, {u"VendorLibOsx", u"libmysql.dylib"}};

// The rows sit on both sides of each change between releases: library 40 at 250 and 41 at 260,
// assembly loaders at 160 and Osx entries at 170. Only the Linux rows expect .so names; the macOS
// rows expect the same .dll names as Windows. The row for KorvelMySQLBuild must stay first,
// because a later test takes BuildCases[0]. Names become part of test names, so they must be
// unique and use only letters, digits and underscores.
const BuildCase BuildCases[] = {
    {"linux_280", {280, toLinux}, u"TDBXDynalinkDriverLoader,DBXCommonDriver280.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver280.bpl", u"libdbexpqel41.so",
     u"libmysql.so", Osx41},
    {"linux_260", {260, toLinux}, u"TDBXDynalinkDriverLoader,DBXCommonDriver260.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver260.bpl", u"libdbexpqel41.so",
     u"libmysql.so", Osx41},
    {"windows_270", {270, toWindows}, u"TDBXDynalinkDriverLoader,DBXCommonDriver270.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver270.bpl", u"dbexpqel41.dll",
     u"libmysql.dll", Osx41},
    {"macos_290", {290, toMacOS}, u"TDBXDynalinkDriverLoader,DBXCommonDriver290.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver290.bpl", u"dbexpqel41.dll",
     u"libmysql.dll", Osx41},
    {"windows_250", {250, toWindows}, u"TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver250.bpl", u"dbexpqel40.dll",
     u"libmysql.dll", Osx40},
    {"windows_200", {200, toWindows}, u"TDBXDynalinkDriverLoader,DBXCommonDriver200.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver200.bpl", u"dbexpqel40.dll",
     u"libmysql.dll", Osx40},
    {"macos_190", {190, toMacOS}, u"TDBXDynalinkDriverLoader,DBXCommonDriver190.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver190.bpl", u"dbexpqel40.dll",
     u"libmysql.dll", Osx40},
    {"windows_170", {170, toWindows}, u"TDBXDynalinkDriverLoader,DBXCommonDriver170.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver170.bpl", u"dbexpqel40.dll",
     u"libmysql.dll", Osx40},
    {"macos_160", {160, toMacOS}, u"TDBXDynalinkDriverLoader,DBXCommonDriver160.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver160.bpl", u"dbexpqel40.dll",
     u"libmysql.dll",
     {{u"DriverAssemblyLoader",
       u"Korvel.Data.DBXCommon.TDBXDynalinkDriverLoader,Korvel.Data.DbxCommonDriver,"
       u"Version=16.0.0.1,Culture=neutral,PublicKeyToken=null"},
      {u"MetaDataAssemblyLoader",
       u"Korvel.Data.DbxMySql.TDBXKorvelMySqlMetaDataCommandFactory,"
       u"Korvel.Data.DbxKorvelMySqlDriver,Version=16.0.0.1,Culture=neutral,PublicKeyToken=null"}}},
    {"windows_150", {150, toWindows}, u"TDBXDynalinkDriverLoader,DBXCommonDriver150.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver150.bpl", u"dbexpqel40.dll",
     u"libmysql.dll",
     {{u"DriverAssemblyLoader",
       u"Korvel.Data.DBXCommon.TDBXDynalinkDriverLoader,Korvel.Data.DbxCommonDriver,"
       u"Version=15.0.0.1,Culture=neutral,PublicKeyToken=null"},
      {u"MetaDataAssemblyLoader",
       u"Korvel.Data.DbxMySql.TDBXKorvelMySqlMetaDataCommandFactory,"
       u"Korvel.Data.DbxKorvelMySqlDriver,Version=15.0.0.1,Culture=neutral,PublicKeyToken=null"}}},
    {"windows_120", {120, toWindows}, u"TDBXDynalinkDriverLoader,DBXCommonDriver120.bpl",
     u"TDBXKorvelMySqlMetaDataCommandFactory,DbxKorvelMySqlDriver120.bpl", u"dbexpqel40.dll",
     u"libmysql.dll",
     {{u"DriverAssemblyLoader",
       u"Korvel.Data.DBXCommon.TDBXDynalinkDriverLoader,Korvel.Data.DbxCommonDriver,"
       u"Version=12.0.0.1,Culture=neutral,PublicKeyToken=null"},
      {u"MetaDataAssemblyLoader",
       u"Korvel.Data.DbxMySql.TDBXKorvelMySqlMetaDataCommandFactory,"
       u"Korvel.Data.DbxKorvelMySqlDriver,Version=12.0.0.1,Culture=neutral,PublicKeyToken=null"}}},
};

// What each driver class changes in the client-library driver's entries.
struct DriverCase {
  const char* Name;
  // Held by reference because the tests compare the address of the class object, not its contents.
  const TDBXDriverClass& Class;
  // Applied one after another with With, so an entry the build already has keeps its place and a
  // new one goes to the end.
  TPairs Changes;
};

// The embedded driver differs from the client driver only in GetDriverFunc and keeps its vendor
// libraries. The direct driver loads no client library, so both vendor entries hold a fixed text.
const DriverCase DriverCases[] = {
    {"client", TDBXKorvelMySQLDriver::StaticClass(), {}},
    {"direct",
     TDBXKorvelMySQLDirectDriver::StaticClass(),
     {{u"GetDriverFunc", u"getSQLDriverMySQLDirect"},
      {u"VendorLib", u"not used"},
      {u"VendorLibOsx", u"not used"}}},
    {"embedded",
     TDBXKorvelMySQLEmbeddedDriver::StaticClass(),
     {{u"GetDriverFunc", u"getSQLDriverMySQLEmbedded"}}},
};

// The parameters are pointers into BuildCases and DriverCases. Combining 11 builds with 3 drivers
// gives 33 tests.
class DriverPropertiesTest
    : public ::testing::TestWithParam<std::tuple<const BuildCase*, const DriverCase*>> {};

TEST_P(DriverPropertiesTest, WholePropertyMap) {
  const auto& [build, driver] = GetParam();
  // Given driver properties without "AutoUnloadDriver" are not copied.
  TDBXProperties given;
  // Both names are entries the driver writes itself, so a copied value would show up in the
  // comparison. On linux_280 LibraryName must still read libdbexpqel41.so.
  given.SetValue(u"LibraryName", u"elsewhere.so");
  given.SetValue(u"Password", u"secret");
  auto d = TKorvelMySQLDriverBuilder::Create(driver->Class, {u"Name", &given, nullptr}, build->Build);
  TPairs expected = build->Entries();
  // For the direct driver on linux_280 all three changes replace existing entries and the count
  // stays 19. On windows_150 there is no VendorLibOsx, so it is appended as entry 20, after
  // IPVersion.
  for (const TPair& change : driver->Changes) expected = With(expected, change.first, change.second);
  EXPECT_EQ(Pairs(*d->GetDriverProperties()), expected);
  EXPECT_EQ(&d->ClassType(), &driver->Class);
  EXPECT_EQ(d->GetDriverName(), u"Name");
}

INSTANTIATE_TEST_SUITE_P(
    EveryBuild, DriverPropertiesTest,
    ::testing::Combine(::testing::ValuesIn([] {
                         // The loop variable must be a reference: the address taken has to point
                         // into the static table, not at a copy that ends with the iteration.
                         std::vector<const BuildCase*> v;
                         for (const BuildCase& c : BuildCases) v.push_back(&c);
                         return v;
                       }()),
                       ::testing::ValuesIn([] {
                         std::vector<const DriverCase*> v;
                         for (const DriverCase& c : DriverCases) v.push_back(&c);
                         return v;
                       }())),
    [](const auto& info) {
      // Joins the two case names, for example linux_280_direct. GoogleTest requires these names to
      // be unique within the suite.
      return std::string(std::get<0>(info.param)->Name) + "_" + std::get<1>(info.param)->Name;
    });

// This build is the first row of the table.
TEST(DriverProperties, TheClassReferenceBuildsThisBuild) {
  // Create on the class reference takes no build, so the driver has to come out as
  // KorvelMySQLBuild describes, for all three classes.
  for (const DriverCase& driver : DriverCases) {
    SCOPED_TRACE(driver.Name);
    auto d = driver.Class.Create({u"N", nullptr, nullptr});
    // If KorvelMySQLBuild changes, the first row has to change with it, or this expectation
    // describes another build.
    TPairs expected = BuildCases[0].Entries();
    for (const TPair& change : driver.Changes) expected = With(expected, change.first, change.second);
    EXPECT_EQ(Pairs(*d->GetDriverProperties()), expected);
  }
}

TEST(DriverProperties, AutoUnloadDriverCopiedWhenGiven) {
  struct Case {
    const char* Name;
    int32_t PackageVersion;
    bool Given;
    std::u16string_view Value;
    bool Copied;
  };
  // Presence decides, not the value: False is copied just as True is. Builds 120 and 150 mark the
  // two sides of the limit, since the older one ignores the entry even when it is given.
  const Case cases[] = {
      {"false_copied", 280, true, u"False", true},
      {"empty_copied", 280, true, u"", true},
      {"other_case_name", 200, true, u"True", true},
      {"absent", 280, false, u"", false},
      {"not_copied_by_120", 120, true, u"False", false},
      {"copied_by_150", 150, true, u"False", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBXProperties given;
    // An unrelated entry that must not reach the driver in any case, which shows that
    // AutoUnloadDriver is picked out by name and not copied along with the rest.
    given.SetValue(u"Other", u"x");
    // Only the case for 200 gives the name in lower case. The lookup must ignore case, yet the
    // driver must store the entry as AutoUnloadDriver, which the check of Names(0) compares
    // exactly.
    if (c.Given) given.SetValue(c.PackageVersion == 200 ? u"autounloaddriver" : u"AutoUnloadDriver", c.Value);
    auto d = TKorvelMySQLDriverBuilder::Create(TDBXKorvelMySQLDirectDriver::StaticClass(),
                                               {u"N", &given, nullptr}, {c.PackageVersion, toWindows});
    const TDBXProperties& p = *d->GetDriverProperties();
    if (c.Copied) {
      // Stops the test before index 0 is read from an empty list.
      ASSERT_GT(p.Count(), 0);
      EXPECT_EQ(p.Names(0), u"AutoUnloadDriver");  // set before every other entry
      EXPECT_EQ(p.Values(0), c.Value);
    } else {
      EXPECT_EQ(p.IndexOfName(u"AutoUnloadDriver"), -1);
    }
    EXPECT_EQ(p.IndexOfName(u"Other"), -1);
  }
  // No driver properties at all.
  auto d = TDBXKorvelMySQLDriver::StaticClass().Create({u"N", nullptr, nullptr});
  // A null properties pointer is accepted and treated like a list without the entry.
  EXPECT_EQ(d->GetDriverProperties()->IndexOfName(u"AutoUnloadDriver"), -1);
}

// Looks at the driver through its concrete types. Created with the embedded class, it also shows
// that this class inherits the loader and the typed properties from TDBXKorvelMySQLDriver.
TEST(DriverProperties, TypedPropertiesWithTheContextAndTheDynalinkLoader) {
  TDBXContext context;
  auto d = TDBXKorvelMySQLEmbeddedDriver::StaticClass().Create({u"E", nullptr, &context});
  auto& driver = static_cast<TDBXKorvelMySQLDriver&>(*d);
  EXPECT_EQ(&driver.GetDriverLoaderClass(), &TDBXDynalinkDriverLoader::StaticClass());
  EXPECT_EQ(driver.DriverLoaderClass(), &TDBXDynalinkDriverLoader::StaticClass());
  TDBXProperties* p = d->GetDriverProperties();
  EXPECT_EQ(p->ClassName(), "TDBXKorvelMySQLProperties");
  EXPECT_EQ(p->GetContext(), &context);
  // static_cast does no check at run time; the ClassName expectation above is what reports a
  // properties object of another type.
  auto& typed = static_cast<TDBXKorvelMySQLProperties&>(*p);
  // These getters convert the texts the driver wrote as defaults, such as "-1" and "False", so
  // they test the conversion and the defaults together.
  EXPECT_EQ(typed.GetBlobSize(), -1);
  EXPECT_TRUE(typed.GetFetchAll());
  EXPECT_FALSE(typed.GetEnableBoolean());
  EXPECT_TRUE(typed.GetUseUnicode());
  EXPECT_EQ(typed.GetIPVersion(), u"IPv4");
}

// Two separate reasons for refusal raise the same exception: a class outside the MySQL driver
// family with a valid build, and a valid class with package version 130, for which IDEInfoIndex
// finds no record.
TEST(DriverBuilder, RefusesClassesThatAreNoMySQLDriver) {
  EXPECT_THROW(TKorvelMySQLDriverBuilder::Create(TDBXDynalinkDriverNative::StaticClass(),
                                                 {u"N", nullptr, nullptr}, KorvelMySQLBuild),
               EConvertError);
  EXPECT_THROW(TKorvelMySQLDriverBuilder::Create(TDBXKorvelMySQLDriver::StaticClass(),
                                                 {u"N", nullptr, nullptr}, {130, toWindows}),
               EConvertError);
}

// ---------------------------------------------------------------------------
// Typed properties
// ---------------------------------------------------------------------------

TEST(KorvelMySQLProperties, TextsAreStoredUnderTheirEntries) {
  // A properties object created directly starts without the connection defaults; those are written
  // when a driver is built. The list therefore holds just the five entries set here, in the order
  // of the calls.
  TDBXKorvelMySQLProperties p;
  p.SetHostName(u"db.example");
  p.SetDataBase(u"shop");
  p.SetUserName(u"app");
  p.SetPassword(u"pw");
  p.SetIPVersion(u"IPv6");
  // The entry names differ from the accessor names in places: SetDataBase writes Database and
  // SetUserName writes User_Name.
  TPairs expected = {{u"HostName", u"db.example"}, {u"Database", u"shop"}, {u"User_Name", u"app"},
                     {u"Password", u"pw"},         {u"IPVersion", u"IPv6"}};
  EXPECT_EQ(Pairs(p), expected);
  EXPECT_EQ(p.GetHostName(), u"db.example");
  EXPECT_EQ(p.GetDataBase(), u"shop");
  EXPECT_EQ(p.GetUserName(), u"app");
  EXPECT_EQ(p.GetPassword(), u"pw");
  EXPECT_EQ(p.GetIPVersion(), u"IPv6");
}

TEST(KorvelMySQLProperties, BlobSizeReadsMinusOneWhenNoInteger) {
  struct Case {
    std::u16string_view Stored;
    int32_t Read;
  };
  // The whole text must be a 32-bit integer. "64K" is not cut down to 64, and 4294967296, which is
  // 2 to the power of 32, does not wrap round to 0; both read as -1. A caller cannot tell a stored
  // -1 from an unreadable value.
  const Case cases[] = {{u"-1", -1}, {u"", -1}, {u"x", -1}, {u"1024", 1024}, {u"0", 0},
                        {u"64K", -1}, {u"4294967296", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Stored));
    TDBXKorvelMySQLProperties p;
    p.SetValue(u"MaxBlobSize", c.Stored);
    EXPECT_EQ(p.GetBlobSize(), c.Read);
  }
  TDBXKorvelMySQLProperties p;
  EXPECT_EQ(p.GetBlobSize(), -1);  // absent
  p.SetBlobSize(1024);
  EXPECT_EQ(p.GetValue(u"MaxBlobSize"), u"1024");
  p.SetBlobSize(-1);
  EXPECT_EQ(p.GetValue(u"MaxBlobSize"), u"-1");
}

TEST(KorvelMySQLProperties, BooleansReadTrueWhenNoBoolean) {
  using TGetter = bool (TDBXKorvelMySQLProperties::*)() const;
  using TSetter = void (TDBXKorvelMySQLProperties::*)(bool);
  // Pairs an entry name with its accessors as member pointers, so the three boolean properties go
  // through the same cases.
  struct Property {
    std::u16string_view Entry;
    TGetter Get;
    TSetter Set;
  };
  const Property properties[] = {
      {u"FetchAll", &TDBXKorvelMySQLProperties::GetFetchAll, &TDBXKorvelMySQLProperties::SetFetchAll},
      {u"EnableBoolean", &TDBXKorvelMySQLProperties::GetEnableBoolean,
       &TDBXKorvelMySQLProperties::SetEnableBoolean},
      {u"UseUnicode", &TDBXKorvelMySQLProperties::GetUseUnicode,
       &TDBXKorvelMySQLProperties::SetUseUnicode},
  };
  struct Case {
    std::u16string_view Stored;
    bool Read;
  };
  // Only False in either spelling and 0 read as false. Text that is no boolean, such as "abc",
  // falls back to true.
  const Case cases[] = {{u"False", false}, {u"false", false}, {u"0", false}, {u"True", true},
                        {u"TRUE", true},   {u"1", true},      {u"", true},   {u"abc", true},
                        {u"-5", true}};
  for (const Property& prop : properties) {
    SCOPED_TRACE(Narrow(prop.Entry));
    for (const Case& c : cases) {
      SCOPED_TRACE(Narrow(c.Stored));
      TDBXKorvelMySQLProperties p;
      p.SetValue(prop.Entry, c.Stored);
      EXPECT_EQ((p.*prop.Get)(), c.Read);
    }
    TDBXKorvelMySQLProperties p;
    // The fallback applies to EnableBoolean too. On a bare object it reads true, while a built
    // driver reads false because it has written "False" as the default.
    EXPECT_TRUE((p.*prop.Get)());  // absent
    (p.*prop.Set)(false);
    // The setters store the words True and False, not 0 and 1, although the getters accept both
    // forms.
    EXPECT_EQ(p.GetValue(prop.Entry), u"False");
    (p.*prop.Set)(true);
    EXPECT_EQ(p.GetValue(prop.Entry), u"True");
  }
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

bool Registered(std::u16string_view name) {
  // The registry answers an unknown name with null, so this can be asked before registration and
  // after unloading.
  return TDBXDriverRegistry::GetDriverClass(name) != nullptr;
}

TEST(Registration, DriverClassesAndSqlLayerNamesFromVersion200) {
  // The second pass starts from a registry that the first pass has cleared, so its checks cannot
  // succeed on leftovers.
  for (int32_t version : {200, 280}) {
    SCOPED_TRACE(version);
    RegisterKorvelMySQLDrivers({version, toLinux});
    EXPECT_EQ(TDBXDriverRegistry::GetDriverClass(u"KorvelMySQL"),
              &TDBXKorvelMySQLDriver::StaticClass());
    EXPECT_EQ(TDBXDriverRegistry::GetDriverClass(u"KorvelMySQLDirect"),
              &TDBXKorvelMySQLDirectDriver::StaticClass());
    EXPECT_EQ(TDBXDriverRegistry::GetDriverClass(u"KorvelMySQLEmbedded"),
              &TDBXKorvelMySQLEmbeddedDriver::StaticClass());
    // Registration order in both places.
    auto names = TDBXDriverRegistry::GetDriverNames();
    // The three names must stand next to each other in this order; what comes before or after them
    // in the list is not checked.
    auto first = std::find(names.begin(), names.end(), u"KorvelMySQL");
    ASSERT_LE(first + 3, names.end());
    EXPECT_EQ(std::vector<std::u16string>(first, first + 3),
              (std::vector<std::u16string>{u"KorvelMySQL", u"KorvelMySQLDirect", u"KorvelMySQLEmbedded"}));
    // The SQL layer keeps its own list of names, so it is checked separately from the registry.
    auto sql = GetRegisteredDrivers();
    auto sqlFirst = std::find(sql.begin(), sql.end(), u"KorvelMySQL");
    ASSERT_LE(sqlFirst + 3, sql.end());
    EXPECT_EQ(std::vector<std::u16string>(sqlFirst, sqlFirst + 3),
              (std::vector<std::u16string>{u"KorvelMySQL", u"KorvelMySQLDirect", u"KorvelMySQLEmbedded"}));

    // A driver created through the registry is freed by the shutdown.
    TDBXDriver* direct = TDBXDriverRegistry::GetDriver(u"KorvelMySQLDirect");
    EXPECT_EQ(direct->GetDriverProperties()->GetValue(u"GetDriverFunc"), u"getSQLDriverMySQLDirect");
    // The registry owns the driver, so the test must neither delete it nor use the pointer after
    // this call.
    UnregisterKorvelMySQLDrivers({version, toLinux});
    for (std::u16string_view name : KorvelMySQLDriverNames) EXPECT_FALSE(Registered(name));
  }
}

TEST(Registration, BuildsBefore200LeaveTheSqlLayerAndTheRegistryAlone) {
  // Compared with a snapshot instead of a fixed list, because registrations made by other tests in
  // the same process may already be in it.
  const auto before = GetRegisteredDrivers();
  RegisterKorvelMySQLDrivers({190, toWindows});
  for (std::u16string_view name : KorvelMySQLDriverNames) EXPECT_TRUE(Registered(name));
  EXPECT_EQ(GetRegisteredDrivers(), before);
  UnregisterKorvelMySQLDrivers({190, toWindows});
  for (std::u16string_view name : KorvelMySQLDriverNames) {
    EXPECT_TRUE(Registered(name));  // such builds unload nothing at shutdown
    // Unregistering leaves the drivers of a 190 build in place, so the test unloads them by name
    // to keep the registry clear for later tests.
    TDBXDriverRegistry::UnloadDriver(name);
  }
}

// Follows the path from a registered name to a finished driver: the registry has to hand the given
// properties on to the class, and the registered name becomes the driver's name.
TEST(Registration, CreatingThroughTheRegistryCopiesAutoUnloadDriver) {
  RegisterKorvelMySQLDrivers(KorvelMySQLBuild);
  TDBXProperties given;
  given.SetValue(u"AutoUnloadDriver", u"False");
  TDBXDriver* d = TDBXDriverRegistry::GetDriver(u"KorvelMySQL", &given);
  EXPECT_EQ(d->GetDriverProperties()->GetValue(u"AutoUnloadDriver"), u"False");
  EXPECT_EQ(d->GetDriverName(), u"KorvelMySQL");
  TDBXDriver* e = TDBXDriverRegistry::GetDriver(u"KorvelMySQLEmbedded");
  // Created without properties after the first driver, this one shows that AutoUnloadDriver does
  // not carry over between drivers.
  EXPECT_EQ(e->GetDriverProperties()->IndexOfName(u"AutoUnloadDriver"), -1);
  // Both pointers belong to the registry and are invalid from here on, so this has to remain the
  // last step.
  UnregisterKorvelMySQLDrivers(KorvelMySQLBuild);
}

}  // namespace
}  // namespace nx
