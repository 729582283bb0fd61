// The dynalink loader of the framework stand-in over the driver library of
// this build: what it passes to the library, and how a load fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "package/DbxKorvelMySql.h"
#include "platform/SysUtils.h"
#include "platform/framework/DBXDynalink.h"
#include "support/FlatHarness.h"

namespace nx {

// A dynalink driver whose loader class is only the base class.
class TBaseLoaderDriver : public TDBXDynalinkDriverNative {
  // The class meta is what lets a test create this driver through StaticClass().Create, the same
  // route the package's own drivers take.
  NX_DECLARE_CLASS_META(TBaseLoaderDriver, TDBXDriverClass)

 public:
  explicit TBaseLoaderDriver(const TDBXDriverDef& def) : TDBXDynalinkDriverNative(def) {}

 protected:
  // The library path is a real one, so the plain TDBXDriverLoader class is the one thing here that
  // can stop a load. Creating the driver still succeeds; the refusal comes from GetLoader.
  void Init(const TDBXDriverDef&) override {
    auto properties = std::make_unique<TDBXProperties>();
    properties->SetValue(TDBXPropertyNames::LibraryName, AnsiToUnicode(test::DriverLibraryPath()));
    InitDynalink(TDBXDriverLoader::StaticClass(), std::move(properties));
  }
};

NX_DEFINE_CLASS_META(TBaseLoaderDriver, TDBXDynalinkDriverNative, TDBXDriverClass)

namespace {

// A fresh Direct driver of the package whose library is the built one.
std::unique_ptr<TDBXDynalinkDriverNative> DirectDriver() {
  std::unique_ptr<TDBXDriver> driver =
      TDBXKorvelMySQLDirectDriver::StaticClass().Create({std::u16string(SKorvelMySQLDirect), nullptr, nullptr});
  // Set before the first GetLoader call, because the library name is read when the library is
  // loaded, not when the driver is created.
  driver->GetDriverProperties()->SetValue(TDBXPropertyNames::LibraryName,
                                          AnsiToUnicode(test::DriverLibraryPath()));
  // Ownership moves from the base pointer to the derived one. The cast does no check at run time,
  // so it holds only while the class created above derives from TDBXDynalinkDriverNative.
  return std::unique_ptr<TDBXDynalinkDriverNative>(
      static_cast<TDBXDynalinkDriverNative*>(driver.release()));
}

// One way to spoil a good driver. Edit changes the properties before the load, and Message and
// Code are what the error must then carry. Code is 0 where no driver function was reached, and the
// library's own result where it was asked for a driver and refused.
struct LoadFailure {
  const char* What;
  std::function<void(TDBXProperties&)> Edit;
  // A function rather than a text, so that a case can build its message from the library path,
  // which is known only at run time.
  std::function<std::string()> Message;
  int32_t Code;
};

TEST(DynalinkLoader, FailuresNameTheLibraryAndTheCause) {
  const std::string library = test::DriverLibraryPath();
  // The last two cases capture the local library by reference, so their messages can be built only
  // inside this test. In the last one the removed property reads as an empty text, which leaves
  // two spaces in "driver for  (result 5)".
  const LoadFailure cases[] = {
      {"no library named", [](TDBXProperties& p) { p.SetValue(u"LibraryName", u""); },
       [] { return std::string("The driver properties name no LibraryName"); }, 0},
      {"a file that is not there",
       [](TDBXProperties& p) { p.SetValue(u"LibraryName", u"/no/such/libdbexpqel41.so"); },
       [] {
         return std::string(
             "Unable to load /no/such/libdbexpqel41.so (/no/such/libdbexpqel41.so: cannot open "
             "shared object file: No such file or directory)");
       },
       0},
      {"a library without the flat functions",
       [](TDBXProperties& p) { p.SetValue(u"LibraryName", u"libz.so.1"); },
       [] { return std::string("libz.so.1 has no function DBXLoader_GetDriver"); }, 0},
      {"an entry function the library does not have",
       [](TDBXProperties& p) { p.SetValue(u"GetDriverFunc", u"getSQLDriverOracle"); },
       [&] { return library + " gave no driver for getSQLDriverOracle (result 5)"; },
       DBX_NOTSUPPORTED},
      {"no entry function", [](TDBXProperties& p) { p.Remove(u"GetDriverFunc"); },
       [&] { return library + " gave no driver for  (result 5)"; }, DBX_NOTSUPPORTED},
  };
  for (const LoadFailure& c : cases) {
    SCOPED_TRACE(c.What);
    // A new driver for each case keeps the edit of one case out of the next.
    auto driver = DirectDriver();
    c.Edit(*driver->GetDriverProperties());
    try {
      driver->GetLoader();
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const TDBXError& e) {
      EXPECT_EQ(e.Message(), c.Message());
      EXPECT_EQ(e.GetErrorCode(), c.Code);
    }
  }
}

// A failed load keeps nothing: the next connection tries again with the
// properties as they are then, and once loaded the driver keeps its loader.
TEST(DynalinkLoader, FailedLoadIsTriedAgainAndASuccessfulOneKept) {
  auto driver = DirectDriver();
  TDBXProperties& p = *driver->GetDriverProperties();
  p.SetValue(u"GetDriverFunc", u"nothing");
  EXPECT_THROW(driver->GetLoader(), TDBXError);
  p.SetValue(u"GetDriverFunc", u"getSQLDriverMySQLDirect");
  std::shared_ptr<TDBXDynalinkDriverLoader> loader = driver->GetLoader();
  ASSERT_TRUE(loader->IsLoaded());
  EXPECT_NE(loader->GetDriverHandle(), nullptr);
  EXPECT_EQ(loader->GetLibraryName(), test::DriverLibraryPath());
  // A path that cannot load shows that the next GetLoader call returns the kept loader without
  // reading the properties again.
  p.SetValue(u"LibraryName", u"/no/such/library.so");
  EXPECT_EQ(driver->GetLoader(), loader);
  EXPECT_THROW(loader->Load(p), TDBXError);  // loaded once

  // The loader outlives its driver, and the driver handle stays valid.
  driver.reset();
  // Starts at a value the check below would reject, so the 0 must have been written by the
  // library.
  int32_t length = -1;
  EXPECT_EQ(loader->Functions().DBXBase_GetErrorMessageLength(loader->GetDriverHandle(), &length),
            DBX_OK);
  EXPECT_EQ(length, 0);
}

TEST(DynalinkLoader, OnlyADynalinkLoaderClassLoads) {
  std::unique_ptr<TDBXDriver> driver = TBaseLoaderDriver::StaticClass().Create({u"Base", nullptr, nullptr});
  try {
    static_cast<TDBXDynalinkDriverNative&>(*driver).GetLoader();
    FAIL() << "loaded";
  } catch (const TDBXError& e) {
    EXPECT_EQ(e.Message(), "TDBXDriverLoader is not a dynalink driver loader");
  }
}

TEST(DynalinkLoader, AnUnloadedLoaderHasNoFunctions) {
  TDBXDynalinkDriverLoader loader;
  EXPECT_FALSE(loader.IsLoaded());
  // The function table can be read before a load, but its entry is null, so a caller has to load
  // before calling through it.
  EXPECT_EQ(loader.Functions().DBXLoader_GetDriver, nullptr);
  EXPECT_EQ(loader.GetLibraryName(), "");
}

}  // namespace
}  // namespace nx
