/*
 * Checks how filter, constraint and calculation texts become expression trees, and what a store
 * does with its filter tree as it opens, closes or takes a new text. Most parsing tests go through
 * the fixture's Parse, which builds a filter, creates its expression and returns either a
 * canonical string or the error message. Dump produces that string by walking the tree, with small
 * helpers naming functions, operators and literals, so an expected tree can be written as plain
 * text. The fixture sets up its store's fields before each test, because names in a text are
 * resolved against them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemDataTestStore.h"
#include "MemDataTestUtil.h"
#include "core/MemData.h"
#include "platform/FormatSettings.h"

namespace nx {
namespace {

using memdata_test::ErrorOf;
using memdata_test::TTestStore;

// A node type without a name here comes out as a question mark and its number, so an unexpected
// function shows up in the failed comparison.
std::string FunctionName(TExpressionType t) {
  switch (t) {
    case ntLower: return "LOWER";
    case ntUpper: return "UPPER";
    case ntYear: return "YEAR";
    case ntMonth: return "MONTH";
    case ntDay: return "DAY";
    case ntHour: return "HOUR";
    case ntMinute: return "MINUTE";
    case ntSecond: return "SECOND";
    case ntDate: return "DATE";
    case ntTime: return "TIME";
    case ntTrim: return "TRIM";
    case ntTrimLeft: return "TRIMLEFT";
    case ntTrimRight: return "TRIMRIGHT";
    default: return "?" + std::to_string(t);
  }
}

// Dump sends each node that is not a field, a value or NOT through here, so a stray type also
// prints as a question mark and its number.
std::string OperatorName(TExpressionType t) {
  switch (t) {
    case ntEqual: return "=";
    case ntMore: return ">";
    case ntLess: return "<";
    case ntMoreEqual: return ">=";
    case ntLessEqual: return "<=";
    case ntNoEqual: return "<>";
    case ntAnd: return "AND";
    case ntOr: return "OR";
    case ntLike: return "LIKE";
    case ntNotLike: return "NOT LIKE";
    case ntIn: return "IN";
    case ntNotIn: return "NOT IN";
    case ntPlus: return "+";
    case ntMinus: return "-";
    case ntMul: return "*";
    case ntDiv: return "/";
    default: return "?" + std::to_string(t);
  }
}

// A literal with its kind: 5 (64-bit integer), -1s (8-bit), 1.5d (double),
// 'text', TRUE, NULL, DT (date-time), [items].
std::string ValueText(const Variant& v) {
  // Arrays are taken out first because the switch below names scalar types only.
  if (VarIsArray(v)) {
    std::string r = "[";
    // Both bounds are inclusive. The comma depends on the low bound rather than on zero, so an
    // array that starts at 1 gets no leading comma.
    for (int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
      r += (i > v.ArrayLowBound() ? "," : "") + ValueText(v.GetElement(i));
    return r + "]";
  }
  switch (v.VarType()) {
    case varNull: return "NULL";
    case varBoolean: return v.AsBoolean() ? "TRUE" : "FALSE";
    case varInt64: return std::to_string(v.AsInt64());
    // The suffix separates the 8-bit -1 that unary minus multiplies by from a 64-bit literal: -A =
    // 1 dumps as ((-1s * F:A) = 1).
    case varShortInt: return std::to_string(v.AsInteger()) + "s";
    case varDouble: {
      char buf[64];
      // %g keeps six significant digits, so 99999999999999999999 prints as 1e+20d. Doubles that
      // differ only beyond the sixth digit look the same in a dump.
      std::snprintf(buf, sizeof buf, "%gd", v.AsDouble());
      return buf;
    }
    case varUString: return "'" + UnicodeToAnsi(v.AsUString()) + "'";
    // The moment itself is left out because GETDATE gives a different one on each run.
    case varDate: return "DT";
    default: return "?" + std::to_string(v.VarType());
  }
}

// One canonical form of a tree: binary nodes in parentheses, functions
// around the argument they hang below.
std::string Dump(const TExpressionNode* n) {
  // An empty or blank text gives no tree at all, which the table below expects as nil.
  if (!n) return "nil";
  // A function is not a parent node: it hangs as the left operand of the field or value it applies
  // to. UPPER(Name) is therefore a field node whose left operand has type ntUpper, and the name is
  // wrapped around the leaf here.
  auto withFunction = [n](std::string inner) {
    return n->LeftOperand ? FunctionName(n->LeftOperand->NodeType) + "(" + inner + ")" : inner;
  };
  switch (n->NodeType) {
    case ntField: return withFunction("F:" + UnicodeToAnsi(n->FieldDesc->Name()));
    case ntValue: return withFunction(ValueText(n->Value));
    // NOT has only a left operand. It binds tighter than a comparison, so NOT A > 3 dumps as
    // (NOT(F:A) > 3), while NOT (A = 1) wraps the whole comparison.
    case ntNot: return "NOT(" + Dump(n->LeftOperand) + ")";
    default:
      // The parentheses make grouping visible, so precedence and associativity can be checked by
      // comparing strings.
      return "(" + Dump(n->LeftOperand) + " " + OperatorName(n->NodeType) + " " +
             Dump(n->RightOperand) + ")";
  }
}

// The store starts closed with its fields defined, which is enough for parsing; tests that need an
// open store call Open themselves.
class FilterStore : public ::testing::Test {
 protected:
  void SetUp() override { Store.InitFields(); }

  // Returns the dump of the tree or "error: " and the message. The filter is local, so its tree
  // has to be turned into text before the method returns.
  std::string Parse(const char16_t* text) {
    TFilter filter(&Store, text);
    try {
      filter.CreateExpression();
    } catch (const Exception& e) {
      // Being in the shared helper, this check covers each failing text that goes through Parse.
      EXPECT_EQ(filter.Expression(), nullptr) << "a failed parse leaves no tree";
      return "error: " + e.Message();
    }
    return Dump(filter.Expression());
  }

  // The names are picked for the lexer's edge cases: one with a space, one equal to the function
  // name DATE, one with a dot in it. Calc is the only calculated field, which the test of
  // UseCalculatedFields relies on.
  TTestStore Store{{{u"A", dcInt32},
                    {u"B", dcInt32},
                    {u"Name", dcAnsiText, 20},
                    {u"Price", dcDouble},
                    {u"Order Date", dcDateTime},
                    {u"Date", dcDate},
                    {u"T.Col", dcInt32},
                    {u"Flag", dcBoolean},
                    {u"Calc", dcInt32, 0, fdkCalculated}}};
};

// Pins the grammar. Multiplication binds tighter than addition, both tighter than comparisons, and
// AND tighter than OR; equal operators group to the left, so A = 1 OR B = 2 OR A = 3 nests its
// first two conditions. BETWEEN has no node of its own: A BETWEEN B AND 5 becomes A >= B AND A <=
// 5, and NOT BETWEEN becomes A < low OR A > high.
TEST_F(FilterStore, TextsParseToTreesOrTheExactError) {
  const std::string illegal = "error: Illegal filter expression";
  struct TCase {
    // Lists have rules of their own: blanks and repeated commas both separate items, and a doubled
    // quote stays doubled inside a list although it becomes a single one in an ordinary literal.
    const char16_t* text;
    // Holds exactly what Parse returns, so successes and errors share one table.
    std::string tree;
  } cases[] = {
      {u"", "nil"},
      {u"  \t ", "nil"},
      {u"A = 1", "(F:A = 1)"},
      {u"a = 1 and b <> 2 or not A > 3", "(((F:A = 1) AND (F:B <> 2)) OR (NOT(F:A) > 3))"},
      {u"A = 1 OR B = 2 OR A = 3", "(((F:A = 1) OR (F:B = 2)) OR (F:A = 3))"},
      {u"NOT (A = 1)", "NOT((F:A = 1))"},
      {u"A >= 1 AND B <= 2 AND A < B", "(((F:A >= 1) AND (F:B <= 2)) AND (F:A < F:B))"},
      {u"A + B * 2 - 1 / 4 = 0", "(((F:A + (F:B * 2)) - (1 / 4)) = 0)"},
      {u"(A + B) * 2 = 0", "(((F:A + F:B) * 2) = 0)"},
      {u"-A = 1", "((-1s * F:A) = 1)"},
      {u"+-5 = A", "((-1s * 5) = F:A)"},
      {u"-(A) = 1", "((-1s * F:A) = 1)"},
      {u"--5 = A", illegal},
      {u"-'x' = A", illegal},
      {u"A = 1.5", "(F:A = 1.5d)"},
      {u"A = 99999999999999999999", "(F:A = 1e+20d)"},
      {u"A = 1e5", illegal},
      {u"Name = 'it''s'", "(F:Name = 'it's')"},
      {u"Name = \"it''s\"", "(F:Name = 'it's')"},
      {u"Name = ''", "(F:Name = '')"},
      {u"Name IN ('it''s')", "(F:Name IN ['it''s'])"},
      {u"A IN (1 2,,3)", "(F:A IN [1,2,3])"},
      {u"A IN (-1.5, 'x', +2)", "(F:A IN [-1.5d,'x',2])"},
      {u"A NOT IN (1)", "(F:A NOT IN [1])"},
      {u"A IN ()", illegal},
      {u"A IN (1", illegal},
      {u"A IN (B)", illegal},
      {u"A IN 1", illegal},
      {u"A NOT 1", illegal},
      {u"Name LIKE 'a%'", "(F:Name LIKE 'a%')"},
      {u"Name NOT LIKE 'a%'", "(F:Name NOT LIKE 'a%')"},
      {u"NOT Name LIKE 'A%'", "(NOT(F:Name) LIKE 'A%')"},
      {u"Price IS NULL", "(F:Price = NULL)"},
      {u"Price IS NOT NULL", "(F:Price <> NULL)"},
      {u"Price IS 5", illegal},
      {u"Price IS NOT 5", illegal},
      {u"A BETWEEN B AND 5", "((F:A >= F:B) AND (F:A <= 5))"},
      {u"A BETWEEN 1 AND -5", "((F:A >= 1) AND (F:A <= (-1s * 5)))"},
      {u"A NOT BETWEEN 1 AND 5", "((F:A < 1) OR (F:A > 5))"},
      {u"A BETWEEN 1 AND B", illegal},
      {u"A NOT BETWEEN B AND 5", illegal},
      {u"A BETWEEN 1 OR 5", illegal},
      {u"UPPER(Name) = 'X'", "(UPPER(F:Name) = 'X')"},
      {u"TRIM(' x ') = lower(Name)", "(TRIM(' x ') = LOWER(F:Name))"},
      {u"YEAR([Order Date]) = 1990", illegal},
      {u"UPPER([Name]) = 'X'", illegal},
      {u"UPPER(1) = 'X'", illegal},
      {u"UPPER(TRIM(Name)) = 'X'", illegal},
      {u"UPPER Name = 'X'", illegal},
      {u"UPPER(Name = 'X'", illegal},
      {u"Date > '2020-01-01'", illegal},
      {u"[Date] > '2020-01-01'", "(F:Date > '2020-01-01')"},
      {u"[Order Date] = 5", "(F:Order Date = 5)"},
      {u"[Order Date", "F:Order Date"},
      // Keywords inside brackets are upper-cased like everywhere else.
      {u"[Order Date = 5", "error: Field Order DATE = 5 not found"},
      {u"T.Col = 1", "(F:T.Col = 1)"},
      {u"T . Col = 1", "(F:T.Col = 1)"},
      {u"T. = 1", "error: Field T not found"},
      {u"Missing = 1", "error: Field Missing not found"},
      {u"A = 1 = 2", illegal},
      {u"A = 1 B", illegal},
      {u"(A = 1", illegal},
      {u"A = ", illegal},
      {u"A ~ 1", illegal},
      // Comments come back as tokens, which the grammar has no place for.
      {u"A = 1 /* note */", illegal},
      {u"Flag", "F:Flag"},
      {u"TRUE OR FALSE", "(TRUE OR FALSE)"},
      {u"A = NULL", "(F:A = NULL)"},
      {u"[Order Date] > GETDATE", "(F:Order Date > DT)"},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed text tells which row failed.
  for (const TCase& c : cases)
    EXPECT_EQ(Parse(c.text), c.tree) << UnicodeToAnsi(c.text);
}

// Each kind of expression names itself in its syntax error, and parses a
// valid text like a filter.
TEST_F(FilterStore, AggregateAndCalcExpressionsNameTheirKindInErrors) {
  // Both texts break off early, one without a right operand and one without its closing
  // parenthesis, so only the kind of expression explains the different messages.
  TAggregateExpression aggregate(&Store, u"A +");
  TInternalCalcExpression calc(&Store, u"(A");
  EXPECT_EQ(ErrorOf([&] { aggregate.CreateExpression(); }), "Illegal aggregate expression");
  EXPECT_EQ(ErrorOf([&] { calc.CreateExpression(); }), "Illegal internal calc expression");
  EXPECT_EQ(aggregate.Expression(), nullptr);
  TInternalCalcExpression valid(&Store, u"A + 1 > B");
  valid.CreateExpression();
  // Comparing with the filter's dump avoids spelling out the tree and ties both kinds to the same
  // grammar.
  EXPECT_EQ(Dump(valid.Expression()), Parse(u"A + 1 > B"));
}

TEST_F(FilterStore, UnknownCharacterRaisesTheLexerError) {
  // The lexer's own message comes through here, with the code as four hexadecimal digits, whereas
  // a tilde in the table above ends in the general syntax error.
  EXPECT_EQ(Parse(u"A = \x01"), "error: Parser: The unknown symbol $0001  '\x01'");
}

TEST_F(FilterStore, ListNumbersUseTheFullStopWhateverTheLocale) {
  // Dereferencing makes a copy, so the settings can be put back after the global ones are
  // replaced.
  TFormatSettings saved = *GetFormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = u',';
  SetFormatSettings(comma);
  // With the comma as decimal separator, the comma after -1.5 must still separate two items.
  EXPECT_EQ(Parse(u"A IN (-1.5, 'x')"), "(F:A IN [-1.5d,'x'])");
  // Outside a list the locale's separator makes the number.
  EXPECT_EQ(Parse(u"A = 2,5"), "(F:A = 2.5d)");
  // The settings are global, so leaving the comma in place would change how later tests read
  // numbers.
  SetFormatSettings(saved);
}

TEST_F(FilterStore, BetweenSharesItsTestedSubtree) {
  TFilter filter(&Store, u"A + 1 BETWEEN 1 AND 5");
  filter.CreateExpression();
  const TExpressionNode* root = filter.Expression();
  // The next line follows both operands, so the test has to stop here if the root is something
  // else.
  ASSERT_EQ(root->NodeType, ntAnd);
  // This compares pointers, not contents: the node for A + 1 is the left operand of both
  // comparisons. Freeing the tree must therefore not visit it twice.
  EXPECT_EQ(root->LeftOperand->LeftOperand, root->RightOperand->LeftOperand);
  // Rebuilding frees the old nodes (the shared one once) and starts over.
  filter.CreateExpression();
  // Dump follows both references, so the shared sum is printed twice although it exists once.
  EXPECT_EQ(Dump(filter.Expression()), "(((F:A + 1) >= 1) AND ((F:A + 1) <= 5))");
}

// In the second text Calc sits below the comparison on the right of AND, so the flag has to travel
// up to the root.
TEST_F(FilterStore, RootKnowsWhetherACalculatedFieldIsUsed) {
  struct TCase {
    const char16_t* text;
    bool calculated;
  } cases[] = {{u"A = 1", false}, {u"A = 1 AND Calc > 2", true}, {u"Calc IS NULL", true}};
  for (const TCase& c : cases) {
    TFilter filter(&Store, c.text);
    filter.CreateExpression();
    EXPECT_EQ(filter.Expression()->UseCalculatedFields, c.calculated) << UnicodeToAnsi(c.text);
  }
}

TEST_F(FilterStore, GetDateIsTakenOnceWhenParsed) {
  const TDateTime before = Now();
  TFilter filter(&Store, u"GETDATE");
  filter.CreateExpression();
  // A lone GETDATE is a single value node, so the moment can be read straight from the root.
  const TDateTime parsed = filter.Expression()->Value.AsDateTime();
  // A date-time counts days, so 1/86400 is one second of tolerance on either side for rounding.
  EXPECT_GE(parsed, before - 1.0 / 86400);
  EXPECT_LE(parsed, Now() + 1.0 / 86400);
}

// A plain condition raises EAbstractError where the concrete kinds raise their syntax message, and
// it too is left without a tree.
TEST_F(FilterStore, BareConditionHasNoSyntaxErrorOfItsOwn) {
  TCondition condition(&Store, u"A =");
  EXPECT_THROW(condition.CreateExpression(), EAbstractError);
  EXPECT_EQ(condition.Expression(), nullptr);
}

TEST_F(FilterStore, ConstraintsRaiseTheirOwnMessages) {
  // The last argument makes the constructor parse at once, so the error comes out of the
  // declaration itself.
  EXPECT_EQ(ErrorOf([&] { TConstraint c(&Store, u"A =", u"A is wrong", true); }),
            "Illegal constraint expression");
  TConstraint c(&Store, u"A > 0", u"A must be positive", true);
  EXPECT_EQ(Dump(c.Expression()), "(F:A > 0)");
  EXPECT_FALSE(c.ComplexConstraint());
  // The text given to the constructor is the message raised for a violated constraint, separate
  // from the syntax error above.
  EXPECT_EQ(ErrorOf([&] { c.ConstraintError(); }), "A must be positive");
  TConstraint later(&Store, u"A > 0", u"x", false);
  // With false as the last argument nothing is parsed until CreateExpression is called.
  EXPECT_EQ(later.Expression(), nullptr);
}

// The first name the store does not know becomes the alias of the constrained field. It then
// matches again whatever its case, while a second unknown name is an error.
TEST_F(FilterStore, FieldConstraintsResolveTheirFieldAndAlias) {
  TFieldDesc* a = Store.FieldByName(u"A");
  struct TCase {
    const char16_t* text;
    std::string tree;
    // Becomes true once the text uses a field besides the constrained one, as B does in the fourth
    // row.
    bool complex;
    // Stays empty when no alias was needed and also after a failed parse, although Value had been
    // accepted before Other failed.
    std::u16string alias;
  } cases[] = {
      {u"A > 0", "(F:A > 0)", false, u""},
      {u"Value > 0", "(F:A > 0)", false, u"Value"},
      {u"Value > 0 AND value < 9", "((F:A > 0) AND (F:A < 9))", false, u"Value"},
      {u"Value > 0 AND B > 0", "((F:A > 0) AND (F:B > 0))", true, u"Value"},
      {u"Value > 0 AND Other > 0", "error: Field Other not found", false, u""},
  };
  for (const TCase& c : cases) {
    // Parsing is put off so that the constraint still exists after an error and its flags can be
    // examined.
    TFieldConstraint constraint(&Store, c.text, u"bad", a, false);
    std::string tree;
    try {
      constraint.CreateExpression();
      tree = Dump(constraint.Expression());
    } catch (const Exception& e) {
      tree = "error: " + e.Message();
    }
    EXPECT_EQ(tree, c.tree) << UnicodeToAnsi(c.text);
    EXPECT_EQ(constraint.ComplexConstraint(), c.complex) << UnicodeToAnsi(c.text);
    EXPECT_EQ(constraint.Alias(), c.alias) << UnicodeToAnsi(c.text);
  }
  // Parsed by the constructor through the field constraint's own lookup.
  TFieldConstraint parsed(&Store, u"Value > 0", u"bad", a, true);
  // Finding F:A shows that the alias was resolved during construction, when a virtual call from a
  // base constructor would not reach the derived override.
  EXPECT_EQ(Dump(parsed.Expression()), "(F:A > 0)");
}

TEST_F(FilterStore, FilterTextOnTheStore) {
  EXPECT_EQ(Store.GetFilterText(), u"");
  EXPECT_EQ(Store.FilterExpression(), nullptr);

  // A closed store keeps the text; opening builds the tree, closing drops it.
  Store.SetFilterText(u"A = 1");
  // The text is stored without being parsed, as the store is not open yet.
  EXPECT_EQ(Store.FilterExpression(), nullptr);
  Store.Open();
  EXPECT_EQ(Dump(Store.FilterExpression()), "(F:A = 1)");

  // On an open store the tree follows the text at once.
  Store.SetFilterText(u"B = 2");
  EXPECT_EQ(Dump(Store.FilterExpression()), "(F:B = 2)");
  // A bad text on an open store raises the error, yet the text is kept and the former tree for B =
  // 2 is gone.
  EXPECT_EQ(ErrorOf([&] { Store.SetFilterText(u"B = "); }), "Illegal filter expression");
  EXPECT_EQ(Store.GetFilterText(), u"B = ");
  EXPECT_EQ(Store.FilterExpression(), nullptr);
  Store.SetFilterText(u"");
  // An empty text means no filter, so it leaves no tree and raises nothing.
  EXPECT_EQ(Store.FilterExpression(), nullptr);
  Store.SetFilterText(u"A = 3");
  EXPECT_NE(Store.FilterExpression(), nullptr);
  Store.Close();
  EXPECT_EQ(Store.FilterExpression(), nullptr);
  // Closing drops only the tree; the text remains for the next opening.
  EXPECT_EQ(Store.GetFilterText(), u"A = 3");
}

TEST_F(FilterStore, OpenWithABadFilterFailsAndStaysClosed) {
  // Setting the bad text raises nothing on a closed store; the error waits for Open.
  Store.SetFilterText(u"A = = 1");
  EXPECT_EQ(ErrorOf([&] { Store.Open(); }), "Illegal filter expression");
  EXPECT_FALSE(Store.Active());
  // The failed opening has to undo itself, which shows as exactly one internal close.
  EXPECT_EQ(Store.InternalCloses, 1);
  EXPECT_EQ(Store.FilterExpression(), nullptr);
}

}  // namespace
}  // namespace nx
