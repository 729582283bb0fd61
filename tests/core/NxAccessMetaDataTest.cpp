/*
 * Checks the metadata provider from both ends: which kind names it accepts and which field layouts
 * it builds, and what rows come back for them. Two small subclasses supply what the base leaves
 * open, one with a fixed row and one by reading a query through the fake connection's record set.
 * GetMetaData returns the provider's own store, so each new question rebuilds what an earlier
 * returned pointer shows. The tests read the store through the Column function, which uses a
 * helper and buffer of its own and rewinds first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/NxAccess.h"
#include "core/NxAccessFakes.h"
#include "core/Utf16Text.h"

namespace nx {
namespace {

// A record store that keeps its records in a vector: enough to append rows
// and walk them from the beginning.
class TRowsData : public TData {
 public:
  // Needs the cursor to stand on a row. After SetToBegin FPos is -1, so GetNextRecord has to come
  // first.
  void GetRecord(void* RecBuf) override { Copy(RecBuf); }
  // Copies a row only while another one follows. With two rows, three calls from the beginning
  // take FPos to 0, to 1, and then leave it at 1 with FEOF set and the caller's buffer untouched.
  void GetNextRecord(void* RecBuf) override {
    // In an empty store the test is 0 < 0, so the first call ends the walk before Copy could reach
    // for FRows[0].
    if (FPos + 1 < static_cast<int32_t>(FRows.size())) {
      ++FPos;
      Copy(RecBuf);
      FBOF = false;
    } else {
      FEOF = true;
    }
  }
  void GetPriorRecord(void*) override { throw Exception("not here"); }
  void PutRecord(void*) override { throw Exception("not here"); }
  // Takes a byte copy of the record, so the caller may fill the same buffer again at once. The
  // cursor does not move, and a walk over the new rows starts with SetToBegin.
  void AppendRecord(void* RecBuf) override {
    auto* p = static_cast<uint8_t*>(RecBuf);
    FRows.emplace_back(p, p + RecordSize());
    FRecordCount = static_cast<int32_t>(FRows.size());
  }
  void InsertRecord(void*) override { throw Exception("not here"); }
  void UpdateRecord(void*) override { throw Exception("not here"); }
  void DeleteRecord() override { throw Exception("not here"); }
  void SetToBegin() override {
    // One before the first row, because GetNextRecord steps before it copies.
    FPos = -1;
    FBOF = true;
    FEOF = false;
  }
  void FreeData() override {
    FRows.clear();
    FRecordCount = 0;
    TData::FreeData();
  }

 private:
  void Copy(void* RecBuf) const {
    // The length of the first row serves for each row. That holds because rows are appended at the
    // current record size, and the layout must not change while rows are stored.
    std::memcpy(RecBuf, FRows[static_cast<size_t>(FPos)].data(), FRows[0].size());
  }
  std::vector<std::vector<uint8_t>> FRows;
  int32_t FPos = -1;
};

// A provider with the server kinds answered from fixed rows.
class TTestMetaData : public TNxMetaData {
 public:
  TTestMetaData() : TNxMetaData(std::make_unique<TRowsData>()) {}
  // One entry for each call of GetTables, with the TABLE_NAME restriction it was given.
  std::vector<std::string> Calls;

  using TNxMetaData::CreateColumnsFields;
  using TNxMetaData::CreateConstraintColumnsFields;
  using TNxMetaData::CreateConstraintsFields;
  using TNxMetaData::CreateDatabasesFields;
  using TNxMetaData::CreateIndexColumnsFields;
  using TNxMetaData::CreateIndexesFields;
  using TNxMetaData::CreateObjectListFields;
  using TNxMetaData::CreateProcedureParametersFields;
  using TNxMetaData::CreateProceduresFields;
  using TNxMetaData::CreateTablesFields;
  using TNxMetaData::AddField;
  using TNxMetaData::BeginLayout;
  using TNxMetaData::EndLayout;

 protected:
  // Needed even for the kinds that ask no server: without it, GetMetaData fails before it gets to
  // the kind, as the last check of DispatchAndUnsupportedKinds shows.
  std::unique_ptr<TNxRecordSet> CreateRecordSet() override {
    return NewRecordSet(&test::TRowRecordSet::StaticClass());
  }

  TData* GetTables(const TStringList* Restrictions) override {
    // A missing restriction list is logged like one without the name, as "tables " with nothing
    // after it.
    Calls.push_back("tables " + (Restrictions ? Restrictions->Values("TABLE_NAME") : ""));
    // The layout is closed before the buffer is allocated, since the buffer has to hold one record
    // of the finished layout.
    BeginLayout();
    CreateTablesFields();
    EndLayout();
    FMemDataHelper->AllocBuffer();
    FMemDataHelper->InitRecord();
    // Field numbers count from 1 in layout order, so 1 is RECNO and 4 is TABLE_NAME. The other
    // fields keep what InitRecord gave them.
    FMemDataHelper->SetFieldValue(1, Variant(int32_t{1}));
    FMemDataHelper->SetFieldValue(4, Variant("t1"));
    FMemDataHelper->AppendRecord();
    // Leaves the store before its first row, where a reader's first NextRecord expects it.
    FMemData->SetToBegin();
    return FMemData.get();
  }
};

// Reads one field, numbered from 1, of each row as text, so an integer 30 comes back as "30". The
// walk moves the store's own cursor and leaves it at the end.
std::vector<std::string> Column(TData& Data, int32_t Field) {
  std::vector<std::string> values;
  TDataHelper helper(Data);
  helper.AllocBuffer();
  // Rewinding here lets a test call this several times on one store, for different fields, and get
  // the complete column each time.
  Data.SetToBegin();
  while (helper.NextRecord()) values.push_back(helper.GetFieldValue(Field).AsString());
  return values;
}

std::vector<std::string> Strings(const TStringList& List) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < List.Count(); ++i) v.push_back(List[i]);
  return v;
}

const std::vector<std::string> kSortedKinds = {
    "Columns",    "ConstraintColumns",   "Constraints", "IndexColumns", "Indexes",
    "MetaDataKinds", "ProcedureParameters", "Procedures",  "Restrictions", "Tables"};

TEST(NxMetaData, KindsInSortedOrder) {
  TTestMetaData m;
  TStringList list;
  // The old entry must be gone afterwards, which shows that the list is replaced and not added to.
  list.Add("stale");
  m.GetMetaDataKindsList(list);
  EXPECT_EQ(Strings(list), kSortedKinds);
  // An empty kind means the list of kinds, and a name matches in any letter case with blanks or
  // tabs around it.
  for (const char16_t* kind : {u"", u"MetaDataKinds", u"  metadatakinds\t"}) {
    TData* d = m.GetMetaData(nullptr, nullptr, kind, nullptr);
    ASSERT_EQ(d, &m.MemData());
    EXPECT_EQ(d->Fields().Count(), 1);
    EXPECT_EQ(U8(d->Fields()[0]->Name()), "METADATA_NAME");
    EXPECT_EQ(Column(*d, 1), kSortedKinds);
  }
}

TEST(NxMetaData, RestrictionsOfOneKindAndOfAll) {
  TTestMetaData m;
  TStringList r;
  // The blanks around the value are dropped and the name is put into lower case. The four rows
  // therefore say "columns", while the unrestricted answer below says "Columns", as the kind list
  // spells it.
  r.Add("METAINFO_NAME= Columns ");
  TData* d = m.GetMetaData(nullptr, nullptr, u"Restrictions", &r);
  EXPECT_EQ(Column(*d, 1), std::vector<std::string>(4, "columns"));
  EXPECT_EQ(Column(*d, 2), (std::vector<std::string>{"TABLE_CATALOG", "TABLE_SCHEMA",
                                                     "TABLE_NAME", "COLUMN_NAME"}));
  // METADATA_NAME, the name the kind advertises, is not what it reads.
  TStringList other;
  other.Add("METADATA_NAME=Columns");
  d = m.GetMetaData(nullptr, nullptr, u"restrictions", &other);
  std::vector<std::string> kinds = Column(*d, 1);
  // The rows of the kinds follow one another in the order of the kind list, starting with the four
  // of Columns and ending with those of Tables.
  EXPECT_EQ(kinds.size(), 35u);
  EXPECT_EQ(kinds.front(), "Columns");
  EXPECT_EQ(kinds.back(), "Tables");
  EXPECT_EQ(Column(*d, 2).back(), "TABLE_TYPE");
  // The second run rebuilt the store.
  EXPECT_EQ(m.GetMetaData(nullptr, nullptr, u"restrictions", nullptr)->RecordCount(), 35);
}

TEST(NxMetaData, RestrictionLists) {
  TTestMetaData m;
  TStringList list;
  struct Case {
    const char16_t* Kind;
    std::vector<std::string> Names;
  } cases[] = {
      {u"databases", {}},
      {u"INDEXCOLUMNS", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"}},
      {u" Constraints ",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}},
      {u"restrictions", {"METADATA_NAME"}},
      {u"metadatakinds", {}},
      {u"T\u0130BLES", {}},  // a dotted capital I is no ASCII letter
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(U8(tc.Kind));
    // Filled again for each case, so that a kind without restrictions, or an unknown one, must
    // clear the list to pass.
    list.Add("stale");
    m.GetRestrictionsList(list, tc.Kind);
    EXPECT_EQ(Strings(list), tc.Names);
  }
}

TEST(NxMetaData, DispatchAndUnsupportedKinds) {
  TTestMetaData m;
  TStringList r;
  r.Add("TABLE_NAME=t1");
  // The kind is trimmed and matched without regard to case, and the restriction list reaches
  // GetTables unchanged. The log proves that it ran exactly once.
  TData* d = m.GetMetaData(nullptr, nullptr, u" Tables ", &r);
  EXPECT_EQ(m.Calls, std::vector<std::string>{"tables t1"});
  EXPECT_EQ(Column(*d, 4), std::vector<std::string>{"t1"});

  // The last two names show the limits of the matching: only ASCII letters are folded, and a blank
  // inside a name is not removed as the outer ones are.
  for (const char16_t* kind : {u"constraintcolumns", u"Databases", u"datatypes", u"users",
                               u"roles", u"userdefinedtypes", u"packages", u"nothing",
                               u"T\u0130bles", u"TABLE S"}) {
    SCOPED_TRACE(U8(kind));
    // The handler for EAbstractError stands first, so that a call into a method left to subclasses
    // counts as a failure and does not get as far as the message check.
    try {
      m.GetMetaData(nullptr, nullptr, kind, nullptr);
      ADD_FAILURE();
    } catch (const EAbstractError&) {
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unsupported metadata kind");
    }
  }
  // The server kinds wait for a subclass.
  struct TRecordSetOnly : TNxMetaData {
    // With a record set available, the errors below must come from the methods of the kinds
    // themselves.
    std::unique_ptr<TNxRecordSet> CreateRecordSet() override {
      return NewRecordSet(&test::TRowRecordSet::StaticClass());
    }
  } base;
  for (const char16_t* kind : {u"tables", u"columns", u"procedures", u"procedureparameters",
                               u"indexes", u"indexcolumns", u"constraints"}) {
    SCOPED_TRACE(U8(kind));
    EXPECT_THROW(base.GetMetaData(nullptr, nullptr, kind, nullptr), EAbstractError);
  }
  // So does the record set of the server queries.
  TNxMetaData none;
  // Even a kind answered without a server fails here, because the record set is made before the
  // kind is looked at.
  EXPECT_THROW(none.GetMetaData(nullptr, nullptr, u"metadatakinds", nullptr), EAbstractError);
}

// A provider that answers procedures through its record set, as a server
// layer does: one row per row of the query.
class TQueryMetaData : public TNxMetaData {
 protected:
  std::unique_ptr<TNxRecordSet> CreateRecordSet() override {
    return NewRecordSet(&test::TRowRecordSet::StaticClass());
  }

  // Opens the query first, then builds the layout, then copies row by row. Each helper gets its
  // own buffer because the two records have different layouts.
  TData* GetProcedures(const TStringList* /*Restrictions*/) override {
    FRecordSet->SetSQL(u"SELECT name FROM procs");
    FRecordSet->Open();
    BeginLayout();
    CreateProceduresFields();
    EndLayout();
    FMemDataHelper->AllocBuffer();
    FRecordSetHelper->AllocBuffer();
    int32_t recNo = 0;
    while (FRecordSetHelper->NextRecord()) {
      // Blanks the target record in each round, so nothing of the previous row is carried into
      // fields that this loop does not set.
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(1, Variant(++recNo));
      // Field 2 of the query holds the row's text, and field 4 of the layout is PROC_NAME.
      FMemDataHelper->SetFieldValue(4, FRecordSetHelper->GetFieldValue(2));
      FMemDataHelper->AppendRecord();
    }
    FMemData->SetToBegin();
    return FMemData.get();
  }
};

TEST(NxMetaData, ServerQueriesRunThroughTheRecordSet) {
  // Declared before the provider, so it is destroyed after it and outlives the record set that
  // keeps a pointer to it.
  test::TRowConnection conn;
  conn.Server.Rows = 30;
  TQueryMetaData m;
  EXPECT_NE(dynamic_cast<TMemData*>(&m.MemData()), nullptr) << "the default store";

  TData* d = m.GetMetaData(&conn, conn.GetInternalTransaction(), u"Procedures", nullptr);
  std::vector<std::string> names = Column(*d, 4);
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "row 1");
  EXPECT_EQ(names.back(), "row 30");
  EXPECT_EQ(Column(*d, 1).back(), "30");
  // One statement for the whole question: reading the columns afterwards goes to the filled store
  // and not to the server.
  EXPECT_EQ(conn.Calls, std::vector<std::string>{"Execute SELECT name FROM procs"});
  EXPECT_EQ(conn.Server.BlockCalls, 2) << "every row fetched on opening";

  TNxRecordSet& rs = m.RecordSet();
  EXPECT_TRUE(rs.FetchAllRows());
  EXPECT_FALSE(rs.FlatBuffers());
  EXPECT_EQ(rs.GetConnection(), &conn);
  EXPECT_TRUE(rs.Active());

  // The next question closes the record set and hands it its connection.
  d = m.GetMetaData(nullptr, nullptr, u"metadatakinds", nullptr);
  // The reference taken before is still good, because the provider keeps one record set and reuses
  // it for the next question.
  EXPECT_FALSE(rs.Active());
  EXPECT_EQ(rs.GetConnection(), nullptr);
  EXPECT_EQ(Column(*d, 1), kSortedKinds) << "answered from the default store";
}

// Every layout: its field names, codes, lengths and slots, which are the
// record store's own (a text holds its whole length).
TEST(NxMetaData, Layouts) {
  TTestMetaData m;
  struct Case {
    const char* Kind;
    // The functions belong to the base class. The using declarations of TTestMetaData make them
    // reachable, and a pointer to a base member converts to this type.
    void (TTestMetaData::*Create)();
    const char* Fields;  // name:code:length, blank separated
  } cases[] = {
      {"tables", &TTestMetaData::CreateTablesFields,
       "RECNO:9:0 CATALOG_NAME:1:100 SCHEMA_NAME:1:100 TABLE_NAME:1:100 TABLE_TYPE:9:0"},
      {"columns", &TTestMetaData::CreateColumnsFields,
       "RECNO:9:0 CATALOG_NAME:1:100 SCHEMA_NAME:1:100 TABLE_NAME:1:100 COLUMN_NAME:1:100 "
       "COLUMN_POSITION:9:0 COLUMN_TYPE:9:0 COLUMN_DATATYPE:9:0 COLUMN_TYPENAME:1:50 "
       "COLUMN_SUBTYPE:9:0 COLUMN_LENGTH:9:0 COLUMN_PRECISION:9:0 COLUMN_SCALE:9:0 "
       "COLUMN_NULLABLE:9:0"},
      {"procedures", &TTestMetaData::CreateProceduresFields,
       "RECNO:9:0 CATALOG_NAME:1:100 SCHEMA_NAME:1:100 PROC_NAME:1:100 PROC_TYPE:9:0 "
       "IN_PARAMS:9:0 OUT_PARAMS:9:0"},
      {"procedureparameters", &TTestMetaData::CreateProcedureParametersFields,
       "RECNO:9:0 CATALOG_NAME:1:100 SCHEMA_NAME:1:100 PROC_NAME:1:100 PARAM_NAME:1:100 "
       "PARAM_POSITION:9:0 PARAM_TYPE:9:0 PARAM_DATATYPE:9:0 PARAM_TYPENAME:1:50 "
       "PARAM_SUBTYPE:9:0 PARAM_LENGTH:9:0 PARAM_PRECISION:9:0 PARAM_SCALE:9:0 "
       "PARAM_NULLABLE:9:0"},
      {"indexes", &TTestMetaData::CreateIndexesFields,
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 INDEX_CATALOG:1:100 "
       "INDEX_SCHEMA:1:100 INDEX_NAME:1:100 UNIQUE:9:0"},
      {"indexcolumns", &TTestMetaData::CreateIndexColumnsFields,
       "RECNO:9:0 CATALOG_NAME:1:100 SCHEMA_NAME:1:100 TABLE_NAME:1:100 INDEX_NAME:1:100 "
       "COLUMN_NAME:1:100 COLUMN_POSITION:9:0 PKEY_NAME:1:100 INDEX_TYPE:9:0 SORT_ORDER:1:1 "
       "FILTER:1:6"},
      {"constraints", &TTestMetaData::CreateConstraintsFields,
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 CONSTRAINT_NAME:1:100 "
       "CONSTRAINT_TYPE:1:100 INDEX_CATALOG:1:100 INDEX_SCHEMA:1:100 INDEX_NAME:1:100"},
      {"constraintcolumns", &TTestMetaData::CreateConstraintColumnsFields,
       "TABLE_CATALOG:1:100 TABLE_SCHEMA:1:100 TABLE_NAME:1:100 CONSTRAINT_NAME:1:100 "
       "COLUMN_NAME:1:100 COLUMN_POSITION:9:0"},
      {"databases", &TTestMetaData::CreateDatabasesFields, "DATABASE_NAME:1:100"},
      {"object list", &TTestMetaData::CreateObjectListFields,
       "RECNO:9:0 CATALOG_NAME:1:100 SCHEMA_NAME:1:100 OBJECT_NAME:1:100"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Kind);
    // All cases share one store, so this has to drop the fields of the case before. Otherwise the
    // field count and the numbers checked below would run on.
    m.BeginLayout();
    (m.*tc.Create)();
    m.EndLayout();
    TData& d = m.MemData();
    // Rebuilds the notation of the table from the fields, for example "RECNO:9:0
    // CATALOG_NAME:1:100".
    std::string got;
    for (int32_t i = 0; i < d.Fields().Count(); ++i) {
      const TFieldDesc* f = d.Fields()[i];
      if (!got.empty()) got += ' ';
      got += U8(f->Name()) + ":" + std::to_string(f->DataType()) + ":" +
             std::to_string(f->Length());
      EXPECT_EQ(f->ActualName(), f->Name());
      EXPECT_EQ(f->FieldNo(), i + 1);
      EXPECT_EQ(f->Size(), d.MetaClass().GetBufferSize(f->DataType(), f->Length()));
    }
    EXPECT_EQ(got, tc.Fields);

    // A full-length text and an integer round-trip through every field.
    TDataHelper h(d);
    h.AllocBuffer();
    h.InitRecord();
    // The integers lie below the 16-bit range, so a slot that is too narrow would cut them. They
    // also differ from field to field, so overlapping slots would show.
    for (int32_t i = 0; i < d.Fields().Count(); ++i) {
      const TFieldDesc* f = d.Fields()[i];
      if (f->DataType() == dcAnsiText)
        h.SetFieldValue(i + 1, Variant(std::string(f->Length(), 'x')));
      else
        h.SetFieldValue(i + 1, Variant(int32_t{-70000 - i}));
    }
    h.AppendRecord();
    d.SetToBegin();
    // A second helper with its own buffer makes sure that the values come out of the store and not
    // out of the buffer they were written in.
    TDataHelper reader(d);
    reader.AllocBuffer();
    ASSERT_TRUE(reader.NextRecord());
    for (int32_t i = 0; i < d.Fields().Count(); ++i) {
      const TFieldDesc* f = d.Fields()[i];
      Variant v = reader.FieldValues(i + 1);
      if (f->DataType() == dcAnsiText)
        EXPECT_EQ(v.AsString(), std::string(f->Length(), 'x')) << U8(f->Name());
      else
        EXPECT_EQ(v.AsInteger(), -70000 - i) << U8(f->Name());
    }
    // Exactly one row is there, so the row of the previous layout is gone as well.
    EXPECT_FALSE(reader.NextRecord());
  }
}

// Codes whose values the slot must hold whole: 8-bit integers and Booleans
// take the store's 16-bit slot.
TEST(NxMetaData, SmallCodesStoreWhole) {
  TTestMetaData m;
  // The values sit where a wrong width or sign would show: 200 read as a signed 8-bit integer
  // would be -56.
  struct Field {
    const char16_t* Name;
    uint16_t Code;
    Variant Value;
  } fields[] = {{u"I8", dcInt8, Variant(int8_t{-100})},
                {u"U8", dcUInt8, Variant(uint8_t{200})},
                {u"I16", dcInt16, Variant(int16_t{-30000})},
                {u"B", dcBoolean, Variant(true)},
                {u"D", dcDouble, Variant(2.5)},
                {u"T", dcAnsiText, Variant("abc")}};
  m.BeginLayout();
  for (const Field& f : fields) m.AddField(f.Name, f.Code, f.Code == dcAnsiText ? 3 : 0);
  m.EndLayout();
  TDataHelper h(m.MemData());
  h.AllocBuffer();
  h.InitRecord();
  // All fields are written before the first is read, so a value that spills into the next slot is
  // noticed.
  for (size_t i = 0; i < std::size(fields); ++i)
    h.SetFieldValue(static_cast<int32_t>(i + 1), fields[i].Value);
  for (size_t i = 0; i < std::size(fields); ++i) {
    SCOPED_TRACE(U8(fields[i].Name));
    EXPECT_TRUE(h.GetFieldValue(static_cast<int32_t>(i + 1)) == fields[i].Value);
  }
}

TEST(DataHelper, NeedsItsBuffer) {
  // The store has no fields yet and the helper no buffer, and both calls must refuse instead of
  // touching memory.
  TRowsData d;
  TDataHelper h(d);
  EXPECT_THROW(h.InitRecord(), EAssertionFailed);
  EXPECT_THROW(h.GetFieldValue(1), Exception);
}

}  // namespace
}  // namespace nx
