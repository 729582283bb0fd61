// The connection-option table: rows, lookup and value conversion.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dbx/DriverOptions.h"

namespace nx {
namespace {

TEST(OptionTable, RowsInTheirOrderWithTheirTypes) {
  const TOptionTable& table = SupportOptions();
  // Fatal on purpose, since the lines below index into the table and read its first and last rows.
  ASSERT_EQ(table.size(), 105u);
  // Head, tail and the two names of one id.
  EXPECT_EQ(table.front().first, u"HostName");
  EXPECT_EQ(table.front().second.OptionID, 10);
  EXPECT_EQ(table[4].first, u"AutoCommit");
  // 0 is a real id here and also the id reported for an unknown name, so callers must test Found
  // and not the id.
  EXPECT_EQ(table[4].second.OptionID, 0);
  EXPECT_EQ(table.back().first, u"MSAuthentication");
  EXPECT_EQ(table.back().second.OptionID, 316);

  std::map<TOptionType, int> types;
  int partial = 0, converters = 0;
  std::set<std::u16string> names;
  for (const auto& [name, option] : table) {
    ++types[option.OptionType];
    if (option.PartialCompare) ++partial;
    if (option.ConvertValueFunc != nullptr) {
      ++converters;
      // Only custom rows may have a converter. As both counts below are 5, it follows that each
      // custom row has one.
      EXPECT_EQ(option.OptionType, otCustom) << UnicodeToAnsi(name);
    }
    // insert reports false for a name already present. The comparison is exact, so two names
    // differing only in case would not be caught.
    EXPECT_TRUE(names.insert(name).second) << UnicodeToAnsi(name);
  }
  // The four counts add up to 34 + 12 + 5 + 54 = 105, the size of the table, so no row has another
  // type.
  EXPECT_EQ(types[otString], 34);
  EXPECT_EQ(types[otInteger], 12);
  EXPECT_EQ(types[otCustom], 5);
  EXPECT_EQ(types[otBoolean], 54);
  EXPECT_EQ(partial, 1);
  EXPECT_EQ(converters, 5);
}

struct TLookup {
  const char* Case;
  std::u16string Name;
  std::u16string Value;
  bool Found;
  int32_t Id;
  int64_t Number;  // the integer value (not for strings)
};

class OptionLookup : public ::testing::TestWithParam<TLookup> {};

TEST_P(OptionLookup, IdAndValue) {
  const TLookup& t = GetParam();
  // The value is read as a number for every kind of row: booleans give 1 or 0, and an unknown name
  // gives 0.
  TConvertedOption o = ConvertOption(t.Name, t.Value);
  EXPECT_EQ(o.Found, t.Found);
  EXPECT_EQ(o.OptionID, t.Id);
  EXPECT_EQ(o.Value.AsInt64(), t.Number);
}

// Names match whole and without regard to case, blanks included. The isolation row also matches
// inside a longer name, but then case counts: KorvelMySQL TransIsolation is found and x
// transisolation is not. Integers and booleans ignore blanks around the value, and only true gives
// 1, so Yes and 1 give 0. Custom values ignore case but not blanks: WAL gives 4, while the same
// word after a blank falls back to 6.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionLookup,
    ::testing::Values(
        TLookup{"auto_commit_found_with_id_0", u"AutoCommit", u"True", true, 0, 1},
        TLookup{"auto_commit_false", u"autocommit", u"False", true, 0, 0},
        TLookup{"unknown_name", u"NoSuchOption", u"True", false, 0, 0},
        TLookup{"name_with_trailing_blank", u"Reconnect ", u"True", false, 0, 0},
        TLookup{"driver_prefixed_isolation", u"KorvelMySQL TransIsolation", u"RepeatableRead", true,
                6, 1},
        TLookup{"isolation_upper_case_value", u"KorvelMySQL TransIsolation", u"REPEATABLEREAD",
                true, 6, 1},
        TLookup{"isolation_leading_blank", u"KorvelMySQL TransIsolation", u" RepeatableRead", true,
                6, 0},
        TLookup{"isolation_lower_case_name", u"transisolation", u"DirtyRead", true, 6, 2},
        TLookup{"isolation_prefix_lower_case_no_match", u"x transisolation", u"DirtyRead", false, 0,
                0},
        TLookup{"command_timeout", u"CommandTimeout", u" 15 ", true, 306, 15},
        TLookup{"command_timeout_blank", u"Command Timeout", u"\t-7\r\n", true, 306, -7},
        TLookup{"boolean_true_between_blanks", u"EnableBCD", u"  true ", true, 102, 1},
        TLookup{"boolean_yes", u"EnableBCD", u"Yes", true, 102, 0},
        TLookup{"boolean_one", u"FetchAll", u"1", true, 301, 0},
        TLookup{"encryption_default", u"EncryptionAlgorithm", u"Default", true, 611, 7},
        TLookup{"encryption_cast", u"EncryptionAlgorithm", u"CAST128", true, 611, 5},
        TLookup{"locking_normal", u"LockingMode", u"Normal", true, 616, 0},
        TLookup{"locking_exclusive", u"LockingMode", u"exclusive", true, 616, 1},
        TLookup{"synchronous_extra", u"Synchronous", u"Extra", true, 617, 3},
        TLookup{"synchronous_other", u"Synchronous", u"sometimes", true, 617, 0},
        TLookup{"journal_wal", u"JournalMode", u"WAL", true, 618, 4},
        TLookup{"journal_other", u"JournalMode", u" wal", true, 618, 6}),
    [](const ::testing::TestParamInfo<TLookup>& i) { return std::string(i.param.Case); });

TEST(OptionLookup, ConverterDefaults) {
  // Default is what a converter returns for text it does not know. For the locking mode that is 1,
  // the value of exclusive, and not 0.
  struct Case {
    TConvertValueFunc Convert;
    int32_t Default;
  } cases[] = {{IsolationValueConvertFunc, xilREADCOMMITTED},
               {EncryptionAlgorithmValueConvertFunc, 7},
               {LockingModeConvertFunc, 1},
               {SynchronousConvertFunc, 0},
               {JournalModeConvertFunc, 6}};
  for (const Case& c : cases) {
    // The last text is a valid isolation name followed by a blank. It must fall back to the
    // default as well, because converters do not trim.
    for (std::u16string_view text : {u"", u"?", u"snapshot "}) {
      EXPECT_EQ(c.Convert(text).AsInteger(), c.Default);
      EXPECT_EQ(c.Convert(text).VarType(), varInteger);
    }
  }
  EXPECT_EQ(IsolationValueConvertFunc(u"Snapshot").AsInteger(), xilSNAPSHOT);
}

TEST(OptionLookup, StringRowsHandTheirTextOn) {
  // The blanks at both ends must survive: unlike integer and boolean values, strings are passed on
  // untrimmed.
  TConvertedOption o = ConvertOption(u"hostname", u" db.example:3307 ");
  ASSERT_TRUE(o.Found);
  EXPECT_EQ(o.OptionID, 10);
  EXPECT_EQ(o.Value.AsUString(), u" db.example:3307 ");
  // The connection's option entry receives the text's address.
  EXPECT_EQ(OptionText(OptionArgument(o.Value)), u" db.example:3307 ");
  // A zero argument means that there is no text and reads as an empty string.
  EXPECT_EQ(OptionText(0), u"");
  // For an integer row the argument is the number itself and not an address.
  EXPECT_EQ(OptionArgument(ConvertOption(u"LumenoPort", u"1000").Value), 1000);
}

TEST(OptionLookup, IntegerRowThatIsNoInteger) {
  // Letters, nothing at all, digits followed by a letter, and a number too large for 32 bits. Each
  // raises an error, where custom rows would quietly use a default.
  for (std::u16string_view text : {u"abc", u"", u"12x", u"99999999999"}) {
    EXPECT_THROW(ConvertOption(u"Connection Timeout", text), EConvertError);
  }
  try {
    ConvertOption(u"Connection Timeout", u" abc ");
    FAIL();
  } catch (const EConvertError& e) {
    // The message quotes the text after trimming, so the blanks passed in do not appear.
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace nx
