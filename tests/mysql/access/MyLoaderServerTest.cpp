// The MySQL bulk loader and the row-by-row loader against the test server:
// the statements the loader connection ran (its session counters) and the
// rows the tables hold afterwards, read back by the reference client.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using test::TRefRows;

// The statements counted on the loader's connection; Prepare and Execute
// count the prepared statements that run rows as array executions.
struct TCounts {
  // The expected counts further down are positional, in this order: {1, 0, 0, 0, 1, 1} is one
  // INSERT, one prepare and one execution. Trailing values left out are 0 by these initialisers,
  // so {0, 0, 1, 0} is a lone REPLACE and {} means nothing was sent.
  int64_t Insert = 0, Lock = 0, Replace = 0, Unlock = 0, Prepare = 0, Execute = 0;
  // Compares all six counters at once, so a statement too many of one kind fails a test just as a
  // missing one does.
  bool operator==(const TCounts&) const = default;
};

// GoogleTest prints this when a comparison fails. It shows replace before lock, unlike the field
// order, so a printed line can't be copied straight into a positional initialiser.
std::ostream& operator<<(std::ostream& os, const TCounts& c) {
  return os << "insert " << c.Insert << " replace " << c.Replace << " lock " << c.Lock
            << " unlock " << c.Unlock << " prepare " << c.Prepare << " execute " << c.Execute;
}

// Keeps two sessions apart: the loader runs on Conn, while tables are made and read back on Ref.
// The counters are per session, so nothing sent through Ref shows up in Counts().
class MyLoaderServer : public test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // asked about here before connecting.
    if (IsSkipped() || HasFatalFailure()) return;
    const test::ServerEnv& env = Env();
    Conn.SetProp(prDirect, Variant(true));
    Conn.SetProp(prServer, Variant(Utf8Decode(env.Host)));
    Conn.SetProp(prPort, Variant(int32_t{env.Port}));
    Conn.SetProp(prUsername, Variant(Utf8Decode(env.Main.User)));
    Conn.SetProp(prPassword, Variant(Utf8Decode(env.Main.Password)));
    Conn.SetProp(prDatabase, Variant(Utf8Decode(env.Database)));
    Conn.Connect(u"");
    ASSERT_TRUE(Ref.connect(env)) << Ref.lastError();
    // Taken last, after Connect, so that statements the connection runs while opening are part of
    // the base and drop out of Counts().
    FBase = ReadCounts();
  }

  void TearDown() override {
    // The loader's session ends before the drops. A test that stopped between Prepare and Finish
    // may still hold its table lock, and the DROP from the other session would wait for it;
    // closing the session releases it.
    Conn.Disconnect();
    for (const std::string& t : FTables) Ref.exec("DROP TABLE IF EXISTS " + t);
  }

  // A table of this test (name as written in SQL, quoted where needed).
  void Table(const std::string& Name, const std::string& Columns,
             const std::string& Engine = "InnoDB") {
    // Noted before the table is created, so TearDown drops it even when a later step fails. A name
    // may be noted twice, as the row-by-row loader test does, because the drop says IF EXISTS.
    FTables.push_back(Name);
    ASSERT_TRUE(Ref.exec("DROP TABLE IF EXISTS " + Name)) << Ref.lastError();
    ASSERT_TRUE(Ref.exec("CREATE TABLE " + Name + " (" + Columns + ") ENGINE=" + Engine))
        << Ref.lastError();
  }

  // The counters since the test connected.
  TCounts Counts() {
    // Reading the counters is a plain SELECT, which is none of the six kinds counted. A test can
    // therefore call Counts() between any two steps without changing the next result.
    TCounts now = ReadCounts();
    return {now.Insert - FBase.Insert,   now.Lock - FBase.Lock,
            now.Replace - FBase.Replace, now.Unlock - FBase.Unlock,
            now.Prepare - FBase.Prepare, now.Execute - FBase.Execute};
  }

  // A failed query records a test failure and gives an empty set, so the caller's comparison still
  // runs instead of reading an empty optional.
  TRefRows Query(const std::string& SQL) {
    std::optional<TRefRows> rows = Ref.query(SQL);
    EXPECT_TRUE(rows.has_value()) << Ref.lastError();
    return rows.value_or(TRefRows{});
  }

  TMySQLConnection Conn;
  test::RefClient Ref;

 private:
  // Has to run on the loader's own connection, since SESSION_STATUS describes the session that
  // asks, and that connection must be open.
  TCounts ReadCounts() {
    const std::string sql =
        "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME IN "
        "('COM_INSERT','COM_LOCK_TABLES','COM_REPLACE','COM_STMT_EXECUTE','COM_STMT_PREPARE',"
        "'COM_UNLOCK_TABLES') ORDER BY VARIABLE_NAME";
    // The statement goes out as text through the client API rather than through a command object,
    // so that reading the counters can't add a prepare or an execution to them.
    TMySQLAPI& api = *Conn.MySQLAPI();
    Conn.Check(api.mysql_real_query(Conn.MySQL(), sql.data(), static_cast<uint32_t>(sql.size())));
    // The result is streamed, so the loop must fetch up to the null row before the connection can
    // take another statement.
    PMYSQL_RES res = api.mysql_use_result(Conn.MySQL());
    std::vector<int64_t> v;
    while (PMYSQL_ROW row = api.mysql_fetch_row(res))
      v.push_back(StrToInt64(api._mysql_fetch_value_str(row, 0)));
    api.mysql_free_result(res);
    EXPECT_EQ(v.size(), 6u);
    // With a wrong number of rows the check above has already failed the test; padding to six
    // keeps the indexing below in range.
    v.resize(6);
    // In the order of the names: insert, lock, replace, execute, prepare, unlock.
    return {v[0], v[1], v[2], v[5], v[4], v[3]};
  }

  // Belongs to the session opened in SetUp. A reconnect starts the server's session counters
  // again, so the tests that reconnect Conn do not use Counts().
  TCounts FBase;
  std::vector<std::string> FTables;
};

// The order of the calls sets the column numbers: the first column added is column 0 of
// PutColumnData. The pointer is returned so that a test can set more on the column, such as its
// size or field number.
TNxLoaderColumn* AddColumn(TNxLoader& Loader, std::u16string Name, uint16_t Code) {
  auto* column = new TNxLoaderColumn();
  column->SetName(std::move(Name));
  column->SetDataType(Code);
  Loader.Columns().Add(column);
  return column;
}

// Returns an empty string when the call goes through, so a table of cases can write "" for "no
// error expected". Only the library's Exception is caught; anything else escapes and fails the
// test.
std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Statements and rows
// ---------------------------------------------------------------------------

// A step of a load: the values of a row (an id, and a text; "#n" stands for
// n letters x, nullptr leaves the text out), or a discard.
struct TRowStep {
  // Rows count from 1, which leaves 0 free as the mark for a discard. After a discard the same
  // number is used again: the steps {2, 3, "gone"}, {0}, {2, 5, "e"} store id 5 as the second row.
  int32_t Row;  // 0: DiscardRow
  int32_t Id = 0;
  const char* Text = nullptr;
};

struct TLoadCase {
  // Serves as the GoogleTest case name and as the end of the table name, so it must be unique and
  // made of letters, digits and underscores.
  const char* Name;
  const char* Engine;
  bool Lock = false;
  bool Delayed = false;
  // The most rows one statement may carry: with 2, three rows go out as 2 + 1, hence two INSERTs.
  // 0 sets no such limit, though long rows are still split by size.
  int32_t RowsPerQuery = 0;
  // As the cases show, 0 lets an existing key fail the statement, 1 keeps the old row and loads
  // the others, and 2 sends REPLACE so that the new row wins.
  int32_t DuplicateKeys = 0;
  // Decides what a column gets that was not put for a row. When true it is NULL; when false it
  // repeats the row before, so id 3 put without a text after "a" reads back as "a".
  bool UseBlankValues = true;
  std::vector<TRowStep> Steps;
  // The counters after Prepare, after DoLoad and after Finish.
  TCounts AfterPrepare, AfterLoad, AfterFinish;
  int32_t Error;  // the server's error of DoLoad, or 0
  // Rows of the table: id and the text ("#n" for n bytes, NULL).
  TRefRows Rows;
};

class MyLoaderLoad : public MyLoaderServer, public ::testing::WithParamInterface<TLoadCase> {};

// "#60000" becomes 60000 letters x and any other text is itself, which keeps the long values out
// of the case table.
std::string TextOf(const char* Spec) {
  return Spec[0] == '#' ? std::string(static_cast<size_t>(std::stoi(Spec + 1)), 'x') : Spec;
}

TEST_P(MyLoaderLoad, SendsTheRowsInTheStatementsItShould) {
  const TLoadCase& tc = GetParam();
  // A table per case: the cases may run side by side.
  const std::string table = std::string("ld_") + tc.Name;
  Table(table, "id INT PRIMARY KEY, v MEDIUMTEXT", tc.Engine);
  // Row 1 is there before the load so that cases can collide with its key, and so that the others
  // show it untouched. It goes in through the reference client and is not counted.
  ASSERT_TRUE(Ref.exec("INSERT INTO " + table + " VALUES (1, 'old')"));
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(Utf8Decode(table));
  AddColumn(loader, u"id", dcInt32);
  AddColumn(loader, u"v", dcAnsiTextRef);
  loader.SetProp(prLock, Variant(tc.Lock));
  loader.SetProp(prDelayed, Variant(tc.Delayed));
  loader.SetProp(prRowsPerQuery, Variant(tc.RowsPerQuery));
  loader.SetProp(prDuplicateKeys, Variant(tc.DuplicateKeys));
  loader.SetProp(prUseBlankValues, Variant(tc.UseBlankValues));

  loader.Prepare();
  // Only the locking case has sent anything by now, its LOCK TABLES. The INSERT is not yet
  // prepared on the server; that count appears with the first rows sent.
  EXPECT_EQ(Counts(), tc.AfterPrepare);
  for (const TRowStep& s : tc.Steps) {
    if (s.Row == 0) {
      loader.DiscardRow();
      continue;
    }
    loader.PutColumnData(0, s.Row, Variant(s.Id));
    // Skipping the call, rather than putting a Null, is what brings UseBlankValues into play.
    if (s.Text != nullptr) loader.PutColumnData(1, s.Row, Variant(TextOf(s.Text)));
  }
  int32_t error = 0;
  // The cases that expect an error have few, short rows and no row limit, so their one statement
  // goes out in DoLoad. An error raised while rows are being put would be outside this try and
  // fail the test.
  try {
    loader.DoLoad();
  } catch (const EMyError& e) {
    error = e.ErrorCode();
  }
  EXPECT_EQ(error, tc.Error);
  EXPECT_EQ(Counts(), tc.AfterLoad);
  // Called after a failed DoLoad too. In the locking case this is the step that sends UNLOCK
  // TABLES: the unlock count goes from 0 to 1 here and not in DoLoad.
  loader.Finish();
  EXPECT_EQ(Counts(), tc.AfterFinish);

  // Texts over 20 bytes come back as their length, in the "#n" form of the steps, so a failure
  // message stays readable. An expected "#n" therefore needs n above 20; a shorter run of x is
  // returned as it is.
  const std::string sql =
      "SELECT id, IF(v IS NULL, 'NULL', IF(LENGTH(v) > 20, CONCAT('#', LENGTH(v)), v)) FROM " +
      table + " ORDER BY id";
  TRefRows rows = Query(sql);
  // Delayed rows reach the table in the server's own time.
  for (int i = 0; i < 50 && tc.Delayed && rows != tc.Rows; ++i) {
    // Waits at most 50 times 50 ms, 2.5 seconds, and stops as soon as the rows match. Cases
    // without Delayed are read once, so a late row there is a failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = Query(sql);
  }
  EXPECT_EQ(rows, tc.Rows);
}

// The ids start at 2 to stay clear of the row with id 1 that each case finds in its table.
const std::vector<TRowStep> ThreeRows = {{1, 2, "a"}, {2, 3, "b"}, {3, 4, "c"}};
const TRefRows OldAndThree = {{"1", "old"}, {"2", "a"}, {"3", "b"}, {"4", "c"}};
const TRefRows OldOnly = {{"1", "old"}};

// The size cases follow from the counts. Three texts of 60000 make two statements: two rows fit
// together (120000) and a third (180000) does not. A text of 200000 is sent alone, and the short
// rows before and after it get their own statements, which makes three. However many executions
// there are, the INSERT is prepared once. A refused statement is still counted, so the 1062 and
// 1616 cases show one INSERT with no row stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, MyLoaderLoad,
    // In Direct mode on a server with array execution the rows of an INSERT
    // statement run as array executions of the prepared one-row INSERT (the
    // server counts each as an INSERT, a prepare and an execution); REPLACE
    // and DELAYED keep to statement text.
    ::testing::Values(
        TLoadCase{"three_rows_one_insert", "InnoDB", false, false, 0, 0, true, ThreeRows,
                  {}, {1, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1}, 0, OldAndThree},
        TLoadCase{"rows_per_query_2", "InnoDB", false, false, 2, 0, true, ThreeRows,
                  {}, {2, 0, 0, 0, 1, 2}, {2, 0, 0, 0, 1, 2}, 0, OldAndThree},
        TLoadCase{"rows_per_query_1", "InnoDB", false, false, 1, 0, true, ThreeRows,
                  {}, {3, 0, 0, 0, 1, 3}, {3, 0, 0, 0, 1, 3}, 0, OldAndThree},
        TLoadCase{"long_rows_two_statements", "InnoDB", false, false, 0, 0, true,
                  {{1, 2, "#60000"}, {2, 3, "#60000"}, {3, 4, "#60000"}},
                  {}, {2, 0, 0, 0, 1, 2}, {2, 0, 0, 0, 1, 2}, 0,
                  {{"1", "old"}, {"2", "#60000"}, {"3", "#60000"}, {"4", "#60000"}}},
        TLoadCase{"big_row_alone", "InnoDB", false, false, 0, 0, true,
                  {{1, 2, "a"}, {2, 3, "#200000"}, {3, 4, "c"}},
                  {}, {3, 0, 0, 0, 1, 3}, {3, 0, 0, 0, 1, 3}, 0,
                  {{"1", "old"}, {"2", "a"}, {"3", "#200000"}, {"4", "c"}}},
        TLoadCase{"existing_key_fails", "InnoDB", false, false, 0, 0, true,
                  {{1, 1, "new"}, {2, 2, "b"}},
                  {}, {1, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1}, 1062, OldOnly},
        // The rows before the refused one are not stored either.
        TLoadCase{"existing_key_after_a_new_row_fails", "InnoDB", false, false, 0, 0, true,
                  {{1, 2, "a"}, {2, 1, "new"}, {3, 3, "c"}},
                  {}, {1, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1}, 1062, OldOnly},
        TLoadCase{"existing_key_ignored", "InnoDB", false, false, 0, 1, true,
                  {{1, 1, "new"}, {2, 2, "b"}},
                  {}, {1, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1}, 0, {{"1", "old"}, {"2", "b"}}},
        TLoadCase{"existing_key_replaced", "InnoDB", false, false, 0, 2, true,
                  {{1, 1, "new"}, {2, 2, "b"}},
                  {}, {0, 0, 1, 0}, {0, 0, 1, 0}, 0, {{"1", "new"}, {"2", "b"}}},
        TLoadCase{"delayed_myisam", "MyISAM", false, true, 0, 0, true, ThreeRows,
                  {}, {1, 0, 0, 0}, {1, 0, 0, 0}, 0, OldAndThree},
        TLoadCase{"delayed_innodb_refused", "InnoDB", false, true, 0, 0, true, ThreeRows,
                  {}, {1, 0, 0, 0}, {1, 0, 0, 0}, 1616, OldOnly},
        TLoadCase{"lock_around_the_rows", "InnoDB", true, false, 0, 0, true, ThreeRows,
                  {0, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 1}, {1, 1, 0, 1, 1, 1}, 0, OldAndThree},
        TLoadCase{"blank_values_on", "InnoDB", false, false, 0, 0, true,
                  {{1, 2, "a"}, {2, 3, nullptr}},
                  {}, {1, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1}, 0, {{"1", "old"}, {"2", "a"}, {"3", "NULL"}}},
        TLoadCase{"blank_values_off", "InnoDB", false, false, 0, 0, false,
                  {{1, 2, "a"}, {2, 3, nullptr}},
                  {}, {1, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1}, 0, {{"1", "old"}, {"2", "a"}, {"3", "a"}}},
        TLoadCase{"discarded_row_never_arrives", "InnoDB", false, false, 1, 0, true,
                  {{1, 2, "a"}, {2, 3, "gone"}, {0}, {2, 5, "e"}, {3, 6, "f"}, {0}},
                  {}, {2, 0, 0, 0, 1, 2}, {2, 0, 0, 0, 1, 2}, 0, {{"1", "old"}, {"2", "a"}, {"5", "e"}}},
        TLoadCase{"discard_only_row", "InnoDB", false, false, 0, 0, true,
                  {{1, 2, "gone"}, {0}},
                  {}, {}, {}, 0, OldOnly},
        TLoadCase{"nothing_loaded", "InnoDB", false, false, 0, 0, true, {},
                  {}, {}, {}, 0, OldOnly}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MyLoaderServer, FinishWithoutDoLoadDropsTheBufferedRows) {
  Table("ld_finish", "id INT PRIMARY KEY");
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(u"ld_finish");
  AddColumn(loader, u"id", dcInt32);
  loader.Prepare();
  // With no row limit and such short rows nothing has to be sent yet, so all three are still in
  // the loader when Finish comes.
  for (int32_t row = 1; row <= 3; ++row) loader.PutColumnData(0, row, Variant(row));
  loader.Finish();
  // Not even a prepare is counted: the server hears of the INSERT only when rows are sent.
  EXPECT_EQ(Counts(), TCounts{});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ld_finish"), (TRefRows{{"0"}}));
  // The loader is idle again and can load anew.
  EXPECT_THROW(loader.PutColumnData(0, 1, Variant(1)), Exception);
  // A new Prepare starts again at row 1. The id 7 differs from the dropped 1 to 3, so a row left
  // over from the first round would show in the final query.
  loader.Prepare();
  loader.PutColumnData(0, 1, Variant(7));
  loader.DoLoad();
  loader.Finish();
  EXPECT_EQ(Query("SELECT id FROM ld_finish"), (TRefRows{{"7"}}));
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

TEST_F(MyLoaderServer, ValuesOfEveryKindReadBackEqual) {
  Table("ld_values",
        "id INT PRIMARY KEY, s VARCHAR(100), b VARBINARY(20), d DATE, t TIME, dt DATETIME(3), "
        "n DECIMAL(20,4), u BIGINT UNSIGNED, f DOUBLE, flag BOOLEAN");
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(u"ld_values");
  // The order here is the order of Values in the rows below, since the position in that list is
  // used as the column number.
  const std::pair<const char16_t*, uint16_t> columns[] = {
      {u"id", dcInt32},    {u"s", dcWideTextRef}, {u"b", dcVarBytes},   {u"d", dcDate},
      {u"t", dcTime},      {u"dt", dcDateTime},   {u"n", dcFmtBcd},     {u"u", dcUInt64},
      {u"f", dcDouble},    {u"flag", dcInt32}};
  for (const auto& [name, code] : columns) AddColumn(loader, name, code);

  struct TValueRow {
    // A row may be shorter than the column list; the columns beyond its end are not put either, as
    // in the row with id 4.
    std::vector<Variant> Values;  // by column; Empty: not put
    test::TRefRow Expected;       // id, s, HEX(b), d, t, dt, n, u, f, flag
  };
  // The values sit where a conversion could break: quotes and backslashes in texts, bytes with
  // 0x00, 0x27 and 0x5C among them, a leap day, milliseconds, the largest 64-bit unsigned number,
  // a decimal with more digits than a double holds, and characters outside the Basic Multilingual
  // Plane. Row 1 puts explicit Nulls, while row 3 leaves its dates out and must read NULL, not the
  // dates of row 2.
  const std::vector<TValueRow> rows = {
      {{Variant(1), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
        Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
       {"1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt}},
      {{Variant(2), Variant(u"it's \"quoted\""),
        Variant::FromBytes({0x00, 0x27, 0x5C, 0x22, 0xFF, 0x1A}),
        Variant::FromDateTime(EncodeDate(2024, 2, 29)),
        Variant::FromDateTime(EncodeTime(13, 45, 7, 0)),
        Variant::FromDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 58, 123)),
        Variant(StrToBcd("12345678901234.5678")), Variant(18446744073709551615ULL),
        Variant(1.5), Variant(true)},
       {"2", "it's \"quoted\"", "00275C22FF1A", "2024-02-29", "13:45:07",
        "1999-12-31 23:59:58.123", "12345678901234.5678", "18446744073709551615", "1.5", "1"}},
      {{Variant(3), Variant(u"back\\slash \\' and \\\""), Variant::FromBytes({0x5C, 0x00}),
        Variant(), Variant(), Variant(), Variant(StrToBcd("-0.0001")), Variant(0ULL),
        Variant(-2.25e10), Variant(false)},
       {"3", "back\\slash \\' and \\\"", "5C00", std::nullopt, std::nullopt, std::nullopt,
        "-0.0001", "0", "-22500000000", "0"}},
      {{Variant(4), Variant(u"\U0001F600 \u00FC\u00EF \u4E2D")},
       {"4", "\xF0\x9F\x98\x80 \xC3\xBC\xC3\xAF \xE4\xB8\xAD", std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  loader.Prepare();
  // Columns count from 0 and rows from 1, hence r + 1. An Empty Variant means the call is left
  // out, while a Null one is passed on as a value.
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].Values.size(); ++c)
      if (!rows[r].Values[c].IsEmpty())
        loader.PutColumnData(static_cast<int32_t>(c), static_cast<int32_t>(r + 1),
                             rows[r].Values[c]);
  loader.DoLoad();
  loader.Finish();
  // One array execution of the prepared one-row INSERT (Direct mode).
  EXPECT_EQ(Counts(), (TCounts{1, 0, 0, 0, 1, 1}));
  TRefRows expected;
  for (const TValueRow& r : rows) expected.push_back(r.Expected);
  EXPECT_EQ(Query("SELECT id, s, HEX(b), d, t, dt, n, u, f, flag FROM ld_values ORDER BY id"),
            expected);
}

// ---------------------------------------------------------------------------
// Columns read from the table
// ---------------------------------------------------------------------------

// What CreateColumns makes of a column: the data-type code, with precision
// and scale for numbers and size and data size for the others.
struct TColumnShape {
  uint16_t Code;
  // Members that do not apply to a type are expected as 0, so a number that turns up in the wrong
  // member is caught as well.
  int32_t Precision, Scale, Size, DataSize;
  bool operator==(const TColumnShape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TColumnShape& s) {
  return os << "code " << s.Code << " precision " << s.Precision << " scale " << s.Scale
            << " size " << s.Size << " data size " << s.DataSize;
}

TColumnShape ShapeOf(const TNxLoaderColumn& Column) {
  return {Column.DataType(), Column.Precision(), Column.Scale(), Column.Size(),
          Column.DataSize()};
}

TEST_F(MyLoaderServer, CreateColumnsDescribesARealTableAndLoadsThroughIt) {
  Table("ld_cols",
        "id INT NOT NULL PRIMARY KEY, big BIGINT UNSIGNED, price DECIMAL(12,3), "
        "wide DECIMAL(30,10), ratio DOUBLE, flag BOOLEAN, name VARCHAR(30), code CHAR(5), "
        "note TEXT, raw VARBINARY(16), born DATE, seen DATETIME(3)");
  // By column: the shape without and with UseUnicode (texts become UTF-16,
  // their lengths counting two units a character; without it the utf8mb4
  // lengths count bytes), and the value loaded. The
  // connection's EnableFMTBCD keeps the decimals exact.
  struct TExpected {
    const char* Name;
    TColumnShape Ansi, Unicode;
    // For id this is only a filler: the loop below puts a fresh key instead, which is also why its
    // ReadBack is null.
    Variant Value;
    const char* ReadBack;
  };
  // Worked sizes, in a character set of up to 4 bytes a character: VARCHAR(30) has size 30 * 4 =
  // 120 and data size 120 + 3 = 123; with UseUnicode it is 30 * 2 = 60 units and 60 * 2 + 4 = 124
  // bytes. CHAR(5) gives 20 and 23, or 10 and 24, by the same sums. The decimal values use every
  // digit their column allows: 9 + 3 of 12, and 20 + 10 of 30.
  const TExpected expected[] = {
      {"id", {dcInt32, 11, 0, 0, 0}, {dcInt32, 11, 0, 0, 0}, Variant(0), nullptr},
      {"big", {dcUInt64, 20, 0, 0, 0}, {dcUInt64, 20, 0, 0, 0},
       Variant(18446744073709551615ULL), "18446744073709551615"},
      {"price", {dcFmtBcd, 12, 3, 0, 0}, {dcFmtBcd, 12, 3, 0, 0},
       Variant(StrToBcd("-123456789.125")), "-123456789.125"},
      {"wide", {dcFmtBcd, 30, 10, 0, 0}, {dcFmtBcd, 30, 10, 0, 0},
       Variant(StrToBcd("12345678901234567890.0123456789")),
       "12345678901234567890.0123456789"},
      {"ratio", {dcDouble, 22, 31, 0, 0}, {dcDouble, 22, 31, 0, 0}, Variant(0.25), "0.25"},
      // A Boolean column is loaded as an integer: true arrives as 1.
      {"flag", {dcInt32, 0, 0, 1, 2}, {dcInt32, 0, 0, 1, 2}, Variant(true), "1"},
      {"name", {dcAnsiText, 0, 0, 120, 123}, {dcWideText, 0, 0, 60, 124},
       Variant(u"na\u00EFve \U0001F600 'q'"), "na\xC3\xAFve \xF0\x9F\x98\x80 'q'"},
      {"code", {dcAnsiText, 0, 0, 20, 23}, {dcWideText, 0, 0, 10, 24}, Variant(u"ab"), "ab"},
      {"note", {dcMemo, 0, 0, 0, 8}, {dcWideMemo, 0, 0, 0, 8}, Variant(u"a\\b\nc"), "a\\b\nc"},
      {"raw", {dcAnsiText, 0, 0, 16, 19}, {dcWideText, 0, 0, 32, 68}, Variant(u"xyz"), "xyz"},
      {"born", {dcDate, 0, 0, 10, 8}, {dcDate, 0, 0, 10, 8},
       Variant::FromDateTime(EncodeDate(2000, 2, 29)), "2000-02-29"},
      {"seen", {dcDateTime, 0, 0, 23, 8}, {dcDateTime, 0, 0, 23, 8},
       Variant::FromDateTime(EncodeDateTime(2021, 7, 1, 8, 9, 10, 456)),
       "2021-07-01 08:09:10.456"},
  };
  const struct {
    bool Direct, UseUnicode;
  } modes[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  // Each mode adds one row to the same table under the next id, 1 to 4, and reads back just that
  // row.
  int32_t id = 0;
  for (const auto& mode : modes) {
    SCOPED_TRACE(std::string(mode.Direct ? "Direct" : "client library") +
                 (mode.UseUnicode ? ", UseUnicode" : ""));
    // The modes are changed while the connection is closed and take effect with the Connect below.
    Conn.Disconnect();
    Conn.SetProp(prDirect, Variant(mode.Direct));
    Conn.SetProp(prUseUnicode, Variant(mode.UseUnicode));
    Conn.SetProp(prEnableFMTBCD, Variant(true));
    Conn.Connect(u"");
    TMySQLLoader loader;
    loader.SetConnection(&Conn);
    loader.SetTableName(u"ld_cols");
    // A column the table does not have. CreateColumns must replace the list, not add to it, or the
    // count and the names below would be off.
    AddColumn(loader, u"stale", dcInt32);
    loader.CreateColumns();
    TNxLoaderColumns& columns = loader.Columns();
    // Fatal, because the loop uses the column index to read the expected array.
    ASSERT_EQ(columns.Count(), static_cast<int32_t>(std::size(expected)));
    for (int32_t i = 0; i < columns.Count(); ++i) {
      const TExpected& e = expected[i];
      SCOPED_TRACE(e.Name);
      EXPECT_EQ(Utf8Encode(columns[i]->Name()), e.Name);
      // No field is skipped in this table, so the field number equals the place in the list; the
      // view test shows the two drifting apart.
      EXPECT_EQ(columns[i]->ActualFieldNo(), i);
      EXPECT_EQ(ShapeOf(*columns[i]), mode.UseUnicode ? e.Unicode : e.Ansi);
    }

    // The columns found are the ones a load needs.
    loader.Prepare();
    ++id;
    // A single row takes every column through the load, with the fresh id in column 0.
    for (int32_t i = 0; i < columns.Count(); ++i)
      loader.PutColumnData(i, 1, i == 0 ? Variant(id) : expected[i].Value);
    loader.DoLoad();
    loader.Finish();
    test::TRefRow row{std::to_string(id)};
    for (size_t i = 1; i < std::size(expected); ++i) row.push_back(expected[i].ReadBack);
    EXPECT_EQ(Query("SELECT id, big, price, wide, ratio, flag, name, code, note, raw, born, seen "
                    "FROM ld_cols WHERE id = " +
                    std::to_string(id)),
              (TRefRows{row}));
  }
  // The base keeps the Boolean code; only the MySQL loader writes it as an
  // integer. Without EnableFMTBCD the decimals are doubles of the same
  // precision and scale.
  Conn.SetProp(prEnableFMTBCD, Variant(false));
  TNxLoader base;
  base.SetConnection(&Conn);
  base.SetTableName(u"ld_cols");
  base.CreateColumns();
  // The lookup ignores case: the table's field is "flag". The MySQL loader described this same
  // field as dcInt32 above.
  EXPECT_EQ(base.Columns().GetColumnByName(u"FLAG")->DataType(), dcBoolean);
  EXPECT_EQ(ShapeOf(*base.Columns().GetColumnByName(u"price")),
            (TColumnShape{dcDouble, 12, 3, 0, 0}));
  EXPECT_EQ(ShapeOf(*base.Columns().GetColumnByName(u"wide")),
            (TColumnShape{dcDouble, 30, 10, 0, 0}));
}

// A view's NULL column is the read-only field the server describes: it is
// left out, and the load goes through the view into its table.
TEST_F(MyLoaderServer, CreateColumnsLeavesTheReadOnlyFieldOut) {
  Table("ld_base", "id INT PRIMARY KEY, v VARCHAR(10)");
  // The view's n is a constant, not a column of ld_base, so no value could be stored through it.
  ASSERT_TRUE(Ref.exec("CREATE OR REPLACE VIEW ld_view AS SELECT id, NULL AS n, v FROM ld_base"))
      << Ref.lastError();
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(u"ld_view");
  // Reads the list afresh at each call, so it can be compared after each CreateColumns.
  const auto names = [&] {
    std::vector<std::string> v;
    for (int32_t i = 0; i < loader.Columns().Count(); ++i)
      v.push_back(Utf8Encode(loader.Columns()[i]->Name()));
    return v;
  };
  // First with the filter off, to show that the server does describe n and that it is the filter
  // that removes it.
  loader.SetSkipReadOnlyFieldDescs(false);
  loader.CreateColumns();
  EXPECT_EQ(names(), (std::vector<std::string>{"id", "n", "v"}));

  loader.SetSkipReadOnlyFieldDescs(true);
  loader.CreateColumns();
  EXPECT_EQ(names(), (std::vector<std::string>{"id", "v"}));
  // The field number counts the view's own fields from 0, with n as 1. So v is second in the list
  // but keeps field number 2.
  EXPECT_EQ(loader.Columns()[1]->ActualFieldNo(), 2);

  loader.Prepare();
  loader.PutColumnData(0, 1, Variant(1));
  loader.PutColumnData(1, 1, Variant(u"a"));
  // Row 2 puts no v, and a column not put loads as NULL.
  loader.PutColumnData(0, 2, Variant(2));
  loader.DoLoad();
  loader.Finish();
  // FTables holds only the table, so the view has to be dropped here.
  Ref.exec("DROP VIEW IF EXISTS ld_view");
  // One array execution of the prepared one-row INSERT (Direct mode).
  EXPECT_EQ(Counts(), (TCounts{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(Query("SELECT id, v FROM ld_base ORDER BY id"),
            (TRefRows{{"1", "a"}, {"2", std::nullopt}}));
}

TEST_F(MyLoaderServer, CheckColumnsInfoFindsTheTableFields) {
  Table("`ld chk`", "id INT PRIMARY KEY, Name VARCHAR(10), extra INT");
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(u"ld chk");
  AddColumn(loader, u"extra", dcInt32);
  AddColumn(loader, u"name", dcWideText);
  AddColumn(loader, u"missing", dcInt32);
  // A field number set beforehand is to be kept, so it is given a value that the table's three
  // fields could not produce.
  AddColumn(loader, u"id", dcInt32)->SetActualFieldNo(9);
  loader.CheckColumnsInfo();
  std::vector<int32_t> fieldNos;
  for (int32_t i = 0; i < loader.Columns().Count(); ++i)
    fieldNos.push_back(loader.Columns()[i]->ActualFieldNo());
  // By column: "extra" is field 2; "name" matches the field Name, number 1, whatever the case;
  // "missing" is not in the table and has -1; "id" keeps its 9 although its field is number 0.
  EXPECT_EQ(fieldNos, (std::vector<int32_t>{2, 1, -1, 9}));
}

// The statement holds the columns there were at Prepare: a column added
// afterwards is refused, and the rows put before it load as prepared.
TEST_F(MyLoaderServer, ColumnAddedAfterPrepareIsRefused) {
  Table("ld_late", "id INT PRIMARY KEY, v INT");
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(u"ld_late");
  AddColumn(loader, u"id", dcInt32);
  loader.Prepare();
  loader.PutColumnData(0, 1, Variant(1));
  AddColumn(loader, u"v", dcInt32);
  // Tries the late column both in the row being filled and in a new one. LastRow stays 0 after
  // each refusal, so the refused put for row 2 has not moved the loader past row 1.
  for (int32_t row : {1, 2}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(MessageOf([&] { loader.PutColumnData(1, row, Variant(5)); }), SInvalidColumnNumber);
    EXPECT_EQ(loader.LastRow(), 0);
  }
  EXPECT_EQ(Counts(), TCounts{});
  // The refusals leave the load usable: row 2 is put again through the column known at Prepare,
  // and both rows arrive with v as NULL.
  loader.PutColumnData(0, 2, Variant(2));
  loader.DoLoad();
  loader.Finish();
  EXPECT_EQ(Query("SELECT id, v FROM ld_late ORDER BY id"),
            (TRefRows{{"1", std::nullopt}, {"2", std::nullopt}}));
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

struct TNameCase {
  const char* Name;
  const char* Table;     // as the loader is given it
  const char* TableSQL;  // as the reference client writes it
  const char* Column;    // the text column
  // Governs the column names only. The table name is quoted when it needs it, whatever this says:
  // ld_plain2 stays bare with true, and a name holding a back quote is quoted with false.
  bool QuoteNames;
  bool Lock;
  const char* Head;  // the statement head the loader builds
  int32_t Error;     // of Prepare or DoLoad, or 0
};

class MyLoaderNames : public MyLoaderServer, public ::testing::WithParamInterface<TNameCase> {};

TEST_P(MyLoaderNames, NamesReachTheServerAsOneIdentifier) {
  const TNameCase& tc = GetParam();
  // The column is always quoted when the table is created, so that a keyword such as select can
  // exist as a column and the loader's own quoting is what gets tested.
  Table(tc.TableSQL, std::string("id INT PRIMARY KEY, `") + tc.Column + "` TEXT");
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(Utf8Decode(tc.Table));
  AddColumn(loader, u"id", dcInt32);
  AddColumn(loader, Utf8Decode(tc.Column), dcWideTextRef);
  loader.SetQuoteNames(tc.QuoteNames);
  loader.SetProp(prLock, Variant(tc.Lock));
  int32_t error = 0;
  try {
    loader.Prepare();
    // Checked before any row is put, so the head is compared even in the case whose statement the
    // server goes on to refuse.
    EXPECT_EQ(Utf8Encode(loader.InsHeader()), tc.Head);
    loader.PutColumnData(0, 1, Variant(1));
    loader.PutColumnData(1, 1, Variant(u"x"));
    loader.DoLoad();
  } catch (const EMyError& e) {
    error = e.ErrorCode();
  }
  // Outside the try, so it also runs after a refused statement, and it releases the lock of the
  // locking cases before the count is read from the other session.
  loader.Finish();
  EXPECT_EQ(error, tc.Error);
  EXPECT_EQ(Query(std::string("SELECT COUNT(*) FROM ") + tc.TableSQL),
            (TRefRows{{tc.Error == 0 ? "1" : "0"}}));
}

// A back quote inside a name is doubled and the whole put in back quotes: ld`q1 becomes `ld``q1`.
// Both odd table names that load well are also locked, so LOCK TABLES must quote them the same
// way. Each case has a table of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, MyLoaderNames,
    ::testing::Values(
        TNameCase{"plain_names_bare", "ld_plain1", "ld_plain1", "v", false, false,
                  "INSERT INTO ld_plain1 (id, v) VALUES ", 0},
        TNameCase{"quoted_names", "ld_plain2", "ld_plain2", "v", true, true,
                  "INSERT INTO ld_plain2 (`id`, `v`) VALUES ", 0},
        TNameCase{"back_quote_and_keyword_quoted", "ld`q1", "`ld``q1`", "select", true, true,
                  "INSERT INTO `ld``q1` (`id`, `select`) VALUES ", 0},
        TNameCase{"keyword_bare_is_a_syntax_error", "ld`q2", "`ld``q2`", "select", false, false,
                  "INSERT INTO `ld``q2` (id, select) VALUES ", 1064},
        TNameCase{"name_with_blank", "ld plain", "`ld plain`", "v", false, true,
                  "INSERT INTO `ld plain` (id, v) VALUES ", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The lock statement names the table in the connection's character set, as
// the INSERT does, whatever the process's ANSI code page.
TEST_F(MyLoaderServer, LockNamesTheTableInTheConnectionCharset) {
  Table("`ld_l\xC3\xB6`", "id INT PRIMARY KEY");
  const uint32_t acp = GetACP();
  SetACP(1252);
  Conn.SetProp(prUseUnicode, Variant(true));
  TMySQLLoader loader;
  loader.SetConnection(&Conn);
  loader.SetTableName(u"ld_l\u00F6");
  AddColumn(loader, u"id", dcInt32);
  loader.SetProp(prLock, Variant(true));
  // Errors are caught and reported here so that the code page, which is a setting of the whole
  // process, is always put back below.
  try {
    loader.Prepare();
    loader.PutColumnData(0, 1, Variant(1));
    loader.DoLoad();
    loader.Finish();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message();
  }
  SetACP(acp);
  // The rows as one array execution of the prepared INSERT (Direct mode).
  EXPECT_EQ(Counts(), (TCounts{1, 1, 0, 1, 1, 1}));
  EXPECT_EQ(Query("SELECT id FROM `ld_l\xC3\xB6`"), (TRefRows{{"1"}}));
}

TEST_F(MyLoaderServer, PropertiesAndRefusedDuplicateKeysValue) {
  TMySQLLoader loader;
  Variant v;
  // Given as text and read back as an integer: the property converts what it is given.
  loader.SetProp(prRowsPerQuery, Variant(u"7"));
  EXPECT_TRUE(loader.GetProp(prRowsPerQuery, v));
  EXPECT_EQ(v.VarType(), varInteger);
  EXPECT_EQ(v.AsInteger(), 7);
  loader.SetProp(prDuplicateKeys, Variant(2));
  EXPECT_TRUE(loader.GetProp(prDuplicateKeys, v));
  EXPECT_EQ(v.VarType(), varByte);
  EXPECT_EQ(v.AsInteger(), 2);
  // The values just outside the valid 0 to 2 on either side, and 255, which would still fit the
  // byte the property is read back as. After each refusal the earlier value 2 must stand.
  for (int32_t bad : {-1, 3, 255}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(loader.SetProp(prDuplicateKeys, Variant(bad)), Exception);
    EXPECT_EQ(loader.DuplicateKeys(), _dkReplace);
  }
  EXPECT_TRUE(loader.SetProp(prLock, Variant(true)));
  EXPECT_TRUE(loader.GetProp(prLock, v));
  EXPECT_EQ(v, Variant(true));
  EXPECT_TRUE(loader.SetProp(prQuoteNames, Variant(true)));
  EXPECT_TRUE(loader.QuoteNames());
  // Direct mode is set on the connection; the loader does not know the property and raises an
  // assertion error.
  EXPECT_THROW(loader.SetProp(prDirect, Variant(true)), EAssertionFailed);
  // A put before Prepare and a blank table name.
  AddColumn(loader, u"id", dcInt32);
  try {
    loader.PutColumnData(0, 1, Variant(1));
    ADD_FAILURE() << "put accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SPutDataOutsideEvent);
  }
  loader.SetConnection(&Conn);
  // A name of blanks only counts as no name. Prepare refuses it before anything is sent, as the
  // zero counters show.
  loader.SetTableName(u"  ");
  EXPECT_THROW(loader.Prepare(), Exception);
  EXPECT_EQ(Counts(), TCounts{});
}

// ---------------------------------------------------------------------------
// The row-by-row loader through a MySQL command
// ---------------------------------------------------------------------------

class TMySimpleLoader : public TNxSimpleLoader {
 protected:
  // Gives the base loader a MySQL command, so the INSERT it builds is quoted and run by the MySQL
  // rules.
  void CreateCommand() override { FCommand = std::make_unique<TMySQLCommand>(); }
};

TEST_F(MyLoaderServer, SimpleLoaderInsertsOneRowPerExecute) {
  // The names go through the MySQL command's own quoting.
  const struct {
    const char* Name;
    const char* Table;     // as the loader is given it
    const char* TableSQL;  // as the reference client writes it
    const char* Column;
    bool QuoteNames;
    const char* SQL;  // the command's statement
    int32_t Error;    // of Prepare (the server prepares the statement), or 0
  } cases[] = {
      {"plain", "ld_simple", "ld_simple", "v", false,
       "INSERT INTO ld_simple(id,v) VALUES (?,?)", 0},
      {"back_quote_and_keyword_quoted", "ld`s", "`ld``s`", "select", true,
       "INSERT INTO `ld``s`(`id`,`select`) VALUES (?,?)", 0},
      {"keyword_bare", "ld`s", "`ld``s`", "select", false,
       "INSERT INTO `ld``s`(id,select) VALUES (?,?)", 1064},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The last two cases use the same table; it is dropped and created anew each time, so rows of
    // one case can't reach the next.
    Table(c.TableSQL, std::string("id INT PRIMARY KEY, `") + c.Column + "` VARCHAR(20)");
    // The counters go on rising from case to case, so each case measures from its own start.
    const TCounts before = Counts();
    TMySimpleLoader loader;
    loader.Init();
    loader.SetConnection(&Conn);
    loader.SetTableName(Utf8Decode(c.Table));
    loader.SetQuoteNames(c.QuoteNames);
    AddColumn(loader, u"id", dcInt32);
    AddColumn(loader, Utf8Decode(c.Column), dcWideText)->SetSize(20);
    int32_t error = 0;
    try {
      loader.Prepare();
      for (int32_t row = 1; row <= 3; ++row) {
        loader.PutColumnData(0, row, Variant(row));
        // The texts hold a quote and a backslash, r'\1 and r'\3. Row 2 leaves the column out and
        // must read NULL, not the text of row 1.
        if (row != 2) loader.PutColumnData(1, row, Variant(u"r'\\" + Utf8Decode(IntToStr(row))));
      }
      loader.DoLoad();
    } catch (const EMyError& e) {
      error = e.ErrorCode();
    }
    // Read before Finish, and also when Prepare failed: the command still holds the statement the
    // server refused.
    EXPECT_EQ(Utf8Encode(loader.Command()->SQL()), c.SQL);
    loader.Finish();
    EXPECT_EQ(error, c.Error);
    // One INSERT for each of the three rows, where the bulk loader sends such rows in one array
    // execution.
    EXPECT_EQ(Counts().Insert - before.Insert, c.Error == 0 ? 3 : 0);
    EXPECT_EQ(Query(std::string("SELECT id, `") + c.Column + "` FROM " + c.TableSQL +
                    " ORDER BY id"),
              c.Error == 0 ? (TRefRows{{"1", "r'\\1"}, {"2", std::nullopt}, {"3", "r'\\3"}})
                           : TRefRows{});
  }
}

// ---------------------------------------------------------------------------
// A loader without a connected connection
// ---------------------------------------------------------------------------

TEST(MyLoader, StepsNeedingTheServerRefuseAMissingOrClosedConnection) {
  TMySQLConnection closed;
  struct {
    const char* Name;
    TMySQLConnection* Connection;
    const char* Error;
  } const cases[] = {{"no_connection", nullptr, SLoaderConnectionNotDefined},
                     {"closed_connection", &closed, SLoaderConnectionNotConnected}};
  for (const auto& c : cases) {
    TMySQLLoader loader;
    loader.SetConnection(c.Connection);
    loader.SetTableName(u"t");
    AddColumn(loader, u"id", dcInt32);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"Prepare", [&] { loader.Prepare(); }},
        {"CreateColumns", [&] { loader.CreateColumns(); }},
        {"CheckColumnsInfo", [&] { loader.CheckColumnsInfo(); }},
    };
    // All three steps run on the same loader, so each refusal must leave it in a state where the
    // next step reports the same error.
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(std::string(c.Name) + " " + what);
      EXPECT_EQ(MessageOf(call), c.Error);
    }
    // No statement head was built, and CreateColumns has not emptied the column list before
    // finding that it can't read the table.
    EXPECT_EQ(loader.InsHeader(), u"");
    EXPECT_EQ(loader.Columns().Count(), 1);
  }
}

// A connection closed or taken away in the middle of a load: the rows not
// sent stay unsent, and the next step that needs the server says why.
TEST_F(MyLoaderServer, ConnectionLostDuringALoadIsReported) {
  Table("ld_lost", "id INT PRIMARY KEY");
  const auto close = [&](TMySQLLoader&) { Conn.Disconnect(); };
  // What the session still owes decides the errors. Without a lock Finish has nothing to send and
  // stays silent on a closed connection; with a lock it has to send UNLOCK TABLES and reports the
  // closed connection. With the connection taken away, the next row already fails.
  struct {
    const char* Name;
    bool Lock;
    std::function<void(TMySQLLoader&)> Lose;
    // The errors of the next row, DoLoad and Finish ("" when none): a
    // closed connection still renders a row, only sending it fails.
    const char* NextRow;
    const char* Load;
    const char* Finish;
  } const cases[] = {
      {"closed", false, close, "", SLoaderConnectionNotConnected, ""},
      {"closed_while_locked", true, close, "", SLoaderConnectionNotConnected,
       SLoaderConnectionNotConnected},
      {"taken_away", false, [](TMySQLLoader& l) { l.SetConnection(nullptr); },
       SLoaderConnectionNotDefined, SLoaderConnectionNotDefined, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The two closing cases leave the connection closed, so the next case opens it again.
    if (!Conn.GetConnected()) Conn.Connect(u"");
    TMySQLLoader loader;
    loader.SetConnection(&Conn);
    loader.SetTableName(u"ld_lost");
    AddColumn(loader, u"id", dcInt32);
    loader.SetProp(prLock, Variant(c.Lock));
    loader.Prepare();
    // Stays in the loader, since one short row does not fill a statement; it is therefore still
    // unsent when the connection goes.
    loader.PutColumnData(0, 1, Variant(1));
    c.Lose(loader);
    EXPECT_EQ(MessageOf([&] { loader.PutColumnData(0, 2, Variant(2)); }), c.NextRow);
    EXPECT_EQ(MessageOf([&] { loader.DoLoad(); }), c.Load);
    EXPECT_EQ(MessageOf([&] { loader.Finish(); }), c.Finish);
  }
  // Read through the other session, which the loss does not touch. The table lock of the second
  // case ended with its session, so this query does not wait for it.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ld_lost"), (TRefRows{{"0"}}));
}

}  // namespace
}  // namespace nx
