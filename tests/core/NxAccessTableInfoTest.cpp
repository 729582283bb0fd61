/*
 * Tests the table list, the field descriptors and the parsing that fills table and column lists
 * from SQL text. The list tests check lookups by name and alias while entries are added, replaced
 * and cleared, inside and outside an update bracket. The descriptor tests cover which fields turn
 * read-only, how quoted names are kept and what assignment leaves alone. The parse tests run
 * queries through an info object that has a lexer class and compare the resulting lists entry by
 * entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/MemDataTestUtil.h"
#include "core/NxAccess.h"

namespace nx {
namespace {

using namespace memdata_test;

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

TNxTableInfo* AddTable(TNxTablesInfo& tables, const char16_t* name, const char16_t* alias) {
  // Name and alias are set when the entry is already in the list, so the lookups have to follow
  // later changes and not just additions.
  TNxTableInfo* t = tables.Add();
  t->SetTableName(name);
  t->SetTableAlias(alias);
  return t;
}

// Lookups ignore case by default, and a name held twice gives the lowest index: `emp` stands at 0
// and 2 and is found at 0.
TEST(TablesInfo, IndexesAndLookups) {
  TNxTablesInfo tables;
  EXPECT_EQ(tables.TableInfoClass(), &TNxTableInfo::StaticClass());
  TNxTableInfo* emp = AddTable(tables, u"emp", u"e");
  TNxTableInfo* dept = AddTable(tables, u"dept", u"");
  TNxTableInfo* emp2 = AddTable(tables, u"emp", u"boss");
  EXPECT_EQ(emp->Index(), 0);
  EXPECT_EQ(emp2->Index(), 2);
  EXPECT_EQ(emp->Owner(), &tables);
  EXPECT_EQ(tables.IndexOf(dept), 1);

  // The same lookups run without and then within an update bracket, because callers must get the
  // same answers in both states.
  for (bool updating : {false, true}) {
    if (updating) tables.BeginUpdate();
    EXPECT_EQ(tables.IndexByName(u"EMP"), 0) << updating;
    EXPECT_EQ(tables.IndexByName(u"Dept"), 1) << updating;
    EXPECT_EQ(tables.IndexByName(u"none"), -1) << updating;
    EXPECT_EQ(tables.IndexByAlias(u"BOSS"), 2) << updating;
    // An empty alias is searched for like any other value and finds `dept`, the one entry without
    // an alias.
    EXPECT_EQ(tables.IndexByAlias(u""), 1) << updating;
    EXPECT_EQ(tables.FindByName(u"dept"), dept) << updating;
    if (updating) {
      // Found inside the bracket, and by the rebuilt index after it.
      TNxTableInfo* late = AddTable(tables, u"late", u"l");
      EXPECT_EQ(tables.IndexByName(u"LATE"), 3);
      tables.EndUpdate();
      EXPECT_EQ(tables.IndexByName(u"LATE"), 3);
      EXPECT_EQ(tables.FindByName(u"late"), late);
    }
  }

  // Switching the case rule affects entries already in the list, with no need to add them again.
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName(u"EMP"), -1);
  EXPECT_EQ(tables.IndexByName(u"emp"), 0);
  tables.SetCaseSensitive(false);

  // Strict lookup needs both name and alias to match. Without it, `dept` is found although the
  // alias `x` is unknown, but `emp` with alias `y` is not: two entries have that name and neither
  // has that alias.
  struct TCase {
    const char16_t* name;
    const char16_t* alias;
    bool strict;
    TNxTableInfo* found;
  };
  const TCase cases[] = {{u"dept", u"x", false, dept},  {u"dept", u"x", true, nullptr},
                         {u"EMP", u"E", true, emp},     {u"emp", u"y", false, nullptr},
                         {u"emp", u"boss", true, emp2}, {u"", u"", false, nullptr}};
  for (const TCase& c : cases)
    EXPECT_EQ(tables.FindByNameAndAlias(c.name, c.alias, c.strict), c.found)
        << UnicodeToAnsi(c.name) << "/" << UnicodeToAnsi(c.alias) << c.strict;
}

TEST(TablesInfo, ItemAccess) {
  TNxTablesInfo tables;
  AddTable(tables, u"a", u"");
  AddTable(tables, u"b", u"");
  EXPECT_EQ(ErrorOf([&] { tables.GetItem(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf([&] { tables.GetItem(2); }), "List index out of bounds (2)");
  auto replacement = std::make_unique<TNxTableInfo>(nullptr);
  replacement->SetTableName(u"c");
  // SetItem takes over the new entry but does not free the one it displaces, so the old pointer
  // gets an owner first. Without this the displaced table would leak.
  std::unique_ptr<TNxTableInfo> replaced(tables.GetItem(1));
  tables.SetItem(1, replacement.release());
  EXPECT_EQ(tables[1]->TableName(), u"c");
  // An index out of range is ignored when setting, whereas reading one throws.
  tables.SetItem(5, nullptr);  // ignored
  tables.Clear();
  EXPECT_EQ(tables.Count(), 0);
  // Clearing must empty the name index too, or this would return the position of a table that is
  // gone.
  EXPECT_EQ(tables.IndexByName(u"a"), -1);
}

// ---------------------------------------------------------------------------
// Field descriptors of the access layer
// ---------------------------------------------------------------------------

TEST(NxFieldDesc, ReadOnlyByTable) {
  TNxTablesInfo tables;
  TNxTableInfo* mine = AddTable(tables, u"t", u"");
  TNxTableInfo* other = AddTable(tables, u"u", u"");
  struct TCase {
    TNxTableInfo* table;
    TFieldDescKind kind;
    bool readOnly;
    bool expectReadOnly, expectRequiredAfterWritable;
  };
  const TCase cases[] = {{mine, fdkData, true, false, true},
                         {other, fdkData, true, true, false},
                         {nullptr, fdkData, true, true, false},
                         {other, fdkCalculated, true, false, true}};
  // With `mine` as the table being updated, data fields of another table or of none become
  // read-only, while its own fields stay writable. Calculated fields are left alone by both calls.
  for (const TCase& c : cases) {
    TNxFieldDesc f(&TData::StaticClass());
    f.SetTableInfo(c.table);
    f.SetFieldDescKind(c.kind);
    f.SetRequired(true);
    f.SetFieldReadOnly(true, mine);
    EXPECT_EQ(f.ReadOnly(), c.expectReadOnly);
    // Set by hand so that the second call has something to clear for each data field, including
    // those the first call left writable.
    f.SetReadOnly(true);
    f.SetFieldReadOnly(false, mine);
    EXPECT_EQ(f.ReadOnly(), c.kind != fdkData);
    // Data fields from outside the updated table have also lost their required mark by now; the
    // others keep it.
    EXPECT_EQ(f.Required(), c.expectRequiredAfterWritable);
  }
}

TEST(NxFieldDesc, QuotedNameAndAssign) {
  TNxFieldDesc spaced(&TData::StaticClass());
  spaced.SetActualName(u"my col");
  EXPECT_EQ(spaced.ActualNameQuoted(DefaultSQLInfo(), false), u"\"my col\"");
  EXPECT_EQ(spaced.ActualNameQuoted(DefaultSQLInfo(), true), u"\"my col\"");
  TNxFieldDesc plain(&TData::StaticClass());
  plain.SetActualName(u"id");
  EXPECT_EQ(plain.ActualNameQuoted(DefaultSQLInfo(), false), u"id");
  EXPECT_EQ(plain.ActualNameQuoted(DefaultSQLInfo(), true), u"\"id\"");
  // The quoted form is worked out on first request and then stored, so a new actual name does not
  // reach a form already asked for. Set the name before asking for the quoted one.
  plain.SetActualName(u"changed");
  EXPECT_EQ(plain.ActualNameQuoted(DefaultSQLInfo(), false), u"id");  // kept

  TNxTablesInfo tables;
  TNxTableInfo* t = AddTable(tables, u"t", u"");
  TNxFieldDesc target(&TData::StaticClass());
  target.SetTableInfo(t);
  target.SetDBType(7);
  target.SetDefaultExpr(u"0");
  TNxFieldDesc source(&TData::StaticClass());
  source.SetName(u"S");
  source.SetDataType(dcInt32);
  source.SetDBType(99);
  // Assign takes over general properties such as the name, but the target keeps its own table,
  // database type and default expression: 7 stays although the source holds 99.
  target.Assign(source);
  EXPECT_EQ(target.Name(), u"S");
  EXPECT_EQ(target.TableInfo(), t);
  EXPECT_EQ(target.DBType(), 7);
  EXPECT_EQ(target.DefaultExpr(), u"0");
  std::unique_ptr<TFieldDesc> made = TNxFieldDesc::StaticClass().Create(&TData::StaticClass());
  EXPECT_TRUE(made->InheritsFrom(TNxFieldDesc::StaticClass()));
}

// ---------------------------------------------------------------------------
// Table and select lists from SQL
// ---------------------------------------------------------------------------

std::unique_ptr<TSQLInfo> SqlInfo() {
  return TSQLInfo::StaticClass().Create(&TSQLParser::StaticClass());
}

// Only tables in the FROM clause of the first outer SELECT are listed. Subqueries, function calls
// and whatever follows UNION add nothing, and other statements give an empty list. A repeated
// table with the same alias is entered once, so `t, t` yields one entry.
TEST(SQLInfoParse, TablesOfAQuery) {
  struct TCase {
    const char* sql;
    std::vector<std::pair<std::u16string, std::u16string>> tables;
  };
  // Parentheses are treated by what they hold: a SELECT inside is skipped with its tables, but a
  // join inside is read, so `(a join b on ...)` gives both. A WITH name used in FROM is listed
  // like a table, while the tables in its definition are not.
  const TCase cases[] = {
      {"select * from t1 a join t2 b on a.id = b.id where x = 1", {{u"t1", u"a"}, {u"t2", u"b"}}},
      {"select * from (select * from t) q, u", {{u"u", u""}}},
      {"select * from f(1)", {}},
      {"select 1", {}},
      {"update t set a = 1", {}},
      {"select a from s.t as x, u left outer join v on u.a = v.a order by 1",
       {{u"s.t", u"x"}, {u"u", u""}, {u"v", u""}}},
      {"select * from (a join b on a.x = b.x) where 1 = 1", {{u"a", u""}, {u"b", u""}}},
      {"with c as (select * from hidden) select * from c, d", {{u"c", u""}, {u"d", u""}}},
      {"select (select max(x) from inner_t) from outer_t o", {{u"outer_t", u"o"}}},
      {"select * from t, t", {{u"t", u""}}},
      {"select * from \"my tab\" /* c */ z -- end", {{u"\"my tab\"", u"z"}}},
      // Join words are no aliases; a USING list does not hide its table.
      {"select * from t1 join t2 using (id)", {{u"t1", u""}, {u"t2", u""}}},
      {"select * from t1 a join t2 b using (id, x) join t3 using(y)",
       {{u"t1", u"a"}, {u"t2", u"b"}, {u"t3", u""}}},
      {"select * from t1 natural join t2", {{u"t1", u""}, {u"t2", u""}}},
      {"select * from t1 Natural Left Join t2 n", {{u"t1", u""}, {u"t2", u"n"}}},
      {"select * from t1 cross join t2 x", {{u"t1", u""}, {u"t2", u"x"}}},
      {"select * from t1 union select * from t2", {{u"t1", u""}}},
      {"select * from t1 u union all select 1", {{u"t1", u"u"}}},
  };
  auto info = SqlInfo();
  for (const TCase& c : cases) {
    TNxTablesInfo tables;
    info->ParseTablesInfo(AnsiToUnicode(c.sql), tables);
    std::vector<std::pair<std::u16string, std::u16string>> got;
    for (int32_t i = 0; i < tables.Count(); ++i)
      got.emplace_back(tables[i]->TableName(), tables[i]->TableAlias());
    EXPECT_EQ(got, c.tables) << c.sql;
    // The indexes are rebuilt after the parse.
    for (int32_t i = 0; i < tables.Count(); ++i)
      EXPECT_GE(tables.IndexByName(tables[i]->TableName()), 0) << c.sql;
  }
  // Lexer errors pass through and leave the list usable.
  TNxTablesInfo tables;
  EXPECT_THROW(info->ParseTablesInfo(u"select * from t \x1 x", tables), Exception);
  AddTable(tables, u"z", u"");
  // Index 0 also shows that the failed parse left no half-read table behind.
  EXPECT_EQ(tables.IndexByName(u"z"), 0);
  // Without a lexer class there is nothing to parse with.
  EXPECT_THROW(DefaultSQLInfo().ParseTablesInfo(u"select 1", tables), EAssertionFailed);
}

// A plain column is split at its last full stop, so `s.t.c` gives table `s.t` and name `c`.
// Anything computed leaves the name empty and goes into the expression with its blanks removed, as
// `a + b` becomes `a+b`. Unlike table names, column names lose their quotes.
TEST(SQLInfoParse, ColumnsOfAQuery) {
  struct TColumn {
    std::u16string name, table, alias, expr;
  };
  struct TCase {
    const char* sql;
    std::vector<TColumn> columns;
  };
  const TCase cases[] = {
      {"select a, t.b, s.t.c as cc, d dd from t",
       {{u"a", u"", u"", u""},
        {u"b", u"t", u"", u""},
        {u"c", u"s.t", u"cc", u""},
        {u"d", u"", u"dd", u""}}},
      {"select distinct * from t", {{u"*", u"", u"", u""}}},
      {"select a + b total, count(*) n, null from t",
       {{u"", u"", u"total", u"a+b"}, {u"", u"", u"n", u"count()"}, {u"", u"", u"", u"null"}}},
      {"select \"x y\" from t", {{u"x y", u"", u"", u""}}},
      {"with q as (select z from w) select k from q", {{u"k", u"", u"", u""}}},
      {"update t set a = 1", {}},
  };
  auto info = SqlInfo();
  for (const TCase& c : cases) {
    TNxColumnsInfo columns;
    info->ParseColumnsInfo(AnsiToUnicode(c.sql), columns);
    // A wrong count has to end the test here, since the loop below uses the same index for the
    // expected columns.
    ASSERT_EQ(columns.Count(), static_cast<int32_t>(c.columns.size())) << c.sql;
    for (int32_t i = 0; i < columns.Count(); ++i) {
      const TNxColumnInfo* col = columns[i];
      const TColumn& want = c.columns[static_cast<size_t>(i)];
      EXPECT_EQ(col->Name, want.name) << c.sql << " #" << i;
      EXPECT_EQ(col->Table, want.table) << c.sql << " #" << i;
      EXPECT_EQ(col->Alias, want.alias) << c.sql << " #" << i;
      EXPECT_EQ(col->Expr, want.expr) << c.sql << " #" << i;
      // Parsing records the qualifier as text only; it does not link the column to an entry of a
      // table list.
      EXPECT_EQ(col->TableIndex, -1);
    }
  }
}

}  // namespace
}  // namespace nx
