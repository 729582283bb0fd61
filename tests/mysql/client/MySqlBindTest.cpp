// Parameter binding of the vendor libraries: the bind records a command's
// parameters become, checked on a library stand-in that keeps what it is
// given, and round trips through the real client library and server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "core/NxAccess.h"
#include "mysql/client/MySqlApi.h"
#include "platform/FMTBcd.h"
#include "platform/FormatSettings.h"
#include "platform/SysUtils.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

// A command that only holds parameters.
class TBindCommand : public TNxCommand {
 public:
  // The overrides return fixed answers, because the tests hand the command straight to the library
  // wrapper and never run it through its own Execute.
  bool GetPrepared() override { return true; }
  void Execute() override {}
  TCursorState GetCursorState() override { return csPrepared; }
  void SetCursorState(TCursorState) override {}
  std::u16string CreateProcCall(const std::u16string& Name, bool, bool) override { return Name; }

  // Parameters are matched to the statement's markers by position, so the order of Add calls in a
  // test is the order of the records it later checks.
  TParamDesc* Add(uint16_t DataType, const Variant& Value, TParamDirection Dir = pdInput) {
    TParamDesc* p = AddParam();
    p->SetDataType(DataType);
    p->SetParamType(Dir);
    p->SetValue(Value);
    return p;
  }
  // Rows of values: the parameter holds one item per row.
  TParamDesc* AddRows(uint16_t DataType, const std::vector<Variant>& Rows) {
    TParamDesc* p = AddParam();
    p->SetDataType(DataType);
    p->SetParamType(pdInput);
    // The values go into one shared array held by the parameter, and Items[r] is the value for row
    // r.
    auto arr = std::make_shared<TVarArrayData>();
    arr->Items = Rows;
    p->SetValueArr(arr);
    // The entry ties the parameter to the command's parameter info. A batch test adds one per
    // column, so two AddRows calls describe rows of two values.
    TDAParamInfo* info = ParamsInfo().Add();
    info->ParamRef = p;
    return p;
  }
  // Makes this the batch command of Owner, running from row Offset, with
  // Count markers.
  void BatchOf(TBindCommand& Owner, int32_t Offset, int32_t Count) {
    // Only the address of Owner is taken, so the owner has to stay alive until the batch has been
    // executed.
    FBatchOwner = &Owner;
    FBatchOffset = Offset;
    // The added parameters get no type and no value; they only make the count agree with the
    // markers. Count is rows times columns: 3 rows of 2 parameters need 6.
    for (int32_t i = 0; i < Count; ++i) AddParam();
  }
};

// What the library was given for one parameter.
struct TSeen {
  bool Null;
  uint32_t Type;
  bool Unsigned;
  // The address as it was bound, kept for comparing only. Read the contents from Bytes, which is a
  // copy and does not depend on how long the bound memory lives.
  const void* Buffer;
  std::vector<uint8_t> Bytes;  // buffer_length bytes at Buffer
};

// A client library stand-in that keeps the bound records.
class TCaptureApi : public TMySQLAPIClient {
 public:
  // The tests never load a library through this class, so the version fields are set by hand. They
  // have to select the MYSQL_BIND503 layout, because the bind override below reads the records as
  // that type.
  TCaptureApi() {
    FClientVer = u"10.11.19";
    FClientStructVer = cv411;
  }
  // The handle is ignored and the test decides the number, which lets a test report more markers
  // than the command has parameters.
  uint32_t mysql_stmt_param_count(PMYSQL_STMT) override { return ParamCount; }
  uint8_t mysql_stmt_bind_param(PMYSQL_STMT, void* bnd) override {
    // Only the latest bind is kept, so the indexes in Seen start at 0 for each call.
    Seen.clear();
    const auto* b = static_cast<const MYSQL_BIND503*>(bnd);
    // The pointer carries no length: ParamCount is the only bound, so at least that many records
    // must have been built.
    for (uint32_t i = 0; i < ParamCount; ++i) {
      // is_null is dereferenced for each record, so the binding code must point it at a flag even
      // for values that are not NULL.
      TSeen s{*b[i].is_null != 0, b[i].buffer_type, b[i].is_unsigned != 0, b[i].buffer, {}};
      // A null buffer leaves Bytes empty, which looks the same as a buffer of length 0; compare
      // Buffer to tell them apart.
      if (b[i].buffer != nullptr) {
        const auto* p = static_cast<const uint8_t*>(b[i].buffer);
        // The copy is taken during the call and covers the full buffer_length. A length that is
        // too large therefore shows up as extra bytes in the test's comparison.
        s.Bytes.assign(p, p + b[i].buffer_length);
      }
      Seen.push_back(std::move(s));
    }
    // A test sets this to a nonzero value to play a library that refuses the binding.
    return BindResult;
  }
  int32_t mysql_stmt_execute(PMYSQL_STMT) override {
    ++Executes;
    return 0;
  }

  // Set this before executing; it has to equal the number of parameters that are bound, which
  // leaves out a result parameter.
  uint32_t ParamCount = 0;
  uint8_t BindResult = 0;
  int Executes = 0;
  std::vector<TSeen> Seen;
};

template <class T>
T As(const TSeen& s) {
  // The size is checked before the copy, so a record of the wrong width is reported and yields a
  // zero value instead of reading too far. memcpy is used because the byte vector holds no object
  // of type T to refer to.
  T v{};
  EXPECT_EQ(s.Bytes.size(), sizeof v);
  if (s.Bytes.size() == sizeof v) std::memcpy(&v, s.Bytes.data(), sizeof v);
  return v;
}

// The string is built from the whole range, so zero bytes stay in it, and a terminator counted in
// the length would appear as an extra character.
std::string Text(const TSeen& s) {
  return std::string(s.Bytes.begin(), s.Bytes.end());
}

PMYSQL_STMT const kStmt = reinterpret_cast<PMYSQL_STMT>(0x1);

TEST(ParamBinding, NumbersTravelInTheirColumnTypes) {
  TBindCommand cmd;
  cmd.Add(dcInt8, Variant(int8_t{-128}));
  cmd.Add(dcInt16, Variant(int16_t{-32768}));
  // 2147483648 does not fit in an int, so the minimum is written as a subtraction whose steps stay
  // in range.
  cmd.Add(dcInt32, Variant(int32_t{-2147483647 - 1}));
  cmd.Add(dcInt64, Variant(std::numeric_limits<int64_t>::min()));
  cmd.Add(dcUInt8, Variant(uint8_t{200}));
  cmd.Add(dcUInt16, Variant(uint16_t{65535}));
  cmd.Add(dcUInt32, Variant(uint32_t{4294967295u}));
  cmd.Add(dcUInt64, Variant(std::numeric_limits<unsigned long long>::max()));
  cmd.Add(dcDouble, Variant(-1.5e300));
  cmd.Add(dcBoolean, Variant(true));
  TCaptureApi api;
  api.ParamCount = 10;
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &cmd, false), 0);
  EXPECT_EQ(api.Executes, 1);
  const auto& s = api.Seen;
  ASSERT_EQ(s.size(), 10u);
  EXPECT_EQ(s[0].Type, FIELD_TYPE_TINY);
  EXPECT_EQ(As<int8_t>(s[0]), -128);
  EXPECT_EQ(s[1].Type, FIELD_TYPE_SHORT);
  EXPECT_EQ(As<int16_t>(s[1]), -32768);
  EXPECT_EQ(s[2].Type, FIELD_TYPE_LONG);
  EXPECT_EQ(As<int32_t>(s[2]), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(s[3].Type, FIELD_TYPE_LONGLONG);
  EXPECT_EQ(As<int64_t>(s[3]), std::numeric_limits<int64_t>::min());
  // Unsigned kinds go as the next wider signed column.
  EXPECT_EQ(s[4].Type, FIELD_TYPE_SHORT);
  // 200 needs the wider column: in one signed byte the same bits would read as -56. As also checks
  // here that the record is two bytes wide.
  EXPECT_EQ(As<uint16_t>(s[4]), 200);
  EXPECT_EQ(s[5].Type, FIELD_TYPE_LONG);
  EXPECT_EQ(As<uint32_t>(s[5]), 65535u);
  EXPECT_EQ(s[6].Type, FIELD_TYPE_LONGLONG);
  EXPECT_EQ(As<int64_t>(s[6]), 4294967295);
  // 4294967295 fits in a signed 64-bit value, so no flag is needed; in 32 signed bits it would
  // have read as -1.
  EXPECT_FALSE(s[6].Unsigned);
  // ... except the widest, which stays unsigned.
  EXPECT_EQ(As<uint64_t>(s[7]), std::numeric_limits<uint64_t>::max());
  // No wider signed column is left for 18446744073709551615, and without the flag its bits would
  // mean -1.
  EXPECT_TRUE(s[7].Unsigned);
  EXPECT_EQ(s[8].Type, FIELD_TYPE_DOUBLE);
  EXPECT_EQ(As<double>(s[8]), -1.5e300);
  EXPECT_EQ(s[9].Type, FIELD_TYPE_TINY);
  EXPECT_EQ(As<uint8_t>(s[9]), 1);
  for (const TSeen& x : s) EXPECT_FALSE(x.Null);
}

TEST(ParamBinding, TextsAndBytes) {
  TBindCommand cmd;
  const std::string ansi = "plain";
  TParamDesc* a = cmd.Add(dcAnsiText, Variant(ansi));
  cmd.Add(dcWideText, Variant(std::u16string(u"grüße")));
  // Zero bytes at the start and in the middle show that the length comes from the value and not
  // from a search for a terminator.
  cmd.Add(dcVarBytes, Variant::FromBytes({0, 1, 0, 2}));
  TParamDesc* fixed = cmd.Add(dcFixedBytes, Variant(std::string("abcdef")));
  fixed->SetSize(100);  // larger than the value: never read past it
  TCaptureApi api;
  api.ParamCount = 4;
  // The last argument picks the encoding of wide text: with false it arrives as UnicodeToAnsi
  // gives it, with true, as in the next test, as UTF-8.
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &cmd, false), 0);
  const auto& s = api.Seen;
  // 8-bit text goes from the value's own storage.
  EXPECT_EQ(s[0].Buffer, a->GetItemPtr(0)->DataPtr());
  EXPECT_EQ(Text(s[0]), "plain");
  EXPECT_EQ(s[0].Type, FIELD_TYPE_VAR_STRING);
  EXPECT_EQ(Text(s[1]), UnicodeToAnsi(u"grüße"));
  EXPECT_EQ(s[2].Bytes, (std::vector<uint8_t>{0, 1, 0, 2}));
  // Six bytes, not 100: the record's length follows the value and not the declared size.
  EXPECT_EQ(Text(s[3]), "abcdef");
}

TEST(ParamBinding, UnicodeTextsGoAsUtf8WithinTheirReservation) {
  TBindCommand cmd;
  cmd.Add(dcAnsiText, Variant(std::string("abc")));
  cmd.Add(dcWideText, Variant(std::u16string(u"€€€")));           // 3 bytes each in UTF-8
  // The four UTF-16 units become six bytes: one for each letter and four for the pair.
  cmd.Add(dcWideMemo, Variant(std::u16string(u"a\U0001D11Eb")));  // a surrogate pair
  TCaptureApi api;
  api.ParamCount = 3;
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &cmd, true), 0);
  const auto& s = api.Seen;
  EXPECT_EQ(Text(s[0]), "abc");
  // Three UTF-16 units become nine bytes. Three bytes per unit is the most UTF-8 can need, since a
  // surrogate pair takes four bytes for its two units.
  EXPECT_EQ(Text(s[1]), "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
  // The literal is split because a hex escape takes in all hex digits that follow: written
  // together, the final b would become part of \x9E.
  EXPECT_EQ(Text(s[2]),
            "a\xF0\x9D\x84\x9E"
            "b");
}

TEST(ParamBinding, DecimalsDatesAndTimes) {
  TBindCommand cmd;
  // A currency is given as an integer count of ten-thousandths, so the lowest 64-bit value stands
  // for -922337203685477.5808.
  cmd.Add(dcCurrency, Variant::FromCurrency(-9223372036854775807LL - 1));
  // With 29 significant digits the number is beyond what a double can hold, so a detour through
  // floating point would change the text checked below.
  cmd.Add(dcFmtBcd, Variant(StrToBcd("-12345678901234567890.123456789")));
  TDateTime date = EncodeDate(2024, 2, 29);
  cmd.Add(dcDate, Variant::FromDateTime(date));
  cmd.Add(dcTime, Variant::FromDateTime(EncodeTime(10, 20, 30, 500)));
  cmd.Add(dcDateTime, Variant::FromDateTime(date + EncodeTime(23, 59, 58, 123)));
  TCaptureApi api;
  api.ParamCount = 5;
  // The decimal separator of the format settings never reaches the server.
  const TFormatSettings saved = *GetFormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = u',';
  // The settings are shared by later tests. The result is therefore stored first and the saved
  // settings are put back before ASSERT_EQ, which leaves the test at once when it fails.
  SetFormatSettings(comma);
  const int32_t res = api._mysql_stmt_execute(kStmt, &cmd, false);
  SetFormatSettings(saved);
  ASSERT_EQ(res, 0);
  const auto& s = api.Seen;
  EXPECT_EQ(Text(s[0]), "-922337203685477.5808");
  EXPECT_EQ(s[0].Type, FIELD_TYPE_VAR_STRING);
  EXPECT_EQ(Text(s[1]), "-12345678901234567890.123456789");
  const MYSQL_TIME d = As<MYSQL_TIME>(s[2]);
  EXPECT_EQ(s[2].Type, FIELD_TYPE_DATE);
  // The fields are folded into one number to compare them together: 2024 * 10000 + 2 * 100 + 29 =
  // 20240229.
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20240229u);
  const MYSQL_TIME t = As<MYSQL_TIME>(s[3]);
  EXPECT_EQ(s[3].Type, FIELD_TYPE_TIME);
  EXPECT_EQ(t.year + t.month + t.day, 0u);
  EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 102030u);
  // second_part counts microseconds, so the 500 milliseconds encoded above arrive as 500000.
  EXPECT_EQ(t.second_part, 500000u);
  EXPECT_EQ(t.time_type, 2u);  // a time of day
  const MYSQL_TIME dt = As<MYSQL_TIME>(s[4]);
  // Day 29 at 23:59:58 folds to 29000000 + 230000 + 5900 + 58 = 29235958.
  EXPECT_EQ(dt.day * 1000000 + dt.hour * 10000 + dt.minute * 100 + dt.second, 29235958u);
  EXPECT_EQ(dt.second_part, 123000u);
  EXPECT_EQ(dt.time_type, MYSQL_TIMESTAMP_DATETIME);
}

TEST(ParamBinding, NullsLeaveZeroBytesAndSetTheirFlag) {
  TBindCommand cmd;
  cmd.Add(dcInt32, Variant::Null());
  cmd.Add(dcWideText, Variant::Null());
  // A value after two NULLs shows that they neither shift the later records nor leave their flag
  // set on them.
  cmd.Add(dcInt32, Variant(int32_t{7}));
  TCaptureApi api;
  api.ParamCount = 3;
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &cmd, true), 0);
  const auto& s = api.Seen;
  EXPECT_TRUE(s[0].Null);
  // A NULL of a fixed-width type still has its four bytes, cleared, while the NULL text below
  // takes up none.
  EXPECT_EQ(s[0].Bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(s[1].Null);
  EXPECT_TRUE(s[1].Bytes.empty());
  EXPECT_FALSE(s[2].Null);
  EXPECT_EQ(As<int32_t>(s[2]), 7);
}

TEST(ParamBinding, BlobsGoFromTheirContent) {
  TBindCommand cmd;
  TParamDesc* p = cmd.AddParam();
  p->SetDataType(dcBlob);
  p->CheckObject();
  // The cast holds only because the type was set to dcBlob before CheckObject provided the object.
  auto* blob = static_cast<TBlob*>(p->GetObject());
  // The arguments are position, count and data. Two writes, at 0 and 3, have to arrive as one
  // value of five bytes.
  blob->Write(0, 3, "xyz");
  blob->Write(3, 2, "01");
  // The content was written through the object and not with SetValue, so the parameter is marked
  // as not null by hand.
  p->SetNull(false);
  TCaptureApi api;
  api.ParamCount = 1;
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &cmd, false), 0);
  EXPECT_EQ(Text(api.Seen[0]), "xyz01");
  // Bytes go as binary: the server converts nothing.
  EXPECT_EQ(api.Seen[0].Type, FIELD_TYPE_BLOB);
}

TEST(ParamBinding, AResultParameterIsNotBound) {
  TBindCommand cmd;
  cmd.Add(dcInt32, Variant::Null(), pdResult);
  cmd.Add(dcInt32, Variant(int32_t{5}));
  TCaptureApi api;
  // The command has two parameters but the statement one marker. The result parameter is skipped,
  // so record 0 belongs to the second parameter.
  api.ParamCount = 1;
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &cmd, false), 0);
  ASSERT_EQ(api.Seen.size(), 1u);
  EXPECT_EQ(As<int32_t>(api.Seen[0]), 5);
}

TEST(ParamBinding, NoParametersNoBinding) {
  TBindCommand cmd;
  TCaptureApi api;
  // ParamCount keeps its default of 0, which agrees with the empty command, and the statement must
  // still run once.
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &cmd, false), 0);
  EXPECT_TRUE(api.Seen.empty());
  EXPECT_EQ(api.Executes, 1);
}

TEST(ParamBinding, AFailedBindDoesNotExecute) {
  TBindCommand cmd;
  cmd.Add(dcInt32, Variant(int32_t{1}));
  TCaptureApi api;
  api.ParamCount = 1;
  api.BindResult = 1;
  // The library's bind result is handed back to the caller unchanged, and the execute call is not
  // reached.
  EXPECT_EQ(api._mysql_stmt_execute(kStmt, &cmd, false), 1);
  EXPECT_EQ(api.Executes, 0);
}

TEST(ParamBinding, BatchRowsComeFromTheOwnersParameters) {
  TBindCommand owner;
  owner.AddRows(dcInt32, {Variant(int32_t{10}), Variant(int32_t{11}), Variant(int32_t{12}),
                          Variant(int32_t{13})});
  owner.AddRows(dcWideText, {Variant(u"a"), Variant::Null(), Variant(u"ccc"), Variant(u"d")});
  TBindCommand batch;
  // Record i takes parameter i % 2 of row 1 + i / 2. Six markers thus cover rows 1 to 3, and the
  // 10 and "a" of row 0 must not appear.
  batch.BatchOf(owner, 1, 6);  // rows 1 to 3
  TCaptureApi api;
  api.ParamCount = 6;
  ASSERT_EQ(api._mysql_stmt_execute(kStmt, &batch, true), 0);
  const auto& s = api.Seen;
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(As<int32_t>(s[0]), 11);
  EXPECT_TRUE(s[1].Null);  // the NULL of row 1 is sent as NULL
  EXPECT_EQ(As<int32_t>(s[2]), 12);
  EXPECT_EQ(Text(s[3]), "ccc");
  EXPECT_EQ(As<int32_t>(s[4]), 13);  // record 4: parameter 0 of row 1 + 2
  EXPECT_EQ(Text(s[5]), "d");
}

TEST(ParamBinding, FaultsAreAssertionFailures) {
  struct Case {
    const char* Name;
    std::function<void(TBindCommand&)> Setup;
    uint32_t Count;
    // The message is compared in full, so a change to its wording or to the position it reports
    // has to be repeated here.
    std::string Message;
  };
  const Case cases[] = {
      {"count mismatch", [](TBindCommand& c) { c.Add(dcInt32, Variant(int32_t{1})); }, 2,
       "Assertion failure (MySqlApi, line 1902)"},
      {"unknown type", [](TBindCommand& c) { c.Add(dcSqlTimeStampOffset, Variant(int32_t{1})); }, 1,
       "Invalid internal field type $19 (25) (MySqlApi, line 1754)"},
      {"blob without object",
       [](TBindCommand& c) {
         TParamDesc* p = c.AddParam();
         p->SetDataType(dcBlob);
         p->SetValue(Variant::FromObject(nullptr));
         // Marked as not null, so that the value is not treated as a NULL and the missing object
         // is noticed.
         p->SetNull(false);
       },
       1, "Assertion failure (MySqlApi, line 1800)"},
  };
  for (const Case& c : cases) {
    TBindCommand cmd;
    c.Setup(cmd);
    TCaptureApi api;
    api.ParamCount = c.Count;
    try {
      api._mysql_stmt_execute(kStmt, &cmd, false);
      // Reached only when nothing was thrown. Exceptions of other types are not caught here, and
      // GoogleTest reports them as a failure of the test.
      ADD_FAILURE() << c.Name;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Name;
    }
    EXPECT_EQ(api.Executes, 0) << c.Name;
  }
}

// ---------------------------------------------------------------------------
// Round trips through the client library and the test server
// ---------------------------------------------------------------------------

using TRow = std::vector<std::optional<std::string>>;

// Connects to the test server for each test and offers short helpers for SQL. Helpers that use
// ASSERT only return from themselves on failure, so the tests wrap them in ASSERT_NO_FATAL_FAILURE
// to stop as well.
class BindServer : public test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or fatal failure in the base only ends the base's SetUp, so it has to be checked here
    // before connecting.
    if (IsSkipped() || HasFatalFailure()) return;
    FApi.CheckMySQLLib();
    FMySql = FApi.mysql_init(nullptr);
    // Options count only when set between mysql_init and the connect. utf8mb4 is needed for
    // characters of four UTF-8 bytes, such as the clef in the round trip.
    ASSERT_EQ(FApi.mysql_options(FMySql, MYSQL_SET_CHARSET_NAME, u"utf8mb4"), 0);
    ASSERT_NE(
        FApi.mysql_real_connect(FMySql, AnsiToUnicode(Env().Host), AnsiToUnicode(Env().Main.User),
                                AnsiToUnicode(Env().Main.Password), AnsiToUnicode(Env().Database),
                                Env().Port, u"", 0),
        nullptr)
        << UnicodeToAnsi(FApi.mysql_error(FMySql));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped early, so either handle may still be null.
    // The statement goes before the connection it belongs to.
    if (FStmt != nullptr) FApi.mysql_stmt_close(FStmt);
    if (FMySql != nullptr) FApi.mysql_close(FMySql);
  }

  void Exec(const std::string& sql) {
    ASSERT_EQ(FApi.mysql_real_query(FMySql, sql.data(), static_cast<uint32_t>(sql.size())), 0)
        << sql << ": " << UnicodeToAnsi(FApi.mysql_error(FMySql));
  }

  void Prepare(const std::string& sql) {
    // Any earlier handle is overwritten, so a test that prepares a second statement has to close
    // the first one itself.
    FStmt = FApi.mysql_stmt_init(FMySql);
    ASSERT_NE(FStmt, nullptr);
    ASSERT_EQ(FApi.mysql_stmt_prepare(FStmt, sql.data(), static_cast<uint32_t>(sql.size())), 0)
        << UnicodeToAnsi(FApi.mysql_stmt_error(FStmt));
  }

  void Execute(TNxCommand& cmd) {
    // Passing true sends wide text as UTF-8, which matches the character set chosen for the
    // connection.
    ASSERT_EQ(FApi._mysql_stmt_execute(FStmt, &cmd, true), 0)
        << UnicodeToAnsi(FApi.mysql_stmt_error(FStmt));
  }

  std::vector<TRow> Rows(const std::string& sql) {
    std::vector<TRow> rows;
    // ASSERT cannot be used in a function that returns a value, so a failed query is recorded and
    // an empty list comes back.
    EXPECT_EQ(FApi.mysql_real_query(FMySql, sql.data(), static_cast<uint32_t>(sql.size())), 0)
        << UnicodeToAnsi(FApi.mysql_error(FMySql));
    // The rows are streamed from the server, not stored first, so they must be read to the end
    // before the connection can take another command.
    PMYSQL_RES res = FApi.mysql_use_result(FMySql);
    if (res == nullptr) return rows;
    const uint32_t n = FApi.mysql_num_fields(res);
    while (PMYSQL_ROW row = FApi.mysql_fetch_row(res)) {
      TRow r;
      for (uint32_t i = 0; i < n; ++i) {
        // NULL is tested first, so that it stays distinct from an empty string, which the low text
        // values below rely on.
        if (FApi._mysql_fetch_value_is_null(row, i))
          r.emplace_back(std::nullopt);
        else
          r.emplace_back(FApi._mysql_fetch_value_str(row, i));
      }
      rows.push_back(std::move(r));
    }
    FApi.mysql_free_result(res);
    return rows;
  }

  TMySQLAPIClient FApi;
  PMYSQL FMySql = nullptr;
  PMYSQL_STMT FStmt = nullptr;
};

struct TRoundTrip {
  const char* Column;
  const char* Definition;
  uint16_t DataType;
  // Functions rather than values: each one builds its Variant at the moment a row is bound.
  std::function<Variant()> Low, High;
  const char* LowText;
  const char* HighText;
};

TBytes BlobBytes() {
  // Zero bytes at both ends and 0xFF, which never occurs in UTF-8, would expose cut-off or
  // converted content.
  return TBytes{0, 0xFF, 'x', 0};
}

TEST_F(BindServer, EveryParameterTypeRoundTrips) {
  const TDateTime day = EncodeDate(2024, 2, 29);
  // One table drives the DDL, the INSERT, the SELECT and the bound parameters, so a new entry
  // needs no other change. The high decimal fills its column: 29 digits before the point and 9
  // after make the 38 of DECIMAL(38,9).
  const TRoundTrip columns[] = {
      {"i8", "TINYINT", dcInt8, [] { return Variant(int8_t{-128}); },
       [] { return Variant(int8_t{127}); }, "-128", "127"},
      {"i16", "SMALLINT", dcInt16, [] { return Variant(int16_t{-32768}); },
       [] { return Variant(int16_t{32767}); }, "-32768", "32767"},
      {"i32", "INT", dcInt32, [] { return Variant(int32_t{-2147483647 - 1}); },
       [] { return Variant(int32_t{2147483647}); }, "-2147483648", "2147483647"},
      {"i64", "BIGINT", dcInt64, [] { return Variant(std::numeric_limits<long long>::min()); },
       [] { return Variant(std::numeric_limits<long long>::max()); }, "-9223372036854775808",
       "9223372036854775807"},
      {"u8", "TINYINT UNSIGNED", dcUInt8, [] { return Variant(uint8_t{0}); },
       [] { return Variant(uint8_t{255}); }, "0", "255"},
      {"u16", "SMALLINT UNSIGNED", dcUInt16, [] { return Variant(uint16_t{0}); },
       [] { return Variant(uint16_t{65535}); }, "0", "65535"},
      {"u32", "INT UNSIGNED", dcUInt32, [] { return Variant(uint32_t{0}); },
       [] { return Variant(uint32_t{4294967295u}); }, "0", "4294967295"},
      {"u64", "BIGINT UNSIGNED", dcUInt64, [] { return Variant(0ULL); },
       [] { return Variant(std::numeric_limits<unsigned long long>::max()); }, "0",
       "18446744073709551615"},
      {"f", "DOUBLE", dcDouble, [] { return Variant(-1.5); }, [] { return Variant(1e300); }, "-1.5",
       "1e300"},
      {"cur", "DECIMAL(19,4)", dcCurrency,
       [] { return Variant::FromCurrency(-9223372036854775807LL - 1); },
       [] { return Variant::FromCurrency(9223372036854775807LL); }, "-922337203685477.5808",
       "922337203685477.5807"},
      {"bcd", "DECIMAL(38,9)", dcFmtBcd,
       [] { return Variant(StrToBcd("-12345678901234567890.123456789")); },
       [] { return Variant(StrToBcd("99999999999999999999999999999.999999999")); },
       "-12345678901234567890.123456789", "99999999999999999999999999999.999999999"},
      {"d", "DATE", dcDate, [] { return Variant::FromDateTime(EncodeDate(1000, 1, 1)); },
       [=] { return Variant::FromDateTime(day); }, "1000-01-01", "2024-02-29"},
      {"t", "TIME(6)", dcTime, [] { return Variant::FromDateTime(0.0); },
       [] { return Variant::FromDateTime(EncodeTime(10, 20, 30, 500)); }, "00:00:00.000000",
       "10:20:30.500000"},
      {"dt", "DATETIME(3)", dcDateTime,
       [] { return Variant::FromDateTime(EncodeDate(1970, 1, 1)); },
       [=] { return Variant::FromDateTime(day + EncodeTime(23, 59, 58, 123)); },
       "1970-01-01 00:00:00.000", "2024-02-29 23:59:58.123"},
      {"b", "TINYINT(1)", dcBoolean, [] { return Variant(false); }, [] { return Variant(true); },
       "0", "1"},
      {"s", "VARCHAR(20)", dcAnsiText, [] { return Variant(std::string()); },
       [] { return Variant(std::string("plain")); }, "", "plain"},
      {"w", "VARCHAR(20)", dcWideText, [] { return Variant(std::u16string(u"€")); },
       [] { return Variant(std::u16string(u"größe 𝄞")); }, "€", "größe 𝄞"},
      {"vb", "VARBINARY(10)", dcVarBytes, [] { return Variant::FromBytes({}); },
       [] {
         return Variant::FromBytes({0, 1, 0xFE});
       },
       "", "0001FE"},
      {"m", "TEXT", dcWideMemo, [] { return Variant(std::u16string(u"")); },
       [] { return Variant(std::u16string(u"long text ÷")); }, "", "long text ÷"},
  };
  std::string ddl = "CREATE TEMPORARY TABLE rt (seq INT";
  std::string insert = "INSERT INTO rt VALUES (?";
  std::string select = "SELECT ";
  for (const TRoundTrip& c : columns) {
    ddl += std::string(", ") + c.Column + " " + c.Definition;
    insert += ", ?";
    // Bytes are read back through HEX, so that zeros and bytes that are not text can be compared
    // as plain strings.
    const bool binary = c.DataType == dcVarBytes;
    // The address comparison recognises the first element, which gets no comma; it works because
    // the loop takes the elements by reference.
    select += std::string(&c == columns ? "" : ", ") + (binary ? "HEX(" : "") + c.Column +
              (binary ? ")" : "");
  }
  ASSERT_NO_FATAL_FAILURE(Exec(ddl + ")"));
  ASSERT_NO_FATAL_FAILURE(Exec("CREATE TEMPORARY TABLE bl (seq INT, data BLOB)"));
  // The statement is prepared once and executed three times with a new command each time, so each
  // execution has to bind afresh.
  ASSERT_NO_FATAL_FAILURE(Prepare(insert + ")"));

  // Rows: the low values, the high values, NULLs.
  for (int row = 0; row < 3; ++row) {
    TBindCommand cmd;
    // The row number goes first, matching the seq column that stands before the tested ones in the
    // table.
    cmd.Add(dcInt32, Variant(int32_t{row}));
    for (const TRoundTrip& c : columns)
      cmd.Add(c.DataType, row == 0 ? c.Low() : row == 1 ? c.High() : Variant::Null());
    ASSERT_NO_FATAL_FAILURE(Execute(cmd));
  }
  // seq orders the rows but is not selected, so field i of a row belongs to columns[i].
  const std::vector<TRow> rows = Rows(select + " FROM rt ORDER BY seq");
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < std::size(columns); ++i) {
    const TRoundTrip& c = columns[i];
    SCOPED_TRACE(c.Column);
    std::optional<std::string> low = rows[0][i], high = rows[1][i];
    if (c.DataType == dcDouble) {  // the server writes doubles its own way
      // Both optionals are checked before they are dereferenced, as an unexpected NULL would leave
      // them empty.
      ASSERT_TRUE(low && high);
      EXPECT_EQ(std::stod(*low), -1.5);
      EXPECT_EQ(std::stod(*high), 1e300);
    } else {
      EXPECT_EQ(low, std::optional<std::string>(c.LowText));
      EXPECT_EQ(high, std::optional<std::string>(c.HighText));
    }
    EXPECT_EQ(rows[2][i], std::nullopt);
  }

  // A blob parameter.
  FApi.mysql_stmt_close(FStmt);
  // Cleared so that TearDown does not close the same statement again if no new one takes its
  // place.
  FStmt = nullptr;
  ASSERT_NO_FATAL_FAILURE(Prepare("INSERT INTO bl VALUES (?, ?)"));
  TBindCommand cmd;
  cmd.Add(dcInt32, Variant(int32_t{1}));
  TParamDesc* p = cmd.AddParam();
  p->SetDataType(dcBlob);
  p->CheckObject();
  const TBytes bytes = BlobBytes();
  static_cast<TBlob*>(p->GetObject())->Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
  p->SetNull(false);
  ASSERT_NO_FATAL_FAILURE(Execute(cmd));
  // The bytes 0, 0xFF, 'x' and 0 read 00, FF, 78 and 00 in hex.
  EXPECT_EQ(Rows("SELECT HEX(data) FROM bl"), (std::vector<TRow>{{"00FF7800"}}));
}

TEST_F(BindServer, ABatchOfThreeRowsWithANullInTheMiddle) {
  ASSERT_NO_FATAL_FAILURE(Exec("CREATE TEMPORARY TABLE bt (id INT, s VARCHAR(10))"));
  ASSERT_NO_FATAL_FAILURE(Prepare("INSERT INTO bt VALUES (?, ?), (?, ?), (?, ?)"));
  TBindCommand owner;
  owner.AddRows(dcInt32, {Variant(int32_t{1}), Variant::Null(), Variant(int32_t{3})});
  owner.AddRows(dcWideText, {Variant(u"a"), Variant::Null(), Variant(u"c")});
  TBindCommand batch;
  // Offset 0 and six markers over two parameters give rows 0 to 2, all sent by a single execution.
  batch.BatchOf(owner, 0, 6);
  ASSERT_NO_FATAL_FAILURE(Execute(batch));
  EXPECT_EQ(FApi.mysql_stmt_affected_rows(FStmt), 3);
  const std::vector<TRow> expected = {{"1", "a"}, {std::nullopt, std::nullopt}, {"3", "c"}};
  // id IS NULL yields 0 or 1 and so sorts the NULL row last. The rows return as 1, 3, NULL, hence
  // the order 0, 2, 1 of the expected ones.
  EXPECT_EQ(Rows("SELECT id, s FROM bt ORDER BY id IS NULL, id"),
            (std::vector<TRow>{expected[0], expected[2], expected[1]}));
}

}  // namespace
}  // namespace nx
