/*
 * Checks the ordered property list, the creation of drivers through their class objects, the
 * driver registry and the list of SQL driver names. Small test drivers write their construction
 * and Init steps and their destruction into the global gDriverLog, from which the tests read order
 * and lifetime. The fixtures clear that log before a test, and the registry fixture also unloads
 * its names afterwards, because registered classes and kept drivers outlast a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/framework/DBXCommon.h"
#include "platform/framework/DBXDynalink.h"
#include "platform/framework/SqlExpr.h"

namespace nx {

// ---------------------------------------------------------------------------
// Test drivers: record their construction steps and their destruction.
// ---------------------------------------------------------------------------

struct TDriverLog {
  // Entries stay in call order, so comparing the whole list also proves that construction comes
  // before Init.
  std::vector<std::string> Steps;
  // Counts runs of ~TStepDriver, which include those of its derived classes.
  int32_t Destroyed = 0;
};
// Global because the drivers are created and destroyed by the code under test, and a destructor
// has no other way to report.
TDriverLog gDriverLog;

// Base of the recording drivers. Its constructor and its Init step log separately, so a test can
// see whether one or both have run.
class TStepDriver : public TDBXDriver {
  NX_DECLARE_CLASS_META(TStepDriver, TDBXDriverClass)

 public:
  explicit TStepDriver(const TDBXDriverDef& def) : TDBXDriver(def) {
    gDriverLog.Steps.push_back("construct " + UnicodeToAnsi(def.FDriverName));
  }
  ~TStepDriver() override { ++gDriverLog.Destroyed; }
  // Tells in the log which class the call from Init reached.
  virtual std::string Kind() const { return "step"; }

 protected:
  void Init(const TDBXDriverDef& def) override {
    // Virtual calls reach the most derived class here.
    gDriverLog.Steps.push_back("init " + Kind());
    // The new property set takes the context from the definition. The value given as "Value" is
    // stored under "Given", which proves that it passed through Init; the null check allows a
    // driver to be created without properties.
    auto p = std::make_unique<TDBXProperties>(def.FDBXContext);
    if (def.FDriverProperties) p->SetValue(u"Given", def.FDriverProperties->GetValue(u"Value"));
    // The driver takes ownership of the set; until this call it has no properties.
    SetDriverProperties(std::move(p));
  }
};

// Overrides Kind alone, so "init derived" can appear only if Init runs after the whole object is
// constructed.
class TDerivedStepDriver : public TStepDriver {
  NX_DECLARE_CLASS_META(TDerivedStepDriver, TDBXDriverClass)

 public:
  using TStepDriver::TStepDriver;
  std::string Kind() const override { return "derived"; }
};

// Its Init step fails.
class TFailingDriver : public TStepDriver {
  NX_DECLARE_CLASS_META(TFailingDriver, TDBXDriverClass)

 public:
  using TStepDriver::TStepDriver;

 protected:
  // Throws when the constructors have already finished, so the object is complete and its
  // destructor must run.
  void Init(const TDBXDriverDef&) override { throw EConvertError("no init"); }
};

// Dynalink drivers with a good and a wrong loader class.
class TLoaderDriver : public TDBXDynalinkDriverNative {
  NX_DECLARE_CLASS_META(TLoaderDriver, TDBXDriverClass)

 public:
  explicit TLoaderDriver(const TDBXDriverDef& def) : TDBXDynalinkDriverNative(def) {}

 protected:
  void Init(const TDBXDriverDef&) override {
    // Passes a class that InitDynalink accepts as a loader, together with an empty property set.
    InitDynalink(TDBXDynalinkDriverLoader::StaticClass(), std::make_unique<TDBXProperties>());
  }
};

class TWrongLoaderDriver : public TDBXDynalinkDriverNative {
  NX_DECLARE_CLASS_META(TWrongLoaderDriver, TDBXDriverClass)

 public:
  explicit TWrongLoaderDriver(const TDBXDriverDef& def) : TDBXDynalinkDriverNative(def) {}

 protected:
  void Init(const TDBXDriverDef&) override {
    // TDBXProperties is not a driver loader class, so InitDynalink must refuse it with an error.
    InitDynalink(TDBXProperties::StaticClass(), std::make_unique<TDBXProperties>());
  }
};

// The second argument repeats the direct base from the class declaration; keep the two in step
// when a test driver gets another base.
NX_DEFINE_CLASS_META(TStepDriver, TDBXDriver, TDBXDriverClass)
NX_DEFINE_CLASS_META(TDerivedStepDriver, TStepDriver, TDBXDriverClass)
NX_DEFINE_CLASS_META(TFailingDriver, TStepDriver, TDBXDriverClass)
NX_DEFINE_CLASS_META(TLoaderDriver, TDBXDynalinkDriverNative, TDBXDriverClass)
NX_DEFINE_CLASS_META(TWrongLoaderDriver, TDBXDynalinkDriverNative, TDBXDriverClass)

namespace {

// Copies the list in index order, so one comparison covers order, spelling and values.
std::vector<std::pair<std::u16string, std::u16string>> Pairs(const TDBXProperties& p) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  for (int32_t i = 0; i < p.Count(); ++i) out.emplace_back(p.Names(i), p.Values(i));
  return out;
}

// ---------------------------------------------------------------------------
// TDBXProperties
// ---------------------------------------------------------------------------

TEST(DBXProperties, OrderedPairsWithNamesIgnoringCase) {
  // The property set hands back this same pointer, so the context is declared first and outlives
  // it.
  TDBXContext context;
  TDBXProperties p(&context);
  EXPECT_EQ(p.GetContext(), &context);
  p.SetValue(u"HostName", u"db1");
  p.SetValue(u"Database", u"shop");
  p.SetValue(u"HOSTNAME", u"db2");  // replaces in place, keeps the first spelling
  p.SetValue(u"Empty", u"");
  using P = std::pair<std::u16string, std::u16string>;
  EXPECT_EQ(Pairs(p), (std::vector<P>{{u"HostName", u"db2"}, {u"Database", u"shop"}, {u"Empty", u""}}));
  EXPECT_EQ(p.GetValue(u"hostname"), u"db2");
  // A missing name and an empty value both read as empty text; only IndexOfName tells them apart.
  EXPECT_EQ(p.GetValue(u"Missing"), u"");
  EXPECT_EQ(p.IndexOfName(u"EMPTY"), 2);  // present although empty
  EXPECT_EQ(p.IndexOfName(u"Missing"), -1);
  // Only ASCII letters fold: these are different names.
  p.SetValue(u"\u00e9", u"1");
  p.SetValue(u"\u00c9", u"2");
  // Had the two accented letters been folded together, the second SetValue would have replaced
  // this value with "2".
  EXPECT_EQ(p.GetValue(u"\u00e9"), u"1");

  // Removal ignores case as well, and removing a missing name changes nothing.
  p.Remove(u"database");
  p.Remove(u"Missing");
  EXPECT_EQ(p.IndexOfName(u"Database"), -1);
  // Three names plus the two accented ones, less Database, leave four, with valid indexes 0 to 3.
  EXPECT_EQ(p.Count(), 4);
  EXPECT_THROW(p.Names(4), EListError);
  EXPECT_THROW(p.Values(-1), EListError);
}

// ---------------------------------------------------------------------------
// Driver classes
// ---------------------------------------------------------------------------

class DBXDriverClassTest : public ::testing::Test {
 protected:
  void SetUp() override { gDriverLog = {}; }
};

TEST_F(DBXDriverClassTest, CreateConstructsThenRunsTheVirtualInitStep) {
  TDBXProperties given;
  given.SetValue(u"Value", u"v1");
  TDBXContext context;
  const TDBXDriverClass& cls = TDerivedStepDriver::StaticClass();
  // The three values are the driver's name, its given properties and its context.
  std::unique_ptr<TDBXDriver> d = cls.Create({u"Mine", &given, &context});
  EXPECT_EQ(gDriverLog.Steps, (std::vector<std::string>{"construct Mine", "init derived"}));
  EXPECT_EQ(d->ClassName(), "TDerivedStepDriver");
  EXPECT_EQ(d->GetDriverName(), u"Mine");
  ASSERT_NE(d->GetDriverProperties(), nullptr);
  EXPECT_EQ(d->GetDriverProperties()->GetValue(u"Given"), u"v1");
  EXPECT_EQ(d->GetDriverProperties()->GetContext(), &context);

  // Construct alone leaves the Init step to the caller.
  std::unique_ptr<TDBXDriver> bare = cls.Construct({u"Bare", nullptr, nullptr});
  // The log and the missing properties belong together: SetDriverProperties is called from Init,
  // which has not run here.
  EXPECT_EQ(bare->GetDriverProperties(), nullptr);
}

// The caller gets no pointer when Init throws, so Create itself has to destroy the driver.
TEST_F(DBXDriverClassTest, FailingInitDestroysThePartlyBuiltDriver) {
  EXPECT_THROW(TFailingDriver::StaticClass().Create({u"F", nullptr, nullptr}), EConvertError);
  EXPECT_EQ(gDriverLog.Destroyed, 1);
}

// Abstract classes do have class objects, but creating from them raises.
TEST_F(DBXDriverClassTest, AbstractBaseCannotBeCreated) {
  EXPECT_THROW(TDBXDriver::StaticClass().Create({u"X", nullptr, nullptr}), EAbstractError);
  EXPECT_THROW(TDBXDynalinkDriverNative::StaticClass().Create({u"X", nullptr, nullptr}),
               EAbstractError);
}

TEST_F(DBXDriverClassTest, DynalinkDriverKeepsItsLoaderClassAndProperties) {
  std::unique_ptr<TDBXDriver> d = TLoaderDriver::StaticClass().Create({u"L", nullptr, nullptr});
  // The cast holds because TLoaderDriver derives from TDBXDynalinkDriverNative; the loader class
  // is not reachable through the TDBXDriver pointer used here.
  auto& native = static_cast<TDBXDynalinkDriverNative&>(*d);
  EXPECT_EQ(native.DriverLoaderClass(), &TDBXDynalinkDriverLoader::StaticClass());
  EXPECT_NE(native.GetDriverProperties(), nullptr);
  EXPECT_TRUE(TDBXDynalinkDriverLoader::StaticClass().InheritsFrom(TDBXDriverLoader::StaticClass()));

  EXPECT_THROW(TWrongLoaderDriver::StaticClass().Create({u"W", nullptr, nullptr}), EConvertError);
}

// ---------------------------------------------------------------------------
// TDBXDriverRegistry
// ---------------------------------------------------------------------------

class DBXDriverRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { gDriverLog = {}; }
  void TearDown() override {
    // Unloading a name that was not registered does nothing, so the full list can be run after
    // every test. A driver left behind would be handed to the next test and spoil its log.
    for (const char16_t* name : {u"Step", u"Other", u"Failing"}) TDBXDriverRegistry::UnloadDriver(name);
  }
};

TEST_F(DBXDriverRegistryTest, CreatesADriverOnceAndFreesItWhenUnloaded) {
  TDBXDriverRegistry::RegisterDriverClass(u"Step", TStepDriver::StaticClass());
  TDBXDriverRegistry::RegisterDriverClass(u"Other", TDerivedStepDriver::StaticClass());
  EXPECT_EQ(TDBXDriverRegistry::GetDriverClass(u"STEP"), &TStepDriver::StaticClass());
  EXPECT_EQ(TDBXDriverRegistry::GetDriverClass(u"Nothing"), nullptr);
  auto names = TDBXDriverRegistry::GetDriverNames();
  auto step = std::find(names.begin(), names.end(), u"Step");
  ASSERT_NE(step, names.end());
  // Names are listed in order of registration. The bounds test avoids reading past the end if
  // "Other" is missing.
  EXPECT_EQ(step + 1 < names.end() ? *(step + 1) : u"", u"Other");

  EXPECT_EQ(gDriverLog.Steps.size(), 0u);  // registering creates nothing
  TDBXProperties given;
  given.SetValue(u"Value", u"first");
  // The first request creates the driver, using the properties passed with it; the registry owns
  // the result.
  TDBXDriver* d = TDBXDriverRegistry::GetDriver(u"step", &given);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetDriverName(), u"Step");  // the registered name
  EXPECT_EQ(d->GetDriverProperties()->GetValue(u"Given"), u"first");
  EXPECT_EQ(TDBXDriverRegistry::GetDriver(u"Step"), d);  // kept
  // One construct and one init entry: the second GetDriver has built nothing.
  EXPECT_EQ(gDriverLog.Steps.size(), 2u);

  // Frees the kept driver, so d must not be used from here on.
  TDBXDriverRegistry::UnloadDriver(u"STEP");
  EXPECT_EQ(gDriverLog.Destroyed, 1);
  EXPECT_EQ(TDBXDriverRegistry::GetDriverClass(u"Step"), nullptr);
  EXPECT_THROW(TDBXDriverRegistry::GetDriver(u"Step"), TDBXError);
  TDBXDriverRegistry::UnloadDriver(u"Step");  // a second unload does nothing
  EXPECT_NE(TDBXDriverRegistry::GetDriverClass(u"Other"), nullptr);
}

TEST_F(DBXDriverRegistryTest, ReplacingAClassFreesTheDriverOfTheOldOne) {
  TDBXDriverRegistry::RegisterDriverClass(u"Step", TStepDriver::StaticClass());
  TDBXDriver* first = TDBXDriverRegistry::GetDriver(u"Step");
  // Checked before the class is replaced, as that step destroys the driver behind first.
  EXPECT_EQ(first->ClassName(), "TStepDriver");
  TDBXDriverRegistry::RegisterDriverClass(u"Step", TDerivedStepDriver::StaticClass());
  EXPECT_EQ(gDriverLog.Destroyed, 1);
  EXPECT_EQ(TDBXDriverRegistry::GetDriver(u"Step")->ClassName(), "TDerivedStepDriver");
}

// A failed creation is not remembered: the next request builds a new driver, fails again and
// destroys that one too, which gives the count of 2. The class stays registered.
TEST_F(DBXDriverRegistryTest, FailingConstructorKeepsNothing) {
  TDBXDriverRegistry::RegisterDriverClass(u"Failing", TFailingDriver::StaticClass());
  EXPECT_THROW(TDBXDriverRegistry::GetDriver(u"Failing"), EConvertError);
  EXPECT_THROW(TDBXDriverRegistry::GetDriver(u"Failing"), EConvertError);  // tried again
  EXPECT_EQ(gDriverLog.Destroyed, 2);
  EXPECT_NE(TDBXDriverRegistry::GetDriverClass(u"Failing"), nullptr);
}

TEST(DBXDriverRegistry, UnknownNameIsAClearError) {
  // A try block instead of EXPECT_THROW, because the message has to be compared as well. FAIL is
  // reached only when nothing was thrown.
  try {
    TDBXDriverRegistry::GetDriver(u"NoSuchDriver");
    FAIL();
  } catch (const TDBXError& e) {
    EXPECT_EQ(e.Message(), "Unknown driver: NoSuchDriver");
  }
}

// ---------------------------------------------------------------------------
// The SQL-connection layer's driver names
// ---------------------------------------------------------------------------

TEST(SqlExpr, RegisterDriverRecordsEachNameOnce) {
  RegisterDriver(u"AlphaTestDriver");
  RegisterDriver(u"BetaTestDriver");
  // Differs from the first name only in case, so it is not added and the first spelling stays.
  RegisterDriver(u"ALPHATESTDRIVER");
  auto names = GetRegisteredDrivers();
  EXPECT_EQ(std::count(names.begin(), names.end(), u"AlphaTestDriver"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"ALPHATESTDRIVER"), 0);
  auto alpha = std::find(names.begin(), names.end(), u"AlphaTestDriver");
  auto beta = std::find(names.begin(), names.end(), u"BetaTestDriver");
  // Needed before the order check: with beta missing, its iterator would be end() and alpha would
  // still come before it.
  ASSERT_NE(beta, names.end());
  EXPECT_LT(alpha, beta);
}

}  // namespace
}  // namespace nx
