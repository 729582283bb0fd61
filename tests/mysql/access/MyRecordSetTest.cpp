// The MySQL record set without a real server: the table list read from the
// SQL text, the data-type rules, the guard of the describe run, the walk
// through several results, and the properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"
#include "mysql/access/MyDataTypeMap.h"
#include "support/mysql/FakeMySqlApi.h"

namespace nx {
namespace {

using test::TFakeMySQLAPI;

std::string A(const std::u16string& s) {
  return UnicodeToAnsi(s);
}

// The record set, command and connection are the real ones; only the MySQL API below them is a
// fake. It records the queries sent and answers with the replies a test puts in, so tests can
// check exact texts and result orders.
class RecordSetFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake has to be in place before Connect, so that connecting already goes through it.
    Conn.SetMySQLAPI(&Api);
    Conn.SetProp(prDatabase, Variant(std::u16string(u"test")));
    Conn.Connect(u"");
    // The calls made while connecting are dropped, so a test sees only what it caused itself.
    Api.Calls.clear();
    RS = NewRecordSet(&TMySQLRecordSet::StaticClass());
    RS->SetConnection(&Conn);
  }

  TMySQLRecordSet& My() { return static_cast<TMySQLRecordSet&>(*RS); }

  // What was sent, without the additional connection's SET NAMES.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const std::string& q : Api.Queries())
      if (q.rfind("SET NAMES", 0) != 0) out.push_back(q);
    return out;
  }
  TMySQLCommand& Cmd() { return *My().Command(); }

  // The table list of a text: "name|alias|full name" and "|view" for views.
  std::string Tables(const std::u16string& sql) {
    // The list is emptied first, because one record set serves all the cases and the tables of the
    // last text would otherwise stay in it.
    RS->TablesInfo().Clear();
    auto parser = NewParser<TMyParser>(sql);
    // The parser hands on blanks but leaves out comments, so the reader of the table list has to
    // step over blanks by itself, as in "db2 . t1".
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    My().FillTablesAliases(*parser);
    return Summary();
  }

  std::string Summary() {
    std::string out;
    for (int32_t i = 0; i < RS->TablesInfo().Count(); ++i) {
      TNxTableInfo* t = RS->TablesInfo()[i];
      if (!out.empty()) out += "; ";
      out += A(t->TableName()) + "|" + A(t->TableAlias()) + "|" + A(t->TableNameFull());
      if (t->IsView()) out += "|view";
    }
    return out;
  }

  // Members are destroyed in reverse order: the record set first, then the connection, then the
  // API. Each one uses the one declared before it, so the order must stay.
  TFakeMySQLAPI Api;
  TMySQLConnection Conn;
  std::unique_ptr<TNxRecordSet> RS;
};

// Only the text is read here; no query is sent and no column description has filled the list.
// "db2.t1 x" gives the name t1, the alias x and the full name db2.t1.
TEST_F(RecordSetFake, TablesOfTheSqlText) {
  struct Case {
    const char16_t* SQL;
    const char* Tables;
  } cases[] = {
      {u"SELECT * FROM t1 a JOIN t2 AS b ON a.x = b.x", "t1|a|t1; t2|b|t2"},
      {u"SELECT * FROM t1 /* c */ AS a, t2 b WHERE a.x = b.x", "t1|a|t1; t2|b|t2"},
      {u"SELECT * FROM db2.t1 x, `my db`.`t 2` AS y", "t1|x|db2.t1; `t 2`|y|`my db`.`t 2`"},
      {u"SELECT * FROM db2 . t1 z LEFT OUTER JOIN test.t2 w USING (id)",
       "t1|z|db2.t1; t2|w|test.t2"},
      {u"SELECT * FROM t1 a STRAIGHT_JOIN t2 b ON (a.x = b.x) NATURAL JOIN t3 c",
       "t1|a|t1; t2|b|t2; t3|c|t3"},
      {u"SELECT * FROM (t1 a JOIN t2 b ON a.x = b.x)", "t1|a|t1; t2|b|t2"},
      // Tables of subqueries in conditions and of the select list are not
      // read; those of derived tables are, their aliases are not tables.
      {u"SELECT EXTRACT(YEAR FROM d), (SELECT 1 FROM s1 q) FROM t1 a WHERE z IN (SELECT q FROM s2 r)",
       "t1|a|t1"},
      {u"SELECT * FROM (SELECT a FROM inner_t i) d JOIN t2 e ON d.a = e.a", "inner_t|i|inner_t; t2|e|t2"},
      {u"SELECT a FROM t1 x WHERE a > 1 UNION ALL SELECT a FROM t2 y ORDER BY 1", "t1|x|t1; t2|y|t2"},
      {u"SELECT 1 FROM t1 x; SELECT 2 FROM t2 y", "t1|x|t1; t2|y|t2"},
      // A keyword after the database names the table.
      {u"SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 't'",
       "COLUMNS||INFORMATION_SCHEMA.COLUMNS|view"},
      {u"SELECT c.COLUMN_NAME FROM INFORMATION_SCHEMA . COLUMNS AS c, db.`columns` d",
       "COLUMNS|c|INFORMATION_SCHEMA.COLUMNS; columns|d|db.`columns`"},
      {u"SELECT * FROM t1 x USE INDEX (i1) FORCE INDEX (i2), t2 y FOR UPDATE", "t1|x|t1; t2|y|t2"},
      // Without an alias a table that no column named counts as a view.
      {u"SELECT COUNT(*) FROM t1", "t1||t1|view"},
      {u"SELECT COUNT(*) FROM `my db`.t1 JOIN t2 x", "t1||`my db`.t1|view; t2|x|t2"},
      {u"UPDATE t1 SET a = 1", ""},
      {u"CALL p()", ""},
  };
  // The expected text also fixes the order: tables stand as they appear in the SQL, across joins,
  // UNION and semicolons. Statements other than SELECT give an empty list.
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.SQL));
    EXPECT_EQ(Tables(c.SQL), c.Tables);
  }
  // An empty quoted name is refused both alone and after a database name, so no entry without a
  // name gets into the list.
  for (const char16_t* sql : {u"SELECT * FROM `` x", u"SELECT * FROM db.`` x"}) {
    SCOPED_TRACE(A(sql));
    try {
      Tables(sql);
      // ADD_FAILURE lets the loop go on, so the second text is tried even if the first was
      // accepted.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), STableNameEmpty);
    }
  }
}

TEST_F(RecordSetFake, ColumnsTablesAndViews) {
  // As the column descriptions leave them: a view whose columns name its
  // base table, and a plain table.
  auto entry = [&](const char16_t* name, const char16_t* alias) {
    // The method returns an index into the table list and not the entry itself, so the entry is
    // looked up with it.
    TNxTableInfo* t = RS->TablesInfo()[My().AddSQLObjectIfNeed(alias, false)];
    t->SetTableName(name);
    t->SetTableAlias(alias);
    return t;
  };
  TNxTableInfo* view = entry(u"base", u"v");
  TNxTableInfo* plain = entry(u"t", u"t");
  auto field = [&](const char16_t* name, const char16_t* actual, TNxTableInfo* table) {
    std::unique_ptr<TFieldDesc> f = RS->CreateFieldDesc();
    auto* my = static_cast<TMySQLFieldDesc*>(f.get());
    my->SetName(name);
    my->SetActualName(actual);
    my->SetTableInfo(table);
    // release hands the field over to the record set's list. The raw pointer stays usable for the
    // checks as long as the list keeps the field.
    RS->Fields().Add(f.release());
    return my;
  };
  TMySQLFieldDesc* a = field(u"va", u"ba", view);
  TMySQLFieldDesc* b = field(u"tb", u"tb2", plain);
  auto parser = NewParser<TMyParser>(u"SELECT v.va, t.tb FROM v, t");
  // The SELECT names v where the columns gave the table base, so that entry becomes a view with
  // full name v. The entry t matches its table name and stays a plain table. Both lose their
  // alias, as the text gives none.
  My().FillTablesAliases(*parser);
  EXPECT_EQ(Summary(), "base||v|view; t||t");
  // A field of the view takes its own name va as the actual name in place of ba, since updates go
  // through the view. The plain table's field keeps tb2.
  EXPECT_EQ(a->ActualName(), u"va");
  EXPECT_EQ(b->ActualName(), u"tb2");
  // A name that the columns gave with the connection's database.
  EXPECT_EQ(My().GetSQLObjectIndex(u"test.t"), 1);
  EXPECT_EQ(My().GetSQLObjectIndex(u"`t`"), 1);
  EXPECT_EQ(My().GetSQLObjectIndex(u"other.t"), -1);
}

// DetectFieldType is called directly with the type, length and scale a server would report, so
// each rule can be tested at its limit without a query.
TEST_F(RecordSetFake, DataTypeRules) {
  struct Case {
    const char* Name;
    int32_t Prop;  // a record-set switch turned on, or 0
    bool Value;
    uint16_t DBType;
    int32_t DBLength, DBScale;
    const char16_t* Table;
    uint16_t DataType, SubDataType;
    int32_t Length, Scale;
    bool Fixed;
  } cases[] = {
      {"int", 0, false, myInt, 11, 0, u"t", dcInt32, dcInt32, 11, 0, false},
      {"int as string", prFieldsAsString, true, myInt, 11, 0, u"t", dcAnsiText, dcInt32, 11, 0, false},
      {"bigint as number string", prNumberFieldsAsString, true, myBigint, 20, 0, u"t", dcAnsiText,
       dcInt64, 20, 0, false},
      {"float as string", prFieldsAsString, true, myFloat, 12, 31, u"t", dcAnsiText, dcSingle, 24, 0,
       false},
      {"blob stays a blob", prFieldsAsString, true, myBlob, 65535, 0, u"t", dcBlob, dtBlob, 0, 0,
       false},
      {"tinytext", 0, false, myTinytext, 63, 0, u"t", dcMemo, dtTinyBlob, 0, 0, false},
      {"char fixed", 0, false, myChar, 10, 0, u"t", dcAnsiText, 5, 10, 0, true},
      {"enum", 0, false, myEnum, 2, 0, u"t", dcAnsiText, dtEnum, 2, 0, true},
      {"computed varchar 65535", 0, false, myVarchar, 65535, 0, u"", dcMemo, 0, 0, 0, false},
      // Longer than a string field carries: a memo.
      {"table varchar 65535", 0, false, myVarchar, 65535, 0, u"t", dcMemo, 0, 0, 0, false},
      {"table varchar 32766", 0, false, myVarchar, 32766, 0, u"t", dcAnsiText, 0, 32766, 0, false},
      {"table varchar 32767", 0, false, myVarchar, 32767, 0, u"t", dcMemo, 0, 0, 0, false},
      {"computed varbinary 65535", prBinaryAsString, false, myVarbinary, 65535, 0, u"", dcBlob, 0, 0, 0,
       false},
      {"long strings off", prLongStrings, false, myVarchar, 256, 0, u"t", dcMemo, 0, 0, 0, false},
      {"long strings off short", prLongStrings, false, myVarchar, 255, 0, u"t", dcAnsiText, 0, 255, 0,
       false},
      {"flat buffers off", prFlatBuffers, false, myVarchar, 32, 0, u"t", dcAnsiTextRef, 0, 32, 0, false},
      {"flat buffers off short", prFlatBuffers, false, myVarchar, 31, 0, u"t", dcAnsiText, 0, 31, 0,
       false},
      {"empty varchar", 0, false, myVarchar, 0, 0, u"t", dcAnsiTextRef, 0, 65530, 0, false},
      {"binary as bytes", prBinaryAsString, false, myBinary, 8, 0, u"t", dcFixedBytes, 5, 8, 0, true},
      {"empty binary", prBinaryAsString, false, myBinary, 0, 0, u"t", dcVarBytesRef, dcFixedBytes, 0,
       0, true},
      {"year 2", 0, false, myYear, 2, 0, u"t", dcUInt16, dtYear2, 2, 0, false},
      {"year 4", 0, false, myYear, 4, 0, u"t", dcUInt16, dtYear4, 4, 0, false},
      {"medium unsigned", 0, false, myMediumUnsigned, 8, 0, u"t", dcInt32, dtMediumIntUnsigned, 8, 0,
       false},
      {"timestamp", 0, false, myTimestamp, 19, 0, u"t", dcDateTime, dcSqlTimeStamp, 19, 0, false},
      {"tiny 1 boolean", 0, false, myTiny, 1, 0, u"t", dcBoolean, 0, 1, 0, false},
      {"tiny 1 without boolean", prEnableBoolean, false, myTiny, 1, 0, u"t", dcInt8, 0, 1, 0, false},
      {"decimal as double", 0, false, myDecimal, 10, 2, u"t", dcDouble, 0, 10, 2, false},
  };
  // The pairs of cases mark the limits. A VARCHAR of 32766 is text and one of 32767 a memo;
  // without long strings the step lies between 255 and 256, and without flat buffers between 31
  // and 32. A float as string gets length 24, and its scale of 31 becomes 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new record set for each case keeps a switch turned for one from reaching the next.
    RS = NewRecordSet(&TMySQLRecordSet::StaticClass());
    RS->SetConnection(&Conn);
    if (c.Prop != 0) RS->SetProp(c.Prop, Variant(c.Value));
    // The five variables start without values, so the method has to set all of them on every path
    // for the checks below to mean anything.
    uint16_t dataType, subDataType;
    int32_t length, scale;
    bool fixed;
    // An empty table name stands for a computed column. The same length goes in twice, once signed
    // with the scale and once unsigned.
    My().DetectFieldType(c.DBType, c.DBLength, c.DBScale, static_cast<uint32_t>(c.DBLength),
                         c.Table, dataType, subDataType, length, scale, fixed);
    EXPECT_EQ(dataType, c.DataType);
    EXPECT_EQ(subDataType, c.SubDataType);
    EXPECT_EQ(length, c.Length);
    EXPECT_EQ(scale, c.Scale);
    EXPECT_EQ(fixed, c.Fixed);
  }
}

// A SELECT is sent with LIMIT 0, which replaces a limit of its own: "limit 5" becomes "limit 0".
// SHOW and DESCRIBE go out unchanged. A text that changes data, or holds several statements, is
// not sent at all, even when it begins with SELECT or WITH.
TEST_F(RecordSetFake, DescribeRunSendsOneQueryThatReturnsNoRows) {
  struct Case {
    const char16_t* SQL;
    const char* Sent;  // nullptr: nothing is sent
  } cases[] = {
      {u"SELECT a FROM t", "SELECT a FROM t\nLIMIT 0"},
      {u"select a from t limit 5", "select a from t limit 0"},
      {u"/* c */ SELECT a FROM t;", "/* c */ SELECT a FROM t LIMIT 0 ;"},
      {u"WITH c AS (SELECT 1) SELECT * FROM c", "WITH c AS (SELECT 1) SELECT * FROM c\nLIMIT 0"},
      {u"SHOW TABLES", "SHOW TABLES"},
      {u"DESCRIBE t", "DESCRIBE t"},
      {u"UPDATE t SET a = 1", nullptr},
      {u"DELETE FROM t WHERE a IN (SELECT a FROM u)", nullptr},
      {u"INSERT INTO t SELECT * FROM u", nullptr},
      {u"CREATE TABLE x AS SELECT 1", nullptr},
      {u"SELECT 1; DELETE FROM t", nullptr},
      {u"SELECT 1; ; SELECT 2", nullptr},
      {u"WITH c AS (SELECT 1) DELETE FROM t", nullptr},
      {u"INSERT INTO t VALUES (1); SELECT a FROM t", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.SQL));
    Api.Calls.clear();
    RS->SetSQL(c.SQL);
    RS->InitFields();
    if (c.Sent == nullptr)
      EXPECT_TRUE(Sent().empty()) << Sent()[0];
    else
      EXPECT_EQ(Sent(), std::vector<std::string>{c.Sent});
    // The count is zero for the texts that were sent as well, because no reply is set up for them
    // in the fake.
    EXPECT_EQ(RS->Fields().Count(), 0);
    // The text with LIMIT 0 must not stay in the command: both the SQL and the user's text read as
    // before, or a later Execute would return no rows.
    EXPECT_EQ(Cmd().SQL(), c.SQL);
    EXPECT_EQ(Cmd().UserSQL(), c.SQL);
    EXPECT_EQ(Cmd().GetCursorState(), csInactive);
  }
  // Fields asked for explicitly leave the command as if never run.
  RS->SetSQL(u"SELECT a FROM t");
  RS->ExplicitInitFields();
  EXPECT_EQ(Cmd().CommandType(), ctUnknown);
  EXPECT_EQ(Cmd().GetCursorState(), csInactive);

  // A stored-procedure call runs as it is.
  Api.Calls.clear();
  RS->SetSQL(u"CALL p()");
  Cmd().SetProp(prIsStoredProc, Variant(true));
  RS->InitFields();
  EXPECT_EQ(Sent(), std::vector<std::string>{"CALL p()"});
}

TEST_F(RecordSetFake, DescribeRunKeepsParametersAndTexts) {
  // The named parameter becomes a question mark in SQL(), while UserSQL() keeps :b. Both forms,
  // and the one parameter object, have to come through the describe run.
  RS->SetSQL(u"SELECT a FROM t WHERE b = :b");
  ASSERT_EQ(Cmd().Params().Count(), 1);
  TParamDesc* param = Cmd().Params()[0];
  param->SetDataType(dcInt32);
  param->SetValue(Variant(int32_t{5}));
  try {
    RS->InitFields();
  } catch (const Exception&) {
    // Whether the text can carry parameter values is not this test's
    // concern: the command comes back as it was either way.
  }
  ASSERT_EQ(Cmd().Params().Count(), 1);
  EXPECT_EQ(Cmd().Params()[0], param);
  EXPECT_EQ(param->GetValue().AsInteger(), 5);
  EXPECT_EQ(A(Cmd().SQL()), "SELECT a FROM t WHERE b = ?");
  EXPECT_EQ(A(Cmd().UserSQL()), "SELECT a FROM t WHERE b = :b");
  Variant scan;
  // Scanning was on when SetSQL found :b, so it has to be on again afterwards, whether or not
  // InitFields raised an exception.
  Cmd().GetProp(prDisableParamScan, scan);
  EXPECT_FALSE(scan.AsBoolean());
  EXPECT_EQ(Cmd().GetCursorState(), csInactive);
}

// DO returns no rows, so a command that has already run it has no columns to describe, and
// InitFields raises SNotRows instead of leaving an empty field list.
TEST_F(RecordSetFake, ExecutedStatementWithoutRows) {
  RS->SetSQL(u"DO 1");
  Cmd().Execute();
  Cmd().SetCommandType(ctStatement);
  try {
    RS->InitFields();
    // FAIL leaves the test by a return and not by an exception, so the handler below does not
    // catch it.
    FAIL() << "described";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SNotRows);
  }
}

TEST_F(RecordSetFake, WalkThroughResults) {
  const std::string sql = "SELECT a FROM t; UPDATE t SET a = 2; SELECT b FROM u";
  // One reply per statement, in their order: a result with two rows, an OK with 7 affected rows,
  // and a result with one row.
  Api.Replies[sql] = {TFakeMySQLAPI::Result(1, {{std::string("1")}, {std::string("2")}}),
                      TFakeMySQLAPI::Ok(7),
                      TFakeMySQLAPI::Result(1, {{std::string("3")}})};
  RS->SetSQL(AnsiToUnicode(sql));
  Cmd().Execute();
  ASSERT_NE(Cmd().SQLResult(), nullptr);
  EXPECT_TRUE(My().RowsReturn());
  // The UPDATE between is passed over; its count becomes the previous one.
  My().FreeResult(true, true);
  EXPECT_EQ(My().OpenNextState(), osMoreResults);
  EXPECT_TRUE(My().CheckNextResult());
  EXPECT_EQ(Cmd().SQLResult(), nullptr);
  EXPECT_EQ(Cmd().RowsAffectedPrev(), 7);
  Cmd().UseNextResult();
  ASSERT_NE(Cmd().SQLResult(), nullptr);
  My().FreeResult(true, true);
  EXPECT_EQ(My().OpenNextState(), osNoMoreResults);
  EXPECT_FALSE(My().CheckNextResult());

  // Draining from the start leaves nothing behind.
  Cmd().Execute();
  My().DrainResults();
  EXPECT_EQ(My().OpenNextState(), osNoMoreResults);
  EXPECT_EQ(Cmd().SQLResult(), nullptr);
  EXPECT_EQ(Cmd().Connection(), &Conn);  // the additional connection went back
}

// The first statement works, so Execute succeeds. The error of the second one comes up only when
// the first result is given up and the next is asked for.
TEST_F(RecordSetFake, FailingNextResultLeavesTheCommandInactive) {
  const std::string sql = "SELECT a FROM t; SELECT x FROM t";
  Api.Replies[sql] = {TFakeMySQLAPI::Result(1, {{std::string("1")}}),
                      TFakeMySQLAPI::Err(1054, "Unknown column 'x'")};
  RS->SetSQL(AnsiToUnicode(sql));
  Cmd().Execute();
  try {
    My().FreeResult(true, true);
    FAIL() << "no error";
  } catch (const EMyError& e) {
    EXPECT_EQ(e.ErrorCode(), 1054);
  }
  // After the error the walk ends in osError, and the command's state and type are those of one
  // that has not run.
  EXPECT_EQ(My().OpenNextState(), osError);
  EXPECT_EQ(Cmd().GetCursorState(), csInactive);
  EXPECT_EQ(Cmd().CommandType(), ctUnknown);
}

TEST_F(RecordSetFake, Properties) {
  struct Case {
    int32_t Prop;
    bool Default;
    // For the switches marked false only the write is tested, as no value is read back for them.
    bool Readable;
  } cases[] = {
      {prEnableBoolean, true, true},   {prCreateConnection, true, true},
      {prBinaryAsString, true, true},  {prOpenNext, false, true},
      {prFieldsAsString, false, false}, {prNumberFieldsAsString, false, false},
      {prNullForZeroDate, true, false}, {prUseHandler, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Prop);
    if (c.Readable) {
      Variant v;
      EXPECT_TRUE(RS->GetProp(c.Prop, v));
      EXPECT_EQ(v.AsBoolean(), c.Default);
    }
    // Each switch is set to the opposite of its default, so a write without effect shows in the
    // value read back.
    EXPECT_TRUE(RS->SetProp(c.Prop, Variant(!c.Default)));
    if (c.Readable) {
      Variant v;
      RS->GetProp(c.Prop, v);
      EXPECT_EQ(v.AsBoolean(), !c.Default);
    }
  }
  RS->SetProp(prCommandTimeout, Variant(int32_t{30}));
  Variant timeout;
  RS->GetProp(prCommandTimeout, timeout);
  EXPECT_EQ(timeout.AsInteger(), 30);

  // FetchAll: off on a unidirectional record set, ignored while locked.
  RS->SetProp(prFetchAll, Variant(true));
  EXPECT_TRUE(RS->FetchAllRows());
  RS->SetProp(prUniDirectional, Variant(true));
  // The switch was just read as on; writing it again on a unidirectional set turns it off.
  RS->SetProp(prFetchAll, Variant(true));
  EXPECT_FALSE(RS->FetchAllRows());
  RS->SetProp(prUniDirectional, Variant(false));
  RS->SetProp(prLockFetchAll, Variant(true));
  // FetchAll is still off from the step above, and the locked write is ignored, so it stays off
  // although the set is no longer unidirectional.
  RS->SetProp(prFetchAll, Variant(true));
  EXPECT_FALSE(RS->FetchAllRows());
}

// In these cases preparing is skipped when the command is marked as a stored procedure and its
// second statement is a SELECT without FROM. The same text without the mark, a call without a
// SELECT, and a SELECT with FROM are all prepared.
TEST_F(RecordSetFake, CallsWithOutputSelectAreNotPreparedOnTheServer) {
  struct Case {
    const char16_t* SQL;
    bool StoredProc;
    bool Skip;
  } cases[] = {
      {u"CALL p(?, @b); SELECT CAST(@b AS SIGNED) AS '@b'", true, true},
      {u"CALL p(?, @b); SELECT CAST(@b AS SIGNED) AS '@b'", false, false},
      {u"CALL p(?)", true, false},
      {u"SELECT a FROM t; SELECT b", true, true},
      {u"CALL p(@b); SELECT @b AS '@b' FROM dual", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.SQL));
    // Both properties are set before the text, so that they are in force when SetSQL takes it.
    Cmd().SetProp(prIsStoredProc, Variant(c.StoredProc));
    Cmd().SetProp(prDisableParamScan, Variant(true));
    RS->SetSQL(c.SQL);
    EXPECT_EQ(My().IsSkipPrepare(), c.Skip);
    // For a skipped text the request to prepare leaves the set unprepared and raises no error. It
    // is set back afterwards because all the cases share one record set.
    My().SetPrepared(true);
    EXPECT_EQ(My().GetPrepared(), !c.Skip);
    My().SetPrepared(false);
  }
}

// The connection is not opened: creating the set and its command, and reading the defaults, needs
// no server. The dynamic_cast checks the real class, where the static casts of the other tests
// take it for granted.
TEST(MyRecordSet, ConnectionMakesMySQLRecordSets) {
  TMySQLConnection conn;
  std::unique_ptr<TNxRecordSet> rs = conn.CreateRecordSet();
  auto* my = dynamic_cast<TMySQLRecordSet*>(rs.get());
  ASSERT_NE(my, nullptr);
  EXPECT_NE(my->Command(), nullptr);
  EXPECT_EQ(rs->GetConnection(), &conn);
  EXPECT_EQ(rs->FetchRows(), 25);
  EXPECT_EQ(rs->GetFieldDescType(), &TMySQLFieldDesc::StaticClass());
}

}  // namespace
}  // namespace nx
