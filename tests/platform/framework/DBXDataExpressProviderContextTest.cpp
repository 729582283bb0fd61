/*
 * Runs MarkNamedParameters over a table of SQL texts and compares the marked text and the
 * collected names. The cases cover plain parameters as well as colons inside literals, quoted
 * names and comments, which must stay untouched.
 */
#include "platform/framework/DBXDataExpressProviderContext.h"

#include <gtest/gtest.h>

#include "platform/SysUtils.h"

namespace nx {
namespace {

// Names lists one entry per marker from left to right, repeats included, so that values can be
// bound by position.
struct MarkCase {
  const char* What;
  std::u16string_view Sql;
  std::u16string_view Marked;
  std::vector<std::u16string> Names;
};

// Texts are C++ literals, so backslashes are doubled: four in the source are two in the SQL, an
// escaped backslash, and the quote after them closes the literal.
const MarkCase kMarkCases[] = {
    {"each occurrence becomes a marker, names repeat", u"SELECT :a, :b FROM t WHERE x = :a",
     u"SELECT ?, ? FROM t WHERE x = ?", {u"a", u"b", u"a"}},
    {"names take letters, digits, _ and $", u"f(:SCHEMA_NAME,:t2$x)", u"f(?,?)",
     {u"SCHEMA_NAME", u"t2$x"}},
    {"a parameter at the very end", u"x=:end", u"x=?", {u"end"}},
    {"single-quoted text", u"':a' :b", u"':a' ?", {u"b"}},
    {"double-quoted text", u"\":a\" :b", u"\":a\" ?", {u"b"}},
    {"a doubled quote stays inside the text", u"'it'':a' :b", u"'it'':a' ?", {u"b"}},
    {"a backslash escapes the quote", u"'it\\':a' :b", u"'it\\':a' ?", {u"b"}},
    {"an escaped backslash ends before the quote", u"'\\\\' :b ':c'", u"'\\\\' ? ':c'", {u"b"}},
    {"quoted names", u"`:a` `x``:y` :b", u"`:a` `x``:y` ?", {u"b"}},
    {"a backslash in a quoted name is no escape", u"`a\\` :b", u"`a\\` ?", {u"b"}},
    {"block comments", u"/* :a */ :b /*:c*/", u"/* :a */ ? /*:c*/", {u"b"}},
    {"dash comments to the end of the line", u"-- :a\n:b", u"-- :a\n?", {u"b"}},
    {"hash comments to the end of the line", u"# :a\n:b # :c", u"# :a\n? # :c", {u"b"}},
    {"two dashes without a blank are no comment", u"1--:a", u"1--?", {u"a"}},
    {"an assignment and a lone colon stay", u"SET @v := 1, x = ':' || :", u"SET @v := 1, x = ':' || :",
     {}},
    {"an unclosed literal runs to the end", u"':a :b", u"':a :b", {}},
    {"an unclosed comment runs to the end", u":a /* :b", u"? /* :b", {u"a"}},
    {"no parameters", u"SELECT 1", u"SELECT 1", {}},
    {"empty text", u"", u"", {}},
};

TEST(MarkNamedParameters, OutsideLiteralsQuotedNamesAndComments) {
  for (const MarkCase& c : kMarkCases) {
    // Adds the row's description to a failure message, since all rows share these two checks.
    SCOPED_TRACE(c.What);
    const TDBXMarkedSql marked = MarkNamedParameters(c.Sql);
    EXPECT_EQ(UnicodeToAnsi(marked.Sql), UnicodeToAnsi(c.Marked));
    EXPECT_EQ(marked.Names, c.Names);
  }
}

}  // namespace
}  // namespace nx
