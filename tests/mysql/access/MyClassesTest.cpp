/*
 * Checks MySQL name quoting and splitting, table lists of queries, text conversion into fixed-size
 * buffers, and database error texts, all without a server. Case tables hold an input with its
 * expected result, and a trace or message names the row that fails. Name tests use the shared
 * MySQLInfo() instance, while table parsing needs an instance created with a parser class.
 * Conversion tests write into a Dest, then compare the returned length, the content and the guard
 * bytes behind it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Utf16Text.h"
#include "mysql/access/MyClasses.h"

namespace nx {
namespace {


TEST(MySQLInfo, QuoteUnQuoteIsQuoted) {
  struct Case {
    const char* Value;
    // True only when one pair of quotes encloses the whole text. In `a`; DROP TABLE x; `b` the
    // second back quote already ends the name, so the text counts as unquoted although it starts
    // and ends with one.
    bool Quoted;
    // Existing quotes are removed first, then each inner back quote is doubled and the result
    // enclosed. So 'a`b' becomes `a``b`, and a lone back quote becomes four: opening, doubled,
    // closing.
    const char* Quote;
    // Text that is not quoted comes back unchanged; in quoted text a doubled quote of the
    // enclosing kind becomes one.
    const char* UnQuote;
  } cases[] = {
      {"order", false, "`order`", "order"},
      {"a`b", false, "`a``b`", "a`b"},
      {"`a``b`", true, "`a``b`", "a`b"},
      {"`x`", true, "`x`", "x"},
      {"\"x\"", true, "`x`", "x"},                 // a string to MySQL: back-quoted
      {"'x'", true, "`x`", "x"},
      {"\"a\"\"b\"", true, "`a\"b`", "a\"b"},
      {"'a`b'", true, "`a``b`", "a`b"},
      {"`", false, "````", "`"},
      {"x", false, "`x`", "x"},
      {"", false, "``", ""},
      {"`a`; DROP TABLE x; `b`", false, "```a``; DROP TABLE x; ``b```", "`a`; DROP TABLE x; `b`"},
      {"`a` OR 1=1 -- `", false, "```a`` OR 1=1 -- ```", "`a` OR 1=1 -- `"},
      {"\"a\" OR \"1\"", false, "`\"a\" OR \"1\"`", "\"a\" OR \"1\""},
  };
  const TMySQLInfo& info = MySQLInfo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(info.IsQuoted(W(c.Value)), c.Quoted);
    EXPECT_EQ(U8(info.Quote(W(c.Value))), c.Quote);
    EXPECT_EQ(U8(info.UnQuote(W(c.Value))), c.UnQuote);
  }
}

// The quoted form of any name is one back-quoted identifier to the MySQL
// lexer, and the lexer gives the name back through UnQuote.
TEST(MySQLInfo, QuotedNameIsOneIdentifierToTheLexer) {
  const char* names[] = {"`a`; DROP TABLE x; `b`", "a`b", "`", "x` OR `1", "plain", "größe",
                         "with blank", "\"s\"", "'s'"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::u16string quoted = MySQLInfo().Quote(W(name));
    // The plain word after the name marks where it should end. If the quoting let part of the name
    // out, the lexer would return another token first and the loop would stop there.
    auto p = NewParser<TMyParser>(quoted + u" next");
    std::u16string lexem;
    std::u16string covered;
    // Pieces are joined, so the check holds whether the lexer returns the name whole or as several
    // back-quoted parts.
    while (p->GetNext(lexem) == TokenIdent && lexem != u"next") {
      EXPECT_EQ(lexem.front(), u'`');
      covered += lexem;
    }
    EXPECT_EQ(lexem, u"next");
    EXPECT_EQ(covered, quoted);
  }
}

TEST(MySQLInfo, NormalizeAndQuoteIfNeed) {
  struct Case {
    const char* Value;
    // With both flags false a part is quoted only if it needs it, so db.t stays as it is while my
    // db.t 1 gets quotes around each part. QuoteNames quotes every part, and UnQuoteNames removes
    // the quotes.
    bool QuoteNames, UnQuoteNames;
    const char* Result;
  } cases[] = {
      {"db.t", false, false, "db.t"},
      {"db.t", true, false, "`db`.`t`"},
      {"`my db`.t", false, true, "my db.t"},
      {"my db.t 1", false, false, "`my db`.`t 1`"},
      {"\"x\"", false, false, "`x`"},
      {"'x'.y", true, false, "`x`.`y`"},
      {"`a`; DROP TABLE x; `b`", false, false, "```a``; DROP TABLE x; ``b```"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(U8(MySQLInfo().NormalizeName(W(c.Value), c.QuoteNames, c.UnQuoteNames)), c.Result);
  }
  EXPECT_EQ(U8(MySQLInfo().QuoteIfNeed(u"t_1")), "t_1");
  EXPECT_EQ(U8(MySQLInfo().QuoteIfNeed(u"t-1")), "`t-1`");
  EXPECT_EQ(U8(MySQLInfo().QuoteIfNeed(u"`t`")), "`t`");
  // Single quotes would make this a string to MySQL, so they are replaced by back quotes, while a
  // name already in back quotes is kept.
  EXPECT_EQ(U8(MySQLInfo().QuoteIfNeed(u"'t'")), "`t`");
}

TEST(MySQLInfo, SplitObjectName) {
  struct Case {
    const char* Name;
    // The part before the last one; of a.b.c only b and c are kept. A dot inside quotes does not
    // split, and the parts keep their quotes.
    const char* Catalog;
    const char* ObjName;
  } cases[] = {
      {"db1.t1", "db1", "t1"},
      {"t1", "", "t1"},
      {"`my.db`.`t.1`", "`my.db`", "`t.1`"},
      {"a.b.c", "b", "c"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSQLObjectInfo info;
    MySQLInfo().SplitObjectName(W(c.Name), info);
    EXPECT_EQ(U8(info.Catalog), c.Catalog);
    // MySQL's database name goes to Catalog, so Schema stays empty even for a three-part name.
    EXPECT_EQ(info.Schema, u"");
    EXPECT_EQ(U8(info.Name), c.ObjName);
    // Filled beforehand to show that the overload overwrites both outputs: for t1 the database
    // must become empty, not keep the old text.
    std::u16string db = u"stale";
    std::u16string obj = u"stale";
    MySQLInfo().SplitObjectName(W(c.Name), db, obj);
    EXPECT_EQ(U8(db), c.Catalog);
    EXPECT_EQ(U8(obj), c.ObjName);
  }
}

TEST(MySQLInfo, NamesFromListAndSettings) {
  std::vector<std::u16string> names = {u"a", u"b c", u"`d`"};
  EXPECT_EQ(U8(MySQLInfo().NamesFromList(names, false, u";")), "a,b c,`d`");
  // With true, names are quoted only where needed: a stays bare, b c gains quotes and `d` is not
  // quoted twice.
  EXPECT_EQ(U8(MySQLInfo().NamesFromList(names, true, u" | ")), "a,`b c`,`d`");
  EXPECT_EQ(MySQLInfo().LeftQuote(), u'`');
  EXPECT_EQ(MySQLInfo().RightQuote(), u'`');
  EXPECT_TRUE(MySQLInfo().IsCursorSQLType(lxSHOW));
  // SELECT gives false here, so this method alone cannot tell whether a statement returns rows.
  EXPECT_FALSE(MySQLInfo().IsCursorSQLType(lxSELECT));
  // The shared instance has no parser class; one created through the class object gets the parser
  // class passed to it.
  EXPECT_EQ(MySQLInfo().ParserClass(), nullptr);
  std::unique_ptr<TSQLInfo> made = TMySQLInfo::StaticClass().Create(&TMyParser::StaticClass());
  EXPECT_EQ(made->ClassName(), "TMySQLInfo");
  EXPECT_EQ(made->ParserClass(), &TMyParser::StaticClass());
}

// The table list of a query under the MySQL lexer, where NATURAL and CROSS
// are keywords and UNION is no clause keyword.
TEST(MySQLInfo, TablesOfJoinsAndUnions) {
  struct TCase {
    const char* sql;
    // Pairs of name and alias in query order, with an empty alias for none. Join keywords must not
    // be taken as aliases, but the back-quoted `using` is one and keeps its quotes. After UNION no
    // further tables are collected.
    std::vector<std::pair<std::u16string, std::u16string>> tables;
  } cases[] = {
      {"select * from t1 join t2 using (id)", {{u"t1", u""}, {u"t2", u""}}},
      {"SELECT * FROM t1 a JOIN t2 b USING (id) JOIN t3 USING(y)", {{u"t1", u"a"}, {u"t2", u"b"}, {u"t3", u""}}},
      {"select * from t1 natural join t2", {{u"t1", u""}, {u"t2", u""}}},
      {"select * from t1 natural left outer join t2 n", {{u"t1", u""}, {u"t2", u"n"}}},
      {"select * from t1 cross join t2 x", {{u"t1", u""}, {u"t2", u"x"}}},
      {"select * from t1 union select * from t2", {{u"t1", u""}}},
      {"select * from `t1` union all select 1", {{u"`t1`", u""}}},
      {"select * from t1 `using` join t2 on 1", {{u"t1", u"`using`"}, {u"t2", u""}}},
      {"select * from t1 straight_join t2 s on t1.a = s.a", {{u"t1", u""}, {u"t2", u"s"}}},
  };
  const std::unique_ptr<TSQLInfo> info = TMySQLInfo::StaticClass().Create(&TMyParser::StaticClass());
  for (const TCase& c : cases) {
    TNxTablesInfo tables;
    info->ParseTablesInfo(W(c.sql), tables);
    std::vector<std::pair<std::u16string, std::u16string>> got;
    for (int32_t i = 0; i < tables.Count(); ++i) got.emplace_back(tables[i]->TableName(), tables[i]->TableAlias());
    EXPECT_EQ(got, c.tables) << c.sql;
  }
}

TEST(MyTableInfo, ListEntriesKeepTheirFullName) {
  TNxTablesInfo tables(&TMyTableInfo::StaticClass());
  TNxTableInfo* entry = tables.Add();
  // Fatal, because the static_casts below are valid only if the list created entries of this
  // class.
  ASSERT_TRUE(entry->InheritsFrom(TMyTableInfo::StaticClass()));
  entry->SetTableName(u"t1");
  EXPECT_EQ(entry->TableNameFull(), u"");  // not the base class's table name
  entry->SetTableNameFull(u"db1.t1");
  EXPECT_EQ(entry->TableNameFull(), u"db1.t1");
  EXPECT_EQ(static_cast<TMyTableInfo*>(entry)->FTableNameFull, u"db1.t1");
  // The lookup ignores case and goes by the table name, not by the full name set above.
  EXPECT_EQ(tables.IndexByName(u"T1"), 0);
  EXPECT_EQ(static_cast<TMyTableInfo*>(entry)->FTimestampField, nullptr);
}

TEST(MyClasses, GenerateTableName) {
  struct Case {
    const char* Database;
    const char* Table;
    // The database is left out when it is empty or equals this default exactly, so Test is kept
    // against test. Each part that remains is quoted only if it needs it.
    const char* Default;
    const char* Result;
  } cases[] = {
      {"test", "t", "test", "t"},
      {"test", "t", "other", "test.t"},
      {"Test", "t", "test", "Test.t"},  // case-sensitive
      {"", "t", "test", "t"},
      {"my db", "my t", "x", "`my db`.`my t`"},
      {"d`b", "t`; drop", "", "`d``b`.`t``; drop`"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U8(GenerateTableName(W(c.Database), W(c.Table), W(c.Default))), c.Result)
        << c.Database << "." << c.Table;
}

// A destination with a guard area after it: nothing may be written there.
struct Dest {
  std::vector<uint8_t> Bytes;
  size_t Size;
  // Eight bytes beyond the usable size hold the 0xAB pattern, so a write past the end changes them
  // without leaving the vector.
  explicit Dest(size_t size) : Bytes(size + 8, 0xAB), Size(size) {}
  bool GuardIntact() const {
    for (size_t i = Size; i < Bytes.size(); ++i)
      if (Bytes[i] != 0xAB) return false;
    return true;
  }
  // Takes a length in bytes, as the conversions return it, and copies half as many units; memcpy
  // is used because the storage is a byte array.
  std::u16string Units(int32_t bytes) const {
    std::u16string s(static_cast<size_t>(bytes) / 2, u'\0');
    std::memcpy(s.data(), Bytes.data(), s.size() * 2);
    return s;
  }
};

TEST(MyClasses, Utf8ToWs) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x80
  // escape.
  const std::string smile = "a\xF0\x9F\x98\x80" "b";  // a, a surrogate pair, b
  struct Case {
    std::string Source;
    // Counted in bytes, two per unit, and an odd last byte stays unused: abc into 5 bytes gives ab
    // and returns 4.
    uint32_t DestBytes;
    // The terminator takes its room first and counts in the result. With 6 bytes, three units, the
    // emoji case has two left for text: a fits, the pair does not, so a and the null give 4. One
    // byte cannot hold even the null, so the result is 0.
    bool AddNull;
    int32_t Result;
    // The explicit length keeps the trailing null, which a plain literal would lose when converted
    // to a string.
    std::u16string Units;
  } cases[] = {
      {"", 8, true, 2, std::u16string(1, u'\0')},
      {"", 8, false, 0, u""},
      {"", 1, true, 0, u""},
      {"abc", 8, true, 8, std::u16string(u"abc\0", 4)},
      {"abc", 6, false, 6, u"abc"},
      {"abc", 6, true, 6, std::u16string(u"ab\0", 3)},
      {"abc", 5, false, 4, u"ab"},
      {smile, 8, false, 8, u"a\U0001F600b"},
      {smile, 6, false, 6, u"a\U0001F600"},
      {smile, 4, false, 2, u"a"},  // no half pair
      {smile, 6, true, 4, std::u16string(u"a\0", 2)},
      {"\xC3", 4, true, 4, std::u16string(u"\xFFFD\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Source + " into " + std::to_string(c.DestBytes));
    Dest d(c.DestBytes);
    int32_t r = Utf8ToWs(d.Bytes.data(), c.DestBytes, c.Source.data(),
                         static_cast<uint32_t>(c.Source.size()), c.AddNull);
    EXPECT_EQ(r, c.Result);
    EXPECT_EQ(d.Units(r), c.Units);
    EXPECT_TRUE(d.GuardIntact());
  }
}

TEST(MyClasses, WsToAnsiAndAnsiToWs) {
  const std::u16string wide = u"aé\U0001F600";  // 1 + 2 + 4 UTF-8 bytes
  struct ToAnsi {
    // In bytes. With 7 and a terminator, 6 remain for text: a and é take 3, the four-byte emoji no
    // longer fits, and 3 bytes plus the null are written.
    uint32_t DestLen;
    bool AddNull;
    std::string Result;  // written bytes
  } toAnsi[] = {
      {16, true, std::string("a\xC3\xA9\xF0\x9F\x98\x80", 7) + '\0'},
      {7, false, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {7, true, std::string("a\xC3\xA9", 3) + '\0'},
      {2, false, "a"},  // no half character
      {1, true, std::string(1, '\0')},
      {0, true, ""},
  };
  for (const ToAnsi& c : toAnsi) {
    SCOPED_TRACE(c.DestLen);
    Dest d(c.DestLen);
    int32_t r = WsToAnsi(d.Bytes.data(), c.DestLen, wide.data(),
                         static_cast<uint32_t>(wide.size() * 2), c.AddNull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.Bytes.data()), static_cast<size_t>(r)),
              c.Result);
    EXPECT_TRUE(d.GuardIntact());
  }

  const std::string ansi = "a\xC3\xA9\xF0\x9F\x98\x80";
  struct ToWide {
    // The capacity is in units here but the result is in bytes, so Dest is made twice as large.
    // With 4 units and a terminator three remain; a and é leave one, too few for the pair.
    uint32_t DestLen;  // units
    bool AddNull;
    std::u16string Units;
  } toWide[] = {
      {8, true, wide + u'\0'},
      {4, false, wide},
      {4, true, std::u16string(u"aé\0", 3)},
      {3, false, u"aé"},  // no half pair
      {0, false, u""},
  };
  for (const ToWide& c : toWide) {
    SCOPED_TRACE(c.DestLen);
    Dest d(c.DestLen * 2);
    int32_t r = AnsiToWs(d.Bytes.data(), c.DestLen, ansi.data(), static_cast<uint32_t>(ansi.size()),
                         c.AddNull);
    EXPECT_EQ(r, static_cast<int32_t>(c.Units.size() * 2));
    EXPECT_EQ(d.Units(r), c.Units);
    EXPECT_TRUE(d.GuardIntact());
  }
}

TEST(MyClasses, DatabaseError) {
  try {
    DatabaseError("Field not found", "Query1");
    // Reached only if the call returns without throwing.
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Query1: Field not found");
  }
  try {
    DatabaseError("Field not found");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field not found");
  }
  try {
    // Here the component name comes first and the format after it, while DatabaseError takes the
    // message first.
    DatabaseErrorFmt("Cmd", "Field '%s' of %d", "x", 3);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cmd: Field 'x' of 3");
  }
}

}  // namespace
}  // namespace nx
