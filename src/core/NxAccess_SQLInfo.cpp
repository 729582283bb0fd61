// TSQLInfo: quoting, unquoting, normalising and splitting of names.
#include "core/NxAccess.h"

namespace nx {

// Quotes, unquotes, case-folds and splits SQL names according to the quote characters and
// identifier case that a TSQLInfo reports. The static helpers take the quote characters as
// arguments and do the raw text work, while the member methods supply LeftQuote(), RightQuote()
// and IdentCase(). Normalising a dotted name cuts it at separators, runs each piece through
// NormalizePart and joins the results again. The list functions build on that for several names at
// once.
NX_DEFINE_CLASS_META(TSQLInfo, TObject, TSQLInfoClass)

namespace {

inline bool IsUpperAZ(char16_t ch) noexcept {
  return ch >= u'A' && ch <= u'Z';
}
inline bool IsLowerAZ(char16_t ch) noexcept {
  return ch >= u'a' && ch <= u'z';
}

}  // namespace

std::unique_ptr<TSQLInfo> TSQLInfoClass::Create(const TSQLParserClass* parserClass) const {
  std::unique_ptr<TSQLInfo> info = CreateAs<TSQLInfo>();
  info->FParserClass = parserClass;
  return info;
}

// Built on first use and then shared through a mutable reference, so a change made by one caller
// is seen by the others. FParserClass is not assigned here, unlike in Create.
TSQLInfo& DefaultSQLInfo() {
  static TSQLInfo info;
  return info;
}

// ---------------------------------------------------------------------------
// Quoting
// ---------------------------------------------------------------------------

bool TSQLInfo::IsWellQuoted(std::u16string_view value, char16_t leftQ, char16_t rightQ) {
  size_t n = value.size();
  if (n < 2 || value.front() != leftQ || value.back() != rightQ) return false;
  for (size_t i = 1; i + 1 < n; ++i) {
    if (value[i] != rightQ) continue;
    // The bound keeps the closing quote from serving as half of a doubled pair: "a"" is rejected,
    // while "a""b" passes.
    if (i + 2 < n && value[i + 1] == rightQ)
      ++i;  // a doubled quote
    else
      return false;
  }
  return true;
}

// Only the right quote is doubled, since it alone could end the name early: with [ and ], a]b
// becomes [a]]b]. Existing quotes are not looked for.
std::u16string TSQLInfo::QuoteWith(std::u16string_view value, char16_t leftQ, char16_t rightQ) {
  std::u16string result;
  result.reserve(value.size() + 2);
  result.push_back(leftQ);
  for (char16_t ch : value) {
    result.push_back(ch);
    if (ch == rightQ) result.push_back(ch);
  }
  result.push_back(rightQ);
  return result;
}

std::u16string TSQLInfo::UnQuoteWith(std::u16string_view value, char16_t rightQ) {
  std::u16string result;
  // Expects text that passed IsQuoted, because the first and last characters are dropped without a
  // look.
  std::u16string_view inner = value.substr(1, value.size() - 2);
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result.push_back(inner[i]);
    // Skips the second half of a doubled quote, undoing QuoteWith: a""b gives a"b.
    if (inner[i] == rightQ && i + 1 < inner.size() && inner[i + 1] == rightQ) ++i;
  }
  return result;
}

bool TSQLInfo::IsQuoted(std::u16string_view value) const {
  return IsWellQuoted(value, LeftQuote(), RightQuote());
}

std::u16string TSQLInfo::Quote(std::u16string_view value, char16_t leftQ, char16_t rightQ) const {
  // Text already quoted with this object's own quotes comes back unchanged, so quoting twice adds
  // nothing.
  if (IsQuoted(value)) return std::u16string(value);
  return QuoteWith(value, leftQ, rightQ);
}

std::u16string TSQLInfo::UnQuote(std::u16string_view value) const {
  if (IsQuoted(value)) return UnQuoteWith(value, RightQuote());
  return std::u16string(value);
}

std::u16string TSQLInfo::QuoteIfNeed(std::u16string_view value) const {
  return QuotesNeeded(value) ? Quote(value) : std::u16string(value);
}

std::u16string TSQLInfo::ToStringConst(std::u16string_view value) {
  // Wraps even text that already has apostrophes around it; O'Brien becomes 'O''Brien'.
  return QuoteWith(value, u'\'', u'\'');
}

// NormalizePart folds unquoted names to the identifier case, so a letter of the other case
// survives only inside quotes.
bool TSQLInfo::FirstCharQuotesNeed(char16_t ch, TIdentCase idCase) const {
  switch (idCase) {
    case icUpper: return !IsUpperAZ(ch);
    case icLower: return !IsLowerAZ(ch);
    default: return !(IsUpperAZ(ch) || IsLowerAZ(ch));
  }
}

bool TSQLInfo::NextCharQuotesNeed(char16_t ch, TIdentCase idCase) const {
  // Accepted after the first character only, so A1 passes and 1A needs quotes.
  if ((ch >= u'0' && ch <= u'9') || ch == u'_' || ch == u'$') return false;
  return FirstCharQuotesNeed(ch, idCase);
}

bool TSQLInfo::QuotesNeeded(std::u16string_view value) const {
  if (value.empty()) return false;
  TIdentCase idCase = IdentCase();
  if (FirstCharQuotesNeed(value[0], idCase)) return true;
  for (size_t i = 1; i < value.size(); ++i)
    if (NextCharQuotesNeed(value[i], idCase)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

std::u16string TSQLInfo::NormalizeName(std::u16string_view value, bool quoteNames,
                                       bool unQuoteNames) const {
  return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unQuoteNames);
}

std::u16string TSQLInfo::NormalizeName(std::u16string_view value, char16_t leftQ, char16_t rightQ,
                                       bool quoteNames, bool unQuoteNames) const {
  // Empty pieces stay empty, so a..b keeps both of its full stops.
  if (value.empty()) return std::u16string();
  // The first separator: after a leading quoted part, the full stop that
  // follows its closing quote (doubled quotes inside are skipped);
  // otherwise the first full stop.
  size_t sep = std::u16string_view::npos;
  if (value[0] == leftQ) {
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] != rightQ || i + 1 >= value.size()) continue;
      if (value[i + 1] == rightQ) {
        ++i;
      } else if (value[i + 1] == u'.') {
        // In "a.b".c the closing quote is at index 4, so the separator is 5 and the inner full
        // stop is passed over.
        sep = i + 1;
        break;
      }
    }
  } else {
    sep = value.find(u'.');
  }
  if (sep == std::u16string_view::npos)
    return NormalizePart(value, leftQ, rightQ, quoteNames, unQuoteNames);
  // The left side holds no further separator, so the recursion moves on through the right side.
  return NormalizeName(value.substr(0, sep), leftQ, rightQ, quoteNames, unQuoteNames) + u"." +
         NormalizeName(value.substr(sep + 1), leftQ, rightQ, quoteNames, unQuoteNames);
}

std::u16string TSQLInfo::NormalizePart(std::u16string_view value, char16_t leftQ, char16_t rightQ,
                                       bool quoteNames, bool unQuoteNames) const {
  std::u16string v(value);
  // Folding comes before the QuotesNeeded test: under icUpper, emp becomes EMP and needs no
  // quotes, while a quoted "emp" is not folded.
  if (!quoteNames && !IsQuoted(v)) {
    switch (IdentCase()) {
      case icUpper: v = AnsiUpperCase(v); break;
      case icLower: v = AnsiLowerCase(v); break;
      default: break;
    }
  }
  // A quoted name is not plain, because its quote character fails QuotesNeeded; with both flags
  // false it reaches the last line and keeps its quotes.
  if (unQuoteNames || (!quoteNames && !QuotesNeeded(v))) {
    v = UnQuote(v);
    // With both flags set, quotes come off and return only where the bare name needs them.
    if (quoteNames && QuotesNeeded(v)) v = Quote(v, leftQ, rightQ);
    return v;
  }
  return Quote(v, leftQ, rightQ);
}

void TSQLInfo::SplitObjectName(std::u16string_view name, TSQLObjectInfo& info) const {
  info.Name.clear();
  info.Schema.clear();
  info.Catalog.clear();
  info.DBLink.clear();
  info.Synonym.clear();
  std::u16string* parts[] = {&info.Name, &info.Schema, &info.Catalog};
  size_t found = 0;
  size_t end = name.size();
  bool inQuotes = false;
  // Backwards, a right quote opens a quoted stretch.
  for (size_t i = name.size(); i-- > 0;) {
    char16_t ch = name[i];
    if (!inQuotes && ch == RightQuote()) {
      inQuotes = true;
    } else if (inQuotes && ch == LeftQuote()) {
      inQuotes = false;
    } else if (!inQuotes && ch == u'.') {
      // Parts beyond the third are counted but not stored, so a.b.c.d loses its leading a.
      if (found < 3) *parts[found] = std::u16string(name.substr(i + 1, end - i - 1));
      ++found;
      end = i;
    }
  }
  if (found < 3) *parts[found] = std::u16string(name.substr(0, end));
}

std::u16string TSQLInfo::NamesFromList(const std::vector<std::u16string>& list, bool normalizedName,
                                       std::u16string_view delimiter) const {
  std::u16string result;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) result += delimiter;
    // Quotes that a name needs are kept here, whereas NamesToList strips them.
    result += normalizedName ? NormalizeName(list[i], false, false) : list[i];
  }
  return result;
}

void TSQLInfo::NamesToList(std::u16string_view value, std::vector<std::u16string>& list,
                           bool normalizedName) const {
  list.clear();
  std::u16string_view rest = Trim(value);
  for (;;) {
    size_t cut = rest.find_first_of(u",;");
    std::u16string_view piece = Trim(rest.substr(0, cut));
    std::u16string name = normalizedName ? NormalizeName(piece, false, true) : std::u16string(piece);
    // Empty pieces are dropped, so "a,,b;" gives two names.
    if (!name.empty()) list.push_back(std::move(name));
    if (cut == std::u16string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
}

}  // namespace nx
