// Parameter values written into SQL text and batches, against the test
// server in Direct and client-library mode and against the embedded server:
// what the server stores is what was given, in both backslash modes and in
// the multi-byte character sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/MemData.h"
#include "mysql/access/MyClasses.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

// The two ways to reach the test server. The embedded server is no mode here, as it needs other
// connection properties and has a test of its own at the end.
enum TMode { mDirect, mClient };

// Names UTF-8 explicitly instead of using the process's ANSI code page, which the character set
// test changes while it still builds SQL with this function.
std::u16string U(const std::string& s) {
  return CodePageToUnicode(CP_UTF8, s);
}

// Upper case, like the server's HEX(), so the two can be compared as texts.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h;
}

// Covers the bytes that need care in a literal, among them zero, both quotes and the backslash.
// The counter is an int because an unsigned char would wrap at 255 and the loop would not end.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Sets properties without connecting, so a test can still change the character set or compression
// before it calls Connect.
void Configure(TMySQLConnection& c, TMode m) {
  const test::ServerEnv& env = test::ServerEnv::Get();
  c.SetProp(prDirect, Variant(m == mDirect));
  c.SetProp(prServer, Variant(U(env.Host)));
  c.SetProp(prPort, Variant(int32_t{env.Port}));
  c.SetProp(prUsername, Variant(U(env.Main.User)));
  c.SetProp(prPassword, Variant(U(env.Main.Password)));
  c.SetProp(prDatabase, Variant(U(env.Database)));
}

// The command keeps a pointer to the connection, which must therefore outlive it. SetSQL comes
// last, and callers use Params() straight afterwards.
std::unique_ptr<TMySQLCommand> Command(TMySQLConnection& c, const std::string& sql) {
  auto cmd = std::make_unique<TMySQLCommand>();
  cmd->SetConnection(&c);
  cmd->SetSQL(U(sql));
  return cmd;
}

// The temporary command lives to the end of the statement, and an error from the server leaves
// here as an exception.
void Exec(TMySQLConnection& c, const std::string& sql) {
  Command(c, sql)->Execute();
}

// The first value of the first row the command returns ("NULL" for a null,
// "no row" without one).
std::string FirstValue(TMySQLCommand& cmd) {
  // Has to be set before Execute, so that the rows are there to be fetched from SQLResult below.
  cmd.SetRequestResultset(true);
  cmd.Execute();
  TMySQLAPI& api = *cmd.Connection()->MySQLAPI();
  std::string value = "no row";
  if (PMYSQL_RES res = cmd.SQLResult()) {
    if (PMYSQL_ROW row = api.mysql_fetch_row(res)) {
      // The null check comes before the value is read, and the text is copied into value before
      // the loop below fetches further rows.
      value = api._mysql_fetch_value_is_null(row, 0) ? "NULL" : api._mysql_fetch_value_str(row, 0);
      // The remaining rows are read and dropped, because rows left unread on an unbuffered result
      // would block the connection for the next command.
      while (api.mysql_fetch_row(res) != nullptr) {
      }
    }
  }
  cmd.Close();
  return value;
}

// Numbers come back as text too, which is why callers compare with "0" or IntToStr(...).
std::string Scalar(TMySQLConnection& c, const std::string& sql) {
  return FirstValue(*Command(c, sql));
}

void SetValue(TParamDesc* p, uint16_t type, const Variant& value) {
  p->SetDataType(type);
  p->SetValue(value);
}

// The length is passed along, so zero bytes inside the value don't end it early.
Variant BlobValue(const std::string& bytes) {
  TRefPtr<TBlob> blob = NewShared<TBlob>(false);
  blob->SetAsBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return Variant::FromObject(blob.Get());
}

// Values that show a lost digit or a wrong exponent: 0.1 + 0.2 needs all seventeen digits
// (0.30000000000000004), and the list has the largest finite double and the smallest positive one.
const double Doubles[] = {
    0.1,          0.1 + 0.2, 1e300, -2.5e-300, 1.7976931348623157e308, 4.9406564584124654e-324,
    123456789.125};

// Values stored with literals come back unchanged, and texts built to
// break out of their quotes stay values; in both backslash modes.
void CheckRoundTrips(TMySQLConnection& c, const std::string& sfx) {
  Exec(c, "DROP TABLE IF EXISTS inl_values" + sfx);
  Exec(c, "CREATE TABLE inl_values" + sfx +
              " (id INT, b LONGBLOB, t TEXT CHARACTER SET utf8mb4, d DOUBLE)");
  const std::string text = "\xF0\x9F\x98\x80'\\\" \xE2\x82\xAC\n";  // with a 4-byte character
  // Runs on through both modes, so the rows of the second pass don't collide with those of the
  // first: seven doubles in two modes make 14 rows.
  int id = 0;
  for (const char* mode : {"''", "'NO_BACKSLASH_ESCAPES'"}) {
    SCOPED_TRACE(mode);
    // Decides how the server reads a backslash in a literal: as the start of an escape by default,
    // as a plain character with NO_BACKSLASH_ESCAPES. Values must be written to suit the mode in
    // force, so the whole set runs in both.
    Exec(c, std::string("SET SESSION sql_mode = ") + mode);
    for (double d : Doubles) {
      ++id;
      auto insert = Command(c, "INSERT INTO inl_values" + sfx + " VALUES (:id, :b, :t, :d)");
      SetValue(insert->Params()[0], dcInt32, Variant(int32_t{id}));
      SetValue(insert->Params()[1], dcBlob, BlobValue(AllBytes()));
      SetValue(insert->Params()[2], dcWideText, Variant(U(text)));
      SetValue(insert->Params()[3], dcDouble, Variant(d));
      insert->Execute();
      const std::string where = " FROM inl_values" + sfx + " WHERE id = " + IntToStr(id);
      // Compared in hex, so that no character set conversion on the way back can hide or cause a
      // difference.
      EXPECT_EQ(Scalar(c, "SELECT HEX(b)" + where), Hex(AllBytes()));
      EXPECT_EQ(Scalar(c, "SELECT HEX(t)" + where), Hex(text));
      const std::string back = Scalar(c, "SELECT d" + where);
      double read = std::strtod(back.c_str(), nullptr);
      // Compares the bits, not the values: no tolerance is allowed, and a change of sign on a zero
      // would show as well.
      EXPECT_EQ(std::memcmp(&read, &d, sizeof d), 0) << back << " for " << d;
    }
    for (const char* attack :
         {"' OR 1=1 -- ", "\\' OR 1=1 -- ", "\\", "'; DELETE FROM inl_values; --"}) {
      SCOPED_TRACE(attack);
      auto update = Command(c, "UPDATE inl_values" + sfx + " SET id = id WHERE t = :t");
      SetValue(update->Params()[0], dcAnsiText, Variant(std::string(attack)));
      update->Execute();
      EXPECT_EQ(update->RowsAffected(), 0);
      // The same text goes out once as 8-bit text above and once as UTF-16 here, and the server
      // must report exactly the bytes that were given.
      auto echo = Command(c, "SELECT HEX(:v)");
      SetValue(echo->Params()[0], dcWideText, Variant(U(attack)));
      EXPECT_EQ(FirstValue(*echo), Hex(attack));
    }
  }
  Exec(c, "SET SESSION sql_mode = DEFAULT");
  // The 14 inserted rows must still be there, so the text with a DELETE in it was stored as data
  // and did not run.
  EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM inl_values" + sfx), IntToStr(id));
  Exec(c, "DROP TABLE inl_values" + sfx);
}

// Chunked INSERTs on one prepared statement (Executes executions: four
// chunks, or in Direct mode one array execution of all rows), and an
// UPDATE list of blobs.
void CheckBatches(TMySQLConnection& c, const std::string& sfx, long long Executes) {
  Exec(c, "DROP TABLE IF EXISTS inl_batch" + sfx);
  Exec(c,
       "CREATE TABLE inl_batch" + sfx + " (a INT PRIMARY KEY, b BIGINT, c LONGBLOB) ENGINE=InnoDB");
  // These counters grow over the whole session, so only differences between two readings mean
  // anything. The query that reads them must not be prepared itself, or it would be counted too.
  auto status = [&](const char* name) {
    return std::atoll(Scalar(c, std::string("SELECT VARIABLE_VALUE FROM "
                                            "information_schema.SESSION_STATUS WHERE "
                                            "VARIABLE_NAME = '") +
                                    name + "'")
                          .c_str());
  };
  // Two values a row make 200000 placeholders, and a prepared statement takes at most 65535. That
  // needs four chunks; at 25000 rows each they are equal in size, so one prepared statement can
  // serve them all.
  const int32_t rows = 100000;
  auto insert = Command(c, "INSERT INTO inl_batch" + sfx + " (a, b) VALUES (:a, :b)");
  for (int32_t p = 0; p < 2; ++p) {
    TParamDesc* param = insert->Params()[p];
    param->SetDataType(p == 0 ? dcInt32 : dcInt64);
    param->SetArraySize(rows);
    // Row r holds r and 3r, a fixed relation that the SUM check below uses.
    for (int32_t r = 0; r < rows; ++r)
      param->SetItemValue(r, p == 0 ? Variant(int32_t{r}) : Variant(static_cast<long long>(r) * 3));
  }
  const long long prepares = status("COM_STMT_PREPARE");
  const long long executes = status("COM_STMT_EXECUTE");
  insert->ExecuteBatch(rows, 0);
  // A second prepare would mean that a chunk had a different number of rows or that the statement
  // wasn't reused.
  EXPECT_EQ(status("COM_STMT_PREPARE") - prepares, 1);
  EXPECT_EQ(status("COM_STMT_EXECUTE") - executes, Executes);
  EXPECT_EQ(insert->RowsAffected(), rows);
  EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM inl_batch" + sfx), IntToStr(rows));
  // As b is three times a in every row, the difference is zero unless a value was lost or changed.
  // The row count above rules out an empty table, for which SUM gives NULL.
  EXPECT_EQ(Scalar(c, "SELECT SUM(b) - 3 * SUM(a) FROM inl_batch" + sfx), "0");

  // Three UPDATEs of blobs in one text, counted together.
  const std::string blobs[] = {AllBytes(), std::string("'\\\0", 3), "x"};
  // The trailing comment is deliberate: statements joined on one line would make the second part
  // of the first one's comment. In this text :c comes first, so Params()[0] is the blob.
  auto update = Command(c, "UPDATE inl_batch" + sfx + " SET c = :c WHERE a = :a -- blob");
  update->Params()[0]->SetDataType(dcBlob);
  update->Params()[0]->SetArraySize(3);
  update->Params()[1]->SetDataType(dcInt32);
  update->Params()[1]->SetArraySize(3);
  for (int32_t r = 0; r < 3; ++r) {
    update->Params()[0]->SetItemValue(r, BlobValue(blobs[r]));
    // The keys 10, 11 and 12 exist from the INSERT above, so every UPDATE finds one row and the
    // total is 3.
    update->Params()[1]->SetItemValue(r, Variant(int32_t{r + 10}));
  }
  update->ExecuteBatch(3, 0);
  EXPECT_EQ(update->RowsAffected(), 3);
  for (int32_t r = 0; r < 3; ++r)
    EXPECT_EQ(Scalar(c, "SELECT HEX(c) FROM inl_batch" + sfx + " WHERE a = " + IntToStr(r + 10)),
              Hex(blobs[r]));
  Exec(c, "DROP TABLE inl_batch" + sfx);
}

// SetUp prepares Conn but leaves it unconnected; a test sets any further properties and then
// connects. TearDown disconnects and restores the code page, also after a failure.
class MyInlineServer : public test::ServerTest, public ::testing::WithParamInterface<TMode> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or fatal failure in the base class ends only that function, so it has to be checked
    // here before the environment is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Configure(Conn, GetParam());
    FSavedAcp = GetACP();
    // The modes run at the same time: each has tables of its own.
    sfx = GetParam() == mDirect ? "_direct" : "_client";
  }
  void TearDown() override {
    // The code page belongs to the process, so a test that changed it, or failed while it was
    // changed, must not pass it on to the next.
    SetACP(FSavedAcp);
    Conn.Disconnect();
  }

  // A new table (a INT, t VARCHAR(200)) and its INSERT with Rows rows of
  // values: row r holds r and 150 times the r-th letter (modulo 26).
  std::unique_ptr<TMySQLCommand> LetterRowsBatch(const std::string& Table, int32_t Rows) {
    // Conn must be connected by now. The INSERT is returned without being run, so the caller
    // decides when, and how often, to execute it.
    Exec(Conn, "DROP TABLE IF EXISTS " + Table);
    Exec(Conn, "CREATE TABLE " + Table + " (a INT PRIMARY KEY, t VARCHAR(200)) ENGINE=InnoDB");
    auto insert = Command(Conn, "INSERT INTO " + Table + " VALUES (:a, :t)");
    insert->Params()[0]->SetDataType(dcInt32);
    insert->Params()[1]->SetDataType(dcAnsiText);
    for (int32_t p = 0; p < 2; ++p) insert->Params()[p]->SetArraySize(Rows);
    for (int32_t r = 0; r < Rows; ++r) {
      insert->Params()[0]->SetItemValue(r, Variant(r));
      // Gives each row a text that follows from its key: row 0 has 150 times 'a', row 27 has 'b'
      // again.
      insert->Params()[1]->SetItemValue(r,
                                        Variant(std::string(150, static_cast<char>('a' + r % 26))));
    }
    return insert;
  }
  // How many rows of the table the server holds as LetterRowsBatch wrote them.
  std::string LetterRowsStored(const std::string& Table) {
    // The server rebuilds the text from the key, 97 being the code of 'a', so a row whose text
    // belongs to another key isn't counted unless both share a letter. No long texts have to
    // travel back.
    return Scalar(Conn,
                  "SELECT COUNT(*) FROM " + Table + " WHERE t = REPEAT(CHAR(97 + a % 26), 150)");
  }

  TMySQLConnection Conn;
  // Has a valid value from the start, because TearDown also runs when SetUp returns early and
  // would otherwise set an undefined code page.
  uint32_t FSavedAcp = CP_UTF8;
  std::string sfx;
};

TEST_P(MyInlineServer, ValuesComeBackUnchanged) {
  Conn.Connect(u"");
  CheckRoundTrips(Conn, sfx);
}

TEST_P(MyInlineServer, MultiByteCharacterSetsKeepEveryByte) {
  struct Charset {
    const char* Name;
    // The ANSI code page that goes with the character set; cp932 and sjis share 932.
    uint32_t CodePage;
  } charsets[] = {{"big5", 950}, {"cp932", 932}, {"gbk", 936}, {"sjis", 932}};
  // In these sets the second byte of a character can be 0x5C, the code of the backslash. Escaping
  // that looks at single bytes, or takes a lead byte together with the quote behind it, would end
  // the literal in the wrong place; the values combine lead bytes with quotes and backslashes.
  const std::string values[] = {"\xA1'",         "\x95\\",  "\x95'", "\xBF'",
                                "\xEF\xBB\xBF'", "\x81\\'", "a\\'b"};
  for (const Charset& cs : charsets) {
    SCOPED_TRACE(cs.Name);
    // The code page and the connection's character set change together and before Connect, so that
    // both sides read 8-bit text the same way.
    SetACP(cs.CodePage);
    Conn.SetProp(prCharset, Variant(std::string(cs.Name)));
    Conn.Connect(u"");
    // Without this check a server that settled on another character set would let the rest pass
    // without testing anything.
    ASSERT_EQ(Scalar(Conn, "SELECT @@character_set_client"), cs.Name);
    Exec(Conn, "DROP TABLE IF EXISTS inl_mb" + sfx);
    // VARBINARY stores bytes without conversion, so even values that aren't valid text in the
    // character set can be compared exactly.
    Exec(Conn, "CREATE TABLE inl_mb" + sfx + " (v VARBINARY(32))");
    for (const char* mode : {"''", "'NO_BACKSLASH_ESCAPES'"}) {
      SCOPED_TRACE(mode);
      Exec(Conn, std::string("SET SESSION sql_mode = ") + mode);
      for (const std::string& v : values) {
        SCOPED_TRACE(Hex(v));
        for (uint16_t type : {dcVarBytes, dcAnsiText}) {
          Variant value = type == dcVarBytes
                              ? Variant::FromBytes(std::vector<uint8_t>(v.begin(), v.end()))
                              : Variant(v);
          auto echo = Command(Conn, "SELECT HEX(:v)");
          SetValue(echo->Params()[0], type, value);
          EXPECT_EQ(FirstValue(*echo), Hex(v));
          auto insert = Command(Conn, "INSERT INTO inl_mb" + sfx + " VALUES (:v)");
          SetValue(insert->Params()[0], type, value);
          insert->Execute();
          auto find = Command(Conn, "SELECT COUNT(*) FROM inl_mb" + sfx + " WHERE v = :v");
          SetValue(find->Params()[0], type, value);
          // Not compared with 1, because the value is inserted again for both data types in both
          // modes: the last search finds four copies.
          EXPECT_NE(FirstValue(*find), "0");
        }
      }
      // The list is the hex form of the seven texts in values and has to change along with them. A
      // stored row outside the list was altered on its way.
      EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM inl_mb" + sfx +
                                 " WHERE HEX(v) NOT IN ('A127', '955C', "
                                 "'9527', 'BF27', 'EFBBBF27', '815C27', '615C2762')"),
                "0");
    }
    Exec(Conn, "DROP TABLE inl_mb" + sfx);
    Conn.Disconnect();
  }
}

TEST_P(MyInlineServer, BatchesRunAsFewStatementsAsPossible) {
  Conn.Connect(u"");
  // Direct mode sends all rows in one array execution, while the client library needs one
  // execution for each of the four chunks.
  CheckBatches(Conn, sfx, GetParam() == mDirect ? 1 : 4);
}

TEST_P(MyInlineServer, BatchTextsAndTuplesOnTheServer) {
  Conn.Connect(u"");
  Exec(Conn, "DROP TABLE IF EXISTS inl_shapes" + sfx);
  Exec(Conn,
       "CREATE TABLE inl_shapes" + sfx + " (a INT PRIMARY KEY, b INT, t DATETIME) ENGINE=InnoDB");
  // The cases share one table and run in order, so an answer depends on the cases before it. With
  // a = 1..3 and b = 10..12, the first adds rows 1 to 3 and the second rows 101 to 103. The
  // duplicate-key case sets b to 15, 16 and 17, a sum of 48, and its count is 6 because the server
  // counts an updated duplicate twice. The last removes 101 to 103 and leaves 3.
  struct Case {
    const char* Name;
    std::string SQL;
    int64_t Affected;
    std::string Check;  // a query and its answer after the batch
    const char* Answer;
  } cases[] = {
      {"tuple_with_function", "INSERT INTO inl_shapes" + sfx + " (t, a, b) VALUES (NOW(), :a, :b)",
       3, "SELECT COUNT(*) FROM inl_shapes" + sfx + " WHERE t IS NOT NULL", "3"},
      {"nested_tuple", "INSERT INTO inl_shapes" + sfx + " (a, b) VALUES (:a + 100, ABS(-(:b)))", 3,
       "SELECT SUM(b) FROM inl_shapes" + sfx + " WHERE a > 100", "33"},
      {"duplicate_key_update",
       "INSERT INTO inl_shapes" + sfx +
           " (a, b) VALUES (:a, 0) ON DUPLICATE KEY "
           "UPDATE b = :b + 5",
       6, "SELECT SUM(b) FROM inl_shapes" + sfx + " WHERE a < 100", "48"},
      {"line_comment", "UPDATE inl_shapes" + sfx + " SET b = :b + 1 WHERE a = :a -- trailing", 3,
       "SELECT SUM(b) FROM inl_shapes" + sfx + " WHERE a < 100", "36"},
      {"hash_comment", "UPDATE inl_shapes" + sfx + " SET b = :b + 2 WHERE a = :a # trailing", 3,
       "SELECT SUM(b) FROM inl_shapes" + sfx + " WHERE a < 100", "39"},
      {"own_semicolon", "UPDATE inl_shapes" + sfx + " SET b = :b WHERE a = :a; -- done", 3,
       "SELECT SUM(b) FROM inl_shapes" + sfx + " WHERE a < 100", "33"},
      {"delete", "DELETE FROM inl_shapes" + sfx + " WHERE a = :a + 100 OR b = :b + 1000", 3,
       "SELECT COUNT(*) FROM inl_shapes" + sfx, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cmd = Command(Conn, c.SQL);
    // Parameters are filled by name, as the statements mention :a and :b in different orders.
    for (int32_t p = 0; p < cmd->Params().Count(); ++p) {
      TParamDesc* param = cmd->Params()[p];
      param->SetDataType(dcInt32);
      param->SetArraySize(3);
      const bool isA = param->GetName() == u"a";
      for (int32_t r = 0; r < 3; ++r)
        param->SetItemValue(r, Variant(int32_t{isA ? r + 1 : 10 + r}));
    }
    cmd->ExecuteBatch(3, 0);
    EXPECT_EQ(cmd->RowsAffected(), c.Affected);
    EXPECT_EQ(Scalar(Conn, c.Check), c.Answer);
  }
  Exec(Conn, "DROP TABLE inl_shapes" + sfx);
}

TEST_P(MyInlineServer, AFailingChunkIsRolledBackToItsSavepoint) {
  Conn.Connect(u"");
  Exec(Conn, "DROP TABLE IF EXISTS inl_chunks" + sfx);
  Exec(Conn, "CREATE TABLE inl_chunks" + sfx + " (a INT PRIMARY KEY) ENGINE=InnoDB");
  TNxTransaction& tr = *Conn.GetInternalTransaction();
  tr.StartTransaction();
  // Belongs to the transaction but not to the batch. It must survive the batch's rollback, and its
  // key is the one the batch will collide with.
  Exec(Conn, "INSERT INTO inl_chunks" + sfx + " VALUES (-1)");
  // 70000 rows run as two chunks of 35000; the second holds a duplicate.
  const int32_t rows = 70000;
  auto insert = Command(Conn, "INSERT INTO inl_chunks" + sfx + " VALUES (:a)");
  TParamDesc* p = insert->Params()[0];
  p->SetDataType(dcInt32);
  p->SetArraySize(rows);
  // Row 50000 lies in the second chunk (35000 to 69999), so the first has already succeeded when
  // the error comes.
  for (int32_t r = 0; r < rows; ++r) p->SetItemValue(r, Variant(r == 50000 ? int32_t{-1} : r));
  try {
    insert->ExecuteBatch(rows, 0);
    FAIL() << "no error";
  } catch (const EMyError& e) {
    // 1062 is the server's error for a duplicate key.
    EXPECT_EQ(e.ErrorCode(), 1062);
  }
  // The failure must undo the batch without ending the caller's transaction. The count of 1 then
  // shows that the row -1 is still there and that the first chunk's 35000 rows are gone too.
  EXPECT_TRUE(tr.GetInTransaction());
  EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM inl_chunks" + sfx), "1");
  // Commits the row -1, so that the second attempt below meets a duplicate again.
  tr.Commit();
  // Outside a transaction a failing batch leaves nothing behind either.
  p->SetItemValue(60000, Variant(int32_t{-1}));
  EXPECT_THROW(insert->ExecuteBatch(rows, 0), EMyError);
  EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM inl_chunks" + sfx), "1");
  Exec(Conn, "DROP TABLE inl_chunks" + sfx);
}

// A batch whose values pass the session's max_allowed_packet is sent in as
// many requests as it needs and stores every row. (Direct mode: the client
// library's road sends each chunk's values in one packet.)
TEST_P(MyInlineServer, SerialABatchPastThePacketLimitStoresEveryRow) {
  if (GetParam() != mDirect) GTEST_SKIP() << "one packet per chunk in client-library mode";
  // The limit is the global one at login: lowered for this connection's
  // login only (a test run alone: another test logging in meanwhile would
  // get the small limit).
  TMySQLConnection admin;
  // A connection of its own for the global setting. Its session keeps the limit it logged in with,
  // so it can still put the old value back.
  Configure(admin, mDirect);
  admin.Connect(u"");
  const std::string saved = Scalar(admin, "SELECT @@global.max_allowed_packet");
  Exec(admin, "SET GLOBAL max_allowed_packet = 16384");
  try {
    Conn.Connect(u"");
  } catch (...) {
    // The limit applies to the whole server, so it is restored before the exception goes on;
    // otherwise later logins would get the small one.
    Exec(admin, "SET GLOBAL max_allowed_packet = " + saved);
    throw;
  }
  Exec(admin, "SET GLOBAL max_allowed_packet = " + saved);
  // Makes sure the login took the lowered limit; with the usual one the 300 KB would fit and the
  // test would prove nothing.
  ASSERT_EQ(Scalar(Conn, "SELECT @@session.max_allowed_packet"), "16384");
  const std::string table = "inl_packets" + sfx;
  // 2000 rows of 150 characters each: 300 KB.
  const int32_t rows = 2000;
  auto insert = LetterRowsBatch(table, rows);
  // The same command runs twice, so splitting into several requests must leave it fit for another
  // execution. The DELETE in between frees the keys.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    insert->ExecuteBatch(rows, 0);
    EXPECT_EQ(insert->RowsAffected(), rows);
    EXPECT_EQ(LetterRowsStored(table), IntToStr(rows));
    Exec(Conn, "DELETE FROM " + table);
  }
  Exec(Conn, "DROP TABLE " + table);
}

// A batch over a compressed connection: its requests (several megabytes)
// go in compressed frames and store every row.
TEST_P(MyInlineServer, ABatchOverACompressedConnectionStoresEveryRow) {
  // Compression is agreed on at login, so it must be set before Connect.
  Conn.SetProp(prCompress, Variant(true));
  Conn.Connect(u"");
  const std::string table = "inl_compressed" + sfx;
  // 30000 texts of 150 characters are 4.5 million bytes of values.
  const int32_t rows = 30000;
  auto insert = LetterRowsBatch(table, rows);
  insert->ExecuteBatch(rows, 0);
  EXPECT_EQ(insert->RowsAffected(), rows);
  EXPECT_EQ(LetterRowsStored(table), IntToStr(rows));
  Exec(Conn, "DROP TABLE " + table);
}

// Variant parameters whose rows hold values of different types (and NULL)
// store each row's own value.
TEST_P(MyInlineServer, VariantRowsOfDifferentTypesStoreTheirOwnValues) {
  Conn.Connect(u"");
  const std::string table = "inl_variants" + sfx;
  Exec(Conn, "DROP TABLE IF EXISTS " + table);
  Exec(Conn, "CREATE TABLE " + table + " (a INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB");
  // Neighbouring rows differ in type, with a NULL among them, so applying the type of the first
  // row, or of the row before, to the whole column would change a result.
  const Variant values[] = {Variant(int32_t{5}),  Variant(std::string("x")), Variant::Null(),
                            Variant(2.5),         Variant(int32_t{7}),       Variant(int64_t{-8}),
                            Variant(std::string("y"))};
  const int32_t rows = static_cast<int32_t>(std::size(values));
  auto insert = Command(Conn, "INSERT INTO " + table + " VALUES (:a, :v)");
  insert->Params()[0]->SetDataType(dcInt32);
  insert->Params()[1]->SetDataType(dcVariant);
  for (int32_t p = 0; p < 2; ++p) insert->Params()[p]->SetArraySize(rows);
  for (int32_t r = 0; r < rows; ++r) {
    insert->Params()[0]->SetItemValue(r, Variant(r));
    if (values[r].IsNull())
      insert->Params()[1]->SetItemNull(r, true);
    else
      insert->Params()[1]->SetItemValue(r, values[r]);
  }
  insert->ExecuteBatch(rows, 0);
  EXPECT_EQ(insert->RowsAffected(), rows);
  // GROUP_CONCAT leaves out nulls, so COALESCE makes the null row visible, and ORDER BY a puts the
  // values in the order they were given.
  EXPECT_EQ(Scalar(Conn, "SELECT GROUP_CONCAT(COALESCE(v, 'NULL') ORDER BY a) FROM " + table),
            "5,x,NULL,2.5,7,-8,y");
  Exec(Conn, "DROP TABLE " + table);
}

// An error reply carries no status: after a statement the server rejects,
// the backslash mode is still the one the session is in, and a text built
// to break out of its quotes stays a value.
TEST_P(MyInlineServer, TheBackslashModeOutlivesARejectedStatement) {
  Conn.Connect(u"");
  const std::string table = "inl_err" + sfx;
  Exec(Conn, "DROP TABLE IF EXISTS " + table);
  Exec(Conn, "CREATE TABLE " + table + " (id INT, v VARBINARY(64))");
  // An unknown table, a syntax error, and a text whose first statement succeeds before the second
  // fails, which gives a good reply followed by an error.
  const char* failing[] = {"SELECT * FROM inl_no_such_table", "SELEKT 1",
                           "SELECT 1; SELECT * FROM inl_no_such_table"};
  const std::string payloads[] = {"x'; DROP TABLE " + table + "; -- ", "a\\'b", "\\"};
  int id = 0;
  for (const char* mode : {"'NO_BACKSLASH_ESCAPES'", "''"}) {
    SCOPED_TRACE(mode);
    for (const char* bad : failing) {
      SCOPED_TRACE(bad);
      // Set again before each rejected statement, so that the error directly follows the reply
      // that announced the mode.
      Exec(Conn, std::string("SET SESSION sql_mode = ") + mode);
      EXPECT_ANY_THROW(Exec(Conn, bad));
      for (const std::string& v : payloads) {
        SCOPED_TRACE(v);
        ++id;
        auto insert = Command(Conn, "INSERT INTO " + table + " VALUES (:id, :v)");
        SetValue(insert->Params()[0], dcInt32, Variant(int32_t{id}));
        SetValue(insert->Params()[1], dcAnsiText, Variant(v));
        EXPECT_NO_THROW(insert->Execute());
        EXPECT_EQ(Scalar(Conn, "SELECT HEX(v) FROM " + table + " WHERE id = " + IntToStr(id)),
                  Hex(v));
      }
    }
  }
  // Two modes, three rejected statements and three values make 18 rows. That they are all there
  // also shows that the DROP TABLE in the first value was stored as text.
  EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + table), IntToStr(id));
  Exec(Conn, "DROP TABLE " + table);
}

INSTANTIATE_TEST_SUITE_P(Modes, MyInlineServer, ::testing::Values(mDirect, mClient),
                         [](const ::testing::TestParamInfo<TMode>& i) {
                           return std::string(i.param == mDirect ? "Direct" : "Client");
                         });

// The embedded server runs in this test's own process.
TEST(MyInlineEmbedded, ValuesAndBatches) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  const std::string dir = test::ServerEnv::Get().PrivateEmbeddedFolder("inline");
  ASSERT_FALSE(dir.empty());
  TMySQLConnection c;
  c.SetProp(prEmbedded, Variant(true));
  // The options are separated by line breaks, and --no-defaults must come first for the server to
  // accept it. Data and temporary files stay in this test's private folder.
  c.SetProp(prEmbParams, Variant("--no-defaults\n--datadir=" + dir + "/data\n--tmpdir=" + dir +
                                 "/tmp\n--character-set-server=utf8mb4"));
  c.SetProp(prUsername, Variant(std::u16string(u"root")));
  c.Connect(u"");
  // The connection was opened without a database, so one is created and selected before the shared
  // checks make their tables in it.
  Exec(c, "CREATE DATABASE IF NOT EXISTS inl");
  Exec(c, "USE inl");
  CheckRoundTrips(c, "");
  // The embedded server is expected to run the batch in four chunks, as in client-library mode.
  // The suffix is empty because no other mode shares this database.
  CheckBatches(c, "", 4);
  c.Disconnect();
}

}  // namespace
}  // namespace nx
