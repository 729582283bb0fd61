/*
 * Checks the generic connection, command, transaction and connector classes through fakes that
 * need no server. TFakeConnection logs the connects, disconnects and statements that reach the
 * server layer in Calls, and switches such as FailConnects, FailDisconnect, FailExecute and
 * AcceptPooled make chosen steps go wrong. Property tests write through SetProp and read back
 * through GetProp or a typed getter. Pool tests compare TFakeCommand::Live, a count shared by all
 * connections, with its value at the start. Error tests drive DoError with a scripted handler and
 * compare the log, the attempt numbers and the final state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/NxAccessFakes.h"
#include "core/NxSSLOptions.h"

namespace nx::test {
namespace {

std::string AssertText(int32_t Prop, int Line) {
  return std::to_string(Prop) + " (Orvo/Common/Source/NxAccess, line " + std::to_string(Line) +
         ")";
}

// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------

TEST(NxConnectionProps, RoundTrips) {
  struct Case {
    int32_t Prop;
    Variant Value;
    // Checked apart from the value, so a property that comes back equal but under another variant
    // type still fails.
    TVarType Type;  // of the value read back
  } cases[] = {
      {prUsername, Variant(u"scott"), varUString},
      {prServer, Variant(u"db.example"), varUString},
      {prAutoCommit, Variant(true), varBoolean},
      {prIsolationLevel, Variant(int32_t{ilRepeatableRead}), varInteger},
      {prUuidWithBraces, Variant(false), varBoolean},
      {prUseSSL, Variant(true), varBoolean},
      {prSSLCA, Variant("ca.pem"), varString},
      {prSSLCert, Variant("cert.pem"), varString},
      {prSSLKey, Variant("key.pem"), varString},
      {prSSLCipher, Variant("AES256-SHA"), varString},
      {prSSLIgnoreServerCertificateValidity, Variant(true), varBoolean},
      {prSSLIgnoreServerCertificateConstraints, Variant(true), varBoolean},
      {prSSLTrustServerCertificate, Variant(true), varBoolean},
      {prSSLIgnoreServerCertificateInsecurity, Variant(true), varBoolean},
      {prTimeKind, Variant(int32_t{tkUTC}), varInteger},
  };
  // One connection takes all the rows, so the getters after the loop also show that no later row
  // overwrote an earlier one.
  TFakeConnection c;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Prop);
    EXPECT_TRUE(c.SetProp(tc.Prop, tc.Value));
    // Starts from a value that no row uses; a GetProp that returns true without writing anything
    // is then caught, even for the integer rows where the type alone would match.
    Variant v = Variant(12345);
    EXPECT_TRUE(c.GetProp(tc.Prop, v));
    EXPECT_EQ(v.VarType(), tc.Type);
    EXPECT_TRUE(v == tc.Value);
  }
  // The SSL ids address the option set in order.
  const TSSLOptions& o = c.SSLOptions();
  EXPECT_TRUE(o.Enabled);
  // The four strings differ, so two SSL ids wired to each other's field would show here although
  // the round trip above would still pass.
  EXPECT_EQ(o.CA, "ca.pem");
  EXPECT_EQ(o.Cert, "cert.pem");
  EXPECT_EQ(o.Key, "key.pem");
  EXPECT_EQ(o.Cipher, "AES256-SHA");
  EXPECT_TRUE(o.IgnoreServerCertificateValidity && o.IgnoreServerCertificateConstraints &&
              o.TrustServerCertificate && o.IgnoreServerCertificateInsecurity);
  EXPECT_EQ(c.GetUsername(), u"scott");
  EXPECT_EQ(c.IsolationLevel(), ilRepeatableRead);
  EXPECT_EQ(c.TimeKind(), tkUTC);
}

TEST(NxConnectionProps, PasswordIsWriteOnly) {
  TFakeConnection c;
  ASSERT_TRUE(c.SetProp(prPassword, Variant(u"s3cret")));
  EXPECT_EQ(c.GetPassword(), u"s3cret");  // the server layer logs in with it
  // Reading the password succeeds but must yield an empty variant. The stale text proves that
  // GetProp clears the caller's variable and does not merely leave it alone.
  Variant v = Variant(u"stale");
  EXPECT_TRUE(c.GetProp(prPassword, v));
  EXPECT_TRUE(v.IsEmpty());
}

TEST(NxConnectionProps, DefaultsAndAcceptedIds) {
  TFakeConnection c;
  Variant v;
  // These two ids answer integer zero on a fresh connection, not an empty variant, so callers can
  // use AsInteger without a check.
  for (int32_t prop : {prMaxStringSize, prLastInsertId}) {
    ASSERT_TRUE(c.GetProp(prop, v));
    EXPECT_EQ(v.VarType(), varInteger);
    EXPECT_EQ(v.AsInteger(), 0);
  }
  ASSERT_TRUE(c.GetProp(prUuidWithBraces, v));
  EXPECT_TRUE(v.AsBoolean());
  ASSERT_TRUE(c.GetProp(prIsolationLevel, v));
  EXPECT_EQ(v.AsInteger(), ilReadCommitted);
  ASSERT_TRUE(c.GetProp(prAutoCommit, v));
  EXPECT_FALSE(v.AsBoolean());
  EXPECT_EQ(c.DefaultSortType(), stCaseSensitive);
  // Accepted and ignored by the generic connection.
  for (int32_t prop : {prDatabase, prPort}) EXPECT_TRUE(c.SetProp(prop, Variant(u"x")));

  // Set-only switches.
  EXPECT_TRUE(c.SetProp(prConvertEOL, Variant(true)));
  // Accepted through SetProp and read through typed getters. For prConvertEOL, GetProp raises the
  // unknown-id assertion, which is tested further down.
  EXPECT_TRUE(c.SetProp(prDisconnectedMode, Variant(true)));
  EXPECT_TRUE(c.SetProp(prEnableBCD, Variant(true)));
  EXPECT_TRUE(c.SetProp(prEnableFMTBCD, Variant(true)));
  EXPECT_TRUE(c.SetProp(prDefaultSortType, Variant(int32_t{stBinary})));
  EXPECT_TRUE(c.ConvertEOL() && c.DisconnectedMode() && c.EnableBCD() && c.EnableFMTBCD());
  EXPECT_EQ(c.DefaultSortType(), stBinary);
}

TEST(NxConnectionProps, GenericConnectionTimeoutReadsZero) {
  // A connection that does not store the time-out: the generic answer.
  struct TPlain : TFakeConnection {
    // Goes straight to the TNxConnection version, past whatever TFakeConnection answers for the
    // same id.
    bool GetProp(int32_t Prop, Variant& Value) override {
      return TNxConnection::GetProp(Prop, Value);
    }
  } c;
  // The qualified call turns off virtual dispatch, so the base class handles the write. It accepts
  // 15, yet the read below gives integer 0.
  EXPECT_TRUE(c.TNxConnection::SetProp(prConnectionTimeout, Variant(int32_t{15})));
  Variant v;
  ASSERT_TRUE(c.GetProp(prConnectionTimeout, v));
  EXPECT_EQ(v.VarType(), varInteger);
  EXPECT_EQ(v.AsInteger(), 0);
}

// A refused value raises an error naming both value and property, and the old setting stays.
// Writing 6 to prIsolationLevel, for instance, leaves the level at ilReadCommitted.
TEST(NxConnectionProps, EnumeratedValuesOutOfRangeAreRefused) {
  TFakeConnection c;
  struct Case {
    int32_t Prop;
    int32_t Value;
  } cases[] = {{prIsolationLevel, 6}, {prIsolationLevel, -1}, {prDefaultSortType, 3},
               {prTimeKind, 2}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Prop);
    try {
      c.SetProp(tc.Prop, Variant(tc.Value));
      // Reached only if SetProp did not raise. ADD_FAILURE records the miss without throwing, so
      // the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid value " + std::to_string(tc.Value) + " of property " +
                                 std::to_string(tc.Prop));
    }
  }
  EXPECT_EQ(c.IsolationLevel(), ilReadCommitted);
  EXPECT_EQ(c.TimeKind(), tkLocal);
}

// Every generic class raises the assertion for an id it does not handle,
// naming the id and its own line.
TEST(NxAccessProps, UnknownIdsAreAssertionFailures) {
  // The command and the transaction both come from this connection and the lambdas hold
  // references, so all three have to stay alive until the loop is done.
  TFakeConnection c;
  auto command = c.CreateCommand();
  TNxTransaction& t = *c.GetInternalTransaction();
  struct Case {
    const char* What;
    std::function<void()> Call;
    int32_t Prop;
    int Line;
  } cases[] = {
      {"connection get 16", [&] { Variant v; c.GetProp(prConvertEOL, v); }, 16, 2319},
      {"connection get 84", [&] { Variant v; c.GetProp(prUpdatingTable, v); }, 84, 2319},
      {"connection set 10", [&] { c.SetProp(prUniDirectional, Variant(true)); }, 10, 2222},
      {"connection set 1001", [&] { c.SetProp(1001, Variant(true)); }, 1001, 2222},
      {"command set 10", [&] { command->SetProp(prUniDirectional, Variant(true)); }, 10, 2914},
      {"command get 5", [&] { Variant v; command->GetProp(prAutoCommit, v); }, 5, 2942},
      {"command get 93", [&] { Variant v; command->GetProp(prBatchIters, v); }, 93, 2942},
      {"transaction set 5", [&] { t.SetProp(prAutoCommit, Variant(true)); }, 5, 7732},
      {"transaction get 1", [&] { Variant v; t.GetProp(prUsername, v); }, 1, 7746},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.What);
    try {
      tc.Call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      // Compares the full message. Ids refused by the same method share a line, such as 16 and 84
      // at 2319, while get and set and the three classes each have their own.
      EXPECT_EQ(e.Message(), AssertText(tc.Prop, tc.Line));
    }
  }
}

// ---------------------------------------------------------------------------
// Construction, assignment, connect
// ---------------------------------------------------------------------------

TEST(NxConnection, InternalTransactionIsTheServerLayersAndListsTheConnection) {
  // The connection hands out one transaction object of the server layer's own class, and that
  // object already lists the connection before any connect.
  TFakeConnection c;
  TNxTransaction* t = c.GetInternalTransaction();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ClassName(), "TFakeTransaction");
  EXPECT_EQ(t, c.GetInternalTransaction());
  ASSERT_EQ(t->Connections().Count(), 1);
  EXPECT_EQ(t->Connections()[0], &c);
  EXPECT_FALSE(c.GetConnected());
  EXPECT_TRUE(c.IsValid());
  EXPECT_EQ(c.GetConnector(), nullptr);
  EXPECT_TRUE(c.CanChangeDatabase());
}

TEST(NxConnection, SQLInfoComesFromTheCommandClass) {
  TFakeConnection c;
  TSQLInfo& info = c.GetSQLInfo();
  // Comparing addresses shows that repeated calls return the same object, so a reference taken
  // once refers to what later callers get.
  EXPECT_EQ(&info, &c.GetSQLInfo());
  EXPECT_EQ(info.ParserClass(), &TSQLParser::StaticClass());
}

TEST(NxConnection, AssignCopiesLoginAndSwitchesOnly) {
  TFakeConnection src;
  src.SetProp(prServer, Variant(u"srv"));
  src.SetProp(prUsername, Variant(u"u"));
  src.SetProp(prPassword, Variant(u"p"));
  src.SetProp(prEnableBCD, Variant(true));
  src.SetProp(prEnableFMTBCD, Variant(true));
  src.SetProp(prUuidWithBraces, Variant(false));
  src.SetProp(prTimeKind, Variant(int32_t{tkUTC}));
  // The level and the auto-commit flag are set to non-default values on the source so that the
  // checks below can tell "not copied" from "copied".
  src.SetProp(prIsolationLevel, Variant(int32_t{ilIsolated}));
  src.SetProp(prAutoCommit, Variant(true));
  src.SetProp(prSSLCA, Variant("ca.pem"));
  int handled = 0;
  src.SetOnError([&](Exception&, bool&, bool&, int32_t) { ++handled; });

  TFakeConnection dst;
  dst.Assign(src);
  EXPECT_EQ(dst.GetServer(), u"srv");
  EXPECT_EQ(dst.GetUsername(), u"u");
  EXPECT_EQ(dst.GetPassword(), u"p");
  EXPECT_TRUE(dst.EnableBCD());
  EXPECT_TRUE(dst.EnableFMTBCD());
  EXPECT_FALSE(dst.UuidWithBraces());
  EXPECT_EQ(dst.TimeKind(), tkUTC);
  EXPECT_EQ(dst.SSLOptions().CA, "ca.pem");
  // Still the defaults: Assign leaves the isolation level and auto-commit of the target as they
  // were.
  EXPECT_EQ(dst.IsolationLevel(), ilReadCommitted);
  EXPECT_FALSE(dst.AutoCommit());
  Exception e("x");
  bool fail = true;
  // The source never raises an error here, so the single count can only come from the handler that
  // Assign copied to the target.
  dst.DoError(e, fail);
  EXPECT_EQ(handled, 1);
}

TEST(NxConnection, SetConnectedConnectsAndDisconnects) {
  TFakeConnection c;
  c.SetConnected(true);
  EXPECT_TRUE(c.GetConnected());
  c.SetConnected(false);
  EXPECT_FALSE(c.GetConnected());
  // The log holds the time-out in force at each disconnect. An ordinary one runs with the full 30,
  // unlike the 1 used when a lost connection is dropped.
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"Connect", "Disconnect timeout=30"}));
}

// ---------------------------------------------------------------------------
// The pooled internal command
// ---------------------------------------------------------------------------

TEST(NxConnectionPool, ExecuteSQLReusesOneCommand) {
  TFakeConnection c;
  // Live is static, so the tests work with differences from this starting value and not with
  // absolute counts.
  const int before = TFakeCommand::Live;
  c.ExecuteSQL(u"DELETE FROM t");
  EXPECT_EQ(TFakeCommand::Live, before + 1);  // pooled
  // Taking the command out moves ownership to the caller, and ReleaseCommand moves it back and
  // nulls the caller's pointer.
  std::unique_ptr<TNxCommand> pooled = c.GetCommand();
  // The savepoint name serves as the command's identity. An address would not do, since a new
  // command could land in the memory of a freed one.
  const std::u16string id = pooled->BatchSavepointName();
  c.ReleaseCommand(pooled);
  EXPECT_EQ(pooled, nullptr);
  c.ExecuteSQL(u"DELETE FROM u WHERE a = :a");
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  std::unique_ptr<TNxCommand> again = c.GetCommand();
  EXPECT_EQ(again->BatchSavepointName(), id);
  EXPECT_EQ(again->GetConnection(), &c);
  c.ReleaseCommand(again);
  // Borrowing and returning a command logs nothing, and the named parameter :a reaches the server
  // layer as a question mark.
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"Execute DELETE FROM t",
                                               "Execute DELETE FROM u WHERE a = ?"}));
}

// The pool has a single slot. With two commands out the count is two up; the first return fills
// the slot, the second finds it taken and is destroyed, leaving one. The caller's pointer is
// nulled in both outcomes.
TEST(NxConnectionPool, CommandGivenBackToAFullSlotIsFreed) {
  TFakeConnection c;
  const int before = TFakeCommand::Live;
  std::unique_ptr<TNxCommand> a = c.GetCommand();
  std::unique_ptr<TNxCommand> b = c.GetCommand();
  EXPECT_EQ(TFakeCommand::Live, before + 2);
  c.ReleaseCommand(a);
  c.ReleaseCommand(b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  std::unique_ptr<TNxCommand> empty;
  c.ReleaseCommand(empty);  // nothing to give back
  EXPECT_EQ(TFakeCommand::Live, before + 1);
}

TEST(NxConnectionPool, RejectedPooledCommandIsReplaced) {
  TFakeConnection c;
  const int before = TFakeCommand::Live;
  c.ExecuteSQL(u"DELETE FROM t");
  std::unique_ptr<TNxCommand> first = c.GetCommand();
  const std::u16string id = first->BatchSavepointName();
  c.ReleaseCommand(first);
  // From here the server layer turns down the command waiting in the slot, so GetCommand has to
  // discard it and create another.
  c.AcceptPooled = false;
  std::unique_ptr<TNxCommand> second = c.GetCommand();
  EXPECT_NE(second->BatchSavepointName(), id);
  // Still one, which shows that the rejected command was destroyed and not kept beside its
  // replacement.
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  c.ReleaseCommand(second);
}

TEST(NxConnectionPool, FailingStatementStillReturnsTheCommand) {
  TFakeConnection c;
  const int before = TFakeCommand::Live;
  c.FailExecute = true;
  EXPECT_THROW(c.ExecuteSQL(u"DELETE FROM t"), Exception);
  // The error leaves ExecuteSQL, but the command is neither lost nor destroyed on the way out. The
  // next call can reuse it, so the count does not grow.
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  c.FailExecute = false;
  c.ExecuteSQL(u"DELETE FROM t");
  EXPECT_EQ(TFakeCommand::Live, before + 1);
}

// ---------------------------------------------------------------------------
// Error path and reconnect
// ---------------------------------------------------------------------------

struct TErrorScript {
  // Takes the handler's answers in call order; Attempts and ReconnectIn start empty and are filled
  // by the handler that Install sets.
  explicit TErrorScript(std::vector<bool> Answers) : Reconnect(std::move(Answers)) {}
  std::vector<bool> Reconnect;  // what the handler answers, call by call
  std::vector<int32_t> Attempts;
  // The reconnect flag as it was on entry to each call, before the scripted answer replaces it.
  std::vector<bool> ReconnectIn;
};

// The handler keeps a reference to the script, so the script must outlive any error raised on the
// connection.
void Install(TFakeConnection& c, TErrorScript& s) {
  c.SetOnError([&](Exception&, bool&, bool& reconnect, int32_t attempt) {
    s.Attempts.push_back(attempt);
    s.ReconnectIn.push_back(reconnect);
    size_t n = s.Attempts.size() - 1;
    // Once the script runs out the answer is false, which ends the retry loop. With {true, false},
    // attempt 0 asks for a reconnect and attempt 1 gives up.
    reconnect = n < s.Reconnect.size() && s.Reconnect[n];
  });
}

TEST(NxConnectionError, FailedReconnectGivesUpThroughTheHandler) {
  TFakeConnection c;
  c.Connect(u"");
  // Drops the log entry of the first connect so that the comparison below covers only what DoError
  // does.
  c.Calls.clear();
  TErrorScript s({true, false});
  Install(c, s);
  std::vector<bool> connectedDuringCallback;
  int errors = 0;
  c.SetOnReconnectError([&] {
    ++errors;
    connectedDuringCallback.push_back(c.GetConnected());
  });
  int successes = 0;
  c.SetOnReconnectSuccess([&] { ++successes; });
  // Makes just the next connect fail. The handler agrees at attempt 0, the connect fails, and the
  // handler is asked again as attempt 1, where it declines.
  c.FailConnects = 1;

  Exception e("lost");
  bool fail = true;
  c.DoError(e, fail);
  EXPECT_TRUE(fail);
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"Disconnect timeout=1", "Connect"}));
  // The time-out is cut to 1 only while the dead session is being dropped.
  EXPECT_EQ(c.Timeout, 30);  // restored
  EXPECT_EQ(s.Attempts, (std::vector<int32_t>{0, 1}));
  // The second call arrives with the flag already true, so a handler that leaves it alone after a
  // failed reconnect is asking for another try.
  EXPECT_EQ(s.ReconnectIn, (std::vector<bool>{false, true}));
  EXPECT_EQ(errors, 1);
  // During the callback the connection still reports itself connected; it reads as disconnected
  // once DoError has returned.
  EXPECT_EQ(connectedDuringCallback, std::vector<bool>{true});
  EXPECT_FALSE(c.GetConnected());
  EXPECT_FALSE(c.Reconnected());
  EXPECT_EQ(successes, 0);
  EXPECT_FALSE(c.InProcessError());
}

TEST(NxConnectionError, SuccessfulReconnectEndsTheLoop) {
  TFakeConnection c;
  c.Connect(u"");
  c.Calls.clear();
  TErrorScript s({true});
  Install(c, s);
  int successes = 0;
  int errors = 0;
  c.SetOnReconnectSuccess([&] { ++successes; });
  c.SetOnReconnectError([&] { ++errors; });
  Exception e("lost");
  bool fail = false;
  c.DoError(e, fail);
  // The script never touches the fail flag, and DoError returns it as it was passed in: false
  // here, true in the test above.
  EXPECT_FALSE(fail);
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(c.Reconnected());
  EXPECT_TRUE(c.GetConnected());
  // A connect that works ends the loop at once, without asking the handler again.
  EXPECT_EQ(s.Attempts.size(), 1u);
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"Disconnect timeout=1", "Connect"}));
}

TEST(NxConnectionError, LaterAttemptsDoNotDisconnectAgain) {
  TFakeConnection c;
  c.Connect(u"");
  c.Calls.clear();
  c.FailDisconnect = true;  // swallowed, time-out restored all the same
  TErrorScript s({true, true, false});
  Install(c, s);
  // Attempts 0 and 1 are accepted but their connects fail, and attempt 2 is declined. That gives
  // three handler calls and two connects, but only one disconnect, since the old session is
  // dropped just on the first try.
  c.FailConnects = 2;
  Exception e("lost");
  bool fail = true;
  c.DoError(e, fail);
  EXPECT_EQ(c.Calls,
            (std::vector<std::string>{"Disconnect timeout=1", "Connect", "Connect"}));
  EXPECT_EQ(c.Timeout, 30);
  EXPECT_EQ(s.Attempts, (std::vector<int32_t>{0, 1, 2}));
}

TEST(NxConnectionError, ReentryFromTheHandlerReturnsAtOnce) {
  TFakeConnection c;
  int calls = 0;
  c.SetOnError([&](Exception& E, bool& Fail, bool&, int32_t) {
    ++calls;
    // The nested call must return without reaching the handler, or the two would call each other
    // without end. The count of one proves it.
    c.DoError(E, Fail);  // an error raised while handling one
  });
  Exception e("x");
  bool fail = true;
  c.DoError(e, fail);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(c.InProcessError());
}

TEST(NxConnectionError, HandlerExceptionLeavesDoError) {
  TFakeConnection c;
  c.SetOnError([](Exception&, bool&, bool&, int32_t) { throw Exception("handler"); });
  Exception e("x");
  bool fail = true;
  EXPECT_THROW(c.DoError(e, fail), Exception);
  // The in-process mark has to be cleared even when the handler throws. If it stayed set, later
  // errors on this connection would be taken for re-entry and never reach the handler.
  EXPECT_FALSE(c.InProcessError());
  // Without a handler nothing happens.
  TFakeConnection plain;
  plain.DoError(e, fail);
  EXPECT_TRUE(fail);
  EXPECT_TRUE(plain.Calls.empty());
}

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------

TEST(NxTransaction, ConnectionList) {
  TNxTransaction t;
  TFakeConnection a, b;
  EXPECT_TRUE(t.AddConnection(&a));
  // A second add of the same connection is refused and the list does not grow; removing one that
  // is not listed likewise returns false.
  EXPECT_FALSE(t.AddConnection(&a));
  EXPECT_TRUE(t.AddConnection(&b));
  EXPECT_EQ(t.Connections().Count(), 2);
  EXPECT_TRUE(t.RemoveConnection(&a));
  EXPECT_FALSE(t.RemoveConnection(&a));
  // Removal closes the gap, so b moves from index 1 to index 0 and index 1 is then out of range.
  EXPECT_EQ(t.Connections()[0], &b);
  EXPECT_THROW(t.Connections()[1], EListError);
}

TEST(NxTransaction, StateChecksAndUnsupportedOperations) {
  TNxTransaction t;
  try {
    t.CheckActive();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't perform operation on inactive transaction");
  }
  // Must pass silently on a fresh transaction; an exception here would fail the test.
  t.CheckInactive();
  struct Case {
    const char* What;
    std::function<void()> Call;
  } unsupported[] = {
      {"CommitRetaining", [&] { t.CommitRetaining(); }},
      {"RollbackRetaining", [&] { t.RollbackRetaining(); }},
      {"Savepoint", [&] { t.Savepoint(u"s"); }},
      {"ReleaseSavepoint", [&] { t.ReleaseSavepoint(u"s"); }},
      {"RollbackToSavepoint", [&] { t.RollbackToSavepoint(u"s"); }},
  };
  for (const Case& tc : unsupported) {
    SCOPED_TRACE(tc.What);
    try {
      tc.Call();
      ADD_FAILURE();
    } catch (const EAssertionFailed&) {
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Operation is not supported by the database");
    }
  }
  struct Abstract {
    std::function<void()> Call;
    int Line;
  } abstract[] = {{[&] { t.StartTransaction(); }, 7753},
                  {[&] { t.Commit(); }, 7758},
                  {[&] { t.Rollback(); }, 7763}};
  for (const Abstract& tc : abstract) {
    try {
      tc.Call();
      ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), "Must be overrided (Orvo/Common/Source/NxAccess, line " +
                                 std::to_string(tc.Line) + ")");
    }
  }
  EXPECT_EQ(t.GetMultiTransactionID(), 0);
  EXPECT_FALSE(t.CanRestoreAfterFailover());
}

TEST(NxTransaction, PropsAndAssignConnect) {
  TFakeConnection c;
  // The cast relies on the fake connection creating a TFakeTransaction, which an earlier test
  // confirms by class name.
  auto& t = static_cast<TFakeTransaction&>(*c.GetInternalTransaction());
  EXPECT_TRUE(t.SetProp(prIsolationLevel, Variant(int32_t{ilSnapshot})));
  EXPECT_TRUE(t.SetProp(prTransactionReadOnly, Variant(true)));
  Variant v;
  EXPECT_TRUE(t.GetProp(prIsolationLevel, v));
  EXPECT_EQ(v.AsInteger(), ilSnapshot);
  EXPECT_TRUE(t.GetProp(prTransactionReadOnly, v));
  EXPECT_TRUE(v.AsBoolean());
  // The transaction checks the range of the level itself, as the connection does.
  EXPECT_THROW(t.SetProp(prIsolationLevel, Variant(int32_t{9})), Exception);

  TNxTransaction other;
  // AssignConnect takes over the source's state at the time of the call. From an idle source the
  // target is native and not in a transaction; after the start below, the same call makes it
  // active and no longer native.
  other.AssignConnect(&t);  // inactive source
  EXPECT_TRUE(other.NativeTransaction());
  EXPECT_FALSE(other.GetInTransaction());
  t.StartTransaction();
  other.AssignConnect(&t);
  EXPECT_TRUE(other.GetInTransaction());
  EXPECT_FALSE(other.NativeTransaction());
  // Reset clears only the target. The source stays active, which is why starting it again raises
  // an error and it still has to be rolled back.
  other.Reset();
  EXPECT_FALSE(other.GetInTransaction());
  EXPECT_THROW(t.StartTransaction(), Exception);  // the server layer checks the state
  t.Rollback();
}

TEST(NxConnector, CloneExceptionKeepsTheMessage) {
  // Fills in the abstract methods with the least that compiles, so that the behaviour checked
  // below comes from TNxConnector itself.
  struct TConnector : TNxConnector {
    using TNxConnector::TNxConnector;
    void Connect() override {}
    void Disconnect() override {}
    void SetDatabase(const std::u16string&) override {}
    std::u16string GetClientVersion() override { return u"1"; }
    int32_t GetClientMajorVersion() override { return 1; }
  } connector(nullptr);
  ENxError e(5, "boom");
  std::unique_ptr<Exception> copy = connector.CloneException(e);
  EXPECT_EQ(copy->Message(), "boom");
  // The clone is a new object that the caller owns. It keeps the text but not the ENxError type,
  // so code that catches ENxError will not match it if it is rethrown.
  EXPECT_EQ(dynamic_cast<ENxError*>(copy.get()), nullptr);
  // Empty although GetClientVersion answers "1", so the full version does not fall back on the
  // short one.
  EXPECT_EQ(connector.GetClientVersionFull(), u"");
  EFailOver f(clExecute);
  // The failover exception carries its cause and no text, so whoever catches it must look at
  // ConnLostCause and not at the message.
  EXPECT_EQ(f.ConnLostCause(), clExecute);
  EXPECT_EQ(f.Message(), "");
}

}  // namespace
}  // namespace nx::test
