// The generic metadata provider and its record helper.
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/NxAccess.h"

namespace nx {

// Answers metadata requests by kind name, such as tables or columns, and returns the result as a
// data set. GetMetaData closes the earlier result, binds the internal record set to the connection
// and passes the normalised kind to a dispatch table of getters. The kinds and restrictions lists
// are built here in the in-memory set: a layout is defined between BeginLayout and EndLayout, then
// TDataHelper writes records through one buffer. Getters for server objects raise here, and the
// layout methods give derived classes the fields for their results.
NX_DEFINE_CLASS(TDataHelper, TObject)
NX_DEFINE_CLASS(TNxMetaData, TObject)

namespace {

using TField = TNxMetaData::TLayoutField;

constexpr TField Int(const char16_t* Name) {
  return {Name, dcInt32, 0};
}
// The length defaults to 100 and is passed to AddField, which sizes the record buffer from it.
constexpr TField Text(const char16_t* Name, int32_t Length = 100) {
  return {Name, dcAnsiText, Length};
}

// The restriction names of the kinds that have any, by lower-case kind.
struct TKindRestrictions {
  // Must be in lower case, because lookups compare it with the output of NormalizeKind.
  std::string_view Kind;
  std::vector<std::string_view> Names;
};

// Built on the first call and shared afterwards, so the returned reference stays valid. The order
// of the names is the order in which restrictions are listed.
const std::vector<TKindRestrictions>& RestrictionTable() {
  static const std::vector<TKindRestrictions> table = {
      {"restrictions", {"METADATA_NAME"}},
      {"tables", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}},
      {"columns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"}},
      {"procedures",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"}},
      {"procedureparameters",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"}},
      {"indexes", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"}},
      {"indexcolumns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"}},
      {"constraints",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}},
      {"constraintcolumns",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"}},
  };
  return table;
}

// The kind name trimmed and with its ASCII letters lowered.
std::u16string NormalizeKind(std::u16string_view Kind) {
  size_t b = 0;
  size_t e = Kind.size();
  while (b < e && Kind[b] <= u' ') ++b;
  while (e > b && Kind[e - 1] <= u' ') --e;
  // For example, "  Tables " becomes "tables". A name of blanks only becomes empty, which the
  // dispatch table treats as a request for the list of kinds.
  return LowerCase(Kind.substr(b, e - b));
}

// Being noreturn, it lets functions that must return a value end with this call.
[[noreturn]] void RaiseUnsupported() {
  throw Exception(SUnsupportedMetaDataKind);
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataHelper
// ---------------------------------------------------------------------------

void TDataHelper::AllocBuffer() {
  // Freeing first lets the method be called again for each new layout without leaking the earlier
  // buffer.
  FreeBuffer();
  FRecBuf = FData->AllocRecBuf();
}

void TDataHelper::FreeBuffer() {
  // The member is nulled before the buffer is handed over, so a second call does nothing and
  // cannot free it twice.
  if (FRecBuf != nullptr) FData->FreeRecBuf(std::exchange(FRecBuf, nullptr));
}

void* TDataHelper::Buffer() const {
  // AllocBuffer must have run before any record is read or written; the record methods reach the
  // buffer through this check.
  NX_ASSERT(FRecBuf != nullptr, SNxAccessUnit);
  return FRecBuf;
}

TFieldDesc* TDataHelper::Field(int32_t Index) const {
  // Field numbers start at 1 while the list starts at 0, so Index 1 gives the first field. Index
  // must lie between 1 and the field count.
  return FData->Fields()[Index - 1];
}

void TDataHelper::InitRecord() {
  FData->InitRecord(Buffer());
  // Complex fields need objects of their own in the buffer, created after the plain
  // initialisation. FRecBuf can be used directly because Buffer() has just checked it.
  if (FData->HasComplexFields()) FData->CreateComplexFields(FRecBuf, true);
}

void TDataHelper::AppendRecord() {
  FData->AppendRecord(Buffer());
}

bool TDataHelper::NextRecord() {
  // Reads first and tests for the end afterwards, so the buffer holds a record only when the
  // result is true. A loop can use the call as its condition.
  FData->GetNextRecord(Buffer());
  return !FData->Eof();
}

Variant TDataHelper::GetFieldValue(int32_t Index) {
  Variant value;
  FData->GetFieldAsVariant(Field(Index), Buffer(), value);
  return value;
}

void TDataHelper::SetFieldValue(int32_t Index, const Variant& Value) {
  FData->PutFieldAsVariant(Field(Index), Buffer(), Value);
}

// ---------------------------------------------------------------------------
// TNxMetaData
// ---------------------------------------------------------------------------

TNxMetaData::TNxMetaData(std::unique_ptr<TData> MemData) : FMemData(std::move(MemData)) {
  // Fields are set up by hand: EndLayout calls InitFields once the whole layout has been added.
  FMemData->SetAutoInitFields(false);
  FMemDataHelper = std::make_unique<TDataHelper>(*FMemData);
}

TNxMetaData::~TNxMetaData() {
  // Each helper refers to its data set, so the helpers go before the sets.
  FMemDataHelper.reset();
  FRecordSetHelper.reset();
  FRecordSet.reset();
  FMemData.reset();
}

std::unique_ptr<TNxRecordSet> TNxMetaData::CreateRecordSet() {
  throw EAbstractError();
}

TNxRecordSet& TNxMetaData::RecordSet() {
  if (!FRecordSet) {
    std::unique_ptr<TNxRecordSet> recordSet = CreateRecordSet();
    recordSet->SetProp(prFetchAll, Variant(true));
    recordSet->SetProp(prFlatBuffers, Variant(false));
    FRecordSetHelper = std::make_unique<TDataHelper>(*recordSet);
    // Stored last, so a failure while setting up leaves the member null and the next call tries
    // again. Moving the pointer does not move the object, so the helper's reference stays good.
    FRecordSet = std::move(recordSet);
  }
  return *FRecordSet;
}

TData* TNxMetaData::GetMetaData(TNxConnection* Connection, TNxTransaction* Transaction,
                                const std::u16string& MetaDataKind,
                                const TStringList* Restrictions) {
  // The result of the previous call is closed here. The in-memory set is owned by this object, so
  // callers must finish with one such result before asking for another.
  FMemData->Close();
  TNxRecordSet& recordSet = RecordSet();
  recordSet.Close();
  // Bound again on every request, as successive calls may name different connections or
  // transactions. It is closed first so that no open query is switched over.
  recordSet.SetConnection(Connection);
  recordSet.SetTransaction(Transaction);
  return InternalGetMetaData(NormalizeKind(MetaDataKind), Restrictions);
}

TData* TNxMetaData::InternalGetMetaData(const std::u16string& MetaDataKind,
                                        const TStringList* Restrictions) {
  using TGetter = TData* (TNxMetaData::*)(const TStringList*);
  // Names are in lower case to match NormalizeKind, and the empty name stands for the list of
  // kinds. A new kind needs an entry here and a larger array size.
  static const std::array<std::pair<std::u16string_view, TGetter>, 17> dispatch = {{
      {u"", &TNxMetaData::GetMetaDataKinds},
      {u"metadatakinds", &TNxMetaData::GetMetaDataKinds},
      {u"restrictions", &TNxMetaData::GetRestrictions},
      {u"tables", &TNxMetaData::GetTables},
      {u"columns", &TNxMetaData::GetColumns},
      {u"procedures", &TNxMetaData::GetProcedures},
      {u"procedureparameters", &TNxMetaData::GetProcedureParameters},
      {u"indexes", &TNxMetaData::GetIndexes},
      {u"indexcolumns", &TNxMetaData::GetIndexColumns},
      {u"constraints", &TNxMetaData::GetConstraints},
      {u"constraintcolumns", &TNxMetaData::GetConstraintColumns},
      {u"databases", &TNxMetaData::GetDatabases},
      {u"datatypes", &TNxMetaData::GetDataTypes},
      {u"users", &TNxMetaData::GetUsers},
      {u"roles", &TNxMetaData::GetRoles},
      {u"userdefinedtypes", &TNxMetaData::GetUserDefinedTypes},
      {u"packages", &TNxMetaData::GetPackages},
  }};
  // The first match wins and its result is returned directly; a kind with no entry falls through
  // to the exception.
  for (const auto& [kind, getter] : dispatch)
    if (kind == MetaDataKind) return (this->*getter)(Restrictions);
  RaiseUnsupported();
}

// ---------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------

void TNxMetaData::BeginLayout() {
  // Closed before the fields are cleared, since the open set still relies on the old layout.
  FMemData->Close();
  FMemData->ClearFields();
}

void TNxMetaData::EndLayout() {
  // Needed because automatic field setup is off, and done before Open so that records are stored
  // under the finished layout.
  FMemData->InitFields();
  FMemData->Open();
}

void TNxMetaData::AddField(const std::u16string& Name, uint16_t DataType, int32_t Length) {
  std::unique_ptr<TFieldDesc> field = FMemData->CreateFieldDesc();
  field->SetName(Name);
  field->SetActualName(Name);
  field->SetDataType(DataType);
  // The buffer size depends on type and length together, so it is asked of the meta class and not
  // taken from Length.
  field->SetSize(FMemData->MetaClass().GetBufferSize(DataType, Length));
  // Zero, as passed by Int, leaves the length at its default. The cast holds values up to 65535.
  if (Length > 0) field->SetLength(static_cast<uint16_t>(Length));
  // Taken before the field is added, so the first gets number 1, in step with the numbering
  // TDataHelper uses.
  field->SetFieldNo(static_cast<uint16_t>(FMemData->Fields().Count() + 1));
  FMemData->Fields().Add(field.release());
}

void TNxMetaData::AddFields(std::initializer_list<TLayoutField> Fields) {
  for (const TLayoutField& f : Fields) AddField(f.Name, f.DataType, f.Length);
}

void TNxMetaData::CreateMetaDataKindsFields() {
  AddFields({Text(u"METADATA_NAME", 50)});
}

void TNxMetaData::CreateRestrictionsFields() {
  // The order matters: GetRestrictions writes the kind to field 1 and the restriction to field 2.
  AddFields({Text(u"METADATA_NAME", 50), Text(u"RESTRICTION_NAME", 50)});
}

void TNxMetaData::CreateTablesFields() {
  // Fields are filled by position, so inserting one shifts the numbers after it. Here RECNO is 1
  // and TABLE_TYPE, an integer, is 5.
  AddFields({Int(u"RECNO"), Text(u"CATALOG_NAME"), Text(u"SCHEMA_NAME"), Text(u"TABLE_NAME"),
             Int(u"TABLE_TYPE")});
}

void TNxMetaData::CreateColumnsFields() {
  // Fourteen fields, with the column name at 5, the type name at 9 and the nullable flag at 14.
  AddFields({Int(u"RECNO"), Text(u"CATALOG_NAME"), Text(u"SCHEMA_NAME"), Text(u"TABLE_NAME"),
             Text(u"COLUMN_NAME"), Int(u"COLUMN_POSITION"), Int(u"COLUMN_TYPE"),
             Int(u"COLUMN_DATATYPE"), Text(u"COLUMN_TYPENAME", 50), Int(u"COLUMN_SUBTYPE"),
             Int(u"COLUMN_LENGTH"), Int(u"COLUMN_PRECISION"), Int(u"COLUMN_SCALE"),
             Int(u"COLUMN_NULLABLE")});
}

void TNxMetaData::CreateProceduresFields() {
  AddFields({Int(u"RECNO"), Text(u"CATALOG_NAME"), Text(u"SCHEMA_NAME"), Text(u"PROC_NAME"),
             Int(u"PROC_TYPE"), Int(u"IN_PARAMS"), Int(u"OUT_PARAMS")});
}

void TNxMetaData::CreateProcedureParametersFields() {
  // Matches the columns layout in field types and positions, with parameter names in place of
  // column names, so PARAM_NAME is also field 5.
  AddFields({Int(u"RECNO"), Text(u"CATALOG_NAME"), Text(u"SCHEMA_NAME"), Text(u"PROC_NAME"),
             Text(u"PARAM_NAME"), Int(u"PARAM_POSITION"), Int(u"PARAM_TYPE"),
             Int(u"PARAM_DATATYPE"), Text(u"PARAM_TYPENAME", 50), Int(u"PARAM_SUBTYPE"),
             Int(u"PARAM_LENGTH"), Int(u"PARAM_PRECISION"), Int(u"PARAM_SCALE"),
             Int(u"PARAM_NULLABLE")});
}

void TNxMetaData::CreateIndexesFields() {
  // Has no RECNO, unlike the tables and columns layouts, so TABLE_CATALOG is field 1 and UNIQUE is
  // field 7.
  AddFields({Text(u"TABLE_CATALOG"), Text(u"TABLE_SCHEMA"), Text(u"TABLE_NAME"),
             Text(u"INDEX_CATALOG"), Text(u"INDEX_SCHEMA"), Text(u"INDEX_NAME"), Int(u"UNIQUE")});
}

void TNxMetaData::CreateIndexColumnsFields() {
  // Starts with RECNO, so the numbers differ from the indexes layout: INDEX_NAME is field 5 here
  // and 6 there. SORT_ORDER has room for one character and FILTER for six.
  AddFields({Int(u"RECNO"), Text(u"CATALOG_NAME"), Text(u"SCHEMA_NAME"), Text(u"TABLE_NAME"),
             Text(u"INDEX_NAME"), Text(u"COLUMN_NAME"), Int(u"COLUMN_POSITION"),
             Text(u"PKEY_NAME"), Int(u"INDEX_TYPE"), Text(u"SORT_ORDER", 1), Text(u"FILTER", 6)});
}

void TNxMetaData::CreateConstraintsFields() {
  AddFields({Text(u"TABLE_CATALOG"), Text(u"TABLE_SCHEMA"), Text(u"TABLE_NAME"),
             Text(u"CONSTRAINT_NAME"), Text(u"CONSTRAINT_TYPE"), Text(u"INDEX_CATALOG"),
             Text(u"INDEX_SCHEMA"), Text(u"INDEX_NAME")});
}

void TNxMetaData::CreateConstraintColumnsFields() {
  // The first four fields match those of the constraints layout; the column name and its position
  // follow as 5 and 6.
  AddFields({Text(u"TABLE_CATALOG"), Text(u"TABLE_SCHEMA"), Text(u"TABLE_NAME"),
             Text(u"CONSTRAINT_NAME"), Text(u"COLUMN_NAME"), Int(u"COLUMN_POSITION")});
}

void TNxMetaData::CreateDatabasesFields() {
  AddFields({Text(u"DATABASE_NAME")});
}

void TNxMetaData::CreateObjectListFields() {
  AddFields({Int(u"RECNO"), Text(u"CATALOG_NAME"), Text(u"SCHEMA_NAME"), Text(u"OBJECT_NAME")});
}

// ---------------------------------------------------------------------------
// Kinds and restrictions
// ---------------------------------------------------------------------------

void TNxMetaData::InternalGetMetaDataKindsList(TStringList& List) {
  List.Clear();
  // Sorting is off while the names are added and on at the end, so the list is left in sorted
  // order and not in the order written here. The dispatch table also knows kinds that are not
  // listed, such as databases.
  List.SetSorted(false);
  for (const char* kind : {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Procedures",
                           "ProcedureParameters", "Indexes", "IndexColumns", "Constraints",
                           "ConstraintColumns"})
    List.Add(kind);
  List.SetSorted(true);
}

void TNxMetaData::GetMetaDataKindsList(TStringList& List) {
  TStringList kinds;
  // Collected in a local list, so the caller's list changes only once the names are complete.
  InternalGetMetaDataKindsList(kinds);
  List.Assign(&kinds);
}

void TNxMetaData::InternalGetRestrictionsList(TStringList& List,
                                              const std::u16string& MetaDataKind) {
  List.Clear();
  // Normalised again here because the public method and GetRestrictions also pass names in mixed
  // case. A kind without an entry, such as users, gives an empty list and no error.
  const std::string kind = UnicodeToAnsi(NormalizeKind(MetaDataKind));
  for (const TKindRestrictions& entry : RestrictionTable())
    if (entry.Kind == kind) {
      for (std::string_view name : entry.Names) List.Add(std::string(name));
      return;
    }
}

void TNxMetaData::GetRestrictionsList(TStringList& List, const std::u16string& MetaDataKind) {
  InternalGetRestrictionsList(List, MetaDataKind);
}

TData* TNxMetaData::GetMetaDataKinds(const TStringList* /*Restrictions*/) {
  TStringList kinds;
  InternalGetMetaDataKindsList(kinds);
  BeginLayout();
  CreateMetaDataKindsFields();
  EndLayout();
  // Allocated after EndLayout because a record's size follows from its fields. Each pass of the
  // loop then reuses the buffer, starting with InitRecord to clear the previous row.
  FMemDataHelper->AllocBuffer();
  for (int32_t i = 0; i < kinds.Count(); ++i) {
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(1, Variant(kinds[i]));
    FMemDataHelper->AppendRecord();
  }
  // Appending leaves the position at the end, so it is moved back for the caller to read from the
  // first row.
  FMemData->SetToBegin();
  return FMemData.get();
}

TData* TNxMetaData::GetRestrictions(const TStringList* Restrictions) {
  const std::u16string kind =
      Restrictions != nullptr ? NormalizeKind(AnsiToUnicode(Restrictions->Values("METAINFO_NAME")))
                              : std::u16string();
  BeginLayout();
  CreateRestrictionsFields();
  EndLayout();
  FMemDataHelper->AllocBuffer();
  // Writes one row per pair of kind and restriction. Both branches below use it, so the buffer
  // must already be allocated.
  const auto append = [this](const std::string& Kind, const std::string& Restriction) {
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(1, Variant(Kind));
    FMemDataHelper->SetFieldValue(2, Variant(Restriction));
    FMemDataHelper->AppendRecord();
  };
  TStringList restrictions;
  // A named kind gives just its own rows: tables gives four, from TABLE_CATALOG to TABLE_TYPE. Its
  // name appears in lower case, while the other branch writes the names as listed.
  if (!kind.empty()) {
    InternalGetRestrictionsList(restrictions, kind);
    for (int32_t i = 0; i < restrictions.Count(); ++i)
      append(UnicodeToAnsi(kind), restrictions[i]);
  } else {
    TStringList kinds;
    InternalGetMetaDataKindsList(kinds);
    for (int32_t k = 0; k < kinds.Count(); ++k) {
      // The list is cleared on each call, so reusing it does not carry over names from the kind
      // before. A kind with no restrictions, such as MetaDataKinds, adds no rows.
      InternalGetRestrictionsList(restrictions, AnsiToUnicode(kinds[k]));
      for (int32_t i = 0; i < restrictions.Count(); ++i) append(kinds[k], restrictions[i]);
    }
  }
  FMemData->SetToBegin();
  return FMemData.get();
}

// ---------------------------------------------------------------------------
// Kinds a server layer answers
// ---------------------------------------------------------------------------

TData* TNxMetaData::GetTables(const TStringList* /*Restrictions*/) {
  // The getters from here to GetConstraints raise an abstract error: a server layer has to
  // override those it wants answered.
  throw EAbstractError();
}

TData* TNxMetaData::GetColumns(const TStringList* /*Restrictions*/) {
  throw EAbstractError();
}

TData* TNxMetaData::GetProcedures(const TStringList* /*Restrictions*/) {
  throw EAbstractError();
}

TData* TNxMetaData::GetProcedureParameters(const TStringList* /*Restrictions*/) {
  throw EAbstractError();
}

TData* TNxMetaData::GetIndexes(const TStringList* /*Restrictions*/) {
  throw EAbstractError();
}

TData* TNxMetaData::GetIndexColumns(const TStringList* /*Restrictions*/) {
  throw EAbstractError();
}

TData* TNxMetaData::GetConstraints(const TStringList* /*Restrictions*/) {
  throw EAbstractError();
}

TData* TNxMetaData::GetConstraintColumns(const TStringList* /*Restrictions*/) {
  // From here on the getters report an unsupported kind instead, so a server layer without such
  // objects can leave them as they are.
  RaiseUnsupported();
}

TData* TNxMetaData::GetDatabases(const TStringList* /*Restrictions*/) {
  RaiseUnsupported();
}

TData* TNxMetaData::GetDataTypes(const TStringList* /*Restrictions*/) {
  RaiseUnsupported();
}

TData* TNxMetaData::GetUsers(const TStringList* /*Restrictions*/) {
  RaiseUnsupported();
}

TData* TNxMetaData::GetRoles(const TStringList* /*Restrictions*/) {
  RaiseUnsupported();
}

TData* TNxMetaData::GetUserDefinedTypes(const TStringList* /*Restrictions*/) {
  RaiseUnsupported();
}

TData* TNxMetaData::GetPackages(const TStringList* /*Restrictions*/) {
  // Raises the same message as a kind missing from the dispatch table, so callers see no
  // difference between the two cases.
  RaiseUnsupported();
}

}  // namespace nx
