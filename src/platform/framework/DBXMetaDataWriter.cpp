/*
 * Holds metadata tables in memory with a change state per row, and turns them into DDL text
 * appended to a caller's buffer. Rows are loaded as unchanged through MakeStorage or AddRow, or
 * added as new through InsertRow; later edits move their state while the former values stay beside
 * the current ones. MakeSqlCreate picks a statement builder by the collection name of the header
 * table, and that builder walks the detail table, skipping deleted rows. The builders share the
 * helpers for quoted names, type texts and column lists, which depend on the metadata reader, so a
 * reader has to be set before types are written.
 */
#include "platform/framework/DBXMetaDataWriter.h"

#include <algorithm>
#include <utility>

#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TDBXStorageTable, TDBXTable)
NX_DEFINE_CLASS(TDBXBaseMetaDataWriter, TDBXMetaDataWriter)

namespace {

namespace CI = TDBXColumnsIndex;
namespace II = TDBXIndexesIndex;
namespace FK = TDBXForeignKeyColumnsIndex;
namespace C = TDBXMetaDataCollectionName;

// Value returns a reference, so its fallback must outlive the call; one shared constant serves for
// that.
const TDBXWritableValue NullValue;

// Replaces in place and continues behind the inserted text, so a replacement that contains the
// searched text is not expanded again. The searched text must not be empty, because find would
// then match at every position.
void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view by) {
  for (size_t at = 0; (at = text.find(what, at)) != std::u16string::npos; at += by.size())
    text.replace(at, what.size(), by);
}

}  // namespace

// ---------------------------------------------------------------------------
// Storage rows and tables
// ---------------------------------------------------------------------------

TDBXStorageRow::TDBXStorageRow(TDBXRow values, TDBXRowState state)
    : FValues(std::move(values)), FState(state) {
  // Copies from FValues, since the parameter has already been moved from. Only an inserted row
  // starts without former values, and DeleteRow relies on that when it dereferences FOriginal for
  // the other states.
  if (state != TDBXRowState::rsInserted) FOriginal = FValues;
}

// An ordinal outside the row reads as the shared null value instead of raising, so GetString and
// GetBoolean can be asked for a column that a shorter row does not have.
const TDBXWritableValue& TDBXStorageRow::Value(int32_t ordinal) const {
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= FValues.size()) return NullValue;
  return FValues[static_cast<size_t>(ordinal)];
}

bool TDBXStorageRow::GetBoolean(int32_t ordinal, bool ifNull) const {
  const TDBXWritableValue& v = Value(ordinal);
  return v.IsNull() ? ifNull : v.GetBoolean();
}

// Falls back to the current text when there are no former values or the ordinal lies outside them.
// A column renamed from A to B gives A here and B from GetString; an inserted column gives its
// only name.
std::u16string TDBXStorageRow::GetOriginalString(int32_t ordinal) const {
  if (!FOriginal || ordinal < 0 || static_cast<size_t>(ordinal) >= FOriginal->size())
    return GetString(ordinal);
  return (*FOriginal)[static_cast<size_t>(ordinal)].GetString();
}

TDBXStorageTable::TDBXStorageTable(std::u16string_view name, TDBXColumnSet columns)
    : TDBXTable(name, std::move(columns)) {}

// The index must lie in 0 to RowCount() - 1. The reference points into the row vector, so adding
// or removing rows can invalidate it.
const TDBXStorageRow& TDBXStorageTable::Row(int32_t index) const {
  if (index < 0 || index >= RowCount())
    throw EDBXMetaDataError(Format("Row index %d is out of range", index));
  return FRows[static_cast<size_t>(index)];
}

std::vector<int32_t> TDBXStorageTable::RowsIn(TDBXRowState state) const {
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < RowCount(); ++i)
    if (FRows[static_cast<size_t>(i)].FState == state) rows.push_back(i);
  return rows;
}

int32_t TDBXStorageTable::AddRow(TDBXRow values) {
  // Besides filling a short row, resize cuts off values beyond the column count, so stored rows
  // match the table's columns in length.
  values.resize(static_cast<size_t>(GetColumnCount()));
  FRows.emplace_back(std::move(values), TDBXRowState::rsUnchanged);
  return RowCount() - 1;
}

int32_t TDBXStorageTable::InsertRow(TDBXRow values) {
  values.resize(static_cast<size_t>(GetColumnCount()));
  FRows.emplace_back(std::move(values), TDBXRowState::rsInserted);
  return RowCount() - 1;
}

void TDBXStorageTable::SetValue(int32_t index, int32_t ordinal, const TDBXWritableValue& value) {
  // Called only for its range check, which raises before FRows is indexed below.
  Row(index);
  CheckOrdinal(ordinal);
  TDBXStorageRow& row = FRows[static_cast<size_t>(index)];
  // A deleted row shows its former values, and an edit would make them differ from what existed
  // before the change.
  if (row.FState == TDBXRowState::rsDeleted)
    throw EDBXMetaDataError(Format("Row %d is deleted", index));
  row.FValues[static_cast<size_t>(ordinal)] = value;
  // Only an unchanged row moves to updated. An inserted row stays inserted, as nothing existed
  // before it, and writing the old value back does not return an updated row to unchanged.
  if (row.FState == TDBXRowState::rsUnchanged) row.FState = TDBXRowState::rsUpdated;
}

void TDBXStorageTable::SetString(int32_t index, int32_t ordinal, std::u16string value) {
  TDBXWritableValue v;
  v.SetString(std::move(value));
  SetValue(index, ordinal, v);
}

void TDBXStorageTable::DeleteRow(int32_t index) {
  Row(index);
  TDBXStorageRow& row = FRows[static_cast<size_t>(index)];
  // A row that was never there before leaves nothing to drop, so it vanishes. The rows behind it
  // move down by one: after removing index 1 of 4, the former index 2 is now 1, so indexes kept
  // from RowsIn become stale.
  if (row.FState == TDBXRowState::rsInserted) {
    FRows.erase(FRows.begin() + index);
    return;
  }
  // Pending edits are discarded, so a row renamed from A to B and then deleted reads as A again,
  // the name under which it existed. Deleting it a second time changes nothing.
  row.FValues = *row.FOriginal;
  row.FState = TDBXRowState::rsDeleted;
}

void TDBXStorageTable::AcceptChanges() {
  // Deleted rows go first, so the loop below cannot turn them back into unchanged ones. Removing
  // them also shifts the indexes of the rows that follow.
  std::erase_if(FRows, [](const TDBXStorageRow& r) { return r.FState == TDBXRowState::rsDeleted; });
  for (TDBXStorageRow& r : FRows) {
    r.FOriginal = r.FValues;
    r.FState = TDBXRowState::rsUnchanged;
  }
}

// FPosition is 0 before the first row and RowCount() + 1 past the last. With two rows, the calls
// move it to 1, 2 and 3 and return true, true and false; the guard then keeps it at 3. Close sets
// that same end position, so reading again takes a call to First.
bool TDBXStorageTable::Next() {
  if (FPosition > FRows.size()) return false;
  ++FPosition;
  return FPosition <= FRows.size();
}

// Both end positions count as having no row, so Next must have returned true before a value is
// read.
const TDBXStorageRow& TDBXStorageTable::CurrentRow() const {
  if (FPosition == 0 || FPosition > FRows.size())
    throw EDBXMetaDataError("The table has no current row");
  return FRows[FPosition - 1];
}

const TDBXWritableValue& TDBXStorageTable::GetWritableValue(int32_t ordinal) {
  CheckOrdinal(ordinal);
  return CurrentRow().Value(ordinal);
}

// ---------------------------------------------------------------------------
// Base writer
// ---------------------------------------------------------------------------

TDBXBaseMetaDataWriter::TDBXBaseMetaDataWriter() = default;
TDBXBaseMetaDataWriter::~TDBXBaseMetaDataWriter() = default;

// The context and the reader may be set in either order, since this method and SetMetaDataReader
// each pass the context on. A null context is handed to an existing reader too, whereas
// SetMetaDataReader passes on only a non-null one.
void TDBXBaseMetaDataWriter::SetContext(TDBXProviderContext* context) {
  FContext = context;
  if (FReader) FReader->SetContext(context);
}

void TDBXBaseMetaDataWriter::SetMetaDataReader(std::unique_ptr<TDBXBaseMetaDataReader> reader) {
  // The previous reader is destroyed here, so pointers obtained earlier from GetMetaDataReader,
  // and type descriptions that it owned, must not be used afterwards.
  FReader = std::move(reader);
  if (FReader && FContext) FReader->SetContext(FContext);
}

TDBXStorageTablePtr TDBXBaseMetaDataWriter::CreateTableStorage(std::u16string_view collection,
                                                               const TDBXColumnSet& columns) {
  return std::make_unique<TDBXStorageTable>(collection, columns);
}

// Reads from the cursor's present position to its end, so rows already passed are not stored. The
// values are copied before the cursor is closed, and the result does not depend on it afterwards.
TDBXStorageTablePtr TDBXBaseMetaDataWriter::MakeStorage(TDBXTable& cursor) {
  TDBXStorageTablePtr storage = CreateTableStorage(cursor.GetDBXTableName(), cursor.GetColumns());
  while (cursor.Next()) {
    TDBXRow row(static_cast<size_t>(cursor.GetColumnCount()));
    for (int32_t i = 0; i < cursor.GetColumnCount(); ++i) row[static_cast<size_t>(i)] = cursor.GetValue(i);
    storage->AddRow(std::move(row));
  }
  cursor.Close();
  return storage;
}

std::u16string TDBXBaseMetaDataWriter::MakeSqlIdentifier(std::u16string_view name) {
  TDBXBaseMetaDataReader* r = GetMetaDataReader();
  // Without a reader, names are still quoted, using the double quote character and no separate
  // prefix or suffix.
  if (!r) return TDBXMetaDataUtil::QuoteIdentifier(name, u"\"", u"", u"");
  return TDBXMetaDataUtil::QuoteIdentifier(name, r->GetSqlIdentifierQuoteChar(),
                                           r->GetSqlIdentifierQuotePrefix(),
                                           r->GetSqlIdentifierQuoteSuffix());
}

// The support flags decide before emptiness does. With the defaults here, catalog db, schema s and
// name t give "s"."t" when the quote is a double quote: the catalog is dropped even though it is
// filled.
std::u16string TDBXBaseMetaDataWriter::MakeSqlObjectName(std::u16string_view catalog,
                                                         std::u16string_view schema,
                                                         std::u16string_view name) {
  std::u16string s;
  if (IsCatalogsSupported() && !catalog.empty()) s += MakeSqlIdentifier(catalog) + u".";
  if (IsSchemasSupported() && !schema.empty()) s += MakeSqlIdentifier(schema) + u".";
  return s + MakeSqlIdentifier(name);
}

void TDBXBaseMetaDataWriter::MakeSqlNullable(std::u16string& buffer, const TDBXStorageRow& column) {
  // A null flag counts as nullable, so the constraint is written only when the column explicitly
  // says false.
  if (!column.GetBoolean(CI::IsNullable, true)) buffer += u" NOT NULL";
}

// Requires a reader, which is dereferenced without a test. A name it does not know gives
// UnknownType rather than an error.
int32_t TDBXBaseMetaDataWriter::FindDataType(std::u16string_view typeName) {
  const TDBXDataTypeDescription* d = GetMetaDataReader()->FindDescription(typeName);
  return d ? d->GetDbxDataType() : TDBXDataTypes::UnknownType;
}

// Looks up a type by its code when the name is of no help. Several types may share a code, so the
// whole table is searched.
std::u16string TDBXBaseMetaDataWriter::FindTypeName(const TDBXStorageRow& column) {
  const TDBXWritableValue& code = column.Value(CI::DbxDataType);
  if (code.IsNull()) return {};
  const int32_t dataType = code.GetInt32();
  const TDBXDataTypeDescription* found = nullptr;
  TDBXBaseMetaDataReader* r = GetMetaDataReader();
  for (const auto& [name, d] : r->GetDataTypeHash()) {
    if (d->GetDbxDataType() != dataType) continue;
    // A best match beats any other type, and between equals the smaller name wins, which makes the
    // result independent of the table's iteration order. If INT has no best-match flag and INTEGER
    // has it, INTEGER is taken; if both or neither have it, INT is.
    if (!found || (d->HasFlag(TDBXTypeFlag::BestMatch) && !found->HasFlag(TDBXTypeFlag::BestMatch)) ||
        (d->HasFlag(TDBXTypeFlag::BestMatch) == found->HasFlag(TDBXTypeFlag::BestMatch) &&
         d->GetTypeName() < found->GetTypeName()))
      found = d;
  }
  return found ? found->GetTypeName() : std::u16string();
}

void TDBXBaseMetaDataWriter::MakeSqlDataType(std::u16string& buffer, std::u16string_view typeName,
                                             const TDBXStorageRow& column) {
  TDBXBaseMetaDataReader* r = GetMetaDataReader();
  const TDBXDataTypeDescription* d = r->FindDescription(typeName);
  // The column's type code is tried only after the name fails. If neither leads to a description,
  // the error names the type that was asked for, and text appended by the caller before this point
  // stays in the buffer.
  if (!d) d = r->FindDescription(FindTypeName(column));
  if (!d) throw EDBXMetaDataError(Format(SUnknownDataType, UnicodeToAnsi(typeName).c_str()));
  MakeSqlDataType(buffer, *d, column);
}

void TDBXBaseMetaDataWriter::MakeSqlDataType(std::u16string& buffer,
                                             const TDBXDataTypeDescription& description,
                                             const TDBXStorageRow& column) {
  // Works on a copy, so the description keeps its placeholders for the next column. A format of
  // DECIMAL({0},{1}) with precision 10 and scale 2 becomes DECIMAL(10,2); a format without
  // placeholders is appended unchanged.
  std::u16string text = description.GetCreateFormat();
  ReplaceAll(text, u"{0}", column.GetString(CI::Precision));
  ReplaceAll(text, u"{1}", column.GetString(CI::Scale));
  buffer += text;
}

void TDBXBaseMetaDataWriter::MakeSqlColumnTypeCast(std::u16string& buffer,
                                                   const TDBXStorageRow& column) {
  // Uses the former name because the value is read from the column as it was before the change, so
  // a renamed column is found under its old name.
  buffer += MakeSqlIdentifier(column.GetOriginalString(CI::ColumnName));
}

void TDBXBaseMetaDataWriter::MakeSqlAlterTablePrefix(std::u16string& buffer,
                                                     const TDBXStorageRow& row) {
  buffer += u"ALTER TABLE ";
  // The catalog, schema and table ordinals of the columns collection are used for index and
  // foreign key rows as well. This works because those collections keep the same three values at
  // ordinals 0 to 2, with their own ordinals starting at 3.
  buffer += MakeSqlObjectName(row.GetString(CI::CatalogName), row.GetString(CI::SchemaName),
                              row.GetString(CI::TableName));
  buffer += u" ";
}

void TDBXBaseMetaDataWriter::MakeSqlCreateIndexColumnList(std::u16string& buffer,
                                                          TDBXStorageTable& columns) {
  buffer += u"(";
  bool first = true;
  for (int32_t i = 0; i < columns.RowCount(); ++i) {
    const TDBXStorageRow& c = columns.Row(i);
    // Separators depend on the first flag and not on i, so a deleted row at the start leaves no
    // leading comma.
    if (c.GetState() == TDBXRowState::rsDeleted) continue;
    if (!first) buffer += u", ";
    first = false;
    buffer += MakeSqlIdentifier(c.GetString(TDBXIndexColumnsIndex::ColumnName));
    // A null flag means ascending. A descending column on a server without support for it is
    // written without DESC, so the index is still created but in ascending order. The reader is
    // asked only for descending columns.
    if (!c.GetBoolean(TDBXIndexColumnsIndex::IsAscending, true) &&
        GetMetaDataReader()->IsDescendingIndexColumnsSupported())
      buffer += u" DESC";
  }
  buffer += u")";
}

bool TDBXBaseMetaDataWriter::CanCreateIndexAsKey(const TDBXStorageRow& index, TDBXStorageTable&) {
  // By default only a primary index becomes a key, and a unique one is created by CREATE UNIQUE
  // INDEX. An override that also accepts unique indexes leads MakeSqlCreate to the UNIQUE branch
  // of MakeSqlCreateKey.
  return index.GetBoolean(II::IsPrimary, false);
}

void TDBXBaseMetaDataWriter::MakeSqlCreateIndex(std::u16string& buffer, const TDBXStorageRow& index,
                                                TDBXStorageTable& columns) {
  buffer += index.GetBoolean(II::IsUnique, false) ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ";
  buffer += MakeSqlIdentifier(index.GetString(II::IndexName));
  buffer += u" ON ";
  buffer += MakeSqlObjectName(index.GetString(CI::CatalogName), index.GetString(CI::SchemaName),
                              index.GetString(CI::TableName));
  buffer += u" ";
  MakeSqlCreateIndexColumnList(buffer, columns);
  buffer += u";\n";
}

void TDBXBaseMetaDataWriter::MakeSqlDropIndex(std::u16string& buffer, const TDBXStorageRow& index) {
  buffer += u"DROP INDEX ";
  buffer += MakeSqlIdentifier(index.GetString(II::IndexName));
  buffer += u" ON ";
  buffer += MakeSqlObjectName(index.GetString(CI::CatalogName), index.GetString(CI::SchemaName),
                              index.GetString(CI::TableName));
  buffer += u";\n";
}

void TDBXBaseMetaDataWriter::MakeSqlCreateKey(std::u16string& buffer, const TDBXStorageRow& index,
                                              TDBXStorageTable& columns) {
  MakeSqlAlterTablePrefix(buffer, index);
  // A primary key is written without its name, while a unique constraint carries the index name.
  if (index.GetBoolean(II::IsPrimary, false)) {
    buffer += u"ADD PRIMARY KEY ";
  } else {
    buffer += u"ADD CONSTRAINT ";
    buffer += MakeSqlIdentifier(index.GetString(II::IndexName));
    buffer += u" UNIQUE ";
  }
  MakeSqlCreateIndexColumnList(buffer, columns);
  buffer += u";\n";
}

void TDBXBaseMetaDataWriter::MakeSqlCreateForeignKey(std::u16string& buffer,
                                                     const TDBXStorageRow& foreignKey,
                                                     TDBXStorageTable& columns) {
  MakeSqlAlterTablePrefix(buffer, foreignKey);
  buffer += u"ADD CONSTRAINT ";
  buffer += MakeSqlIdentifier(foreignKey.GetString(FK::ForeignKeyName));
  buffer += u" FOREIGN KEY (";
  // Collects the referenced columns in the same pass as the local ones, so both lists keep the
  // same order and pair up by position. Rows (a, x) and (b, y) give a, b before REFERENCES and x,
  // y after it.
  std::u16string primary;
  // Marks whether a separator is needed and also supplies the referenced table. That table is read
  // from the first row that is not deleted, so the detail rows must all belong to one foreign key.
  const TDBXStorageRow* first = nullptr;
  for (int32_t i = 0; i < columns.RowCount(); ++i) {
    const TDBXStorageRow& c = columns.Row(i);
    if (c.GetState() == TDBXRowState::rsDeleted) continue;
    if (first) {
      buffer += u", ";
      primary += u", ";
    } else {
      first = &c;
    }
    buffer += MakeSqlIdentifier(c.GetString(FK::ColumnName));
    primary += MakeSqlIdentifier(c.GetString(FK::PrimaryColumnName));
  }
  buffer += u") REFERENCES ";
  if (first)
    buffer += MakeSqlObjectName(first->GetString(FK::PrimaryCatalogName),
                                first->GetString(FK::PrimarySchemaName),
                                first->GetString(FK::PrimaryTableName));
  buffer += u" (" + primary + u");\n";
}

void TDBXBaseMetaDataWriter::MakeSqlDropForeignKey(std::u16string& buffer,
                                                   const TDBXStorageRow& foreignKey) {
  MakeSqlAlterTablePrefix(buffer, foreignKey);
  buffer += u"DROP CONSTRAINT ";
  buffer += MakeSqlIdentifier(foreignKey.GetString(FK::ForeignKeyName));
  buffer += u";\n";
}

void TDBXBaseMetaDataWriter::MakeSqlCreateTable(std::u16string& buffer, const TDBXStorageRow& table,
                                                TDBXStorageTable& columns) {
  buffer += u"CREATE TABLE ";
  buffer += MakeSqlObjectName(table.GetString(CI::CatalogName), table.GetString(CI::SchemaName),
                              table.GetString(CI::TableName));
  buffer += u" (";
  bool first = true;
  for (int32_t i = 0; i < columns.RowCount(); ++i) {
    const TDBXStorageRow& c = columns.Row(i);
    // Deleted columns are left out, while inserted and updated ones are written with their current
    // values.
    if (c.GetState() == TDBXRowState::rsDeleted) continue;
    buffer += first ? u"\n  " : u",\n  ";
    first = false;
    buffer += MakeSqlIdentifier(c.GetString(CI::ColumnName));
    buffer += u" ";
    MakeSqlDataType(buffer, c.GetString(CI::TypeName), c);
    // The default is appended as it stands, without quoting, so the stored text must already be a
    // valid SQL expression.
    const std::u16string def = c.GetString(CI::DefaultValue);
    if (!def.empty()) buffer += u" DEFAULT " + def;
    // The keyword is empty unless a derived writer supplies one, and an auto-increment column is
    // then written like any other. It goes after the default and before NOT NULL.
    const std::u16string keyword = GetSqlAutoIncrementKeyword();
    if (c.GetBoolean(CI::IsAutoIncrement, false) && !keyword.empty()) buffer += u" " + keyword;
    MakeSqlNullable(buffer, c);
  }
  buffer += u"\n);\n";
}

void TDBXBaseMetaDataWriter::MakeSqlCreate(std::u16string& buffer, TDBXStorageTable& item,
                                           TDBXStorageTable& parts) {
  const std::u16string& collection = item.GetDBXTableName();
  // Each header row is written with the whole parts table, without matching names. Parts must
  // therefore hold the details of that one item; two tables in item would both get the same
  // columns.
  for (int32_t i = 0; i < item.RowCount(); ++i) {
    const TDBXStorageRow& row = item.Row(i);
    // Skipped before the collection is examined, so an unsupported collection raises only when it
    // has a row that is not deleted.
    if (row.GetState() == TDBXRowState::rsDeleted) continue;
    if (collection == C::Tables)
      MakeSqlCreateTable(buffer, row, parts);
    else if (collection == C::Indexes) {
      if (CanCreateIndexAsKey(row, parts))
        MakeSqlCreateKey(buffer, row, parts);
      else
        MakeSqlCreateIndex(buffer, row, parts);
    } else if (collection == C::ForeignKeys)
      MakeSqlCreateForeignKey(buffer, row, parts);
    else
      throw EDBXMetaDataError(Format(SUnknownWriterCollection, UnicodeToAnsi(collection).c_str()));
  }
}

void TDBXBaseMetaDataWriter::MakeSqlAlter(std::u16string&, TDBXStorageTable& item,
                                          TDBXStorageTable&) {
  throw EDBXMetaDataError(
      Format(SUnknownWriterCollection, UnicodeToAnsi(item.GetDBXTableName()).c_str()));
}

}  // namespace nx
