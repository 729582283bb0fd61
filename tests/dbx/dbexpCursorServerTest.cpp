// Commands and cursors against the test server, in Direct and client-library
// mode (and the embedded server in a process of its own), with Prepared off
// and on: the column description of every MariaDB type read with the getter
// of its reported type, exact unsigned and large values, parameters of every
// framework type through "SELECT ?", stored procedures, further results,
// statements that run exactly once, and reconnecting after a lost session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/MemUtils.h"
#include "dbx/dbxqel.h"
#include "platform/FMTBcd.h"
#include "TraceSupport.h"
#include "support/LoopbackRelay.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using test::TRefRows;

// Converts a test's UTF-8 text to the UTF-16 that the connection and command calls take. A is the
// way back, used for error messages and for wide values, so that comparisons are made on plain
// std::string.
std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

std::string A(const std::u16string& s) {
  return UnicodeToAnsi(s);
}

// Writes two lowercase digits a byte, high half first: 0xDE gives "de". The case matters, because
// the BLOB row of Columns expects "deadbeef", while parameter cases that go through the server's
// HEX() expect capitals and never pass here.
std::string Hex(const uint8_t* Bytes, size_t Count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < Count; ++i) {
    text += digits[Bytes[i] >> 4];
    text += digits[Bytes[i] & 15];
  }
  return text;
}

// The bytes a getter may write for a column of a reported type and length.
size_t Room(uint16_t Type, int32_t Length) {
  switch (Type) {
    case dbxInt8:
    case dbxUInt8:
      return 1;
    case dbxBoolean:
    case dbxInt16:
    case dbxUInt16:
      return 2;
    case dbxInt32:
    case dbxUInt32:
    // ReadText reads a Single through getDouble as well, but only four bytes are allowed for it,
    // so a getter that wrote eight would run into the guard bytes.
    case dbxSingle:
    case dbxDate:
    case dbxTime:
      return 4;
    case dbxDouble:
    case dbxInt64:
      return 8;
    case dbxTimeStamp:
      return sizeof(TSQLTimeStamp);
    // The size is that of the whole record, not Length: an INT UNSIGNED column is reported as
    // dbxCurrency with length 8, yet getBcd fills a TBcd, which is larger.
    case dbxBcd:
    case dbxCurrency:
      return sizeof(TBcd);
    case dbxAnsiString:
    case dbxBytes:
      // For strings the reported length already counts the terminating zero, so nothing is added:
      // CHAR(10) in utf8mb4 reports 10 * 4 + 1 = 41.
      return static_cast<size_t>(Length);
    case dbxWideString:
      return 2 * static_cast<size_t>(Length);
    case dbxVarBytes:
      // Two bytes for the count that stands in front of the data, then the data itself.
      return 2 + static_cast<size_t>(Length);
    // A blob lands here too. That is fine because ReadText sizes blobs by getBlobSize and returns
    // before it uses the room; a type not listed makes ReadText fail the test.
    default:
      return 0;
  }
}

// Day is the date half of a TTimeStamp, a count of days. It is paired with a time of zero and
// turned into a date-time only because DecodeDate takes that form.
std::string DateText(int32_t Day) {
  uint16_t y, m, d;
  DecodeDate(TimeStampToDateTime(TTimeStamp{0, Day}), y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, d);
  return buf;
}

// Ms counts from midnight. 86398000 gives 86398000 / 3600000 = 23 hours, 1439 % 60 = 59 minutes,
// 86398 % 60 = 58 seconds and no rest: "23:59:58.000", the text the TIME row of Columns expects.
std::string TimeText(int32_t Ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", Ms / 3600000, Ms / 60000 % 60,
                Ms / 1000 % 60, Ms % 1000);
  return buf;
}

// A column of the current row read with the getter of its reported type,
// as text; "NULL" for a null. Fails the test when the getter writes past
// what the column reports.
std::string ReadText(TNxSQLCursor& Cursor, int32_t Column) {
  uint16_t type = 0, subType = 0;
  int32_t length = 0;
  Cursor.getColumnType(Column, type, subType);
  Cursor.getColumnLength(Column, length);
  const size_t room = Room(type, length);
  // The value gets exactly the room its type and length allow, with 16 guard bytes on both sides.
  // All bytes start as 0xA5, so a guard byte that has changed shows a write before or after the
  // value.
  constexpr size_t pad = 16;
  std::vector<uint8_t> buf(room + 2 * pad, 0xA5);
  uint8_t* value = buf.data() + pad;
  int32_t blank = 0;
  if (type == dbxBlob) {
    int32_t size = 0;
    // A blob has no fixed room, so its size is asked first and a buffer of just that size is
    // filled. This path returns early and does not use the guarded buffer.
    Cursor.getBlobSize(Column, size, blank);
    if (blank != 0) return "NULL";
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    Cursor.getBlob(Column, blob.data(), blank, size);
    if (subType == dbxstBinary) return Hex(blob.data(), blob.size());
    // The size is in bytes and a UTF-16 unit takes two, so {'w', 0, 0xe9, 0} is size 4 and becomes
    // two units.
    if (subType == dbxstWide)
      return A(std::u16string(reinterpret_cast<const char16_t*>(blob.data()), blob.size() / 2));
    return std::string(blob.begin(), blob.end());
  }
  switch (type) {
    case dbxInt8:
    case dbxUInt8:
      Cursor.getByte(Column, value, blank);
      break;
    case dbxInt16:
    case dbxUInt16:
    case dbxBoolean:
      Cursor.getShort(Column, value, blank);
      break;
    case dbxInt32:
    case dbxUInt32:
      Cursor.getLong(Column, value, blank);
      break;
    case dbxInt64:
      Cursor.getInt64(Column, value, blank);
      break;
    case dbxDouble:
    case dbxSingle:
      Cursor.getDouble(Column, value, blank);
      break;
    case dbxBcd:
    case dbxCurrency:
      Cursor.getBcd(Column, value, blank);
      break;
    case dbxDate:
      Cursor.getDate(Column, value, blank);
      break;
    case dbxTime:
      Cursor.getTime(Column, value, blank);
      break;
    case dbxTimeStamp:
      Cursor.getTimeStamp(Column, value, blank);
      break;
    case dbxAnsiString:
      Cursor.getString(Column, value, blank);
      break;
    case dbxWideString:
      Cursor.getWideString(Column, value, blank);
      break;
    case dbxBytes:
    case dbxVarBytes:
      Cursor.getBytes(Column, value, blank);
      break;
    default:
      ADD_FAILURE() << "column " << Column << " of type " << type;
      return "?";
  }
  // The guards are checked before the null flag is looked at, so a getter that writes out of
  // bounds for a null value is caught too. The position reported is relative to the value: -1 is
  // the byte just before it, and room is the first byte after it.
  for (size_t i = 0; i < buf.size(); ++i)
    if ((i < pad || i >= pad + room) && buf[i] != 0xA5) {
      ADD_FAILURE() << "column " << Column << " of type " << type << " written at "
                    << static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(pad) << " of " << room;
      break;
    }
  if (blank != 0) return "NULL";
  // Copies the value out as the type of the argument, whose own content is overwritten. The copy
  // avoids reading a byte buffer through a pointer of another type, which the language does not
  // allow in general.
  auto as = [&](auto v) {
    std::memcpy(&v, value, sizeof v);
    return v;
  };
  switch (type) {
    case dbxInt8:
      return std::to_string(as(int8_t{}));
    case dbxUInt8:
      return std::to_string(as(uint8_t{}));
    case dbxInt16:
    case dbxBoolean:
      return std::to_string(as(int16_t{}));
    case dbxUInt16:
      return std::to_string(as(uint16_t{}));
    case dbxInt32:
      return std::to_string(as(int32_t{}));
    case dbxUInt32:
      return std::to_string(as(uint32_t{}));
    case dbxInt64:
      return std::to_string(as(int64_t{}));
    case dbxDouble:
      return A(FloatToStr(as(double{}), TFormatSettings::Create()));
    case dbxSingle:
      return A(FloatToStr(as(float{}), TFormatSettings::Create()));
    case dbxBcd:
    case dbxCurrency:
      return BcdToStr(as(TBcd{}), true);
    case dbxDate:
      return DateText(as(int32_t{}));
    case dbxTime:
      return TimeText(as(int32_t{}));
    case dbxTimeStamp:
      return A(SQLTimeStampToStr(as(TSQLTimeStamp{})));
    case dbxAnsiString:
      // The text ends at the zero the getter wrote, not at the reported length, which is the
      // column's maximum: 'abc' in a VARCHAR(20) has a length of 81 but must read as its few
      // characters.
      return std::string(reinterpret_cast<const char*>(value));
    case dbxWideString:
      return A(std::u16string(reinterpret_cast<const char16_t*>(value)));
    case dbxBytes:
      // Fixed-size bytes carry no count, so the reported length decides how many are shown. The
      // variable form below takes its number from the two bytes in front of the data.
      return Hex(value, static_cast<size_t>(length));
    case dbxVarBytes: {
      const uint16_t n = as(uint16_t{});
      return Hex(value + 2, n);
    }
    default:
      return "?";
  }
}

// A connection as its driver makes it, with properties passed the way the
// connect step passes them.
class TConn {
 public:
  // The access mode is chosen right after Init, before the first option is applied and before
  // connect. IdeVer changes what is reported: LargeintAndTinyintAtVersions shows TINYINT as
  // dbxInt16 at 110 and as dbxInt8 at 280.
  TConn(bool Direct, bool Embedded, int32_t IdeVer = 280) {
    Conn = std::make_unique<TMyConnection>(IdeVer);
    Conn->Init();
    Conn->SetMySQLAPIProp(Direct, Embedded);
  }
  // A name that ConvertOption does not know fails the test without stopping it. The result of
  // SetOption goes back to the caller, and Connect leaves it unchecked because a bad setting shows
  // up in the test that depends on it.
  TDBXResult Apply(std::u16string_view Name, std::u16string_view Value) {
    TConvertedOption o = ConvertOption(Name, Value);
    EXPECT_TRUE(o.Found) << A(std::u16string(Name));
    return Conn->SetOption(o.OptionID, OptionArgument(o.Value));
  }
  std::unique_ptr<TMyConnection> Conn;
};

// A command, prepared and executed; the cursor when it returned rows.
struct TRun {
  // Owns the command. Cursor is a plain pointer that execute filled in and that is not freed here,
  // so a test keeps its TRun for as long as it reads rows.
  std::unique_ptr<TNxSQLCommand> Command;
  TNxSQLCursor* Cursor = nullptr;
  TDBXResult Result = DBXERR_NONE;
  // Asks the command's own cursor object for the message, not the Cursor field, so it also works
  // after a failed prepare, when Cursor is still null.
  std::string Error() const { return A(Command->SQLCursor()->ErrorMsg()); }
};

// The embedded server is not a mode of this suite; it is covered by the CursorEmbedded tests at
// the end, which set up their own driver and data folder.
enum TMode { mDirect, mClient };

struct TParam {
  TMode Mode;
  bool Prepared;
};

// Gives the names DirectText, DirectPrepared, ClientText and ClientPrepared. Google Test needs
// them unique and made of letters, digits and underscores; the part after the slash in a test's
// full name comes from here.
std::string ParamName(const ::testing::TestParamInfo<TParam>& i) {
  return std::string(i.param.Mode == mDirect ? "Direct" : "Client") +
         (i.param.Prepared ? "Prepared" : "Text");
}

// Runs each test body four times, once for each mode and Prepared setting. The tested connections
// come from Connect, while tables, routines and control reads go through a separate reference
// client, so a fault in the tested path cannot hide itself in the check. Tables and routines are
// named after the test and dropped in TearDown.
class CursorServer : public test::ServerTest, public ::testing::WithParamInterface<TParam> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // The running test's name becomes the name of its table.
    // "EveryTypeDescribedAndRead/DirectText" is cut at the slash, or after 32 characters if that
    // comes first, and gives "c_EveryTypeDescribedAndRead_DT". The ending keeps the four variants
    // apart on one server, and the cut keeps the name, even with a routine's suffix, under the
    // server's limit of 64 characters.
    FName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    FName = "c_" + FName.substr(0, std::min<size_t>(FName.find('/'), 32)) +
            (GetParam().Mode == mDirect ? "_D" : "_C") + (GetParam().Prepared ? "P" : "T");
  }

  void TearDown() override {
    // The connections go first: a session that still has a table in use holds a lock on it, and
    // the DROP from the reference client would wait for that lock.
    FConns.clear();
    if (!FDrops.empty()) {
      test::RefClient ref;
      if (ref.connect(Env()))
        for (const std::string& drop : FDrops) ref.exec(drop);
    }
  }

  // A connected connection; HostPort overrides the server's address.
  TMyConnection& Connect(
      std::initializer_list<std::pair<std::u16string, std::u16string>> Options = {},
      int32_t IdeVer = 280, const std::string& HostPort = "") {
    // Each connection is held by its own pointer in FConns, so the returned reference stays valid
    // when a test connects again and the vector grows; NextCursorsOfAProcedure uses two at once.
    // TearDown destroys them.
    FConns.push_back(std::make_unique<TConn>(GetParam().Mode == mDirect, false, IdeVer));
    TConn& c = *FConns.back();
    c.Apply(u"HostName", U(HostPort.empty() ? Env().Host + ":" + IntToStr(Env().Port) : HostPort));
    c.Apply(u"Prepared", GetParam().Prepared ? u"True" : u"False");
    // Applied after the host and Prepared settings, so a test's options come last, and before
    // connect.
    for (const auto& [name, value] : Options) c.Apply(name, value);
    const TDBXResult result =
        c.Conn->connect(U(Env().Database), U(Env().Main.User), U(Env().Main.Password));
    // Only an EXPECT, since a function that returns a value cannot use ASSERT. After a failed
    // connect the test goes on with the unconnected object, and its next check reports the
    // trouble.
    EXPECT_EQ(result, DBXERR_NONE) << A(c.Conn->ErrorMsg());
    return *c.Conn;
  }

  // Runs a statement on a new command; StoredProc sets the command's option.
  TRun Run(TMyConnection& Conn, const std::string& SQL,
           const std::function<void(TNxSQLCommand&)>& Params = {}, bool StoredProc = false) {
    TRun run;
    run.Command = Conn.CreateCommand();
    // Has to come before prepare, which is then given the bare routine name instead of a
    // statement.
    if (StoredProc) run.Command->SetOption(eCommStoredProc, 1);
    run.Result = run.Command->prepare(U(SQL), 0);
    // On a failed prepare neither Params nor execute runs. Cursor stays null and Error() still
    // tells the reason.
    if (run.Result != DBXERR_NONE) return run;
    // Parameters are set between prepare and execute. An ASSERT inside the callback leaves only
    // the callback, so execute still runs after it.
    if (Params) Params(*run.Command);
    run.Result = run.Command->execute(run.Cursor);
    return run;
  }

  // Runs on the test server through the reference client.
  void Ref(const std::string& SQL) {
    // Opens a new session for each call, outside the tested connections. That is what lets a test
    // KILL its own connection from here. A failed ASSERT returns from Ref only, and the test body
    // goes on.
    test::RefClient ref;
    ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
    ASSERT_TRUE(ref.exec(SQL)) << ref.lastError() << " in " << SQL;
  }
  std::string RefScalar(const std::string& SQL) {
    test::RefClient ref;
    EXPECT_TRUE(ref.connect(Env())) << ref.lastError();
    auto rows = ref.query(SQL);
    // A failed query, an empty result and a NULL all give "?", which equals none of the numbers
    // the tests compare with. In the loops that wait for a count of "0" it simply means another
    // try.
    if (!rows || rows->empty() || (*rows)[0].empty() || !(*rows)[0][0]) return "?";
    return *(*rows)[0][0];
  }
  // A table (or routine) of this test, dropped afterwards.
  std::string Table(const std::string& Columns) {
    // An earlier run that was broken off may have left the table behind, so it is dropped before
    // it is created. The name is FName itself, which allows one table for each test; a second call
    // would replace the first.
    Ref("DROP TABLE IF EXISTS " + FName);
    Ref("CREATE TABLE " + FName + " (" + Columns + ") ENGINE=InnoDB");
    FDrops.push_back("DROP TABLE IF EXISTS " + FName);
    return FName;
  }
  // Kind is the SQL word, PROCEDURE or FUNCTION, and Rest follows the name directly, so it begins
  // with the parameter list in brackets. Suffix keeps the name distinct from the other routines of
  // the test.
  std::string Routine(const std::string& Kind, const std::string& Suffix, const std::string& Rest) {
    const std::string name = FName + Suffix;
    Ref("DROP " + Kind + " IF EXISTS " + name);
    Ref("CREATE " + Kind + " " + name + Rest);
    FDrops.push_back("DROP " + Kind + " IF EXISTS " + name);
    return name;
  }

  std::string FName;
  std::vector<std::unique_ptr<TConn>> FConns;
  // DROP statements in the order the objects were made, run by TearDown; their results are ignored
  // there.
  std::vector<std::string> FDrops;
};

INSTANTIATE_TEST_SUITE_P(Modes, CursorServer,
                         ::testing::Values(TParam{mDirect, false}, TParam{mDirect, true},
                                           TParam{mClient, false}, TParam{mClient, true}),
                         ParamName);

// ---------------------------------------------------------------------------
// One column per type
// ---------------------------------------------------------------------------

struct TColumn {
  const char* Type;     // the column's SQL type
  const char* Literal;  // the value stored
  // What a connection reports with IdeVer 280 and EnableLargeint left alone: BIGINT and INT
  // UNSIGNED come as dbxCurrency. With EnableLargeint on they are dbxInt64, which
  // LargeintAndTinyintAtVersions checks.
  uint16_t DBXType, SubType;
  // For strings this is the most bytes the text can take plus the terminating zero, and Precision
  // is the same without the zero: VARCHAR(20) gives 20 * 4 = 80 and 81, BINARY(4) gives 4 and 5.
  // Blobs have 8 and a precision of -1.
  int32_t Length;
  int16_t Precision, Scale;
  const char* Text;  // as ReadText gives it
};

// The columns, described and read the same way in every mode and with
// Prepared off and on.
const TColumn Columns[] = {
    {"TINYINT", "-1", dbxInt8, 0, 2, 4, 0, "-1"},
    {"TINYINT UNSIGNED", "255", dbxUInt8, 0, 2, 3, 0, "255"},
    {"SMALLINT", "-32768", dbxInt16, 0, 2, 6, 0, "-32768"},
    {"SMALLINT UNSIGNED", "65535", dbxInt32, 0, 4, 5, 0, "65535"},
    {"MEDIUMINT", "-8388608", dbxInt32, 0, 4, 9, 0, "-8388608"},
    {"MEDIUMINT UNSIGNED", "16777215", dbxInt32, 0, 4, 8, 0, "16777215"},
    {"INT", "-2147483648", dbxInt32, 0, 4, 11, 0, "-2147483648"},
    {"INT UNSIGNED", "4294967295", dbxCurrency, 0, 8, 10, 0, "4294967295"},
    {"BIGINT", "9007199254740993", dbxCurrency, 0, 8, 20, 0, "9007199254740993"},
    {"BIGINT UNSIGNED", "18446744073709551615", dbxCurrency, 0, 8, 20, 0, "18446744073709551615"},
    {"FLOAT", "1.5", dbxDouble, 0, 8, 12, 31, "1.5"},
    {"DOUBLE", "0.1", dbxDouble, 0, 8, 22, 31, "0.1"},
    {"DECIMAL(10,2)", "-12345678.91", dbxCurrency, 0, 34, 10, 2, "-12345678.91"},
    {"DECIMAL(20,4)", "1234567890123456.1234", dbxBcd, 0, 34, 20, 4, "1234567890123456.1234"},
    {"DECIMAL(64,30)", "-1234567890123456789012345678901234.123456789012345678901234567891", dbxBcd,
     0, 34, 32, 8, "-1234567890123456789012345678901234.123456789012345678901234567891"},
    {"BIT(8)", "b'10100101'", dbxCurrency, 0, 8, 8, 0, "165"},
    {"YEAR", "2155", dbxInt16, 0, 2, 4, 0, "2155"},
    {"DATE", "'2024-02-29'", dbxDate, 0, 4, 10, 0, "2024-02-29"},
    {"TIME", "'23:59:58'", dbxTime, 0, 4, 10, 0, "23:59:58.000"},
    {"DATETIME(3)", "'2024-12-31 23:59:58.123'", dbxTimeStamp, 0, 16, 23, 3,
     "2024-12-31 23:59:58.123"},
    {"TIMESTAMP", "'2001-02-03 04:05:06'", dbxTimeStamp, 0, 16, 19, 0, "2001-02-03 04:05:06"},
    // The length counts bytes (four a utf8mb4 character); the padding goes
    // to the declared characters.
    {"CHAR(10)", "'abc'", dbxAnsiString, dbxstFixed, 41, 40, 0, "abc       "},
    {"VARCHAR(20)", "'h\xC3\xA9llo'", dbxAnsiString, 0, 81, 80, 0, "h\xC3\xA9llo"},
    {"BINARY(4)", "x'41424344'", dbxAnsiString, dbxstFixed, 5, 4, 0, "ABCD"},
    {"VARBINARY(8)", "x'4142'", dbxAnsiString, 0, 9, 8, 0, "AB"},
    {"TINYTEXT", "'tiny'", dbxBlob, dbxstMemo, 8, -1, 0, "tiny"},
    {"TEXT", "'text'", dbxBlob, dbxstMemo, 8, -1, 0, "text"},
    {"BLOB", "x'deadbeef'", dbxBlob, dbxstBinary, 8, -1, 0, "deadbeef"},
    {"ENUM('a','bb')", "'bb'", dbxAnsiString, dbxstFixed, 9, 8, 0, "bb"},
    {"SET('x','y')", "'x,y'", dbxAnsiString, dbxstFixed, 13, 12, 0, "x,y"},
    {"JSON", "'{\"k\": 1}'", dbxBlob, dbxstMemo, 8, -1, 0, "{\"k\": 1}"},
};

// The column definitions and values of Columns; their count.
int ColumnList(std::string& Definitions, std::string& Values) {
  // Both strings must arrive empty, since the first entry is added without a comma.
  int n = 0;
  for (const TColumn& c : Columns) {
    // Names are counted from 1, like the column numbers the cursor takes: "c1 TINYINT, c2 TINYINT
    // UNSIGNED", with "-1, 255" as the values. Column i is therefore Columns[i - 1] in the tests.
    Definitions += (n == 0 ? "c" : ", c") + std::to_string(n + 1) + " " + c.Type;
    Values += (n == 0 ? "" : ", ") + std::string(c.Literal);
    ++n;
  }
  return n;
}

TEST_P(CursorServer, EveryTypeDescribedAndRead) {
  std::string columns, values;
  const int n = ColumnList(columns, values);
  // One more column, left NULL, stands behind the listed ones; this is why the cursor must report
  // n + 1 columns.
  const std::string table = Table(columns + ", cnull INT");
  Ref("INSERT INTO " + table + " VALUES (" + values + ", NULL)");
  TMyConnection& conn = Connect();
  TRun run = Run(conn, "SELECT * FROM " + table);
  ASSERT_EQ(run.Result, DBXERR_NONE) << run.Error();
  ASSERT_NE(run.Cursor, nullptr);
  TNxSQLCursor& cursor = *run.Cursor;
  int16_t count = 0;
  cursor.getColumnCount(count);
  ASSERT_EQ(count, n + 1);
  ASSERT_EQ(cursor.next(), DBXERR_NONE) << A(cursor.ErrorMsg());
  for (int32_t i = 1; i <= n; ++i) {
    const TColumn& c = Columns[i - 1];
    SCOPED_TRACE(c.Type);
    uint16_t type = 0, subType = 0;
    int32_t length = 0;
    int16_t precision = 0, scale = 0;
    cursor.getColumnType(i, type, subType);
    cursor.getColumnLength(i, length);
    cursor.getColumnPrecision(i, precision);
    cursor.getColumnScale(i, scale);
    EXPECT_EQ(type, c.DBXType);
    EXPECT_EQ(subType, c.SubType);
    EXPECT_EQ(length, c.Length);
    EXPECT_EQ(precision, c.Precision);
    EXPECT_EQ(scale, c.Scale);
    EXPECT_EQ(ReadText(cursor, i), c.Text);
  }
  EXPECT_EQ(ReadText(cursor, n + 1), "NULL");
  EXPECT_EQ(cursor.next(), DBXERR_EOF);
  // Past the last row there is no current row, and the getters must report null even for c1, which
  // held -1 in the row just left.
  EXPECT_EQ(ReadText(cursor, 1), "NULL");
}

// ---------------------------------------------------------------------------
// Many rows read forward only
// ---------------------------------------------------------------------------

// A column of rows made by the server from their number (seq), and the
// server's own text of what it stored.
struct TStreamColumn {
  const char* Name;
  const char* Type;
  const char* Value;  // over seq
  const char* Ref;    // the stored value as text; null for a null
};

// The formulas aim at edge values as well as ordinary ones. bi reaches 40 * 230584300921369395 =
// 9223372036854775800 at row 80, seven below the largest BIGINT. d runs from 10^-273 at row 1 to
// 10^259 at row 77. dt has the first and last representable moments in rows 1 and 2. n is null in
// every third row.
const TStreamColumn StreamColumns[] = {
    {"i", "INT", "IF(seq % 5 = 0, -2147483648 + seq, seq * 37 - 1000)", "CAST(i AS CHAR)"},
    {"bi", "BIGINT", "(seq - 40) * 230584300921369395", "CAST(bi AS CHAR)"},
    {"d", "DOUBLE",
     "CASE seq % 4 WHEN 0 THEN (seq - 40) / 7e0 WHEN 1 THEN POW(10, seq * 7 - 280)"
     " WHEN 2 THEN -(seq * 1.0e0) / 3 ELSE seq / 7 END",
     "CAST(d AS CHAR)"},
    {"de", "DECIMAL(14,3)", "(seq - 40) * 1234567.891 / 7", "CAST(de AS CHAR)"},
    {"dz", "DECIMAL(30,10)", "(seq - 40) * 12345678901234567.8912345 / 7", "CAST(dz AS CHAR)"},
    {"vc", "VARCHAR(40)", "CONCAT('row ', seq, REPEAT('x', seq % 30))", "vc"},
    {"dt", "DATETIME(3)",
     "CASE seq WHEN 1 THEN TIMESTAMP'0001-01-01 00:00:00' WHEN 2 THEN"
     " TIMESTAMP'9999-12-31 23:59:59.999' ELSE TIMESTAMP'2020-01-01 00:00:00' +"
     " INTERVAL (seq * 1001000 * 1000003) MICROSECOND END",
     "CONCAT(DATE_FORMAT(dt, '%Y-%m-%d %H:%i:%s.'), LEFT(DATE_FORMAT(dt, '%f'), 3))"},
    {"da", "DATE", "DATE'2000-02-29' + INTERVAL (seq * 97 - 3000) DAY", "CAST(da AS CHAR)"},
    {"n", "INT NULL", "IF(seq % 3 = 0, NULL, seq)", "CAST(n AS CHAR)"},
};

// A column of the current row read with the getter of its reported type,
// as the server writes it; "NULL" for a null.
std::string StreamText(TNxSQLCursor& Cursor, int32_t Column) {
  uint16_t type = 0, subType = 0;
  Cursor.getColumnType(Column, type, subType);
  // Large enough for the widest column here: VARCHAR(40) in utf8mb4 needs 161 bytes. It is zeroed
  // for each call, so nothing is carried over from the value read before.
  alignas(8) uint8_t value[256] = {};
  int32_t blank = 0;
  auto as = [&](auto v) {
    std::memcpy(&v, value, sizeof v);
    return v;
  };
  char text[64];
  switch (type) {
    case dbxInt32:
      Cursor.getLong(Column, value, blank);
      return blank != 0 ? "NULL" : std::to_string(as(int32_t{}));
    case dbxInt64:
      Cursor.getInt64(Column, value, blank);
      return blank != 0 ? "NULL" : std::to_string(as(int64_t{}));
    case dbxBcd:
    case dbxCurrency:
      Cursor.getBcd(Column, value, blank);
      return blank != 0 ? "NULL" : BcdToStr(as(TBcd{}));
    case dbxDouble: {
      // The double's bits, as the nearest double to the server's text.
      Cursor.getDouble(Column, value, blank);
      // Hexadecimal form shows the exact binary value, 0x1p-1 for 0.5, so two equal texts mean the
      // same double. A decimal form with fewer digits could hide a difference in the last bits.
      std::snprintf(text, sizeof text, "%a", as(double{}));
      return blank != 0 ? "NULL" : text;
    }
    case dbxTimeStamp: {
      Cursor.getTimeStamp(Column, value, blank);
      const TSQLTimeStamp t = as(TSQLTimeStamp{});
      // Gives the same layout as the reference expression for dt, which cuts the server's
      // microseconds to three digits.
      std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", t.Year, t.Month, t.Day,
                    t.Hour, t.Minute, t.Second, t.Fractions);
      return blank != 0 ? "NULL" : text;
    }
    case dbxDate:
      Cursor.getDate(Column, value, blank);
      return blank != 0 ? "NULL" : DateText(as(int32_t{}));
    case dbxAnsiString:
      Cursor.getString(Column, value, blank);
      return blank != 0 ? "NULL" : std::string(reinterpret_cast<const char*>(value));
    default:
      // A type without a case gives a text that matches no reference, so the comparison fails and
      // names the type.
      return "type " + std::to_string(type);
  }
}

// The server's text of a value in StreamText's form.
std::string StreamRefText(uint16_t Type, const std::optional<std::string>& Text) {
  // Type is the one the cursor reported, so the reference is brought into the form of the getter
  // that was used. Decimals go through StrToBcd and back, which makes both sides end in the same
  // BcdToStr and differences in notation, such as trailing zeros, do not count.
  if (!Text) return "NULL";
  if (Type == dbxBcd || Type == dbxCurrency) return BcdToStr(StrToBcd(*Text));
  if (Type == dbxDouble) {
    double v = 0;
    // from_chars takes the nearest double and does not depend on the locale.
    std::from_chars(Text->data(), Text->data() + Text->size(), v);
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
  }
  return *Text;
}

// The table's columns, the statement that fills it with Rows rows (more
// than a block holds, so that blocks are refilled), and the columns and
// references as select lists.
struct TStreamTable {
  static constexpr int Rows = 80;
  // Columns, Values and Refs continue a list that begins with the key, so each of their pieces
  // starts with a comma. Names stands alone as a select list and has no key in it.
  std::string Columns = "k INT PRIMARY KEY", Names, Values, Refs;
  TStreamTable() {
    for (const TStreamColumn& c : StreamColumns) {
      Columns += std::string(", ") + c.Name + " " + c.Type;
      Names += std::string(Names.empty() ? "" : ", ") + c.Name;
      Values += std::string(", ") + c.Value;
      Refs += std::string(", ") + c.Ref;
    }
  }
  // Database: where the sequence is read, with its dot; none for the
  // connection's.
  std::string Fill(const std::string& Table, const std::string& Database = "") const {
    // The sequence's number is unsigned, and (seq - 40) would fail with an out-of-range error for
    // the first 39 rows; the cast to SIGNED in the inner select prevents that. The outer select
    // puts seq itself into k, followed by the formulas.
    return "INSERT INTO " + Table + " SELECT seq" + Values +
           " FROM (SELECT CAST(seq AS SIGNED) AS seq FROM " + Database + "seq_1_to_" +
           std::to_string(Rows) +
           ") q";
  }
};

// Reads the table forward only on a connection with FetchAll off: every
// value as Expected (the references by k) says.
void ExpectStreamedRows(TMyConnection& Conn, const std::string& Table,
                        const test::TRefRows& Expected) {
  const TStreamTable t;
  // Stops here if a reference row is missing, because Expected is indexed by row below without a
  // further check.
  ASSERT_EQ(Expected.size(), static_cast<size_t>(t.Rows));
  std::unique_ptr<TNxSQLCommand> command = Conn.CreateCommand();
  ASSERT_EQ(command->prepare(U("SELECT " + t.Names + " FROM " + Table + " ORDER BY k"), 0),
            DBXERR_NONE);
  TNxSQLCursor* cursor = nullptr;
  ASSERT_EQ(command->execute(cursor), DBXERR_NONE) << A(command->SQLCursor()->ErrorMsg());
  ASSERT_NE(cursor, nullptr);
  const int32_t count = static_cast<int32_t>(std::size(StreamColumns));
  // One entry more than there are columns, so the cursor's numbers from 1 index it directly. An
  // Expected row has the same shape, with k at index 0 and column i at index i.
  std::vector<uint16_t> types(count + 1);
  for (int32_t i = 1; i <= count; ++i) {
    uint16_t subType = 0;
    cursor->getColumnType(i, types[i], subType);
  }
  for (int row = 0; row < t.Rows; ++row) {
    ASSERT_EQ(cursor->next(), DBXERR_NONE) << "row " << row + 1 << ": " << A(cursor->ErrorMsg());
    for (int32_t i = 1; i <= count; ++i)
      EXPECT_EQ(StreamText(*cursor, i), StreamRefText(types[i], Expected[row][i]))
          << "row " << row + 1 << ", column " << StreamColumns[i - 1].Type;
  }
  // The cursor must end right after the last row; a block delivered twice would show here.
  EXPECT_EQ(cursor->next(), DBXERR_EOF);
}

TEST_P(CursorServer, ValuesOfManyRowsReadForwardOnlyAreTheServers) {
  const TStreamTable t;
  const std::string table = Table(t.Columns);
  Ref(t.Fill(table));
  test::RefClient ref;
  ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
  auto expected = ref.query("SELECT k" + t.Refs + " FROM " + table + " ORDER BY k");
  ASSERT_TRUE(expected) << ref.lastError();
  // The references were already read through another client, as text made by the server, so the
  // binary or text decoding of the tested connection is compared with something it had no part in.
  ExpectStreamedRows(Connect({{u"FetchAll", u"False"}}), table, *expected);
}

TEST_P(CursorServer, LargeintAndTinyintAtVersions) {
  const std::string table = Table("t TINYINT, b BIGINT, u INT UNSIGNED");
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a detour through
  // floating point would change the digits. 4294967295 does not fit a signed 32-bit value, which
  // is why the unsigned column must come as dbxInt64.
  Ref("INSERT INTO " + table + " VALUES (-1, -9007199254740993, 4294967295)");
  for (int32_t version : {110, 280}) {
    TMyConnection& conn = Connect({{u"EnableLargeint", u"True"}}, version);
    TRun run = Run(conn, "SELECT t, b, u FROM " + table);
    ASSERT_EQ(run.Result, DBXERR_NONE) << run.Error();
    ASSERT_EQ(run.Cursor->next(), DBXERR_NONE);
    uint16_t type, sub;
    run.Cursor->getColumnType(1, type, sub);
    EXPECT_EQ(type, version == 110 ? dbxInt16 : dbxInt8);
    EXPECT_EQ(ReadText(*run.Cursor, 1), "-1");
    run.Cursor->getColumnType(2, type, sub);
    EXPECT_EQ(type, dbxInt64);
    EXPECT_EQ(ReadText(*run.Cursor, 2), "-9007199254740993");
    run.Cursor->getColumnType(3, type, sub);
    EXPECT_EQ(type, dbxInt64);
    EXPECT_EQ(ReadText(*run.Cursor, 3), "4294967295");
  }
}

// Longer than a string column carries (40000 characters of up to four
// bytes over the utf8mb4 session): a memo, read whole.
TEST_P(CursorServer, LongLatin1TextIsAMemoReadWhole) {
  // In latin1 the column takes 40000 bytes and fits the server's row limit of 65535; declared as
  // utf8mb4 it could need 160000.
  const std::string table = Table("v VARCHAR(40000) CHARACTER SET latin1");
  Ref("INSERT INTO " + table + " VALUES (REPEAT('x', 40000))");
  TMyConnection& conn = Connect();
  TRun run = Run(conn, "SELECT v FROM " + table);
  ASSERT_EQ(run.Result, DBXERR_NONE) << run.Error();
  ASSERT_EQ(run.Cursor->next(), DBXERR_NONE);
  uint16_t type = 0, sub = 0;
  run.Cursor->getColumnType(1, type, sub);
  EXPECT_EQ(type, dbxBlob);
  EXPECT_EQ(sub, dbxstMemo);
  EXPECT_EQ(ReadText(*run.Cursor, 1), std::string(40000, 'x'));
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

struct TParamCase {
  const char* Case;
  uint16_t Type, SubType;
  std::vector<uint8_t> Bytes;  // empty: NULL
  const char* Text;            // the selected value as ReadText gives it
  // The server gives back the parameter as it got it. Cases whose result needs a fixed type or a
  // printable form wrap the parameter in CAST or HEX instead.
  const char* SQL = "SELECT ?";
};

template <class T>
std::vector<uint8_t> BytesOf(const T& Value) {
  std::vector<uint8_t> bytes(sizeof Value);
  std::memcpy(bytes.data(), &Value, sizeof Value);
  return bytes;
}

// The terminating zero is part of the bytes, and so of the length passed to setParameter.
std::vector<uint8_t> TextBytes(const std::string& Text) {
  std::vector<uint8_t> bytes(Text.begin(), Text.end());
  bytes.push_back(0);
  return bytes;
}

TEST_P(CursorServer, EveryParameterTypeRoundTrips) {
  const std::u16string wide = u"w\u00e9de \U0001F600";
  // size() counts UTF-16 units and the last character takes two, so the text has 7 units and needs
  // 2 * 7 + 2 = 16 bytes with its zero.
  std::vector<uint8_t> wideBytes(2 * wide.size() + 2);
  std::memcpy(wideBytes.data(), wide.c_str(), wideBytes.size());
  // Texts and bytes include a quote, a backslash and a zero byte, which must survive being written
  // into a statement. bcd_19_digits is above the largest signed 64-bit number. datetime_ms is days
  // times MSecsPerDay plus the time: 3600000 + 120000 + 3000 + 4 = 3723004 for 01:02:03.004.
  const TParamCase cases[] = {
      {"ansi", dbxAnsiString, 0, TextBytes("it's \\ h\xC3\xA9llo"), "it's \\ h\xC3\xA9llo"},
      {"wide", dbxWideString, 0, wideBytes,
       "w\xC3\xA9"
       "de \xF0\x9F\x98\x80"},
      {"int8", dbxInt8, 0, BytesOf(int8_t{-128}), "-128"},
      {"uint8", dbxUInt8, 0, BytesOf(uint8_t{255}), "255"},
      {"int16", dbxInt16, 0, BytesOf(int16_t{-32768}), "-32768"},
      {"int32", dbxInt32, 0, BytesOf(int32_t{-2147483647 - 1}), "-2147483648"},
      {"uint16", dbxUInt16, 0, BytesOf(uint16_t{65535}), "65535"},
      {"uint32", dbxUInt32, 0, BytesOf(uint32_t{4294967295u}), "4294967295"},
      {"money", dbxDouble, dbxstMoney, BytesOf(12.25), "12.25"},
      {"datetime_ms", dbxDateTime, 0,
       BytesOf(static_cast<double>(DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date) *
                   MSecsPerDay +
               3723004.0),
       "2024-02-29 01:02:03.004", "SELECT CAST(? AS DATETIME(3))"},
      {"int64", dbxInt64, 0, BytesOf(int64_t{-9007199254740993}), "-9007199254740993"},
      {"double", dbxDouble, 0, BytesOf(0.1), "0.1"},
      {"single", dbxSingle, 0, BytesOf(0.5f), "0.5"},
      {"bcd", dbxBcd, 0, BytesOf(StrToBcd("-12345678901234567890.123")),
       "-12345678901234567890.123"},
      {"bcd_19_digits", dbxBcd, 0, BytesOf(StrToBcd("9999999999999999999")), "9999999999999999999"},
      {"currency", dbxCurrency, 0, BytesOf(StrToBcd("12.5")), "12.5"},
      {"date", dbxDate, 0, BytesOf(DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date),
       "2024-02-29"},
      {"time", dbxTime, 0, BytesOf(int32_t{3723000}), "01:02:03.000", "SELECT CAST(? AS TIME)"},
      {"timestamp", dbxTimeStamp, 0, BytesOf(TSQLTimeStamp{2024, 12, 31, 23, 59, 58, 0}),
       "2024-12-31 23:59:58"},
      {"boolean", dbxBoolean, 0, BytesOf(uint16_t{1}), "1"},
      {"bytes", dbxBytes, 0, {0, 0xff, 0x27, 0x5c}, "00FF275C", "SELECT HEX(?)"},
      {"varbytes", dbxVarBytes, 0, {1, 2, 3}, "010203", "SELECT HEX(?)"},
      {"blob", dbxBlob, dbxstBinary, {0xde, 0xad, 0, 0xef}, "DEAD00EF", "SELECT HEX(?)"},
      {"memo", dbxBlob, dbxstMemo, {'m', 'e', 'm', 'o'}, "memo"},
      {"wide_memo", dbxBlob, dbxstWide, {'w', 0, 0xe9, 0}, "w\xC3\xA9"},
      {"null_int", dbxInt32, 0, {}, "NULL"},
      {"null_text", dbxAnsiString, 0, {}, "NULL"}};
  TMyConnection& conn = Connect();
  for (const TParamCase& c : cases) {
    SCOPED_TRACE(c.Case);
    TRun run = Run(conn, c.SQL, [&](TNxSQLCommand& command) {
      const bool isNull = c.Bytes.empty();
      // An empty byte list means NULL and is passed as a null pointer with length 0 and the null
      // flag set. The bytes belong to cases, which outlives the execute that follows.
      ASSERT_EQ(command.setParameter(1, 0, dbxpdIn, c.Type, c.SubType, 0, 0,
                                     static_cast<int32_t>(c.Bytes.size()),
                                     isNull ? nullptr : c.Bytes.data(), isNull),
                DBXERR_NONE);
    });
    ASSERT_EQ(run.Result, DBXERR_NONE) << run.Error();
    ASSERT_NE(run.Cursor, nullptr);
    ASSERT_EQ(run.Cursor->next(), DBXERR_NONE);
    EXPECT_EQ(ReadText(*run.Cursor, 1), c.Text);
  }
}

TEST_P(CursorServer, OutputParametersAndFunctionResults) {
  const std::string proc =
      Routine("PROCEDURE", "_p",
              "(IN a INT, INOUT b INT, OUT c VARCHAR(20)) BEGIN SET b = a + b; "
              "SET c = CONCAT('got ', a); END");
  const std::string func =
      Routine("FUNCTION", "_f", "(a INT) RETURNS INT DETERMINISTIC RETURN a * 2");
  TMyConnection& conn = Connect();
  // Declared outside the callback, so the addresses given to setParameter are still valid when
  // execute runs after the callback has returned.
  const int32_t a = 5, b = 7;
  TRun run = Run(
      conn, proc,
      [&](TNxSQLCommand& command) {
        ASSERT_EQ(command.setParameter(1, 0, dbxpdIn, dbxInt32, 0, 0, 0, 4, &a, false),
                  DBXERR_NONE);
        ASSERT_EQ(command.setParameter(2, 0, dbxpdInOut, dbxInt32, 0, 0, 0, 4, &b, false),
                  DBXERR_NONE);
        // An output parameter is declared as well, with type, direction and size but no value. The
        // procedure then gives b = 5 + 7 = 12 and c = "got 5".
        ASSERT_EQ(command.setParameter(3, 0, dbxpdOut, dbxAnsiString, 0, 0, 0, 21, nullptr, true),
                  DBXERR_NONE);
      },
      true);
  ASSERT_EQ(run.Result, DBXERR_NONE) << run.Error();
  // Starts at 5, neither true nor false as a flag, so a getParameter that leaves it untouched
  // fails the check for 0.
  int32_t out = 0, isNull = 5;
  ASSERT_EQ(run.Command->getParameter(2, 0, &out, 4, isNull, dcInt32), DBXERR_NONE);
  EXPECT_EQ(isNull, 0);
  EXPECT_EQ(out, 12);
  char text[32] = {};
  ASSERT_EQ(run.Command->getParameter(3, 0, text, 20, isNull, dcAnsiText), DBXERR_NONE);
  EXPECT_STREQ(text, "got 5");

  const int32_t x = 21;
  TRun call = Run(
      conn, func,
      [&](TNxSQLCommand& command) {
        // A function's result takes place 1 and its arguments start at 2. With x = 21 the result
        // is 42.
        ASSERT_EQ(command.setParameter(1, 0, dbxpdResult, dbxInt32, 0, 0, 0, 4, nullptr, true),
                  DBXERR_NONE);
        ASSERT_EQ(command.setParameter(2, 0, dbxpdIn, dbxInt32, 0, 0, 0, 4, &x, false),
                  DBXERR_NONE);
      },
      true);
  ASSERT_EQ(call.Result, DBXERR_NONE) << call.Error();
  ASSERT_EQ(call.Command->getParameter(1, 0, &out, 4, isNull, dcInt32), DBXERR_NONE);
  EXPECT_EQ(isNull, 0);
  EXPECT_EQ(out, 42);
}

// ---------------------------------------------------------------------------
// Further results, statements run once
// ---------------------------------------------------------------------------

TEST_P(CursorServer, NextCursorsOfAProcedure) {
  const std::string proc =
      Routine("PROCEDURE", "_two", "() BEGIN SELECT 1 AS a; SELECT 'two' AS b; END");
  // FetchAll has to be off: the end of this test shows that getNextCursor refuses when it is left
  // on.
  TMyConnection& conn = Connect({{u"FetchAll", u"False"}});
  TRun run = Run(conn, "CALL " + proc + "()");
  if (GetParam().Prepared) {
    // A statement prepared on the server opens no further result.
    ASSERT_EQ(run.Result, DBXERR_NONE) << run.Error();
    TNxSQLCursor* next = nullptr;
    EXPECT_EQ(run.Command->getNextCursor(next), DBXERR_NOTSUPPORTED);
    EXPECT_EQ(run.Error(), "Cannot OpenNext if statement is Prepared");
    return;
  }
  ASSERT_EQ(run.Result, DBXERR_NONE) << run.Error();
  ASSERT_NE(run.Cursor, nullptr);
  ASSERT_EQ(run.Cursor->next(), DBXERR_NONE);
  EXPECT_EQ(ReadText(*run.Cursor, 1), "1");
  EXPECT_EQ(run.Cursor->next(), DBXERR_EOF);
  TNxSQLCursor* next = nullptr;
  ASSERT_EQ(run.Command->getNextCursor(next), DBXERR_NONE) << run.Error();
  // The same cursor object is handed out again, now on the second result, so the first result can
  // no longer be read through run.Cursor.
  ASSERT_EQ(next, run.Cursor);
  ASSERT_EQ(next->next(), DBXERR_NONE);
  EXPECT_EQ(ReadText(*next, 1), "two");
  EXPECT_EQ(next->next(), DBXERR_EOF);
  // With both results used up the call must also clear the pointer, which until now held the
  // cursor.
  EXPECT_EQ(run.Command->getNextCursor(next), DBXERR_NODATA);
  EXPECT_EQ(next, nullptr);

  TMyConnection& fetchAll = Connect();
  TRun other = Run(fetchAll, "CALL " + proc + "()");
  ASSERT_EQ(other.Result, DBXERR_NONE) << other.Error();
  EXPECT_EQ(other.Command->getNextCursor(next), DBXERR_NOTSUPPORTED);
  EXPECT_EQ(other.Error(), "OpenNext is not compatible with FetchAll = True");
}

TEST_P(CursorServer, StatementsRunOncePerExecute) {
  const std::string table = Table("a INT");
  const std::string proc = Routine("PROCEDURE", "_ins", "() INSERT INTO " + table + " VALUES (2)");
  TMyConnection& conn = Connect();
  auto command = conn.CreateCommand();
  ASSERT_EQ(command->prepare(U("INSERT INTO " + table + " VALUES (1)"), 0), DBXERR_NONE);
  for (int i = 1; i <= 2; ++i) {
    // A made-up non-null pointer, never followed: execute must set it to null itself for a
    // statement that returns no rows.
    TNxSQLCursor* cursor = reinterpret_cast<TNxSQLCursor*>(1);
    ASSERT_EQ(command->execute(cursor), DBXERR_NONE) << A(command->SQLCursor()->ErrorMsg());
    EXPECT_EQ(cursor, nullptr);
    int64_t rows = 0;
    command->getRowsAffected(rows);
    EXPECT_EQ(rows, 1);
    // The reference client counts the rows after each execute, 1 and then 2. A statement sent once
    // by prepare and again by execute would be one ahead.
    EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table), std::to_string(i));
  }
  TRun call = Run(conn, "CALL " + proc + "()");
  ASSERT_EQ(call.Result, DBXERR_NONE) << call.Error();
  EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table + " WHERE a = 2"), "1");
  // Runs the procedure by its bare name with the command's stored-procedure option, and must add
  // exactly one more row to the one from the CALL text.
  TRun sp = Run(conn, proc, {}, true);
  ASSERT_EQ(sp.Result, DBXERR_NONE) << sp.Error();
  EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table + " WHERE a = 2"), "2");
}

// ---------------------------------------------------------------------------
// Trace texts
// ---------------------------------------------------------------------------

TEST_P(CursorServer, ExecuteAndFailuresReachTheTrace) {
  if (GetParam().Mode != mDirect) GTEST_SKIP() << "the reports do not depend on the mode";
  test::TMonitorListener listener;
  const bool prepared = GetParam().Prepared;
  // Tracing starts the process's monitor client: a process of its own.
  const int rc = test::RunInChild([&] {
    TMyConnection& conn = Connect();
    test::TTraceLog log;
    // The address is set before TraceTo, because switching tracing on starts the monitor client,
    // which should go to this test's listener.
    test::SetMonitorAddress(conn, listener.Port());
    test::TraceTo(conn, log);
    const char text[] = "abc";
    TRun run = Run(conn, "SELECT ?, ?", [&](TNxSQLCommand& command) {
      command.setParameter(1, 0, dbxpdIn, dbxAnsiString, 0, 0, 0, 4, text, false);
      command.setParameter(2, 0, dbxpdIn, dbxVariant, 0, 0, 0, 0, nullptr, true);
    });
    // A variant parameter has no type name of its own: the trace shows it,
    // and the statement runs as it would without a trace (inlined as NULL;
    // a server-prepared statement cannot bind a variant).
    if (!prepared) {
      EXPECT_EQ(run.Result, DBXERR_NONE) << run.Error();
    }
    TRun ok = Run(conn, "SELECT ?", [&](TNxSQLCommand& command) {
      command.setParameter(1, 0, dbxpdIn, dbxAnsiString, 0, 0, 0, 4, text, false);
    });
    EXPECT_EQ(ok.Result, DBXERR_NONE) << ok.Error();
    TRun bad = Run(conn, "SELECT * FROM no_such_table_here");
    EXPECT_EQ(bad.Result, DBXERR_VENDORERROR);
    std::vector<std::string> texts;
    for (const test::TTraceLine& line : log.Get()) texts.push_back(line.Text);
    auto has = [&](const std::string& t) {
      return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    // The match is on whole lines, so "Prepare: SELECT ?, ?" does not count. The line must be
    // there with Prepared on and must be missing with it off.
    EXPECT_EQ(has("Prepare: SELECT ?"), prepared);
    EXPECT_TRUE(
        has("Execute: SELECT ?, ?\r\n:1 (String[5],IN) = 'abc' \r\n:2 (Unknown,IN) = <NULL> \r\n"));
    EXPECT_TRUE(has("Execute: SELECT ?\r\n:1 (String[5],IN) = 'abc' \r\n"));
    bool error = false;
    // Only the start of the line and the table's name are looked for, since the rest is the
    // server's own wording.
    for (const std::string& t : texts)
      if (t.rfind("Error: ", 0) == 0 && t.find("no_such_table_here") != std::string::npos)
        error = true;
    EXPECT_TRUE(error);
  });
  // The child's checks do not reach this process; its exit code is 0 only if none of them failed.
  EXPECT_EQ(rc, 0);
}

// ---------------------------------------------------------------------------
// Reconnecting
// ---------------------------------------------------------------------------

std::string ConnectionId(TMyConnection& Conn, TDBXResult& Result) {
  // Gives the number of the server session, which changes when the connection is opened anew. If
  // prepare or execute fails, the returned text is the error message instead, so callers look at
  // Result first.
  auto command = Conn.CreateCommand();
  TNxSQLCursor* cursor = nullptr;
  Result = command->prepare(u"SELECT CONNECTION_ID()", 0);
  if (Result == DBXERR_NONE) Result = command->execute(cursor);
  if (Result != DBXERR_NONE || cursor == nullptr || cursor->next() != DBXERR_NONE)
    return A(command->SQLCursor()->ErrorMsg());
  return ReadText(*cursor, 1);
}

TEST_P(CursorServer, AStatementCutAfterItRanIsNotRunAgain) {
  if (GetParam().Prepared) GTEST_SKIP() << "the text form covers the cut; prepared runs alike";
  const std::string table = Table("a INT");
  test::LoopbackRelay relay(Env().Host, Env().Port);
  ASSERT_TRUE(relay.Listening());
  TMyConnection& conn = Connect({}, 280, "127.0.0.1:" + std::to_string(relay.Port()));
  TDBXResult result;
  const std::string before = ConnectionId(conn, result);
  ASSERT_EQ(result, DBXERR_NONE) << before;
  auto command = conn.CreateCommand();
  ASSERT_EQ(command->prepare(U("INSERT INTO " + table + " VALUES (1)"), 0), DBXERR_NONE);
  // Armed only now, after the prepare and the id query, so that the next packet from the client is
  // the INSERT's. The relay passes it on and then cuts the line.
  relay.CutAfterNextClientPacket();
  TNxSQLCursor* cursor = nullptr;
  EXPECT_EQ(command->execute(cursor), DBXERR_VENDORERROR);
  EXPECT_NE(A(command->SQLCursor()->ErrorMsg()).find("Lost connection"), std::string::npos)
      << A(command->SQLCursor()->ErrorMsg());
  EXPECT_EQ(relay.Cuts(), 1);
  // The server ran the INSERT although the client got an error. A second row would mean that the
  // client had sent it again after reconnecting. The count does not go through the relay.
  EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table), "1");
  // The next statement reconnects by itself, which the new session number proves; the count after
  // it shows that the reconnect did not bring the INSERT back.
  const std::string after = ConnectionId(conn, result);
  ASSERT_EQ(result, DBXERR_NONE) << after;
  EXPECT_NE(after, before);
  EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table), "1");
}

// With Reconnect off a lost connection stays lost: the statements after it
// fail with a lost-connection error, whether the cut came while a statement
// ran or while the session was idle, and nothing runs on a new session
// (none is opened) until the caller connects again.
TEST_P(CursorServer, ALostConnectionStaysLostWithoutReconnect) {
  const std::string table = Table("a INT");
  for (const bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "killed while idle" : "cut while a statement ran");
    test::LoopbackRelay relay(Env().Host, Env().Port);
    ASSERT_TRUE(relay.Listening());
    TMyConnection& conn = Connect({{u"Reconnect", u"False"}}, 280,
                                  "127.0.0.1:" + std::to_string(relay.Port()));
    TDBXResult result;
    const std::string before = ConnectionId(conn, result);
    ASSERT_EQ(result, DBXERR_NONE) << before;
    // Both rounds use one table, so each starts from the count it finds: 0 in the first round and
    // 1 in the second, after the INSERT that got through before the cut.
    const std::string rows = RefScalar("SELECT COUNT(*) FROM " + table);
    auto insert = conn.CreateCommand();
    ASSERT_EQ(insert->prepare(U("INSERT INTO " + table + " VALUES (1)"), 0), DBXERR_NONE);
    if (idle) {
      Ref("KILL " + before);
      // KILL only asks the session to end, so the loop waits until it has left the process list,
      // for about 100 * 20 ms = 2 seconds of sleep at most.
      for (int i = 0; i < 100 &&
                      RefScalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                before) != "0";
           ++i)
        std::this_thread::sleep_for(20ms);
    } else {
      relay.CutAfterNextClientPacket();
    }
    TNxSQLCursor* cursor = nullptr;
    EXPECT_EQ(insert->execute(cursor), DBXERR_VENDORERROR);
    // The killed session never saw the INSERT, so the count stays at 1 in the idle round. The cut
    // came after the server had the INSERT, so there the count goes from 0 to 1.
    const std::string inserted = idle ? rows : std::to_string(std::stoi(rows) + 1);
    EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table), inserted);
    // Tried twice, because a client could fail the first statement and quietly reconnect for the
    // second.
    for (int i = 0; i < 2; ++i) {
      TRun next = Run(conn, "INSERT INTO " + table + " VALUES (2)");
      EXPECT_EQ(next.Result, DBXERR_VENDORERROR);
      EXPECT_TRUE(next.Error().find("gone away") != std::string::npos ||
                  next.Error().find("Lost connection") != std::string::npos)
          << next.Error();
    }
    // Counts the connections the relay took. One means that no new connection was even tried; the
    // unchanged count below shows that no value 2 was stored.
    EXPECT_EQ(relay.Accepted(), 1);
    EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table), inserted);
  }
}

TEST_P(CursorServer, AStatementAfterAKillRunsOnceOnANewSession) {
  if (GetParam().Mode != mDirect) GTEST_SKIP() << "the idle check is the Direct session's";
  const std::string table = Table("a INT");
  TMyConnection& conn = Connect();
  TDBXResult result;
  const std::string before = ConnectionId(conn, result);
  ASSERT_EQ(result, DBXERR_NONE) << before;
  Ref("KILL " + before);
  // Waits until the session is really gone, so that the INSERT meets a closed connection and not
  // one that is about to close.
  for (int i = 0;
       i < 100 &&
       RefScalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + before) != "0";
       ++i)
    std::this_thread::sleep_for(20ms);
  TRun insert = Run(conn, "INSERT INTO " + table + " VALUES (1)");
  EXPECT_EQ(insert.Result, DBXERR_NONE) << insert.Error();
  // One row shows both that the INSERT was carried over to the new session and that it was not
  // sent twice.
  EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table), "1");
  const std::string after = ConnectionId(conn, result);
  ASSERT_EQ(result, DBXERR_NONE) << after;
  EXPECT_NE(after, before);
}

// A statement prepared on the server belongs to the session it was prepared
// on. After a KILL the connection reconnects and runs the statement once
// more, which must fail with a clear error instead of reaching into the
// session that is gone (Direct: "not prepared", without reconnecting again;
// the client library reports a lost connection). A statement prepared anew
// runs on the new session; freeing the stale statements is harmless.
TEST_P(CursorServer, AServerPreparedStatementDoesNotOutliveItsSession) {
  if (!GetParam().Prepared) GTEST_SKIP() << "text statements are built anew at every execute";
  const bool direct = GetParam().Mode == mDirect;
  const std::string table = Table("a INT");
  TMyConnection& conn = Connect();
  TDBXResult result;
  const std::string before = ConnectionId(conn, result);
  ASSERT_EQ(result, DBXERR_NONE) << before;
  auto command = conn.CreateCommand();
  ASSERT_EQ(command->prepare(U("INSERT INTO " + table + " VALUES (1)"), 0), DBXERR_NONE)
      << A(command->SQLCursor()->ErrorMsg());
  TNxSQLCursor* cursor = nullptr;
  ASSERT_EQ(command->execute(cursor), DBXERR_NONE) << A(command->SQLCursor()->ErrorMsg());
  // Prepared on the old session but never executed. Its value 9 would stand out in the sum below,
  // and it is kept alive so that it can be freed after the session has changed.
  auto stale = conn.CreateCommand();
  ASSERT_EQ(stale->prepare(U("INSERT INTO " + table + " VALUES (9)"), 0), DBXERR_NONE)
      << A(stale->SQLCursor()->ErrorMsg());

  Ref("KILL " + before);
  for (int i = 0;
       i < 100 &&
       RefScalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + before) != "0";
       ++i)
    std::this_thread::sleep_for(20ms);
  std::string session;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("execute " + std::to_string(round + 1) + " after the KILL");
    EXPECT_EQ(command->execute(cursor), DBXERR_VENDORERROR);
    const std::string error = A(command->SQLCursor()->ErrorMsg());
    EXPECT_NE(error.find(direct ? "Statement not prepared" : "Lost connection"),
              std::string::npos)
        << error;
    const std::string now = ConnectionId(conn, result);
    ASSERT_EQ(result, DBXERR_NONE) << now;
    EXPECT_NE(now, before);
    // In Direct mode the first failed execute has already brought a new session, so the second
    // must leave it in place. The client library may reconnect in each round, so its numbers are
    // not compared.
    if (direct && round == 1) {
      EXPECT_EQ(now, session);
    }
    session = now;
  }
  EXPECT_EQ(RefScalar("SELECT COUNT(*) FROM " + table), "1");

  // Prepared anew, the statement runs on the new session.
  auto fresh = conn.CreateCommand();
  ASSERT_EQ(fresh->prepare(U("INSERT INTO " + table + " VALUES (2)"), 0), DBXERR_NONE)
      << A(fresh->SQLCursor()->ErrorMsg());
  EXPECT_EQ(fresh->execute(cursor), DBXERR_NONE) << A(fresh->SQLCursor()->ErrorMsg());
  // 1 from before the KILL plus 2 from the new statement. A repeat of the old one would give 4 or
  // more.
  EXPECT_EQ(RefScalar("SELECT SUM(a) FROM " + table), "3");
  stale.reset();
  command.reset();
  // The same session answers after both old statements were freed, so closing them neither broke
  // the connection nor caused another reconnect.
  EXPECT_EQ(ConnectionId(conn, result), session);
}

// ---------------------------------------------------------------------------
// The embedded server, in this process alone
// ---------------------------------------------------------------------------

// Connects c as root to the embedded server on the private folder Dir,
// with the further options given (name, value).
void ConnectEmbedded(
    TMyConnection& c, const std::string& Dir,
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> Options = {}) {
  // The server's arguments are separated by line breaks inside the quoted Params value.
  // --no-defaults keeps option files of the machine out, and utf8mb4 is needed because the lengths
  // in Columns count four bytes a character.
  const std::u16string params =
      U("Params=\"--no-defaults\n--datadir=" + Dir + "/data\n--tmpdir=" + Dir +
        "/tmp\n--character-set-server=utf8mb4\"");
  TConvertedOption o = ConvertOption(u"Custom String", params);
  ASSERT_EQ(c.SetOption(o.OptionID, OptionArgument(o.Value)), DBXERR_NONE);
  for (auto [name, value] : Options) {
    o = ConvertOption(name, value);
    ASSERT_EQ(c.SetOption(o.OptionID, OptionArgument(o.Value)), DBXERR_NONE) << A(name);
  }
  ASSERT_EQ(c.connect(u"", u"root", u""), DBXERR_NONE) << A(c.ErrorMsg());
}

TEST(CursorEmbedded, EveryTypeDescribedAndReadWithPreparedOffAndOn) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  const test::ServerEnv& env = test::ServerEnv::Get();
  const std::string dir = env.PrivateEmbeddedFolder("cursor");
  ASSERT_FALSE(dir.empty());
  void* handle = nullptr;
  getSQLDriverMySQL(u"libmysqld.dll", nullptr, &handle);
  // The handle is first read as TNxSQLObject and only then cast down to the driver. A direct cast
  // from void* would not adjust the address if the base did not lie at the start of the driver
  // object.
  TNxSQLDriver* driver = AcquireSQLDriver(
      [handle] { return static_cast<TNxSQLDriver*>(static_cast<TNxSQLObject*>(handle)); });
  {
    // Lives in a block of its own, so the connection is destroyed before ReleaseSQLDriver is
    // called for the driver that made it.
    std::unique_ptr<TNxSQLConnection> conn = driver->CreateConnection();
    auto& c = static_cast<TMyConnection&>(*conn);
    // An ASSERT inside ConnectEmbedded returns only from that function; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ConnectEmbedded(c, dir));
    std::string columns, values;
    const int n = ColumnList(columns, values);
    for (const std::string& sql :
         {std::string("CREATE DATABASE e"), "CREATE TABLE e.t (" + columns + ") ENGINE=InnoDB",
          "INSERT INTO e.t VALUES (" + values + ")"}) {
      auto command = c.CreateCommand();
      TNxSQLCursor* cursor = nullptr;
      ASSERT_EQ(command->prepare(U(sql), 0), DBXERR_NONE);
      ASSERT_EQ(command->execute(cursor), DBXERR_NONE) << A(command->SQLCursor()->ErrorMsg());
    }
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(prepared ? "prepared" : "text");
      // Set before the command is created, so one connection serves both rounds and the same
      // stored row is read in both forms.
      c.SetOption(coPrepared, prepared);
      auto command = c.CreateCommand();
      TNxSQLCursor* cursor = nullptr;
      ASSERT_EQ(command->prepare(u"SELECT * FROM e.t", 0), DBXERR_NONE);
      ASSERT_EQ(command->execute(cursor), DBXERR_NONE) << A(command->SQLCursor()->ErrorMsg());
      ASSERT_NE(cursor, nullptr);
      ASSERT_EQ(cursor->next(), DBXERR_NONE);
      for (int32_t i = 1; i <= n; ++i) {
        const TColumn& col = Columns[i - 1];
        SCOPED_TRACE(col.Type);
        uint16_t type = 0, subType = 0;
        int32_t length = 0;
        cursor->getColumnType(i, type, subType);
        cursor->getColumnLength(i, length);
        EXPECT_EQ(type, col.DBXType);
        EXPECT_EQ(length, col.Length);
        EXPECT_EQ(ReadText(*cursor, i), col.Text);
      }
    }
    EXPECT_EQ(c.disconnect(), DBXERR_NONE);
  }
  ReleaseSQLDriver(driver);
}

// A suite of its own: the embedded server starts once a process.
TEST(CursorEmbeddedRows, ValuesOfManyRowsReadForwardOnlyAreTheServers) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  const test::ServerEnv& env = test::ServerEnv::Get();
  const std::string dir = env.PrivateEmbeddedFolder("cursorrows");
  ASSERT_FALSE(dir.empty());
  void* handle = nullptr;
  getSQLDriverMySQL(u"libmysqld.dll", nullptr, &handle);
  TNxSQLDriver* driver = AcquireSQLDriver(
      [handle] { return static_cast<TNxSQLDriver*>(static_cast<TNxSQLObject*>(handle)); });
  {
    std::unique_ptr<TNxSQLConnection> conn = driver->CreateConnection();
    auto& c = static_cast<TMyConnection&>(*conn);
    ASSERT_NO_FATAL_FAILURE(ConnectEmbedded(c, dir, {{u"FetchAll", u"False"}}));
    const TStreamTable t;
    for (const std::string& sql : {std::string("CREATE DATABASE e"),
                                   "CREATE TABLE e.t (" + t.Columns + ") ENGINE=InnoDB",
                                   t.Fill("e.t", "e.")}) {
      auto command = c.CreateCommand();
      TNxSQLCursor* cursor = nullptr;
      ASSERT_EQ(command->prepare(U(sql), 0), DBXERR_NONE);
      ASSERT_EQ(command->execute(cursor), DBXERR_NONE) << A(command->SQLCursor()->ErrorMsg());
    }
    // The server's texts, read as texts through the same connection.
    test::TRefRows expected;
    {
      // In a block of its own, so this command is gone before the comparison starts. With FetchAll
      // off, rows left unread would still occupy the connection.
      auto command = c.CreateCommand();
      TNxSQLCursor* cursor = nullptr;
      ASSERT_EQ(command->prepare(U("SELECT k" + t.Refs + " FROM e.t ORDER BY k"), 0),
                DBXERR_NONE);
      ASSERT_EQ(command->execute(cursor), DBXERR_NONE) << A(command->SQLCursor()->ErrorMsg());
      ASSERT_NE(cursor, nullptr);
      while (cursor->next() == DBXERR_NONE) {
        // Starts with one empty entry in the place of k, which is not read. Column 2 of this query
        // then lands at index 1, where ExpectStreamedRows looks for the first stream column.
        test::TRefRow row(1);
        for (int32_t i = 2; i <= static_cast<int32_t>(std::size(StreamColumns)) + 1; ++i) {
          const std::string text = ReadText(*cursor, i);
          // ReadText gives a null as the word "NULL", which is turned back into an empty optional.
          // No stored text can be mistaken for it: the only free text column starts each value
          // with "row ".
          row.push_back(text == "NULL" ? std::nullopt : std::optional<std::string>(text));
        }
        expected.push_back(std::move(row));
      }
    }
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(prepared ? "prepared" : "text");
      c.SetOption(coPrepared, prepared);
      ExpectStreamedRows(c, "e.t", expected);
    }
    EXPECT_EQ(c.disconnect(), DBXERR_NONE);
  }
  ReleaseSQLDriver(driver);
}

}  // namespace
}  // namespace nx
