// Filter and constraint expressions: the filter lexer and its tables, the
// recursive-descent parser that builds the expression tree, and the filter
// and constraint conditions.
#include <utility>

#include "core/MemData.h"
#include "platform/FormatSettings.h"

namespace nx {

// Turns the text of a filter, constraint or other condition into a tree of TExpressionNode by
// recursive descent. CreateExpression sets up a TBoolParser on the text, and from OrExpr down to
// Argument the methods call one another from the weakest binding operator to the strongest. They
// share one current token, FCode with FStrLexem, which Advance replaces. Nodes belong to a chain
// from FFirstAlloc, not to their parents, and live until FreeExpression. Derived conditions supply
// the error to raise and, for field constraints, how names resolve.
NX_DEFINE_CLASS_META(TBoolParser, TParser, TParserClass)
NX_DEFINE_CLASS(TExpressionNode, TObject)
NX_DEFINE_CLASS(TCondition, TObject)
NX_DEFINE_CLASS(TFilter, TCondition)
NX_DEFINE_CLASS(TAggregateExpression, TCondition)
NX_DEFINE_CLASS(TInternalCalcExpression, TCondition)
NX_DEFINE_CLASS(TConstraint, TCondition)
NX_DEFINE_CLASS(TFieldConstraint, TConstraint)

// ---------------------------------------------------------------------------
// Lexeme tables
// ---------------------------------------------------------------------------

TLexemList& FilterSymbolTable() {
  static TLexemList table;
  static const bool built = [] {
    const std::pair<const char16_t*, int32_t> symbols[] = {
        {u"=", flEqual},        {u">", flMore},         {u"<", flLess},
        {u">=", flMoreEqual},   {u"<=", flLessEqual},   {u"<>", flNoEqual},
        {u"(", flLeftParen},    {u")", flRightParen},   {u"-", flMinus},
        {u"+", flPlus},         {u"*", flMul},          {u"/", flDiv},
        {u"[", flLeftBracket},  {u"]", flRightBracket}};
    for (const auto& [text, code] : symbols) table.Add(text, code);
    table.Sort();
    return true;
  }();
  (void)built;
  return table;
}

TLexemList& FilterKeywordTable() {
  static TLexemList table;
  static const bool built = [] {
    const std::pair<const char16_t*, int32_t> keywords[] = {
        {u"AND", flAND},         {u"FALSE", flFALSE},       {u"IS", flIS},
        {u"LIKE", flLIKE},       {u"NOT", flNOT},           {u"NULL", flNULL},
        {u"OR", flOR},           {u"TRUE", flTRUE},         {u"IN", flIN},
        {u"LOWER", flLOWER},     {u"UPPER", flUPPER},       {u"BETWEEN", flBETWEEN},
        {u"YEAR", flYEAR},       {u"MONTH", flMONTH},       {u"DAY", flDAY},
        {u"HOUR", flHOUR},       {u"MINUTE", flMINUTE},     {u"SECOND", flSECOND},
        {u"GETDATE", flGETDATE}, {u"DATE", flDATE},         {u"TIME", flTIME},
        {u"TRIM", flTRIM},       {u"TRIMLEFT", flTRIMLEFT}, {u"TRIMRIGHT", flTRIMRIGHT}};
    for (const auto& [text, code] : keywords) table.Add(text, code);
    table.Sort();
    return true;
  }();
  (void)built;
  return table;
}

namespace {
// The tables are built when the library loads.
[[maybe_unused]] const bool FilterTablesBuilt = (FilterSymbolTable(), FilterKeywordTable(), true);

// A 64-bit integer written in decimal with an optional sign and nothing
// else; false when the text is no such number or out of range.
bool TryTextToInt64(std::u16string_view s, int64_t& value) noexcept {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  if (i == s.size()) return false;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    const uint64_t d = static_cast<uint64_t>(s[i] - u'0');
    // Checks before multiplying, so v cannot wrap. With the positive limit and v =
    // 922337203685477580, a next digit 7 passes because (limit - 7) / 10 equals v, while 8 gives a
    // quotient one lower and fails.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negating as unsigned also works for the lowest value, whose size has no positive int64_t.
  value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// A number lexeme as a variant: a 64-bit integer when it is one, else a
// double read with the locale's settings (EConvertError when it is none).
Variant NumberValue(std::u16string_view text) {
  int64_t i;
  if (TryTextToInt64(text, i)) return Variant(static_cast<long long>(i));
  double d;
  if (!TryStrToFloat(text, d, *GetFormatSettings()))
    throw EConvertError("'" + UnicodeToAnsi(text) + "' is not a valid floating point value");
  return Variant(d);
}

// The text with every pair of single quotes reduced to one.
std::u16string ReduceQuotes(const std::u16string& text) {
  std::u16string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    r += text[i];
    // Skips the second quote of a pair, so it''s becomes it's and four quotes become two; an
    // unpaired quote is kept.
    if (text[i] == u'\'' && i + 1 < text.size() && text[i + 1] == u'\'') ++i;
  }
  return r;
}

bool IsBlankText(std::u16string_view s) {
  for (char16_t c : s)
    if (c > u' ') return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TBoolParser
// ---------------------------------------------------------------------------

void TBoolParser::InitParser() {
  TParser::InitParser();
  FSymbolLexems = &FilterSymbolTable();
  FKeywordLexems = &FilterKeywordTable();
}

bool TBoolParser::IsStringQuote(char16_t ch) {
  // Inside a bracketed name a quote is an ordinary character, as in [Driver's Name].
  return !FOmitStringQuote && TParser::IsStringQuote(ch);
}

void TBoolParser::ToRightQuote(char16_t RightQuote) {
  char16_t ch;
  char16_t next;
  while (CharAt(Pos, ch)) {
    // The pair test must come before the end test: in 'it''s' the first inner quote would
    // otherwise close the string. Pos stops on the closing quote, or at the end of the text when
    // there is none.
    if (ch == u'\'' && CharAt(Pos + 1, next) && next == u'\'')
      Pos += 2;
    else if (ch == RightQuote)
      return;
    else
      ++Pos;
  }
}

// ---------------------------------------------------------------------------
// TCondition
// ---------------------------------------------------------------------------

TCondition::TCondition(TData* Data, std::u16string Text) : FData(Data), FText(std::move(Text)) {}

TCondition::~TCondition() {
  TCondition::FreeExpression();
}

void TCondition::ExpressionError() {
  // Overrides must throw as well: the parse methods call this and rely on it not to return.
  throw EAbstractError();
}

TFieldDesc* TCondition::GetField(std::u16string_view FieldName) {
  return FData->FindField(FieldName);
}

void TCondition::FreeExpression() {
  // Freed along the chain and not down the tree, because BetweenExpr gives two nodes the same left
  // operand and Argument leaves some nodes out of the tree. A walk over the operands would free
  // the former twice and miss the latter.
  while (FFirstAlloc) {
    TExpressionNode* next = FFirstAlloc->NextAlloc;
    delete FFirstAlloc;
    FFirstAlloc = next;
  }
  FExpression = nullptr;
}

void TCondition::CreateExpression() {
  FreeExpression();
  // Blank text is no error: it leaves FExpression null, which the constraint checks take as
  // nothing to test.
  if (IsBlankText(FText)) return;
  struct TParserScope {
    std::unique_ptr<TBoolParser>& Parser;
    ~TParserScope() { Parser.reset(); }
  } scope{FParser};
  try {
    FParser = NewParser<TBoolParser>(FText);
    FParser->ToBegin();
    Advance();
    FExpression = OrExpr();
    // The chain reaches field nodes at any depth without a tree walk. One calculated field is
    // enough to mark the root.
    for (TExpressionNode* n = FFirstAlloc; n; n = n->NextAlloc)
      if (n->NodeType == ntField && n->FieldDesc &&
          (n->FieldDesc->FieldDescKind() == fdkCalculated ||
           n->FieldDesc->FieldDescKind() == fdkInternalCalc)) {
        FExpression->UseCalculatedFields = true;
        break;
      }
    // OrExpr stops at the first token it cannot use, so a = 1 b gets this far and is refused here.
    if (FCode != TokenEnd) ExpressionError();
  } catch (...) {
    FreeExpression();
    throw;
  }
}

TExpressionNode* TCondition::AllocNode(TExpressionType NodeType) {
  auto* node = new TExpressionNode();
  node->NodeType = NodeType;
  node->NextAlloc = FFirstAlloc;
  FFirstAlloc = node;
  return node;
}

void TCondition::Advance() {
  FStrLexem.clear();
  FCode = FParser->GetNext(FStrLexem);
}

// Loops to the left and asks AndExpr for both sides, so a OR b AND c becomes a OR (b AND c).
TExpressionNode* TCondition::OrExpr() {
  TExpressionNode* left = AndExpr();
  while (FCode == flOR) {
    Advance();
    TExpressionNode* node = AllocNode(ntOr);
    node->LeftOperand = left;
    node->RightOperand = AndExpr();
    left = node;
  }
  return left;
}

TExpressionNode* TCondition::AndExpr() {
  TExpressionNode* left = CompareExpr();
  while (FCode == flAND) {
    Advance();
    TExpressionNode* node = AllocNode(ntAnd);
    node->LeftOperand = left;
    node->RightOperand = CompareExpr();
    left = node;
  }
  return left;
}

// Takes at most one comparison: in a = b = c the second sign is left unread and refused further
// up. Without an operator the left side is returned as it is, so a lone boolean field is a whole
// condition.
TExpressionNode* TCondition::CompareExpr() {
  TExpressionNode* left = MathExpr();
  TExpressionType kind;
  switch (FCode) {
    case flEqual: kind = ntEqual; break;
    case flMore: kind = ntMore; break;
    case flLess: kind = ntLess; break;
    case flMoreEqual: kind = ntMoreEqual; break;
    case flLessEqual: kind = ntLessEqual; break;
    case flNoEqual: kind = ntNoEqual; break;
    case flLIKE: kind = ntLike; break;
    case flIN: kind = ntIn; break;
    case flIS: kind = ntEqual; break;
    // Provisional: the word after NOT decides below whether this stays, becomes ntNotIn or turns
    // into a range.
    case flNOT: kind = ntNotLike; break;
    case flBETWEEN: kind = ntBetween; break;
    default: return left;
  }
  TExpressionNode* node = AllocNode(kind);
  node->LeftOperand = left;
  const int32_t op = FCode;
  Advance();
  if (op == flIS) {
    // IS NULL, IS NOT NULL: the NULL stays the current token.
    if (FCode == flNOT) {
      node->NodeType = ntNoEqual;
      Advance();
    }
    if (FCode != flNULL) ExpressionError();
  } else if (op == flNOT) {
    if (FCode == flIN) {
      node->NodeType = ntNotIn;
      Advance();
      if (FCode != flLeftParen) ExpressionError();
      // Argument would read a plain parenthesis as a grouped expression; this code sends it to
      // InExpr instead.
      FCode = flListParen;
    } else if (FCode == flBETWEEN) {
      Advance();
      if (FCode != flMinus && FCode != TokenString && FCode != TokenNumber) ExpressionError();
      return BetweenExpr(node, true);
    } else if (FCode == flLIKE) {
      Advance();
    } else {
      ExpressionError();
    }
  } else if (op == flIN) {
    if (FCode != flLeftParen) ExpressionError();
    FCode = flListParen;
  } else if (op == flBETWEEN) {
    return BetweenExpr(node, false);
  }
  node->RightOperand = MathExpr();
  return node;
}

TExpressionNode* TCondition::BetweenExpr(TExpressionNode* Node, bool NotBetween) {
  // x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5, and with NOT it becomes x < 1 OR x > 5, so both
  // bounds belong to the range. Eval therefore needs no case for ntBetween.
  Node->RightOperand = MathExpr();
  // This AND belongs to the range; MathExpr stops on it because AND joins conditions only in
  // AndExpr.
  if (FCode != flAND) ExpressionError();
  TExpressionNode* high = AllocNode(NotBetween ? ntMore : ntLessEqual);
  high->LeftOperand = Node->LeftOperand;
  Node->NodeType = NotBetween ? ntLess : ntMoreEqual;
  Advance();
  if (FCode != flMinus && FCode != TokenString && FCode != TokenNumber) ExpressionError();
  high->RightOperand = MathExpr();
  TExpressionNode* join = AllocNode(NotBetween ? ntOr : ntAnd);
  join->LeftOperand = Node;
  join->RightOperand = high;
  return join;
}

TExpressionNode* TCondition::MathExpr() {
  TExpressionNode* left = TermExpr();
  // The loop groups to the left: 10 - 4 - 3 is (10 - 4) - 3 = 3. The kind is read before Advance
  // moves FCode on.
  while (FCode == flPlus || FCode == flMinus) {
    TExpressionNode* node = AllocNode(FCode == flPlus ? ntPlus : ntMinus);
    Advance();
    node->LeftOperand = left;
    node->RightOperand = TermExpr();
    left = node;
  }
  return left;
}

TExpressionNode* TCondition::TermExpr() {
  TExpressionNode* left = Argument();
  // Being one level below MathExpr makes 2 + 3 * 4 come to 14.
  while (FCode == flMul || FCode == flDiv) {
    TExpressionNode* node = AllocNode(FCode == flMul ? ntMul : ntDiv);
    Advance();
    node->LeftOperand = left;
    node->RightOperand = Argument();
    left = node;
  }
  return left;
}

TExpressionNode* TCondition::Argument() {
  TExpressionNode* node = AllocNode();
  switch (FCode) {
    case flLeftParen: {
      Advance();
      TExpressionNode* inner = OrExpr();
      if (FCode != flRightParen) ExpressionError();
      Advance();
      return inner;
    }
    case flListParen:
      InExpr(node);
      // InExpr and FunctionExpr both end on the closing parenthesis, so the step past it is taken
      // here.
      Advance();
      return node;
    case flMinus: {
      Advance();
      if (FCode != flLeftParen && FCode != flPlus && FCode != TokenNumber && FCode != TokenIdent)
        ExpressionError();
      // -x is built as -1 * x, so Eval needs no separate sign operation.
      TExpressionNode* minusOne = AllocNode(ntValue);
      minusOne->Value = Variant(int8_t{-1});
      node->NodeType = ntMul;
      node->LeftOperand = minusOne;
      node->RightOperand = Argument();
      return node;
    }
    case flPlus:
      Advance();
      if (FCode != flLeftParen && FCode != flMinus && FCode != flPlus && FCode != TokenNumber &&
          FCode != TokenIdent)
        ExpressionError();
      return Argument();
    case flLeftBracket:
      node->NodeType = ntField;
      node->FieldDesc = ParseBracketedFieldName();
      // Runs after the bracketed name has put the blank and quote settings back, so the next token
      // is read by the usual rules.
      Advance();
      return node;
    case flFALSE:
    case flTRUE:
      node->NodeType = ntValue;
      node->Value = Variant(FCode == flTRUE);
      Advance();
      return node;
    case flNULL:
      node->NodeType = ntValue;
      node->Value = Variant::Null();
      Advance();
      return node;
    case flNOT:
      Advance();
      node->NodeType = ntNot;
      // Takes one argument only: NOT a AND b is (NOT a) AND b, and a longer condition needs
      // parentheses.
      node->LeftOperand = Argument();
      return node;
    case flGETDATE:
      node->NodeType = ntValue;
      // The time is fixed when the text is parsed. Later evaluations of this tree compare with
      // that same moment.
      node->Value = Variant::FromDateTime(Now());
      Advance();
      return node;
    case flLOWER:
    case flUPPER:
    case flYEAR:
    case flMONTH:
    case flDAY:
    case flHOUR:
    case flMINUTE:
    case flSECOND:
    case flDATE:
    case flTIME:
    case flTRIM:
    case flTRIMLEFT:
    case flTRIMRIGHT: {
      TExpressionNode* arg = FunctionExpr();
      Advance();
      return arg;
    }
    case TokenString:
      node->NodeType = ntValue;
      node->Value = Variant(ReduceQuotes(FStrLexem));
      Advance();
      return node;
    case TokenNumber:
      node->NodeType = ntValue;
      node->Value = NumberValue(FStrLexem);
      Advance();
      return node;
    case TokenIdent:
      node->NodeType = ntField;
      node->FieldDesc = ParseFieldName();
      return node;
    default:
      break;
  }
  ExpressionError();
  return nullptr;  // ExpressionError does not return
}

void TCondition::InExpr(TExpressionNode* Node) {
  struct TItem {
    std::u16string Text;
    int32_t Code;
  };
  std::vector<TItem> items;
  const char16_t savedSeparator = FParser->DecSeparator();
  struct TSeparatorScope {
    TBoolParser& Parser;
    char16_t Saved;
    ~TSeparatorScope() { Parser.SetDecSeparator(Saved); }
  } scope{*FParser, savedSeparator};
  // With a comma as decimal separator (1,5) would read as one number; the point keeps it two
  // items. The scope above restores the old setting even when the list is faulty.
  FParser->SetDecSeparator(u'.');

  Advance();
  if (FCode == flRightParen || FCode == TokenEnd) ExpressionError();
  while (FCode != flRightParen && FCode != TokenEnd) {
    if (FStrLexem != u",") {
      std::u16string sign;
      if (FCode == flMinus || FCode == flPlus) {
        sign = FStrLexem;
        Advance();
      }
      if (FCode != TokenNumber && FCode != TokenString) ExpressionError();
      items.push_back({sign + FStrLexem, FCode});
    }
    Advance();
  }
  if (FCode != flRightParen) ExpressionError();

  Variant list = VarArrayCreate(0, static_cast<int32_t>(items.size()) - 1, varVariant);
  const auto fs = GetFormatSettings();
  for (size_t i = 0; i < items.size(); ++i) {
    const TItem& item = items[i];
    Variant v;
    int64_t n;
    // (1, 2.5, '7') gives an integer, a double and a text: a quoted number stays text.
    if (item.Code == TokenString) {
      v = Variant(item.Text);
    } else if (TryTextToInt64(item.Text, n)) {
      v = Variant(static_cast<long long>(n));
    } else {
      std::u16string text = item.Text;
      // The list was read with a point, but NumberValue converts by the locale, so the point is
      // exchanged first.
      for (char16_t& c : text)
        if (c == u'.') c = fs->DecimalSeparator;
      v = NumberValue(text);
    }
    list.SetElement(static_cast<int32_t>(i), v);
  }
  Node->NodeType = ntValue;
  Node->Value = std::move(list);
}

TExpressionNode* TCondition::FunctionExpr() {
  TExpressionType kind;
  switch (FCode) {
    case flLOWER: kind = ntLower; break;
    case flUPPER: kind = ntUpper; break;
    case flYEAR: kind = ntYear; break;
    case flMONTH: kind = ntMonth; break;
    case flDAY: kind = ntDay; break;
    case flHOUR: kind = ntHour; break;
    case flMINUTE: kind = ntMinute; break;
    case flSECOND: kind = ntSecond; break;
    case flDATE: kind = ntDate; break;
    case flTIME: kind = ntTime; break;
    case flTRIM: kind = ntTrim; break;
    case flTRIMLEFT: kind = ntTrimLeft; break;
    default: kind = ntTrimRight; break;
  }
  TExpressionNode* function = AllocNode(kind);
  Advance();
  if (FCode != flLeftParen) ExpressionError();
  Advance();
  // Just a name or a string is accepted, because Argument then returns a field or value node whose
  // LeftOperand is free to hold the function.
  if (FCode != TokenIdent && FCode != TokenString) ExpressionError();
  TExpressionNode* arg = Argument();
  if (FCode != flRightParen) ExpressionError();
  // LOWER(Name) comes back as the field node for Name with ntLower below it, the shape Eval looks
  // for.
  arg->LeftOperand = function;
  return arg;
}

TFieldDesc* TCondition::FindFieldOrRaise(const std::u16string& Name) {
  TFieldDesc* field = GetField(Name);
  if (!field) throw Exception(Format(SFieldNotFound, UnicodeToAnsi(Name).c_str()));
  return field;
}

TFieldDesc* TCondition::ParseFieldName() {
  std::u16string name = FStrLexem;
  Advance();
  // Joins a dotted name that arrives in pieces, so Orders, a point and Id become Orders.Id; a
  // point with no name after it ends the loop.
  while (FStrLexem == u".") {
    Advance();
    if (FCode != TokenIdent) break;
    name += u".";
    name += FStrLexem;
    Advance();
  }
  return FindFieldOrRaise(name);
}

TFieldDesc* TCondition::ParseBracketedFieldName() {
  std::u16string name;
  {
    struct TFlagsScope {
      TBoolParser& Parser;
      ~TFlagsScope() {
        Parser.SetOmitBlank(true);
        Parser.SetOmitStringQuote(false);
      }
    } scope{*FParser};
    // Both must be set before the first Advance, which already reads part of the name; blanks and
    // quotes then stay in it. The inner block ends before the lookup, so the flags are back even
    // if that throws.
    FParser->SetOmitBlank(false);
    FParser->SetOmitStringQuote(true);
    Advance();
    while (FCode != flRightBracket && FCode != TokenEnd) {
      name += FStrLexem;
      Advance();
    }
  }
  return FindFieldOrRaise(name);
}

// ---------------------------------------------------------------------------
// Filters and constraints
// ---------------------------------------------------------------------------

void TFilter::ExpressionError() {
  throw Exception(SIllegalFilter);
}

void TAggregateExpression::ExpressionError() {
  throw Exception(SIllegalAggregate);
}

void TInternalCalcExpression::ExpressionError() {
  throw Exception(SIllegalInternalCalc);
}

TConstraint::TConstraint(TData* Data, std::u16string Text, std::u16string ConstraintErrorMessage,
                         bool UseCreateExpression)
    : TCondition(Data, std::move(Text)), FErrorMessage(std::move(ConstraintErrorMessage)) {
  // A virtual call from here reaches only this class, so a derived class that resolves names
  // itself passes false and parses in its own constructor.
  if (UseCreateExpression) CreateExpression();
}

void TConstraint::ExpressionError() {
  throw Exception(SIllegalConstraint);
}

void TConstraint::CreateExpression() {
  // Cleared before the parse, since GetField may set it while names are being resolved.
  FComplexConstraint = false;
  TCondition::CreateExpression();
}

void TConstraint::FreeExpression() {
  TCondition::FreeExpression();
  FComplexConstraint = false;
  FAlias.clear();
}

void TConstraint::ConstraintError() const {
  throw Exception(UnicodeToAnsi(FErrorMessage));
}

TFieldConstraint::TFieldConstraint(TData* Data, std::u16string Text,
                                   std::u16string ConstraintErrorMessage, TFieldDesc* Field,
                                   bool UseCreateExpression)
    : TConstraint(Data, std::move(Text), std::move(ConstraintErrorMessage), false), FField(Field) {
  // Parsed here, where GetField already resolves through this class.
  if (UseCreateExpression) CreateExpression();
}

TFieldDesc* TFieldConstraint::GetField(std::u16string_view FieldName) {
  // Real fields win over the alias. Naming a field other than FField marks the constraint as
  // complex.
  if (TFieldDesc* field = FData->FindField(FieldName)) {
    if (!FField || CompareNames(field->Name(), FField->Name()) != 0) FComplexConstraint = true;
    return field;
  }
  // The first unknown name becomes the alias of FField: if neither name is a field, Value > 0 AND
  // Value < 10 tests FField twice, while Value > 0 AND Other < 5 gets null for Other and the parse
  // fails.
  if (FAlias.empty()) FAlias = FieldName;
  return CompareNames(FieldName, FAlias) == 0 ? FField : nullptr;
}

}  // namespace nx
