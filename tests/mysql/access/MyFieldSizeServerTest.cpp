// Field sizes of text columns in the MySQL record set, in Direct,
// client-library and embedded mode, as text rows and server-prepared rows,
// with UseUnicode off and on: fixed-width text padded to its declared length
// in characters, UTF-16 fields long enough for a full column of characters
// outside the basic plane, and columns longer than a string field carries
// described as memos. Values are checked against what the server stored
// (HEX() read by the reference client).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/access/MyAccessServer.h"
#include "support/HexText.h"
#include "support/RefClient.h"

namespace nx {
namespace {

using test::AccessServerTest;
using test::Exec;

const std::string Smile = "\xF0\x9F\x98\x80";  // U+1F600
const std::string ExtB = "\xF0\xA0\x80\x80";   // U+20000
const std::string Euro = "\xE2\x82\xAC";

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string FromHex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

size_t Utf8Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Brief(const std::string& v) {
  if (v.size() <= 80) return "\"" + v + "\"";
  return std::to_string(v.size()) + " bytes \"" + v.substr(0, 40) + "...\"";
}

// A column of the fixture: its type, the value stored, its declared length
// in characters and whether it is fixed-width (padded with spaces to that
// length).
struct TTextColumn {
  const char* Name;
  const char* Type;
  std::string Value;
  size_t Chars;
  bool Fixed;
  int Group = 0;  // the fixture table it goes to
};

// A string field carries 32766 bytes of 8-bit text or 32764 UTF-16 units;
// a utf8mb4 character takes up to four bytes or two units.
bool Long(const TTextColumn& c, bool UseUnicode) {
  return UseUnicode ? 2 * c.Chars > 32764 : 4 * c.Chars > 32766;
}

std::vector<TTextColumn> Columns() {
  return {
      {"uuid", "CHAR(36)", "123e4567-e89b-12d3-a456-426614174000", 36, true},
      {"empty10", "CHAR(10)", "", 10, true},
      {"accent4", "CHAR(4)", "\xC3\xA9", 4, true},
      {"smile5", "CHAR(5)", Smile + Smile, 5, true},
      {"en", "ENUM('a','bb')", "a", 2, true},
      {"st", "SET('x','yy')", "x", 4, true},
      {"smiles", "VARCHAR(5)", Repeat(Smile, 5), 5, false},
      {"extb", "VARCHAR(5)", Repeat(ExtB, 5), 5, false},
      {"full", "CHAR(3)", Repeat(ExtB, 3), 3, true},
      {"bmp", "VARCHAR(5)", Repeat(Euro, 5), 5, false},
      // 48,000 bytes in UTF-8 (tables of their own: a row holds at most
      // 65535 bytes).
      {"long16000", "VARCHAR(16000)", Repeat(Euro, 16000), 16000, false, 1},
      // A short value in a column longer than a string field in either
      // form (described in the session's utf8mb4).
      {"long20000", "VARCHAR(20000) CHARACTER SET latin1", "abc", 20000, false, 2},
      // Just within a string field: 8191 characters of up to four bytes.
      {"edge8191", "VARCHAR(8191)", Repeat(Smile, 8191), 8191, false, 3},
  };
}

class MyFieldSizeServer : public AccessServerTest {
 protected:
  // Creates the fixture table of a group of columns; Stored gets what the
  // server holds.
  void CreateTable(const std::vector<TTextColumn>& columns) {
    Table = Object("TABLE", "field_size_" + std::to_string(columns[0].Group));
    Stored.clear();
    std::string ddl = "id INT PRIMARY KEY", values = "1", hexes;
    for (const TTextColumn& c : columns) {
      ddl += std::string(", ") + c.Name + " " + c.Type;
      values += ", X'" + test::HexText(c.Value) + "'";
      hexes += std::string(hexes.empty() ? "" : ", ") + "HEX(" + c.Name + ")";
    }
    const std::string table = UnicodeToAnsi(Table);
    Exec(Conn, AnsiToUnicode("CREATE TABLE " + table + " (" + ddl + ") CHARACTER SET utf8mb4"));
    Exec(Conn, AnsiToUnicode("INSERT INTO " + table + " VALUES (" + values + ")"));
    // The embedded server's tables are out of the reference client's reach:
    // it stores the same row on the test server.
    test::RefClient ref;
    ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
    std::string refTable = table;
    if (GetParam() == test::amEmbedded) {
      refTable = table + "_ref";
      ASSERT_TRUE(ref.exec("DROP TABLE IF EXISTS " + refTable)) << ref.lastError();
      ASSERT_TRUE(ref.exec("CREATE TABLE " + refTable + " (" + ddl + ") CHARACTER SET utf8mb4"))
          << ref.lastError();
      ASSERT_TRUE(ref.exec("INSERT INTO " + refTable + " VALUES (" + values + ")"))
          << ref.lastError();
    }
    auto rows = ref.query("SELECT " + hexes + " FROM " + refTable);
    ASSERT_TRUE(rows) << ref.lastError();
    ASSERT_EQ(rows->size(), 1u);
    for (const auto& cell : (*rows)[0]) Stored.push_back(FromHex(cell.value_or("")));
    if (GetParam() == test::amEmbedded) ref.exec("DROP TABLE " + refTable);
  }

  // Reads the group's table back in every setting.
  void ReadBack(const std::vector<TTextColumn>& columns);

  std::u16string Table;
  std::vector<std::string> Stored;
};

TEST_P(MyFieldSizeServer, TextColumnsComeBackWholeAndPaddedToTheirCharacters) {
  const std::vector<TTextColumn> all = Columns();
  for (int group = 0; group < 4; ++group) {
    std::vector<TTextColumn> columns;
    for (const TTextColumn& c : all)
      if (c.Group == group) columns.push_back(c);
    CreateTable(columns);
    if (HasFatalFailure()) return;
    ReadBack(columns);
  }
}

void MyFieldSizeServer::ReadBack(const std::vector<TTextColumn>& columns) {
  std::string names;
  for (const TTextColumn& c : columns) names += std::string(names.empty() ? "" : ", ") + c.Name;
  for (bool useUnicode : {false, true}) {
    TMySQLConnection conn;
    test::ConfigureAccess(conn, GetParam());
    conn.SetProp(prUseUnicode, Variant(useUnicode));
    conn.Connect(u"");
    if (GetParam() == test::amEmbedded)
      conn.SetProp(prDatabase, Variant(std::u16string(u"nxtest")));
    for (bool prepared : {false, true}) {
      for (bool fetchAll : {true, false}) {
        SCOPED_TRACE(std::string(useUnicode ? "UseUnicode" : "8-bit text") +
                     (prepared ? ", prepared" : ", text rows") +
                     (fetchAll ? ", FetchAll" : ", FetchAll off"));
        std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
        rs->SetConnection(&conn);
        rs->SetProp(prFetchAll, Variant(fetchAll));
        rs->SetSQL(AnsiToUnicode("SELECT " + names + " FROM ") + Table);
        try {
          if (prepared) rs->Prepare();
          rs->Open();
        } catch (const Exception& e) {
          ADD_FAILURE() << e.what();
          continue;
        }
        ASSERT_EQ(rs->Fields().Count(), static_cast<int32_t>(columns.size()));
        std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
        rs->GetNextRecord(rec.data());
        ASSERT_FALSE(rs->Eof());
        for (size_t i = 0; i < columns.size(); ++i) {
          const TTextColumn& c = columns[i];
          const TFieldDesc* field = rs->Fields()[static_cast<int32_t>(i)];
          SCOPED_TRACE(std::string(c.Name) + " " + c.Type + ", data type " +
                       std::to_string(field->DataType()) + ", length " +
                       std::to_string(field->Length()));
          // Longer than a string field: a memo, as with LongStrings off.
          const uint16_t memo = useUnicode ? dcWideMemo : dcMemo;
          if (Long(c, useUnicode))
            EXPECT_EQ(field->DataType(), memo);
          else
            EXPECT_NE(field->DataType(), memo);
          // A UTF-16 field counts units: two for each character outside
          // the basic plane.
          if (field->DataType() == dcWideText || field->DataType() == dcWideTextRef) {
            EXPECT_EQ(field->Length(), static_cast<int32_t>(2 * c.Chars));
          }
          std::string expected = Stored[i];
          if (c.Fixed && c.Chars > Utf8Chars(expected))
            expected.append(c.Chars - Utf8Chars(expected), ' ');
          Variant v;
          rs->GetFieldAsVariant(field, rec.data(), v);
          const std::string actual = v.IsNull() ? std::string() : UnicodeToAnsi(VarToStr(v));
          EXPECT_TRUE(actual == expected)
              << Brief(actual) << ", stored " << Brief(Stored[i]);
        }
        rs->Close();
        if (prepared) rs->UnPrepare();
      }
    }
  }
}

// The lengths UTF-16 fields report: a VARCHAR(5) of utf8mb4 takes ten
// units, whatever the column's own character set (the result describes
// it in the connection's).
TEST_P(MyFieldSizeServer, Utf16FieldsCountUnits) {
  const struct {
    const char16_t* SQL;
    int32_t Length;
  } cases[] = {
      {u"SELECT CAST('' AS CHAR(5) CHARACTER SET utf8mb4) AS c", 10},
      {u"SELECT CAST('' AS CHAR(5) CHARACTER SET latin1) AS c", 10},
  };
  TMySQLConnection conn;
  test::ConfigureAccess(conn, GetParam());
  conn.SetProp(prUseUnicode, Variant(true));
  conn.Connect(u"");
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToAnsi(c.SQL));
    for (bool prepared : {false, true}) {
      std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
      rs->SetConnection(&conn);
      rs->SetSQL(c.SQL);
      if (prepared) rs->Prepare();
      rs->Open();
      ASSERT_EQ(rs->Fields().Count(), 1);
      EXPECT_EQ(rs->Fields()[0]->DataType(), dcWideText);
      EXPECT_EQ(rs->Fields()[0]->Length(), c.Length);
      rs->Close();
      if (prepared) rs->UnPrepare();
    }
  }
}

// 8-bit text with UseUnicode (FieldsAsString): the ANSI slot holds up to
// AnsiMaxCharBytes a character, and the field's length counts those bytes,
// so a reader that sizes its buffer by the length gets a full column of
// multi-byte characters whole.
TEST_P(MyFieldSizeServer, AnsiFieldsWithUseUnicodeCountBytes) {
  const struct {
    const char16_t* SQL;
    std::string Value;
  } cases[] = {
      {u"SELECT CAST(X'F09F9880F09F9880F09F9880F09F9880F09F9880' AS CHAR(5) CHARACTER SET "
       u"utf8mb4) AS c",
       Repeat(Smile, 5)},
      {u"SELECT CAST(X'C3A9C3A9C3A9C3A9C3A9' AS CHAR(5) CHARACTER SET utf8mb4) AS c",
       Repeat("\xC3\xA9", 5)},
  };
  TMySQLConnection conn;
  test::ConfigureAccess(conn, GetParam());
  conn.SetProp(prUseUnicode, Variant(true));
  conn.Connect(u"");
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToAnsi(c.SQL));
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(prepared ? "prepared" : "text rows");
      std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
      rs->SetConnection(&conn);
      rs->SetProp(prFieldsAsString, Variant(true));
      rs->SetSQL(c.SQL);
      if (prepared) rs->Prepare();
      rs->Open();
      ASSERT_EQ(rs->Fields().Count(), 1);
      const TFieldDesc* field = rs->Fields()[0];
      ASSERT_TRUE(field->DataType() == dcAnsiText || field->DataType() == dcAnsiTextRef);
      EXPECT_EQ(field->Length(), 5 * AnsiMaxCharBytes());
      std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
      rs->GetNextRecord(rec.data());
      ASSERT_FALSE(rs->Eof());
      Variant v;
      rs->GetFieldAsVariant(field, rec.data(), v);
      const std::string actual = v.IsNull() ? std::string() : UnicodeToAnsi(VarToStr(v));
      EXPECT_EQ(actual, c.Value);
      EXPECT_LE(static_cast<int32_t>(actual.size()), field->Length());
      rs->Close();
      if (prepared) rs->UnPrepare();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MyFieldSizeServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
