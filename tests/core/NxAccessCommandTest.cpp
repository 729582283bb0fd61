/*
 * Tests how a command turns SQL with named or bare markers into text with "?" only, and how it
 * runs batches. SetSQL drives the first part and fills the processed text, the parameter list and
 * the list of marker positions. ExecuteBatch drives the second and hands the processed text to a
 * separate batch command. The fake connection logs calls as text, so the batch tests can compare
 * whole sequences of transaction, savepoint and execute steps. The last test has a real server
 * prepare the processed texts and compares the parameter counts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/NxAccessFakes.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx::test {
namespace {

// Keeps the list order and repeated names, so a marker used twice shows up as two entries.
std::vector<std::string> ParamNames(TNxCommand& c) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < c.Params().Count(); ++i) names.push_back(U8(c.Params()[i]->GetName()));
  return names;
}

class NxCommand : public ::testing::Test {
 protected:
  void SetUp() override { Command = Connection.CreateCommand(); }

  // Declared before the command so that it is destroyed after it; the command refers to its
  // connection for as long as it lives.
  TFakeConnection Connection;
  std::unique_ptr<TNxCommand> Command;
};

// ---------------------------------------------------------------------------
// Parameter markers
// ---------------------------------------------------------------------------

struct TMarkerCase {
  // Becomes part of the test name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* Name;
  const char* SQL;
  const char* Processed;
  // One name per marker in text order, repeated if the marker is.
  std::vector<std::string> Params;
  TParsedSQLType Type;
};

// A bare marker is named "p" plus its zero-based place among all markers, so the "?" in "SELECT
// :x, ?, :y" is p1, not p0. A colon without a name, as in "COALESCE(:, 1)", counts as bare too.
// "::" and ":=" stay as they are, as does anything in strings or comments. A keyword used as a
// name comes back in capitals. With several statements in one text, the first decides the type.
const TMarkerCase kMarkerCases[] = {
    {"named_twice", "SELECT * FROM t WHERE a = :a OR b = :a", "SELECT * FROM t WHERE a = ? OR b = ?",
     {"a", "a"}, qtSelect},
    {"bare", "INSERT INTO t VALUES (?, ?)", "INSERT INTO t VALUES (?, ?)", {"p0", "p1"}, qtInsert},
    {"bare_at_end", "DELETE FROM t WHERE a = ?", "DELETE FROM t WHERE a = ?", {"p0"}, qtDelete},
    {"bare_before_semicolon", "DELETE FROM t WHERE a = ?; SELECT ?;",
     "DELETE FROM t WHERE a = ?; SELECT ?;", {"p0", "p1"}, qtDelete},
    {"bare_before_blank", "UPDATE t SET a = ? WHERE b = :b", "UPDATE t SET a = ? WHERE b = ?",
     {"p0", "b"}, qtUpdate},
    {"mixed_numbering", "SELECT :x, ?, :y", "SELECT ?, ?, ?", {"x", "p1", "y"}, qtSelect},
    {"cast_kept", "SELECT a::int FROM t WHERE b = :b", "SELECT a::int FROM t WHERE b = ?", {"b"},
     qtSelect},
    {"assign_kept", "SELECT @v := :val", "SELECT @v := ?", {"val"}, qtSelect},
    {"in_string", "SELECT 'a:b ?' FROM t WHERE c = :c", "SELECT 'a:b ?' FROM t WHERE c = ?",
     {"c"}, qtSelect},
    {"in_doubled_quotes", "SELECT 'it''s :x' , :y", "SELECT 'it''s :x' , ?", {"y"}, qtSelect},
    {"in_block_comment", "SELECT /* :a ? */ :b", "SELECT /* :a ? */ ?", {"b"}, qtSelect},
    {"in_line_comment", "SELECT :a -- :b ?\n, :c", "SELECT ? -- :b ?\n, ?", {"a", "c"}, qtSelect},
    {"quoted_name", "SELECT :\"my param\"", "SELECT ?", {"my param"}, qtSelect},
    {"number_and_ident", "SELECT :1abc, :2", "SELECT ?, ?", {"1abc", "2"}, qtSelect},
    {"keyword_name", "SELECT :from", "SELECT ?", {"FROM"}, qtSelect},
    {"at_name", "SELECT :@v", "SELECT ?", {"@v"}, qtSelect},
    {"close_paren", "SELECT COALESCE(:, 1)", "SELECT COALESCE(?, 1)", {"p0"}, qtSelect},
    {"with_first", "WITH q AS (SELECT 1) SELECT * FROM q WHERE 1 = :a",
     "WITH q AS (SELECT 1) SELECT * FROM q WHERE 1 = ?", {"a"}, qtSelect},
    {"set_with_select", "SET @a = (SELECT :x)", "SET @a = (SELECT ?)", {"x"}, qtSelect},
    {"unknown_kind", "CALL proc(:a)", "CALL proc(?)", {"a"}, qtUnknown},
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NxCommandMarkers : public NxCommand, public ::testing::WithParamInterface<TMarkerCase> {};

TEST_P(NxCommandMarkers, ScanTable) {
  const TMarkerCase& tc = GetParam();
  // Setting the text does the whole scan. The checks below only read what it left behind, starting
  // with the user's text, which is kept as given.
  Command->SetSQL(W(tc.SQL));
  EXPECT_EQ(U8(Command->UserSQL()), tc.SQL);
  EXPECT_EQ(U8(Command->SQL()), tc.Processed);
  EXPECT_EQ(ParamNames(*Command), tc.Params);
  EXPECT_EQ(Command->ParsedSQLType(), tc.Type);
  // One position entry per marker, pointing at its "?".
  TDAParamsInfo& info = Command->ParamsInfo();
  // Has to stop the test on a mismatch, because the loop uses the same index for the positions,
  // the parameters and the expected names.
  ASSERT_EQ(info.Count(), static_cast<int32_t>(tc.Params.size()));
  for (int32_t i = 0; i < info.Count(); ++i) {
    EXPECT_EQ(U8(info[i]->ParamName), tc.Params[static_cast<size_t>(i)]);
    // Positions count from 1 and the end lies one past the marker. In "SELECT ?" the marker starts
    // at 8 and ends at 9, which is index 7 in the string, hence the subtraction below.
    EXPECT_EQ(info[i]->EndPosition, info[i]->StartPosition + 1);
    EXPECT_EQ(Command->SQL()[static_cast<size_t>(info[i]->StartPosition - 1)], u'?');
    // Compares the objects, not the names. For ":a" used twice, the first and second markers must
    // point at their own descriptors although both are called "a".
    EXPECT_EQ(info[i]->ParamRef, Command->Params()[i]);
    EXPECT_EQ(Command->Params()[i]->GetCommand(), Command.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, NxCommandMarkers, ::testing::ValuesIn(kMarkerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(NxCommand, TextWithoutMarkersIsKept) {
  Command->SetSQL(u"SELECT * FROM t WHERE a = 'x'");
  EXPECT_EQ(Command->SQL(), u"SELECT * FROM t WHERE a = 'x'");
  // A text without markers is not classified while it is set, so the type stays qtUnparsed even
  // for an obvious SELECT.
  EXPECT_EQ(Command->ParsedSQLType(), qtUnparsed);
  EXPECT_EQ(Command->Params().Count(), 0);
  // A new text drops the parameters of the old one.
  Command->SetSQL(u"SELECT :a");
  Command->SetSQL(u"SELECT 1");
  EXPECT_EQ(Command->Params().Count(), 0);
  EXPECT_EQ(Command->ParamsInfo().Count(), 0);
}

TEST_F(NxCommand, DisabledScanTakesTheTextAsGiven) {
  // Must be set before the text. It turns off marker handling altogether: nothing is replaced and
  // no parameter is created.
  Command->SetProp(prDisableParamScan, Variant(true));
  Command->SetSQL(u"SELECT :a, ?");
  EXPECT_EQ(Command->SQL(), u"SELECT :a, ?");
  EXPECT_EQ(Command->Params().Count(), 0);
  Variant v;
  Command->GetProp(prDisableParamScan, v);
  EXPECT_TRUE(v.AsBoolean());
}

TEST_F(NxCommand, WithoutScanningTheDescriptorsAreKeptAndMatchedByPlace) {
  Command->SetSQL(u"SELECT :a, :b");
  TParamDesc* a = Command->Params()[0];
  // Unlike a disabled scan, this still replaces the markers and records their positions, but
  // leaves the parameter list alone.
  Command->SetProp(prScanParams, Variant(false));
  Command->SetSQL(u"SELECT :x, :y, :z");
  // Three markers meet two old descriptors. They are paired by place and not by name, so :x gets
  // the one made for :a, :y the one for :b, and :z is left with null.
  ASSERT_EQ(Command->Params().Count(), 2);
  EXPECT_EQ(Command->Params()[0], a);
  ASSERT_EQ(Command->ParamsInfo().Count(), 3);
  EXPECT_EQ(Command->ParamsInfo()[0]->ParamRef, a);
  EXPECT_EQ(Command->ParamsInfo()[2]->ParamRef, nullptr);
  EXPECT_EQ(Command->SQL(), u"SELECT ?, ?, ?");
  // Switching scanning on again scans the text at once.
  Command->SetProp(prScanParams, Variant(true));
  EXPECT_EQ(ParamNames(*Command), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(NxCommand, RenamingWithoutParameterList) {
  // With no list to fill, the last argument is put before each name in place of "?". Named markers
  // keep their name without quotes. The bare one is second, so it becomes ":p1".
  std::u16string out = Command->ParseSQL(u"SELECT :a, ? FROM t WHERE b = :\"q\"", nullptr, u":");
  EXPECT_EQ(out, u"SELECT :a, :p1 FROM t WHERE b = :q");
  EXPECT_EQ(Command->ParamsInfo().Count(), 0);
}

TEST_F(NxCommand, StatementKinds) {
  struct Case {
    const char* SQL;
    // INTO makes a qtSelectInto wherever it stands in the outer SELECT, before or after FROM. A
    // SELECT without FROM gives qtSelectProc here, while the marker table expects qtSelect for
    // such texts when they are set with markers. A leading comment is skipped, and an empty text
    // is qtUnknown.
    TParsedSQLType Type;
  } cases[] = {
      {"SELECT 1", qtSelectProc},
      {"SELECT f(a) ", qtSelectProc},
      {"SELECT a FROM t", qtSelect},
      {"SELECT a INTO @x FROM t", qtSelectInto},
      {"SELECT a FROM t INTO @x", qtSelectInto},
      {"SELECT (SELECT b FROM u) INTO @x", qtSelectInto},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", qtSelect},
      {"/* c */ DELETE FROM t", qtDelete},
      {"INSERT INTO t VALUES (1)", qtInsert},
      {"UPDATE t SET a = 1", qtUpdate},
      {"WITH q AS (SELECT 1) SELECT * FROM q", qtSelect},
      {"CREATE TABLE t (a INT)", qtUnknown},
      {"", qtUnknown},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.SQL);
    // Called directly because SetSQL does not classify texts without markers, and none of these
    // has any.
    Command->ParseSQLType(W(tc.SQL));
    EXPECT_EQ(Command->ParsedSQLType(), tc.Type);
  }
}

TEST_F(NxCommand, CommandProps) {
  struct Case {
    int32_t Prop;
    Variant Value;
  } set[] = {{prAutoCommit, Variant(true)},   {prQuoteNames, Variant(true)},
             {prEnableBCD, Variant(true)},    {prEnableFMTBCD, Variant(true)},
             {prBatchIters, Variant(int32_t{4})}, {prBatchOffset, Variant(int32_t{2})},
             {prCanReadParams, Variant(false)}, {prIsStoredProc, Variant(true)},
             {prParamsProcessed, Variant(int32_t{9})}, {prCommandTimeout, Variant(int32_t{9})},
             {prReserved92, Variant(true)}};
  // A result of true means only that the property is known. Some of these values are accepted and
  // then dropped.
  for (const Case& tc : set) EXPECT_TRUE(Command->SetProp(tc.Prop, tc.Value)) << tc.Prop;
  EXPECT_TRUE(Command->AutoCommit() && Command->QuoteNames() && Command->EnableBCD() &&
              Command->EnableFMTBCD());
  EXPECT_EQ(Command->BatchIters(), 4);
  EXPECT_EQ(Command->BatchOffset(), 2);
  EXPECT_EQ(Command->ParamsProcessed(), 0);  // accepted, not stored

  // Several answers do not follow what was set above: prCanReadParams was set to false and reads
  // true, prReserved92 was set to true and reads false, and prCommandTimeout was set to 9 and
  // reads 0.
  struct Get {
    int32_t Prop;
    Variant Expected;
  } get[] = {{prScanParams, Variant(true)},      {prQuoteNames, Variant(true)},
             {prCanReadParams, Variant(true)},   {prIsSelectParams, Variant(false)},
             {prReserved40, Variant(false)},     {prReserved92, Variant(false)},
             {prParamsProcessed, Variant(int32_t{0})}, {prCommandTimeout, Variant(int32_t{0})}};
  for (const Get& tc : get) {
    Variant v;
    EXPECT_TRUE(Command->GetProp(tc.Prop, v));
    EXPECT_TRUE(v == tc.Expected) << tc.Prop;
  }
  // A new text resets the batch settings.
  Command->SetSQL(u"DELETE FROM t");
  // The 4 iterations and the offset 2 set above must not carry over to another statement, so they
  // fall back to a single run from row 0.
  EXPECT_EQ(Command->BatchIters(), 1);
  EXPECT_EQ(Command->BatchOffset(), 0);
}

TEST_F(NxCommand, ClassMethodsAndUnsupportedCursor) {
  // The class objects are compared by address, so each class must have one such object for the
  // whole program.
  EXPECT_EQ(Command->MetaClass().GetParamDescClass(), &TParamDesc::StaticClass());
  EXPECT_EQ(Command->MetaClass().GetTableInfoClass(), &TNxTableInfo::StaticClass());
  EXPECT_EQ(Command->MetaClass().GetSQLInfoClass(), &TSQLInfo::StaticClass());
  try {
    // Asks the base class, which has no parser of its own and raises until a descendant supplies
    // one.
    TNxCommand::StaticClass().GetParserClass();
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Must be overrided (Orvo/Common/Source/NxAccess, line 2365)");
  }
  try {
    Command->SetCursor(nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Operation is not supported by the database");
  }
  // The refused call must not have changed the cursor.
  EXPECT_EQ(Command->GetCursor(), nullptr);
  EXPECT_TRUE(Command->IsAllowedArrayType(dcWideMemo));
  EXPECT_FALSE(Command->IsAllowedArrayType(dcVariant));
  EXPECT_FALSE(Command->IsAllowedArrayType(dcCursor));
  // Without a connection a command has SQL info of its own.
  TFakeCommand alone;
  EXPECT_EQ(alone.GetSQLInfo().ParserClass(), &TSQLParser::StaticClass());
  // Compares addresses: a command with a connection uses the connection's object, not a copy of
  // it.
  EXPECT_EQ(&Command->GetSQLInfo(), &Connection.GetSQLInfo());
}

// ---------------------------------------------------------------------------
// Batches
// ---------------------------------------------------------------------------

class NxCommandBatch : public NxCommand {
 protected:
  // A statement with two parameters of Rows rows each.
  void Setup(const char16_t* SQL, int32_t Rows) {
    // Sets the text first, because that is what creates the parameters the loop then sizes.
    Command->SetSQL(SQL);
    for (int32_t i = 0; i < Command->Params().Count(); ++i) {
      Command->Params()[i]->SetArraySize(Rows);
    }
    Command->SetAfterExecute([this](bool ok) { After.push_back(ok); });
    // Done last, so that the log holds only what the test itself causes. The list of results in
    // After is not cleared here; a test that calls Setup repeatedly has to do that.
    Connection.Calls.clear();
  }
  TNxTransaction& Transaction() { return *Connection.GetInternalTransaction(); }

  // One entry per finished batch, true on success and false on failure.
  std::vector<bool> After;
};

TEST_F(NxCommandBatch, RefusedBeforeAnythingRuns) {
  Setup(u"SELECT :a, :b", 14);
  try {
    // A SELECT cannot run as a batch, even though its parameters have enough rows.
    Command->ExecuteBatch(2, 0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The SQL statement is not allowable for a bulk operation");
  }
  Setup(u"INSERT INTO t VALUES (:a, :b)", 14);
  try {
    // Ten rows from offset 5 would need 15, but the parameters have 14.
    Command->ExecuteBatch(10, 5);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid batch parameters count");
  }
  // Every parameter is checked, not only the first.
  Command->Params()[1]->SetArraySize(3);
  // Four rows fit the 14 of the first parameter but not the 3 of the second.
  EXPECT_THROW(Command->ExecuteBatch(4, 0), Exception);
  // A refusal comes before any work: nothing reaches the connection, no result is reported, and
  // the batch command, which is created on first use, does not exist yet.
  EXPECT_TRUE(Connection.Calls.empty());
  EXPECT_TRUE(After.empty());
  EXPECT_EQ(Command->GetBatchCommand(), nullptr);
}

TEST_F(NxCommandBatch, PlainBatchRunsTheBatchCommand) {
  Setup(u"INSERT INTO t VALUES (:a, :b)", 14);
  // Ten rows from offset 4 use exactly the 14 available, the largest range that passes the check.
  Command->ExecuteBatch(10, 4);
  EXPECT_EQ(Connection.Calls,
            std::vector<std::string>{"Execute INSERT INTO t VALUES (?, ?) iters=10 offset=4"});
  EXPECT_EQ(After, std::vector<bool>{true});
  TNxCommand* batch = Command->GetBatchCommand();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->BatchOwner(), Command.get());
  // The batch command receives text that is already processed. Scanning it again would take each
  // "?" for a new marker and create parameters of its own.
  EXPECT_TRUE(batch->DisableParamScan());
  EXPECT_EQ(batch->Params().Count(), 0);
  EXPECT_EQ(batch->GetConnection(), &Connection);
  // One batch command for the command's life.
  Command->ExecuteBatch(1, 0);
  EXPECT_EQ(Command->GetBatchCommand(), batch);
  // Unpreparing the command unprepares a prepared batch command.
  batch->Prepare();
  // Drops the entries of the batches and of Prepare, so that only the effect of Unprepare is
  // compared.
  Connection.Calls.clear();
  Command->Unprepare();
  EXPECT_EQ(Connection.Calls, std::vector<std::string>{"Unprepare batch"});
  EXPECT_FALSE(batch->GetPrepared());
}

TEST_F(NxCommandBatch, OwnTransactionCommitsOrRollsBack) {
  // A transaction is opened either because the connection asks for one or because the rows are
  // split, here into runs of 2 for 3 rows, where a later run could fail after an earlier one
  // succeeded. A failed commit is followed by a rollback, just like a failed execution.
  struct Case {
    const char* Name;
    bool NeedTransaction;
    int32_t SplitIters;
    bool FailExecute;
    bool FailCommit;
    std::vector<std::string> Calls;
  } cases[] = {
      {"needed", true, 0, false, false,
       {"StartTransaction", "Execute DELETE FROM t WHERE a = ? iters=3 offset=0", "Commit"}},
      {"split", false, 2, false, false,
       {"StartTransaction", "Execute DELETE FROM t WHERE a = ? iters=3 offset=0", "Commit"}},
      {"execute_fails", true, 0, true, false,
       {"StartTransaction", "Execute DELETE FROM t WHERE a = ? iters=3 offset=0", "Rollback"}},
      {"commit_fails", true, 0, false, true,
       {"StartTransaction", "Execute DELETE FROM t WHERE a = ? iters=3 offset=0", "Commit",
        "Rollback"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Setup(u"DELETE FROM t WHERE a = :a", 3);
    // Setup leaves this list alone, so the result of the previous case would still be in it.
    After.clear();
    // All four switches are set in every case, so none keeps its value from the case before.
    Connection.NeedTransaction = tc.NeedTransaction;
    Connection.SplitIters = tc.SplitIters;
    Connection.FailExecute = tc.FailExecute;
    Connection.FailCommit = tc.FailCommit;
    const bool fails = tc.FailExecute || tc.FailCommit;
    if (fails)
      EXPECT_THROW(Command->ExecuteBatch(3, 0), Exception);
    else
      Command->ExecuteBatch(3, 0);
    EXPECT_EQ(Connection.Calls, tc.Calls);
    // A failed commit is reported as a failure too, although the statement itself went through.
    EXPECT_EQ(After, std::vector<bool>{!fails});
    // Whatever the outcome, the transaction that the batch opened is closed again.
    EXPECT_FALSE(Transaction().GetInTransaction());
  }
}

TEST_F(NxCommandBatch, InsideARunningTransactionUsesASavepointAndTheLock) {
  Setup(u"UPDATE t SET a = :a", 5);
  Transaction().StartTransaction();
  // Removes the StartTransaction entry, so any further one would have to come from the batch.
  Connection.Calls.clear();
  Connection.NeedSavepoint = true;
  // Makes the fake record, during execution, whether the transaction lock could be taken. The
  // false expected below means that the batch was holding it.
  Connection.ProbeLock = true;
  Command->ExecuteBatch(5, 0);
  // Stops here on a mismatch, because the next lines index both entries.
  ASSERT_EQ(Connection.Calls.size(), 2u);
  const std::string savepoint = Connection.Calls[0].substr(std::string("Savepoint ").size());
  // The 13 characters of the prefix plus 16 hexadecimal digits make 29.
  ASSERT_EQ(savepoint.size(), 29u) << savepoint;
  EXPECT_EQ(savepoint.substr(0, 13), "SAVEPOINT_BU_");
  EXPECT_EQ(savepoint.find_first_not_of("0123456789ABCDEF", 13), std::string::npos) << savepoint;
  EXPECT_EQ(Connection.Calls[0], "Savepoint " + savepoint);
  EXPECT_EQ(Connection.Calls[1], "Execute UPDATE t SET a = ? iters=5 offset=0");
  EXPECT_EQ(Connection.LockFreeDuringExecute, std::vector<bool>{false});
  EXPECT_TRUE(static_cast<TFakeTransaction&>(Transaction()).LockFreeForOthers());
  EXPECT_TRUE(Transaction().GetInTransaction());  // not committed here

  // A failure rolls back to the savepoint only; the transaction stays.
  Connection.Calls.clear();
  // Stays set to the end of the test, so the third batch, without a savepoint, fails as well.
  Connection.FailExecute = true;
  EXPECT_THROW(Command->ExecuteBatch(5, 0), Exception);
  // The second run uses the same savepoint name as the first, since the name belongs to the
  // command and not to the run.
  EXPECT_EQ(Connection.Calls,
            (std::vector<std::string>{"Savepoint " + savepoint,
                                      "Execute UPDATE t SET a = ? iters=5 offset=0",
                                      "RollbackToSavepoint " + savepoint}));
  EXPECT_TRUE(Transaction().GetInTransaction());
  // The lock must be released on the failure path too, or other threads would wait for it forever.
  EXPECT_TRUE(static_cast<TFakeTransaction&>(Transaction()).LockFreeForOthers());
  EXPECT_EQ(After, (std::vector<bool>{true, false}));

  // Without a savepoint a failure leaves the running transaction alone.
  Connection.Calls.clear();
  Connection.NeedSavepoint = false;
  EXPECT_THROW(Command->ExecuteBatch(5, 0), Exception);
  EXPECT_EQ(Connection.Calls,
            std::vector<std::string>{"Execute UPDATE t SET a = ? iters=5 offset=0"});
  EXPECT_TRUE(Transaction().GetInTransaction());
  // The test started this transaction itself, and the batches have left it open.
  Transaction().Rollback();
}

TEST_F(NxCommandBatch, SavepointNamesTellCommandsApart) {
  auto other = Connection.CreateCommand();
  const std::u16string a = Command->BatchSavepointName();
  // Asking twice gives the same name. A rollback depends on this, as it must name the savepoint
  // set earlier.
  EXPECT_EQ(a, Command->BatchSavepointName());
  EXPECT_NE(a, other->BatchSavepointName());
  // The name is the serial number of the command, not its address.
  const auto address = reinterpret_cast<uintptr_t>(Command.get());
  // Formats the address as 16 padded capital digits, the form of the number in the name, so a name
  // built from the address would contain this text.
  EXPECT_EQ(a.find(W(Format("%016llX", static_cast<unsigned long long>(address)))),
            std::u16string::npos);
}

// ---------------------------------------------------------------------------
// The processed text on the real server
// ---------------------------------------------------------------------------

class NxCommandServer : public ServerTest {};

// Texts whose markers, comments and strings this lexer and MariaDB read
// alike; the processed text must prepare with one parameter per marker.
TEST_F(NxCommandServer, ProcessedTextPreparesWithTheMarkerCount) {
  RefClient ref;
  ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
  // A temporary table is visible only to the session that created it, so the same client has to
  // prepare the statements below.
  ASSERT_TRUE(ref.exec("CREATE TEMPORARY TABLE nx_markers (a INT, b VARCHAR(20))"))
      << ref.lastError();
  // Besides the cases of the marker table, this includes a text in double quotes, which the server
  // reads as a string in its default mode, so the "?" in it is not a parameter.
  struct Case {
    const char* SQL;
    int Count;
  } cases[] = {
      {"SELECT :a + 1", 1},
      {"SELECT * FROM nx_markers WHERE a = :a OR a = :a", 2},
      {"INSERT INTO nx_markers VALUES (?, ?)", 2},
      {"UPDATE nx_markers SET b = :b WHERE a = :a", 2},
      {"DELETE FROM nx_markers WHERE b = 'x:y ?' AND a = :a", 1},
      {"SELECT 'it''s :x', :y", 1},
      {"SELECT /* :a ? */ :b", 1},
      {"SELECT :a -- :b ?\n, :c", 2},
      {"SELECT \"q:r?\", :v", 1},
      {"SELECT @v := :val", 1},
      {"SELECT COALESCE(:, 1), :1abc", 2},
      {"SELECT CAST(:v AS CHAR(5)), (?)", 2},
      {"SELECT a FROM nx_markers WHERE a IN (SELECT :x)", 1},
      {"WITH q AS (SELECT :a AS c) SELECT c FROM q", 1},
      {"SELECT 1", 0},
  };
  // The fake only processes the text. The server never sees the named markers, just the result.
  TFakeConnection connection;
  // One command serves all cases, so the parameters left from one text must be gone when the next
  // is set. The last case, with no markers, expects 0.
  auto command = connection.CreateCommand();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.SQL);
    command->SetSQL(W(tc.SQL));
    EXPECT_EQ(command->Params().Count(), tc.Count);
    // The server's count comes from its own parser. It catches a marker that was replaced inside a
    // string or comment, as well as one that was missed.
    EXPECT_EQ(ref.paramCount(U8(command->SQL())), tc.Count) << ref.lastError();
  }
}

}  // namespace
}  // namespace nx::test
