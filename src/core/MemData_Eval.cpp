// Evaluation of filter and constraint trees over a record, the constraint
// checks of the record store and the small members around filtering.
#include <cmath>
#include <limits>
#include <string>

#include "core/MemData.h"
#include "platform/FormatSettings.h"

namespace nx {

namespace {

// Computes the value of a parsed filter or constraint tree for one record by walking it
// recursively, and raises a constraint's error when the outcome is false. The record is not passed
// along: Eval reads fields through ExpressionRecBuf, which must point at the record before the
// call. Comparisons and arithmetic fetch two operands, align dates, apply functions, fold case and
// only then compute, with MatchesMask handling text patterns. A by-reference flag carries news of
// calculated fields through the recursion and affects how nulls come out.
constexpr int NilNodeLine = 6589;
constexpr int NoLeftOperandLine = 6599;
constexpr int NoRightOperandLine = 6600;
constexpr int NoNotOperandLine = 6622;
constexpr int UnknownNodeLine = 6788;

// These tests lean on the order of the enumerators in TExpressionType: a kind inserted inside one
// of the ranges is treated as binary by Eval.
bool IsBinary(TExpressionType t) noexcept {
  return (t >= ntEqual && t <= ntNoEqual) || (t >= ntLike && t <= ntNotIn) ||
         (t >= ntPlus && t <= ntDiv);
}

bool IsArithmetic(TExpressionType t) noexcept {
  return t >= ntPlus && t <= ntDiv;
}

bool IsCalculated(const TFieldDesc* f) noexcept {
  return f->FieldDescKind() == fdkCalculated || f->FieldDescKind() == fdkInternalCalc;
}

bool IsDateType(uint16_t t) noexcept {
  return t == dcDate || t == dcTime || t == dcDateTime;
}

// The node below a field or value node that applies a function to it.
const TExpressionNode* FunctionOf(const TExpressionNode* n) noexcept {
  // Field and value nodes have no operands of their own, so the parser hangs LOWER, YEAR and the
  // like on their LeftOperand. For other kinds that pointer is a real operand, hence the test of
  // the kind.
  return (n->NodeType == ntField || n->NodeType == ntValue) ? n->LeftOperand : nullptr;
}

bool IsWildcard(char16_t c) noexcept {
  return c == u'%' || c == u'*';
}

// One element of a mask: a wildcard, any one character, or a literal one.
enum TMaskTokenKind { mtWildcard, mtAnyChar, mtLiteral };

struct TMaskToken {
  TMaskTokenKind Kind;
  char16_t Char;
  size_t Next;  // where the next element starts
};

// The element of Mask at P. A backslash makes the wildcard, backslash or
// underscore after it literal; an underscore right after a backslash is
// literal too.
TMaskToken MaskTokenAt(const std::u16string& Mask, size_t P) noexcept {
  if (IsWildcard(Mask[P])) return {mtWildcard, Mask[P], P + 1};
  // For the mask 50\% and P = 2 the step lands on the percent sign, giving a literal with Next =
  // 4. A backslash before another character, or at the end of the mask, stands for itself.
  if (Mask[P] == u'\\' && P + 1 < Mask.size()) {
    const char16_t next = Mask[P + 1];
    if (next == u'%' || next == u'*' || next == u'\\' || next == u'_') ++P;
  }
  const bool anyChar = Mask[P] == u'_' && (P == 0 || Mask[P - 1] != u'\\');
  return {anyChar ? mtAnyChar : mtLiteral, Mask[P], P + 1};
}

// A text read by the locale's date and time conversion.
TDateTime TextToDateTime(const Variant& V) {
  return StrToDateTime(VarToStr(V), *GetFormatSettings());
}

TDateTime ValueAsDateTime(const Variant& V) {
  return VarIsStr(V) ? TextToDateTime(V) : V.AsDouble();
}

std::u16string TrimText(std::u16string s, bool Left, bool Right) {
  size_t b = 0;
  size_t e = s.size();
  if (Left)
    while (b < e && s[b] <= u' ') ++b;
  if (Right)
    while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

Variant ModifyValue(TExpressionType Kind, const Variant& V) {
  switch (Kind) {
    case ntLower: return Variant(AnsiLowerCase(VarToStr(V)));
    case ntUpper: return Variant(AnsiUpperCase(VarToStr(V)));
    case ntYear:
    case ntMonth:
    case ntDay: {
      uint16_t y, m, d;
      DecodeDate(ValueAsDateTime(V), y, m, d);
      return Variant(Kind == ntYear ? y : (Kind == ntMonth ? m : d));
    }
    case ntHour:
    case ntMinute:
    case ntSecond: {
      uint16_t h, n, s, ms;
      DecodeTime(ValueAsDateTime(V), h, n, s, ms);
      return Variant(Kind == ntHour ? h : (Kind == ntMinute ? n : s));
    }
    case ntDate: {
      const TDateTime d = ValueAsDateTime(V);
      return Variant::FromDateTime(VarIsStr(V) ? d : std::trunc(d));
    }
    case ntTime: {
      const TDateTime d = ValueAsDateTime(V);
      return Variant::FromDateTime(VarIsStr(V) ? d : d - std::trunc(d));
    }
    case ntTrim: return Variant(TrimText(VarToStr(V), true, true));
    case ntTrimLeft: return Variant(TrimText(VarToStr(V), true, false));
    case ntTrimRight: return Variant(TrimText(VarToStr(V), false, true));
    default: return V;
  }
}

// A text that is a date becomes that date; another text goes through the
// variant conversion, which raises for text that is no date.
void NormalizeDateField(Variant& V) {
  if (!VarIsStr(V)) return;
  TDateTime d;
  if (TryStrToDateTime(VarToStr(V), d, *GetFormatSettings()))
    V = Variant::FromDateTime(d);
  else
    V = Variant::FromDateTime(V.AsDateTime());
}

// An IN list is folded element by element with its numbers left alone; a byte array is skipped
// because its contents are not text.
void FoldCase(Variant& V) {
  if (VarIsStr(V)) {
    V = Variant(AnsiUpperCase(VarToStr(V)));
  } else if (VarIsArray(V) && V.VarType() != varByteArray) {
    for (int32_t i = V.ArrayLowBound(); i <= V.ArrayHighBound(); ++i)
      if (VarIsStr(V.GetElement(i))) V.SetElement(i, Variant(AnsiUpperCase(VarToStr(V.GetElement(i)))));
  }
}

}  // namespace

// Matches without recursion: on a mismatch only the last wildcard seen takes
// one more character, so the stack stays the same for any mask.
bool MatchesMask(const std::u16string& S, const std::u16string& Mask) {
  size_t i = 0;
  size_t j = 0;
  bool haveWildcard = false;
  size_t afterWildcard = 0;  // mask position after the last wildcard
  size_t wildcardEnd = 0;    // text taken by the last wildcard so far
  while (i < S.size()) {
    if (j < Mask.size()) {
      const TMaskToken t = MaskTokenAt(Mask, j);
      if (t.Kind == mtWildcard) {
        // A later wildcard replaces the earlier one for good: text the earlier could still take
        // can be taken by the later one as well.
        haveWildcard = true;
        afterWildcard = t.Next;
        wildcardEnd = i;
        j = t.Next;
        continue;
      }
      if (t.Kind == mtAnyChar || t.Char == S[i]) {
        ++i;
        j = t.Next;
        continue;
      }
    }
    if (!haveWildcard) return false;
    // For abcb against a*b the star first takes nothing and b matches at 1, but text is left over.
    // The star then takes b, which fails on c, then bc, and the last b matches.
    i = ++wildcardEnd;
    j = afterWildcard;
  }
  // The text is used up, so only wildcards may remain: ab matches ab* but not ab_. An empty text
  // matches an empty mask or one made of wildcards.
  while (j < Mask.size()) {
    const TMaskToken t = MaskTokenAt(Mask, j);
    if (t.Kind != mtWildcard) return false;
    j = t.Next;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

Variant TData::Eval(TExpressionNode* Node) {
  bool calcFieldUsed = false;
  return Eval(Node, nullptr, nullptr, 0, calcFieldUsed);
}

// Tells the caller whether a calculated field was read. Evaluation only ever sets the flag to
// true, so the caller must clear it first.
Variant TData::Eval(TExpressionNode* Node, bool& CalcFieldUsed) {
  return Eval(Node, nullptr, nullptr, 0, CalcFieldUsed);
}

// Evaluates as if ConstraintField already held the value at ValuePtr, which lets a new value be
// tested against the other fields of the record.
Variant TData::Eval(TExpressionNode* Node, const TFieldDesc* ConstraintField, void* ValuePtr,
                    uint16_t ValueLen) {
  bool calcFieldUsed = false;
  return Eval(Node, ConstraintField, ValuePtr, ValueLen, calcFieldUsed);
}

Variant TData::Eval(TExpressionNode* Node, const TFieldDesc* ConstraintField, void* ValuePtr,
                    uint16_t ValueLen, bool& CalcFieldUsed) {
  if (!Node) AssertFailed("Assertion failure", SMemDataSource, NilNodeLine);
  bool mayBeNull = false;

  auto readField = [&](const TFieldDesc* Field) {
    Variant v;
    if (Field == ConstraintField && ValuePtr)
      GetMappedDataAsVariant(Field, ValuePtr, ValueLen, v, FFilterUseRollBack, true);
    else
      GetMappedFieldAsVariant(Field, ExpressionRecBuf, v, FFilterUseRollBack, false);
    return v;
  };
  auto eval = [&](TExpressionNode* n) {
    return Eval(n, ConstraintField, ValuePtr, ValueLen, CalcFieldUsed);
  };

  Variant result(false);
  const TExpressionType kind = Node->NodeType;
  if (IsBinary(kind)) {
    TExpressionNode* left = Node->LeftOperand;
    TExpressionNode* right = Node->RightOperand;
    if (!left) AssertFailed("Assertion failure", SMemDataSource, NoLeftOperandLine);
    if (!right) AssertFailed("Assertion failure", SMemDataSource, NoRightOperandLine);
    const bool like = kind == ntLike || kind == ntNotLike;
    bool leftIsDate = false;
    bool rightIsDate = false;
    bool leftIsBoolean = false;
    // Fields are read here and not through eval, because eval turns a plain null field into false
    // and applies its function at once. The comparison needs the null itself and the field's data
    // type.
    auto operand = [&](TExpressionNode* n, bool& isDate, bool isLeft) -> Variant {
      switch (n->NodeType) {
        case ntNot:
          // NOT binds to a single argument in the parser, so NOT a LIKE b arrives as LIKE with a
          // NOT node on the left. The operand is matched without the NOT and the outcome turned
          // round further down.
          if (like) {
            if (!n->LeftOperand) AssertFailed("Assertion failure", SMemDataSource, NoNotOperandLine);
            return eval(n->LeftOperand);
          }
          return eval(n);
        case ntField: {
          Variant v = readField(n->FieldDesc);
          isDate = IsDateType(n->FieldDesc->DataType());
          if (isLeft && n->FieldDesc->DataType() == dcBoolean) leftIsBoolean = true;
          if (IsCalculated(n->FieldDesc)) {
            CalcFieldUsed = true;
            if (v.IsNull()) mayBeNull = true;
          }
          return v;
        }
        case ntValue: return n->Value;
        case ntPlus:
        case ntMinus:
        case ntMul:
        case ntDiv: return eval(n);
        default: return Variant();  // no value for an operand of another kind
      }
    };
    Variant l = operand(left, leftIsDate, true);
    Variant r = operand(right, rightIsDate, false);
    // Text opposite a date field, on either side, is turned into a date so that dates and not
    // spellings are compared.
    if (leftIsDate) NormalizeDateField(r);
    if (rightIsDate) NormalizeDateField(l);
    // Functions first, then case folding: LOWER and UPPER still match when
    // the filter ignores case.
    if (const TExpressionNode* f = FunctionOf(left); f && !l.IsNull()) l = ModifyValue(f->NodeType, l);
    if (const TExpressionNode* f = FunctionOf(right); f && !r.IsNull()) r = ModifyValue(f->NodeType, r);
    if (FFilterCaseInsensitive) {
      FoldCase(l);
      FoldCase(r);
    }

    const bool anyNull = l.IsNull() || r.IsNull();
    // An ordering against null is false in both directions, so a record with a null field passes
    // neither Field > 5 nor Field <= 5.
    if (anyNull && (kind == ntMore || kind == ntLess || kind == ntMoreEqual || kind == ntLessEqual))
      return Variant(false);
    // The flag covers the whole evaluation so far, so a calculated field read earlier in the tree
    // has the same effect.
    if (anyNull && CalcFieldUsed && IsArithmetic(kind)) return Variant::Null();

    switch (kind) {
      case ntEqual:
      case ntNoEqual:
      case ntLike:
      case ntNotLike:
      case ntIn:
      case ntNotIn: {
        const bool isArray = VarIsArray(r) && r.VarType() != varByteArray;
        const int32_t low = isArray ? r.ArrayLowBound() : 0;
        const int32_t high = (kind == ntIn || kind == ntNotIn) && isArray ? r.ArrayHighBound() : low;
        bool matched = false;
        for (int32_t i = low; i <= high && !matched; ++i) {
          const Variant e = isArray ? r.GetElement(i) : r;
          // Text on the left makes even = a mask comparison, so Name = 'A%' finds Anna unless
          // FFilterNoPartialCompare is set; LIKE ignores that setting. A number on the left is
          // matched as text for LIKE '1%' but not for = '1'.
          const bool mask = (!FFilterNoPartialCompare || like) &&
                            ((VarIsStr(l) && !VarIsDateTime(e)) || (VarIsStr(e) && kind != ntEqual));
          if (mask) {
            matched = MatchesMask(VarToStr(l), VarToStr(e));
            if (like && left->NodeType == ntNot) matched = !matched;
          } else if (leftIsBoolean && !l.IsNull() && !e.IsNull()) {
            matched = l.AsBoolean() == e.AsBoolean();
          } else if (l.VarType() == varDate && e.VarType() == varDate) {
            matched = VarSameDateTime(l, e);
          } else {
            matched = VarEquals(l, e);
          }
        }
        // Negation waits until the list is done: 2 NOT IN (1, 2) misses the first element, matches
        // the second and so comes out false.
        const bool negate = kind == ntNoEqual || kind == ntNotLike || kind == ntNotIn;
        result = Variant(negate ? !matched : matched);
        break;
      }
      case ntMore: result = Variant(l > r); break;
      case ntLess: result = Variant(l < r); break;
      case ntMoreEqual: result = Variant(l >= r); break;
      case ntLessEqual: result = Variant(l <= r); break;
      case ntPlus: result = l + r; break;
      case ntMinus: result = l - r; break;
      case ntMul: result = l * r; break;
      default: {  // ntDiv
        const Variant zero(int32_t{0});
        // Division by zero gives a value and no error here: 5 / 0 is infinity, -5 / 0 negative
        // infinity and 0 / 0 not a number.
        if (!VarEquals(r, zero)) {
          result = l / r;
        } else if (VarEquals(l, zero)) {
          result = Variant(std::numeric_limits<double>::quiet_NaN());
        } else {
          result = Variant(l > zero ? std::numeric_limits<double>::infinity()
                                    : -std::numeric_limits<double>::infinity());
        }
        break;
      }
    }
  } else {
    switch (kind) {
      case ntAnd:
        // The right side is skipped when the left is false, so a calculated field there leaves
        // CalcFieldUsed untouched. OR does the same after a true left side.
        result = Variant(eval(Node->LeftOperand).AsBoolean() && eval(Node->RightOperand).AsBoolean());
        break;
      case ntOr:
        result = Variant(eval(Node->LeftOperand).AsBoolean() || eval(Node->RightOperand).AsBoolean());
        break;
      case ntNot:
        result = Variant(!eval(Node->LeftOperand).AsBoolean());
        break;
      case ntField:
        result = readField(Node->FieldDesc);
        if (const TExpressionNode* f = FunctionOf(Node)) {
          if (result.IsNull())
            mayBeNull = true;
          else
            result = ModifyValue(f->NodeType, result);
        }
        if (IsCalculated(Node->FieldDesc)) {
          CalcFieldUsed = true;
          if (result.IsNull()) mayBeNull = true;
        }
        break;
      case ntValue:
        result = Node->Value;
        if (const TExpressionNode* f = FunctionOf(Node); f && !result.IsNull())
          result = ModifyValue(f->NodeType, result);
        break;
      case ntTrue: result = Variant(true); break;
      case ntFalse: result = Variant(false); break;
      default: AssertFailed("Assertion failure", SMemDataSource, UnknownNodeLine);
    }
  }
  // A plain null field standing alone counts as false, while a null from a calculated field stays
  // null for the caller.
  if (result.IsNull() && !mayBeNull) result = Variant(false);
  return result;
}

// ---------------------------------------------------------------------------
// Constraints and filter state
// ---------------------------------------------------------------------------

void TData::CheckConstraint(const TFieldDesc* Field, void* RecBuf, void* ValuePtr,
                            uint16_t ValueLen, TFieldConstraint* FieldConstraint) {
  // Set before anything else, since Eval reads the other fields through it; it stays set on return
  // even when there is no expression to test.
  ExpressionRecBuf = RecBuf;
  if (!FieldConstraint || !FieldConstraint->Expression()) return;
  if (!Eval(FieldConstraint->Expression(), Field, ValuePtr, ValueLen).AsBoolean())
    FieldConstraint->ConstraintError();
}

void TData::CheckConstraints(void* RecBuf, const TNxObjectList* Constraints) {
  if (!Constraints) return;
  for (int32_t i = 0; i < Constraints->Count(); ++i) {
    ExpressionRecBuf = RecBuf;
    auto* constraint = dynamic_cast<TConstraint*>(Constraints->Items(i));
    // List items of another class, and constraints without a parsed expression, count as
    // satisfied.
    if (!constraint || !constraint->Expression()) continue;
    bool calcFieldUsed = false;
    // ConstraintError throws, so the first constraint that fails ends the loop and its message is
    // the one reported.
    if (!Eval(constraint->Expression(), calcFieldUsed).AsBoolean()) constraint->ConstraintError();
  }
}

bool TData::Filtered() const {
  // Cached updates count as filtering even with no expression or filter function set.
  return FCachedUpdates || FFilterFunc || GetFilterExpression() != nullptr || FFilterMDFunc;
}

}  // namespace nx
