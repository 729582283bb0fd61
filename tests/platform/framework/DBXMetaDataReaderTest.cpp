/*
 * Tests the SQL scanner, the quoting and version helpers, the writable value and the base metadata
 * reader without a database. A recording context takes the provider's place: it keeps the text,
 * parameter names and parameter values of each query, and answers with the rows a test has queued.
 * A small reader subclass returns plain words as its SQL, so a test can see which collection was
 * asked for and what was bound to it. A test sets the context on the reader before fetching, and
 * queues rows again before a further query, because the context clears them after use.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/framework/DBXMetaDataReader.h"
#include "platform/framework/DBXSqlScanner.h"

namespace nx {
namespace {

namespace Tok = TDBXSqlToken;
namespace T = TDBXDataTypes;

std::string Narrow(std::u16string_view s) { return UnicodeToAnsi(s); }

// ---------------------------------------------------------------------------
// Scanner
// ---------------------------------------------------------------------------

struct TToken {
  int32_t Token;
  std::u16string Text;
  bool operator==(const TToken&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TToken& t) {
  return os << t.Token << ":" << Narrow(t.Text);
}

// Restarts the scanner on the text and collects tokens until Eos, which is not part of the result.
// GetId is read straight after NextToken because it describes the token just taken. Init leaves
// the registered words in place, so one scanner can serve many texts.
std::vector<TToken> Scan(TDBXSqlScanner& s, std::u16string_view text, int32_t start = 0) {
  s.Init(text, start);
  std::vector<TToken> tokens;
  for (int32_t t; (t = s.NextToken()) != Tok::Eos;) tokens.push_back({t, s.GetId()});
  return tokens;
}

TEST(DBXSqlScanner, SplitsSqlIntoTokens) {
  TDBXSqlScanner s(u"`", u"`", u"`");
  // NextToken returns the given number for this word in any letter case. The whole word has to
  // match: beginx stays a plain identifier.
  s.RegisterId(u"BEGIN", 4);
  s.RegisterId(u"utf8", 10);
  struct TCase {
    const char* Name;
    const char16_t* Text;
    std::vector<TToken> Tokens;
  };
  // The expected texts have their quotes removed and doubled quotes or escapes resolved: `a``b`
  // becomes a`b. A single minus is a symbol, so 1-2 gives three tokens, while 1.5 is one number.
  // An open quote at the end of the text is no error; the rest becomes the token.
  const std::vector<TCase> cases = {
      {"keywords_ignore_case", u"begin Begin UTF8 beginx",
       {{4, u"begin"}, {4, u"Begin"}, {10, u"UTF8"}, {Tok::Id, u"beginx"}}},
      {"quoted_identifier_doubled_suffix", u"`a``b` `BEGIN`",
       {{Tok::Id, u"a`b"}, {Tok::Id, u"BEGIN"}}},
      {"literals_doubled_quotes_and_escapes", u"'it''s' \"x\"\"y\" 'a\\'b'",
       {{Tok::String, u"it's"}, {Tok::String, u"x\"y"}, {Tok::String, u"a'b"}}},
      {"numbers_and_punctuation", u"decimal(10,2)=1.5;",
       {{Tok::Id, u"decimal"}, {Tok::OpenParen, u"("}, {Tok::Number, u"10"}, {Tok::Comma, u","},
        {Tok::Number, u"2"}, {Tok::CloseParen, u")"}, {Tok::Symbol, u"="}, {Tok::Number, u"1.5"},
        {Tok::Symbol, u";"}}},
      {"comments_skipped", u"a /* b */ c -- d\ne # f\ng", 
       {{Tok::Id, u"a"}, {Tok::Id, u"c"}, {Tok::Id, u"e"}, {Tok::Id, u"g"}}},
      {"minus_is_no_comment", u"1-2", {{Tok::Number, u"1"}, {Tok::Symbol, u"-"}, {Tok::Number, u"2"}}},
      {"unterminated_quote_runs_to_the_end", u"`ab", {{Tok::Id, u"ab"}}},
      {"empty", u"", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Scan(s, c.Text), c.Tokens);
  }
}

TEST(DBXSqlScanner, QuotedWordsAreNoKeywordsAndLookAheadDoesNotMove) {
  TDBXSqlScanner s(u"`", u"`", u"`");
  s.RegisterId(u"IN", 5);
  // The first IN is quoted and comes back as an identifier although the word is registered; the
  // second, without quotes, gives 5.
  s.Init(u"`IN` IN x", 0);
  EXPECT_EQ(s.NextToken(), Tok::Id);
  EXPECT_TRUE(s.IsQuotedId());
  // Looking ahead reports the second IN, but GetId and IsQuotedId must go on describing the first
  // until NextToken moves.
  EXPECT_EQ(s.LookAtNextToken(), 5);
  EXPECT_EQ(s.GetId(), u"IN");
  EXPECT_TRUE(s.IsQuotedId());
  EXPECT_EQ(s.NextToken(), 5);
  EXPECT_FALSE(s.IsQuotedId());
  // Offset 4 starts just behind "abc ", so that word is not reported.
  EXPECT_EQ(Scan(s, u"abc CONSTRAINT x", 4), (std::vector<TToken>{{Tok::Id, u"CONSTRAINT"},
                                                                  {Tok::Id, u"x"}}));
  // A start beyond the end of the text gives no tokens instead of an error.
  EXPECT_EQ(Scan(s, u"abc", 99), std::vector<TToken>{});
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

TEST(DBXMetaDataUtil, QuoteIdentifierDoublesTheSuffix) {
  // Besides the enclosing pair, the quotes inside the name are doubled: two back-quotes become
  // four, plus two around them makes six. An empty name still gets its pair.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"t", u"`t`"}, {u"a`b", u"`a``b`"}, {u"``", u"``````"}, {u"", u"``"}, {u"it's", u"`it's`"}};
  for (const auto& [name, quoted] : cases)
    EXPECT_EQ(TDBXMetaDataUtil::QuoteIdentifier(name, u"`", u"`", u"`"), quoted) << Narrow(name);
  // With different prefix and suffix the suffix is the one doubled, since it is what would end the
  // name too early.
  EXPECT_EQ(TDBXMetaDataUtil::QuoteIdentifier(u"a]b", u"\"", u"[", u"]"), u"[a]]b]");
  // With empty prefix and suffix, the quote character is used on both sides and doubled inside.
  EXPECT_EQ(TDBXMetaDataUtil::QuoteIdentifier(u"a\"b", u"\"", u"", u""), u"\"a\"\"b\"");
}

TEST(DBXMetaData, ServerVersionInFrameworkForm) {
  // The form has two, two and four digits, so that alphabetical order is also version order. A
  // leading 5.5.5- is dropped when another version follows it, but 5.5.5 alone is kept. Missing
  // parts count as zero, as does text without a number.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"10.11.19-MariaDB-0+deb12u1", u"10.11.0019"},
      {u"5.5.5-10.11.19-MariaDB-0+deb12u1", u"10.11.0019"},
      {u"5.5.5", u"05.05.0005"},
      {u"5.0.6-beta-log", u"05.00.0006"},
      {u"8.0", u"08.00.0000"},
      {u"", u"00.00.0000"},
      {u"garbage", u"00.00.0000"}};
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(ToFrameworkVersion(given), expected) << Narrow(given);
}

TEST(DBXWritableValue, ConvertsBetweenKinds) {
  TDBXWritableValue v;
  EXPECT_TRUE(v.IsNull());
  // A null reads as an empty string, so IsNull is needed to tell the two apart.
  EXPECT_EQ(v.GetString(), u"");
  v.SetString(u"42");
  EXPECT_EQ(v.GetInt32(), 42);
  EXPECT_TRUE(v.GetBoolean());
  v.SetString(u"0");
  EXPECT_FALSE(v.GetBoolean());
  v.SetString(u"TRUE");
  EXPECT_TRUE(v.GetBoolean());
  // TRUE is accepted as a boolean word but does not turn into 1 when read as a number.
  EXPECT_THROW(v.GetInt32(), EConvertError);
  v.SetString(u"maybe");
  EXPECT_THROW(v.GetBoolean(), EConvertError);
  // 4294967291 is 2^32 - 5. It exceeds the 32-bit maximum of 2147483647, so GetInt32 has to raise
  // instead of wrapping round to -5.
  v.SetInt64(4294967291LL);
  EXPECT_EQ(v.GetString(), u"4294967291");
  EXPECT_THROW(v.GetInt32(), EConvertError);
  TDBXWritableValue typed;
  typed.SetAs(v, T::Int64Type);
  EXPECT_EQ(typed.GetInt64(), 4294967291LL);
  v.SetNull();
  // The target still holds a number here; assigning from a null must clear it, whatever type is
  // asked for.
  typed.SetAs(v, T::BooleanType);
  EXPECT_TRUE(typed.IsNull());
}

// ---------------------------------------------------------------------------
// Base reader
// ---------------------------------------------------------------------------

class TRecordingContext : public TDBXProviderContext {
 public:
  // Tests of version rules change this before the reader is first used.
  std::u16string Version = u"5.1.0";
  // This list, Names and Values grow together: the same index in all three belongs to the same
  // query.
  std::vector<std::u16string> Sql;
  std::vector<std::vector<std::u16string>> Names;
  std::vector<std::vector<TDBXParameterValue>> Values;
  std::vector<std::vector<std::u16string>> Rows;  // of the next result

  TDBXTablePtr ExecuteQuery(const std::u16string& sql, const std::vector<std::u16string>& names,
                            const std::vector<TDBXParameterValue>& values) override {
    Sql.push_back(sql);
    Names.push_back(names);
    Values.push_back(values);
    TDBXColumnSet columns;
    // The first queued row sets the number of columns, so the rows of one result need equal
    // lengths. Without rows the table still gets one column.
    for (size_t i = 0; i < (Rows.empty() ? 1 : Rows[0].size()); ++i)
      columns.push_back({u"C", T::WideStringType, 64});
    auto t = std::make_unique<TDBXMemoryTable>(u"R", columns);
    for (auto& r : Rows) {
      TDBXMemoryTable::TRow row;
      for (auto& cell : r) {
        row.emplace_back();
        // A new cell starts as null, and the text <null> leaves it so; an empty string would be
        // stored as a real value.
        if (cell != u"<null>") row.back().SetString(cell);
      }
      t->AddRow(std::move(row));
    }
    // The next query gets an empty table unless the test queues rows again.
    Rows.clear();
    return t;
  }
  std::u16string GetVendorProperty(const std::u16string& name) override {
    // Properties other than the product version are answered with an empty string.
    return name == u"ProductVersion" ? Version : std::u16string();
  }
};

class TTestBaseReader : public TDBXBaseMetaDataReader {
 public:
  // The SQL getters return marker words; they are compared with the recorded text and never run.
  std::u16string GetSqlForTables() const override { return u"TABLES"; }
  std::u16string GetSqlForColumns() const override { return u"COLUMNS"; }
  std::u16string GetSqlForProcedureParameters() const override { return u"PARAMETERS"; }
  // This is the value expected in the TABLES parameter when tables are requested.
  std::u16string GetTableType() const override { return u"BASE TABLE"; }
  TDBXDataTypeDescriptions GetDataTypeDescriptions() override {
    TDBXDataTypeDescriptions d;
    auto add = [&](const char16_t* name, int32_t code, int64_t size, const char16_t* maxVersion,
                   const char16_t* minVersion, int32_t flags) {
      // The maximum version comes before the minimum in this argument list; swapping them would
      // turn the ranges below around.
      d.push_back(std::make_unique<TDBXDataTypeDescription>(name, code, size, name, u"", -1, -1,
                                                            u"", u"", maxVersion, minVersion,
                                                            flags));
    };
    // Two descriptions share the name vc with adjoining ranges, one up to 05.00.0002 and one from
    // 05.00.0003, so a given version admits exactly one. An empty bound is open.
    add(u"vc", T::AnsiStringType, 254, u"05.00.0002", u"", 0);
    add(u"vc", T::AnsiStringType, 65533, u"", u"05.00.0003", 0);
    add(u"wide", T::WideStringType, 10, u"", u"", TDBXTypeFlag::Long);
    add(u"num", T::Int32Type, 10, u"", u"", TDBXTypeFlag::FixedLength | TDBXTypeFlag::Unsigned);
    return d;
  }
};

TEST(DBXBaseMetaDataReader, BindsRequestedTableTypesAsTheServerNamesThem) {
  struct TCase {
    const char16_t* Types;
    std::vector<TDBXParameterValue> TypeValues;  // TABLES, VIEWS, SYSTEM_VIEWS, SYSTEM_TABLES
  };
  const TDBXParameterValue null;
  // An empty list requests all four kinds. Otherwise the kinds named get the server's word and the
  // others stay null. Both semicolon and comma separate names, case and blanks do not matter, and
  // SYNONYM has no parameter here, so it binds nothing.
  const std::vector<TCase> cases = {
      {u"", {u"BASE TABLE", u"VIEW", u"SYSTEM VIEW", u"SYSTEM TABLE"}},
      {u"TABLE", {u"BASE TABLE", null, null, null}},
      {u"view; SystemTable", {null, u"VIEW", null, u"SYSTEM TABLE"}},
      {u"SYSTEMVIEW,SYNONYM", {null, null, u"SYSTEM VIEW", null}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Types));
    TRecordingContext context;
    TTestBaseReader reader;
    reader.SetContext(&context);
    reader.FetchTables(u"db", u"", u"t", c.Types);
    ASSERT_EQ(context.Sql, std::vector<std::u16string>{u"TABLES"});
    EXPECT_EQ(context.Names[0],
              (std::vector<std::u16string>{u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME",
                                           u"TABLES", u"VIEWS", u"SYSTEM_VIEWS",
                                           u"SYSTEM_TABLES"}));
    // The empty schema name is expected as null, not as an empty string.
    std::vector<TDBXParameterValue> expected = {u"db", null, u"t"};
    expected.insert(expected.end(), c.TypeValues.begin(), c.TypeValues.end());
    EXPECT_EQ(context.Values[0], expected);
  }
}

TEST(DBXBaseMetaDataReader, TypeHashTakesTheDescriptionTheServerAdmits) {
  // Both edges of the ranges are tried: 5.0.2 is still in the first and 5.0.3 already in the
  // second. 10.11.19 shows that versions are not compared as raw text, where "10" would sort
  // before "5".
  const std::vector<std::pair<std::u16string, int64_t>> cases = {
      {u"5.0.2", 254}, {u"5.0.3", 65533}, {u"10.11.19", 65533}, {u"4.1.0", 254}};
  for (const auto& [version, size] : cases) {
    TRecordingContext context;
    context.Version = version;
    TTestBaseReader reader;
    reader.SetContext(&context);
    const TDBXDataTypeDescription* d = reader.FindDescription(u"VC");
    ASSERT_NE(d, nullptr) << Narrow(version);
    EXPECT_EQ(d->GetColumnSize(), size) << Narrow(version);
    EXPECT_EQ(reader.FindDescription(u"none"), nullptr);
    // Of the four descriptions two share a name and one of those is ruled out by version, which
    // leaves three.
    EXPECT_EQ(reader.GetDataTypeHash().size(), 3u);
  }
}

TEST(DBXBaseMetaDataReader, CompareVersionAndCollectionsWithoutStatement) {
  TRecordingContext context;
  context.Version = u"5.0.6";
  TTestBaseReader reader;
  reader.SetContext(&context);
  EXPECT_EQ(reader.CompareVersion(u"05.00.0006"), 0);
  EXPECT_LT(reader.CompareVersion(u"05.01.0000"), 0);
  EXPECT_GT(reader.CompareVersion(u"04.01.0000"), 0);
  // The test reader supplies no SQL for views. The result is then an empty table under the
  // collection's name, and no statement reaches the context.
  TDBXTablePtr views = reader.FetchCollection(u"GetViews");
  EXPECT_EQ(views->GetDBXTableName(), u"Views");
  EXPECT_FALSE(views->Next());
  EXPECT_TRUE(context.Sql.empty());
  EXPECT_THROW(reader.FetchCollection(u"GetNothing"), EDBXMetaDataError);
}

TEST(DBXBaseMetaDataReader, FetchCollectionSplitsQualifiedAndQuotedNames) {
  TRecordingContext context;
  TTestBaseReader reader;
  reader.SetContext(&context);
  // Dots separate catalog, schema and table except inside quotes, so "s.x" remains one name, and
  // the doubled quote leaves t"1. The last word is the table type, and surplus blanks are ignored.
  reader.FetchCollection(u"  GetTables cat.\"s.x\".\"t\"\"1\"   VIEW ");
  const TDBXParameterValue null;
  EXPECT_EQ(context.Values.at(0), (std::vector<TDBXParameterValue>{u"cat", u"s.x", u"t\"1", null,
                                                                    u"VIEW", null, null}));
}

TEST(DBXColumnsTableCursor, CompletesDataTypeColumnsByTypeName) {
  TRecordingContext context;
  TTestBaseReader reader;
  reader.SetContext(&context);
  // Columns: type name at 4, the computed columns at 12 to 16.
  std::vector<std::u16string> row(17, u"<null>");
  row[4] = u"num";
  // The row is copied into the queue, so it can be reused with another type name.
  context.Rows = {row};
  row[4] = u"WIDE";
  context.Rows.push_back(row);
  row[4] = u"other";
  context.Rows.push_back(row);
  TDBXTablePtr columns = reader.FetchColumns(u"", u"", u"t");
  struct TExpected {
    int32_t Code;
    bool Fixed, Unicode, Long, Unsigned;
  };
  // The first two names are found, WIDE in spite of its case. Its Unicode value follows from the
  // wide string type, as its description sets only the Long flag. A name without description gives
  // UnknownType and false throughout.
  for (TExpected e : {TExpected{T::Int32Type, true, false, false, true},
                      TExpected{T::WideStringType, false, true, true, false},
                      TExpected{T::UnknownType, false, false, false, false}}) {
    ASSERT_TRUE(columns->Next());
    EXPECT_EQ(columns->GetValue(12).GetInt32(), e.Code);
    EXPECT_EQ(columns->GetValue(13).GetBoolean(), e.Fixed);
    EXPECT_EQ(columns->GetValue(14).GetBoolean(), e.Unicode);
    EXPECT_EQ(columns->GetValue(15).GetBoolean(), e.Long);
    EXPECT_EQ(columns->GetValue(16).GetBoolean(), e.Unsigned);
  }
  EXPECT_FALSE(columns->Next());

  // Procedure parameters keep the data-type values the source gives.
  std::vector<std::u16string> param(15, u"<null>");
  param[5] = u"num";
  param[12] = u"1";   // Unicode given
  param[14] = u"0";   // unsigned given
  context.Rows = {param};
  TDBXTablePtr params = reader.FetchProcedureParameters(u"", u"", u"p", u"");
  ASSERT_TRUE(params->Next());
  // The type code was left null in the row, so it is filled in from the description of num.
  EXPECT_EQ(params->GetValue(10).GetInt32(), T::Int32Type);
  EXPECT_TRUE(params->GetValue(11).GetBoolean());
  // The description of num says not Unicode but unsigned. The row says the opposite on both, and
  // the row wins.
  EXPECT_TRUE(params->GetValue(12).GetBoolean());
  EXPECT_FALSE(params->GetValue(14).GetBoolean());
  // The collection has 15 columns, so 14 is the last valid ordinal.
  EXPECT_THROW(params->GetValue(15), EDBXMetaDataError);
}

// Values are fetched by zero-based position, so inserting or moving a column shifts the meaning of
// those behind it. Checking chosen ordinals together with the total count reveals such a shift.
TEST(DBXMetaDataCollectionColumns, OrdinalsOfTheCollections) {
  struct TCase {
    const char16_t* Collection;
    std::vector<std::pair<int32_t, const char16_t*>> Columns;
    size_t Count;
  };
  const std::vector<TCase> cases = {
      {u"Tables", {{2, u"TableName"}, {3, u"TableType"}}, 4},
      {u"Columns", {{4, u"TypeName"}, {8, u"DefaultValue"}, {12, u"DbxDataType"}, {16, u"IsUnsigned"}}, 17},
      {u"Indexes", {{4, u"ConstraintName"}, {7, u"IsAscending"}}, 8},
      {u"IndexColumns", {{5, u"Ordinal"}}, 7},
      {u"ForeignKeyColumns", {{7, u"PrimaryTableName"}, {10, u"Ordinal"}}, 11},
      {u"ProcedureSources", {{4, u"Definition"}, {5, u"ExternalDefinition"}}, 6},
      {u"ProcedureParameters", {{5, u"TypeName"}, {10, u"DbxDataType"}, {14, u"IsUnsigned"}}, 15},
  };
  for (const TCase& c : cases) {
    const TDBXColumnSet& set = TDBXMetaDataCollectionColumns::Get(c.Collection);
    EXPECT_EQ(set.size(), c.Count) << Narrow(c.Collection);
    for (const auto& [ordinal, name] : c.Columns)
      EXPECT_EQ(set.at(static_cast<size_t>(ordinal)).Name, name) << Narrow(c.Collection);
  }
  EXPECT_THROW(TDBXMetaDataCollectionColumns::Get(u"Nothing"), EDBXMetaDataError);
}

}  // namespace
}  // namespace nx
