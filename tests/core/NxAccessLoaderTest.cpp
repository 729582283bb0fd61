// The bulk loader base over the fake server layer: row and column checks,
// columns read from a table's field descriptions, and the row-by-row loader
// whose command logs the parameter values of every row it executes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/MemDataTestStore.h"
#include "core/NxAccessFakes.h"

namespace nx::test {
namespace {

// ---------------------------------------------------------------------------
// A fake table: a record set whose fields are described by the test
// ---------------------------------------------------------------------------

struct TTableField {
  const char16_t* Name;
  uint16_t Code;
  uint16_t Length;
  uint16_t Scale;
  bool ReadOnly;
};

// A connection that is open from construction and describes one table. Fields must be filled
// before a record set is opened, because CreateFieldDescs reads them then, and the connection must
// outlive its record sets, which keep a plain pointer to it.
class TTableConnection : public TFakeConnection {
 public:
  TTableConnection() { Connect(u""); }
  TNxRecordSetClass GetRecordSetClass() override;
  std::vector<TTableField> Fields;
  std::vector<std::u16string> Queries;  // the SQL of every record set opened
  // Raised in SetConnection and lowered in the record set's destructor, so 0 after a call shows
  // that the loader freed what it opened.
  int LiveRecordSets = 0;
};

class TTableCommand : public TFakeCommand {
 public:
  void Execute() override {
    TFakeCommand::Execute();
    SetCommandType(ctCursor);
    // Goes straight to the fetched state: the table has a description but no rows, so there is
    // nothing to fetch.
    SetCursorState(csFetched);
  }
};

class TTableRecordSet : public TNxRecordSet {
  NX_DECLARE_CLASS_META(TTableRecordSet, TDataClass)

 public:
  ~TTableRecordSet() override {
    // Closed here, while this class's overrides are still in force; in the base destructor virtual
    // calls no longer reach them.
    Close();
    if (FOwner) --FOwner->LiveRecordSets;
  }
  void SetConnection(TNxConnection* Value) override {
    TNxRecordSet::SetConnection(Value);
    FOwner = static_cast<TTableConnection*>(Value);
    // Value must not be null, and a record set must be given its connection once, or
    // LiveRecordSets would not return to 0.
    ++FOwner->LiveRecordSets;
  }
  void SetSQL(const std::u16string& Value) override {
    TNxRecordSet::SetSQL(Value);
    // FOwner comes from SetConnection, which therefore has to run before SetSQL. The text is
    // logged when set, even if opening then fails.
    FOwner->Queries.push_back(Value);
  }

 protected:
  void CreateCommand() override { SetCommand(std::make_unique<TTableCommand>()); }
  void CreateFieldDescs() override {
    uint16_t no = 0;
    for (const TTableField& f : FOwner->Fields) {
      std::unique_ptr<TFieldDesc> desc = CreateFieldDesc();
      desc->SetName(f.Name);
      desc->SetActualName(f.Name);
      desc->SetDataType(f.Code);
      desc->SetLength(f.Length);
      desc->SetScale(f.Scale);
      desc->SetSize(MetaClass().GetBufferSize(f.Code, f.Length));
      desc->SetReadOnly(f.ReadOnly);
      desc->SetFieldNo(++no);
      // Ten times the field number, so tests can tell the two apart: the third field has FieldNo 3
      // and ActualFieldNo 30.
      desc->SetActualFieldNo(no * 10);
      Fields().Add(desc.release());
    }
  }

 private:
  TTableConnection* FOwner = nullptr;
};

NX_DEFINE_CLASS_META(TTableRecordSet, TNxRecordSet, TDataClass)

TNxRecordSetClass TTableConnection::GetRecordSetClass() {
  return &TTableRecordSet::StaticClass();
}

TNxLoaderColumn* AddColumn(TNxLoader& Loader, const char16_t* Name, uint16_t Code = dcInt32) {
  auto* column = new TNxLoaderColumn();
  column->SetName(Name);
  column->SetDataType(Code);
  Loader.Columns().Add(column);
  return column;
}

// Turns a thrown Exception into a comparable string, with an empty result meaning that Call
// returned normally.
std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Row and column checks
// ---------------------------------------------------------------------------

struct TPutCase {
  const char* Name;
  std::vector<int32_t> Before;  // rows put before, each into column 0
  int32_t Col;
  int32_t Row;
  const char* Error;  // "" when accepted
};

class NxLoaderPut : public ::testing::TestWithParam<TPutCase> {};

TEST_P(NxLoaderPut, AcceptsTheCurrentOrNextRowOfAValidColumn) {
  const TPutCase& tc = GetParam();
  TNxLoader loader;
  loader.SetTableName(u"t");
  AddColumn(loader, u"a");
  AddColumn(loader, u"b");
  loader.Prepare();
  for (int32_t row : tc.Before) loader.PutColumnData(0, row, Variant(row));
  const int32_t lastBefore = loader.LastRow();
  EXPECT_EQ(MessageOf([&] { loader.PutColumnData(tc.Col, tc.Row, Variant(1)); }), tc.Error);
  // Row numbers start at 1 and LastRow at 0: accepting row 2 gives LastRow 1, while a refused put
  // leaves it unchanged, as when row 3 follows row 1 and it stays 0.
  EXPECT_EQ(loader.LastRow(), *tc.Error ? lastBefore : tc.Row - 1);
}

// With two columns, 2 is the first index out of range. After rows 1 and 2 only row 2 or 3 may
// follow. The last case has both numbers wrong and expects the column error, which pins the order
// of the checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, NxLoaderPut,
    ::testing::Values(TPutCase{"first_row", {}, 0, 1, ""},
                      TPutCase{"row_zero", {}, 0, 0, SInvalidRowNumber},
                      TPutCase{"negative_row", {}, 0, -1, SInvalidRowNumber},
                      TPutCase{"second_row_first", {}, 0, 2, SInvalidRowNumber},
                      TPutCase{"same_row_again", {1}, 1, 1, ""},
                      TPutCase{"next_row", {1}, 0, 2, ""},
                      TPutCase{"skipped_row", {1}, 0, 3, SInvalidRowNumber},
                      TPutCase{"earlier_row", {1, 2}, 0, 1, SInvalidRowNumber},
                      TPutCase{"column_minus_one", {}, -1, 1, SInvalidColumnNumber},
                      TPutCase{"column_count", {}, 2, 1, SInvalidColumnNumber},
                      TPutCase{"bad_column_and_row", {}, 2, 5, SInvalidColumnNumber}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NxLoader, BlankTableNameIsRefused) {
  TTableConnection conn;
  for (const char16_t* name : {u"", u"   ", u" \t\r\n"}) {
    TNxLoader loader;
    loader.SetConnection(&conn);
    loader.SetTableName(name);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"Prepare", [&] { loader.Prepare(); }},
        {"CreateColumns", [&] { loader.CreateColumns(); }},
        {"CheckColumnsInfo", [&] { loader.CheckColumnsInfo(); }},
    };
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(what);
      EXPECT_EQ(MessageOf(call), STableNameNotDefined);
    }
  }
  EXPECT_TRUE(conn.Queries.empty());
}

TEST(NxLoader, ColumnsAreFoundByNameIgnoringCase) {
  // Two columns share the name id and the lookup must give the first, index 0. The accented name
  // needs case folding beyond ASCII. A miss gives a null pointer or -1, except from
  // GetColumnByName, which throws.
  TNxLoader loader;
  AddColumn(loader, u"id");
  AddColumn(loader, u"Prénom");
  AddColumn(loader, u"id");
  TNxLoaderColumns& cols = loader.Columns();
  EXPECT_EQ(cols.GetColumnIndexByName(u"ID"), 0);
  EXPECT_EQ(cols.GetColumnIndexByName(u"PRÉNOM"), 1);
  EXPECT_EQ(cols.GetColumnByName(u"prénom"), cols[1]);
  EXPECT_EQ(cols.FindColumnByName(u"nom"), nullptr);
  EXPECT_EQ(cols.GetColumnIndexByName(u"nom"), -1);
  EXPECT_EQ(MessageOf([&] { cols.GetColumnByName(u"nom"); }), SInvalidColumnName);
}

TEST(NxLoader, PropertiesQuoteNamesAndBlankValuesOnly) {
  TNxLoader loader;
  EXPECT_FALSE(loader.QuoteNames());
  EXPECT_TRUE(loader.UseBlankValues());
  EXPECT_TRUE(loader.SetProp(prQuoteNames, Variant(true)));
  EXPECT_TRUE(loader.SetProp(prUseBlankValues, Variant(false)));
  Variant v;
  EXPECT_TRUE(loader.GetProp(prQuoteNames, v));
  EXPECT_EQ(v, Variant(true));
  EXPECT_TRUE(loader.GetProp(prUseBlankValues, v));
  EXPECT_EQ(v, Variant(false));
  for (int32_t prop : {prAutoCommit, prFetchAll, 1024}) {
    SCOPED_TRACE(prop);
    // Only the head is compared, as the number after it moves with the source. If nothing is
    // thrown, the empty result fails the comparison.
    const std::string head = std::to_string(prop) + " (Orvo/Common/Source/NxAccess, line ";
    EXPECT_EQ(MessageOf([&] { loader.SetProp(prop, Variant(true)); }).substr(0, head.size()), head);
    EXPECT_EQ(MessageOf([&] { loader.GetProp(prop, v); }).substr(0, head.size()), head);
  }
}

// ---------------------------------------------------------------------------
// Columns from the table
// ---------------------------------------------------------------------------

TEST(NxLoader, CreateColumnsDescribesTheWritableFields) {
  TTableConnection conn;
  conn.Fields = {{u"ID", dcInt32, 10, 0, false},     {u"PRICE", dcFmtBcd, 12, 2, false},
                 {u"NAME", dcAnsiTextRef, 20, 0, false}, {u"CALC", dcInt32, 10, 0, true},
                 {u"EXT", dcExtended, 19, 4, false}, {u"WHEN", dcDateTime, 0, 0, false}};
  TNxLoader loader;
  loader.SetConnection(&conn);
  loader.SetTableName(u"db.my table");
  // An earlier column, which CreateColumns has to drop: with it the count below would be 6 instead
  // of 5.
  AddColumn(loader, u"old");
  loader.CreateColumns();
  ASSERT_EQ(conn.Queries.size(), 1u);
  // The name is quoted part by part and only where needed: db stays bare, my table has a space.
  // The condition is never true, so the query brings the description without rows.
  EXPECT_EQ(U8(conn.Queries[0]), "SELECT * FROM db.\"my table\" WHERE 1=0");
  EXPECT_EQ(conn.LiveRecordSets, 0);

  // The described length goes to Precision for dcInt32 and dcFmtBcd and to Size for the others:
  // PRICE with length 12 and scale 2 gives Precision 12, Scale 2 and Size 0, while EXT with length
  // 19 and scale 4 gives Size 19 and 0 for both others. The read-only CALC is left out, so the
  // field numbers go from 30 to 50.
  struct Expect {
    const char* Name;
    uint16_t Code;
    int32_t FieldNo, Precision, Scale, Size;
    bool HasDataSize;
  } expected[] = {
      {"ID", dcInt32, 10, 10, 0, 0, false},
      {"PRICE", dcFmtBcd, 20, 12, 2, 0, false},
      {"NAME", dcAnsiTextRef, 30, 0, 0, 20, true},
      {"EXT", dcExtended, 50, 0, 0, 19, true},
      {"WHEN", dcDateTime, 60, 0, 0, 0, true},
  };
  TNxLoaderColumns& cols = loader.Columns();
  ASSERT_EQ(cols.Count(), 5);
  for (int32_t i = 0; i < cols.Count(); ++i) {
    const Expect& e = expected[i];
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(U8(cols[i]->Name()), e.Name);
    EXPECT_EQ(cols[i]->DataType(), e.Code);
    EXPECT_EQ(cols[i]->ActualFieldNo(), e.FieldNo);
    EXPECT_EQ(cols[i]->Precision(), e.Precision);
    EXPECT_EQ(cols[i]->Scale(), e.Scale);
    EXPECT_EQ(cols[i]->Size(), e.Size);
    EXPECT_EQ(cols[i]->DataSize() > 0, e.HasDataSize);
  }

  loader.SetSkipReadOnlyFieldDescs(false);
  // The second call replaces the five columns, giving six rather than eleven, and CALC takes its
  // place in table order.
  loader.CreateColumns();
  ASSERT_EQ(cols.Count(), 6);
  EXPECT_EQ(U8(cols[3]->Name()), "CALC");
}

TEST(NxLoader, CheckColumnsInfoResolvesOnlyUnresolvedKnownColumns) {
  TTableConnection conn;
  conn.Fields = {{u"ID", dcInt32, 10, 0, false}, {u"NAME", dcAnsiTextRef, 20, 0, false}};
  TNxLoader loader;
  loader.SetConnection(&conn);
  loader.SetTableName(u"t");
  AddColumn(loader, u"name");
  AddColumn(loader, u"missing");
  // Already resolved, so its 7 must survive although the table would say 10. The other two start
  // unresolved: name finds NAME, the second field, and gets 20, and missing stays at -1 without an
  // error.
  AddColumn(loader, u"ID")->SetActualFieldNo(7);
  loader.CheckColumnsInfo();
  EXPECT_EQ(loader.Columns()[0]->ActualFieldNo(), 20);
  EXPECT_EQ(loader.Columns()[1]->ActualFieldNo(), -1);
  EXPECT_EQ(loader.Columns()[2]->ActualFieldNo(), 7);
  EXPECT_EQ(loader.Columns().Count(), 3);
}

TEST(NxLoader, FailedOpenFreesTheRecordSetAndKeepsNoColumns) {
  TTableConnection conn;
  conn.Fields = {{u"ID", dcInt32, 10, 0, false}};
  conn.FailExecute = true;
  TNxLoader loader;
  loader.SetConnection(&conn);
  loader.SetTableName(u"t");
  AddColumn(loader, u"old");
  EXPECT_EQ(MessageOf([&] { loader.CreateColumns(); }), "execute failed");
  EXPECT_EQ(conn.LiveRecordSets, 0);
  // The old columns go before the query runs, so a failed open leaves the list empty instead of
  // restoring them.
  EXPECT_EQ(loader.Columns().Count(), 0);
}

// ---------------------------------------------------------------------------
// The row-by-row loader
// ---------------------------------------------------------------------------

// Logs "Execute <sql>" and then "row <values>" with each parameter's value
// ("NULL" for a null one, "object" for a shared object).
class TRowLogCommand : public TFakeCommand {
 public:
  void Execute() override {
    // With FailExecute set this throws before the row is logged, so Rows returns only the rows
    // that got through.
    TFakeCommand::Execute();
    std::string row = "row";
    for (int32_t i = 0; i < Params().Count(); ++i) {
      TParamDesc* p = Params()[i];
      row += ' ';
      const Variant v = p->GetValue();
      // Null is tested first, then by-reference values, and only the rest is turned into text.
      // Values 1 and null give "row 1 NULL".
      row += p->GetNull() ? std::string("NULL") : v.VarType() == varByRef ? std::string("object") : U8(VarToStr(v));
    }
    static_cast<TFakeConnection*>(GetConnection())->Calls.push_back(row);
  }
};

class TTestSimpleLoader : public TNxSimpleLoader {
 protected:
  void CreateCommand() override { FCommand = std::make_unique<TRowLogCommand>(); }
};

std::unique_ptr<TTestSimpleLoader> MakeSimpleLoader(TFakeConnection& Conn) {
  auto loader = std::make_unique<TTestSimpleLoader>();
  // Init runs on the finished object, where virtual calls reach CreateCommand above; during a base
  // constructor they would not.
  loader->Init();
  if (!Conn.GetConnected()) Conn.Connect(u"");
  loader->SetConnection(&Conn);
  loader->SetTableName(u"t");
  AddColumn(*loader, u"a");
  AddColumn(*loader, u"b c");
  return loader;
}

// The rows the command executed.
std::vector<std::string> Rows(const TFakeConnection& Conn) {
  std::vector<std::string> rows;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  for (const std::string& c : Conn.Calls)
    if (c.rfind("row", 0) == 0) rows.push_back(c);
  return rows;
}

// Each step that reads the table or prepares a statement needs a connected
// connection, and says so when it has none.
TEST(NxLoader, StepsNeedingTheServerRefuseAMissingOrClosedConnection) {
  enum { None, Closed } const states[] = {None, Closed};
  for (auto state : states) {
    TTableConnection conn;
    conn.Disconnect();
    TNxLoader loader;
    TTestSimpleLoader simple;
    simple.Init();
    for (TNxLoader* l : {&loader, static_cast<TNxLoader*>(&simple)}) {
      l->SetConnection(state == None ? nullptr : &conn);
      l->SetTableName(u"t");
      AddColumn(*l, u"a");
    }
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"CreateColumns", [&] { loader.CreateColumns(); }},
        {"CheckColumnsInfo", [&] { loader.CheckColumnsInfo(); }},
        {"simple Prepare", [&] { simple.Prepare(); }},
    };
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(std::string(what) + (state == None ? " without connection" : " closed"));
      EXPECT_EQ(MessageOf(call), state == None ? SLoaderConnectionNotDefined
                                               : SLoaderConnectionNotConnected);
    }
    EXPECT_TRUE(conn.Queries.empty());
    // The column is still there: the refusal comes before the list is emptied, unlike a failure
    // while the query runs.
    EXPECT_EQ(loader.Columns().Count(), 1);
    EXPECT_FALSE(simple.Command()->GetPrepared());
  }
}

TEST(NxSimpleLoader, InsertsOneRowPerExecute) {
  TFakeConnection conn;
  auto loader = MakeSimpleLoader(conn);
  EXPECT_TRUE(loader->Command()->DisableParamScan());
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 1, Variant(1)); }), SPutDataOutsideEvent);
  loader->Prepare();
  EXPECT_EQ(U8(loader->Command()->SQL()), "INSERT INTO t(a,\"b c\") VALUES (?,?)");
  EXPECT_TRUE(loader->Command()->GetPrepared());
  ASSERT_EQ(loader->Command()->Params().Count(), 2);
  EXPECT_EQ(loader->Command()->Params()[0]->GetParamType(), pdInput);
  EXPECT_EQ(loader->Command()->Params()[0]->GetDataType(), dcInt32);
  for (int32_t row = 1; row <= 3; ++row) {
    // Column 1 is put before column 0 to show that order within a row does not matter. The first
    // put of a new row sends the row before it: at row 3, rows 1 and 2 are loaded and 3 is
    // pending.
    loader->PutColumnData(1, row, Variant(row * 10));
    loader->PutColumnData(0, row, Variant(row));
    EXPECT_EQ(loader->LoadedRows(), row - 1);
  }
  loader->DoLoad();
  // Row 3 went out with the first DoLoad, so the second has nothing pending and must not send it
  // again.
  loader->DoLoad();
  EXPECT_EQ(Rows(conn), (std::vector<std::string>{"row 1 10", "row 2 20", "row 3 30"}));
  loader->Finish();
  EXPECT_FALSE(loader->Command()->GetPrepared());
  // Finish resets the last row and unprepares the command but keeps the columns, so the same
  // loader can be prepared again.
  EXPECT_EQ(loader->LastRow(), -1);
  EXPECT_EQ(loader->Columns().Count(), 2);

  loader->SetQuoteNames(true);
  loader->Prepare();
  EXPECT_EQ(U8(loader->Command()->SQL()), "INSERT INTO t(\"a\",\"b c\") VALUES (?,?)");
}

// A step of a load: put (col, row, value), discard the row, or load.
struct TStep {
  char Kind;  // 'p' put, 'd' discard, 'l' DoLoad
  int32_t Col = 0;
  int32_t Row = 0;
  int32_t Value = 0;
};

struct TLoadCase {
  const char* Name;
  bool UseBlankValues;
  std::vector<TStep> Steps;
  std::vector<std::string> Rows;
};

class NxSimpleLoaderRows : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(NxSimpleLoaderRows, SendsTheKeptRows) {
  const TLoadCase& tc = GetParam();
  TFakeConnection conn;
  auto loader = MakeSimpleLoader(conn);
  loader->SetUseBlankValues(tc.UseBlankValues);
  loader->Prepare();
  for (const TStep& s : tc.Steps) {
    if (s.Kind == 'p') loader->PutColumnData(s.Col, s.Row, Variant(s.Value));
    if (s.Kind == 'd') loader->DiscardRow();
    if (s.Kind == 'l') loader->DoLoad();
  }
  EXPECT_EQ(Rows(conn), tc.Rows);
}

// The numbers in the expected rows are column values, not row numbers. A column not put goes out
// as NULL with blank values on, and repeats the last kept row's value with them off, so row 2 is
// then 2 10. A discard drops only the pending row, since those before it have gone out. In
// discard_then_same_row_number the 20 is dropped with row 2, so the 3 put next is sent with NULL,
// which that column had in row 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NxSimpleLoaderRows,
    ::testing::Values(
        TLoadCase{"nothing_put", true, {{'l'}}, {}},
        TLoadCase{"blank_values_on",
                  true,
                  {{'p', 0, 1, 1}, {'p', 1, 1, 10}, {'p', 0, 2, 2}, {'l'}},
                  {"row 1 10", "row 2 NULL"}},
        TLoadCase{"blank_values_off",
                  false,
                  {{'p', 0, 1, 1}, {'p', 1, 1, 10}, {'p', 0, 2, 2}, {'l'}},
                  {"row 1 10", "row 2 10"}},
        TLoadCase{"value_put_again_replaces",
                  true,
                  {{'p', 0, 1, 1}, {'p', 0, 1, 5}, {'l'}},
                  {"row 5 NULL"}},
        TLoadCase{"discard_last_row",
                  true,
                  {{'p', 0, 1, 1}, {'p', 0, 2, 2}, {'p', 1, 2, 20}, {'d'}, {'l'}},
                  {"row 1 NULL"}},
        TLoadCase{"discard_then_same_row_number",
                  false,
                  {{'p', 0, 1, 1}, {'p', 0, 2, 2}, {'p', 1, 2, 20}, {'d'}, {'p', 0, 2, 3},
                   {'p', 0, 3, 4}, {'l'}},
                  {"row 1 NULL", "row 3 NULL", "row 4 NULL"}},
        TLoadCase{"discard_first_row",
                  true,
                  {{'p', 0, 1, 1}, {'p', 1, 1, 10}, {'d'}, {'p', 0, 1, 2}, {'l'}},
                  {"row 2 NULL"}},
        TLoadCase{"discard_with_nothing_pending",
                  true,
                  {{'p', 0, 1, 1}, {'l'}, {'d'}, {'l'}},
                  {"row 1 NULL"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NxSimpleLoader, FailedExecuteKeepsTheRowPending) {
  TFakeConnection conn;
  auto loader = MakeSimpleLoader(conn);
  loader->Prepare();
  loader->PutColumnData(0, 1, Variant(1));
  conn.FailExecute = true;
  // Putting row 2 first sends row 1, and that fails: row 1 stays pending, LastRow stays 0 and the
  // value 2 is not taken over.
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 2, Variant(2)); }), "execute failed");
  EXPECT_EQ(loader->LastRow(), 0);
  EXPECT_EQ(loader->LoadedRows(), 0);
  // A row number further on is refused before anything runs.
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 3, Variant(3)); }), SInvalidRowNumber);
  conn.FailExecute = false;
  loader->DoLoad();
  EXPECT_EQ(loader->LoadedRows(), 1);
  EXPECT_EQ(Rows(conn).back(), "row 1 NULL");
}

// The command has the parameters of the columns there were at Prepare: a
// column added afterwards is refused and the rows load as prepared.
TEST(NxSimpleLoader, ColumnAddedAfterPrepareIsRefused) {
  TFakeConnection conn;
  auto loader = MakeSimpleLoader(conn);
  loader->Prepare();
  loader->PutColumnData(0, 1, Variant(1));
  AddColumn(*loader, u"late");
  // Row 1 is the pending row and row 2 the next one. For row 2 the column has to be refused before
  // row 1 is sent, or the log would not be empty below.
  for (int32_t row : {1, 2}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(MessageOf([&] { loader->PutColumnData(2, row, Variant(5)); }),
              SInvalidColumnNumber);
    EXPECT_EQ(loader->LastRow(), 0);
  }
  EXPECT_TRUE(Rows(conn).empty());
  loader->PutColumnData(0, 2, Variant(2));
  loader->DoLoad();
  EXPECT_EQ(Rows(conn), (std::vector<std::string>{"row 1 NULL", "row 2 NULL"}));
}

TEST(NxSimpleLoader, SharedObjectValuesKeepTheirReferencesBalanced) {
  TFakeConnection conn;
  auto* obj = new TSharedObject();
  {
    auto loader = MakeSimpleLoader(conn);
    // With blank values off, row 2 repeats the object of row 1, which puts the same reference
    // through two executes.
    loader->SetUseBlankValues(false);
    loader->Prepare();
    loader->PutColumnData(1, 1, Variant::FromObject(obj));
    // One reference is the test's own from the creation, the other is held for the pending value.
    EXPECT_EQ(obj->RefCount(), 2);
    loader->PutColumnData(0, 2, Variant(2));
    loader->DoLoad();  // the object is loaded again in row 2
    EXPECT_EQ(obj->RefCount(), 2);
    loader->Finish();
    // Finish gives the loader's reference back, and destroying the loader afterwards must not
    // release it once more.
    EXPECT_EQ(obj->RefCount(), 1);
  }
  EXPECT_EQ(obj->RefCount(), 1);
  obj->Release();
}

}  // namespace
}  // namespace nx::test
