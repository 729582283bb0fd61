/*
 * Feeds SQL text to the MySQL parsers and compares what comes out with expected token streams.
 * Most cases go through Tokens, which drains a parser into one string of codes, texts and line
 * numbers, so a wrong split, a lost token or a miscounted line shows up as a text difference.
 * Settings such as comment skipping, backslash handling and the server version are made before the
 * first token is read. The remaining cases step through tokens by hand to check stepping back, the
 * keyword and clause tables, clause positions and creation through the class descriptor.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/NxFunctions.h"
#include "mysql/access/MyParser.h"

namespace nx {
namespace {

// "code:lexem@line" of every token up to the end, joined by " | ".
std::string Tokens(TParser& parser) {
  std::string out;
  std::u16string lexem;
  // The bound of 1000 reads turns a parser that never reports TokenEnd into a test failure instead
  // of an endless loop.
  for (int guard = 0; guard < 1000; ++guard) {
    int32_t code = parser.GetNext(lexem);
    if (code == TokenEnd) return out;
    if (!out.empty()) out += " | ";
    out += std::to_string(code) + ":" + Utf8Encode(lexem) + "@" + std::to_string(parser.CurrLine());
  }
  ADD_FAILURE() << "no end of text";
  return out;
}

// Name becomes the suffix of the generated test, so it must be unique and made of letters, digits
// and underscores.
struct LexCase {
  const char* Name;
  const char* Text;
  bool Comments;  // OmitComment off
  const char* Expected;
};

// Token codes: -102 unknown symbol, -103 identifier, -105 number, -106
// string, -108 comment.
const LexCase kCases[] = {
    {"apostrophe_with_escaped_quote", "'it\\'s' x", false, "-106:it\\'s@0 | -103:x@0"},
    {"double_quote_with_escaped_quote", "\"say \\\"hi\\\"\" x", false,
     "-106:say \\\"hi\\\"@0 | -103:x@0"},
    {"back_quote_with_escaped_quote", "`a\\`b` x", false, "-103:`a\\`b`@0 | -103:x@0"},
    {"escaped_backslash_ends_before_quote", "'a\\\\' x", false, "-106:a\\\\@0 | -103:x@0"},
    {"doubled_apostrophe_is_two_strings", "'it''s'", false, "-106:it@0 | -106:s@0"},
    {"double_quotes_are_strings", "\"order\"", false, "-106:order@0"},
    {"back_quoted_keyword", "`order` order", false, "-103:`order`@0 | 135:ORDER@0"},
    {"string_over_crlf", "'a\r\nb' x", false, "-106:a\r\nb@1 | -103:x@1"},
    {"string_over_cr", "'a\rb' x", false, "-106:a\rb@1 | -103:x@1"},
    {"string_over_lf", "'a\nb' x", false, "-106:a\nb@1 | -103:x@1"},
    {"string_over_two_lfs", "'a\n\nb' x", false, "-106:a\n\nb@1 | -103:x@1"},
    {"escaped_line_break_not_counted", "'a\\\nb' x", false, "-106:a\\\nb@0 | -103:x@0"},
    {"unterminated_string", "'abc", false, "-106:abc@0"},
    {"backslash_at_the_end", "'abc\\", false, "-106:abc\\@0"},
    {"hash_comment", "a # note\nb", true, "-103:a@0 | -108:# note@0 | -103:b@1"},
    {"hash_comment_omitted", "1#x\n2", false, "-105:1@0 | -105:2@1"},
    {"dash_dash_blank_comment", "a -- x\nb", true, "-103:a@0 | -108:-- x@0 | -103:b@1"},
    {"dash_dash_letter", "a--b", false, "-103:a@0 | -102:-@0 | -102:-@0 | -103:b@0"},
    {"dash_dash_line_break", "a--\nb", false, "-103:a@0 | -102:-@0 | -102:-@0 | -103:b@1"},
    {"dash_dash_blank_at_end", "a-- ", false, "-103:a@0 | -102:-@0 | -102:-@0"},
    {"dash_dash_tab", "a--\tb", false, "-103:a@0 | -102:-@0 | -102:-@0 | -103:b@0"},
    {"slash_slash_is_no_comment", "a//b", false, "-103:a@0 | 15:/@0 | 15:/@0 | -103:b@0"},
    {"block_comment", "a/* x\n*/b", true, "-103:a@0 | -108:/* x\n*/@1 | -103:b@1"},
    {"mysql_keywords", "show distinctrow straight_join select", false,
     "1019:SHOW@0 | 1007:DISTINCTROW@0 | 1022:STRAIGHT_JOIN@0 | 147:SELECT@0"},
    {"loops", "loop repeat while", false, "1025:LOOP@0 | 1026:REPEAT@0 | 1027:WHILE@0"},
};

class MyLexTable : public ::testing::TestWithParam<LexCase> {};

TEST_P(MyLexTable, Tokens) {
  const LexCase& c = GetParam();
  auto p = NewParser<TMyParser>(Utf8Decode(c.Text));
  // The table says whether comments are wanted, the setter whether to drop them, hence the
  // negation.
  p->SetOmitComment(!c.Comments);
  EXPECT_EQ(Tokens(*p), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(MyParser, MyLexTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A session in NO_BACKSLASH_ESCAPES mode: a backslash in quotes is a
// character of its own, so it ends no string or identifier early.
TEST(MyParser, BackslashesAsPlainCharacters) {
  struct TCase {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"'a\\' x", "-106:a\\@0 | -103:x@0"},
      {"'x\\', '?', ?", "-106:x\\@0 | 12:,@0 | -106:?@0 | 12:,@0 | 21:?@0"},
      {"\"b\\\" x", "-106:b\\@0 | -103:x@0"},
      {"`c\\` x", "-103:`c\\`@0 | -103:x@0"},
      {"'a\\\\' x", "-106:a\\\\@0 | -103:x@0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = NewParser<TMyParser>(Utf8Decode(c.Text));
    p->SetOmitComment(true);
    // This decides which question mark is a parameter. In the second case the first string ends at
    // its backslash, so '?' is a string and the last ? a marker. With escapes on, the first string
    // would run on to the quote before the first ?, making that one the marker and swallowing the
    // real one.
    p->SetBackslashEscapes(false);
    EXPECT_EQ(Tokens(*p), c.Expected);
  }
}

// The body of an executable comment is SQL where the server runs it: the
// marks around it are comments, the tokens inside are the statement's. A
// version beyond the server's (or, on MariaDB, a MySQL 5.7 to 9 one in the
// "/*!" form) keeps the whole a comment; without a known server every body
// is SQL. Stepping back over a mark reads it again the same way.
TEST(MyParser, ExecutableCommentBodiesAreSQL) {
  struct TCase {
    const char* Text;
    int32_t Version;  // 0: not known
    bool MariaDB;
    const char* Expected;
  } cases[] = {
      {"/*! ? */ x", 0, true, "21:?@0 | -103:x@0"},
      {"/*!50000 ? */", 101106, true, "21:?@0"},
      {"/*!50700 ? */", 101106, true, ""},
      {"/*!50700 ? */", 0, true, "21:?@0"},
      {"/*!50700 ? */", 80036, false, "21:?@0"},
      {"/*!100000 ? */", 101106, true, "21:?@0"},
      {"/*!999999 ? */", 101106, true, ""},
      {"/*M!100000 ? */", 101106, true, "21:?@0"},
      {"/*M!100000 ? */", 80036, false, ""},
      {"/*m! ? */", 0, true, ""},
      {"/*!123 */", 101106, true, "-105:123@0"},
      {"/*!'?', ?*/?", 0, true, "-106:?@0 | 12:,@0 | 21:?@0 | 21:?@0"},
      {"a*/b", 0, true, "-103:a@0 | 10:*@0 | 15:/@0 | -103:b@0"},
      {"/* ? */ ? /*!*/ ?", 0, true, "21:?@0 | 21:?@0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = NewParser<TMyParser>(Utf8Decode(c.Text));
    p->SetOmitComment(true);
    p->SetServer(c.Version, c.MariaDB);
    EXPECT_EQ(Tokens(*p), c.Expected);
  }
  auto p = NewParser<TMyParser>(u"/*! ? */ ?");
  p->SetOmitComment(true);
  EXPECT_EQ(p->GetNextToken(), lxQuestion);
  EXPECT_EQ(p->GetNextToken(), lxQuestion);
  // Reading the second marker passed over the closing mark of the comment. Reading it again has to
  // pass over that mark once more and must not return its star and slash as tokens.
  p->Back();
  EXPECT_EQ(p->GetNextToken(), lxQuestion);
  EXPECT_EQ(p->GetNextToken(), TokenEnd);
  p->ToBegin();
  EXPECT_EQ(p->GetNextToken(), lxQuestion);
  p->Back();
  EXPECT_EQ(p->GetNextToken(), lxQuestion);
  // The marker is the fifth character of the text, at index 4, and CurrPos stands just behind the
  // token read last, so 5 proves that the marker inside the comment was repeated and not the later
  // one.
  EXPECT_EQ(p->CurrPos(), 5);
}

TEST(MyParser, KeywordAndClauseTables) {
  // The MySQL table is the common one plus 28 words; adding or removing a MySQL keyword means
  // changing this number too.
  EXPECT_EQ(MyKeywordTable().Count(), SqlKeywordTable().Count() + 28);
  for (int32_t i = 0; i < MyKeywordTable().Count(); ++i) {
    // Keys are fed in lower case, so this also shows that keywords are recognised whatever their
    // case.
    auto p = NewParser<TMyParser>(LowerCase(MyKeywordTable().Keys(i)));
    EXPECT_EQ(p->GetNextToken(), MyKeywordTable().Values(i));
  }
  // The common table is unchanged.
  EXPECT_EQ(SqlKeywordTable().IndexOf(u"SHOW"), -1);

  // The text is empty because the comparison depends on the two lexem codes alone.
  auto p = NewParser<TMyParser>(u"");
  const int32_t order[] = {lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK};
  for (size_t i = 0; i < std::size(order); ++i)
    for (size_t j = 0; j < std::size(order); ++j)
      EXPECT_EQ(p->CompareClauseLexems(order[i], order[j]), i < j ? -1 : (i > j ? 1 : 0));
  EXPECT_EQ(p->CompareClauseLexems(lxLIMIT, lxFOR), -1);
  EXPECT_EQ(p->CompareClauseLexems(lxUNION, lxWHERE), -2);  // no MySQL clause
  EXPECT_FALSE(p->IsClauseLexem(lxUNION));
  EXPECT_TRUE(p->IsClauseLexem(lxPROCEDURE));
}

TEST(MyParser, ClausePositionsOfASelect) {
  const std::u16string text =
      u"select `where`, 'order' from t # limit\nwhere a = \"group\" order by b limit 5 for update";
  auto p = NewParser<TMyParser>(text);
  std::vector<std::pair<int32_t, int64_t>> found;
  int32_t code;
  // The quoted where, order and group and the limit inside the # comment are decoys that must not
  // be found. CurrPos stands behind the keyword, so its length is subtracted to get the position
  // where the clause starts.
  while ((code = p->ToLexem({lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK},
                            false)) != TokenEnd)
    found.emplace_back(code, p->CurrPos() - static_cast<int64_t>(p->Lexem().size()));
  std::vector<std::pair<int32_t, int64_t>> expected = {
      {lxWHERE, static_cast<int64_t>(text.find(u"where a"))},
      {lxORDER, static_cast<int64_t>(text.find(u"order by"))},
      {lxLIMIT, static_cast<int64_t>(text.find(u"limit 5"))},
      {lxFOR, static_cast<int64_t>(text.find(u"for update"))}};
  EXPECT_EQ(found, expected);
}

TEST(MyParser, CreatedAsTheCommandsParserClass) {
  const TSQLParserClass* cls = &TMyParser::StaticClass();
  std::unique_ptr<TParser> p = cls->Create(u"select \"x\"");
  EXPECT_EQ(p->ClassName(), "TMyParser");
  EXPECT_EQ(p->KeywordLexems(), &MyKeywordTable());
  EXPECT_TRUE(cls->IsFunctionOrConst(u"NULL"));
  // The checks above read no token, so the parser still stands at the start of its text here.
  EXPECT_EQ(Tokens(*p), "147:SELECT@0 | -106:x@0");
}

TEST(MyVexParser, DoubleQuotesMakeIdentifiers) {
  struct TCase {
    const char* text;
    const char* expected;
  };
  const TCase cases[] = {
      {"\"a\" 'a'", "-103:\"a\"@0 | -106:a@0"},
      {"`order` \"order\" order", "-103:`order`@0 | -103:\"order\"@0 | 135:ORDER@0"},
      {"'it\\'s'", "-106:it\\'s@0"},
  };
  for (const TCase& c : cases) {
    // An identifier keeps its quotes in the token text while a string loses them, so "a" comes out
    // with quotes and 'a' without. TMyParser reads the double-quoted form as a string instead.
    auto p = NewParser<TMyVexParser>(Utf8Decode(c.text));
    EXPECT_EQ(Tokens(*p), c.expected) << c.text;
  }
  EXPECT_EQ(TMyVexParser::StaticClass().Create(u"x")->ClassName(), "TMyVexParser");
}

}  // namespace
}  // namespace nx
