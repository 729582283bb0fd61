// The flat interface's own rules that need no server.
#include <gtest/gtest.h>

#include "dbx/dbexp4.h"

namespace nx {
namespace {

// The version is the number formed by the "0" of the first "0.bpl" and the two characters before
// it: "...280.bpl" gives 280. A name without "0.bpl" gives 110, and one where those two characters
// are missing or not digits, as in "a20.bpl", gives 0.
TEST(FlatRules, PackageVersionOfTheDriverPackageLoader) {
  struct TCase {
    std::u16string_view Value;
    int32_t Expected;
  };
  const TCase cases[] = {
      {u"TDBXDynalinkDriverLoader,DBXKorvelMySqlDriver280.bpl", 280},
      {u"TDBXDynalinkDriverLoader,DBXKorvelMySqlDriver150.bpl", 150},
      {u"", 110},
      {u"TDBXDynalinkDriverLoader,DBXKorvelMySqlDriver.so", 110},
      {u"DriverX.0.bpl", 0},
      {u"0.bpl", 0},
      {u"a20.bpl", 0},
      // The first "0.bpl" counts.
      {u"x270.bpl,y280.bpl", 270},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IdeVerOfPackageLoader(c.Value), c.Expected) << UnicodeToAnsi(c.Value);
}

TEST(FlatRules, IsolationCodesOfBeginTransaction) {
  struct TCase {
    int32_t Code;
    uint8_t Level;
    TDBXLongWord Custom;
  };
  // Codes without a level of their own become xilCUSTOM and keep their value in Custom; -1 arrives
  // there as the unsigned 0xFFFFFFFF.
  const TCase cases[] = {{0, xilREADCOMMITTED, 0}, {1, xilREPEATABLEREAD, 0}, {2, xilDIRTYREAD, 0},
                         {3, xilCUSTOM, 3},        {4, xilSNAPSHOT, 0},       {7, xilCUSTOM, 7},
                         {-1, xilCUSTOM, 0xFFFFFFFFu}};
  for (const TCase& c : cases) {
    TTransactionDesc desc{};
    SetTransactionIsolation(desc, c.Code);
    // Copies: the record is packed.
    const uint8_t level = desc.IsolationLevel;
    const TDBXLongWord custom = desc.CustomIsolation;
    EXPECT_EQ(level, c.Level) << c.Code;
    EXPECT_EQ(custom, c.Custom) << c.Code;
  }
}

TEST(FlatRules, TransactionIdsFollowEachOther) {
  // The start value is left open because other callers in the process may have drawn numbers
  // already; only the step of one is fixed.
  const TDBXLongWord first = NextTransactionID();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(NextTransactionID(), first + 1);
}

TEST(FlatRules, ParameterListGrowsWithEmptyEntries) {
  TNxSQLParameters params;
  EXPECT_EQ(params.Find(0), nullptr);
  // The argument is an index, so Ensure(2) makes three entries; 0 and 1 stay empty and Find gives
  // null for them.
  params.Ensure(2).DBXType = 6;
  EXPECT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Find(0), nullptr);
  EXPECT_EQ(params.Find(1), nullptr);
  ASSERT_NE(params.Find(2), nullptr);
  EXPECT_EQ(params.Find(2)->DBXType, 6);
  EXPECT_EQ(params.Find(-1), nullptr);
  EXPECT_EQ(params.Find(3), nullptr);
  // An existing entry is kept.
  params.Ensure(2).Size = 4;
  EXPECT_EQ(params.Find(2)->DBXType, 6);
}

}  // namespace
}  // namespace nx
