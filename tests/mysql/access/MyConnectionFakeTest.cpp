// The MySQL connection, command and transaction against a scripted client
// interface: what they send, in which order, and how they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"
#include "support/mysql/FakeMySqlApi.h"

namespace nx {
namespace {

using test::TFakeMySQLAPI;

// Drives a connection, its commands and its transactions over an in-memory client interface that
// logs each call as a line of text. A test scripts the interface first (a reply per SQL text, a
// failure per function name, a version, a status or a warning count), then acts, then compares the
// log with the expected lines, so both wording and order are checked. The fixture connects only
// when a test asks for it, since properties such as the protocol are tried before login. Tests
// that need a fresh server per table row build their own interface and connection instead of the
// shared pair.
class FakeConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any Connect, so that the login already goes through the fake.
    Conn.SetMySQLAPI(&Api);
    // Two names in one property: the part before the comma is the host to connect to, the part
    // after it is the shared memory base name used by the memory protocol.
    Conn.SetProp(prServer, Variant(std::u16string(u"db.example,shm")));
    Conn.SetProp(prUsername, Variant(std::u16string(u"u")));
  }

  // Connects and forgets what the connect sent.
  void Connected() {
    Conn.Connect(u"");
    // Only the log is emptied. The session stays open, and scripted settings such as ServerVersion
    // or Replies keep their values.
    Api.Calls.clear();
  }

  // Compares whole log lines. A caller that knows just the start of a line, as with "connect ...",
  // has to search the log itself.
  bool Sent(const std::string& call) const {
    return std::find(Api.Calls.begin(), Api.Calls.end(), call) != Api.Calls.end();
  }

  // The caller owns the command, which is neither prepared nor executed yet. Setting the text is
  // enough to create its parameters, so Params() can be filled straight away.
  std::unique_ptr<TMySQLCommand> Command(const std::u16string& sql) {
    auto cmd = std::make_unique<TMySQLCommand>();
    cmd->SetConnection(&Conn);
    cmd->SetSQL(sql);
    return cmd;
  }

  // Declared before Conn on purpose: members are destroyed in reverse order, so the connection,
  // which holds this object's address, goes first and can still close its handle.
  TFakeMySQLAPI Api;
  TMySQLConnection Conn;
};

TEST_F(FakeConnection, ConnectSendsOptionsFlagsAndCharset) {
  Conn.SetProp(prCompress, Variant(true));
  Conn.SetProp(prInteractive, Variant(true));
  Conn.SetProp(prDatabase, Variant(std::u16string(u"shop")));
  Conn.SetProp(prPort, Variant(int32_t{3307}));
  Conn.Connect(u"");
  // The last number of the connect line is a sum of client flags: 32 for compression and 1024 for
  // interactive, both asked for above, 65536 for multi-statements, and 2, which is there without
  // any property. Together they make 66594.
  std::vector<std::string> expected = {
      "option 0 15",  // connect time-out
      "option 8 0",   // no file of this machine for LOAD DATA LOCAL
      "option 11 15",  // read and write time-outs, before the connect
      "option 12 15",
      "option 7 utf8",
      "connect db.example u shop 3307 " + IntToStr(2 | 65536 | 32 | 1024),
      "option 11 15",  // the internal command's time-outs
      "option 12 15",
      "query SET NAMES 'utf8mb4'",
  };
  // One comparison of the full log: an extra call, a missing one or a swapped pair fails the test.
  EXPECT_EQ(Api.Calls, expected);
  EXPECT_TRUE(Conn.GetConnected());
  EXPECT_TRUE(Conn.IsUtf8());
  EXPECT_EQ(Conn.DBCharLength(), 4);
  // The short version is the leading number alone; the suffix after the dash shows up only in the
  // full one.
  EXPECT_EQ(Conn.GetServerVersion(), u"10.11.6");
  EXPECT_EQ(Conn.GetServerVersionFull(), u"10.11.6-MariaDB");
  Conn.Disconnect();
  // The handle opened by Connect has to be given back by Disconnect, otherwise the count stays at
  // 1.
  EXPECT_EQ(Api.OpenHandles, 0);
}

TEST_F(FakeConnection, EmptyServerIsLocalhostAndMemoryProtocolNamesTheBase) {
  Conn.SetProp(prProtocol, Variant(int32_t{mpMemory}));
  Conn.Connect(u"");
  EXPECT_TRUE(Sent("option 9 4"));
  EXPECT_TRUE(Sent("option 10 shm"));
  Conn.Disconnect();
  // Server and protocol are changed between two sessions, so the second Connect is the one that
  // picks them up.
  Conn.SetProp(prServer, Variant(std::u16string()));
  Conn.SetProp(prProtocol, Variant(int32_t{mpDefault}));
  Api.Calls.clear();
  Conn.Connect(u"");
  // Searches by prefix because port and flags follow on the same line; rfind with position 0 is a
  // starts-with test.
  const auto connect = std::find_if(Api.Calls.begin(), Api.Calls.end(),
                                    [](const std::string& c) { return c.rfind("connect ", 0) == 0; });
  // Has to be an ASSERT: going on with the end iterator would dereference nothing.
  ASSERT_NE(connect, Api.Calls.end());
  EXPECT_EQ(connect->rfind("connect localhost u ", 0), 0u) << *connect;
}

TEST_F(FakeConnection, CharsetChoice) {
  struct Case {
    // UseUnicode wins over Charset: the row with true and "latin1" still sends utf8mb4.
    bool UseUnicode;
    const char* Charset;
    // The version decides what the server can do: 5.5.3 gets utf8mb4 while 5.5.2 falls back to
    // utf8, and the 4.0 and 3.23 servers get no SET NAMES at all.
    const char* Server;
    const char* SetNames;  // nullptr: none sent
    // The most bytes one character can take in the chosen set: 4 for utf8mb4, 3 for utf8, 1 for
    // the single-byte sets.
    uint16_t CharLength;
    bool IsUtf8;
    // Differs from UseUnicode in one row, the 4.0.18 server, where Connect turns true into false.
    bool UseUnicodeAfter;
  } cases[] = {
      // UTF-8 is utf8mb4 wherever the server has it.
      {false, "", "10.11.6-MariaDB", "utf8mb4", 4, true, false},
      {true, "latin1", "10.11.6-MariaDB", "utf8mb4", 4, true, true},
      {true, "", "5.5.3-log", "utf8mb4", 4, true, true},
      {true, "utf8mb4", "5.7.30", "utf8mb4", 4, true, true},
      {true, "UTF8MB4", "5.7.30", "utf8mb4", 4, true, true},
      // An explicit utf8 stays; so does utf8 on a server without utf8mb4.
      {false, "utf8", "10.11.6-MariaDB", "utf8", 3, true, false},
      {false, "", "5.5.2", "utf8", 3, true, false},
      {false, "latin1", "10.11.6-MariaDB", "latin1", 1, false, false},
      {false, "cp1251", "5.0.96", "cp1251", 1, false, false},
      // Before 4.1 nothing is sent and UseUnicode is switched off.
      {true, "", "4.0.18", nullptr, 1, false, false},
      {false, "latin1", "3.23.58", nullptr, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Charset) + " on " + c.Server);
    // A new interface for each row, declared ahead of the connection that points to it, so that no
    // log or version carries over.
    TFakeMySQLAPI api;
    api.ServerVersion = c.Server;
    TMySQLConnection conn;
    conn.SetMySQLAPI(&api);
    conn.SetProp(prUseUnicode, Variant(c.UseUnicode));
    conn.SetProp(prCharset, Variant(std::string(c.Charset)));
    conn.Connect(u"");
    std::vector<std::string> setNames;
    for (const std::string& q : api.Queries())
      if (q.rfind("SET NAMES", 0) == 0) setNames.push_back(q);
    // Comparing with a list of one also proves that SET NAMES went out once, not merely that it
    // was among the queries.
    if (c.SetNames == nullptr)
      EXPECT_TRUE(setNames.empty());
    else
      EXPECT_EQ(setNames, std::vector<std::string>{Format("SET NAMES '%s'", c.SetNames)});
    EXPECT_EQ(conn.DBCharLength(), c.CharLength);
    EXPECT_EQ(conn.IsUtf8(), c.IsUtf8);
    EXPECT_EQ(conn.UseUnicode(), c.UseUnicodeAfter);
  }
}

// The name is placed between quotes in SET NAMES, so a quote, a space or a semicolon in it would
// change the statement. The refusal comes from setting the property, before any text is built.
TEST_F(FakeConnection, CharsetNamesOutsideLettersDigitsAndUnderscoreAreRefused) {
  const char* names[] = {"utf8mb4'; DROP TABLE t; --", "latin1 ", "utf-8", "a'b", "`x`", "x\\",
                         "utf8\n", "latin1;"};
  // An open session is needed here: setting the property on one sends SET NAMES at once, so an
  // empty log at the end shows that the refused names never got that far.
  Connected();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    try {
      Conn.SetProp(prCharset, Variant(std::string(name)));
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      // The message quotes the name in lower case, hence the conversion before the search.
      EXPECT_NE(e.Message().find(LowerCase(std::string(name))), std::string::npos) << e.Message();
    }
    // A refused name must not be stored either: the property still reads as it did before the
    // attempt.
    Variant v;
    Conn.GetProp(prCharset, v);
    EXPECT_EQ(v.AsString(), "");
  }
  EXPECT_TRUE(Api.Calls.empty());
  // Accepted names go out as they are.
  Conn.SetProp(prCharset, Variant(std::string("Latin1")));
  // No reconnect is needed for a new set, and the name travels in lower case: "Latin1" becomes
  // 'latin1'.
  EXPECT_EQ(Api.Queries(), std::vector<std::string>{"SET NAMES 'latin1'"});
  EXPECT_FALSE(Conn.IsUtf8());
  EXPECT_EQ(Conn.DBCharLength(), 1);
}

TEST_F(FakeConnection, ServerErrorAtConnectIsEMyErrorAndClosesTheHandle) {
  // Failures are keyed by the client function's name, unlike Replies, which are keyed by SQL text.
  Api.FailCalls["mysql_real_connect"] = {1045, "Access denied for user 'u'"};
  try {
    Conn.Connect(u"");
    FAIL() << "connected";
  } catch (const EMyError& e) {
    EXPECT_EQ(e.ErrorCode(), 1045);
    EXPECT_EQ(e.Message(), "Access denied for user 'u'");
    EXPECT_EQ(e.ErrorLevel(), "Error");
  }
  EXPECT_FALSE(Conn.GetConnected());
  EXPECT_EQ(Conn.MySQL(), nullptr);
  // The handle exists before the login is tried, so a refused login must still release it.
  EXPECT_EQ(Api.OpenHandles, 0);
}

TEST_F(FakeConnection, FailingStepsAfterLoginFailTheConnect) {
  struct Case {
    const char* Name;
    // Runs before Connect and outside the try block, so Arrange itself must not throw. An
    // isolation level set here is only stored, and even the unsupported snapshot level is not
    // refused until Connect.
    std::function<void(TFakeMySQLAPI&, TMySQLConnection&)> Arrange;
    std::string Message;
  } cases[] = {
      {"SET NAMES",
       [](TFakeMySQLAPI& a, TMySQLConnection&) {
         a.Replies["SET NAMES 'utf8mb4'"] = {TFakeMySQLAPI::Err(1115, "Unknown character set")};
       },
       "Unknown character set"},
      {"isolation",
       [](TFakeMySQLAPI& a, TMySQLConnection& c) {
         c.SetIsolationLevel(ilIsolated);
         a.Replies["SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"] = {TFakeMySQLAPI::Err(1064, "syntax")};
       },
       "syntax"},
      {"snapshot", [](TFakeMySQLAPI&, TMySQLConnection& c) { c.SetIsolationLevel(ilSnapshot); },
       SUnsupportedIsolationLevel},
      {"http", [](TFakeMySQLAPI&,
                  TMySQLConnection& c) { c.SetProp(prProtocol, Variant(int32_t{mpHttp})); },
       SWrongProtocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeMySQLAPI api;
    TMySQLConnection conn;
    conn.SetMySQLAPI(&api);
    c.Arrange(api, conn);
    try {
      conn.Connect(u"");
      ADD_FAILURE() << "connected";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // A half-made session must not survive: where SET NAMES or the isolation statement fails, the
    // login itself had succeeded, yet the connection has to report itself closed and free its
    // handle.
    EXPECT_FALSE(conn.GetConnected());
    EXPECT_EQ(api.OpenHandles, 0);
  }
}

TEST_F(FakeConnection, StoredIsolationLevelIsSentAfterLoginButReadCommittedNever) {
  Conn.SetIsolationLevel(ilRepeatableRead);
  // Without a session the level is merely remembered; Connect sends it after SET NAMES.
  EXPECT_TRUE(Api.Calls.empty());
  Conn.Connect(u"");
  std::vector<std::string> expected = {"SET NAMES 'utf8mb4'",
                                       "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"};
  EXPECT_EQ(Api.Queries(), expected);
  Conn.Disconnect();
  Conn.SetIsolationLevel(ilReadCommitted);
  Api.Calls.clear();
  Conn.Connect(u"");
  // With read committed stored, Connect sends no isolation statement, so the session keeps
  // whatever level the server gave it.
  EXPECT_EQ(Api.Queries(), std::vector<std::string>{"SET NAMES 'utf8mb4'"});
  // Refused while connected: the stored level stays.
  EXPECT_THROW(Conn.SetIsolationLevel(ilCustom), Exception);
  EXPECT_EQ(Conn.IsolationLevel(), ilReadCommitted);
}

TEST_F(FakeConnection, NeedBackslashesFollowsTheLastReplysStatus) {
  Connected();
  Variant v;
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_TRUE(v.AsBoolean());
  // No statement runs between the two reads of the property, so the answer has to be worked out
  // from the current status each time and not kept from the login.
  Api.ServerStatus = 2 | SERVER_STATUS_NO_BACKSLASH_ESCAPES;
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_FALSE(v.AsBoolean());
  // Whatever CheckBackslashes says.
  Conn.SetProp(prCheckBackslashes, Variant(true));
  Conn.GetProp(prNeedBackslashes, v);
  EXPECT_FALSE(v.AsBoolean());
}

TEST_F(FakeConnection, ErrorHandlerAndAdditionalConnections) {
  Connected();
  int calls = 0;
  std::vector<int32_t> attempts;
  Conn.SetOnError([&](Exception&, bool& fail, bool& reconnect, int32_t attempt) {
    ++calls;
    attempts.push_back(attempt);
    // Clearing both flags means "do not raise, do not reconnect". Execute still cannot return
    // normally, so the caller gets EAbort in place of the server's error.
    fail = false;
    reconnect = false;
  });
  Api.Replies["DO 1"] = {TFakeMySQLAPI::Err(2013, "Lost connection")};
  auto cmd = Command(u"DO 1");
  EXPECT_THROW(cmd->Execute(), EAbort);  // the handler took it
  EXPECT_EQ(calls, 1);

  // An additional connection calls the handler once and never reconnects.
  Conn.SetAdditional(true);
  Conn.SetOnError([&](Exception&, bool& fail, bool& reconnect, int32_t attempt) {
    ++calls;
    attempts.push_back(attempt);
    EXPECT_FALSE(reconnect);
    // Asks for a reconnect on purpose. On an additional connection the wish is ignored, and with
    // fail set the original EMyError reaches the caller.
    reconnect = true;
    fail = true;
  });
  Api.Calls.clear();
  EXPECT_THROW(cmd->Execute(), EMyError);
  EXPECT_EQ(calls, 2);
  // Both calls carry attempt 0, because no reconnect was ever tried in between.
  EXPECT_EQ(attempts, (std::vector<int32_t>{0, 0}));
  EXPECT_FALSE(Sent("close"));
}

TEST_F(FakeConnection, WarningsAfterAnExecuteGoToTheHandler) {
  Connected();
  // Columns are level, code and message, any of which may be NULL. A missing level reads as
  // "Warning" and a missing code as 0, while a row without a message is dropped, so three rows
  // give two entries.
  Api.Replies["SHOW WARNINGS"] = {TFakeMySQLAPI::Result(
      3, {{std::string("Note"), std::string("1265"), std::string("Data truncated")},
          {std::nullopt, std::nullopt, std::string("no level, no code")},
          {std::string("Warning"), std::string("1"), std::nullopt}})};  // no message: left out
  std::vector<std::string> seen;
  Conn.SetOnWarning([&](TMyErrors& list) {
    for (int32_t i = 0; i < list.Count(); ++i) {
      EMyError* e = list.GetError(i);
      seen.push_back(e->ErrorLevel() + " " + IntToStr(e->ErrorCode()) + " " + e->Message());
    }
  });
  Command(u"DO 1")->Execute();
  EXPECT_TRUE(seen.empty());  // no warnings: nothing asked
  // The count reported after a statement decides whether SHOW WARNINGS is sent; at zero the extra
  // round trip is spared.
  Api.WarningCount = 3;
  Command(u"DO 2")->Execute();
  EXPECT_EQ(seen, (std::vector<std::string>{"Note 1265 Data truncated", "Warning 0 no level, no code"}));
  // An index outside the list raises an error; in an empty list even 0 is outside.
  EXPECT_THROW(TMyErrors().GetError(0), EListError);
}

TEST_F(FakeConnection, AssignConnectBorrowsTheSession) {
  Connected();
  TMySQLConnection other;
  // The borrower is given no interface of its own and ends up with the same handle as Conn.
  other.AssignConnect(&Conn);
  EXPECT_TRUE(other.GetConnected());
  EXPECT_EQ(other.MySQL(), Conn.MySQL());
  // Only lets go of the borrowed handle. Closing it here would cut the session from under Conn.
  other.Disconnect();
  EXPECT_FALSE(Sent("close"));
  EXPECT_TRUE(Conn.GetConnected());
}

// For folder arguments backslashes become slashes and a leading backslash is dropped:
// "\mysql\data" gives "mysql/data". A path that already starts with a slash keeps it, and
// arguments that name no folder are left untouched. A line break separates arguments, and spaces
// around one are trimmed.
TEST(MyClasses, EmbeddedArguments) {
  struct Case {
    const char* Text;
    const char* Name;
    const char* Value;
  } cases[] = {
      {"--datadir=\\mysql\\data", "--datadir", "mysql/data"},
      {"  --datadir=/var/lib/emb  ", "--datadir", "/var/lib/emb"},  // stays absolute
      {"--basedir=a\\b\n--tmpdir=/tmp/x", "--tmpdir", "/tmp/x"},
      {"--basedir=a\\b\n--tmpdir=/tmp/x", "--basedir", "a/b"},
      {"--log-bin=\\logs\\bin", "--log-bin", "logs/bin"},
      {"--key-buffer-size=\\x", "--key-buffer-size", "\\x"},  // not a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TMySQLConnection conn;
    conn.SetProp(prEmbParams, Variant(std::string(c.Text)));
    EXPECT_EQ(conn.EmbParams().Values(c.Name), c.Value);
  }
}

// A page without a counterpart gives an empty name. Only the low 16 bits count: 0x10000 | 1251 is
// 66787, and its low half is 1251 again, hence cp1251.
TEST(MyClasses, CharsetFromCodePage) {
  struct Case {
    uint32_t CodePage;
    const char* Charset;
  } cases[] = {{437, "cp850"},    {852, "cp852"},   {1251, "cp1251"}, {1252, "latin1"},
               {28591, "latin1"}, {65001, "utf8"},  {932, "cp932"},   {51949, "euckr"},
               {20127, "ascii"},  {1258, ""},       {0, ""},          {0x10000 | 1251, "cp1251"}};
  for (const Case& c : cases) EXPECT_EQ(CharsetFromCodePage(c.CodePage), c.Charset) << c.CodePage;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

TEST_F(FakeConnection, CountsAreSixtyFourBit) {
  Connected();
  // The count is larger than 32 bits can hold (4294967295 at most); cut to 32 bits it would come
  // back as 705032704.
  Api.Replies["UPDATE big SET a = 1"] = {TFakeMySQLAPI::Ok(5000000000LL)};
  auto cmd = Command(u"UPDATE big SET a = 1");
  cmd->Execute();
  EXPECT_EQ(cmd->RowsAffected(), 5000000000LL);
  Variant v;
  cmd->GetProp(prRowsProcessed, v);
  EXPECT_EQ(v.AsInt64(), 5000000000LL);
}

TEST_F(FakeConnection, RequestResultsetWalksToTheFirstRowsAndKeepsTheUpdateCount) {
  Connected();
  TFakeMySQLAPI::TReply update = TFakeMySQLAPI::Ok(3);
  TFakeMySQLAPI::TReply select = TFakeMySQLAPI::Result(1, {{std::string("x")}});
  // One text, two replies: the fake hands them out as the successive results of a multi-statement
  // query.
  Api.Replies["UPDATE t SET a = 1; SELECT a FROM t"] = {update, select};
  auto cmd = Command(u"UPDATE t SET a = 1; SELECT a FROM t");
  cmd->SetRequestResultset(true);
  cmd->Execute();
  // The SELECT that follows must not overwrite the count of the UPDATE.
  EXPECT_EQ(cmd->RowsAffected(), 3);
  EXPECT_NE(cmd->SQLResult(), nullptr);
  EXPECT_EQ(cmd->GetCursorState(), csExecuted);
  // Executed: a second Execute sends nothing.
  Api.Calls.clear();
  // An executed command with an open result has nothing to do until Close; sending the text again
  // would run the UPDATE twice.
  cmd->Execute();
  EXPECT_TRUE(Api.Calls.empty());
  cmd->Close();
  EXPECT_EQ(cmd->SQLResult(), nullptr);
}

TEST_F(FakeConnection, BatchCountsAreSummed) {
  Connected();
  const std::u16string sql = u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3)";
  // Keyed by the converted text, since the interface receives bytes and not UTF-16.
  Api.Replies[UnicodeToAnsi(sql)] = {TFakeMySQLAPI::Ok(1), TFakeMySQLAPI::Ok(2)};
  auto cmd = Command(sql);
  // Marks the text as a batch of two, which makes the counts of its results add up: 1 + 2 = 3. The
  // plain command below keeps the first count, 1.
  cmd->SetProp(prBatchIters, Variant(int32_t{2}));
  cmd->Execute();
  EXPECT_EQ(cmd->RowsAffected(), 3);
  // Without a batch the further results are only discarded.
  auto plain = Command(sql);
  plain->Execute();
  EXPECT_EQ(plain->RowsAffected(), 1);
}

TEST_F(FakeConnection, AFailingFurtherResultRaises) {
  Connected();
  // The first statement succeeds, so the error shows only when the command moves on to the second
  // result. It must be raised there, not lost with the discarded results.
  Api.Replies["DO 1; DO x"] = {TFakeMySQLAPI::Ok(0), TFakeMySQLAPI::Err(1054, "Unknown column 'x'")};
  auto cmd = Command(u"DO 1; DO x");
  try {
    cmd->Execute();
    FAIL() << "no error";
  } catch (const EMyError& e) {
    EXPECT_EQ(e.ErrorCode(), 1054);
  }
  // After the failure the command is back at its starting state and holds no result.
  EXPECT_EQ(cmd->GetCursorState(), csInactive);
}

TEST_F(FakeConnection, TextWithParameterValuesIsSentWithTheValuesInPlace) {
  Connected();
  auto cmd = Command(u"SELECT * FROM t WHERE a = :a");
  ASSERT_EQ(cmd->Params().Count(), 1);
  // The type decides how the value is written: text is put in quotes and the quote inside gets a
  // backslash, so x'y is sent as 'x\'y'.
  cmd->Params()[0]->SetDataType(dcWideText);
  cmd->Params()[0]->SetValue(Variant(std::u16string(u"x'y")));
  cmd->Execute();
  EXPECT_EQ(Api.Queries(), std::vector<std::string>{"SELECT * FROM t WHERE a = 'x\\'y'"});
}

TEST_F(FakeConnection, PrepareExecuteUnprepare) {
  Connected();
  // The reply is keyed by the text the server sees, in which the named parameter :b has become a
  // question mark.
  Api.Replies["SELECT a FROM t WHERE b = ?"] = {TFakeMySQLAPI::Result(1)};
  auto cmd = Command(u"SELECT a FROM t WHERE b = :b");
  cmd->SetRequestResultset(true);
  cmd->Prepare();
  EXPECT_TRUE(cmd->GetPrepared());
  EXPECT_EQ(cmd->GetCursorState(), csPrepared);
  cmd->Execute();
  EXPECT_NE(cmd->SQLResult(), nullptr);
  EXPECT_EQ(cmd->GetCursorState(), csExecuted);
  cmd->Unprepare();
  EXPECT_FALSE(cmd->GetPrepared());
  // A command without a time-out waits a year.
  std::vector<std::string> expected = {"option 11 31536000", "option 12 31536000",
                                       "prepare SELECT a FROM t WHERE b = ?",
                                       "option 11 31536000", "option 12 31536000",
                                       "execute",            "stmt_close"};
  // The time-outs are set anew before prepare and again before execute, 365 * 24 * 3600 = 31536000
  // seconds each time. Unprepare is what sends stmt_close.
  EXPECT_EQ(Api.Calls, expected);
}

TEST_F(FakeConnection, APrepareFailureClosesTheStatement) {
  Connected();
  Api.FailCalls["mysql_stmt_prepare"] = {1064, "syntax"};
  auto cmd = Command(u"SELEKT 1");
  EXPECT_THROW(cmd->Prepare(), EMyError);
  EXPECT_FALSE(cmd->GetPrepared());
  // The statement handle was made before the prepare failed, so it has to be closed and the
  // pointer cleared; otherwise the command would hold a closed handle.
  EXPECT_EQ(cmd->Stmt(), nullptr);
  EXPECT_TRUE(Sent("stmt_close"));
}

TEST_F(FakeConnection, OldServerAndOldClient) {
  // A 4.0 server: no SET NAMES, prepare refused before anything is sent,
  // isolation and BEGIN sent apart.
  Api.ServerVersion = "4.0.18-log";
  // Set before the login so that Connect can switch it off again on finding the old server.
  Conn.SetProp(prUseUnicode, Variant(true));
  Connected();
  EXPECT_FALSE(Conn.UseUnicode());
  auto cmd = Command(u"SELECT 1");
  try {
    cmd->Prepare();
    FAIL() << "prepared";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SPrepareNotSupportedServer);
  }
  EXPECT_TRUE(Api.Calls.empty());
  Conn.GetInternalTransaction()->StartTransaction();
  // Newer servers get both statements in a single text joined by a semicolon; this one cannot take
  // that, so they go out as two queries in the same order.
  std::vector<std::string> expected = {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", "BEGIN"};
  EXPECT_EQ(Api.Queries(), expected);

  // A 4.0 client: no multi-statement flag, prepare refused.
  TFakeMySQLAPI api;
  // Only the client library is old here, the server keeps the fake's default version, which is why
  // the refusal carries a different message.
  api.ClientInfo = "4.0.20";
  TMySQLConnection conn;
  conn.SetMySQLAPI(&api);
  conn.Connect(u"");
  // User and database are empty, which leaves the run of spaces; the flags shrink to 2 because
  // 65536 is gone.
  EXPECT_TRUE(std::find(api.Calls.begin(), api.Calls.end(), "connect localhost   3306 2") !=
              api.Calls.end());
  TMySQLCommand old;
  old.SetConnection(&conn);
  old.SetSQL(u"SELECT 1");
  try {
    old.Prepare();
    FAIL() << "prepared";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SPrepareNotSupportedClient);
  }
}

// Makes a query return no rows while keeping its shape. The row count is replaced wherever it
// stands: second in "LIMIT 5, 10", first in "LIMIT 10 OFFSET 5". Without a LIMIT one is added
// before a locking clause or at the end, on a new line so that a trailing comment cannot swallow
// it. A LIMIT inside a subquery does not count, and a parameter in its place or a statement that
// is no SELECT is left as it is.
TEST(MyClasses, SetLimit0) {
  struct Case {
    const char* SQL;
    const char* Expected;
  } cases[] = {
      {"SELECT * FROM t LIMIT 10", "SELECT * FROM t LIMIT 0"},
      {"SELECT * FROM t LIMIT 5, 10", "SELECT * FROM t LIMIT 5, 0"},
      {"SELECT * FROM t LIMIT 10 OFFSET 5", "SELECT * FROM t LIMIT 0 OFFSET 5"},
      {"SELECT * FROM t FOR UPDATE", "SELECT * FROM t  LIMIT 0 FOR UPDATE"},
      {"SELECT * FROM t LOCK IN SHARE MODE", "SELECT * FROM t  LIMIT 0 LOCK IN SHARE MODE"},
      {"SELECT * FROM t", "SELECT * FROM t\nLIMIT 0"},
      {"SELECT * FROM t -- note", "SELECT * FROM t -- note\nLIMIT 0"},
      {"SELECT * FROM t # note", "SELECT * FROM t # note\nLIMIT 0"},
      {"SELECT * FROM t;", "SELECT * FROM t LIMIT 0 ;"},
      {"SELECT * FROM (SELECT * FROM u LIMIT 3) x", "SELECT * FROM (SELECT * FROM u LIMIT 3) x\nLIMIT 0"},
      {"SET @a = 1", "SET @a = 1"},
      {"SELECT * FROM t LIMIT ?", "SELECT * FROM t LIMIT ?"},
  };
  for (const Case& c : cases) {
    // Works on the text alone; no connection is set.
    TMySQLCommand cmd;
    cmd.SetSQL(AnsiToUnicode(c.SQL));
    cmd.SetLimit0();
    EXPECT_EQ(UnicodeToAnsi(cmd.SQL()), c.Expected) << c.SQL;
  }
}

TEST_F(FakeConnection, BreakExecWhileIdleOnlySetsTheFlag) {
  Connected();
  auto cmd = Command(u"DO 1");
  cmd->BreakExec();
  EXPECT_TRUE(cmd->WaitForBreak());
  // With no statement running there is nothing to stop on the server, so no call is made.
  EXPECT_TRUE(Api.Calls.empty());
  cmd->Execute();  // the next execution starts afresh
  EXPECT_FALSE(cmd->WaitForBreak());
}

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------

TEST_F(FakeConnection, TransactionTexts) {
  Connected();
  TNxTransaction& tr = *Conn.GetInternalTransaction();
  struct Case {
    TNxIsolationLevel Level;
    const char* Text;
  } cases[] = {
      {ilReadCommitted, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN"},
      {ilReadUnCommitted, "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; BEGIN"},
      {ilRepeatableRead, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; BEGIN"},
      {ilIsolated, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; BEGIN"},
  };
  for (const Case& c : cases) {
    Api.Calls.clear();
    // The level is set while no transaction is active; the Commit at the end of each round makes
    // that true for the next.
    tr.SetIsolationLevel(c.Level);
    tr.StartTransaction();
    EXPECT_TRUE(tr.GetInTransaction());
    tr.Commit();
    EXPECT_FALSE(tr.GetInTransaction());
    // Level and BEGIN share one text, so they cost one round trip, and the level applies to the
    // transaction that follows it.
    EXPECT_EQ(Api.Queries(), (std::vector<std::string>{c.Text, "COMMIT"}));
  }
  Api.Calls.clear();
  tr.SetIsolationLevel(ilReadCommitted);
  tr.StartTransaction();
  // A name of letters, digits and underscores goes out bare. Others are put in backquotes, and a
  // backquote inside is doubled: a`b becomes `a``b`.
  tr.Savepoint(u"SAVEPOINT_BU_00000000000000A1");
  tr.Savepoint(u"my point");
  tr.RollbackToSavepoint(u"a`b");
  tr.ReleaseSavepoint(u"p1");
  tr.Rollback();
  std::vector<std::string> expected = {
      "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN", "SAVEPOINT SAVEPOINT_BU_00000000000000A1",
      "SAVEPOINT `my point`", "ROLLBACK TO SAVEPOINT `a``b`", "RELEASE SAVEPOINT p1", "ROLLBACK"};
  EXPECT_EQ(Api.Queries(), expected);
}

TEST_F(FakeConnection, TransactionRefusalsSendNothing) {
  // One transaction serves all the cases, so their order matters: each builds on the connection,
  // level and properties left by those before it.
  TMySQLTransaction tr;
  struct Case {
    const char* Name;
    std::function<void()> Act;
    std::string Message;
  } cases[] = {
      {"no connection", [&] { tr.StartTransaction(); }, SNoConnectionsInTransaction},
      {"not connected",
       [&] {
         // The connection stays added from here on; the later cases depend on it.
         tr.AddConnection(&Conn);
         tr.StartTransaction();
       },
       SConnectionInTransactionNotActive},
      {"snapshot",
       [&] {
         // Connects for this and all later cases. It also clears the log, so the login's SET NAMES
         // is not counted as something the refused transaction sent.
         Connected();
         tr.SetIsolationLevel(ilSnapshot);
         tr.StartTransaction();
       },
       SUnsupportedIsolationLevel},
      {"custom",
       [&] {
         tr.SetIsolationLevel(ilCustom);
         tr.StartTransaction();
       },
       SUnsupportedIsolationLevel},
      {"read only",
       [&] {
         tr.SetIsolationLevel(ilReadCommitted);
         tr.SetProp(prTransactionReadOnly, Variant(true));
         tr.StartTransaction();
       },
       SReadOnlyTransactionNotSupported},
      {"inactive commit",
       [&] {
         // Undoes the read-only setting of the case before, which would otherwise make the final
         // start fail.
         tr.SetProp(prTransactionReadOnly, Variant(false));
         tr.Commit();
       },
       SInactiveTransaction},
      {"inactive savepoint", [&] { tr.Savepoint(u"x"); }, SInactiveTransaction},
      {"inactive rollback", [&] { tr.Rollback(); }, SInactiveTransaction},
      {"two connections",
       [&] {
         TMySQLConnection second;
         tr.AddConnection(&second);
         // StartTransaction throws, so the removal sits in a destructor. Declared after the second
         // connection, it runs before that connection is destroyed, and the transaction is left
         // with Conn alone.
         struct Remove {
           TMySQLTransaction& T;
           TMySQLConnection& C;
           ~Remove() { T.RemoveConnection(&C); }
         } remove{tr, second};
         tr.StartTransaction();
       },
       SMultiConnectionsInTransaction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Api.Calls.clear();
    try {
      c.Act();
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_TRUE(Api.Queries().empty());
  }
  // After all the refusals the same object still starts normally, which shows that none of them
  // left it half active.
  tr.StartTransaction();
  EXPECT_THROW(tr.StartTransaction(), Exception);  // already active
}

TEST_F(FakeConnection, ATakenOverTransactionEndsWithoutSQL) {
  Connected();
  TMySQLTransaction source;
  source.AddConnection(&Conn);
  source.StartTransaction();
  TMySQLTransaction tr;
  tr.AddConnection(&Conn);
  // Takes over the state of a transaction that source already began, so nothing is sent and tr
  // simply counts as active.
  tr.AssignConnect(&source);
  EXPECT_TRUE(tr.GetInTransaction());
  Api.Calls.clear();
  // Ends only tr's own part. A COMMIT here would end the server's transaction while source, which
  // began it, still relies on it.
  tr.Commit();
  EXPECT_FALSE(tr.GetInTransaction());
  EXPECT_TRUE(Api.Calls.empty());
}

TEST_F(FakeConnection, AFailedCommitStaysActive) {
  Connected();
  TNxTransaction& tr = *Conn.GetInternalTransaction();
  tr.StartTransaction();
  Api.Replies["COMMIT"] = {TFakeMySQLAPI::Err(1213, "Deadlock found")};
  EXPECT_THROW(tr.Commit(), EMyError);
  // Marking it inactive would make a following Rollback fail with the inactive-transaction error,
  // and the caller could no longer end it through this object.
  EXPECT_TRUE(tr.GetInTransaction());
}

}  // namespace
}  // namespace nx
