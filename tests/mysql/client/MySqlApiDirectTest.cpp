// The client interface over the Direct engine against the real test server:
// every column type by text and binary protocol, multi-statement results,
// prepared statements with every parameter type, errors, the process-wide
// send lock and large values over compression.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlTestCommand.h"
#include "platform/FMTBcd.h"
#include "platform/FormatSettings.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using test::TRefRow;
using test::TRefRows;
using namespace std::chrono_literals;

// Bit tested in TMYSQL_FIELD::Flags by ExpectBinary. The same wire bytes mean different numbers
// with and without it: FF is 255 for TINYINT UNSIGNED and -1 for TINYINT.
constexpr uint32_t UNSIGNED_FLAG = 32;

std::u16string U(const std::string& s) { return AnsiToUnicode(s); }

// A Direct connection to the test database.
struct TConn {
  TMySQLAPIDirect& Api = MyAPIDirect();
  // Owned by this object and released in the destructor, so a result or statement made from it
  // should be finished with before the TConn goes out of scope.
  PMYSQL H = nullptr;

  // A failed login is recorded with ADD_FAILURE, because the ASSERT macros return from the
  // function and cannot be used in a constructor. The handle stays allocated then, so Error() and
  // the destructor still have something to work on.
  explicit TConn(uint32_t flags = 0) {
    const test::ServerEnv& env = test::ServerEnv::Get();
    H = Api.mysql_init(nullptr);
    // A named variable is needed because mysql_options takes this argument by reference.
    int32_t timeout = 60;
    Api.mysql_options(H, MYSQL_OPT_READ_TIMEOUT, timeout);
    Api.mysql_options(H, MYSQL_SET_CHARSET_NAME, u"utf8mb4");
    // Goes with the utf8mb4 option above: the tests send and compare raw UTF-8 bytes, among them
    // four-byte sequences such as F0 9F 98 80.
    Api.SetIsUTF8(H, true);
    if (Api.mysql_real_connect(H, U(env.Host), U(env.Main.User), U(env.Main.Password),
                               U(env.Database), env.Port, u"", flags) == nullptr)
      ADD_FAILURE() << Error();
  }
  ~TConn() { Api.mysql_close(H); }

  // Reads what the handle stores at this moment. Call it before the next command on the same
  // handle, since a later success resets the code, as the ping in ErrorsAreKeptOnTheHandles shows.
  std::string Error() {
    return std::to_string(Api.mysql_errno(H)) + ": " + UnicodeToAnsi(Api.mysql_error(H));
  }
  // Runs one statement and throws its rows away. It handles a single result, so text with several
  // statements needs the loop in MultiStatementResultsToTheEnd instead. A failure is already
  // reported when false comes back; callers wrap it in ASSERT_TRUE just to stop.
  bool Exec(const std::string& sql) {
    if (Api.mysql_real_query(H, sql.data(), static_cast<uint32_t>(sql.size())) != 0) {
      ADD_FAILURE() << sql << ": " << Error();
      return false;
    }
    // A null result is normal for statements without columns, such as INSERT. Otherwise the rows
    // are still on their way from the server and must be read to the end before the connection can
    // take another command.
    if (PMYSQL_RES r = Api.mysql_use_result(H)) {
      while (Api.mysql_fetch_row(r) != nullptr) {
      }
      Api.mysql_free_result(r);
    }
    return true;
  }
  // The rows of the current result, values read through their pointers.
  TRefRows Rows(PMYSQL_RES r) {
    TRefRows rows;
    const uint32_t n = Api.mysql_num_fields(r);
    TLenArr lens(n);
    while (PMYSQL_ROW row = Api.mysql_fetch_row(r)) {
      // Lengths belong to the row just fetched, so they are read again after every fetch. Building
      // the string from pointer and length keeps embedded zero bytes: x'000102' arrives as three
      // bytes, where a C string would stop at once.
      Api._mysql_fetch_lengths(r, lens);
      TRefRow out;
      for (uint32_t i = 0; i < n; ++i) {
        // NULL has to be sorted out before the pointer is used, and it stays distinct from an
        // empty value: vb is an empty string in row 3 of nx_types and nullopt in row 4.
        if (Api._mysql_fetch_value_is_null(row, i)) {
          out.push_back(std::nullopt);
          continue;
        }
        const char* p = static_cast<const char*>(Api._mysql_fetch_value_ptr(r, row, i));
        out.push_back(std::string(p, static_cast<size_t>(lens[i])));
        // The string accessor is a second way to the same value and must agree with pointer plus
        // length, zero bytes included.
        EXPECT_EQ(Api._mysql_fetch_value_str(row, i), *out.back());
      }
      rows.push_back(std::move(out));
    }
    // A null row ends the loop both at the end of the data and on a read error; the error code
    // tells the two apart.
    EXPECT_EQ(Api.mysql_errno(H), 0u) << Error();
    return rows;
  }
  // Returns an empty list after a reported error, for a statement without columns and for a result
  // without rows alike. Check the size before indexing into the answer.
  TRefRows Query(const std::string& sql) {
    if (Api.mysql_real_query(H, sql.data(), static_cast<uint32_t>(sql.size())) != 0) {
      ADD_FAILURE() << sql << ": " << Error();
      return {};
    }
    PMYSQL_RES r = Api.mysql_use_result(H);
    if (r == nullptr) return {};
    TRefRows rows = Rows(r);
    Api.mysql_free_result(r);
    return rows;
  }
};

// Gives each test a second connection through a reference client, so that what the Direct engine
// reads or writes is judged by an independent implementation and not by itself.
class DirectApi : public test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it must
    // be tested here or the reference client would try to connect regardless.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Ref.connect(Env())) << Ref.lastError();
  }
  test::RefClient Ref;
};

// ---------------------------------------------------------------------------
// Every column type
// ---------------------------------------------------------------------------

const char* const kTypesTable =
    "CREATE TEMPORARY TABLE nx_types (id INT PRIMARY KEY,"
    " ti TINYINT, tiu TINYINT UNSIGNED, si SMALLINT, siu SMALLINT UNSIGNED,"
    " mi MEDIUMINT, miu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, bi BIGINT, biu BIGINT UNSIGNED,"
    " de DECIMAL(65,30), f FLOAT, d DOUBLE, b BIT(10), y YEAR,"
    " dt DATE, tm TIME(6), dtm DATETIME(3), ts TIMESTAMP(6) NULL DEFAULT NULL,"
    " c CHAR(10), vc VARCHAR(100), tx TEXT, bn BINARY(4), vb VARBINARY(20), bl BLOB,"
    " e ENUM('a','b'), st SET('x','y','z'), js JSON) CHARACTER SET utf8mb4";

// One row per kind of edge: the low ends, the high ends, zeros with zero dates and short strings,
// and NULL in every column but the key. The order of the values follows the column order of
// kTypesTable, so a new column needs a value in all four rows.
const char* const kTypesRows[] = {
    "(1, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0,"
    " '-12345678901234567890123456789012345.123456789012345678901234567890', -1.5,"
    " -2.2250738585072014e-308, b'0', 1901, '1000-01-01', '-838:59:59.999999',"
    " '1000-01-01 00:00:00.000', '1970-01-02 00:00:00.000001', '', '', '', x'00000000', '', '',"
    " 'a', '', '[]')",
    "(2, 127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295,"
    " 9223372036854775807, 18446744073709551615,"
    " '99999999999999999999999999999999999.999999999999999999999999999999', 3.25e38,"
    " 1.7976931348623157e308, b'1111111111', 2155, '9999-12-31', '838:59:59',"
    " '9999-12-31 23:59:59.999', '2038-01-19 03:14:07.999999', 'ab\xF0\x9F\x98\x80',"
    " '\xC3\xB1\xF0\x9F\x98\x80x', REPEAT('t', 1000), x'DEADBEEF', x'00FF', x'000102',"
    " 'b', 'x,z', '{\"k\": [1, 2]}')",
    "(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, b'1', 2000, '0000-00-00', '25:30:00.5',"
    " '0000-00-00 00:00:00', '0000-00-00 00:00:00', 'x', 'y', 'z', x'01', x'', x'', 'a',"
    " 'y', 'null')",
    "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
};

// Fills with zeros on the left but never cuts: Pad(7, 2) gives "07" and Pad(838, 2) gives "838".
// The max with 0 keeps a longer number from producing a negative count, which would turn into a
// huge size_t.
std::string Pad(uint64_t v, int width) {
  std::string s = std::to_string(v);
  return std::string(static_cast<size_t>(std::max<int>(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Scales microseconds down to the declared number of digits: 999000 with 3 decimals is 999000 /
// 1000 = 999, giving ".999", and 1 with 6 decimals gives ".000001". A count of 0 or above 6 yields
// no fraction at all, not even the point.
std::string Fraction(uint32_t micro, uint32_t decimals) {
  if (decimals == 0 || decimals > 6) return std::string();
  return "." + Pad(micro / static_cast<uint32_t>(std::pow(10, 6 - decimals)), static_cast<int>(decimals));
}

// Copies with memcpy because values lie in the row buffer without alignment, for example the
// microseconds at p + 7; dereferencing a cast pointer there would be undefined behaviour. The
// bytes are taken in the host's order.
template <class T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Checks a binary value against the text the server gives for it.
void ExpectBinary(const TMYSQL_FIELD& f, const uint8_t* p, int32_t len, const std::string& text) {
  const bool uns = (f.Flags & UNSIGNED_FLAG) != 0;
  // Names the column in failure messages. The ASSERT checks below leave this helper alone, so the
  // caller's loop goes on to the next column after a mismatch.
  SCOPED_TRACE(f.Name);
  switch (f.MyType) {
    case FIELD_TYPE_TINY:
      ASSERT_EQ(len, 1);
      EXPECT_EQ(uns ? std::to_string(p[0]) : std::to_string(static_cast<int8_t>(p[0])), text);
      return;
    // YEAR shares the two-byte form of SMALLINT but is read as unsigned whatever its flags say.
    case FIELD_TYPE_SHORT:
    case FIELD_TYPE_YEAR:
      ASSERT_EQ(len, 2);
      EXPECT_EQ(uns || f.MyType == FIELD_TYPE_YEAR ? std::to_string(Get<uint16_t>(p))
                                                   : std::to_string(Get<int16_t>(p)),
                text);
      return;
    // MEDIUMINT travels in four bytes, not three, so -8388608 is already sign-extended and can be
    // read as a plain int32_t.
    case FIELD_TYPE_LONG:
    case FIELD_TYPE_INT24:
      ASSERT_EQ(len, 4);
      EXPECT_EQ(uns ? std::to_string(Get<uint32_t>(p)) : std::to_string(Get<int32_t>(p)), text);
      return;
    case FIELD_TYPE_LONGLONG:
      ASSERT_EQ(len, 8);
      EXPECT_EQ(uns ? std::to_string(Get<uint64_t>(p)) : std::to_string(Get<int64_t>(p)), text);
      return;
    // The text is parsed back to a float and the numbers are compared, since one value can be
    // written in several ways, such as with or without an exponent.
    case FIELD_TYPE_FLOAT:
      ASSERT_EQ(len, 4);
      EXPECT_EQ(Get<float>(p), std::strtof(text.c_str(), nullptr)) << text;
      return;
    case FIELD_TYPE_DOUBLE:
      ASSERT_EQ(len, 8);
      EXPECT_EQ(Get<double>(p), std::strtod(text.c_str(), nullptr)) << text;
      return;
    // The server drops trailing parts that are zero, and the length says what is left: 0 for an
    // all-zero value, 4 for a date, 7 with the time, 11 with microseconds. Each part is therefore
    // read behind a length check and taken as 0 when absent.
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_DATETIME:
    case FIELD_TYPE_TIMESTAMP: {
      ASSERT_TRUE(len == 0 || len == 4 || len == 7 || len == 11) << len;
      const uint32_t y = len ? Get<uint16_t>(p) : 0;
      std::string s = Pad(y, 4) + "-" + Pad(len ? p[2] : 0, 2) + "-" + Pad(len ? p[3] : 0, 2);
      // The column type decides whether a time is printed, not the length. '1000-01-01
      // 00:00:00.000' comes as four bytes, yet its text still ends in " 00:00:00.000" because the
      // column is DATETIME(3).
      if (f.MyType != FIELD_TYPE_DATE) {
        s += " " + Pad(len > 4 ? p[4] : 0, 2) + ":" + Pad(len > 4 ? p[5] : 0, 2) + ":" +
             Pad(len > 4 ? p[6] : 0, 2) + Fraction(len > 7 ? Get<uint32_t>(p + 7) : 0, f.Decimals);
      }
      EXPECT_EQ(s, text);
      return;
    }
    // Layout: a sign byte, four bytes of days, then hours, minutes and seconds, and optionally
    // four bytes of microseconds. A zero time has length 0.
    case FIELD_TYPE_TIME: {
      ASSERT_TRUE(len == 0 || len == 8 || len == 12) << len;
      const bool neg = len ? p[0] != 0 : false;
      // Days are folded back into hours, as the text form has no day part: -838:59:59.999999 is
      // sent as 34 days and 22 hours, and 34 * 24 + 22 = 838. Likewise 25:30:00.5 is 1 day and 1
      // hour.
      const uint64_t hours = len ? uint64_t{Get<uint32_t>(p + 1)} * 24 + p[5] : 0;
      const std::string s = std::string(neg ? "-" : "") + Pad(hours, 2) + ":" +
                            Pad(len ? p[6] : 0, 2) + ":" + Pad(len ? p[7] : 0, 2) +
                            Fraction(len > 8 ? Get<uint32_t>(p + 8) : 0, f.Decimals);
      EXPECT_EQ(s, text);
      return;
    }
    // Decimals, strings, blobs, BIT and the like have the same bytes in both protocols, so they
    // are compared as they are, with the explicit length because zero bytes may occur.
    default:
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)), text);
      return;
  }
}

// Reads one table twice, as text and as binary, and holds both against the reference client's
// answer. The temporary table is visible just to the session that created it, which is why the
// reference connection builds its own.
TEST_F(DirectApi, EveryColumnTypeByTextAndBinaryProtocol) {
  TConn c;
  ASSERT_TRUE(c.Exec(kTypesTable));
  for (const char* row : kTypesRows) ASSERT_TRUE(c.Exec(std::string("INSERT INTO nx_types VALUES ") + row));
  // What the server says the values are, read by the vendor's client from a
  // copy of the table.
  ASSERT_TRUE(Ref.exec(std::string(kTypesTable)));
  for (const char* row : kTypesRows)
    ASSERT_TRUE(Ref.exec(std::string("INSERT INTO nx_types VALUES ") + row)) << Ref.lastError();
  // The sort matters: rows are matched by position, so both clients need them in the same order.
  const std::optional<TRefRows> expected = Ref.query("SELECT * FROM nx_types ORDER BY id");
  ASSERT_TRUE(expected.has_value()) << Ref.lastError();
  ASSERT_EQ(expected->size(), 4u);

  // Text protocol.
  EXPECT_EQ(c.Query("SELECT * FROM nx_types ORDER BY id"), *expected);

  // Binary protocol.
  TMySQLAPIDirect& api = c.Api;
  PMYSQL_STMT st = api.mysql_stmt_init(c.H);
  const std::string sql = "SELECT * FROM nx_types ORDER BY id";
  ASSERT_EQ(api.mysql_stmt_prepare(st, sql.data(), static_cast<uint32_t>(sql.size())), 0)
      << UnicodeToAnsi(api.mysql_stmt_error(st));
  test::TTestCommand cmd;
  ASSERT_EQ(api._mysql_stmt_execute(st, &cmd, true), 0) << UnicodeToAnsi(api.mysql_stmt_error(st));
  TMYSQL_BINDS unused;
  // The call has to come between execute and fetch, but the array stays empty: values are later
  // read straight through _mysql_stmt_fetch_value_ptr rather than copied into bound buffers.
  ASSERT_EQ(api._mysql_stmt_bind_result(st, unused), 0);
  PMYSQL_RES meta = api.mysql_stmt_result_metadata(st);
  const uint32_t n = api.mysql_num_fields(meta);
  // The key plus 28 typed columns. It also protects the indexing of the expected rows by column
  // below.
  ASSERT_EQ(n, 29u);
  std::vector<TMYSQL_FIELD> fields;
  for (uint32_t i = 0; i < n; ++i) fields.push_back(api._mysql_fetch_field_direct(meta, i, true));
  size_t r = 0;
  PMYSQL_ROW row = nullptr;
  TLenArr lens(n);
  // Any non-zero return ends the loop, whether it is the end of the data or an error; the row
  // count and mysql_stmt_errno checked afterwards separate the two.
  while (api._mysql_stmt_fetch(st, row) == 0) {
    ASSERT_LT(r, expected->size());
    api._mysql_stmt_fetch_lengths(row, lens);
    for (uint32_t i = 0; i < n; ++i) {
      const std::optional<std::string>& want = (*expected)[r][i];
      ASSERT_EQ(api._mysql_fetch_value_is_null(row, i), !want.has_value()) << fields[i].Name << r;
      if (!want) continue;
      const auto* p = static_cast<const uint8_t*>(api._mysql_stmt_fetch_value_ptr(st, i));
      ExpectBinary(fields[i], p, lens[i], *want);
    }
    ++r;
  }
  EXPECT_EQ(r, expected->size());
  EXPECT_EQ(api.mysql_stmt_errno(st), 0u);
  api.mysql_stmt_close(st);
  // Shows that the connection is free again: unread packets of the closed statement would make
  // this plain query fail.
  EXPECT_EQ(c.Query("SELECT 7"), (TRefRows{{"7"}}));
}

// ---------------------------------------------------------------------------
// Results, statements and errors
// ---------------------------------------------------------------------------

TEST_F(DirectApi, MultiStatementResultsToTheEnd) {
  // Without this flag the server refuses a text holding several statements separated by
  // semicolons.
  TConn c(CLIENT_MULTI_STATEMENTS);
  TMySQLAPIDirect& api = c.Api;
  const std::string sql =
      "SELECT 1; CREATE TEMPORARY TABLE nx_m (a INT); INSERT INTO nx_m VALUES (1),(2),(3);"
      " SELECT a, 'x' FROM nx_m ORDER BY a";
  ASSERT_EQ(api.mysql_real_query(c.H, sql.data(), static_cast<uint32_t>(sql.size())), 0) << c.Error();
  std::vector<TRefRows> results;
  std::vector<int64_t> affected;
  for (;;) {
    if (PMYSQL_RES r = api.mysql_use_result(c.H)) {
      // Reading a result: the next one must wait.
      EXPECT_EQ(api.mysql_next_result(c.H), CR_COMMANDS_OUT_OF_SYNC);
      // The refused call must not harm the open result: Rows right after it still has to deliver
      // every row and then find the error code back at 0.
      EXPECT_EQ(UnicodeToAnsi(api.mysql_error(c.H)),
                "Commands out of sync;  You can't run this command now\r\nmysql.status = 2");
      results.push_back(c.Rows(r));
      api.mysql_free_result(r);
    } else {
      // No result means a statement without columns, so its row count is kept instead. The loop
      // passes SELECT, CREATE, INSERT, SELECT and ends with two results and the counts 0 and 3.
      affected.push_back(api.mysql_affected_rows(c.H));
    }
    if (!api.mysql_more_results(c.H)) break;
    ASSERT_EQ(api.mysql_next_result(c.H), 0) << c.Error();
  }
  // -1 means that no result is left, as opposed to 0 for another result and a positive code for an
  // error.
  EXPECT_EQ(api.mysql_next_result(c.H), -1);
  EXPECT_EQ(api.mysql_affected_rows(c.H), -1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (TRefRows{{"1"}}));
  EXPECT_EQ(results[1], (TRefRows{{"1", "x"}, {"2", "x"}, {"3", "x"}}));
  EXPECT_EQ(affected, (std::vector<int64_t>{0, 3}));
  // No columns: no result, and the stored error stays as it was.
  ASSERT_EQ(api.mysql_real_query(c.H, "DO 1", 4), 0);
  EXPECT_EQ(api.mysql_use_result(c.H), nullptr);
  EXPECT_EQ(api.mysql_errno(c.H), 0u);
}

TEST_F(DirectApi, PreparedInsertAndSelectWithEveryParameterType) {
  TConn c;
  TMySQLAPIDirect& api = c.Api;
  // An ordinary table, because the reference client reads it back from another session. It is
  // therefore dropped before use, in case an earlier run stopped halfway, and again at the end.
  const std::string table =
      "CREATE TABLE nx_params (id INT, i8 TINYINT, bo TINYINT, i16 SMALLINT, u8 SMALLINT, i32 INT,"
      " u16 INT, i64 BIGINT, u32 BIGINT, sg FLOAT, db DOUBLE, cur DECIMAL(20,4), bcd DECIMAL(30,10),"
      " dt DATE, tm TIME(3), dtm DATETIME(3), at VARCHAR(50), wt VARCHAR(50), memo TEXT,"
      " wmemo TEXT, vb VARBINARY(20), bl LONGBLOB) CHARACTER SET utf8mb4";
  ASSERT_TRUE(c.Exec("DROP TABLE IF EXISTS nx_params"));
  ASSERT_TRUE(c.Exec(table));
  PMYSQL_STMT st = api.mysql_stmt_init(c.H);
  const std::string ins = "INSERT INTO nx_params VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  ASSERT_EQ(api.mysql_stmt_prepare(st, ins.data(), static_cast<uint32_t>(ins.size())), 0)
      << UnicodeToAnsi(api.mysql_stmt_error(st));
  EXPECT_EQ(api.mysql_stmt_param_count(st), 22u);
  // 70000 is past 65535, so the length no longer fits in two bytes and must go out in the next
  // wider form.
  const std::string blob(70000, '\x01');
  // One prepared statement runs twice, first with values and then with NULLs, so nothing from the
  // first run may leak into the second. The parameter types stay the same in both.
  for (int id = 1; id <= 2; ++id) {
    test::TTestCommand cmd;
    const bool nulls = id == 2;
    auto v = [&](const Variant& x) { return nulls ? Variant::Null() : x; };
    cmd.Add(dcInt32, Variant(int32_t{id}));
    cmd.Add(dcInt8, v(Variant(int8_t{-5})));
    cmd.Add(dcBoolean, v(Variant(true)));
    cmd.Add(dcInt16, v(Variant(int16_t{-300})));
    // Unsigned parameters go into signed columns one size wider, where 200, 65535 and 4000000000
    // all fit without turning negative.
    cmd.Add(dcUInt8, v(Variant(uint8_t{200})));
    cmd.Add(dcInt32, v(Variant(int32_t{-70000})));
    cmd.Add(dcUInt16, v(Variant(uint16_t{65535})));
    cmd.Add(dcInt64, v(Variant(int64_t{-9000000000LL})));
    cmd.Add(dcUInt32, v(Variant(uint32_t{4000000000u})));
    cmd.Add(dcSingle, v(Variant(1.5f)));
    cmd.Add(dcDouble, v(Variant(-2.25)));
    // Currency is an integer with four implied decimals: 123456789 stands for 12345.6789.
    cmd.Add(dcCurrency, v(Variant::FromCurrency(123456789)));
    cmd.Add(dcFmtBcd, v(Variant(StrToBcd("-12345.0000000001"))));
    cmd.Add(dcDate, v(Variant::FromDateTime(EncodeDate(2024, 2, 29))));
    cmd.Add(dcTime, v(Variant::FromDateTime(EncodeTime(10, 20, 30, 500))));
    cmd.Add(dcDateTime, v(Variant::FromDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 58, 7))));
    cmd.Add(dcAnsiText, v(Variant("plain")));
    // The second character is a surrogate pair in UTF-16 and must become one four-byte UTF-8
    // sequence; the expected bytes are C3 B1 F0 9F 98 80.
    cmd.Add(dcWideText, v(Variant(u"\u00f1\U0001F600")));
    if (nulls) {
      cmd.Add(dcMemo, Variant::Null());
      cmd.Add(dcWideMemo, Variant::Null());
      cmd.Add(dcVarBytes, Variant::Null());
      cmd.Add(dcBlob, Variant::Null());
    } else {
      cmd.AddBlob(dcMemo, "memo text");
      cmd.AddBlob(dcWideMemo, "wide memo");
      cmd.Add(dcVarBytes, Variant::FromBytes({0, 1, 2, 255}));
      cmd.AddBlob(dcBlob, blob);
    }
    ASSERT_EQ(api._mysql_stmt_execute(st, &cmd, true), 0) << UnicodeToAnsi(api.mysql_stmt_error(st));
    EXPECT_EQ(api.mysql_stmt_affected_rows(st), 1);
  }
  api.mysql_stmt_close(st);
  const std::optional<TRefRows> rows = Ref.query(
      "SELECT id, i8, bo, i16, u8, i32, u16, i64, u32, sg, db, cur, bcd, dt, tm, dtm, at, wt, memo,"
      " wmemo, HEX(vb), LENGTH(bl), bl = REPEAT(x'01', 70000) FROM nx_params ORDER BY id");
  ASSERT_TRUE(rows.has_value()) << Ref.lastError();
  ASSERT_EQ(rows->size(), 2u);
  const TRefRow want{"1", "-5", "1", "-300", "200", "-70000", "65535", "-9000000000", "4000000000",
                     "1.5", "-2.25", "12345.6789", "-12345.0000000001", "2024-02-29",
                     "10:20:30.500", "1999-12-31 23:59:58.007", "plain",
                     "\xC3\xB1\xF0\x9F\x98\x80", "memo text", "wide memo", "000102FF", "70000", "1"};
  EXPECT_EQ((*rows)[0], want);
  // Runs over indexes 1 to 20, from i8 to HEX(vb). The key at 0 is not NULL, and the two values
  // computed from bl are left out.
  for (size_t i = 1; i + 2 < want.size(); ++i) EXPECT_FALSE((*rows)[1][i].has_value()) << i;

  // A prepared SELECT with a parameter, rows in binary form.
  st = api.mysql_stmt_init(c.H);
  const std::string sel = "SELECT at, i64 FROM nx_params WHERE id = ?";
  ASSERT_EQ(api.mysql_stmt_prepare(st, sel.data(), static_cast<uint32_t>(sel.size())), 0);
  test::TTestCommand q;
  q.Add(dcInt32, Variant(int32_t{1}));
  ASSERT_EQ(api._mysql_stmt_execute(st, &q, true), 0) << UnicodeToAnsi(api.mysql_stmt_error(st));
  TMYSQL_BINDS unused;
  ASSERT_EQ(api._mysql_stmt_bind_result(st, unused), 0);
  PMYSQL_ROW row = nullptr;
  ASSERT_EQ(api._mysql_stmt_fetch(st, row), 0);
  EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "plain");
  EXPECT_EQ(Get<int64_t>(static_cast<const uint8_t*>(api._mysql_stmt_fetch_value_ptr(st, 1))),
            -9000000000LL);
  // 100 is the client interface's "no data" code: the single row has been read, and the statement
  // can be executed again.
  EXPECT_EQ(api._mysql_stmt_fetch(st, row), 100);
  // A type the binary format has no encoding for.
  test::TTestCommand bad;
  bad.Add(dcSqlTimeStampOffset, Variant(int32_t{1}));
  EXPECT_NE(api._mysql_stmt_execute(st, &bad, true), 0);
  // The same type code is shown in hexadecimal and in decimal, $19 being 25. The problem is
  // reported through the statement's error text, not thrown.
  EXPECT_EQ(UnicodeToAnsi(api.mysql_stmt_error(st)), "Invalid internal field type $19 (25)");
  api.mysql_stmt_close(st);
  EXPECT_TRUE(c.Exec("DROP TABLE nx_params"));
}

TEST_F(DirectApi, ErrorsAreKeptOnTheHandles) {
  TConn c;
  TMySQLAPIDirect& api = c.Api;
  // The server's error number is itself the return value, and the third argument is the length in
  // bytes, 7 for this text.
  EXPECT_EQ(api.mysql_real_query(c.H, "SELEC 1", 7), 1064);
  EXPECT_EQ(api.mysql_errno(c.H), 1064u);
  EXPECT_TRUE(api.mysql_isservererror(c.H));
  EXPECT_NE(UnicodeToAnsi(api.mysql_error(c.H)).find("SQL syntax"), std::string::npos);
  EXPECT_EQ(api.mysql_ping(c.H), 0);
  EXPECT_EQ(api.mysql_errno(c.H), 0u);

  PMYSQL_STMT st = api.mysql_stmt_init(c.H);
  TMYSQL_BINDS unused;
  // The statement exists but was never prepared. The client detects this by itself, hence a code
  // in the 2000 range and false from mysql_stmt_isservererror, while the failed prepare below
  // brings a server code.
  EXPECT_NE(api._mysql_stmt_bind_result(st, unused), 0);
  EXPECT_EQ(api.mysql_stmt_errno(st), 2029u);
  EXPECT_EQ(UnicodeToAnsi(api.mysql_stmt_error(st)), "Statement not prepared");
  EXPECT_FALSE(api.mysql_stmt_isservererror(st));
  EXPECT_EQ(api.mysql_stmt_prepare(st, "SELECT nope FROM nowhere", 24), 1146);
  EXPECT_TRUE(api.mysql_stmt_isservererror(st));
  api.mysql_stmt_close(st);

  // Row numbers outside the kept rows are not a quiet nil.
  ASSERT_EQ(api.mysql_real_query(c.H, "SELECT 1", 8), 0);
  PMYSQL_RES r = api.mysql_use_result(c.H);
  ASSERT_NE(r, nullptr);
  // A result already handed out is not given a second time, so one handle never has two owners.
  EXPECT_EQ(api.mysql_use_result(c.H), nullptr);
  EXPECT_THROW(api._mysql_read_row(r, 5), ArgumentException);
  api.mysql_free_result(r);

  // Closing a connection whose result is still open leaves a result that
  // can still be freed.
  {
    PMYSQL h = api.mysql_init(nullptr);
    const test::ServerEnv& env = Env();
    ASSERT_NE(api.mysql_real_connect(h, U(env.Host), U(env.Main.User), U(env.Main.Password), u"",
                                     env.Port, u"", 0),
              nullptr);
    int32_t compress = 1;
    EXPECT_EQ(api.mysql_options(h, MYSQL_OPT_COMPRESS, compress), 0);
    // Two rows, neither of them fetched, so the result is really unfinished when the connection
    // closes.
    ASSERT_EQ(api.mysql_real_query(h, "SELECT 1 UNION SELECT 2", 23), 0);
    PMYSQL_RES open = api.mysql_use_result(h);
    ASSERT_NE(open, nullptr);
    api.mysql_close(h);
    api.mysql_free_result(open);
  }

  // A connection that fails to log in.
  PMYSQL h = api.mysql_init(nullptr);
  const test::ServerEnv& env = Env();
  EXPECT_EQ(api.mysql_real_connect(h, U(env.Host), U(env.Main.User), u"wrong", u"", env.Port, u"", 0),
            nullptr);
  EXPECT_EQ(api.mysql_errno(h), 1045u);
  // Reuses the handle of the refused login, which must accept another attempt and replace the old
  // error. This time the account asks for an authentication method the Direct engine does not
  // implement.
  EXPECT_EQ(api.mysql_real_connect(h, U(env.Host), U(env.Ed25519.User), U(env.Ed25519.Password),
                                   u"", env.Port, u"", 0),
            nullptr);
  EXPECT_EQ(UnicodeToAnsi(api.mysql_error(h)), "Unsupported auth method: client_ed25519");
  EXPECT_NE(api.mysql_errno(h), 0u);
  api.mysql_close(h);
}

TEST_F(DirectApi, FailedPrepareReleasesTheSendLockForOtherThreads) {
  TConn a;
  // Kept on the heap because the other thread may still be using it when the test gives up; a
  // local object would be destroyed under that thread.
  auto* b = new TConn();
  TMySQLAPIDirect& api = a.Api;
  PMYSQL_STMT st = api.mysql_stmt_init(a.H);
  EXPECT_EQ(api.mysql_stmt_prepare(st, "SELEC nonsense", 14), 1064);
  api.mysql_stmt_close(st);
  // Another connection sends at once from another thread; a leaked lock
  // would hold it, so a watchdog waits instead of the test.
  auto result = std::make_shared<std::promise<int32_t>>();
  std::future<int32_t> done = result->get_future();
  // Detached, since joining a stuck thread would hang the test as well. The lambda holds its own
  // reference to the promise, which therefore outlives this function if need be.
  std::thread([b, result] { result->set_value(b->Api.mysql_real_query(b->H, "SELECT 1", 8)); })
      .detach();
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the query lock was not released";
    return;  // b stays with the stuck thread
  }
  // Once the future is ready the thread has finished its query, so from here on this thread alone
  // uses b.
  EXPECT_EQ(done.get(), 0);
  PMYSQL_RES r = api.mysql_use_result(b->H);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(b->Rows(r), (TRefRows{{"1"}}));
  api.mysql_free_result(r);
  EXPECT_EQ(b->Query("SELECT 2"), (TRefRows{{"2"}}));
  delete b;
}

TEST_F(DirectApi, LargeValueOverCompression) {
  TConn c(CLIENT_COMPRESS);
  EXPECT_EQ(c.Query("SHOW SESSION STATUS LIKE 'Compression'"), (TRefRows{{"Compression", "ON"}}));
  // 17825797 bytes, more than the 16777215 that one protocol packet can carry, so the row is split
  // and has to be joined again on top of decompression.
  const size_t size = 17u * 1024 * 1024 + 5;
  const TRefRows rows = c.Query("SELECT REPEAT('x', " + std::to_string(size) + "), 'tail'");
  ASSERT_EQ(rows.size(), 1u);
  // The server answers NULL with a warning if the string would exceed max_allowed_packet, so this
  // also catches a server set too low.
  ASSERT_TRUE(rows[0][0].has_value());
  EXPECT_EQ(rows[0][0]->size(), size);
  // Any other byte would mean that a packet or compression header ended up inside the value. The
  // short second column then proves that reading goes on at the right place behind the joined
  // packets.
  EXPECT_EQ(rows[0][0]->find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(rows[0][1], "tail");
}

}  // namespace
}  // namespace nx
