// The bulk loader base and the loader that inserts row by row through one
// prepared command.
#include "core/CLRClasses.h"
#include "core/NxAccess.h"

namespace nx {

// Loads rows into a table, with a base that manages columns and row numbers and a simple loader
// that runs one parameterised INSERT per row. Columns come from CreateColumns or are completed by
// CheckColumnsInfo, both of which read the table's field list through an empty query. Prepare then
// resets the counters and builds the command, PutColumnData fills the current row, and moving on
// to the next row sends the one before. DoLoad sends the last row and Finish releases the
// statement, so the calls must come in that order.
NX_DEFINE_CLASS(TNxLoaderColumn, TObject)
NX_DEFINE_CLASS(TNxLoaderColumns, TNxObjectList)
NX_DEFINE_CLASS(TNxLoader, TObject)
NX_DEFINE_CLASS(TNxSimpleLoader, TNxLoader)

// ---------------------------------------------------------------------------
// TNxLoaderColumns
// ---------------------------------------------------------------------------

int32_t TNxLoaderColumns::GetColumnIndexByName(std::u16string_view Name) const {
  // Both sides are upper-cased, so the match ignores case. With duplicate names the lowest index
  // wins, and -1 means no match.
  const std::u16string name = AnsiUpperCase(Name);
  for (int32_t i = 0; i < Count(); ++i)
    if (AnsiUpperCase(GetColumn(i)->Name()) == name) return i;
  return -1;
}

TNxLoaderColumn* TNxLoaderColumns::FindColumnByName(std::u16string_view Name) const {
  const int32_t index = GetColumnIndexByName(Name);
  return index < 0 ? nullptr : GetColumn(index);
}

TNxLoaderColumn* TNxLoaderColumns::GetColumnByName(std::u16string_view Name) const {
  TNxLoaderColumn* column = FindColumnByName(Name);
  if (column == nullptr) throw Exception(SInvalidColumnName);
  return column;
}

// ---------------------------------------------------------------------------
// TNxLoader
// ---------------------------------------------------------------------------

void TNxLoader::FillColumn(TNxLoaderColumn& Column, const TFieldDesc& FieldDesc) {
  Column.SetActualFieldNo(FieldDesc.ActualFieldNo());
  Column.SetName(FieldDesc.Name());
  Column.SetDataType(FieldDesc.DataType());
  Column.SetSubDataType(FieldDesc.SubDataType());
  const uint16_t code = FieldDesc.DataType();
  // Integers, floating point, money, currency and BCD (the platform's
  // extended type is not among them).
  if ((code >= dcInt8 && code <= dcDouble) || (code >= dcMoney && code <= dcFmtBcd)) {
    // Numeric columns get precision and scale while their size is left untouched; the others get
    // sizes and no precision. DoPrepare later copies Size to the parameter for both sorts.
    Column.SetPrecision(FieldDesc.Length());
    Column.SetScale(FieldDesc.Scale());
  } else {
    Column.SetSize(FieldDesc.Length());
    Column.SetDataSize(FieldDesc.Size());
  }
}

bool TNxLoader::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prQuoteNames:
      FQuoteNames = Value.AsBoolean();
      return true;
    case prUseBlankValues:
      FUseBlankValues = Value.AsBoolean();
      return true;
    default:
      RaiseUnknownProp(Prop, __LINE__);
  }
}

bool TNxLoader::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prQuoteNames:
      Value = FQuoteNames;
      return true;
    case prUseBlankValues:
      Value = FUseBlankValues;
      return true;
    default:
      RaiseUnknownProp(Prop, __LINE__);
  }
}

// One character above the space is enough, so a name of blanks or control characters is refused
// just like an empty one.
void TNxLoader::CheckTableName() const {
  for (char16_t ch : FTableName)
    if (ch > u' ') return;
  throw Exception(STableNameNotDefined);
}

void TNxLoader::CheckConnection() const {
  if (FConnection == nullptr) throw Exception(SLoaderConnectionNotDefined);
  if (!FConnection->GetConnected()) throw Exception(SLoaderConnectionNotConnected);
}

// The caller must have run CheckConnection, since FConnection is dereferenced at once. The record
// set lives only for this call, so Use must not keep references to it or its fields.
void TNxLoader::WithTableFields(const std::function<void(TNxRecordSet&)>& Use) {
  std::unique_ptr<TNxRecordSet> recordSet = NewRecordSet(FConnection->GetRecordSetClass());
  recordSet->SetConnection(FConnection);
  recordSet->SetTransaction(FTransaction);
  recordSet->SetProp(prFetchAll, Variant(true));
  const std::u16string table = FConnection->GetSQLInfo().NormalizeName(FTableName, false, false);
  // The false condition yields the table's field descriptions without fetching a row.
  recordSet->SetSQL(u"SELECT * FROM " + table + u" WHERE 1=0");
  recordSet->Open();
  Use(*recordSet);
  recordSet->Close();
}

void TNxLoader::CreateColumns() {
  CheckTableName();
  CheckConnection();
  // Cleared only after both checks, so a missing table name or connection leaves the old columns
  // in place. A failing query, however, leaves the list empty.
  FColumns.Clear();
  WithTableFields([this](TNxRecordSet& RecordSet) {
    TFieldDescs& fields = RecordSet.Fields();
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TFieldDesc& field = *fields[i];
      if (FSkipReadOnlyFieldDescs && field.ReadOnly()) continue;
      std::unique_ptr<TNxLoaderColumn> column = GetColumnClass()->CreateAs<TNxLoaderColumn>();
      FillColumn(*column, field);
      FColumns.Add(column.release());
    }
  });
}

void TNxLoader::CheckColumnsInfo() {
  CheckTableName();
  CheckConnection();
  WithTableFields([this](TNxRecordSet& RecordSet) {
    for (int32_t i = 0; i < FColumns.Count(); ++i) {
      TNxLoaderColumn& column = *FColumns[i];
      // A field number already known is kept. A column whose name the table lacks keeps its
      // negative number and raises no error here.
      if (column.ActualFieldNo() >= 0) continue;
      if (const TFieldDesc* field = RecordSet.FindField(column.Name()))
        column.SetActualFieldNo(field->ActualFieldNo());
    }
  });
}

void TNxLoader::Prepare() {
  CheckTableName();
  // Reset comes before DoPrepare so that row counting starts afresh and the new statement is not
  // built on old parameter values.
  Reset();
  DoPrepare();
}

void TNxLoader::Reset() {
  // FLastRow is the zero-based index of the current row, with -1 for none, while callers number
  // rows from 1.
  FLastRow = -1;
  FLoadedRows = 0;
}

void TNxLoader::PutColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  if (Col < 0 || Col >= FColumns.Count()) throw Exception(SInvalidColumnNumber);
  // Allows the current row or the one after it. With FLastRow at -1 only row 1 passes; with
  // FLastRow at 0, rows 1 and 2 do. The separate test for zero is needed because FLastRow + 1 is 0
  // at the start.
  if (Row < FLastRow + 1 || Row <= 0 || Row > FLastRow + 2) throw Exception(SInvalidRowNumber);
  if (!IsPutColumnDataAllowed()) throw Exception(SPutDataOutsideEvent);
  FLastRow = Row - 1;
  DoPutColumnData(Col, Row, Value);
}

void TNxLoader::DiscardRow() {
  if (!RowPending()) return;
  // Stepping back makes the same number valid again: discarding row 3 takes FLastRow from 2 to 1,
  // and row 3 is then the next row.
  --FLastRow;
  ClearRowValues();
}

// ---------------------------------------------------------------------------
// TNxSimpleLoader
// ---------------------------------------------------------------------------

void TNxSimpleLoader::Init() {
  CreateCommand();
  // Scanning is turned off because DoPrepare adds the parameters itself, one per column.
  FCommand->SetProp(prDisableParamScan, Variant(true));
}

void TNxSimpleLoader::DoPrepare() {
  CheckConnection();
  // The old statement is released before the connection, parameters and text change under it.
  FCommand->Unprepare();
  FCommand->SetConnection(FConnection);
  const TSQLInfo& info = FCommand->GetSQLInfo();
  WideStringBuilder sb(1024);
  sb.Append(u"INSERT INTO ");
  sb.Append(info.NormalizeName(FTableName, false, false));
  sb.Append(u'(');
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    if (i > 0) sb.Append(u',');
    sb.Append(info.NormalizeName(FColumns[i]->Name(), FQuoteNames, false));
  }
  sb.Append(u") VALUES (");
  // Placeholders are positional, so columns A and B give (A,B) VALUES (?,?) and parameter order
  // must equal column order.
  for (int32_t i = 0; i < FColumns.Count(); ++i) sb.Append(i == 0 ? u"?" : u",?");
  sb.Append(u')');
  TParamDescs& params = FCommand->Params();
  // Starts at the existing count and adds only what is lacking: with 2 parameters and 5 columns,
  // indexes 2, 3 and 4 are added.
  for (int32_t i = params.Count(); i < FColumns.Count(); ++i) {
    TParamDesc* param = FCommand->AddParam();
    param->SetDataType(FColumns[i]->DataType());
    param->SetSize(FColumns[i]->Size());
    param->SetParamType(pdInput);
  }
  FCommand->SetSQL(sb.ToString());
  FCommand->Prepare();
}

void TNxSimpleLoader::Reset() {
  TNxLoader::Reset();
  FCommand->ClearParams();
}

bool TNxSimpleLoader::IsPutColumnDataAllowed() {
  // The text is set in DoPrepare, so values offered before the first Prepare are refused.
  return !FCommand->SQL().empty();
}

// A shared object put here stays alive while the parameter's value refers
// to it: the variant holds a reference of its own.
void TNxSimpleLoader::DoPutColumnData(int32_t Col, int32_t /*Row*/, const Variant& Value) {
  FCommand->Params()[Col]->SetValue(Value);
}

void TNxSimpleLoader::ClearRowValues() {
  TParamDescs& params = FCommand->Params();
  for (int32_t i = 0; i < params.Count(); ++i) params[i]->SetNull(true);
}

// Going to a new row sends the finished one first. With row 1 pending and FLastRow at 0, another
// column of row 1 just sets a value, while row 2 runs LoadRow and then becomes current.
void TNxSimpleLoader::PutColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  // A row number further on is refused before anything is loaded; a
  // discarded row's number starts that row afresh.
  if (Row > FLastRow + 2) throw Exception(SInvalidRowNumber);
  // The command has a parameter for each column there was at Prepare.
  if (IsPutColumnDataAllowed() && Col >= FCommand->Params().Count())
    throw Exception(SInvalidColumnNumber);
  if (FLastRow != -1 && Row > FLastRow + 1 && RowPending()) LoadRow();
  TNxLoader::PutColumnData(Col, Row, Value);
}

void TNxSimpleLoader::LoadRow() {
  FCommand->Execute();
  // Counted after Execute, so a failed insert leaves the total unchanged.
  FLoadedRows = FLastRow + 1;
  // With blank values on, a column not set in the next row goes in as null; otherwise its
  // parameter keeps the value of the row before.
  if (FUseBlankValues) ClearRowValues();
}

void TNxSimpleLoader::DoLoad() {
  // The last row has no successor to trigger its insert, so it is sent here.
  if (RowPending()) LoadRow();
}

void TNxSimpleLoader::Finish() {
  FCommand->Unprepare();
  // Clears the row counters and parameters, so DoLoad must have sent a pending row before this.
  Reset();
  TNxLoader::Finish();
}

}  // namespace nx
