/*
 * Evaluates filter texts over a single record and compares the outcome with expected values. The
 * fixture fills the record and makes it the store's current one; Value builds a filter and
 * evaluates its expression, Result turns the outcome or an exception into short text, and Check
 * runs a table of such cases. Tests change fields or store options between tables, and those
 * changes hold for the rest of the test. Wildcard matching is also compared with an independent
 * model and run on a small stack, and the last tests cover constraints and the Filtered state.
 */
#include <gtest/gtest.h>

#include <pthread.h>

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
    // The fields must be set up before a buffer is made for them. Price is deliberately left
    // without a value, which the null tests rely on.
    Store.InitFields();
    Rec = Store.NewRecord();
    Store.InitRecord(Rec.data());
    // Eval takes no buffer argument and reads the one named here. Later Set calls write to the
    // same memory, so Rec must not be resized.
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
    // The expression is reached through the filter, so it is evaluated while this local filter is
    // still alive.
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
      // Parse errors and evaluation errors look the same here. An exception of another type is not
      // caught and fails the test.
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
  // Id is 2, so Id * 2 - 1 gives 3, and Id / 4 gives 0.5 because division is not cut to an
  // integer. List items may be separated by a space alone, and a true Flag equals 1.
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
  // Comparing a null with a value gives false, not null, for all operators here except <>, which
  // gives true. In Price + 1 > 0 the sum is null first, and the comparison then gives false.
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
  // A null Flag counts as false, which is why NOT Flag is true.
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
  // Division by zero raises no error: 10 / 0 is positive infinity, -10 / 0 negative infinity, and
  // 0 / 0 not a number.
  Check({{u"Price / 0 > 0", "T"}, {u"-Price / 0 < 0", "T"}});
  EXPECT_TRUE(std::isnan(Value(u"0 / 0").AsDouble()));
  EXPECT_TRUE(std::isinf(Value(u"Price / 0").AsDouble()));
}

TEST_F(Evaluate, MasksAndPartialCompare) {
  // The = and IN operators treat wildcards as LIKE does. Matching is case-sensitive, so the IN
  // list succeeds through its second item only. A leading NOT negates the whole LIKE comparison,
  // not the field.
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
  // The option takes wildcards away from = and IN, while LIKE keeps them.
  Store.SetFilterNoPartialCompare(true);
  Check({{u"Name = 'A%'", "F"}, {u"Name LIKE 'A%'", "T"}, {u"Name IN ('A%')", "F"}});
  Store.SetFilterNoPartialCompare(false);

  // Each pair of backslashes in these literals is one in the filter. A backslash makes a following
  // wildcard or backslash literal, but before an ordinary letter it stands for itself, so both a\b
  // and a\\b match the text a\b.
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

// Glob matching by dynamic programming over a mask without escapes: '%' and
// '*' match any run, '_' any one character.
bool ModelMatches(const std::u16string& s, const std::u16string& mask) {
  // m[i][j] tells whether the first i characters of the text match the first j of the mask. An
  // empty text matches only a mask made of run wildcards.
  std::vector<std::vector<bool>> m(s.size() + 1, std::vector<bool>(mask.size() + 1, false));
  m[0][0] = true;
  for (size_t j = 1; j <= mask.size(); ++j)
    m[0][j] = m[0][j - 1] && (mask[j - 1] == u'%' || mask[j - 1] == u'*');
  for (size_t i = 1; i <= s.size(); ++i)
    for (size_t j = 1; j <= mask.size(); ++j) {
      // A run wildcard either matches nothing, m[i][j - 1], or takes one more character, m[i -
      // 1][j]. For "ab" and "%b", m[1][1] is true through the wildcard, and the equal b then makes
      // m[2][2] true.
      const char16_t c = mask[j - 1];
      if (c == u'%' || c == u'*')
        m[i][j] = m[i][j - 1] || m[i - 1][j];
      else
        m[i][j] = m[i - 1][j - 1] && (c == u'_' || c == s[i - 1]);
    }
  return m[s.size()][mask.size()];
}

TEST_F(Evaluate, MasksMatchLikeAModel) {
  // Every text and mask over a small alphabet, against the model.
  const std::u16string textChars = u"ab";
  const std::u16string maskChars = u"ab_%*";
  auto all = [](const std::u16string& chars, size_t maxLen) {
    std::vector<std::u16string> out{u""};
    // Each pass extends the strings made by the pass before, those from from up to to, by one
    // character, so the lengths grow evenly and the last string tells when to stop.
    for (size_t from = 0; out.back().size() < maxLen;) {
      const size_t to = out.size();
      for (size_t k = from; k < to; ++k)
        for (char16_t c : chars) out.push_back(out[k] + c);
      from = to;
    }
    return out;
  };
  // This gives 31 texts and 781 masks, so 24211 pairs. No mask contains a quote or a backslash, so
  // each can be put into the filter text as it is.
  const auto texts = all(textChars, 4);
  const auto masks = all(maskChars, 4);
  for (const auto& text : texts) {
    Set(u"Name", Variant(text));
    for (const auto& mask : masks) {
      const std::u16string filter = u"Name LIKE '" + mask + u"'";
      ASSERT_EQ(Result(filter.c_str()), ModelMatches(text, mask) ? "T" : "F")
          << UnicodeToAnsi(text) << " " << UnicodeToAnsi(mask);
    }
  }
  // An escaped character is literal; a backslash escapes the next
  // backslash, and an underscore after it then stays literal too.
  struct TCase {
    // A backslash at the very end of a mask has nothing to escape and matches itself.
    const char16_t* name;
    const char16_t* filter;
    const char* expected;
  } escapes[] = {{u"a%", u"Name LIKE '%\\%'", "T"},        {u"ab", u"Name LIKE '%\\%'", "F"},
                 {u"a*b", u"Name LIKE 'a\\*%'", "T"},      {u"axb", u"Name LIKE 'a\\*%'", "F"},
                 {u"\\_", u"Name LIKE '\\\\_'", "T"},      {u"\\x", u"Name LIKE '\\\\_'", "F"},
                 {u"\\x", u"Name LIKE '\\x'", "T"},        {u"a\\", u"Name LIKE 'a\\'", "T"},
                 {u"xx_y", u"Name LIKE '%%\\_y'", "T"},    {u"xxzy", u"Name LIKE '%%\\_y'", "F"}};
  for (const TCase& c : escapes) {
    Set(u"Name", Variant(c.name));
    EXPECT_EQ(Result(c.filter), c.expected) << UnicodeToAnsi(c.name) << " " << UnicodeToAnsi(c.filter);
  }
}

// A long run of wildcards is matched on a small thread stack.
TEST_F(Evaluate, LongWildcardRunsKeepTheStackBounded) {
  using TSelf = decltype(this);
  // Carries the fixture into the thread and the results back, since a thread function gets a
  // single pointer. run outlives the thread because of the join below.
  struct TRun {
    TSelf Self;
    std::string Matching;
    std::string Failing;
  } run{this, "", ""};
  Set(u"Name", Variant(u"abcdefgh"));
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // A matcher that recursed once per wildcard would need 200000 frames; even at 16 bytes each that
  // is 3.2 million bytes, far more than this stack has.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* r = static_cast<TRun*>(arg);
                  const std::u16string stars(200000, u'%');
                  const std::u16string starsAndA = [] {
                    std::u16string m;
                    for (int i = 0; i < 50000; ++i) m += u"%a";
                    return m;
                  }();
                  r->Matching = r->Self->Result((u"Name LIKE '" + stars + u"h'").c_str());
                  // Both masks must fail: the text has no x, and it has one a where the second
                  // mask asks for 50000.
                  r->Failing = r->Self->Result((u"Name LIKE '" + stars + u"x" + stars + u"'").c_str()) +
                               r->Self->Result((u"Name LIKE '" + starsAndA + u"'").c_str());
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.Matching, "T");
  EXPECT_EQ(run.Failing, "FF");
}

TEST_F(Evaluate, CaseFoldingKeepsLowerAndUpperWorking) {
  Check({{u"Name = 'abc'", "F"}, {u"LOWER(Name) = 'abc'", "T"}, {u"UPPER(Name) = 'ABC'", "T"}});
  // Folding applies to both sides, so UPPER(Name) = 'abc' holds although the function returns
  // capitals.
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
  // A date text stands for midnight, so '1/2/2020' differs from this stamp until DATE drops the
  // time. Texts are read as month, day, year.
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
  // The constraint is a local object and Store outlives this function, so it is detached here.
  id->SetCustomConstraint(nullptr);

  Store.Constraints().Add(new TConstraint(&Store, u"Id < 10", u"Id too large", true));
  Store.Constraints().Add(new TConstraint(&Store, u"Id > 5", u"Id too small", true));
  EXPECT_NO_THROW(Store.CheckConstraints(Rec.data(), &Store.Constraints()));
  int32_t big = 20;
  // Writing 20 succeeds because record constraints are not checked by PutField. CheckConstraints
  // then reports the first one, as 20 is not below 10, while 7 met both.
  Store.PutField(id, Rec.data(), &big, 0, false);
  EXPECT_EQ(ErrorOf([&] { Store.CheckConstraints(Rec.data(), &Store.Constraints()); }), "Id too large");
  // A nil list means nothing to check, so this must not throw even though Id is still 20.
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
  // A range function alone does not count as filtering, unlike a filter text or a filter function.
  Store.SetFilterRangeFunc([](void*) { return true; });
  EXPECT_FALSE(Store.Filtered());
}

}  // namespace
}  // namespace nx
