/*
 * Drives the base lexer TParser and the SQL lexer TSQLParser over short texts and compares token
 * codes, lexems, positions and line counts. Helpers join a whole run of tokens into one string, so
 * that a table row can hold the expected result. The stream tests take the lexer over the same
 * text in memory as their reference and let block edges and short reads cut through characters,
 * strings and comments. Small subclasses bring their own symbol or keyword tables and switch on
 * further quoting forms.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Utf16Text.h"
#include "core/NxParser.h"
#include "platform/FormatSettings.h"

namespace nx {
namespace {


// "code:lexem" of every token up to the end, joined by " | ".
std::string Tokens(TParser& parser) {
  std::string out;
  std::u16string lexem;
  // Bounds the loop, so a lexer that never reaches the end is reported as a failure instead of
  // hanging the run.
  for (int guard = 0; guard < 10000; ++guard) {
    int32_t code = parser.GetNext(lexem);
    if (code == TokenEnd) {
      // The same string is passed each time, so the lexer has to clear the previous lexem at the
      // end.
      EXPECT_TRUE(lexem.empty());
      return out;
    }
    if (!out.empty()) out += " | ";
    out += std::to_string(code) + ":" + U8(lexem);
  }
  ADD_FAILURE() << "no end of text";
  return out;
}

// Bits to be combined with |. With 0, MakeParser gives the SQL lexer with blanks and comments
// skipped, strings without their quotes, keywords recognised and turned to upper case.
enum : unsigned {
  fBlanks = 1,       // OmitBlank off
  fComments = 2,     // OmitComment off
  fQuoted = 4,       // QuotedString on
  fNotUppered = 8,   // Uppered off
  fBase = 16,        // the base lexer instead of the SQL lexer
  fNoKeywords = 32,  // OmitKeywords on
  fNoInline = 64,    // OmitInlineComment on
};

std::unique_ptr<TParser> MakeParser(std::string_view text, unsigned flags) {
  std::unique_ptr<TParser> p = (flags & fBase) ? NewParser<TParser>(W(text))
                                               : std::unique_ptr<TParser>(NewParser<TSQLParser>(W(text)));
  // Sets each option that has a flag, so table rows do not depend on the lexer's own defaults.
  // Some flags turn an option off, hence the negations.
  p->SetOmitBlank(!(flags & fBlanks));
  p->SetOmitComment(!(flags & fComments));
  p->SetQuotedString(flags & fQuoted);
  p->SetUppered(!(flags & fNotUppered));
  p->SetOmitKeywords(flags & fNoKeywords);
  p->SetOmitInlineComment(flags & fNoInline);
  return p;
}

struct LexCase {
  const char* Name;
  const char* Text;
  unsigned Flags;
  const char* Expected;
};

// Token codes: -102 unknown symbol, -103 identifier, -105 number, -106
// string, -107 blank, -108 comment.
const LexCase kLexCases[] = {
    {"select_list", "select a.b from t", 0, "147:SELECT | -103:a | 14:. | -103:b | 116:FROM | -103:t"},
    {"keywords_any_case", "SeLeCt x FrOm y", 0, "147:SELECT | -103:x | 116:FROM | -103:y"},
    {"keywords_keep_spelling", "SeLeCt x", fNotUppered, "147:SeLeCt | -103:x"},
    {"keywords_off", "select x", fNoKeywords, "-103:select | -103:x"},
    {"identifier_is_no_keyword", "selected fromage", 0, "-103:selected | -103:fromage"},
    {"doubled_apostrophe_is_two_strings", "'it''s'", 0, "-106:it | -106:s"},
    {"string_keeps_quotes", "'it''s'", fQuoted, "-106:'it' | -106:'s'"},
    {"empty_string", "''", 0, "-106:"},
    {"unterminated_string", "x 'abc", 0, "-103:x | -106:abc"},
    {"unterminated_string_quoted", "'abc", fQuoted, "-106:'abc"},
    {"quoted_identifier", "\"Order\" order", 0, "-103:\"Order\" | 135:ORDER"},
    {"quoted_identifier_with_blank", "\"my tab\".x", 0, "-103:\"my tab\" | 14:. | -103:x"},
    {"unterminated_quoted_identifier", "\"abc", 0, "-103:\"abc"},
    {"double_quote_is_string_in_base", "\"abc\"", fBase, "-106:abc"},
    {"number_sign_and_dollar_in_identifier", "#tmp$1 a#b", 0, "-103:#tmp$1 | -103:a#b"},
    {"dollar_sign_is_symbol_in_base", "#x", fBase, "3:# | -103:x"},
    {"numbers", "3,5 3.5 1.5e3 1. 007", 0,
     "-105:3 | 12:, | -105:5 | -105:3.5 | -105:1.5 | -103:e3 | -105:1 | 14:. | -105:007"},
    {"no_sign_in_numbers", "-1", 0, "-102:- | -105:1"},
    {"symbols_outside_the_sql_table", "a-b<>c+d`e", 0,
     "-103:a | -102:- | -103:b | -102:< | -102:> | -103:c | -102:+ | -103:d | -102:` | -103:e"},
    {"sql_symbols", "( ) * , . / : ; = ? @", 0,
     "8:( | 9:) | 10:* | 12:, | 14:. | 15:/ | 16:: | 17:; | 19:= | 21:? | 22:@"},
    {"base_symbols", "!$%&[\\]^`<", fBase,
     "1:! | 4:$ | 5:% | 6:& | 23:[ | 24:\\ | 25:] | 26:^ | 28:` | 18:<"},
    {"base_keywords", "a and not b OR c", fBase, "-103:a | 29:AND | 30:NOT | -103:b | 31:OR | -103:c"},
    {"sql_and_not_or", "and not or", 0, "101:AND | 130:NOT | 134:OR"},
    {"line_comment_omitted", "a--b\nc", 0, "-103:a | -103:c"},
    {"line_comment_returned", "a -- note \r\nb", fComments, "-103:a | -108:-- note  | -103:b"},
    {"line_comment_at_end", "a -- note", fComments, "-103:a | -108:-- note"},
    {"block_comment", "a/* x\n y */b", fComments, "-103:a | -108:/* x\n y */ | -103:b"},
    {"block_comment_omitted", "a /* x */ b", 0, "-103:a | -103:b"},
    {"short_block_comment", "/*/x", fComments, "-108:/*/ | -103:x"},
    {"unterminated_block_comment", "a /* x", fComments, "-103:a | -108:/* x"},
    {"slash_slash_comment_in_base", "a // x\nb", fBase | fComments, "-103:a | -108:// x | -103:b"},
    {"slash_slash_is_two_symbols_in_sql", "a//b", 0, "-103:a | 15:/ | 15:/ | -103:b"},
    {"inline_comments_off", "a--b", fNoInline, "-103:a | -102:- | -102:- | -103:b"},
    {"blanks_returned", "a \t\r\n b", fBlanks, "-103:a | -107: \t\r\n  | -103:b"},
    {"blank_after_omitted_comment", "a /*c*/ b", fBlanks,
     "-103:a | -107:  | -107:  | -103:b"},
    {"comment_marker_inside_string", "'/*' x", 0, "-106:/* | -103:x"},
    {"letters_beyond_ascii", "größe µ", 0, "-103:größe | -103:µ"},
};

class LexTable : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexTable, Tokens) {
  const LexCase& c = GetParam();
  auto parser = MakeParser(c.Text, c.Flags);
  EXPECT_EQ(Tokens(*parser), c.Expected);
  // TokenEnd repeats.
  EXPECT_EQ(parser->GetNextToken(), TokenEnd);
  EXPECT_EQ(parser->GetNextToken(), TokenEnd);
}

INSTANTIATE_TEST_SUITE_P(Lexer, LexTable, ::testing::ValuesIn(kLexCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Lexer, UnknownSymbol) {
  struct Case {
    std::u16string Text;
    // Contains the offending character itself. In the row for code 0 that is a zero byte, so the
    // length is given: 35 characters, the zero and the closing quote make 37.
    std::string Message;
    int64_t PosAfter;
  } cases[] = {
      {u"a \x01", "Parser: The unknown symbol $0001  '\x01'", 2},
      {u"\x1f", "Parser: The unknown symbol $001F  '\x1f'", 0},
      {std::u16string(u"x\0y", 3), std::string("Parser: The unknown symbol $0000  '\0'", 37), 1},
  };
  for (const Case& c : cases) {
    auto parser = NewParser<TSQLParser>(c.Text);
    std::u16string lexem;
    try {
      while (parser->GetNext(lexem) != TokenEnd) {
      }
      ADD_FAILURE() << "no exception for " << c.Message;
    } catch (const EAssertionFailed&) {
      ADD_FAILURE() << "assertion instead of the unknown symbol";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(parser->CurrPos(), c.PosAfter);  // stays on the character
    }
  }
}

// Positions and lines of every token of a multi-line text.
TEST(Lexer, PositionsAndLines) {
  const std::u16string text = u"select a,\r\n  b -- c\n\rfrom\tt";
  auto p = NewParser<TSQLParser>(text);
  p->SetOmitComment(true);
  struct Expect {
    // The Prev values are those at the end of the token before, so the range from PrevPos to
    // CurrPos includes blanks and comments that were skipped.
    int32_t Code;
    int64_t PrevPos, CurrPos, PrevLine, CurrLine, PrevCol, CurrCol;
  } expected[] = {
      {lxSELECT, 0, 6, 0, 0, 0, 6},
      {TokenIdent, 6, 8, 0, 0, 6, 8},
      {lxComma, 8, 9, 0, 0, 8, 9},
      {TokenIdent, 9, 14, 0, 1, 9, 3},      // "b" after CR LF and two blanks
      {lxFROM, 14, 25, 1, 3, 3, 4},         // the comment, LF and CR are skipped
      {TokenIdent, 25, 27, 3, 3, 4, 6},
      {TokenEnd, 27, 27, 3, 3, 6, 6},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.PrevPos);
    EXPECT_EQ(p->GetNextToken(), e.Code);
    EXPECT_EQ(p->PrevPos(), e.PrevPos);
    EXPECT_EQ(p->CurrPos(), e.CurrPos);
    EXPECT_EQ(p->PrevLine(), e.PrevLine);
    EXPECT_EQ(p->CurrLine(), e.CurrLine);
    EXPECT_EQ(p->PrevCol(), e.PrevCol);
    EXPECT_EQ(p->CurrCol(), e.CurrCol);
  }
}

TEST(Lexer, LineEndsInsideLiterals) {
  // Only the counting scan (AdvancedStringParsing) counts lines in strings;
  // comments always count them.
  const std::u16string text = u"'a\r\nb\nc' /*\n*/ x";
  auto p = NewParser<TSQLParser>(text);
  p->SetOmitComment(true);
  EXPECT_EQ(Tokens(*p), "-106:a\r\nb\nc | -103:x");
  EXPECT_EQ(p->CurrLine(), 1);

  p->SetAdvancedStringParsing(true);
  p->ToBegin();
  EXPECT_EQ(Tokens(*p), "-106:a\r\nb\nc | -103:x");
  EXPECT_EQ(p->CurrLine(), 3);
  EXPECT_EQ(p->CurrCol(), 4);
}

TEST(Lexer, PrevPrevPosAndBack) {
  auto p = NewParser<TSQLParser>(u"a  b c");
  std::u16string lexem;
  p->GetNext(lexem);
  p->GetNext(lexem);
  EXPECT_EQ(lexem, u"b");
  EXPECT_EQ(p->PrevPos(), 1);
  EXPECT_EQ(p->PrevPrevPos(), 0);
  // Back returns CurrPos to PrevPos, here 1, and leaves Token and Lexem alone, so the next GetNext
  // reads b again. Only one token can be taken back.
  p->Back();
  p->Back();  // a second step back changes nothing more
  EXPECT_EQ(p->Token(), TokenIdent);
  EXPECT_EQ(p->Lexem(), u"b");
  EXPECT_EQ(p->CurrPos(), 1);
  EXPECT_EQ(p->GetNext(lexem), TokenIdent);
  EXPECT_EQ(lexem, u"b");
  EXPECT_EQ(p->GetNext(lexem), TokenIdent);
  EXPECT_EQ(lexem, u"c");
  EXPECT_EQ(p->PrevPrevPos(), 1);
}

TEST(Lexer, SetTextAndToBeginKeepSettings) {
  auto p = NewParser<TSQLParser>(u"select");
  p->SetUppered(false);
  EXPECT_EQ(Tokens(*p), "147:select");
  p->SetText(u"from\nx");
  EXPECT_EQ(p->CurrLine(), 0);
  EXPECT_EQ(Tokens(*p), "116:from | -103:x");
  EXPECT_EQ(p->CurrLine(), 1);
  p->ToBegin();
  EXPECT_EQ(p->CurrLine(), 0);
  // The value Token has before anything is read, not a blank found in the text.
  EXPECT_EQ(p->Token(), TokenBlank);
  EXPECT_EQ(Tokens(*p), "116:from | -103:x");
}

TEST(Lexer, DecimalSeparatorOfTheBaseFollowsTheLocale) {
  TFormatSettings fs = *GetFormatSettings();
  TFormatSettings comma = fs;
  comma.DecimalSeparator = u',';
  SetFormatSettings(comma);
  auto base = MakeParser("3,5 3.5", fBase);
  auto sql = MakeParser("3,5", 0);
  // Restored before either parser has read a token. That the base lexer still reads 3,5 as one
  // number shows that it took the separator when it was created; the SQL lexer keeps to the point.
  SetFormatSettings(fs);
  EXPECT_EQ(Tokens(*base), "-105:3,5 | -105:3 | 14:. | -105:5");
  EXPECT_EQ(Tokens(*sql), "-105:3 | 12:, | -105:5");
}

TEST(Lexer, ToLexemByCode) {
  struct Case {
    const char* Text;
    int32_t Code;
    // Passes over whatever stands in parentheses. In the first text the inner "from" ends at 15
    // and the outer one at 24, so this flag decides which is found.
    bool Skip;
    int32_t Result;
    int64_t PosAfter;  // CurrPos after the call
  } cases[] = {
      {"( select x from a ) from b", lxFROM, true, lxFROM, 24},
      {"( select x from a ) from b", lxFROM, false, lxFROM, 15},
      {"select x", lxFROM, true, TokenEnd, 8},
      {"((from)) x", lxFROM, true, TokenEnd, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = MakeParser(c.Text, 0);
    EXPECT_EQ(p->ToLexem(c.Code, c.Skip), c.Result);
    EXPECT_EQ(p->CurrPos(), c.PosAfter);
  }
}

TEST(Lexer, ToLexemByCodes) {
  struct Case {
    const char* Text;
    // When set, the search also stops at a right parenthesis that closes the level it began on.
    // Otherwise the depth falls below 0 there, and the "where" that follows in the same text is
    // not found.
    bool Nested;
    int32_t Result;
    int64_t PosAfter;
  } cases[] = {
      {"with q as (select 1 from t) select * from q", false, lxWITH, 4},
      {"x (select from) where", false, lxWHERE, 21},
      {"a, (b)) where c", true, lxRightParen, 7},
      {"a, (b)) where c", false, TokenEnd, 15},  // below depth 0 nothing counts
      {"nothing here", false, TokenEnd, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = MakeParser(c.Text, 0);
    // The left parenthesis is in the list, yet the second and third rows run past one: it opens a
    // level rather than ending the search.
    EXPECT_EQ(p->ToLexem({lxWITH, lxSELECT, lxWHERE, lxLeftParen}, c.Nested), c.Result);
    EXPECT_EQ(p->CurrPos(), c.PosAfter);
  }
}

TEST(Lexer, ToLexemByText) {
  struct Case {
    const char* Text;
    // Compared without regard to case and with whole tokens only, so 12 is not found in 123.
    // Strings, quoted identifiers and comments do not match, and an empty text is never found.
    const char* Sought;
    bool Found;
    int64_t PosAfter;
  } cases[] = {
      {"create function r returns int", "RETURNS", true, 25},
      {"x 'returns' \"returns\" /* returns */ returns", "returns", true, 43},
      {"a -- returns\n", "RETURNS", false, 13},
      {"a = 12 b", "12", true, 6},
      {"a = 123 b", "12", false, 9},
      {"f(x) ; y", ";", true, 6},
      {"a ~ b", "~", true, 3},
      {"anything", "", false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = MakeParser(c.Text, fComments);
    std::u16string lexem;
    p->GetNext(lexem);
    // Kept to prove that the search, although it reads many tokens, leaves the last one reported
    // by GetNext in place.
    int32_t token = p->Token();
    std::u16string before = p->Lexem();
    EXPECT_EQ(p->ToLexem(W(c.Sought)), c.Found);
    EXPECT_EQ(p->CurrPos(), c.PosAfter);
    EXPECT_EQ(p->Token(), token);  // Token and Lexem keep their values
    EXPECT_EQ(p->Lexem(), before);
  }
  // The search is over: identifiers are keywords again and nothing is sought.
  auto p = MakeParser("r returns", 0);
  EXPECT_TRUE(p->ToLexem(u"r"));
  EXPECT_EQ(Tokens(*p), "-103:returns");
}

// Where the clauses of SELECT texts stand, found as the command layer does:
// scan the top level and compare the clause order.
TEST(Lexer, ClausePositionsOfSelectTexts) {
  struct Case {
    const char* Text;
    std::vector<std::pair<int32_t, const char*>> Clauses;  // code and the text from there
  } cases[] = {
      {"select * from t where a = 1 group by b having c > 1 order by d",
       {{lxWHERE, "where a = 1 group by b having c > 1 order by d"},
        {lxGROUP, "group by b having c > 1 order by d"},
        {lxHAVING, "having c > 1 order by d"},
        {lxORDER, "order by d"}}},
      {"select (select x from y where z) from t order by 1",
       {{lxORDER, "order by 1"}}},
      {"select a from t union select b from u minus select c from v",
       {{lxUNION, "union select b from u minus select c from v"},
        {lxMINUS, "minus select c from v"}}},
      {"select 'where' \"order\" from t -- where\n/* order */", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = NewParser<TSQLParser>(W(c.Text));
    std::vector<std::pair<int32_t, std::string>> found;
    int32_t last = -1;
    int32_t code;
    while ((code = p->ToLexem({lxWHERE, lxGROUP, lxHAVING, lxUNION, lxMINUS, lxORDER}, false)) !=
           TokenEnd) {
      ASSERT_TRUE(p->IsClauseLexem(code));
      // Each clause must rank after the one before it, as the texts hold them in their proper
      // order.
      if (last >= 0) {
        EXPECT_EQ(p->CompareClauseLexems(code, last), 1);
      }
      last = code;
      // PrevPos includes the blank in front; the keyword starts after it.
      int64_t at = p->CurrPos() - static_cast<int64_t>(p->Lexem().size());
      // The position counts UTF-16 units and the text bytes; the two agree because these texts are
      // plain ASCII.
      found.emplace_back(code, std::string(c.Text).substr(static_cast<size_t>(at)));
    }
    // Stops the test on a mismatch, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(found.size(), c.Clauses.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].first, c.Clauses[i].first);
      EXPECT_EQ(found[i].second, c.Clauses[i].second);
    }
  }
}

TEST(SqlParser, ClauseOrderAndHooks) {
  auto p = NewParser<TSQLParser>(u"");
  struct {
    // -1, 0 and 1 give the order of the two clauses, and -2 says that one of them is no clause at
    // all. Code 122 ranks after lxUNION and before lxMINUS.
    int32_t A, B, Result;
  } cmp[] = {{lxWHERE, lxORDER, -1}, {lxORDER, lxWHERE, 1}, {lxWHERE, lxWHERE, 0},
             {lxWHERE, lxSELECT, -2}, {lxSELECT, lxWHERE, -2}, {122, lxUNION, 1},
             {lxMINUS, 122, 1},      {lxHAVING, lxGROUP, 1}};
  for (const auto& c : cmp) EXPECT_EQ(p->CompareClauseLexems(c.A, c.B), c.Result) << c.A << " " << c.B;
  EXPECT_FALSE(p->IsClauseLexem(lxFROM));

  EXPECT_TRUE(p->IsSelectModifier(lxALL));
  EXPECT_TRUE(p->IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(p->IsSelectModifier(lxSELECT));
  EXPECT_TRUE(p->IsMacroAllowed(TokenIdent));
  EXPECT_TRUE(p->IsMacroAllowed(lxSELECT));
  EXPECT_FALSE(p->IsMacroAllowed(TokenString));

  const TSQLParserClass& cls = p->MetaClass();
  EXPECT_TRUE(cls.IsFunctionOrConst(u"NULL"));
  // The comparison is case-sensitive, so the name has to be passed in upper case.
  EXPECT_FALSE(cls.IsFunctionOrConst(u"null"));
  EXPECT_FALSE(cls.IsFunctionOrConst(u"NOW"));
  EXPECT_FALSE(cls.IsQuasiColumn(u"ROWID"));
  EXPECT_FALSE(cls.IsNumericMacroNameAllowed());
}

TEST(SqlParser, Tables) {
  // An entry lost or added by mistake changes these counts; they have to be updated along with the
  // tables.
  EXPECT_EQ(BaseSymbolTable().Count(), 28);
  EXPECT_EQ(SqlSymbolTable().Count(), 11);
  EXPECT_EQ(SqlKeywordTable().Count(), 51);
  for (int32_t i = 0; i < SqlKeywordTable().Count(); ++i) {
    int32_t code = SqlKeywordTable().Values(i);
    EXPECT_TRUE(code >= 100 && code <= 161) << U8(SqlKeywordTable().Keys(i));
    // Every keyword is read back as itself, in any case.
    auto p = NewParser<TSQLParser>(LowerCase(SqlKeywordTable().Keys(i)));
    EXPECT_EQ(p->GetNextToken(), code);
    EXPECT_EQ(p->Lexem(), SqlKeywordTable().Keys(i));
  }
  auto p = NewParser<TParser>(u"");
  EXPECT_EQ(p->GetSymbolByCode(28), u"`");
  EXPECT_EQ(p->GetSymbolByCode(24), u"\\");
  EXPECT_EQ(p->GetSymbolByCode(99), u"");
  auto sql = NewParser<TSQLParser>(u"");
  EXPECT_EQ(sql->GetSymbolByCode(lxQuestion), u"?");
  // Differs from the keyword lxMINUS only in case. The SQL table has no text for it, in line with
  // "-" coming back as an unknown symbol above.
  EXPECT_EQ(sql->GetSymbolByCode(lxMinus), u"");
  EXPECT_TRUE(TParser::IsSymbolCode(1));
  EXPECT_TRUE(TParser::IsSymbolCode(28));
  EXPECT_FALSE(TParser::IsSymbolCode(0));
  EXPECT_FALSE(TParser::IsSymbolCode(29));
}

TEST(SqlParser, CreatedThroughItsClassReference) {
  const TParserClass* cls = &TSQLParser::StaticClass();
  std::unique_ptr<TParser> p = cls->Create(u"select \"a\" -- x");
  EXPECT_EQ(p->ClassName(), "TSQLParser");
  EXPECT_EQ(p->KeywordLexems(), &SqlKeywordTable());
  // No option was set here, so this shows the defaults: blanks are skipped, keywords turned to
  // upper case and comments returned. Tests that want comments skipped must say so.
  EXPECT_EQ(Tokens(*p), "147:SELECT | -103:\"a\" | -108:-- x");
}

// A lexer of its own language: longest match over multi-character symbols,
// its own keyword table, alternative and dollar quoting.
class TTestParser : public TParser {
  NX_DECLARE_CLASS_META(TTestParser, TParserClass)

 public:
  static TLexemList& Symbols() {
    static TLexemList table;
    // Initialising a local static runs the function once, even with several threads, so the table
    // shared by all parsers of this class is filled and sorted before the first of them gets it.
    static bool built = [] {
      table.Add(u"<", 1);
      table.Add(u"<=", 2);
      table.Add(u"<>", 3);
      table.Add(u"<=>", 4);
      table.Add(u"(", 5);
      table.Sort();
      return true;
    }();
    (void)built;
    return table;
  }
  void InitParser() override {
    // Runs first so that the assignments below have the last word over the base settings.
    TParser::InitParser();
    FSymbolLexems = &Symbols();
    FAlternativeQuoting = true;
    FDollarQuoting = true;
    SetCommentBegin(u"{");
    SetCommentEnd(u"}");
  }
  // "$" may not start an identifier here, so dollar quoting is reached.
  bool IsAlpha(char16_t ch) override { return ch != u'$' && TParser::IsAlpha(ch); }
};
NX_DEFINE_CLASS_META(TTestParser, TParser, TParserClass)

TEST(Lexer, LongestSymbolMatchAndQuotingForms) {
  struct Case {
    const char* Text;
    bool Quoted;
    // The longest symbol wins, so "<=>" is one token, while "<=<" gives "<=" and then "<". A
    // dollar-quoted string ends only at its own tag: "$tag$ x $$ y $tag$" keeps the inner "$$" as
    // text. In "$1" no tag follows, so the "$" is an unknown symbol and the 1 a number. "qq" is an
    // identifier and not a quoting prefix.
    const char* Expected;
  } cases[] = {
      {"a<b <= c<>d <=> e <=< <!", false,
       "-103:a | 1:< | -103:b | 2:<= | -103:c | 3:<> | -103:d | 4:<=> | -103:e | 2:<= | 1:< | 1:< | "
       "-102:!"},
      {"q'[it's]' Q'!a!' q'<x>' qq'a'", false, "-106:it's | -106:a | -106:x | -103:qq | -106:a"},
      {"q'[it's]'", true, "-106:q'[it's]'"},
      {"q'(unterminated", false, "-106:unterminat"},  // the body less its last two
      {"$$a$b$$ $tag$ x $$ y $tag$ $1", false, "-106:a$b | -106: x $$ y  | -102:$ | -105:1"},
      {"$t$body$t$", true, "-106:$t$body$t$"},
      {"$t$open", false, "-106:open"},
      {"a { note\n } b", false, "-103:a | -108:{ note\n } | -103:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = NewParser<TTestParser>(W(c.Text));
    p->SetQuotedString(c.Quoted);
    EXPECT_EQ(Tokens(*p), c.Expected);
  }
  auto p = NewParser<TTestParser>(u"x\n q'[a\nb]'\n y");
  EXPECT_EQ(Tokens(*p), "-103:x | -106:a\nb | -103:y");
  // Three line ends: after x, inside the quoted body and behind it.
  EXPECT_EQ(p->CurrLine(), 3);
}

TEST(LexemList, IndexFollowsChanges) {
  TLexemList table;
  table.Add(u"BB", 2);
  table.Add(u"A", 1);
  table.Sort();
  EXPECT_EQ(table.MaxLength(), 2);
  // Looks up keys by their length and gives null for a length that no key has, including 0 and
  // negative values.
  ASSERT_NE(table.GetIndex(2), nullptr);
  EXPECT_EQ(table.GetIndex(3), nullptr);
  EXPECT_EQ(table.GetIndex(0), nullptr);
  EXPECT_EQ(table.GetIndex(-1), nullptr);
  table.Add(u"CCCC", 4);  // drops the index; the next lookup rebuilds it
  EXPECT_EQ(table.MaxLength(), 4);
  EXPECT_EQ(table.GetIndex(3), nullptr);
  ASSERT_NE(table.GetIndex(4), nullptr);
  EXPECT_EQ(*table.GetIndex(4), std::vector<int32_t>{table.IndexOf(u"CCCC")});
  // Fails although only "A" was added, because keys that differ in case alone count as equal.
  EXPECT_THROW(table.Add(u"a", 9), Exception);  // a key twice
  table.Clear();
  EXPECT_EQ(table.MaxLength(), 0);
  EXPECT_EQ(table.GetIndex(1), nullptr);
}

// The SQL lexer with a keyword table of the test's.
class TTableParser : public TSQLParser {
  NX_DECLARE_CLASS_META(TTableParser, TSQLParserClass)

 public:
  // Keeps only the address, so the list has to live as long as the parser reads from it. The tests
  // therefore declare the list before the parser.
  void Use(TLexemList& keywords) { FKeywordLexems = &keywords; }
};
NX_DEFINE_CLASS_META(TTableParser, TSQLParser, TSQLParserClass)

TEST(LexemList, KeywordTableOfItsOwn) {
  TLexemList keywords;
  keywords.Assign(SqlKeywordTable());
  keywords.Add(u"SHOW", 1019);
  keywords.Add(u"A_B1", 1020);
  keywords.Sort();
  auto p = NewParser<TTableParser>(u"show a_b1 select shown");
  p->Use(keywords);
  // "shown" begins with the keyword SHOW but stays an identifier, since the whole word has to
  // match.
  EXPECT_EQ(Tokens(*p), "1019:SHOW | 1020:A_B1 | 147:SELECT | -103:shown");
}

// Two threads lex at once with tables whose index is not built yet: the
// index is built once and both read it (run under ThreadSanitizer too).
TEST(LexemList, IndexBuiltOnceWhileTwoThreadsLex) {
  // A clash depends on timing, so the test is repeated, each time with a new list whose index is
  // still to be built.
  for (int round = 0; round < 20; ++round) {
    TLexemList keywords;
    keywords.Assign(SqlKeywordTable());
    keywords.Sort();
    std::atomic<int> ready{0};
    std::vector<std::string> results(2);
    auto work = [&](int i) {
      auto p = NewParser<TTableParser>(u"select a from b where c order by d");
      p->Use(keywords);
      ready.fetch_add(1);
      // Holds each thread until both have their parser ready, so that they start to lex at nearly
      // the same moment.
      while (ready.load() < 2) {
      }
      // Each thread writes only its own element and the results are read after both joins, so no
      // lock is needed.
      results[i] = Tokens(*p);
    };
    std::thread t1(work, 0);
    std::thread t2(work, 1);
    t1.join();
    t2.join();
    EXPECT_EQ(results[0], "147:SELECT | -103:a | 116:FROM | -103:b | 155:WHERE | -103:c | 135:ORDER | 104:BY | -103:d");
    EXPECT_EQ(results[1], results[0]);
  }
}

// ---------------------------------------------------------------------------
// Stream mode
// ---------------------------------------------------------------------------

// A stream that hands out at most Chunk bytes per read.
class TTrickleStream : public TMemoryStream {
 public:
  int32_t Chunk = 1 << 30;
  // A read may return less than was asked for without being at the end of the data, and the lexer
  // has to cope with that.
  int32_t Read(void* buffer, int32_t count) override {
    return TMemoryStream::Read(buffer, std::min(count, Chunk));
  }
};

std::vector<std::string> TokensWithPositions(TParser& p) {
  std::vector<std::string> out;
  std::u16string lexem;
  for (int guard = 0; guard < 1000000; ++guard) {
    int32_t code = p.GetNext(lexem);
    out.push_back(std::to_string(code) + ":" + U8(lexem) + "@" + std::to_string(p.PrevPos()) + "-" +
                  std::to_string(p.CurrPos()) + " l" + std::to_string(p.CurrLine()) + " c" +
                  std::to_string(p.CurrCol()));
    // Leaves only after the end token is recorded, so its position is compared as well.
    if (code == TokenEnd) break;
  }
  return out;
}

// A long multi-line SQL text with multi-byte characters, strings and
// comments that cross the 64 KiB block boundaries.
std::string LongText() {
  std::string s;
  // 200000 bytes are more than three blocks of 65536, so several boundaries are crossed.
  for (int i = 0; s.size() < 200000; ++i) {
    s += "select größe_" + std::to_string(i) + ", 'wert €" + std::to_string(i) + "'";
    if (i % 7 == 0) s += " /* kommentar\n über zeilen 😀 */";
    if (i % 11 == 0) s += " -- zeile\r\n";
    s += " from t" + std::to_string(i) + " where x = 1.5\n";
  }
  return s;
}

TEST(LexerStream, Utf8BlocksGiveTheSameTokensAsTheText) {
  std::string text = LongText();
  // A three-byte character across the first block boundary.
  text.insert(65535, "€");
  auto reference = NewParser<TSQLParser>(W(text));
  reference->SetOmitBlank(false);
  reference->SetOmitComment(false);
  std::vector<std::string> expected = TokensWithPositions(*reference);

  // Reads of 1000 bytes end inside multi-byte characters at many more places than the block
  // boundaries do.
  for (int32_t chunk : {1 << 30, 1000}) {
    SCOPED_TRACE(chunk);
    TTrickleStream stream;
    stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    stream.SetPosition(0);
    stream.Chunk = chunk;
    std::unique_ptr<TParser> p = TSQLParser::StaticClass().Create(&stream, Encoding::UTF8());
    p->SetOmitBlank(false);
    p->SetOmitComment(false);
    std::vector<std::string> got = TokensWithPositions(*p);
    ASSERT_EQ(got.size(), expected.size());
    // Stops at the first difference, because one shifted position would make the tokens after it
    // differ too.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "token " << i;
  }
}

TEST(LexerStream, Utf16AndPartOfTheStream) {
  std::u16string text = u"junk select a,\n'x' from t";
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size() * 2));
  stream.SetPosition(10);  // skip "junk "
  // A size of -1 reads to the end of the stream.
  std::unique_ptr<TParser> p = TSQLParser::StaticClass().Create(&stream, -1, Encoding::Unicode());
  EXPECT_EQ(p->StartStreamPosition(), 10);
  EXPECT_EQ(Tokens(*p), "147:SELECT | -103:a | 12:, | -106:x | 116:FROM | -103:t");
  EXPECT_EQ(p->CurrLine(), 1);
  // Counted in characters from where the lexer started, not in bytes from the start of the stream.
  EXPECT_EQ(p->CurrPos(), 20);

  // Only the given number of bytes is read.
  stream.SetPosition(10);
  // 16 bytes are the 8 units of "select a", so the comma is no longer seen.
  p = TSQLParser::StaticClass().Create(&stream, 16, Encoding::Unicode());
  EXPECT_EQ(Tokens(*p), "147:SELECT | -103:a");
}

TEST(LexerStream, SizeBeyondTheStreamEndsAtItsEnd) {
  std::string text = "select 'abc";  // unterminated: the scan runs to the real end
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  stream.SetPosition(0);
  std::unique_ptr<TParser> p = TSQLParser::StaticClass().Create(&stream, 1000000, Encoding::UTF8());
  EXPECT_EQ(Tokens(*p), "147:SELECT | -106:abc");
  EXPECT_EQ(p->CurrPos(), 11);
}

TEST(LexerStream, ToBeginGoesOnWithTheUnreadBytes) {
  std::string text(70000, ' ');
  text += "tail";
  text.replace(0, 6, "select");
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  stream.SetPosition(0);
  std::unique_ptr<TParser> p = TSQLParser::StaticClass().Create(&stream, Encoding::UTF8());
  std::u16string lexem;
  EXPECT_EQ(p->GetNext(lexem), lxSELECT);  // reads the first block only
  // Resets the position to 0 but does not rewind the stream. The first block of 65536 bytes has
  // been consumed, so reading goes on with the 4468 bytes behind it, and CurrPos counts from
  // there.
  p->ToBegin();
  EXPECT_EQ(p->GetNext(lexem), TokenIdent);
  EXPECT_EQ(lexem, u"tail");
  EXPECT_EQ(p->CurrPos(), 70004 - 65536);
  EXPECT_EQ(p->GetNext(lexem), TokenEnd);
}

TEST(LexerStream, NoStream) {
  EXPECT_THROW(TSQLParser::StaticClass().Create(nullptr, Encoding::UTF8()), ArgumentException);
}

}  // namespace
}  // namespace nx
