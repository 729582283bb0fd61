#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MemDataTestStore.h"
#include "MemDataTestUtil.h"
#include "core/MemData.h"
#include "platform/FormatSettings.h"

namespace nx {
namespace {

using memdata_test::ErrorOf;
using memdata_test::TTestStore;

// One record of a store, with filter texts evaluated over it.
class Evaluate : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Create());
    Store.InitFields();
    Rec = Store.NewRecord();
    Store.InitRecord(Rec.data());
    Store.UseRecord(Rec.data());
    Set(u"Id", Variant(int32_t{2}));
    Set(u"Name", Variant(u"Abc"));
    Set(u"Birth", Variant::FromDateTime(EncodeDate(1990, 5, 17)));
    Set(u"Stamp", Variant::FromDateTime(EncodeDate(2020, 1, 2)));
    Set(u"Flag", Variant(true));
  }

  void Set(const char16_t* field, const Variant& v) {
    Store.PutFieldAsVariant(Store.FieldByName(field), Rec.data(), v);
  }
  void SetNull(const char16_t* field) { Store.SetNull(Store.FieldByName(field), Rec.data(), true); }

  Variant Value(const char16_t* text) {
    TFilter filter(&Store, text);
    filter.CreateExpression();
    return Store.Eval(filter.Expression());
  }
  // "T", "F", "NULL", another value's text, or "error".
  std::string Result(const char16_t* text) {
    try {
      const Variant v = Value(text);
      if (v.IsNull()) return "NULL";
      if (v.VarType() == varBoolean) return v.AsBoolean() ? "T" : "F";
      return UnicodeToAnsi(VarToStr(v));
    } catch (const Exception&) {
      return "error";
    }
  }
  void Check(std::vector<std::pair<const char16_t*, const char*>> cases) {
    for (const auto& [text, expected] : cases) EXPECT_EQ(Result(text), expected) << UnicodeToAnsi(text);
  }

  TTestStore Store{{{u"Id", dcInt32},
                    {u"Name", dcAnsiText, 20},
                    {u"Price", dcDouble},
                    {u"Birth", dcDate},
                    {u"Stamp", dcDateTime},
                    {u"Flag", dcBoolean},
                    {u"Calc", dcInt32, 0, fdkCalculated}}};
  std::vector<uint8_t> Rec;
};

TEST_F(Evaluate, ComparisonsListsAndArithmetic) {
  Check({{u"Id = 2", "T"},
         {u"Id <> 2", "F"},
         {u"Id >= 2 AND Id <= 2", "T"},
         {u"Id > 2 OR Id < 2", "F"},
         {u"Id IN (1, 2, 3)", "T"},
         {u"Id IN (5)", "F"},
         {u"Id NOT IN (1 3)", "T"},
         {u"Id BETWEEN 1 AND 3", "T"},
         {u"Id NOT BETWEEN 1 AND 3", "F"},
         {u"Id + 1 = 3", "T"},
         {u"Id * 2 - 1 = 3", "T"},
         {u"-Id = -2", "T"},
         {u"Id / 4 = 0.5", "T"},
         {u"NOT (Id = 2)", "F"},
         {u"TRUE AND NOT FALSE", "T"},
         {u"Flag", "T"},
         {u"Flag = TRUE", "T"},
         {u"Flag = 1", "T"}});
}

TEST_F(Evaluate, NullsFollowTheirRules) {
  Check({{u"Price > 5", "F"},
         {u"Price < 5", "F"},
         {u"Price >= 5", "F"},
         {u"Price = 5", "F"},
         {u"Price <> 5", "T"},
         {u"Price IS NULL", "T"},
         {u"Price IS NOT NULL", "F"},
         {u"Price + 1 > 0", "F"},
         {u"Price IN (1, 2)", "F"}});
  SetNull(u"Birth");
  SetNull(u"Flag");
  Check({{u"YEAR(Birth) = 1990", "F"}, {u"Flag", "F"}, {u"NOT Flag", "T"}});
  // A calculated field's null comes through; arithmetic on it stays null.
  SetNull(u"Calc");
  EXPECT_TRUE(Value(u"Calc").IsNull());
  bool calcUsed = false;
  TFilter filter(&Store, u"Calc + 1");
  filter.CreateExpression();
  EXPECT_TRUE(Store.Eval(filter.Expression(), calcUsed).IsNull());
  EXPECT_TRUE(calcUsed);
}

TEST_F(Evaluate, DivisionByZero) {
  Set(u"Price", Variant(10.0));
  Check({{u"Price / 0 > 0", "T"}, {u"-Price / 0 < 0", "T"}});
  EXPECT_TRUE(std::isnan(Value(u"0 / 0").AsDouble()));
  EXPECT_TRUE(std::isinf(Value(u"Price / 0").AsDouble()));
}

TEST_F(Evaluate, MasksAndPartialCompare) {
  Check({{u"Name = 'A%'", "T"},
         {u"Name = 'A_c'", "T"},
         {u"Name = '*c'", "T"},
         {u"Name LIKE 'A%'", "T"},
         {u"Name LIKE '%b%'", "T"},
         {u"Name LIKE 'B%'", "F"},
         {u"Name NOT LIKE 'A%'", "F"},
         {u"NOT Name LIKE 'A%'", "F"},
         {u"NOT Name LIKE 'X%'", "T"},
         {u"Name IN ('a%', 'A%')", "T"},
         {u"Name LIKE 'abc'", "F"}});
  Store.SetFilterNoPartialCompare(true);
  Check({{u"Name = 'A%'", "F"}, {u"Name LIKE 'A%'", "T"}, {u"Name IN ('A%')", "F"}});
  Store.SetFilterNoPartialCompare(false);

  struct TCase {
    const char16_t* name;
    const char16_t* filter;
    const char* expected;
  } escapes[] = {{u"a_b", u"Name LIKE 'a\\_b'", "T"},   {u"axb", u"Name LIKE 'a\\_b'", "F"},
                 {u"axb", u"Name LIKE 'a_b'", "T"},     {u"100%", u"Name LIKE '100\\%'", "T"},
                 {u"1000", u"Name LIKE '100\\%'", "F"},  {u"a\\b", u"Name LIKE 'a\\b'", "T"},
                 {u"a\\b", u"Name LIKE 'a\\\\b'", "T"}, {u"", u"Name LIKE '%'", "T"},
                 {u"ab", u"Name LIKE 'a%b%'", "T"},     {u"abc", u"Name LIKE 'a%b'", "F"}};
  for (const TCase& c : escapes) {
    Set(u"Name", Variant(c.name));
    EXPECT_EQ(Result(c.filter), c.expected) << UnicodeToAnsi(c.name) << " " << UnicodeToAnsi(c.filter);
  }
}

TEST_F(Evaluate, CaseFoldingKeepsLowerAndUpperWorking) {
  Check({{u"Name = 'abc'", "F"}, {u"LOWER(Name) = 'abc'", "T"}, {u"UPPER(Name) = 'ABC'", "T"}});
  Store.SetFilterCaseInsensitive(true);
  Check({{u"Name = 'abc'", "T"},
         {u"Name = 'ABC'", "T"},
         {u"LOWER(Name) = 'abc'", "T"},
         {u"UPPER(Name) = 'abc'", "T"},
         {u"Name IN ('x', 'aBC')", "T"},
         {u"Name LIKE 'a%'", "T"}});
}

TEST_F(Evaluate, FunctionsAndDates) {
  Set(u"Name", Variant(u"  Abc  "));
  Set(u"Stamp", Variant::FromDateTime(EncodeDateTime(2020, 1, 2, 10, 30, 15, 0)));
  Check({{u"TRIM(Name) = 'Abc'", "T"},
         {u"TRIMLEFT(Name) = 'Abc  '", "T"},
         {u"TRIMRIGHT(Name) = '  Abc'", "T"},
         {u"YEAR(Birth) = 1990", "T"},
         {u"MONTH(Birth) = 5", "T"},
         {u"DAY(Birth) = 17", "T"},
         {u"HOUR(Stamp) = 10", "T"},
         {u"MINUTE(Stamp) = 30", "T"},
         {u"SECOND(Stamp) = 15", "T"},
         {u"YEAR('5/17/1990') = 1990", "T"},
         {u"Birth = '5/17/1990'", "T"},
         {u"Birth > '1/1/1990'", "T"},
         {u"Stamp = '1/2/2020'", "F"},
         {u"DATE(Stamp) = '1/2/2020'", "T"},
         {u"YEAR(Name) = 1", "error"},
         {u"Birth = 'no date'", "error"}});
  Set(u"Stamp", Variant::FromDateTime(EncodeDate(2020, 1, 2)));
  Check({{u"Stamp = '1/2/2020'", "T"}});
}

TEST_F(Evaluate, FieldAndRecordConstraints) {
  TFieldDesc* id = Store.FieldByName(u"Id");
  TFieldConstraint positive(&Store, u"Value > 0", u"Id must be positive", id, true);
  id->SetCustomConstraint(&positive);
  int32_t zero = 0;
  int32_t seven = 7;
  // The value being written is checked, not the one the record holds.
  EXPECT_EQ(ErrorOf([&] { Store.PutField(id, Rec.data(), &zero, 0, false); }), "Id must be positive");
  EXPECT_EQ(Result(u"Id = 2"), "T");
  Store.PutField(id, Rec.data(), &seven, 0, false);
  EXPECT_EQ(Result(u"Id = 7"), "T");
  id->SetCustomConstraint(nullptr);

  Store.Constraints().Add(new TConstraint(&Store, u"Id < 10", u"Id too large", true));
  Store.Constraints().Add(new TConstraint(&Store, u"Id > 5", u"Id too small", true));
  EXPECT_NO_THROW(Store.CheckConstraints(Rec.data(), &Store.Constraints()));
  int32_t big = 20;
  Store.PutField(id, Rec.data(), &big, 0, false);
  EXPECT_EQ(ErrorOf([&] { Store.CheckConstraints(Rec.data(), &Store.Constraints()); }), "Id too large");
  Store.CheckConstraints(Rec.data(), nullptr);
}

TEST_F(Evaluate, FilteredTellsWhetherSomethingFilters) {
  EXPECT_FALSE(Store.Filtered());
  Store.Open();
  Store.SetFilterText(u"Id = 1");
  EXPECT_TRUE(Store.Filtered());
  Store.SetFilterText(u"");
  EXPECT_FALSE(Store.Filtered());
  Store.SetFilterFunc([](void*) { return true; });
  EXPECT_TRUE(Store.Filtered());
  Store.SetFilterFunc(nullptr);
  Store.SetFilterRangeFunc([](void*) { return true; });
  EXPECT_FALSE(Store.Filtered());
}

}  // namespace
}  // namespace nx
