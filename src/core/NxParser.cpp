// The lexer: lexeme tables with their length index, the clause list and
// TParser with its string and stream modes.
#include "core/NxParser.h"

#include <algorithm>
#include <limits>

#include "core/NxFunctions.h"
#include "platform/FormatSettings.h"

namespace nx {

// Cuts text into tokens for callers that ask for one at a time or search ahead for a token.
// InternalGetNext does the scanning: it skips blanks and comments, notes where the lexem lies and
// returns a code; GetNextToken then fetches the lexem's text and turns identifiers into keyword
// codes through a lexeme table. Positions count from 1. In stream mode GetChar reads blocks on
// demand, finished blocks are stored while a lexem may still reach into them, and positions are
// shifted down once they are dropped. A text or stream has to be assigned before scanning, and
// lexeme tables must be sorted before they are searched.
NX_DEFINE_CLASS(TLexemList, TIntValueStringList)
NX_DEFINE_CLASS(TClauseList, TObject)
NX_DEFINE_CLASS_META(TParser, TObject, TParserClass)

namespace {

constexpr char16_t chTab = 9;
constexpr char16_t chLF = 10;
constexpr char16_t chCR = 13;
constexpr char16_t chSpace = 32;

inline bool IsLineEnd(char16_t ch) noexcept {
  return ch == chLF || ch == chCR;
}
inline bool IsBlank(char16_t ch) noexcept {
  return ch == chSpace || ch == chTab || IsLineEnd(ch);
}
// Folds ASCII letters and leaves other characters alone. FindLexemIndex folds the scanned text but
// not the table's key, so a key with a lower-case ASCII letter can't be found.
inline char16_t UpChar(char16_t ch) noexcept {
  return (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - 32) : ch;
}

}  // namespace

// ---------------------------------------------------------------------------
// TLexemList
// ---------------------------------------------------------------------------

TLexemList::~TLexemList() {
  FreeIndexes();
}

// The index holds entry positions, which a change of the list makes stale, so it is dropped here
// and rebuilt at the next lookup.
void TLexemList::ListChanged() {
  TIntValueStringList::ListChanged();
  FreeIndexes();
}

// Builds the index on first use. The reference stays good only until the list changes, because
// FreeIndexes deletes the object behind it.
const TLexemList::TIndexes& TLexemList::Indexes() {
  TIndexes* indexes = FIndexes.load(std::memory_order_acquire);
  if (indexes == nullptr) {
    CreateIndexes();
    indexes = FIndexes.load(std::memory_order_acquire);
  }
  return *indexes;
}

// Groups entry positions by key length. Two threads may both find no index, so the pointer is
// tested again under the lock and the second one leaves. The index is filled completely before the
// release store, so a reader that loads the pointer with acquire sees finished buckets.
void TLexemList::CreateIndexes() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FIndexes.load(std::memory_order_relaxed) != nullptr) return;  // built meanwhile
  auto indexes = std::make_unique<TIndexes>();
  indexes->Buckets.resize(1);
  for (int32_t i = 0; i < Count(); ++i) {
    size_t len = Keys(i).size();
    // Empty keys are left out: a lexeme of no characters can't be looked up, and bucket 0 stays
    // empty.
    if (len == 0) continue;
    if (indexes->Buckets.size() < len + 1) indexes->Buckets.resize(len + 1);
    // Positions are added in list order, so a sorted list gives sorted buckets, which the binary
    // search in FindLexemIndex needs.
    indexes->Buckets[len].push_back(i);
  }
  indexes->MaxLength = static_cast<int32_t>(indexes->Buckets.size()) - 1;
  FIndexes.store(indexes.release(), std::memory_order_release);
}

// The first test spares the lock when nothing was built; the exchange under the lock makes sure
// that one caller alone deletes the index.
void TLexemList::FreeIndexes() {
  if (FIndexes.load(std::memory_order_acquire) == nullptr) return;
  std::lock_guard<std::mutex> lock(FLock);
  delete FIndexes.exchange(nullptr, std::memory_order_acq_rel);
}

// Null stands both for a length beyond the longest key and for a length that no key has, so
// callers need a single test.
const TLexemList::TBucket* TLexemList::GetIndex(int32_t len) {
  const TIndexes& indexes = Indexes();
  if (len <= 0 || static_cast<size_t>(len) >= indexes.Buckets.size()) return nullptr;
  const TBucket& bucket = indexes.Buckets[static_cast<size_t>(len)];
  return bucket.empty() ? nullptr : &bucket;
}

int32_t TLexemList::MaxLength() {
  return Indexes().MaxLength;
}

// ---------------------------------------------------------------------------
// TClauseList
// ---------------------------------------------------------------------------

int32_t TClauseList::Add(int32_t code) {
  FItems.push_back(code);
  return Count() - 1;
}

// An index outside 0 to Count() - 1 raises EListError instead of reading past the vector; Put
// keeps the same rule.
int32_t TClauseList::Get(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, index));
  return FItems[static_cast<size_t>(index)];
}

void TClauseList::Put(int32_t index, int32_t code) {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, index));
  FItems[static_cast<size_t>(index)] = code;
}

// Gives the first position when a code was added more than once, and -1 when it is absent.
int32_t TClauseList::IndexOf(int32_t code) const noexcept {
  auto it = std::find(FItems.begin(), FItems.end(), code);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// ---------------------------------------------------------------------------
// Shared tables of TParser
// ---------------------------------------------------------------------------

TLexemList& BaseSymbolTable() {
  // One table serves all parsers that keep the default, so adding to it changes them too. The
  // static initialiser runs once, even with several threads calling.
  static TLexemList table;
  static const bool built = [] {
    // Each symbol's code is its place in this text.
    const std::u16string_view symbols = u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
    // Codes start at 1, as ScanSymbol asserts: "!" gets 1, "(" gets 8 and ")" gets 9.
    for (size_t i = 0; i < symbols.size(); ++i)
      table.Add(std::u16string(1, symbols[i]), static_cast<int32_t>(i) + 1);
    // Sorting comes after the last Add, since FindLexemIndex searches by halves and would miss
    // entries in an unsorted table.
    table.Sort();
    return true;
  }();
  (void)built;
  return table;
}

TLexemList& BaseKeywordTable() {
  static TLexemList table;
  static const bool built = [] {
    // Keys are written in capitals because the scanned text is folded to capitals before the
    // comparison.
    table.Add(u"AND", lxAND);
    table.Add(u"NOT", lxNOT);
    table.Add(u"OR", lxOR);
    table.Sort();
    return true;
  }();
  (void)built;
  return table;
}

// ---------------------------------------------------------------------------
// TParserClass
// ---------------------------------------------------------------------------

std::unique_ptr<TParser> TParserClass::Create(std::u16string text) const {
  std::unique_ptr<TParser> parser = CreateAs<TParser>();
  parser->CreateText(std::move(text));
  return parser;
}

std::unique_ptr<TParser> TParserClass::Create(TStream* stream, int64_t size,
                                              Encoding* encoding) const {
  std::unique_ptr<TParser> parser = CreateAs<TParser>();
  parser->CreateStream(stream, size, encoding);
  return parser;
}

// ---------------------------------------------------------------------------
// TParser: construction and settings
// ---------------------------------------------------------------------------

void TParser::AssignText(std::u16string text) {
  // Positions and lengths are 32-bit, so a longer text is refused before any state is touched.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw ArgumentException("Text is too long");
  // A null FStream is what marks text mode; the whole text then acts as one current block and no
  // further block is read.
  FStream = nullptr;
  FStoredBlocks.clear();
  FCurrentBlock = std::move(text);
  TextLength = FBlockSize = static_cast<int32_t>(FCurrentBlock.size());
}

void TParser::CreateText(std::u16string text) {
  AssignText(std::move(text));
  InitParser();
}

// The stream is read later, block by block, as GetChar needs it, so it must stay usable while
// scanning goes on. A size of -1 means everything from the present position to the end.
void TParser::CreateStream(TStream* stream, int64_t size, Encoding* encoding) {
  if (stream == nullptr) throw ArgumentException("Stream is not assigned");
  if (size == -1) size = stream->GetSize() - stream->GetPosition();
  if (size < 0) throw ArgumentException("Invalid stream size");
  FStoredBlocks.clear();
  FCurrentBlock.clear();
  FStream = stream;
  FEncoding = encoding != nullptr ? encoding : Encoding::Default();
  FStartStreamPosition = stream->GetPosition();
  // FStreamLeft and FEncoding must be set before InitParser, because ToBegin derives the first
  // length estimate from them.
  FStreamSize = size;
  FStreamLeft = size;
  FTmpBuffer.assign(StreamBlockBytes, 0);
  InitParser();
}

// Puts all settings made here back to their defaults, so it belongs to construction; SetText skips
// it and keeps the caller's tables, markers and options.
void TParser::InitParser() {
  FSymbolLexems = &BaseSymbolTable();
  FKeywordLexems = &BaseKeywordTable();
  FCommentBegin = u"/*";
  FCommentEnd = u"*/";
  FDecSeparator = GetFormatSettings()->DecimalSeparator;
  FOmitBlank = true;
  FUppered = true;
  FQuotedString = false;
  ToBegin();
}

void TParser::SetText(std::u16string text) {
  AssignText(std::move(text));
  ToBegin();
}

void TParser::SetCommentBegin(std::u16string value) {
  // IsCommentBegin reads the marker's first character and takes the rest as a substring, so there
  // must be at least one.
  if (value.empty()) throw ArgumentException("Comment markers may not be empty");
  FCommentBegin = std::move(value);
}

void TParser::SetCommentEnd(std::u16string value) {
  // An empty end marker would match at once without moving Pos, and the scanner would find the
  // same comment again and again.
  if (value.empty()) throw ArgumentException("Comment markers may not be empty");
  FCommentEnd = std::move(value);
}

// Resets positions and line data but not the settings. Positions start at 1 and line numbers at 0.
void TParser::ToBegin() {
  Pos = OldPos = 1;
  OldOldPos = 1;
  FCurrBegLine = FPrevBegLine = 1;
  FBlockOffset = 1;
  FCurrLine = FPrevLine = 0;
  Offset = 0;
  FInExecutableComment = FPrevInExecutableComment = false;
  if (FStream != nullptr) {
    // Scanning goes on with the stream's unread bytes, counted from 1 again.
    FStoredBlocks.clear();
    FCurrentBlock.clear();
    FBlockSize = 0;
    // The length is an estimate from the byte count; ReadNextBlock corrects it as blocks are
    // decoded.
    StreamLength = GetCharSize(FStreamLeft);
    SetTextLength(StreamLength);
  }
  FToken = TokenBlank;
  FLexem.clear();
}

// ---------------------------------------------------------------------------
// Character classes
// ---------------------------------------------------------------------------

bool TParser::IsSymbol(char16_t ch) {
  return (ch >= 33 && ch <= 47) || (ch >= 58 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
         (ch >= 123 && ch <= 127);
}

bool TParser::IsAlpha(char16_t ch) {
  // The underscore (95) and everything above 127 count as letters, so identifiers may hold any
  // non-ASCII character.
  return !(ch <= 64 || (ch >= 91 && ch <= 94) || ch == 96 || (ch >= 123 && ch <= 127));
}

bool TParser::IsNumber(char16_t ch) {
  return ch >= u'0' && ch <= u'9';
}

bool TParser::IsStringQuote(char16_t ch) {
  return ch == u'"' || ch == u'\'';
}

bool TParser::IsIdentQuote(char16_t /*ch*/) {
  return false;
}

bool TParser::IsInlineComment(char16_t ch, int32_t pos) {
  char16_t next;
  return ch == u'/' && pos < TextLength && CharAt(pos + 1, next) && next == u'/';
}

// Stops on the quote without passing it, or at the end of the text. Line breaks go through
// SkipLineEnd so that the line number and line start stay right inside long literals.
void TParser::ToRightQuoteP(char16_t rightQuote) {
  char16_t ch;
  while (CharAt(Pos, ch) && ch != rightQuote) {
    if (IsLineEnd(ch))
      SkipLineEnd(ch);
    else
      ++Pos;
  }
}

void TParser::ToRightQuote(char16_t rightQuote) {
  // The plain loop below doesn't count line breaks, so in text mode a literal over several lines
  // leaves FCurrLine as it was unless FAdvancedStringParsing is set.
  if (FAdvancedStringParsing || FStream != nullptr) {
    ToRightQuoteP(rightQuote);
    return;
  }
  char16_t ch;
  while (CharAt(Pos, ch) && ch != rightQuote) ++Pos;
}

// ---------------------------------------------------------------------------
// Reading the text
// ---------------------------------------------------------------------------

char16_t TParser::GetChar(int32_t i) {
  if (i < 1 || i > TextLength) return 0;
  if (FStream == nullptr) return FCurrentBlock[static_cast<size_t>(i - 1)];
  // Short reads may need more than one block; the end of the stream fixes
  // TextLength, which ends the loop.
  while (i >= FBlockOffset + FBlockSize && i <= TextLength) ReadNextBlock();
  if (i > TextLength) return 0;
  if (i < FBlockOffset) return GetStoredChar(i);
  return FCurrentBlock[static_cast<size_t>(i - FBlockOffset)];
}

std::u16string TParser::CopyText(int32_t p, int32_t l) {
  // Tested before the position, because an empty lexem arrives with position -1.
  if (l <= 0) return std::u16string();
  NX_ASSERT(p >= 1, SNxParserUnit);
  if (p >= FBlockOffset) {
    size_t from = static_cast<size_t>(p - FBlockOffset);
    NX_ASSERT(from + static_cast<size_t>(l) <= FCurrentBlock.size(), SNxParserUnit);
    return FCurrentBlock.substr(from, static_cast<size_t>(l));
  }
  // The range starts in a stored block: gather it from there on.
  WideStringBuilder sb(l);
  // With a stored block of 10 characters, p = 8 and l = 5, the loop takes 3 characters from index
  // 7; the other 2 come from the start of the next block, stored or current.
  int32_t blockStart = 1;
  for (const std::u16string& block : FStoredBlocks) {
    int32_t blockLen = static_cast<int32_t>(block.size());
    if (p < blockStart + blockLen && sb.Length() < l) {
      int32_t from = std::max(p - blockStart, 0);
      sb.Append(block, from, std::min(blockLen - from, l - sb.Length()));
    }
    blockStart += blockLen;
  }
  if (sb.Length() < l) {
    int32_t rest = l - sb.Length();
    NX_ASSERT(static_cast<size_t>(rest) <= FCurrentBlock.size(), SNxParserUnit);
    sb.Append(FCurrentBlock, 0, rest);
  }
  NX_ASSERT(sb.Length() == l, SNxParserUnit);
  return sb.ToString();
}

// Compares exactly, without folding case. An empty s matches anywhere, and a text that ends too
// early doesn't match.
bool TParser::TextEquals(int32_t p, std::u16string_view s) {
  char16_t ch;
  for (size_t k = 0; k < s.size(); ++k)
    if (!CharAt(p + static_cast<int32_t>(k), ch) || ch != s[k]) return false;
  return true;
}

// Binary search among the keys of exactly l characters, reading the text in place so that no
// string is built. The result is the entry's position in the table, or -1.
int32_t TParser::FindLexemIndex(int32_t p, int32_t l, TLexemList& table) {
  const TLexemList::TBucket* bucket = table.GetIndex(l);
  if (bucket == nullptr) return -1;
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(bucket->size()) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int32_t entry = (*bucket)[static_cast<size_t>(mid)];
    const std::u16string& key = table.Keys(entry);
    int32_t cmp = 0;
    for (int32_t k = 0; k < l && cmp == 0; ++k) {
      char16_t c = UpChar(GetChar(p + k));
      char16_t kc = key[static_cast<size_t>(k)];
      // The sign tells how the key stands to the text: a key that is too small moves the search to
      // the upper half.
      cmp = kc < c ? -1 : (kc > c ? 1 : 0);
    }
    if (cmp < 0)
      lo = mid + 1;
    else if (cmp > 0)
      hi = mid - 1;
    else
      return entry;
  }
  return -1;
}

// Only the first piece sets the position and later ones just add length, so the pieces of a lexem
// must adjoin: CopyText later takes them as one range.
void TParser::AddToLexemArray(int32_t p, int32_t n) {
  FSavedPos = -1;
  if (n <= 0) return;
  if (FLexemPos == -1) FLexemPos = p;
  FLexemLength += n;
}

void TParser::SkipLineEnd(char16_t ch) {
  ++Pos;
  char16_t next;
  // CR LF counts as one line break; a lone CR or a lone LF counts as well.
  if (ch == chCR && CharAt(Pos, next) && next == chLF) ++Pos;
  ++FCurrLine;
  FCurrBegLine = Pos;
}

// ---------------------------------------------------------------------------
// The scanner
// ---------------------------------------------------------------------------

bool TParser::IsCommentBegin(char16_t ch) {
  return ch == FCommentBegin[0] &&
         TextEquals(Pos + 1, std::u16string_view(FCommentBegin).substr(1));
}

void TParser::ScanBlockComment() {
  // The end marker is sought from the comment's first character on, so with
  // the default markers "/*/" is a whole comment.
  char16_t ch;
  while (CharAt(Pos, ch)) {
    // An unclosed comment simply runs to the end of the text without an error.
    if (TextEquals(Pos, FCommentEnd)) {
      Pos += static_cast<int32_t>(FCommentEnd.size());
      return;
    }
    if (IsLineEnd(ch))
      SkipLineEnd(ch);
    else
      ++Pos;
  }
}

// For 'ab' at position 5 the body is 6 to 7 and Pos ends at 9; the lexem is 2 characters long, or
// 4 with keepQuotes. A missing closing quote is accepted and the body then ends with the text.
void TParser::ScanQuoted(char16_t quote, bool keepQuotes) {
  if (keepQuotes) AddToLexemArray(Pos, 1);
  ++Pos;
  int32_t bodyStart = Pos;
  ToRightQuote(quote);
  AddToLexemArray(bodyStart, Pos - bodyStart);
  char16_t ch;
  if (CharAt(Pos, ch)) {  // the closing quote
    if (keepQuotes) AddToLexemArray(Pos, 1);
    ++Pos;
  }
}

bool TParser::ScanAlternativeQuoting() {
  // Pos is just after the one-letter identifier q.
  char16_t quote;
  // False leaves Pos where it was, so the caller goes on to treat the q as an ordinary identifier.
  if (!CharAt(Pos, quote) || !IsStringQuote(quote)) return false;
  int32_t start = Pos - 1;
  ++Pos;
  char16_t open;
  if (CharAt(Pos, open)) {
    ++Pos;
    char16_t close = open;
    switch (open) {
      case u'(': close = u')'; break;
      case u'<': close = u'>'; break;
      case u'[': close = u']'; break;
      case u'{': close = u'}'; break;
      default: break;
    }
    char16_t ch;
    char16_t next;
    while (CharAt(Pos, ch)) {
      // The closing character counts only when the quote follows it directly, so both may occur
      // separately in the body.
      if (ch == close && CharAt(Pos + 1, next) && next == quote) {
        Pos += 2;
        break;
      }
      if (IsLineEnd(ch))
        SkipLineEnd(ch);
      else
        ++Pos;
    }
  }
  // In q'[ab]' the literal has 7 characters: 3 before the body and 2 after it, which leaves 2. An
  // empty body gives exactly 5 and adds nothing.
  int32_t literalLen = Pos - start;
  if (FQuotedString)
    AddToLexemArray(start, literalLen);
  else if (literalLen > 5)
    AddToLexemArray(start + 3, literalLen - 5);
  return true;
}

// For $a$xy$a$ at position 1, tagEnd is 3, the body runs from 4 to 5, bodyEnd is 6 and Pos ends at
// 9. The tag may be empty, as in $$xy$$. Without a closing delimiter the body reaches to the end
// of the text.
void TParser::ScanDollarQuoting() {
  int32_t start = Pos;
  char16_t ch;
  int32_t tagEnd = Pos + 1;
  while (CharAt(tagEnd, ch) && ch != u'$') ++tagEnd;
  if (!CharAt(tagEnd, ch)) {  // no end of the opening delimiter
    Pos = tagEnd;
    if (FQuotedString) AddToLexemArray(start, Pos - start);
    return;
  }
  std::u16string tag = CopyText(start + 1, tagEnd - start - 1);
  int32_t tagLen = static_cast<int32_t>(tag.size());
  int32_t bodyStart = tagEnd + 1;
  Pos = bodyStart;
  int32_t bodyEnd = -1;
  char16_t next;
  while (CharAt(Pos, ch)) {
    if (ch == u'$' && TextEquals(Pos + 1, tag) && CharAt(Pos + 1 + tagLen, next) && next == u'$') {
      bodyEnd = Pos;
      Pos += tagLen + 2;
      break;
    }
    if (IsLineEnd(ch))
      SkipLineEnd(ch);
    else
      ++Pos;
  }
  if (bodyEnd < 0) bodyEnd = Pos;
  if (FQuotedString)
    AddToLexemArray(start, Pos - start);
  else
    AddToLexemArray(bodyStart, bodyEnd - bodyStart);
}

int32_t TParser::ScanSymbol() {
  // Longest match in the symbol table.
  int32_t start = Pos;
  int32_t hitIndex = -1;
  int32_t hitLen = 0;
  if (FSymbolLexems != nullptr) {
    int32_t maxLen = FSymbolLexems->MaxLength();
    int32_t len = 1;
    char16_t ch;
    for (;;) {
      int32_t index = FindLexemIndex(start, len, *FSymbolLexems);
      if (index >= 0) {
        hitIndex = index;
        hitLen = len;
      }
      // A length without a match doesn't stop the search: with "<" and "<=>" in the table but no
      // "<=", the text "<=>" is still found whole. The table's longest key bounds the lookahead.
      if (len >= maxLen || !CharAt(start + len, ch) || !IsSymbol(ch)) break;
      ++len;
    }
  }
  // A symbol the table lacks is passed on as a single character with the general code TokenSymbol.
  if (hitIndex < 0) {
    Pos = start + 1;
    AddToLexemArray(start, 1);
    CheckDesiredLexem(start, 1, false);
    return TokenSymbol;
  }
  int32_t code = FSymbolLexems->Values(hitIndex);
  NX_ASSERT(code >= 1, SNxParserUnit);
  Pos = start + hitLen;
  AddToLexemArray(start, hitLen);
  // Lets GetNextToken take the lexem from the table instead of copying it from the text.
  FSymbolIndex = hitIndex;
  CheckDesiredLexem(FSymbolLexems->Keys(hitIndex));
  return code;
}

void TParser::RaiseUnknownSymbol(char16_t ch) {
  // The character is appended as it is (it may be the zero character).
  throw Exception(Format(SUnknownSymbol, static_cast<unsigned>(ch)) +
                  Utf8Encode(std::u16string(1, ch)) + "'");
}

void TParser::CheckDesiredLexem(int32_t p, int32_t l, bool ident) {
  // Comparing lengths first settles most tokens without reading characters; an empty FDesiredLexem
  // means that no search is running.
  if (FDesiredLexem.empty() || static_cast<size_t>(l) != FDesiredLexem.size()) return;
  for (int32_t k = 0; k < l; ++k) {
    char16_t ch = GetChar(p + k);
    // FDesiredLexem was put in capitals by ToLexem, so identifiers match in any case.
    if (ident) ch = UpChar(ch);
    if (ch != FDesiredLexem[static_cast<size_t>(k)]) return;
  }
  FDesiredLexemFound = true;
}

void TParser::CheckDesiredLexem(std::u16string_view text) {
  if (!FDesiredLexem.empty() && text == FDesiredLexem) FDesiredLexemFound = true;
}

// Scans one token and sets its position and length, but leaves FToken and FLexem to GetNextToken.
// The state before the token is saved first, which gives Back one step to return to.
int32_t TParser::InternalGetNext() {
  OldOldPos = Offset + OldPos;
  OldPos = Pos;
  FPrevLine = FCurrLine;
  FPrevBegLine = FCurrBegLine;
  FPrevInExecutableComment = FInExecutableComment;
  // Must follow the saving of OldPos, which decides what may be dropped. OldOldPos already
  // includes Offset, so it needs no shifting.
  if (FStream != nullptr) DecreaseBlockParameters();
  FSavedPos = -1;
  FLexemPos = -1;
  FLexemLength = 0;
  FSymbolIndex = -1;

  for (;;) {
    char16_t ch;
    if (!CharAt(Pos, ch)) return TokenEnd;
    FLexemPos = -1;
    FLexemLength = 0;
    FSavedPos = Pos;

    // Blanks.
    int32_t blankStart = Pos;
    while (IsBlank(ch) && Pos <= TextLength) {
      if (IsLineEnd(ch))
        SkipLineEnd(ch);
      else
        ++Pos;
      // Past the end GetChar gives 0, which is no blank, so the loop stops there.
      ch = GetChar(Pos);
    }
    AddToLexemArray(blankStart, Pos - blankStart);
    // Blanks become a token of their own only on request; otherwise their length is cleared below
    // and scanning goes on.
    if (!FOmitBlank && FLexemLength > 0) return TokenBlank;
    if (!CharAt(Pos, ch)) return TokenEnd;

    // Comments.
    FLexemPos = -1;
    FLexemLength = 0;
    int32_t start = Pos;
    bool comment = false;
    // With FOmitInlineComment set this test is skipped, and "//" goes on to the tests below.
    if (!FOmitInlineComment && IsInlineComment(ch, Pos)) {
      char16_t c;
      while (CharAt(Pos, c) && !IsLineEnd(c)) ++Pos;
      comment = true;
    } else if (int32_t mark = ch == u'/' || (FInExecutableComment && ch == u'*')
                                  ? ExecutableCommentMark(Pos, FInExecutableComment)
                                  : 0;
               mark > 0) {
      // Only the mark itself is treated as a comment; the text up to the closing mark is scanned
      // as ordinary tokens while the flag is set. The test stands before IsCommentBegin, which
      // could otherwise swallow that text as a block comment.
      Pos += mark;
      FInExecutableComment = !FInExecutableComment;
      comment = true;
    } else if (IsCommentBegin(ch)) {
      ScanBlockComment();
      comment = true;
    }
    if (comment) {
      AddToLexemArray(start, Pos - start);
      if (!FOmitComment) return TokenComment;
      continue;
    }

    FLexemPos = -1;
    FLexemLength = 0;
    char16_t c;
    if (IsAlpha(ch)) {
      ++Pos;
      while (CharAt(Pos, c) && (IsAlpha(c) || IsNumber(c) || c == u'$')) ++Pos;
      if (FAlternativeQuoting && Pos - start == 1 && (ch == u'q' || ch == u'Q') &&
          ScanAlternativeQuoting())
        return TokenString;
      AddToLexemArray(start, Pos - start);
      CheckDesiredLexem(start, Pos - start, true);
      return TokenIdent;
    }
    if (IsNumber(ch)) {
      ++Pos;
      while (CharAt(Pos, c) && IsNumber(c)) ++Pos;
      char16_t next;
      // The separator belongs to the number only when a digit follows. With "." as separator,
      // "1.5" is one number, while "1." is a number and a symbol. Exponents aren't read: "1e5"
      // gives the number 1 and the identifier e5.
      if (CharAt(Pos, c) && c == FDecSeparator && CharAt(Pos + 1, next) && IsNumber(next)) {
        Pos += 2;
        while (CharAt(Pos, c) && IsNumber(c)) ++Pos;
      }
      AddToLexemArray(start, Pos - start);
      CheckDesiredLexem(start, Pos - start, false);
      return TokenNumber;
    }
    // What is left to fail here are control characters below 32 other than tab, LF and CR.
    if (!IsSymbol(ch)) RaiseUnknownSymbol(ch);
    // Quotes are also in the base symbol table, so they must be tested before ScanSymbol is
    // reached.
    if (IsStringQuote(ch)) {
      ScanQuoted(ch, FQuotedString);
      return TokenString;
    }
    if (IsIdentQuote(ch)) {
      ScanQuoted(ch, true);
      return TokenIdent;
    }
    // A digit after the dollar sign rules out a quoted text, so "$1" comes out as a symbol
    // followed by a number.
    if (FDollarQuoting && ch == u'$' && Pos < TextLength && CharAt(Pos + 1, c) &&
        !(c >= u'0' && c <= u'9')) {
      ScanDollarQuoting();
      return TokenString;
    }
    return ScanSymbol();
  }
}

// ---------------------------------------------------------------------------
// Reading tokens
// ---------------------------------------------------------------------------

int32_t TParser::GetNextToken() {
  FToken = InternalGetNext();
  NX_ASSERT(FLexemLength == 0 || FLexemPos >= 1, SNxParserUnit);
  if (FSymbolIndex >= 0)
    FLexem = FSymbolLexems->Keys(FSymbolIndex);
  else
    FLexem = CopyText(FLexemPos, FLexemLength);
  // The keyword search reads the text again at the lexem's position, so a quoted identifier, whose
  // quotes belong to its lexem, doesn't match a plain keyword.
  if (!FOmitKeywords && FToken == TokenIdent && FKeywordLexems != nullptr) {
    int32_t index = FindLexemIndex(FLexemPos, FLexemLength, *FKeywordLexems);
    if (index >= 0) {
      FToken = FKeywordLexems->Values(index);
      NX_ASSERT(FToken >= 1, SNxParserUnit);
      // A keyword matched a key of the table, so its letters are ASCII.
      if (FUppered) FLexem = UpperCase(FLexem);
    }
  }
  return FToken;
}

int32_t TParser::GetNext(std::u16string& lexem) {
  int32_t code = GetNextToken();
  lexem = FLexem;
  return code;
}

// With skipSubQueries a token counts only at depth 0. The depth is updated before the comparison,
// so a search for lxRightParen over "(a)" ends at its closing parenthesis.
int32_t TParser::ToLexem(int32_t code, bool skipSubQueries) {
  int32_t depth = 0;
  for (;;) {
    int32_t token = GetNextToken();
    if (token == TokenEnd) return token;
    if (skipSubQueries) {
      if (token == lxLeftParen)
        ++depth;
      else if (token == lxRightParen)
        --depth;
    }
    if (token == code && (!skipSubQueries || depth == 0)) return token;
  }
}

int32_t TParser::ToLexem(std::initializer_list<int32_t> codes, bool isNestedQuery) {
  int32_t depth = 0;
  for (;;) {
    int32_t token = GetNextToken();
    if (token == TokenEnd) return token;
    if (token == lxLeftParen) {
      ++depth;
    } else if (token == lxRightParen) {
      --depth;
      // A depth below 0 means that the parenthesis enclosing the starting point was closed, so a
      // nested query ends here even though none of the codes was met.
      if (isNestedQuery && depth < 0) return token;
    } else if (depth == 0 && std::find(codes.begin(), codes.end(), token) != codes.end()) {
      return token;
    }
  }
}

// Searches by text through InternalGetNext, so FToken and FLexem keep their earlier values.
// Strings and comments aren't compared and can't match. On success Pos stands just after the lexem
// found.
bool TParser::ToLexem(std::u16string_view lexem) {
  struct TReset {
    TParser& P;
    // Clearing in a destructor also covers the exception for an unknown symbol; a text left behind
    // would be compared during later scans.
    ~TReset() {
      P.FDesiredLexem.clear();
      P.FDesiredLexemFound = false;
    }
  } reset{*this};
  FDesiredLexem = UpperCase(lexem);
  FDesiredLexemFound = false;
  if (FDesiredLexem.empty()) return false;
  while (InternalGetNext() != TokenEnd && !FDesiredLexemFound) {
  }
  return FDesiredLexemFound;
}

// Undoes the last scan only: OldPos isn't changed, so a second call moves no further. FToken and
// FLexem still describe the token that was given back.
void TParser::Back() {
  Pos = OldPos;
  FInExecutableComment = FPrevInExecutableComment;
  FCurrLine = FPrevLine;
  FCurrBegLine = FPrevBegLine;
}

// Walks the table in order, so the first entry wins when several share a code; an unknown code
// gives an empty string.
std::u16string TParser::GetSymbolByCode(int32_t code) {
  if (FSymbolLexems != nullptr)
    for (int32_t i = 0; i < FSymbolLexems->Count(); ++i)
      if (FSymbolLexems->Values(i) == code) return FSymbolLexems->Keys(i);
  return std::u16string();
}

// ---------------------------------------------------------------------------
// Stream mode
// ---------------------------------------------------------------------------

int64_t TParser::GetCharSize(int64_t bytes) const {
  // Exact for UTF-16, where a unit takes 2 bytes; for other encodings it assumes one unit per
  // byte, which ReadNextBlock corrects after decoding.
  return FEncoding == Encoding::Unicode() ? bytes / 2 : bytes;
}

void TParser::SetTextLength(int64_t streamLength) {
  // StreamLength counts from the start of the scan, TextLength from the first block still kept,
  // hence the subtraction. The cap keeps it within 32 bits.
  int64_t len = std::max<int64_t>(streamLength - Offset, 0);
  TextLength = static_cast<int32_t>(std::min<int64_t>(len, std::numeric_limits<int32_t>::max()));
}

void TParser::ReadNextBlock() {
  if (FBlockSize > 0) {
    FBlockOffset += FBlockSize;
    // The block is kept, not thrown away, because the current lexem or a later Back may still need
    // it.
    FStoredBlocks.push_back(std::move(FCurrentBlock));
  }
  FCurrentBlock.clear();
  FBlockSize = 0;
  int32_t want = static_cast<int32_t>(std::min<int64_t>(FStreamLeft, StreamBlockBytes));
  int32_t got = want > 0 ? std::max(FStream->Read(FTmpBuffer.data(), want), 0) : 0;
  int32_t used = got;
  if (FEncoding == Encoding::Unicode()) {
    // An odd last byte waits for the next block.
    if (used % 2 != 0 && got < FStreamLeft) {
      FStream->Seek(-1, TSeekOrigin::soCurrent);
      --used;
    }
    FCurrentBlock.resize(static_cast<size_t>(used / 2));
    for (int32_t k = 0; k < used / 2; ++k)
      FCurrentBlock[static_cast<size_t>(k)] = static_cast<char16_t>(
          FTmpBuffer[static_cast<size_t>(2 * k)] | (FTmpBuffer[static_cast<size_t>(2 * k + 1)] << 8));
  } else {
    if (FEncoding == Encoding::UTF8() && got < FStreamLeft) {
      // A character cut at the end of the block is read whole with the next.
      int32_t broken = DetectUtf8LastBrockenChar(FTmpBuffer.data(), got);
      // When all the bytes read are one broken character they are decoded as they are; giving them
      // all back would make the next read fetch the same bytes without end.
      if (broken > 0 && broken < got) {
        FStream->Seek(-broken, TSeekOrigin::soCurrent);
        used -= broken;
      }
    }
    FCurrentBlock = FEncoding->GetString(FTmpBuffer, 0, used);
  }
  // Counts the bytes used, not those read, since bytes given back by Seek will be read again.
  FStreamLeft -= used;
  FBlockSize = static_cast<int32_t>(FCurrentBlock.size());
  if (got == 0 || FStreamLeft <= 0) {
    // The whole text has been read: its length is known now.
    FStreamLeft = 0;
    // With FBlockOffset 101, 20 characters in the block and Offset 0 the length is 120; after 100
    // characters were dropped it is 100 + 1 + 20 - 1, again 120.
    StreamLength = Offset + FBlockOffset + FBlockSize - 1;
  } else if (FBlockSize != GetCharSize(used)) {
    // Ten UTF-8 bytes that decode to 9 units lower the estimate by 1.
    StreamLength -= GetCharSize(used) - FBlockSize;
  }
  SetTextLength(StreamLength);
}

// Stored blocks lie end to end from position 1, so their sizes are summed until one reaches i. The
// caller has already ruled out the current block; running off the list is an assertion failure.
char16_t TParser::GetStoredChar(int32_t i) {
  int32_t blockStart = 1;
  for (const std::u16string& block : FStoredBlocks) {
    int32_t blockLen = static_cast<int32_t>(block.size());
    if (i < blockStart + blockLen) return block[static_cast<size_t>(i - blockStart)];
    blockStart += blockLen;
  }
  AssertFailed("Assertion failure", SNxParserUnit, __LINE__);
}

// Frees stored blocks that end before OldPos. With two blocks of 100 and OldPos 150 the first goes
// and the second stays; OldPos becomes 50 and Offset grows by 100.
void TParser::DecreaseBlockParameters() {
  int32_t dropped = 0;
  while (!FStoredBlocks.empty() &&
         dropped + static_cast<int32_t>(FStoredBlocks.front().size()) < OldPos) {
    dropped += static_cast<int32_t>(FStoredBlocks.front().size());
    FStoredBlocks.pop_front();
  }
  if (dropped == 0) return;
  // All positions relative to the kept text must move by the same amount, or Back and the line
  // start would point at other characters.
  FPrevBegLine -= dropped;
  FCurrBegLine -= dropped;
  OldPos -= dropped;
  Pos -= dropped;
  FBlockOffset -= dropped;
  Offset += dropped;
  SetTextLength(StreamLength);
}

}  // namespace nx
