// The table-driven lexer: TParser reads a text (or a stream, block by block)
// token by token, with the position, line and column of every token; the
// character classes are virtual methods and the symbols and keywords come
// from shared lexeme tables. TSQLParser is the lexer for SQL text with the
// SQL tables and the clause order of a SELECT statement.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NxTypes.h"
#include "platform/Classes.h"

namespace nx {

// ---------------------------------------------------------------------------
// Token codes. Positive codes are the symbols and keywords of the lexer's
// tables: symbols 1 to 28, the generic keywords 29 to 31, the SQL keywords
// 100 to 161, dialect keywords from 1000 on.
// ---------------------------------------------------------------------------
constexpr int32_t TokenEnd = 0;
constexpr int32_t TokenSymbol = -102;   // a symbol character that the symbol table lacks
constexpr int32_t TokenIdent = -103;    // identifier (also a quoted one, quotes kept)
constexpr int32_t TokenNumber = -105;   // unsigned decimal number
constexpr int32_t TokenString = -106;   // string literal
constexpr int32_t TokenBlank = -107;    // run of blanks (only when OmitBlank is off)
constexpr int32_t TokenComment = -108;  // comment (only when OmitComment is off)

// Symbol codes shared by every table (their place in BaseSymbolTable).
constexpr int32_t lxExclamation = 1;
constexpr int32_t lxDoubleQuote = 2;
constexpr int32_t lxNumberSign = 3;
constexpr int32_t lxDollar = 4;
constexpr int32_t lxPercent = 5;
constexpr int32_t lxAmpersand = 6;
constexpr int32_t lxApostrophe = 7;
constexpr int32_t lxLeftParen = 8;
constexpr int32_t lxRightParen = 9;
constexpr int32_t lxAsterisk = 10;
constexpr int32_t lxPlus = 11;
constexpr int32_t lxComma = 12;
constexpr int32_t lxMinus = 13;
constexpr int32_t lxPoint = 14;
constexpr int32_t lxSlash = 15;
constexpr int32_t lxColon = 16;
constexpr int32_t lxSemicolon = 17;
constexpr int32_t lxLess = 18;
constexpr int32_t lxEqual = 19;
constexpr int32_t lxMore = 20;
constexpr int32_t lxQuestion = 21;
constexpr int32_t lxAt = 22;
constexpr int32_t lxLeftSqBracket = 23;
constexpr int32_t lxBackSlash = 24;
constexpr int32_t lxRightSqBracket = 25;
constexpr int32_t lxCaret = 26;
constexpr int32_t lxUnderline = 27;
constexpr int32_t lxGraveAccent = 28;

// The generic keywords of BaseKeywordTable.
constexpr int32_t lxAND = 29;
constexpr int32_t lxNOT = 30;
constexpr int32_t lxOR = 31;

// The SQL keywords of SqlKeywordTable. 107, 122, 133, 136, 138-141 and
// 158-160 are left for dialect tables.
constexpr int32_t lxALL = 100;
constexpr int32_t lxSQLAND = 101;
constexpr int32_t lxAS = 102;
constexpr int32_t lxBEGIN = 103;
constexpr int32_t lxBY = 104;
constexpr int32_t lxCASE = 105;
constexpr int32_t lxCOMMIT = 106;
constexpr int32_t lxDELETE = 108;
constexpr int32_t lxDESC = 109;
constexpr int32_t lxDISTINCT = 110;
constexpr int32_t lxELSE = 111;
constexpr int32_t lxEND = 112;
constexpr int32_t lxEXECUTE = 113;
constexpr int32_t lxFETCH = 114;
constexpr int32_t lxFOR = 115;
constexpr int32_t lxFROM = 116;
constexpr int32_t lxFULL = 117;
constexpr int32_t lxGROUP = 118;
constexpr int32_t lxHAVING = 119;
constexpr int32_t lxINNER = 120;
constexpr int32_t lxINSERT = 121;
constexpr int32_t lxINTO = 123;
constexpr int32_t lxIS = 124;
constexpr int32_t lxJOIN = 125;
constexpr int32_t lxLEFT = 126;
constexpr int32_t lxLIMIT = 127;
constexpr int32_t lxLOCK = 128;
constexpr int32_t lxMINUS = 129;
constexpr int32_t lxSQLNOT = 130;
constexpr int32_t lxOFFSET = 131;
constexpr int32_t lxON = 132;
constexpr int32_t lxONLY = 133;  // no keyword in SqlKeywordTable
constexpr int32_t lxSQLOR = 134;
constexpr int32_t lxORDER = 135;
constexpr int32_t lxOUTER = 137;
constexpr int32_t lxRELEASE = 142;
constexpr int32_t lxRETURNING = 143;
constexpr int32_t lxRIGHT = 144;
constexpr int32_t lxROLLBACK = 145;
constexpr int32_t lxSAVEPOINT = 146;
constexpr int32_t lxSELECT = 147;
constexpr int32_t lxSET = 148;
constexpr int32_t lxTHEN = 149;
constexpr int32_t lxTO = 150;
constexpr int32_t lxTRANSACTION = 151;
constexpr int32_t lxUNION = 152;
constexpr int32_t lxUPDATE = 153;
constexpr int32_t lxWHEN = 154;
constexpr int32_t lxWHERE = 155;
constexpr int32_t lxWITH = 156;
constexpr int32_t lxVALUES = 157;
constexpr int32_t lxCONFLICT = 161;

// "Parser: The unknown symbol $%04X  '" followed by the character and "'".
inline constexpr const char* SUnknownSymbol = "Parser: The unknown symbol $%04X  '";

// The source named by the lexer's internal assertion failures.
inline constexpr const char* SNxParserUnit = "Orvo/Common/Source/NxParser";

// ---------------------------------------------------------------------------
// TLexemList
// ---------------------------------------------------------------------------

// A lexeme table: key = the lexeme in upper case, value = its token code.
// Lookups go through a length index (for every key length, the positions of
// the keys of that length in sorted order) that is built on first use under
// the table's lock and dropped by every change of the table. Tables shared
// between threads are filled and sorted once, then only read.
class TLexemList : public TIntValueStringList {
  NX_DECLARE_CLASS(TLexemList)

 public:
  using TBucket = std::vector<int32_t>;

  TLexemList() = default;
  ~TLexemList() override;

  // The positions of the entries whose key has len characters, in order, or
  // null when there is none. Builds the index when it is missing.
  const TBucket* GetIndex(int32_t len);
  // The length of the longest key.
  int32_t MaxLength();

 protected:
  void ListChanged() override;

 private:
  struct TIndexes {
    std::vector<TBucket> Buckets;  // item L: the entries of length L (item 0 stays empty)
    int32_t MaxLength = 0;
  };
  const TIndexes& Indexes();
  void CreateIndexes();
  void FreeIndexes();

  std::atomic<TIndexes*> FIndexes{nullptr};
  std::mutex FLock;
};

// ---------------------------------------------------------------------------
// TClauseList
// ---------------------------------------------------------------------------

// An ordered list of token codes (the clause order of a dialect).
class TClauseList : public TObject {
  NX_DECLARE_CLASS(TClauseList)

 public:
  TClauseList() = default;
  TClauseList(std::initializer_list<int32_t> codes) : FItems(codes) {}

  int32_t Add(int32_t code);
  int32_t Get(int32_t index) const;
  void Put(int32_t index, int32_t code);
  // The place of code, or -1.
  int32_t IndexOf(int32_t code) const noexcept;
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }

 private:
  std::vector<int32_t> FItems;
};

// ---------------------------------------------------------------------------
// The shared tables, built once (on first use, and at the latest when the
// library has loaded) and then only read. The symbol table holds the 28
// symbol characters with their codes 1 to 28, the keyword table AND, NOT
// and OR (29 to 31).
// ---------------------------------------------------------------------------
TLexemList& BaseSymbolTable();
TLexemList& BaseKeywordTable();
// The SQL tables: the 11 symbols of SQL, the 51 SQL keywords (100 to 161)
// and the clause order WHERE, GROUP, HAVING, UNION, 122, MINUS, ORDER.
TLexemList& SqlSymbolTable();
TLexemList& SqlKeywordTable();
TClauseList& SqlClauseOrder();

// ---------------------------------------------------------------------------
// TParser
// ---------------------------------------------------------------------------

class TParser;

// The class object of the lexers: their virtual constructors. Each builds
// the lexer, then runs its construction step (CreateText or CreateStream),
// which ends with the class's own InitParser.
class TParserClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;

  std::unique_ptr<TParser> Create(std::u16string text) const;
  // Stream mode. size is the number of bytes to read from the stream's
  // position (-1: up to its end); encoding null: Encoding::Default(). The
  // stream is not owned and must outlive the lexer.
  std::unique_ptr<TParser> Create(TStream* stream, int64_t size, Encoding* encoding) const;
  std::unique_ptr<TParser> Create(TStream* stream, Encoding* encoding) const {
    return Create(stream, -1, encoding);
  }
};

// A new lexer of class T over text.
template <class T>
std::unique_ptr<T> NewParser(std::u16string text) {
  return std::unique_ptr<T>(static_cast<T*>(T::StaticClass().Create(std::move(text)).release()));
}

// The lexer. Positions are 1-based indexes into the text window (for a
// string lexer, the whole text); CurrPos and PrevPos give 0-based offsets
// into the whole text. A lexer instance is used by one thread at a time.
class TParser : public TObject {
  NX_DECLARE_CLASS_META(TParser, TParserClass)

 public:
  // An empty lexer with no tables: create lexers through their class
  // (NewParser<T> or T::StaticClass().Create), which also initialise them.
  TParser() = default;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;
  ~TParser() override = default;

  // Construction steps run by the virtual constructors. CreateText makes
  // text the whole window; CreateStream sets up stream mode. Both end with
  // InitParser.
  virtual void CreateText(std::u16string text);
  virtual void CreateStream(TStream* stream, int64_t size, Encoding* encoding);

  // Chooses the tables and settings; subclasses call the inherited one
  // first. Rewinds.
  virtual void InitParser();

  // Character classes.
  virtual bool IsSymbol(char16_t ch);
  virtual bool IsAlpha(char16_t ch);
  virtual bool IsNumber(char16_t ch);
  virtual bool IsStringQuote(char16_t ch);
  // Move Pos to the next occurrence of rightQuote (or past the end);
  // ToRightQuoteP also counts the line ends it passes.
  virtual void ToRightQuoteP(char16_t rightQuote);
  virtual void ToRightQuote(char16_t rightQuote);
  virtual bool IsIdentQuote(char16_t ch);
  // Whether a line comment starts with ch at position pos.
  virtual bool IsInlineComment(char16_t ch, int32_t pos);
  // The length of the mark at position pos that opens a comment whose body
  // is read as SQL (Inside false), or that closes the one open (Inside
  // true); 0 where there is none. The body's tokens come between the two
  // marks, which count as comments. None by default.
  virtual int32_t ExecutableCommentMark(int32_t /*pos*/, bool /*Inside*/) { return 0; }

  // Starts over at the beginning of the text (stream mode: of the stream's
  // unread bytes).
  virtual void ToBegin();
  // GetNextToken, and lexem = Lexem().
  virtual int32_t GetNext(std::u16string& lexem);

  // Replaces the text (as CreateText does) and rewinds.
  void SetText(std::u16string text);

  // The next token's code; Token() and Lexem() are set. Raises Exception
  // "Parser: The unknown symbol $XXXX  'c'" at a character that is neither
  // blank, letter, digit nor symbol (Pos stays on it).
  int32_t GetNextToken();
  // Reads tokens until one has the code code (with skipSubQueries, only
  // outside parentheses) or the end; returns the last code read.
  int32_t ToLexem(int32_t code, bool skipSubQueries = false);
  // Reads tokens until one at parenthesis depth 0 has one of codes (the
  // parentheses 8 and 9 never match); with isNestedQuery, a ")" that closes
  // the level the scan began in is returned (9). TokenEnd at the end.
  int32_t ToLexem(std::initializer_list<int32_t> codes, bool isNestedQuery);
  // Skips to just after the first identifier, number or symbol whose text
  // is lexem (identifiers compared without regard to the case of a-z);
  // strings, quoted identifiers and comments never match. Token() and
  // Lexem() keep their values. Returns whether one was found.
  bool ToLexem(std::u16string_view lexem);
  // One token back: the next GetNext reads the last token again.
  void Back();

  // The first key of the symbol table with the code, or the empty string.
  std::u16string GetSymbolByCode(int32_t code);
  static bool IsSymbolCode(int32_t code) noexcept { return code >= 1 && code <= 28; }

  // 0-based offsets into the whole text: of the next unread character, of
  // the start of the scan of the last token (before the blanks and omitted
  // comments in front of it), and the same for the token before it.
  int64_t CurrPos() const noexcept { return Offset + Pos - 1; }
  int64_t PrevPos() const noexcept { return Offset + OldPos - 1; }
  int64_t PrevPrevPos() const noexcept { return OldOldPos - 1; }
  // 0-based lines and columns.
  int64_t CurrLine() const noexcept { return FCurrLine; }
  int64_t PrevLine() const noexcept { return FPrevLine; }
  int64_t CurrCol() const noexcept { return Pos - FCurrBegLine; }
  int64_t PrevCol() const noexcept { return OldPos - FPrevBegLine; }

  int32_t Token() const noexcept { return FToken; }
  const std::u16string& Lexem() const noexcept { return FLexem; }

  bool OmitBlank() const noexcept { return FOmitBlank; }
  void SetOmitBlank(bool value) noexcept { FOmitBlank = value; }
  bool OmitComment() const noexcept { return FOmitComment; }
  void SetOmitComment(bool value) noexcept { FOmitComment = value; }
  bool OmitInlineComment() const noexcept { return FOmitInlineComment; }
  void SetOmitInlineComment(bool value) noexcept { FOmitInlineComment = value; }
  bool OmitKeywords() const noexcept { return FOmitKeywords; }
  void SetOmitKeywords(bool value) noexcept { FOmitKeywords = value; }
  bool Uppered() const noexcept { return FUppered; }
  void SetUppered(bool value) noexcept { FUppered = value; }
  bool QuotedString() const noexcept { return FQuotedString; }
  void SetQuotedString(bool value) noexcept { FQuotedString = value; }
  bool AdvancedStringParsing() const noexcept { return FAdvancedStringParsing; }
  void SetAdvancedStringParsing(bool value) noexcept { FAdvancedStringParsing = value; }
  char16_t DecSeparator() const noexcept { return FDecSeparator; }
  void SetDecSeparator(char16_t value) noexcept { FDecSeparator = value; }
  const std::u16string& CommentBegin() const noexcept { return FCommentBegin; }
  // Block comment markers; both must be non-empty (ArgumentException).
  void SetCommentBegin(std::u16string value);
  const std::u16string& CommentEnd() const noexcept { return FCommentEnd; }
  void SetCommentEnd(std::u16string value);

  TLexemList* SymbolLexems() const noexcept { return FSymbolLexems; }
  TLexemList* KeywordLexems() const noexcept { return FKeywordLexems; }
  Encoding* GetEncoding() const noexcept { return FEncoding; }
  TStream* GetStream() const noexcept { return FStream; }
  int64_t StartStreamPosition() const noexcept { return FStartStreamPosition; }

 protected:
  // The character at window position i; the zero character past the end.
  char16_t GetChar(int32_t i);
  // ch = GetChar (p); whether p is inside the text. In stream mode reading
  // may shorten TextLength, so loops test through here.
  bool CharAt(int32_t p, char16_t& ch) {
    ch = GetChar(p);
    return p >= 1 && p <= TextLength;
  }
  // The l characters from window position p.
  std::u16string CopyText(int32_t p, int32_t l);
  // The position in table of the entry whose key equals the l characters
  // from position p (a-z taken as A-Z), or -1.
  int32_t FindLexemIndex(int32_t p, int32_t l, TLexemList& table);
  // Appends n characters from p to the lexeme being built.
  void AddToLexemArray(int32_t p, int32_t n);
  // Steps over the line end at Pos (a carriage return takes an LF right
  // after it along) and counts it.
  void SkipLineEnd(char16_t ch);
  // Scans one token: its code; the lexeme is the range FLexemPos,
  // FLexemLength, or for a symbol of the table the entry FSymbolIndex.
  int32_t InternalGetNext();

  bool FOmitBlank = true;
  bool FOmitComment = false;
  bool FOmitInlineComment = false;
  bool FUppered = true;
  bool FQuotedString = false;
  bool FAdvancedStringParsing = false;
  char16_t FDecSeparator = u'.';
  std::u16string FCommentBegin = u"/*";
  std::u16string FCommentEnd = u"*/";
  int32_t OldPos = 1;
  int64_t OldOldPos = 1;
  int64_t FCurrLine = 0;
  int64_t FPrevLine = 0;
  int32_t FCurrBegLine = 1;
  int32_t FPrevBegLine = 1;
  int32_t FSavedPos = -1;
  int32_t FLexemPos = -1;
  int32_t FLexemLength = 0;
  int32_t FToken = TokenBlank;
  std::u16string FLexem;
  Encoding* FEncoding = nullptr;
  TStream* FStream = nullptr;
  int64_t FStartStreamPosition = 0;
  int64_t FStreamSize = 0;
  // The blocks read before the current one and still needed, in order.
  std::deque<std::u16string> FStoredBlocks;
  std::u16string FCurrentBlock;
  int32_t FBlockOffset = 1;
  int32_t FBlockSize = 0;
  TBytes FTmpBuffer;
  bool FAlternativeQuoting = false;
  bool FDollarQuoting = false;
  int32_t TextLength = 0;
  int32_t Pos = 1;
  int64_t StreamLength = 0;
  int64_t Offset = 0;
  TLexemList* FSymbolLexems = nullptr;
  TLexemList* FKeywordLexems = nullptr;
  bool FOmitKeywords = false;
  std::u16string FDesiredLexem;
  bool FDesiredLexemFound = false;
  // Inside a comment whose body is read as SQL; as it was before the last
  // token (for Back).
  bool FInExecutableComment = false;
  bool FPrevInExecutableComment = false;

 private:
  static constexpr int32_t StreamBlockBytes = 65536;

  // Makes text the whole window (string mode).
  void AssignText(std::u16string text);
  bool IsCommentBegin(char16_t ch);
  bool TextEquals(int32_t p, std::u16string_view s);
  void ScanBlockComment();
  void ScanQuoted(char16_t quote, bool keepQuotes);
  bool ScanAlternativeQuoting();
  void ScanDollarQuoting();
  int32_t ScanSymbol();
  [[noreturn]] void RaiseUnknownSymbol(char16_t ch);
  // With a search by text running: whether the token just scanned
  // (identifiers compared with a-z taken as A-Z) is the lexeme sought.
  void CheckDesiredLexem(int32_t p, int32_t l, bool ident);
  void CheckDesiredLexem(std::u16string_view text);

  // Stream mode.
  int64_t GetCharSize(int64_t bytes) const;
  void ReadNextBlock();
  char16_t GetStoredChar(int32_t i);
  void DecreaseBlockParameters();
  void SetTextLength(int64_t streamLength);

  int64_t FStreamLeft = 0;     // bytes of the stream not read yet
  int32_t FSymbolIndex = -1;   // the symbol table entry of the last symbol scanned
};

// ---------------------------------------------------------------------------
// TSQLParser
// ---------------------------------------------------------------------------

// The class methods of the SQL lexers.
class TSQLParserClass : public TParserClass {
 public:
  using TParserClass::TParserClass;

  virtual bool IsNumericMacroNameAllowed() const { return false; }
  // True only for "NULL" (the caller passes the name in upper case).
  virtual bool IsFunctionOrConst(std::u16string_view upperedName) const;
  virtual bool IsQuasiColumn(std::u16string_view /*upperedName*/) const { return false; }
};

// The SQL lexer: apostrophe strings, double-quoted identifiers, "--" line
// comments, "#" and "$" inside identifiers, "." as decimal separator, and
// the SQL tables and clause order.
class TSQLParser : public TParser {
  NX_DECLARE_CLASS_META(TSQLParser, TSQLParserClass)

 public:
  TSQLParser() = default;

  void InitParser() override;
  bool IsAlpha(char16_t ch) override;
  bool IsStringQuote(char16_t ch) override;
  bool IsIdentQuote(char16_t ch) override;
  bool IsInlineComment(char16_t ch, int32_t pos) override;

  // True for every code but TokenString.
  virtual bool IsMacroAllowed(int32_t code);
  // True for ALL and DISTINCT.
  virtual bool IsSelectModifier(int32_t code);

  // Whether code is in the clause order.
  bool IsClauseLexem(int32_t code) const;
  // -2 when either code is no clause; else 1 when code1 comes after code2
  // in the clause order, -1 before, 0 at the same place.
  int32_t CompareClauseLexems(int32_t code1, int32_t code2) const;

 protected:
  TClauseList* FClauses = nullptr;
};

}  // namespace nx
