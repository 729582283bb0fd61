/*
 * Pins how SQL names are quoted, unquoted, normalized, split and listed, mostly as tables of
 * inputs with the exact text expected back. Most tests share one info object bound to a lexer
 * class, while the case-folding tests use small subclasses. Two tests feed results back through
 * that lexer, so that a name holding quotes, semicolons or comment marks is shown to stay a name
 * and not become further SQL. Helpers convert between the UTF-8 of the tables and the UTF-16 of
 * the API.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NxAccess.h"
#include "core/Utf16Text.h"

namespace nx {
namespace {


// Built on first use and then shared by the tests; the const reference keeps one test from
// changing settings another relies on.
const TSQLInfo& Info() {
  static TSQLInfo info(&TSQLParser::StaticClass());
  return info;
}

// Names from outside that must stay one identifier.
const char* const kHostileNames[] = {
    "\"a\"; DROP TABLE x; \"b\"",
    "a\"b",
    "\"",
    "\"\"\"",
    "\"abc",
    "abc\"",
    "\"a\"\"",
    "x\" or \"1\"=\"1",
    "\"a\".\"b\"; --",
};

// A value counts as quoted only if each quote between its outer pair is doubled. `"a"b"` has a
// single one inside, so Quote treats it as raw text, doubles all three quotes and wraps the
// result, and UnQuote returns it unchanged. A value that is already quoted passes through Quote as
// it stands, which keeps repeated quoting from piling up.
TEST(SQLInfo, QuoteUnQuoteIsQuoted) {
  struct Case {
    const char* Value;
    bool Quoted;          // IsQuoted
    const char* Quote;    // Quote
    const char* UnQuote;  // UnQuote
  } cases[] = {
      {"my_tab", false, "\"my_tab\"", "my_tab"},
      {"my tab", false, "\"my tab\"", "my tab"},
      {"", false, "\"\"", ""},
      {"\"my_tab\"", true, "\"my_tab\"", "my_tab"},
      {"\"a\"\"b\"", true, "\"a\"\"b\"", "a\"b"},
      {"\"\"", true, "\"\"", ""},
      {"\"\"\"\"", true, "\"\"\"\"", "\""},
      {"a\"b", false, "\"a\"\"b\"", "a\"b"},
      {"\"", false, "\"\"\"\"", "\""},
      {"\"\"\"", false, "\"\"\"\"\"\"\"\"", "\"\"\""},
      {"\"a\"b\"", false, "\"\"\"a\"\"b\"\"\"", "\"a\"b\""},
      {"\"a\"; DROP TABLE x; \"b\"", false, "\"\"\"a\"\"; DROP TABLE x; \"\"b\"\"\"",
       "\"a\"; DROP TABLE x; \"b\""},
      {"'x'", false, "\"'x'\"", "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    std::u16string v = W(c.Value);
    EXPECT_EQ(Info().IsQuoted(v), c.Quoted);
    EXPECT_EQ(U8(Info().Quote(v)), c.Quote);
    EXPECT_EQ(U8(Info().UnQuote(v)), c.UnQuote);
  }
  // Other quote characters than the dialect's.
  EXPECT_EQ(U8(Info().Quote(u"a]b", u'[', u']')), "[a]]b]");
  // A value already in the dialect's own quotes is left alone even when brackets are asked for.
  EXPECT_EQ(U8(Info().Quote(u"\"q\"", u'[', u']')), "\"q\"");
}

// Whatever the name, its quoted form is one quoted identifier: the lexer
// (which knows no doubled quotes) reads it as quoted identifiers that touch
// each other and cover it exactly, and unquoting gives the name back.
TEST(SQLInfo, QuotedNameIsOneIdentifier) {
  std::vector<std::string> names(std::begin(kHostileNames), std::end(kHostileNames));
  names.insert(names.end(), {"plain", "with blank", "\"ok\"", "\"o\"\"k\"", "größe", ""});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::u16string quoted = Info().Quote(W(name));
    auto p = NewParser<TSQLParser>(quoted + u" next");
    std::u16string lexem;
    std::u16string covered;
    // `a"b` is quoted as `"a""b"`, which this lexer reads as `"a"` at position 0 and `"b"` at
    // position 3. Requiring each start to equal the length covered so far rules out gaps, and the
    // trailing word shows that the lexer left the quotes where the name ended.
    while (p->GetNext(lexem) == TokenIdent && lexem != u"next") {
      EXPECT_EQ(lexem.front(), u'"');
      EXPECT_EQ(p->PrevPos(), static_cast<int64_t>(covered.size()));
      covered += lexem;
    }
    EXPECT_EQ(lexem, u"next");
    EXPECT_EQ(covered, quoted);
    EXPECT_TRUE(Info().IsQuoted(quoted));
    // Quote leaves an already quoted name as it is, so unquoting gives its inner text and not the
    // name: `"o""k"` would come back as `o"k`. The round trip therefore holds for the other names
    // only.
    if (!Info().IsQuoted(W(name))) {
      EXPECT_EQ(U8(Info().UnQuote(quoted)), name);
    }
  }
}

// No quotes are needed for an empty value, or for an ASCII letter followed by ASCII letters,
// digits, `_` or `$`. Keywords are not looked at, so `order` passes, and a value that already has
// quotes still reports true.
TEST(SQLInfo, QuotesNeeded) {
  struct Case {
    const char* Value;
    bool Needed;
  } cases[] = {
      {"", false},       {"x", false},    {"x_1$", false}, {"Ab9", false}, {"_x", true},
      {"1x", true},      {"$x", true},    {"a b", true},   {"a-b", true},  {"größe", true},
      {"\"x\"", true},   {"order", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Info().QuotesNeeded(W(c.Value)), c.Needed) << c.Value;
  EXPECT_EQ(U8(Info().QuoteIfNeed(u"x_1")), "x_1");
  EXPECT_EQ(U8(Info().QuoteIfNeed(u"_x")), "\"_x\"");
}

// Normalizing works part by part, splitting at full stops outside quotes. With both flags set,
// quotes are removed first and put back only where needed, so `"my_tab"` loses them and `"my tab"`
// keeps them. With unquoting alone, `"a.b".c` becomes `a.b.c`, which can no longer be split into
// its former parts.
TEST(SQLInfo, NormalizeName) {
  struct Case {
    const char* Value;
    bool QuoteNames, UnQuoteNames;
    const char* Result;
  } cases[] = {
      {"my_tab", false, false, "my_tab"},
      {"my tab", false, false, "\"my tab\""},
      {"\"my_tab\"", false, false, "\"my_tab\""},
      {"my_tab", true, false, "\"my_tab\""},
      {"my tab", true, false, "\"my tab\""},
      {"\"my_tab\"", true, false, "\"my_tab\""},
      {"my_tab", false, true, "my_tab"},
      {"my tab", false, true, "my tab"},
      {"\"my_tab\"", false, true, "my_tab"},
      {"my_tab", true, true, "my_tab"},
      {"my tab", true, true, "\"my tab\""},
      {"\"my_tab\"", true, true, "my_tab"},
      {"", true, true, ""},
      {"\"a b\".c", false, false, "\"a b\".c"},
      {"a.b c.d", false, false, "a.\"b c\".d"},
      {"a.b", true, false, "\"a\".\"b\""},
      {"\"a.b\".c", false, true, "a.b.c"},
      {"\"a\"\".b\".c", false, false, "\"a\"\".b\".c"},  // a doubled quote is no end
      {"\"a\"\"\".c", false, true, "a\".c"},
      {"\"a\"\".b\"", false, false, "\"a\"\".b\""},
      {"\"a\"; DROP TABLE x; \"b\"", false, false,
       "\"\"\"a\"\"; DROP TABLE x; \"\"b\"\"\""},
      {"\"a\".\"b\"; --", false, false, "\"a\".\"\"\"b\"\"; --\""},
      {"x.", false, false, "x."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(U8(Info().NormalizeName(W(c.Value), c.QuoteNames, c.UnQuoteNames)), c.Result);
  }
  EXPECT_EQ(U8(Info().NormalizeName(u"a b.c]d", u'[', u']', false, false)), "[a b].[c]]d]");
}

// Hostile names come out as identifiers only: every part the lexer reads is
// an identifier or a full stop.
TEST(SQLInfo, NormalizedHostileNamesStayNames) {
  for (const char* name : kHostileNames) {
    for (bool quoteNames : {false, true}) {
      SCOPED_TRACE(std::string(name) + (quoteNames ? " quoted" : ""));
      auto p = NewParser<TSQLParser>(Info().NormalizeName(W(name), quoteNames, false));
      // Comments have to be reported as tokens here; if they were skipped, a `--` that had slipped
      // out of its quotes would go unnoticed.
      p->SetOmitComment(false);
      std::u16string lexem;
      int32_t code;
      while ((code = p->GetNext(lexem)) != TokenEnd)
        EXPECT_TRUE(code == TokenIdent || code == lxPoint) << code << " " << U8(lexem);
    }
  }
}

// Overrides the identifier case alone; normalizing and the quote check pick it up through the
// virtual call.
class TUpperInfo : public TSQLInfo {
 public:
  TIdentCase IdentCase() const override { return icUpper; }
};
class TLowerInfo : public TSQLInfo {
 public:
  TIdentCase IdentCase() const override { return icLower; }
};

TEST(SQLInfo, CaseFoldingDialects) {
  TUpperInfo upper;
  TLowerInfo lower;
  EXPECT_EQ(U8(upper.NormalizeName(u"abc", false, false)), "ABC");
  EXPECT_TRUE(upper.QuotesNeeded(u"abc"));
  EXPECT_FALSE(upper.QuotesNeeded(u"ABC_1$"));
  // The unquoted part is folded first and then quoted for its non-ASCII letters, with `ß` left as
  // it is. The part that came quoted keeps its case.
  EXPECT_EQ(U8(upper.NormalizeName(W("größe.\"mixed\""), false, false)), "\"GRÖßE\".\"mixed\"");
  EXPECT_EQ(U8(upper.NormalizeName(u"abc", true, false)), "\"abc\"");  // quoting keeps the case
  EXPECT_EQ(U8(lower.NormalizeName(W("ÀBC.Def"), false, false)), "\"àbc\".def");
  EXPECT_TRUE(lower.QuotesNeeded(u"Abc"));
  EXPECT_FALSE(lower.QuotesNeeded(u"abc"));
}

// Parts are assigned from the right: name, schema, catalog. A fourth part further left is dropped,
// so `w.x.y.z` loses `w`, and a trailing full stop leaves the name empty.
TEST(SQLInfo, SplitObjectName) {
  struct Case {
    const char* Name;
    const char* Catalog;
    const char* Schema;
    const char* ObjName;
  } cases[] = {
      {"a.b.c", "a", "b", "c"},
      {"w.x.y.z", "x", "y", "z"},
      {"a.\"b.c\"", "", "a", "\"b.c\""},
      {"t", "", "", "t"},
      {"", "", "", ""},
      {"s.", "", "s", ""},
      {".t", "", "", "t"},
      {"\"a\"\".b\".c", "", "\"a\"\".b\"", "c"},
      {"\"a.b\".\"c.d\".\"e.f\"", "\"a.b\"", "\"c.d\"", "\"e.f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSQLObjectInfo info;
    // Filled beforehand to show that splitting clears the link and the synonym but leaves the flag
    // alone.
    info.DBLink = u"old";
    info.Synonym = u"old";
    info.Flag = 7;
    Info().SplitObjectName(W(c.Name), info);
    EXPECT_EQ(U8(info.Catalog), c.Catalog);
    EXPECT_EQ(U8(info.Schema), c.Schema);
    EXPECT_EQ(U8(info.Name), c.ObjName);
    EXPECT_TRUE(info.DBLink.empty());
    EXPECT_TRUE(info.Synonym.empty());
    EXPECT_EQ(info.Flag, 7);
  }
}

TEST(SQLInfo, NamesFromAndToList) {
  std::vector<std::u16string> names = {u"a", u"b c", u"\"d\""};
  EXPECT_EQ(U8(Info().NamesFromList(names, false, u", ")), "a, b c, \"d\"");
  EXPECT_EQ(U8(Info().NamesFromList(names, true, u";")), "a;\"b c\";\"d\"");
  EXPECT_EQ(U8(Info().NamesFromList({}, true, u",")), "");

  // Commas and semicolons both separate, outer blanks are trimmed and empty entries are dropped.
  // Normalizing strips the quotes before that check, so `""` disappears with it and stays as a
  // two-character name without it.
  struct Case {
    const char* Value;
    bool Normalized;
    std::vector<std::string> Names;
  } cases[] = {
      {"a, b;c", false, {"a", "b", "c"}},
      {",,", false, {}},
      {"", false, {}},
      {"  x  ", false, {"x"}},
      {"\"a b\" , \"c\"\"d\";\"\"", true, {"a b", "c\"d"}},
      {"\"a b\" , \"\"", false, {"\"a b\"", "\"\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    // The old entry must be gone afterwards: the list is replaced, not appended to.
    std::vector<std::u16string> list = {u"stale"};
    Info().NamesToList(W(c.Value), list, c.Normalized);
    std::vector<std::string> got;
    for (const auto& s : list) got.push_back(U8(s));
    EXPECT_EQ(got, c.Names);
  }
}

TEST(SQLInfo, SettingsAndConstruction) {
  EXPECT_EQ(U8(TSQLInfo::ToStringConst(u"O'Brien")), "'O''Brien'");
  EXPECT_EQ(U8(TSQLInfo::ToStringConst(u"")), "''");
  const TSQLInfo& info = DefaultSQLInfo();
  // The default info has no lexer class, so it can quote and normalize but not parse.
  EXPECT_EQ(info.ParserClass(), nullptr);
  EXPECT_EQ(info.LeftQuote(), u'"');
  EXPECT_EQ(info.RightQuote(), u'"');
  EXPECT_EQ(info.IdentCase(), icMixed);
  EXPECT_TRUE(info.ParamQuoteAllowed());
  EXPECT_EQ(info.ProcedureOverloadSeparator(), u':');
  EXPECT_FALSE(info.IsCursorSQLType(lxSELECT));
  EXPECT_FALSE(info.DetectReturningSQLType());

  const TSQLInfoClass* cls = &TSQLInfo::StaticClass();
  std::unique_ptr<TSQLInfo> made = cls->Create(&TSQLParser::StaticClass());
  EXPECT_EQ(made->ParserClass(), &TSQLParser::StaticClass());
}

}  // namespace
}  // namespace nx
