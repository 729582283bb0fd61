// The generic record set over the fake server layer whose FetchBlock hands
// out numbered rows (an integer, a heap text and a blob each) and fails
// where a test asks it to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NxAccessFakes.h"

namespace nx::test {
namespace {

// A record set of the fake server on Conn, over Rows rows.
std::unique_ptr<TRowRecordSet> MakeRecordSet(TRowConnection& Conn, int32_t Rows,
                                             int32_t FetchRows = 25, bool UniDirectional = false) {
  // Replaces the whole server state, so counters and failure switches of an earlier use are gone.
  // Rows and failures must therefore be set after this call, not before it.
  Conn.Server = TRowServer();
  Conn.Server.Rows = Rows;
  // The factory returns the base type. The cast is sound because the class passed in is the very
  // one it is cast to.
  auto rs = std::unique_ptr<TRowRecordSet>(
      static_cast<TRowRecordSet*>(NewRecordSet(&TRowRecordSet::StaticClass()).release()));
  rs->SetConnection(&Conn);
  rs->SetProp(prFetchRows, Variant(FetchRows));
  rs->SetProp(prUniDirectional, Variant(UniDirectional));
  rs->SetSQL(u"SELECT * FROM T");
  return rs;
}

// The IDs and record numbers met walking forward to the end.
struct TWalk {
  std::vector<int32_t> Ids;
  std::vector<int32_t> Orders;
};

// Walks on from the current position without rewinding, so tests can also use it for the remaining
// rows.
TWalk WalkForward(TRowRecordSet& Rs) {
  TWalk w;
  while (true) {
    // With no buffer given, the call only moves the position. The values are read from the current
    // record afterwards.
    Rs.GetNextRecord(nullptr);
    // Checked after the move, because the step past the last row is the one that sets Eof.
    // Checking before the move would add a row too many.
    if (Rs.Eof()) break;
    w.Ids.push_back(Rs.ValueOf(u"ID"));
    w.Orders.push_back(Rs.RecordNo());
  }
  return w;
}

// Both ends are included, and Range(1, 0) is empty, which the cases without rows rely on.
std::vector<int32_t> Range(int32_t From, int32_t To) {
  std::vector<int32_t> v;
  for (int32_t i = From; i <= To; ++i) v.push_back(i);
  return v;
}

// ---------------------------------------------------------------------------
// Fetching
// ---------------------------------------------------------------------------

struct TFetchCase {
  const char* Name;
  int32_t Rows;
  int32_t FetchRows;
  bool UniDirectional;
  int32_t BlocksAtEnd;  // blocks held once every row was read
};

class NxRecordSetFetch : public ::testing::TestWithParam<TFetchCase> {};

TEST_P(NxRecordSetFetch, RowsArriveInOrderWithRunningNumbers) {
  const TFetchCase& c = GetParam();
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, c.Rows, c.FetchRows, c.UniDirectional);
  rs->Open();
  // A result without rows counts no block, although opening has asked the server for one.
  EXPECT_EQ(conn.Server.Blocks, c.Rows > 0 ? 1 : 0) << "opening fetches one block";

  const TWalk w = WalkForward(*rs);
  EXPECT_EQ(w.Ids, Range(1, c.Rows));
  EXPECT_EQ(w.Orders, Range(1, c.Rows));
  // The count covers the rows delivered, not the rows held: in forward-only mode it reaches 60
  // while one block is in memory.
  EXPECT_EQ(rs->RecordCount(), c.Rows);
  EXPECT_EQ(rs->BlockCount(), c.BlocksAtEnd);
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
  EXPECT_EQ(rs->FetchBuffer(), nullptr) << "freed at the end of the data";
  EXPECT_TRUE(rs->Eof());
}

// Cached record sets keep their blocks: 60 rows by 25 make 25 + 25 + 10, three blocks, and 50 rows
// make two, with nothing kept for the empty fetch at the end. The last argument turns Name into
// the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NxRecordSetFetch,
    ::testing::Values(
        // Three blocks into the same memory; the third brings 10 rows.
        TFetchCase{"forward_only_60_by_25", 60, 25, true, 1},
        // The last block is full: the empty fetch after it frees the block.
        TFetchCase{"forward_only_50_by_25", 50, 25, true, 0},
        TFetchCase{"forward_only_single_rows", 5, 1, true, 0},
        TFetchCase{"cached_60_by_25", 60, 25, false, 3},
        TFetchCase{"cached_50_by_25", 50, 25, false, 2},
        TFetchCase{"empty_result", 0, 25, false, 0},
        TFetchCase{"empty_forward_only", 0, 25, true, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NxRecordSet, ForwardOnlyShortBlockStopsCountingAndKeepsOneBlock) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25, true);
  rs->Open();
  std::vector<int32_t> blocksSeen;
  for (int i = 0; i < 60; ++i) {
    rs->GetNextRecord(nullptr);
    ASSERT_FALSE(rs->Eof());
    blocksSeen.push_back(rs->BlockCount());
    // Rows 51 to 60 come in the third block. It brings 10 rows instead of 25, and the flag changes
    // with its first row.
    EXPECT_EQ(rs->NoCountData(), i >= 50) << "row " << i + 1;
  }
  for (int32_t n : blocksSeen) EXPECT_EQ(n, 1);
  EXPECT_EQ(rs->TextOf(u"NAME"), u"row 60");
  // Counts the rows of the three blocks together, although each block took the place of the one
  // before.
  EXPECT_EQ(rs->RowsFetched(), 60);
  rs->GetPriorRecord(nullptr);
  EXPECT_TRUE(rs->Bof()) << "no way back in forward-only mode";
}

TEST(NxRecordSet, ForwardOnlyDeleteKeepsTheNumberingGoing) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25, true);
  int deletes = 0;
  rs->SetOnDelete([&] { ++deletes; });
  rs->Open();
  // Nothing is current after opening, so three steps lead to row 3.
  for (int i = 0; i < 3; ++i) rs->GetNextRecord(nullptr);
  rs->DeleteRecord();  // row 3: its successor takes its place
  EXPECT_EQ(rs->ValueOf(u"ID"), 4);
  EXPECT_EQ(rs->RecordNo(), 3);
  while (rs->ValueOf(u"ID") != 25) rs->GetNextRecord(nullptr);
  rs->DeleteRecord();  // the last row of the block: the next block follows
  EXPECT_EQ(rs->ValueOf(u"ID"), 26);
  // Row 25 had number 24 because one row before it was deleted. Its successor from the next block
  // takes over that number, so the numbering has no gap across the block change.
  EXPECT_EQ(rs->RecordNo(), 24);
  EXPECT_EQ(rs->BlockCount(), 1);
  const TWalk w = WalkForward(*rs);
  EXPECT_EQ(w.Ids, Range(27, 60));
  // Two deleted rows put each number two behind its ID: row 27 is 25 and row 60 is 58.
  EXPECT_EQ(w.Orders, Range(25, 58));
  EXPECT_EQ(rs->RecordCount(), 58);
  EXPECT_EQ(deletes, 2);
}

TEST(NxRecordSet, FetchAllReadsEveryBlockWhenOpening) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25);
  rs->SetProp(prFetchAll, Variant(true));
  int afterExec = 0;
  // A success adds 1 and a failure 100, so a sum of 1 means one single successful call.
  rs->SetAfterExecFetch([&](bool ok) { afterExec += ok ? 1 : 100; });
  rs->Open();
  EXPECT_EQ(conn.Server.Blocks, 3);
  // The third block brings 10 of 25 rows, which is enough to know that the data has ended. No
  // fourth call is needed to find nothing.
  EXPECT_EQ(conn.Server.BlockCalls, 3) << "the short block ended the data";
  EXPECT_EQ(rs->RecordCount(), 60);
  EXPECT_EQ(afterExec, 1);
  EXPECT_EQ(WalkForward(*rs).Ids, Range(1, 60));
  EXPECT_EQ(conn.Server.BlockCalls, 3) << "nothing more to fetch";
}

TEST(NxRecordSet, ReopenRunsTheStatementAgainOverFreshData) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 30, 25);
  int reopens = 0;
  rs->SetOnReopen([&] { ++reopens; });
  rs->Open();
  WalkForward(*rs);
  rs->Reopen();
  EXPECT_EQ(reopens, 1);
  // Only the first block has been fetched again. The 30 records of the earlier walk are gone, and
  // the count grows back as the new walk fetches on.
  EXPECT_EQ(rs->RecordCount(), 25);
  EXPECT_EQ(WalkForward(*rs).Ids, Range(1, 30));
  EXPECT_EQ(rs->RecordCount(), 30);
}

// ---------------------------------------------------------------------------
// Break and cancel
// ---------------------------------------------------------------------------

TEST(NxRecordSet, BreakMakesTheNextFetchRaiseAndLeavesThePositionAlone) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25);
  int afterFetch = 0;
  rs->SetOnAfterFetch([&] { ++afterFetch; });
  rs->Open();
  // Uses up the first block, so the next step cannot be served from the cache and has to fetch.
  for (int i = 0; i < 25; ++i) rs->GetNextRecord(nullptr);
  // Opening has already run the hook, so the test compares with this count and not with zero.
  const int fetchesBefore = afterFetch;
  rs->BreakFetch();
  try {
    rs->GetNextRecord(nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Query opening was canceled during data fetching");
  }
  EXPECT_EQ(afterFetch, fetchesBefore) << "the after-fetch hook does not run";
  EXPECT_FALSE(rs->Eof());
  EXPECT_EQ(rs->ValueOf(u"ID"), 25);
  // Still the one call made by opening: the break is noticed before the server is asked for
  // another block.
  EXPECT_EQ(conn.Server.BlockCalls, 1);
  EXPECT_EQ(rs->RecordCount(), 25);

  // Opening again clears the request.
  rs->Close();
  rs->Open();
  EXPECT_EQ(WalkForward(*rs).Ids, Range(1, 60));
}

TEST(NxRecordSet, BeforeFetchCancelEndsTheFetch) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25);
  int calls = 0;
  // The first call belongs to opening and lets it go on, and the second cancels the next block.
  rs->SetOnBeforeFetch([&](bool& Cancel) { Cancel = ++calls > 1; });
  rs->Open();
  // Here the walk just ends after the first block, as if there were no more rows. BreakFetch, by
  // contrast, raises an exception.
  EXPECT_EQ(WalkForward(*rs).Ids, Range(1, 25));
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(rs->Fetch(false));
  EXPECT_EQ(calls, 2) << "a fetched cursor asks nothing more";
  EXPECT_EQ(conn.Server.BlockCalls, 1);
}

// ---------------------------------------------------------------------------
// A failing fetch
// ---------------------------------------------------------------------------

struct TFailCase {
  const char* Name;
  int32_t Rows;
  bool UniDirectional;
  int32_t FailAt;        // row whose fetch fails (-1: none)
  bool FailProcess;      // the block is linked in, then its processing fails
  int32_t ReadBefore;    // rows read before the failing fetch
  int32_t CountAfter;    // record count after the failure
  std::vector<int32_t> Kept;  // IDs of the records the cache still holds
};

class NxRecordSetFailedFetch : public ::testing::TestWithParam<TFailCase> {};

TEST_P(NxRecordSetFailedFetch, LeavesTheCacheAsBeforeTheFetch) {
  const TFailCase& c = GetParam();
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, c.Rows, 25, c.UniDirectional);
  // The failing fetch is the one inside Open, so the switches have to be set before it. There is
  // no open record set afterwards, and the checks further down do not apply.
  if (c.ReadBefore == 0) {
    conn.Server.FailAt = c.FailAt;
    conn.Server.FailProcess = c.FailProcess;
    EXPECT_THROW(rs->Open(), Exception);
    EXPECT_FALSE(rs->Active());
    return;
  }
  // The first block is fetched with the switches still off. They are set once its 25 rows are
  // read, so the failure hits the next fetch.
  rs->Open();
  for (int i = 0; i < c.ReadBefore; ++i) rs->GetNextRecord(nullptr);
  conn.Server.FailAt = c.FailAt;
  conn.Server.FailProcess = c.FailProcess;
  EXPECT_THROW(rs->GetNextRecord(nullptr), Exception);
  // The current record stays where it was, unless it was in the dropped
  // block.
  if (c.Kept.empty()) {
    // In forward-only mode the old rows were overwritten by the failed block, so there is no
    // record left to stand on.
    EXPECT_TRUE(rs->Eof());
  } else {
    EXPECT_EQ(rs->ValueOf(u"ID"), c.ReadBefore);
  }
  // The forward-only cases also expect 25 here while they keep no record, since the count is about
  // rows delivered.
  EXPECT_EQ(rs->RecordCount(), c.CountAfter);

  std::vector<int32_t> kept;
  int32_t lastOrder = 0;
  // Follows the links of the items directly, because GetNextRecord would start another fetch after
  // the last one. The orders must run 1, 2, 3 without a gap, which shows that the failed block was
  // taken out of the chain completely.
  for (PItemHeader item = rs->GetFirstItem(); item; item = item->Next) {
    rs->SetToItem(item);
    kept.push_back(rs->ValueOf(u"ID"));
    EXPECT_EQ(int32_t{item->Order}, ++lastOrder);
  }
  EXPECT_EQ(kept, c.Kept);
  // The last kept item must not point into the dropped block, or a walk would run into freed
  // memory.
  EXPECT_EQ(rs->GetLastItem() ? rs->GetLastItem()->Next : nullptr, nullptr);

  // The free list holds nothing of the dropped block: new records take
  // their items from it without trouble.
  void* buf = rs->AllocRecBuf();
  // Thirty records are more than one block of 25 rows, so spare items left from the first block
  // cannot hide a broken free list.
  for (int i = 0; i < 30; ++i) {
    rs->InitRecord(buf);
    // IDs from 1000 up cannot be mistaken for rows of the server.
    rs->PutFieldAsVariant(rs->FieldByName(u"ID"), buf, Variant(int32_t{1000 + i}));
    rs->AppendRecord(buf);
  }
  rs->FreeRecBuf(buf);
  EXPECT_EQ(rs->RecordCount(), c.CountAfter + 30);
  rs->Close();
}

// With blocks of 25, row 30 is the fifth row of the second block and row 26 its first, so a fetch
// fails both midway and before it has brought anything. A total of 40 rows leaves 15 for the
// second block, and 10 rows make the first one short. FailAt is -1 where the processing is to fail
// instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, NxRecordSetFailedFetch,
    ::testing::Values(
        TFailCase{"first_block", 60, false, 3, false, 0, 0, {}},
        TFailCase{"processing_first_block", 60, false, -1, true, 0, 0, {}},
        TFailCase{"processing_short_first_block", 10, false, -1, true, 0, 0, {}},
        TFailCase{"second_block_midway", 60, false, 30, false, 25, 25, Range(1, 25)},
        TFailCase{"second_block_first_row", 60, false, 26, false, 25, 25, Range(1, 25)},
        TFailCase{"processing_second_block", 60, false, -1, true, 25, 25, Range(1, 25)},
        // The short block's spare items were on the free list.
        TFailCase{"processing_short_second_block", 40, false, -1, true, 25, 25, Range(1, 25)},
        // A forward-only record set has reused its one block: nothing of
        // the old rows is left to point at.
        TFailCase{"forward_only_second_block", 60, true, 30, false, 25, 25, {}},
        TFailCase{"forward_only_processing", 60, true, -1, true, 25, 25, {}},
        TFailCase{"forward_only_processing_short", 40, true, -1, true, 25, 25, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NxRecordSet, SwallowedFetchErrorEndsTheFetchQuietly) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25);
  rs->Open();
  // Row 40 lies in the second block, rows 26 to 50. The rows of that block read before the error
  // are dropped with it, so the count stays at 25 and the walk ends without an exception.
  conn.Server.FailAt = 40;
  conn.Server.SwallowErrors = true;
  EXPECT_EQ(WalkForward(*rs).Ids, Range(1, 25));
  EXPECT_EQ(rs->RecordCount(), 25);
}

// ---------------------------------------------------------------------------
// Clones
// ---------------------------------------------------------------------------

TEST(NxRecordSet, CloneFetchesThroughItsSourceUnderTheCloneLock) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25);
  rs->Open();
  auto clone = std::unique_ptr<TRowRecordSet>(
      static_cast<TRowRecordSet*>(NewRecordSet(&TRowRecordSet::StaticClass()).release()));
  clone->SetConnection(&conn);
  // The clone is not opened with a statement of its own but shares the data of rs, which therefore
  // has to stay open while the clone is in use.
  clone->BindData(rs.get());
  conn.Server.ProbeCloneLock = true;
  // The clone's call brings the second block and the source's call the third. Both end up in the
  // shared data, which makes 60 rows for each of them.
  EXPECT_TRUE(clone->Fetch(false));
  EXPECT_TRUE(rs->Fetch(false));
  // One entry per fetch, both false: the lock was taken whichever of the two record sets asked for
  // the block.
  EXPECT_EQ(conn.Server.CloneLockFree, (std::vector<bool>{false, false}));
  EXPECT_EQ(rs->RecordCount(), 60);
  EXPECT_EQ(clone->RecordCount(), 60) << "the clone follows its source";
  // Closed while its source is still alive. Being declared later, it is also destroyed first.
  clone->Close();
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

TEST(NxRecordSetProps, FetchSwitches) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 60, 25);
  Variant v;

  rs->SetProp(prFetchAll, Variant(true));
  // The order matters: FetchAll is on at this point, so the check below shows that it is switched
  // off and not just refused.
  rs->SetProp(prUniDirectional, Variant(true));
  rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean()) << "forward-only clears FetchAll";
  rs->SetProp(prFetchAll, Variant(true));
  rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean()) << "and refuses it";

  // Forward-only mode is left first, so that the refusal below can come only from the lock.
  rs->SetProp(prUniDirectional, Variant(false));
  rs->SetProp(prLockFetchAll, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean()) << "ignored while locked";

  // FetchRows: the same value keeps the fetch buffer, another frees it.
  rs->SetProp(prLockFetchAll, Variant(false));
  // A fetch buffer exists only once a block has been fetched, so the record set is opened before
  // the buffer is looked at.
  rs->Open();
  ASSERT_NE(rs->FetchBuffer(), nullptr);
  rs->SetProp(prFetchRows, Variant(int32_t{25}));
  EXPECT_NE(rs->FetchBuffer(), nullptr);
  rs->SetProp(prFetchRows, Variant(int32_t{10}));
  EXPECT_EQ(rs->FetchBuffer(), nullptr);
  // The first 25 rows came with the old size and the rest comes in blocks of 10, and no row is
  // lost or repeated at the change.
  EXPECT_EQ(WalkForward(*rs).Ids, Range(1, 60)) << "a new buffer for the next block";

  // The accepted range is 1 to 65535, and 0 and 65536 are its nearest neighbours. A refused value
  // leaves the setting as it was, here 10.
  for (int32_t bad : {0, -1, 65536})
    EXPECT_THROW(rs->SetProp(prFetchRows, Variant(bad)), Exception) << bad;
  EXPECT_EQ(rs->FetchRows(), 10);
}

TEST(NxRecordSetProps, ReadBackAndUnknownIds) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 0);
  const struct {
    int32_t Prop;
    Variant Value;
  } roundTrips[] = {{prReadOnly, Variant(true)},          {prExtendedFieldsInfo, Variant(true)},
                    {prDefaultValues, Variant(true)},     {prFieldOrigins, Variant(int32_t{2})},
                    {prFullRefresh, Variant(true)},       {prSetFieldsReadOnly, Variant(true)},
                    {prKeyFields, Variant(u"ID;NAME")}};
  for (const auto& r : roundTrips) {
    EXPECT_TRUE(rs->SetProp(r.Prop, r.Value)) << r.Prop;
    Variant v;
    EXPECT_TRUE(rs->GetProp(r.Prop, v)) << r.Prop;
    // Compared as text, so that one check serves Booleans, integers and strings.
    EXPECT_EQ(v.AsUString(), r.Value.AsUString()) << r.Prop;
  }
  // Accepted when set, but not among the properties read back above.
  EXPECT_TRUE(rs->SetProp(prReserved41, Variant(true)));
  EXPECT_THROW(rs->SetProp(prFieldOrigins, Variant(int32_t{4})), Exception);

  // Some properties can be set but not read: MakeRecordSet sets prUniDirectional and prFetchRows,
  // yet asking for them raises. prAutoCommit is refused both ways. The message has to contain the
  // property's number.
  const struct {
    int32_t Prop;
    bool Set;
    const char* Message;
  } unknown[] = {{prUniDirectional, false, "10"}, {prFetchRows, false, "11"},
                 {prUpdatingTable, false, "84"},  {prAutoCommit, true, "5"},
                 {prAutoCommit, false, "5"}};
  for (const auto& u : unknown) {
    Variant v;
    try {
      if (u.Set)
        rs->SetProp(u.Prop, Variant(true));
      else
        rs->GetProp(u.Prop, v);
      ADD_FAILURE() << "no exception for " << u.Prop;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(u.Message), std::string::npos) << e.what();
    }
  }
}

TEST(NxRecordSetProps, IndexFieldNamesNeedScrolling) {
  TRowConnection conn;
  auto rs = MakeRecordSet(conn, 10, 25, true);
  rs->Open();
  try {
    // The record set holds one block at a time in this mode, so there is no complete set of rows
    // that could be sorted.
    rs->SetProp(prIndexFieldNames, Variant(u"ID DESC"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "IndexFieldNames must be empty when UniDirectional is True");
  }

  auto sorted = MakeRecordSet(conn, 60, 25);
  sorted->Open();
  sorted->SetProp(prIndexFieldNames, Variant(u"ID DESC"));
  // Descending order puts row 60 first, so the rows still on the server have to be fetched before
  // sorting. Opening alone had brought 25.
  EXPECT_EQ(sorted->RecordCount(), 60) << "sorting fetches every row first";
  std::vector<int32_t> ids = WalkForward(*sorted).Ids;
  EXPECT_EQ(ids.front(), 60);
  EXPECT_EQ(ids.back(), 1);
}

// ---------------------------------------------------------------------------
// Updating table, key and data fields
// ---------------------------------------------------------------------------

// An open record set of three fields over the tables given as
// name/alias pairs; ID and NAME belong to the first table.
std::unique_ptr<TRowRecordSet> WithTables(TRowConnection& Conn,
                                          std::vector<std::pair<const char16_t*, const char16_t*>> Tables) {
  auto rs = MakeRecordSet(Conn, 3);
  rs->Open();
  for (const auto& [name, alias] : Tables) {
    // The tables are entered by hand once the record set is open, and ID and NAME are tied to the
    // first one. DATA keeps no table, which the data field tests use. An empty list skips the
    // tying, as there would be no first entry.
    TNxTableInfo* t = rs->TablesInfo().Add();
    t->SetTableName(name);
    t->SetTableAlias(alias);
  }
  if (!Tables.empty())
    for (const char16_t* f : {u"ID", u"NAME"})
      static_cast<TNxFieldDesc*>(rs->FieldByName(f))->SetTableInfo(rs->TablesInfo()[0]);
  return rs;
}

TEST(NxRecordSetUpdatingTable, NameAliasOrUnknown) {
  // With tables known, the value is matched against names and aliases: "emp" is entry 1 by name
  // and "d" is entry 0 by alias. An empty value takes the first table, and an unknown one raises.
  // With none known, a name is added as an artificial entry 0, while an empty value leaves the
  // index at -1.
  const struct {
    const char* Name;
    const char16_t* UpdatingTable;
    bool TablesKnown;
    int32_t Index;  // -2: raises
    bool Artificial;
  } cases[] = {
      {"empty_selects_first", u"", true, 0, false},
      {"by_name", u"emp", true, 1, false},
      {"by_alias", u"d", true, 0, false},
      {"unknown", u"payroll", true, -2, false},
      {"none_known_added", u"payroll", false, 0, true},
      {"none_known_empty", u"", false, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRowConnection conn;
    auto rs = c.TablesKnown ? WithTables(conn, {{u"dept", u"d"}, {u"emp", u"e"}})
                            : WithTables(conn, {});
    if (c.Index == -2) {
      try {
        rs->SetProp(prUpdatingTable, Variant(c.UpdatingTable));
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Wrong UpdatingTable value - table payroll is unknown");
      }
      continue;
    }
    rs->SetProp(prUpdatingTable, Variant(c.UpdatingTable));
    EXPECT_EQ(rs->UpdatingTableInfoIdx(), c.Index);
    EXPECT_EQ(rs->UpdTableIsArtificial(), c.Artificial);
    // The added entry carries the name it was asked for.
    if (c.Artificial) {
      EXPECT_EQ(rs->GetUpdatingTableInfo()->TableName(), u"payroll");
    }
  }
}

std::vector<std::u16string> Names(const TFieldDescArray& Fields) {
  std::vector<std::u16string> v;
  for (const TFieldDesc* f : Fields) v.push_back(f->Name());
  return v;
}

TEST(NxRecordSetKeyFields, ExplicitListDatabaseListAndIdentity) {
  using TNames = std::vector<std::u16string>;
  // The rows show the order of the sources: an explicit list wins, then the identity field alone,
  // then the list from the database. A missing field raises in an explicit list but is passed over
  // in the database's. With no source at all, an assertion fails.
  const struct {
    const char* Name;
    const char16_t* KeyFields;
    const char16_t* DBKeyList;  // null: no key-list source
    bool Identity;              // ID is auto-increment
    TNames Expected;
    const char* Error;
  } cases[] = {
      {"explicit", u"ID; NAME", nullptr, false, {u"ID", u"NAME"}, nullptr},
      {"explicit_blanks_and_empties", u" NAME ;;ID;", nullptr, false, {u"NAME", u"ID"}, nullptr},
      {"explicit_quoted", u"\"NAME\"", nullptr, false, {u"NAME"}, nullptr},
      {"explicit_missing", u"ID;NOPE", nullptr, false, {}, "Field NOPE not found"},
      {"database_list_skips_missing", u"", u"NOPE;NAME", false, {u"NAME"}, nullptr},
      {"identity_alone", u"", u"NAME", true, {u"ID"}, nullptr},
      {"explicit_beats_identity", u"NAME", u"ID", true, {u"NAME"}, nullptr},
      {"no_source", u"", nullptr, false, {}, "Assertion failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRowConnection conn;
    auto rs = WithTables(conn, {{u"emp", u""}});
    // The field flag is set before the updating table, in the same order as the data field test
    // uses.
    rs->FieldByName(u"ID")->SetIsAutoIncrement(c.Identity);
    rs->SetProp(prUpdatingTable, Variant(u"emp"));
    rs->SetProp(prKeyFields, Variant(c.KeyFields));
    if (c.DBKeyList) {
      // The callback captures its own copy of the text, so it does not depend on this scope. It
      // also checks what it is asked for: the updating table's name and an empty index name.
      std::u16string list = c.DBKeyList;
      rs->SetGetDBKeyList([list](const std::u16string& Table, const std::u16string& Index) {
        EXPECT_EQ(Table, u"emp");
        EXPECT_EQ(Index, u"");
        return list;
      });
    }
    TFieldDescArray keys;
    if (c.Error) {
      try {
        rs->GetKeyFieldDescs(keys);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        // Looks for a part of the message, because the assertion text goes on after these words.
        EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
      }
      continue;
    }
    rs->GetKeyFieldDescs(keys);
    EXPECT_EQ(Names(keys), c.Expected);
  }
}

TEST(NxRecordSetKeyFields, CachedUntilTheSettingsChange) {
  TRowConnection conn;
  auto rs = WithTables(conn, {{u"emp", u""}});
  rs->SetProp(prUpdatingTable, Variant(u"emp"));
  // Counts the questions to the database. Two requests in a row ask once, an explicit list asks
  // nothing, and clearing that list asks again, which makes 2.
  int asked = 0;
  rs->SetGetDBKeyList([&](const std::u16string&, const std::u16string&) {
    ++asked;
    return std::u16string(u"ID");
  });
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(asked, 1);
  rs->SetProp(prKeyFields, Variant(u"NAME"));
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(Names(keys), std::vector<std::u16string>{u"NAME"});
  rs->SetProp(prKeyFields, Variant(u""));
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(asked, 2);
}

TEST(NxRecordSetDataFields, UpdatableFieldsOfTheUpdatingTable) {
  TRowConnection conn;
  auto rs = WithTables(conn, {{u"emp", u""}, {u"dept", u""}});
  rs->SetProp(prUpdatingTable, Variant(u"emp"));
  TFieldDescArray data;
  rs->GetDataFieldDescs(data);
  EXPECT_EQ(Names(data), (std::vector<std::u16string>{u"ID", u"NAME"}))
      << "DATA belongs to no table";
  // With the second argument set, fields that belong to no table are included too, which adds
  // DATA.
  rs->GetDataFieldDescs(data, true);
  EXPECT_EQ(Names(data), (std::vector<std::u16string>{u"ID", u"NAME", u"DATA"}));

  // The identity field and read-only fields are no data fields.
  rs->FieldByName(u"ID")->SetIsAutoIncrement(true);
  rs->FieldByName(u"DATA")->SetReadOnly(true);
  // The flags changed after the first lists were worked out, so the updating table is set once
  // more, with the same name, before they are asked for again.
  rs->SetProp(prUpdatingTable, Variant(u"emp"));
  EXPECT_EQ(rs->IdentityField(), rs->FieldByName(u"ID"));
  TKeyAndDataFields both;
  // ID becomes the key because it is the identity field. It is left out of the data fields for the
  // same reason, and DATA is left out as read-only, so NAME remains.
  rs->GetKeyAndDataFields(both, true);
  EXPECT_EQ(Names(both.KeyFieldDescs), std::vector<std::u16string>{u"ID"});
  EXPECT_EQ(Names(both.DataFieldDescs), std::vector<std::u16string>{u"NAME"});
}

TEST(NxRecordSet, ExtractFieldNameSplitsAtSemicolons) {
  const std::u16string text = u" a ;b;; c d ";
  // Each call moves pos past the part and its semicolon. The parts come out as "a", "b", an empty
  // one and "c d": outer blanks are cut, and the blank inside is kept.
  size_t pos = 0;
  std::vector<std::u16string> parts;
  while (pos < text.size()) parts.push_back(ExtractFieldName(text, pos));
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"a", u"b", u"", u"c d"}));
  // At the end of the text the answer is empty too, so a loop has to stop at the position and not
  // at an empty part.
  EXPECT_EQ(ExtractFieldName(text, pos), u"");
}

// ---------------------------------------------------------------------------
// The connection's pooled record set
// ---------------------------------------------------------------------------

TEST(NxConnectionRecordSetPool, OpenRecordSetReusesOneRecordSet) {
  TRowConnection conn;
  conn.Server.Rows = 3;
  std::unique_ptr<TNxRecordSet> rs = conn.OpenRecordSet(u"SELECT 1");
  ASSERT_NE(rs, nullptr);
  // Kept only to compare addresses later, since rs is set to null when the record set is given
  // back.
  TNxRecordSet* first = rs.get();
  EXPECT_EQ(rs->RecordCount(), 3);
  Variant v;
  rs->GetProp(prFetchAll, v);
  EXPECT_TRUE(v.AsBoolean()) << "internal record sets fetch everything";
  EXPECT_FALSE(rs->FlatBuffers());
  EXPECT_TRUE(rs->LongStrings());
  conn.ReleaseRecordSet(rs);
  EXPECT_EQ(rs, nullptr);
  // The object can still be asked, because the pool now owns it.
  EXPECT_FALSE(first->Active()) << "closed when given back";

  rs = conn.OpenRecordSet(u"SELECT 2");
  EXPECT_EQ(rs.get(), first);
  conn.ReleaseRecordSet(rs);

  // No rows: the record set goes back to the pool and nothing comes out.
  conn.Server.Rows = 0;
  // A null result means no rows, so callers have to check it before use. The statement itself did
  // run.
  EXPECT_EQ(conn.OpenRecordSet(u"SELECT 3"), nullptr);
  rs = conn.GetRecordSet();
  EXPECT_EQ(rs.get(), first);

  // A second record set given back while the slot is taken is freed.
  std::unique_ptr<TNxRecordSet> other = conn.GetRecordSet();
  // The slot is empty while rs is out, so a second request has to make a new record set.
  EXPECT_NE(other.get(), first);
  // The first one given back fills the only slot, so the order of these two calls decides which
  // record set survives.
  conn.ReleaseRecordSet(rs);
  conn.ReleaseRecordSet(other);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(conn.GetRecordSet().get(), first);
}

TEST(NxConnectionRecordSetPool, FailedOpenFreesTheRecordSet) {
  TRowConnection conn;
  conn.Server.Rows = 3;
  // The count is taken beforehand because it is shared by all fake commands, and only the
  // difference matters.
  const int before = TFakeCommand::Live;
  conn.FailExecute = true;
  EXPECT_THROW(conn.OpenRecordSet(u"SELECT 1"), Exception);
  // A record set whose opening failed is destroyed along with its command, so the next request
  // starts with a new one.
  EXPECT_EQ(TFakeCommand::Live, before) << "not pooled";
  conn.FailExecute = false;
  std::unique_ptr<TNxRecordSet> rs = conn.OpenRecordSet(u"SELECT 1");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->RecordCount(), 3);
}

TEST(NxConnectionRecordSetPool, RejectedRecordSetIsReplaced) {
  struct TPicky : TRowConnection {
    // Refuses whatever it is shown, so no pooled record set is ever handed out again.
    bool CheckRecordSet(TNxRecordSet&) override { return false; }
  } conn;
  const int before = TFakeCommand::Live;
  std::unique_ptr<TNxRecordSet> rs = conn.GetRecordSet();
  conn.ReleaseRecordSet(rs);
  // The count is still one higher after giving it back, so the record set waits in the pool and is
  // not refused at that point. That happens with the next request.
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  rs = conn.GetRecordSet();
  // One was freed and one was made, which leaves the count unchanged.
  EXPECT_EQ(TFakeCommand::Live, before + 1) << "the rejected one was freed";
}

TEST(NxConnectionRecordSetPool, GenericConnectionNamesNoRecordSetClass) {
  // This connection does not say which record set class to create, and the pool cannot make one
  // without it.
  TFakeConnection conn;
  EXPECT_THROW(conn.GetRecordSet(), EAbstractError);
}

}  // namespace
}  // namespace nx::test
