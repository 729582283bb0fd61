// The state of a session across sequences of calls, run on the Direct
// engine and on the vendor's client library (libmariadb) through the same
// client interface: a statement, partial reads, refused calls, frees and
// closes, then a next statement. Where the vendor library refuses a call
// the Direct engine refuses it too, and every sequence ends with a
// statement whose answer is checked, so that a session left out of step
// cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "mysql/client/MySqlApi.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlTestCommand.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

constexpr uint32_t NoBackslashEscapes = 0x0200;
constexpr int32_t StmtNoData = 100;

enum class TRoad { Direct, Client };

std::string RoadName(const testing::TestParamInfo<TRoad>& Info) {
  return Info.param == TRoad::Direct ? "Direct" : "ClientLibrary";
}

std::u16string U(const std::string& s) { return AnsiToUnicode(s); }

// One connection to the test database on a road.
class TSession {
 public:
  TSession(TRoad Road, uint32_t Flags = CLIENT_MULTI_STATEMENTS)
      : Api(Road == TRoad::Direct ? static_cast<TMySQLAPI&>(MyAPIDirect()) : MySQLAPIClient()) {
    Api.CheckMySQLLib();
    const test::ServerEnv& env = test::ServerEnv::Get();
    H = Api.mysql_init(nullptr);
    int32_t timeout = 30;
    Api.mysql_options(H, MYSQL_OPT_READ_TIMEOUT, timeout);
    Api.mysql_options(H, MYSQL_SET_CHARSET_NAME, u"utf8mb4");
    if (Road == TRoad::Direct) MyAPIDirect().SetIsUTF8(H, true);
    if (Api.mysql_real_connect(H, U(env.Host), U(env.Main.User), U(env.Main.Password),
                               U(env.Database), env.Port, u"", Flags) == nullptr) {
      ADD_FAILURE() << "connect: " << Error();
      Api.mysql_close(H);
      H = nullptr;
    }
  }
  ~TSession() {
    if (H != nullptr) Api.mysql_close(H);
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  bool Ok() const { return H != nullptr; }
  std::string Error() {
    return std::to_string(Api.mysql_errno(H)) + ": " + UnicodeToAnsi(Api.mysql_error(H));
  }
  int32_t Query(const std::string& Sql) {
    return Api.mysql_real_query(H, Sql.data(), static_cast<uint32_t>(Sql.size()));
  }
  uint32_t Status() { return Api._mysql_server_status(H); }
  // The error number of a call's result (the libraries return -1 or 1).
  uint32_t Code(int32_t Result) { return Result == 0 ? 0 : Api.mysql_errno(H); }

  // The rows of a result as "a|b;c|d" (NULL as "~"); the result is freed.
  std::string Rows(PMYSQL_RES Res, int32_t Limit = -1) {
    std::string out;
    const uint32_t n = Api.mysql_num_fields(Res);
    for (int32_t i = 0; Limit < 0 || i < Limit; ++i) {
      PMYSQL_ROW row = Api.mysql_fetch_row(Res);
      if (row == nullptr) break;
      if (!out.empty()) out += ';';
      for (uint32_t c = 0; c < n; ++c) {
        if (c > 0) out += '|';
        out += Api._mysql_fetch_value_is_null(row, c) ? std::string("~")
                                                      : Api._mysql_fetch_value_str(row, c);
      }
    }
    return out;
  }
  // The answer of a statement: its rows, "ok" without a result, or
  // "error <number>"; further results are read and dropped.
  std::string Answer(const std::string& Sql) {
    if (Query(Sql) != 0) return "error " + std::to_string(Api.mysql_errno(H));
    std::string out = "ok";
    if (PMYSQL_RES r = Api.mysql_use_result(H)) {
      out = Rows(r);
      Api.mysql_free_result(r);
    }
    while (Api.mysql_next_result(H) == 0)
      if (PMYSQL_RES r = Api.mysql_use_result(H)) Api.mysql_free_result(r);
    return out;
  }

  TMySQLAPI& Api;
  PMYSQL H = nullptr;
};

class SessionState : public test::ServerTest, public testing::WithParamInterface<TRoad> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Ref.connect(Env())) << Ref.lastError();
  }
  test::RefClient Ref;
};

INSTANTIATE_TEST_SUITE_P(Roads, SessionState, testing::Values(TRoad::Direct, TRoad::Client),
                         RoadName);

// ---------------------------------------------------------------------------
// Status flags after an error reply
// ---------------------------------------------------------------------------

// An error reply carries no status: the backslash mode (and every other
// flag but "more results") stays as the last OK or end-of-data packet set
// it, whichever way the error came.
TEST_P(SessionState, AnErrorReplyKeepsTheStatusFlags) {
  struct TCase {
    const char* Name;
    const char* Failing;  // a text whose reply ends in an error
  };
  const TCase cases[] = {
      {"rejected statement", "SELECT * FROM nx_no_such_table"},
      {"syntax error", "SELEC 1"},
      {"error after a first result", "SELECT 1; SELECT * FROM nx_no_such_table"},
  };
  for (const TCase& c : cases) [&] {
    SCOPED_TRACE(c.Name);
    TSession s(GetParam());
    ASSERT_TRUE(s.Ok());
    ASSERT_EQ(s.Answer("SET sql_mode=CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"), "ok");
    ASSERT_NE(s.Status() & NoBackslashEscapes, 0u);
    const std::string answer = s.Answer(c.Failing);
    EXPECT_TRUE(answer.rfind("error", 0) == 0 || answer == "1") << answer;
    EXPECT_NE(s.Status() & NoBackslashEscapes, 0u);
    EXPECT_EQ(s.Api.mysql_more_results(s.H), 0);
    // The flag follows the server again at the next OK.
    ASSERT_EQ(s.Answer("SET sql_mode=REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')"), "ok");
    EXPECT_EQ(s.Status() & NoBackslashEscapes, 0u);
    ASSERT_EQ(s.Answer("SELECT 'fresh'"), "fresh");
  }();
}

// ---------------------------------------------------------------------------
// Results still pending
// ---------------------------------------------------------------------------

std::string Rows(int32_t N) {
  return "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
         std::to_string(N) + ") SELECT i FROM r";
}

// A call refused while rows are pending leaves them to be read; freeing the
// result reads the rest away.
TEST_P(SessionState, FreeingAResultDrainsItAfterARefusedCall) {
  struct TCase {
    const char* Name;
    int32_t Rows;
    int32_t Read;
    bool Ping;  // the refused call: a ping, else a query
  };
  const TCase cases[] = {
      {"ping after two of 300 rows", 300, 2, true},
      {"query after two of 300 rows", 300, 2, false},
      {"ping before any of 10 rows", 10, 0, true},
      {"query after all but one of 252 rows", 252, 251, false},
  };
  for (const TCase& c : cases) [&] {
    SCOPED_TRACE(c.Name);
    TSession s(GetParam());
    ASSERT_TRUE(s.Ok());
    ASSERT_EQ(s.Query(Rows(c.Rows)), 0) << s.Error();
    PMYSQL_RES r = s.Api.mysql_use_result(s.H);
    ASSERT_NE(r, nullptr) << s.Error();
    s.Rows(r, c.Read);
    EXPECT_EQ(s.Code(c.Ping ? s.Api.mysql_ping(s.H) : s.Query("SELECT 'stale'")),
              CR_COMMANDS_OUT_OF_SYNC);
    s.Api.mysql_free_result(r);
    EXPECT_EQ(s.Answer("SELECT 'fresh'"), "fresh");
    EXPECT_EQ(s.Answer("SELECT 1 + 1"), "2");
  }();
}

// Steps of a sequence over a multi-statement text or a procedure call.
enum TStep {
  stQuery,         // the text query
  stUse,           // takes the result
  stReadAll,       // reads its rows
  stReadThree,     // reads three rows
  stFree,          // frees the result
  stNextAll,       // walks the remaining results to the end
  stRefused,       // a new query, which must be refused with 2014
  stPrepare,       // prepares the call
  stExecute,       // executes it
  stFetchAll,      // fetches every row of the statement's result
  stFetchThree,    // fetches three rows
  stStmtFree,      // frees the statement's result
  stStmtClose,     // closes the statement
  stStmtNextAll,   // walks the statement's further results to the end
};

struct TSequence {
  const char* Name;
  int32_t Rows;  // rows of the first result
  bool Call;     // the text is a call of the procedure, else two statements
  std::vector<TStep> Steps;
};

// After the first result of a reply with more results (a multi-statement
// text, or the rows of a call whose final OK is still unread) a new command
// is refused until the results are read; a statement's free or close reads
// them away.
TEST_P(SessionState, ACommandWaitsForThePendingResults) {
  const std::string proc = std::string("nx_ss_rows_") + (GetParam() == TRoad::Direct ? "d" : "c");
  ASSERT_TRUE(Ref.exec("CREATE OR REPLACE PROCEDURE " + proc +
                       "(n INT) BEGIN WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL"
                       " SELECT i + 1 FROM r WHERE i < n) SELECT i FROM r; END"))
      << Ref.lastError();
  const TSequence sequences[] = {
      {"multi: first result read", 10, false, {stQuery, stUse, stReadAll, stFree, stRefused, stNextAll}},
      {"multi: first result unread", 252, false, {stQuery, stUse, stRefused, stFree, stNextAll}},
      {"multi: first result partly read", 252, false,
       {stQuery, stUse, stReadThree, stFree, stRefused, stNextAll}},
      {"text call: rows read", 10, true, {stQuery, stUse, stReadAll, stFree, stRefused, stNextAll}},
      {"text call: rows partly read", 252, true,
       {stQuery, stUse, stReadThree, stRefused, stFree, stRefused, stNextAll}},
      {"prepared call: rows read, freed", 10, true,
       {stPrepare, stExecute, stFetchAll, stRefused, stStmtFree, stStmtClose}},
      {"prepared call: 252 rows read, closed", 252, true,
       {stPrepare, stExecute, stFetchAll, stRefused, stStmtClose}},
      {"prepared call: rows partly read, freed", 252, true,
       {stPrepare, stExecute, stFetchThree, stRefused, stStmtFree, stStmtClose}},
      {"prepared call: rows partly read, closed", 10, true,
       {stPrepare, stExecute, stFetchThree, stStmtClose}},
      {"prepared call: executed, closed", 10, true, {stPrepare, stExecute, stStmtClose}},
      {"prepared call: rows read, further results walked", 10, true,
       {stPrepare, stExecute, stFetchAll, stRefused, stStmtNextAll}},
      {"prepared call: rows partly read, further results walked", 252, true,
       {stPrepare, stExecute, stFetchThree, stStmtNextAll, stStmtClose}},
  };
  for (const TSequence& q : sequences) [&] {
    SCOPED_TRACE(q.Name);
    TSession s(GetParam());
    ASSERT_TRUE(s.Ok());
    const std::string text = q.Call ? "CALL " + proc + "(" + std::to_string(q.Rows) + ")"
                                    : Rows(q.Rows) + "; SELECT 'second'";
    PMYSQL_RES r = nullptr;
    PMYSQL_STMT st = nullptr;
    test::TTestCommand cmd;
    auto fetch = [&](int32_t n) {
      PMYSQL_ROW row = nullptr;
      int32_t got = 0;
      int32_t rc = 0;
      while ((n < 0 || got < n) && (rc = s.Api._mysql_stmt_fetch(st, row)) == 0) ++got;
      if (n < 0) {
        EXPECT_EQ(rc, StmtNoData) << UnicodeToAnsi(s.Api.mysql_stmt_error(st));
      }
      EXPECT_EQ(got, n < 0 ? q.Rows : n);
    };
    for (TStep step : q.Steps) {
      switch (step) {
        case stQuery:
          ASSERT_EQ(s.Query(text), 0) << s.Error();
          break;
        case stUse:
          r = s.Api.mysql_use_result(s.H);
          ASSERT_NE(r, nullptr) << s.Error();
          break;
        case stReadAll: {
          const std::string all = s.Rows(r);
          EXPECT_EQ(std::count(all.begin(), all.end(), ';'), q.Rows - 1);
          break;
        }
        case stReadThree:
          EXPECT_EQ(s.Rows(r, 3), "1;2;3");
          break;
        case stFree:
          s.Api.mysql_free_result(r);
          r = nullptr;
          break;
        case stNextAll: {
          int32_t rc;
          while ((rc = s.Api.mysql_next_result(s.H)) == 0)
            if (PMYSQL_RES n = s.Api.mysql_use_result(s.H)) s.Api.mysql_free_result(n);
          EXPECT_EQ(rc, -1) << s.Error();
          break;
        }
        case stRefused:
          EXPECT_EQ(s.Code(s.Query("SELECT 'stale'")), CR_COMMANDS_OUT_OF_SYNC);
          break;
        case stPrepare:
          st = s.Api.mysql_stmt_init(s.H);
          ASSERT_EQ(s.Api.mysql_stmt_prepare(st, text.data(), static_cast<uint32_t>(text.size())), 0)
              << UnicodeToAnsi(s.Api.mysql_stmt_error(st));
          break;
        case stExecute: {
          ASSERT_EQ(s.Api._mysql_stmt_execute(st, &cmd, true), 0)
              << UnicodeToAnsi(s.Api.mysql_stmt_error(st));
          ASSERT_GT(s.Api.mysql_stmt_field_count(st), 0u);
          if (GetParam() == TRoad::Direct) {
            TMYSQL_BINDS none;
            ASSERT_EQ(s.Api._mysql_stmt_bind_result(st, none), 0);
          }
          break;
        }
        case stFetchAll:
          fetch(-1);
          break;
        case stFetchThree:
          fetch(3);
          break;
        case stStmtFree:
          EXPECT_EQ(s.Api.mysql_stmt_free_result(st), 0);
          break;
        case stStmtClose:
          s.Api.mysql_stmt_close(st);
          st = nullptr;
          break;
        case stStmtNextAll: {
          // What is left of the rows goes; then the call's closing OK is
          // the one further result, without columns.
          int32_t rc;
          int32_t walked = 0;
          while ((rc = s.Api.mysql_stmt_next_result(st)) == 0) {
            ++walked;
            EXPECT_EQ(s.Api.mysql_stmt_field_count(st), 0u);
          }
          EXPECT_EQ(rc, -1) << UnicodeToAnsi(s.Api.mysql_stmt_error(st));
          EXPECT_EQ(walked, 1);
          EXPECT_EQ(s.Api.mysql_more_results(s.H), 0);
          break;
        }
      }
    }
    if (r != nullptr) s.Api.mysql_free_result(r);
    if (st != nullptr) s.Api.mysql_stmt_close(st);
    EXPECT_EQ(s.Answer("SELECT 'fresh'"), "fresh");
    EXPECT_EQ(s.Answer("SELECT 1 + 1"), "2");
  }();
  Ref.exec("DROP PROCEDURE IF EXISTS " + proc);
}

// ---------------------------------------------------------------------------
// Long parameters
// ---------------------------------------------------------------------------

// Length bytes with every value, quotes and backslashes among them.
std::string Pattern(size_t Length, int Seed) {
  std::string s(Length, '\0');
  for (size_t i = 0; i < Length; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(Seed)) & 0xFF);
  return s;
}

// Text of Length characters.
std::string TextPattern(size_t Length, int Seed) {
  std::string s(Length, ' ');
  for (size_t i = 0; i < Length; ++i) s[i] = static_cast<char>('a' + (i + static_cast<size_t>(Seed)) % 26);
  return s;
}

enum TLongKind {
  lkBytes,      // a byte array value
  lkBlob,       // an 8-bit blob in one piece
  lkPieces,     // an 8-bit blob written in pieces of 1000 bytes
  lkText,       // a text value
};

struct TLongParam {
  TLongKind Kind;
  size_t Length;
};

// A long parameter at any position, in any form, leaves the parameters
// after it in the same execution and the session in step: what the server
// stored is read back by the reference client.
TEST_P(SessionState, LongParametersAtEveryPosition) {
  const std::string table = std::string("nx_ss_long_") + (GetParam() == TRoad::Direct ? "d" : "c");
  ASSERT_TRUE(Ref.exec("CREATE OR REPLACE TABLE " + table +
                       " (id INT PRIMARY KEY, a LONGBLOB, n INT, c LONGTEXT, m INT)"))
      << Ref.lastError();
  struct TCase {
    const char* Name;
    TLongParam A;  // first parameter
    TLongParam C;  // third parameter, between two integers
  };
  const TCase cases[] = {
      {"long first", {lkBytes, 20000}, {lkText, 5}},
      {"long in the middle", {lkBytes, 3}, {lkText, 20000}},
      {"both long", {lkBlob, 70000}, {lkText, 30000}},
      {"blob in pieces, short", {lkPieces, 5500}, {lkText, 0}},
      {"blob in pieces, long", {lkPieces, 20500}, {lkText, 1}},
      {"below the row buffer", {lkBytes, 8180}, {lkText, 8185}},
      {"at the row buffer", {lkBlob, 8192}, {lkText, 8192}},
      {"one packet and more", {lkBytes, 16777215 + 10}, {lkText, 2}},
      {"pieces over a packet", {lkPieces, 16777215 - 3}, {lkText, 7}},
  };
  TSession s(GetParam());
  ASSERT_TRUE(s.Ok());
  const std::string sql = "INSERT INTO " + table + " (id, a, n, c, m) VALUES (?, ?, ?, ?, ?)";
  PMYSQL_STMT st = s.Api.mysql_stmt_init(s.H);
  ASSERT_EQ(s.Api.mysql_stmt_prepare(st, sql.data(), static_cast<uint32_t>(sql.size())), 0)
      << UnicodeToAnsi(s.Api.mysql_stmt_error(st));
  auto add = [](test::TTestCommand& cmd, const TLongParam& p, int seed) {
    switch (p.Kind) {
      case lkBytes: {
        const std::string v = Pattern(p.Length, seed);
        cmd.Add(dcVarBytes, Variant::FromBytes(std::vector<uint8_t>(v.begin(), v.end())));
        return v;
      }
      case lkBlob:
      case lkPieces: {
        const std::string v = Pattern(p.Length, seed);
        auto* d = new TParamDesc();
        d->SetDataType(dcBlob);
        d->SetParamType(pdInput);
        d->CheckObject();
        auto* blob = dynamic_cast<TBlob*>(d->GetObject());
        if (p.Kind == lkPieces) blob->GetData()->SetPieceSize(1000);
        blob->SetAsBytes(v.data(), static_cast<uint32_t>(v.size()));
        d->SetNull(false);
        cmd.Params().Add(d);
        return v;
      }
      case lkText: {
        const std::string v = TextPattern(p.Length, seed);
        cmd.Add(dcAnsiText, Variant(v));
        return v;
      }
    }
    return std::string();
  };
  std::vector<std::pair<std::string, std::string>> expected;
  int32_t id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    test::TTestCommand cmd;
    cmd.Add(dcInt32, Variant(id));
    const std::string a = add(cmd, c.A, id);
    cmd.Add(dcInt32, Variant(int32_t{id * 10}));
    const std::string cv = add(cmd, c.C, id + 1);
    cmd.Add(dcInt32, Variant(int32_t{id * 100}));
    ASSERT_EQ(s.Api._mysql_stmt_execute(st, &cmd, true), 0)
        << UnicodeToAnsi(s.Api.mysql_stmt_error(st));
    EXPECT_EQ(s.Api.mysql_stmt_affected_rows(st), 1);
    expected.emplace_back(a, cv);
    ASSERT_EQ(s.Answer("SELECT 'fresh'"), "fresh");
  }
  s.Api.mysql_stmt_close(st);
  EXPECT_EQ(s.Answer("SELECT COUNT(*) FROM " + table), std::to_string(id));
  const std::optional<test::TRefRows> rows =
      Ref.query("SELECT id, a, n, c, m FROM " + table + " ORDER BY id");
  ASSERT_TRUE(rows) << Ref.lastError();
  ASSERT_EQ(rows->size(), expected.size());
  for (size_t i = 0; i < rows->size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const test::TRefRow& row = (*rows)[i];
    const int32_t n = static_cast<int32_t>(i) + 1;
    EXPECT_EQ(row[0], std::to_string(n));
    EXPECT_TRUE(row[1] == expected[i].first) << (row[1] ? row[1]->size() : 0);
    EXPECT_EQ(row[2], std::to_string(n * 10));
    EXPECT_TRUE(row[3] == expected[i].second) << (row[3] ? row[3]->size() : 0);
    EXPECT_EQ(row[4], std::to_string(n * 100));
  }
  Ref.exec("DROP TABLE IF EXISTS " + table);
}

}  // namespace
}  // namespace nx
