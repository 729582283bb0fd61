// Fetching through the MySQL record set against the test server, in Direct,
// client-library and embedded mode, as text rows and as server-prepared
// (binary or bound) rows: blocks, results of several statements, closing
// early, breaking a fetch and output parameters of stored procedures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mysql/access/MyAccessServer.h"
#include "support/RefClient.h"

namespace nx {
namespace {

using test::AccessServerTest;
using test::Exec;

std::string A(const std::u16string& s) {
  return UnicodeToAnsi(s);
}

TMySQLRecordSet& My(TNxRecordSet& rs) {
  return static_cast<TMySQLRecordSet&>(rs);
}

// A field's value as text ("NULL" for null).
std::string ValueText(TNxRecordSet& rs, const TFieldDesc* field, void* rec) {
  if (rs.GetNull(field, rec)) return "NULL";
  Variant v;
  rs.GetFieldAsVariant(field, rec, v);
  return A(VarToStr(v));
}

// The rows from the current position on, each row its values joined by
// "|".
std::vector<std::string> ReadRows(TNxRecordSet& rs, int32_t Limit = -1) {
  std::vector<uint8_t> buf(static_cast<size_t>(rs.RecordSize()));
  std::vector<std::string> rows;
  while (Limit < 0 || static_cast<int32_t>(rows.size()) < Limit) {
    rs.GetNextRecord(buf.data());
    if (rs.Eof()) break;
    std::string row;
    for (int32_t i = 0; i < rs.Fields().Count(); ++i) {
      if (i > 0) row += "|";
      row += ValueText(rs, rs.Fields()[i], buf.data());
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Numbers(int32_t From, int32_t To) {
  std::vector<std::string> v;
  for (int32_t i = From; i <= To; ++i) v.push_back(std::to_string(i));
  return v;
}

class MyFetchServer : public AccessServerTest {
 protected:
  std::unique_ptr<TNxRecordSet> NewSet() {
    std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
    rs->SetConnection(&Conn);
    return rs;
  }

  // Opens SQL as text rows, or prepared on the server first.
  void Open(TNxRecordSet& rs, const std::u16string& sql, bool prepared) {
    rs.SetSQL(sql);
    if (prepared) rs.Prepare();
    rs.Open();
  }

  // A table holding the ids 1 to Rows.
  std::u16string Numbered(const char* base, int32_t Rows) {
    const std::u16string t = Object("TABLE", base);
    Exec(Conn, u"CREATE TABLE " + t + u" (id INT PRIMARY KEY, name VARCHAR(20))");
    if (Rows > 0)
      Exec(Conn, u"INSERT INTO " + t + u" SELECT seq, CONCAT('n', seq) FROM seq_1_to_" +
                     AnsiToUnicode(std::to_string(Rows)));
    return t;
  }

  // The warnings of a statement, run as text or prepared on the server,
  // reach the connection's handler; a statement without warnings calls it
  // not at all.
  void ExpectWarnings() {
    std::vector<std::string> seen;
    Conn.SetOnWarning([&](TMyErrors& list) {
      for (int32_t i = 0; i < list.Count(); ++i) {
        EMyError* e = list.GetError(i);
        seen.push_back(e->ErrorLevel() + " " + std::to_string(e->ErrorCode()) + " " + e->Message());
      }
    });
    const struct {
      const char16_t* SQL;
      std::vector<std::string> Warnings;
    } cases[] = {
        {u"DO CAST('1x' AS SIGNED), CAST('2y' AS SIGNED)",
         {"Warning 1292 Truncated incorrect INTEGER value: '1x'",
          "Warning 1292 Truncated incorrect INTEGER value: '2y'"}},
        {u"DO 1", {}},
        {u"DO CAST('3z' AS DECIMAL(2,1))",
         {"Warning 1292 Truncated incorrect DECIMAL value: '3z'"}},
    };
    for (bool prepared : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(A(c.SQL) + (prepared ? ", prepared" : ", text"));
        seen.clear();
        TMySQLCommand cmd;
        cmd.SetConnection(&Conn);
        cmd.SetSQL(c.SQL);
        if (prepared) cmd.Prepare();
        cmd.Execute();
        EXPECT_EQ(seen, c.Warnings);
      }
    }
    Conn.SetOnWarning(nullptr);
  }

  // Whether a statement whose text holds Marker runs on the server.
  bool Running(const std::string& Marker) {
    test::RefClient ref;
    if (!ref.connect(Env())) {
      ADD_FAILURE() << ref.lastError();
      return false;
    }
    auto rows = ref.query("SELECT info FROM information_schema.processlist WHERE info LIKE '%" +
                          Marker + "%' AND info NOT LIKE '%processlist%'");
    if (!rows) ADD_FAILURE() << ref.lastError();
    return rows && !rows->empty();
  }
};

struct TBlockCase {
  int32_t Rows;
  bool FetchAll;
  bool UniDirectional;
};

TEST_P(MyFetchServer, BlocksOfRowsInEveryWay) {
  const TBlockCase cases[] = {{0, false, false},  {1, false, false}, {25, false, false},
                              {26, false, false}, {26, true, false}, {60, false, true},
                              {60, true, false},  {0, true, false}};
  for (const TBlockCase& c : cases) {
    const std::u16string t = Numbered("fetch_blocks", c.Rows);
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::to_string(c.Rows) + " rows, FetchAll " + std::to_string(c.FetchAll) +
                   ", forward-only " + std::to_string(c.UniDirectional) + ", prepared " +
                   std::to_string(prepared));
      std::unique_ptr<TNxRecordSet> rs = NewSet();
      rs->SetProp(prUniDirectional, Variant(c.UniDirectional));
      rs->SetProp(prFetchAll, Variant(c.FetchAll));
      Open(*rs, u"SELECT id FROM " + t + u" ORDER BY id", prepared);
      if (c.FetchAll) {
        EXPECT_EQ(rs->RecordCount(), c.Rows);
      }
      EXPECT_EQ(ReadRows(*rs), Numbers(1, c.Rows));
      if (!c.UniDirectional) {
        EXPECT_EQ(rs->RecordCount(), c.Rows);
      }
      EXPECT_EQ(My(*rs).Command()->GetCursorState(), csFetched);
      rs->Close();
      // Reopening runs the statement again.
      rs->Open();
      EXPECT_EQ(ReadRows(*rs), Numbers(1, c.Rows));
      rs->Close();
      if (prepared) rs->UnPrepare();
    }
  }
  // The session is free for the next statement.
  Exec(Conn, u"DO 1");
}

TEST_P(MyFetchServer, StatementBeforeTheQuery) {
  const std::u16string t = Numbered("fetch_ins", 0);
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  Open(*rs, u"INSERT INTO " + t + u" VALUES (7, 'x'); SELECT id, name FROM " + t, false);
  EXPECT_EQ(My(*rs).Command()->CommandType(), ctCursor);
  EXPECT_EQ(ReadRows(*rs), std::vector<std::string>{"7|x"});
  rs->Close();
  EXPECT_FALSE(My(*rs).CheckNextResult());

  // A statement without rows cannot be opened, and changes what it
  // changes.
  try {
    Open(*rs, u"UPDATE " + t + u" SET name = 'y'", false);
    ADD_FAILURE() << "opened";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), SNotRows);
  }
  std::unique_ptr<TNxRecordSet> check = NewSet();
  Open(*check, u"SELECT name FROM " + t, false);
  EXPECT_EQ(ReadRows(*check), std::vector<std::string>{"y"});
}

TEST_P(MyFetchServer, OpenNextWalksTheResults) {
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  rs->SetSQL(u"SELECT 1; DO 0; SELECT 2 UNION SELECT 3; SELECT 4");
  const std::vector<std::vector<std::string>> expected = {{"1"}, {"2", "3"}, {"4"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("result " + std::to_string(i));
    rs->Open();
    EXPECT_EQ(ReadRows(*rs), expected[i]);
    // Closing with OpenNext keeps the next result for the next open.
    rs->SetProp(prOpenNext, Variant(true));
    rs->Close();
    EXPECT_EQ(My(*rs).CheckNextResult(), i + 1 < expected.size());
  }
  rs->SetProp(prOpenNext, Variant(false));
  Exec(Conn, u"DO 1");

  // Closed before its end, a cursor still leaves the next result pending;
  // closed without OpenNext, it drains the rest.
  rs->Open();
  EXPECT_TRUE(ReadRows(*rs, 0).empty());
  rs->SetProp(prOpenNext, Variant(true));
  rs->Close();
  EXPECT_TRUE(My(*rs).CheckNextResult());
  rs->Open();
  EXPECT_EQ(ReadRows(*rs, 1), std::vector<std::string>{"2"});
  rs->SetProp(prOpenNext, Variant(false));
  rs->Close();
  EXPECT_FALSE(My(*rs).CheckNextResult());
  Exec(Conn, u"DO 1");
}

TEST_P(MyFetchServer, ErrorInTheSecondStatement) {
  const std::u16string t = Numbered("fetch_err", 3);
  for (bool fetchAll : {false, true}) {
    SCOPED_TRACE(fetchAll ? "FetchAll" : "by blocks");
    std::unique_ptr<TNxRecordSet> rs = NewSet();
    rs->SetProp(prFetchAll, Variant(fetchAll));
    rs->SetSQL(u"SELECT id FROM " + t + u" ORDER BY id; SELECT * FROM fetch_no_such_table");
    try {
      rs->Open();
      ReadRows(*rs);
      ADD_FAILURE() << "no error";
    } catch (const EMyError& e) {
      EXPECT_EQ(e.ErrorCode(), 1146);
    }
    EXPECT_EQ(My(*rs).Command()->GetCursorState(), csInactive);
    rs->Close();
    // The session is usable again.
    std::unique_ptr<TNxRecordSet> next = NewSet();
    Open(*next, u"SELECT 5", false);
    EXPECT_EQ(ReadRows(*next), std::vector<std::string>{"5"});
  }
}

TEST_P(MyFetchServer, ClosingEarlyKillsTheQuery) {
  if (GetParam() == test::amEmbedded)
    GTEST_SKIP() << "the embedded server runs a query to its end inside the call that sends it";
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  rs->SetProp(prFetchAll, Variant(false));
  // Another statement's result keeps the own session busy.
  auto busy = test::BusyCommand(Conn);
  const std::string marker = "fetch_kill_" + std::string(test::AccessModeName(GetParam()));
  Open(*rs, AnsiToUnicode("SELECT a.seq, '" + marker + "' FROM seq_1_to_100000 a, seq_1_to_1000 b"),
       false);
  ASSERT_TRUE(My(*rs).IsCanFastClose());
  ASSERT_NE(My(*rs).Command()->Connection(), &Conn) << "runs on an additional connection";
  EXPECT_EQ(ReadRows(*rs, 30).size(), 30u);
  EXPECT_TRUE(Running(marker));
  const auto start = std::chrono::steady_clock::now();
  rs->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(My(*rs).Command()->Connection(), &Conn) << "the additional connection is released";
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = !Running(marker);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
  busy->Close();
  Exec(Conn, u"DO 1");
}

TEST_P(MyFetchServer, BreakFetchStopsReading) {
  const std::u16string t = Numbered("fetch_break", 200);
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    std::unique_ptr<TNxRecordSet> rs = NewSet();
    // A text of two statements is not closed by the early KILL: the break
    // ends it (on the additional connection).
    Open(*rs, u"SELECT id FROM " + t + u" ORDER BY id" + (prepared ? u"" : u"; DO 1"), prepared);
    EXPECT_EQ(ReadRows(*rs, 25), Numbers(1, 25));
    rs->BreakFetch();
    EXPECT_EQ(My(*rs).Command()->GetCursorState(), csFetched);
    EXPECT_TRUE(ReadRows(*rs).empty());
    rs->Close();
    if (prepared) rs->UnPrepare();
    std::unique_ptr<TNxRecordSet> next = NewSet();
    Open(*next, u"SELECT COUNT(*) FROM " + t, false);
    EXPECT_EQ(ReadRows(*next), std::vector<std::string>{"200"});
  }
}

TEST_P(MyFetchServer, OutputParametersOfAProcedure) {
  const std::u16string p = Object("PROCEDURE", "fetch_out");
  Conn.SetProp(prEnableFMTBCD, Variant(true));
  Exec(Conn, u"CREATE PROCEDURE " + p +
                 u"(IN n INT, OUT t LONGTEXT, OUT d DECIMAL(30,10), INOUT e LONGTEXT)"
                 u" BEGIN SET t = REPEAT('ab', n), d = 12345678901234567890.0123456789,"
                 u" e = CONCAT(e, '!'); END");
  std::unique_ptr<TNxRecordSet> rs = NewSet();
  TMySQLCommand& cmd = *My(*rs).Command();
  cmd.SetProp(prIsStoredProc, Variant(true));
  cmd.CreateProcCall(p, true, false);
  for (const int32_t n : {3, 70000, 0}) {
    SCOPED_TRACE(n);
    cmd.Params().FindParam(u"n")->SetValue(Variant(n));
    TParamDesc& e = *cmd.Params().FindParam(u"e");
    e.CheckObject();
    dynamic_cast<TBlob&>(*e.GetObject()).SetAsWideString(u"in");
    e.SetNull(false);
    rs->Open();
    rs->Close();
    TParamDesc& t = *cmd.Params().FindParam(u"t");
    auto& tb = dynamic_cast<TBlob&>(*t.GetObject());
    std::string text;
    for (int32_t i = 0; i < n; ++i) text += "ab";
    EXPECT_EQ(tb.AsAnsiString(), text);
    EXPECT_FALSE(t.GetNull());
    EXPECT_EQ(A(VarToStr(cmd.Params().FindParam(u"d")->GetValue())),
              "12345678901234567890.0123456789");
    EXPECT_EQ(dynamic_cast<TBlob&>(*e.GetObject()).AsAnsiString(), "in!");
    Variant v;
    cmd.GetProp(prIsSelectParams, v);
    EXPECT_TRUE(v.AsBoolean());
  }
}

TEST_P(MyFetchServer, ConnectionQueriesReadTheirRows) {
  ExpectWarnings();

  Variant v;
  Exec(Conn, u"SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'");
  EXPECT_EQ(Conn.GetSQLMode(), "ANSI_QUOTES,NO_BACKSLASH_ESCAPES");
  Conn.SetProp(prCheckBackslashes, Variant(true));
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_FALSE(v.AsBoolean());
  Exec(Conn, u"SET SESSION sql_mode = ''");
  EXPECT_EQ(Conn.GetSQLMode(), "");
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_TRUE(v.AsBoolean());

  // Connecting with CheckBackslashes asks the new session's mode.
  TMySQLConnection other;
  test::ConfigureAccess(other, GetParam());
  other.SetProp(prCheckBackslashes, Variant(true));
  other.Connect(u"");
  other.GetProp(prNeedBackslashes, v);
  EXPECT_TRUE(v.AsBoolean());
}

// Latin-1 text read over a UTF-8 connection takes up to two bytes a
// character, so a VARCHAR(40000) value can pass what the 16-bit length of
// a record slot counts. Such a column holds more than a string field
// carries: it is a memo, and read as variants its texts come back whole, as
// text rows and server-prepared rows, as 8-bit text (with and without
// UseUnicode) and as UTF-16 text.
TEST_P(MyFetchServer, TextsLongerThanALengthCellComeBackWhole) {
  const std::u16string t = Object("TABLE", "long_texts");
  Exec(Conn,
       u"CREATE TABLE " + t + u" (id INT PRIMARY KEY, v VARCHAR(40000) CHARACTER SET latin1)");
  Exec(Conn,
       u"INSERT INTO " + t +
           u" VALUES (1, REPEAT(_latin1 x'E9', 40000)), (2, CONCAT('a', REPEAT(_latin1 x'E9', "
           u"32767))), (3, REPEAT(_latin1 x'E9', 32767)), (4, REPEAT('b', 40000)), (5, NULL)");
  auto repeat = [](const std::string& Unit, size_t Count) {
    std::string text;
    for (size_t i = 0; i < Count; ++i) text += Unit;
    return text;
  };
  const std::string e = "\xC3\xA9";
  const std::vector<std::string> expected = {repeat(e, 40000), "a" + repeat(e, 32767),
                                             repeat(e, 32767), std::string(40000, 'b'), "NULL"};
  const struct {
    const char* Case;
    bool UseUnicode, FieldsAsString;
    uint16_t DataType;
  } cases[] = {
      {"8-bit text", false, false, dcMemo},
      {"UTF-16 text", true, false, dcWideMemo},
      {"8-bit text with UseUnicode", true, true, dcMemo},
  };
  for (const auto& c : cases) {
    TMySQLConnection conn;
    test::ConfigureAccess(conn, GetParam());
    conn.SetProp(prCharset, Variant(std::u16string(u"utf8mb4")));
    conn.SetProp(prUseUnicode, Variant(c.UseUnicode));
    conn.Connect(u"");
    if (GetParam() == test::amEmbedded)
      conn.SetProp(prDatabase, Variant(std::u16string(u"nxtest")));
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(c.Case) + (prepared ? ", prepared" : ", text rows"));
      std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
      rs->SetConnection(&conn);
      rs->SetProp(prFieldsAsString, Variant(c.FieldsAsString));
      Open(*rs, u"SELECT v FROM " + t + u" ORDER BY id", prepared);
      EXPECT_EQ(rs->Fields()[0]->DataType(), c.DataType);
      const std::vector<std::string> rows = ReadRows(*rs);
      ASSERT_EQ(rows.size(), expected.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].size(), expected[i].size()) << "row " << i + 1;
        EXPECT_TRUE(rows[i] == expected[i]) << "row " << i + 1;
      }
      rs->Close();
      rs->UnPrepare();
    }
  }
}

// Tables named with their database, where the table's name is a word of
// the SQL lexer (PROCESSLIST, COLUMNS, TABLES, STATUS), quoted or not, with
// and without an alias: the record set opens them as text and prepared, and
// with the options that look at the tables of the query.
TEST_P(MyFetchServer, SchemaQualifiedTablesNamedLikeKeywords) {
  const struct {
    const char16_t* SQL;
    const char* Rows;  // the rows, joined by ";"
  } queries[] = {
      {u"SELECT COUNT(ID) FROM information_schema.processlist WHERE ID = CONNECTION_ID()", "1"},
      {u"SELECT COUNT(p.ID) FROM information_schema.PROCESSLIST p WHERE p.ID = CONNECTION_ID()",
       "1"},
      {u"SELECT COUNT(`ID`) FROM `information_schema`.`processlist` AS pl WHERE ID = "
       u"CONNECTION_ID()",
       "1"},
      {u"SELECT COUNT(*) FROM information_schema.columns c JOIN information_schema.tables t "
       u"ON t.TABLE_NAME = c.TABLE_NAME WHERE 1 = 0",
       "0"},
      {u"SELECT VARIABLE_NAME FROM information_schema.session_status s WHERE VARIABLE_NAME = "
       u"'UPTIME'",
       "UPTIME"},
  };
  const struct {
    const char* Case;
    int32_t Prop;
    Variant Value;
  } options[] = {
      {"no options", 0, Variant()},
      {"key fields", prKeyFields, Variant(std::u16string(u"ID"))},
      {"full refresh", prFullRefresh, Variant(true)},
      {"extended field information", prExtendedFieldsInfo, Variant(true)},
  };
  for (const auto& q : queries) {
    for (const auto& o : options) {
      for (bool prepared : {false, true}) {
        SCOPED_TRACE(A(q.SQL) + ", " + o.Case + (prepared ? ", prepared" : ", text"));
        std::unique_ptr<TNxRecordSet> rs = NewSet();
        if (o.Prop != 0) rs->SetProp(o.Prop, o.Value);
        try {
          Open(*rs, q.SQL, prepared);
        } catch (const Exception& e) {
          ADD_FAILURE() << e.Message();
          continue;
        }
        std::string rows;
        for (const std::string& row : ReadRows(*rs)) rows += (rows.empty() ? "" : ";") + row;
        EXPECT_EQ(rows, q.Rows);
        rs->Close();
        rs->UnPrepare();
      }
    }
  }
}

TEST_P(MyFetchServer, BlobsOverSixteenMiB) {
  if (GetParam() == test::amEmbedded) {
    // The embedded server's own limit (its default is 16 MiB).
    Exec(Conn, u"SET GLOBAL max_allowed_packet = 67108864");
    Conn.Disconnect();
    Conn.Connect(u"");
    Conn.SetProp(prDatabase, Variant(std::u16string(u"nxtest")));
  }
  const std::u16string t = Object("TABLE", "fetch_big");
  Exec(Conn, u"CREATE TABLE " + t + u" (id INT, b LONGBLOB, x LONGTEXT) CHARACTER SET utf8mb4");
  constexpr int32_t Size = 17 * 1024 * 1024 + 3;
  Exec(Conn, u"INSERT INTO " + t + u" VALUES (1, REPEAT(0xA5, " +
                 AnsiToUnicode(std::to_string(Size)) + u"), REPEAT('\u00e9', 3))");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    std::unique_ptr<TNxRecordSet> rs = NewSet();
    Open(*rs, u"SELECT id, b, x FROM " + t, prepared);
    std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
    rs->GetNextRecord(rec.data());
    ASSERT_FALSE(rs->Eof());
    Variant v;
    rs->GetFieldAsVariant(rs->Fields()[1], rec.data(), v);
    const std::vector<uint8_t> b = v.AsBytes();
    EXPECT_EQ(b.size(), static_cast<size_t>(Size));
    EXPECT_EQ(std::count(b.begin(), b.end(), 0xA5), Size);
    rs->GetFieldAsVariant(rs->Fields()[2], rec.data(), v);
    EXPECT_EQ(v.AsString(), "\xC3\xA9\xC3\xA9\xC3\xA9");
    rs->Close();
    if (prepared) rs->UnPrepare();
  }
}

TEST_P(MyFetchServer, ValueLongerThanItsBoundRoomNamesTheField) {
  if (GetParam() == test::amDirect) GTEST_SKIP() << "Direct rows are not bound";
  // The columns of a prepared statement are described when it is
  // prepared; a column widened afterwards is reported again by the
  // execution, which describes the fields anew: its values are read whole.
  const std::u16string t = Object("TABLE", "fetch_wide");
  Exec(Conn, u"CREATE TABLE " + t + u" (id INT, v VARCHAR(5), w VARCHAR(40))");
  Exec(Conn, u"INSERT INTO " + t + u" VALUES (1, 'abc', 'def')");
  // v is bound straight into the record, w (a heap text) into the fetch
  // buffer.
  const std::pair<const char16_t*, bool> cases[] = {{u"v", true}, {u"w", false}};
  for (const auto& [column, flat] : cases) {
    SCOPED_TRACE(A(column));
    std::unique_ptr<TNxRecordSet> rs = NewSet();
    rs->SetProp(prFlatBuffers, Variant(flat));
    rs->SetSQL(u"SELECT id, " + std::u16string(column) + u" FROM " + t);
    rs->Prepare();
    ASSERT_EQ(rs->Fields()[1]->DataType(), flat ? dcAnsiText : dcAnsiTextRef);
    Exec(Conn, u"ALTER TABLE " + t + u" MODIFY " + column + u" VARCHAR(3000)");
    Exec(Conn, u"UPDATE " + t + u" SET " + column + u" = REPEAT('q', 3000)");
    rs->Open();
    const auto rows = ReadRows(*rs);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "1|" + std::string(3000, 'q'));
    rs->Close();
    rs->UnPrepare();
  }
  Exec(Conn, u"DO 1");
}

// Results of different widths one after the other on one connection, as
// text rows and prepared, with every block size: each brings its own
// column names and the values the server holds (read by the reference
// client), none of the result before.
TEST_P(MyFetchServer, ResultsOfChangingWidthsFollowEachOther) {
  const std::u16string t = Object("TABLE", "fetch_widths");
  std::u16string columns, values;
  for (int32_t i = 1; i <= 80; ++i) {
    const std::u16string n = AnsiToUnicode(std::to_string(i));
    columns += (i > 1 ? u", c" : u"c") + n + (i == 7 ? u" VARCHAR(300)" : u" VARCHAR(20)");
    values += (i > 1 ? u", CONCAT('v" : u"CONCAT('v") + n + u"-', seq)";
  }
  Exec(Conn, u"CREATE TABLE " + t + u" (" + columns + u")");
  Exec(Conn, u"INSERT INTO " + t + u" SELECT " + values + u" FROM seq_1_to_3");
  Exec(Conn, u"UPDATE " + t + u" SET c7 = REPEAT('w', 300), c9 = NULL WHERE c1 = 'v1-2'");
  // What the table holds: column c of row r (1 to 3).
  auto value = [](int32_t c, int32_t r) -> std::string {
    if (r == 2 && c == 7) return std::string(300, 'w');
    if (r == 2 && c == 9) return "NULL";
    return "v" + std::to_string(c) + "-" + std::to_string(r);
  };
  struct TShape {
    std::string SQL;
    std::vector<std::string> Names;
    std::vector<int32_t> Columns;  // 0: the constant 1
    bool Descending;
  };
  const std::string alias(250, 'a'), quoted(60, 'z');
  std::vector<std::string> all;
  std::vector<int32_t> every;
  for (int32_t i = 1; i <= 80; ++i) {
    all.push_back("c" + std::to_string(i));
    every.push_back(i);
  }
  const std::vector<TShape> shapes = {
      {"SELECT * FROM " + A(t) + " ORDER BY c1", all, every, false},
      {"SELECT c2 AS " + alias + ", c1 FROM " + A(t) + " ORDER BY c1", {alias, "c1"}, {2, 1}, false},
      {"SELECT c80 FROM " + A(t) + " ORDER BY c1", {"c80"}, {80}, false},
      {"SELECT c3, c7, c9, c1 AS `" + quoted + "` FROM " + A(t) + " ORDER BY c1",
       {"c3", "c7", "c9", quoted}, {3, 7, 9, 1}, false},
      {"SELECT * FROM " + A(t) + " ORDER BY c1 DESC", all, every, true},
      {"SELECT 1", {"1"}, {0}, false}};
  // Over TCP the reference client reads the same from the server.
  std::optional<test::RefClient> ref;
  if (GetParam() != test::amEmbedded) {
    ref.emplace();
    ASSERT_TRUE(ref->connect(Env())) << ref->lastError();
  }
  for (const bool prepared : {false, true}) {
    for (const int32_t block : {1, 25}) {
      for (const TShape& shape : shapes) {
        SCOPED_TRACE(shape.SQL.substr(0, 40) + (prepared ? ", prepared" : ", text") + ", block " +
                     std::to_string(block));
        std::vector<std::string> want;
        for (int32_t n = 0; n < (shape.Columns[0] == 0 ? 1 : 3); ++n) {
          const int32_t r = shape.Descending ? 3 - n : n + 1;
          std::string row;
          for (size_t i = 0; i < shape.Columns.size(); ++i)
            row += (i > 0 ? "|" : "") + (shape.Columns[i] == 0 ? "1" : value(shape.Columns[i], r));
          want.push_back(row);
        }
        if (ref) {
          const auto rows = ref->query(shape.SQL);
          ASSERT_TRUE(rows) << ref->lastError();
          std::vector<std::string> stored;
          for (const test::TRefRow& r : *rows) {
            std::string row;
            for (size_t i = 0; i < r.size(); ++i) row += (i > 0 ? "|" : "") + r[i].value_or("NULL");
            stored.push_back(row);
          }
          ASSERT_EQ(stored, want);
        }
        std::unique_ptr<TNxRecordSet> rs = NewSet();
        rs->SetProp(prFetchRows, Variant(block));
        Open(*rs, AnsiToUnicode(shape.SQL), prepared);
        ASSERT_EQ(rs->Fields().Count(), static_cast<int32_t>(shape.Names.size()));
        for (size_t i = 0; i < shape.Names.size(); ++i)
          EXPECT_EQ(A(rs->Fields()[static_cast<int32_t>(i)]->Name()), shape.Names[i]) << i;
        EXPECT_EQ(ReadRows(*rs), want);
        rs->Close();
        if (prepared) rs->UnPrepare();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MyFetchServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
