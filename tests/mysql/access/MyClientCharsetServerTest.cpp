// Inlined values follow the session's character_set_client however it was
// set: by the connection property, or by SET NAMES, SET CHARACTER SET or
// SET character_set_client sent through the driver (alone or inside a
// multi-statement text). Payloads built to make a multi-byte character
// swallow an escape stay values in every set and backslash mode; what the
// server stored is read back by the reference client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/access/MyAccessServer.h"
#include "support/RefClient.h"

namespace nx {
namespace {

using test::AccessServerTest;
using test::amEmbedded;

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h;
}

// The first value of the first row.
std::string Scalar(TMySQLConnection& c, const std::u16string& sql) {
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.SetRequestResultset(true);
  cmd.Execute();
  TMySQLAPI& api = *c.MySQLAPI();
  std::string value = "no row";
  if (PMYSQL_RES res = cmd.SQLResult()) {
    if (PMYSQL_ROW row = api.mysql_fetch_row(res)) {
      value = api._mysql_fetch_value_is_null(row, 0) ? "NULL" : api._mysql_fetch_value_str(row, 0);
      while (api.mysql_fetch_row(res) != nullptr) {
      }
    }
  }
  cmd.Close();
  return value;
}

// Each payload puts a byte of 0x80 or more before a quote or backslash; a
// wrong escape lets the rest run as SQL (a second row, id 99).
const std::string Payloads[] = {
    "\xBF'",
    "\xBF\\",
    "\xBF\\'",
    "\xBF'), (99, 0x41) -- ",
    "\xBF\\'), (99, 0x41) -- ",
    "\x95\\'), (99, 0x41) -- ",
    "\xA1\\'), (99, 0x41) -- ",
    "\x81'), (99, 0x41) -- ",
    "\xE0\\\\'), (99, 0x41) -- ",
    "\xFC\\'\"\n",
};

struct TChange {
  const char* Name;
  bool Property;          // the set is the connection property
  const char* Statement;  // else the statement that sets it ("%s": the set)
  // The statement leaves character_set_connection at another set: the
  // server would convert the values to it, so it is made binary.
  bool BinaryConnection;
};

const TChange Changes[] = {
    {"property", true, nullptr, false},
    {"set_names", false, "SET NAMES %s", false},
    {"set_character_set", false, "SET CHARACTER SET %s", true},
    {"set_character_set_client", false, "SET character_set_client = %s", true},
    {"multi_statement", false, "DO 1; SET NAMES %s; DO 2", false},
};

const char* const Charsets[] = {"gbk", "big5", "sjis", "cp932", "utf8mb4", "latin1"};

class MyClientCharsetServer : public AccessServerTest {};

TEST_P(MyClientCharsetServer, PayloadsStayValuesUnderEverySessionCharacterSet) {
  const std::u16string table = Object("TABLE", "cs_probe");
  test::Exec(Conn, u"CREATE TABLE " + table + u" (id INT, v VARBINARY(64))");
  const bool embedded = GetParam() == amEmbedded;
  test::RefClient ref;
  if (!embedded) {
    ASSERT_TRUE(ref.connect(test::ServerEnv::Get())) << ref.lastError();
  }
  int32_t id = 0;
  for (const char* charset : Charsets) {
    for (const TChange& change : Changes) {
      SCOPED_TRACE(std::string(charset) + " " + change.Name);
      Conn.Disconnect();
      Conn.SetProp(prCharset, Variant(std::string(change.Property ? charset : "")));
      Conn.Connect(u"");
      if (!change.Property) test::Exec(Conn, AnsiToUnicode(Format(change.Statement, charset)));
      if (change.BinaryConnection) test::Exec(Conn, u"SET character_set_connection = binary");
      ASSERT_EQ(Scalar(Conn, u"SELECT @@session.character_set_client"), charset);
      for (const char* mode : {"''", "'NO_BACKSLASH_ESCAPES'"}) {
        SCOPED_TRACE(mode);
        test::Exec(Conn, u"SET SESSION sql_mode = " + AnsiToUnicode(mode));
        for (const std::string& payload : Payloads) {
          SCOPED_TRACE(Hex(payload));
          for (uint16_t type : {dcVarBytes, dcAnsiText}) {
            const Variant value =
                type == dcVarBytes
                    ? Variant::FromBytes(std::vector<uint8_t>(payload.begin(), payload.end()))
                    : Variant(payload);
            ++id;
            TMySQLCommand insert;
            insert.SetConnection(&Conn);
            insert.SetSQL(u"INSERT INTO " + table + u" VALUES (:id, :v)");
            insert.Params()[0]->SetDataType(dcInt32);
            insert.Params()[0]->SetValue(Variant(id));
            insert.Params()[1]->SetDataType(type);
            insert.Params()[1]->SetValue(value);
            insert.Execute();
            EXPECT_EQ(insert.RowsAffected(), 1);
            TMySQLCommand echo;
            echo.SetConnection(&Conn);
            echo.SetSQL(u"SELECT HEX(:v)");
            echo.Params()[0]->SetDataType(type);
            echo.Params()[0]->SetValue(value);
            echo.SetRequestResultset(true);
            echo.Execute();
            TMySQLAPI& api = *Conn.MySQLAPI();
            PMYSQL_ROW row = echo.SQLResult() ? api.mysql_fetch_row(echo.SQLResult()) : nullptr;
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(api._mysql_fetch_value_str(row, 0), Hex(payload));
            while (api.mysql_fetch_row(echo.SQLResult()) != nullptr) {
            }
            echo.Close();
          }
        }
      }
    }
  }
  Conn.SetProp(prCharset, Variant(std::string()));
  test::Exec(Conn, u"SET SESSION sql_mode = DEFAULT");
  // Every row as it was meant, and none more.
  std::vector<std::string> expected;
  for (size_t i = 0; i < static_cast<size_t>(id); ++i)
    expected.push_back(Hex(Payloads[(i / 2) % std::size(Payloads)]));
  const std::u16string count = u"SELECT COUNT(*) FROM " + table;
  EXPECT_EQ(Scalar(Conn, count), std::to_string(id));
  if (embedded) {
    for (int32_t i = 1; i <= id; i += 37)
      EXPECT_EQ(Scalar(Conn, u"SELECT HEX(v) FROM " + table + u" WHERE id = " +
                                 AnsiToUnicode(std::to_string(i))),
                expected[static_cast<size_t>(i - 1)]);
    return;
  }
  auto rows = ref.query("SELECT id, HEX(v) FROM " + UnicodeToAnsi(table) + " ORDER BY id");
  ASSERT_TRUE(rows.has_value()) << ref.lastError();
  ASSERT_EQ(rows->size(), expected.size());
  for (size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i][0].value_or("NULL"), std::to_string(i + 1));
    EXPECT_EQ((*rows)[i][1].value_or("NULL"), expected[i]) << "row " << i + 1;
  }
}

// A server whose session-state reports leave character_set_client out is
// asked to report it: a later SET NAMES is still followed.
TEST_P(MyClientCharsetServer, SerialReportsAreSwitchedOnWhereTheServerLeavesThemOut) {
  if (GetParam() == amEmbedded) GTEST_SKIP() << "the embedded library reads no reports";
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(test::ServerEnv::Get())) << ref.lastError();
  auto kept = ref.query("SELECT @@global.session_track_system_variables");
  ASSERT_TRUE(kept.has_value()) << ref.lastError();
  const std::string global = (*kept)[0][0].value_or("");
  ASSERT_TRUE(ref.exec("SET GLOBAL session_track_system_variables = ''")) << ref.lastError();
  struct TRestore {
    test::RefClient& Ref;
    std::string Value;
    ~TRestore() { Ref.exec("SET GLOBAL session_track_system_variables = '" + Value + "'"); }
  } restore{ref, global};
  Conn.Disconnect();
  Conn.Connect(u"");
  EXPECT_EQ(Scalar(Conn, u"SELECT @@session.session_track_system_variables"),
            "character_set_client");
  test::Exec(Conn, u"SET NAMES gbk");
  const std::u16string table = Object("TABLE", "cs_tracked");
  test::Exec(Conn, u"CREATE TABLE " + table + u" (id INT, v VARBINARY(64))");
  const std::string payload = "\xBF'), (99, 0x41) -- ";
  TMySQLCommand insert;
  insert.SetConnection(&Conn);
  insert.SetSQL(u"INSERT INTO " + table + u" VALUES (1, :v)");
  insert.Params()[0]->SetDataType(dcVarBytes);
  insert.Params()[0]->SetValue(Variant::FromBytes(std::vector<uint8_t>(payload.begin(), payload.end())));
  insert.Execute();
  auto rows = ref.query("SELECT id, HEX(v) FROM " + UnicodeToAnsi(table));
  ASSERT_TRUE(rows.has_value()) << ref.lastError();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][1].value_or("NULL"), Hex(payload));
}

INSTANTIATE_TEST_SUITE_P(Modes, MyClientCharsetServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const ::testing::TestParamInfo<test::TAccessMode>& i) {
                           return std::string(test::AccessModeName(i.param));
                         });

}  // namespace
}  // namespace nx
