/*
 * Writes the MySQL forms of column types, type casts, index and foreign key statements and table
 * renames, appending the text to a buffer the caller passes in. A column whose type was left alone
 * is written from what the server declares for it: DeclaredType queries a table's columns once and
 * keeps the answer in FDeclaredTypes, and MakeSqlDataType draws on it. New and retyped columns get
 * the base writer's text plus a character set or sign. Primary keys depend on
 * HasAutoIncrementColumn, because an auto-increment column brings its key along in its own
 * declaration. The final writer's Open supplies a MySQL reader where none is set, and much of the
 * rest asks that reader about versions, columns and the default character set.
 */
#include "package/DbxKorvelMySqlMetaDataWriter.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TDBXKorvelMySqlCustomMetaDataWriter, TDBXKorvelMySqlBaseMetaDataWriter)
NX_DEFINE_CLASS(TDBXKorvelMySqlMetaDataWriter, TDBXKorvelMySqlCustomMetaDataWriter)

namespace {

namespace T = TDBXDataTypes;
namespace CI = TDBXColumnsIndex;
namespace II = TDBXIndexesIndex;

// The schema placeholders carry MySQL's database, which this program keeps as the catalog;
// MakeSqlTableRename below passes it in the schema's place.
constexpr std::u16string_view SSqlRenameTable =
    u"RENAME TABLE :SCHEMA_NAME.:TABLE_NAME TO :NEW_SCHEMA_NAME.:NEW_TABLE_NAME";
// Declares the key together with the column. MakeSqlCreateIndex and MakeSqlDropIndex rely on this
// when they write nothing for the primary key of such a table, so the three have to change
// together.
constexpr std::u16string_view SSqlAutoIncrementKeyword = u"auto_increment primary key";
// Rename inside ALTER TABLE (without "TO"), drop and add columns, and the
// framework's further operations; no column positions.
constexpr int32_t MySqlAlterTableSupport = 0x2FED;
// The declared types of a table's columns, as the server gives them.
constexpr std::u16string_view SSqlDeclaredTypes =
    u"SELECT COLUMN_NAME, COLUMN_TYPE, CHARACTER_SET_NAME, COLLATION_NAME FROM "
    u"INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = COALESCE(:CATALOG_NAME, DATABASE()) AND "
    u"TABLE_NAME = :TABLE_NAME";

// Tells which types may be followed by " unsigned". Signed and unsigned codes both count, because
// the sign is taken from the column's IsUnsigned flag and not from the code.
bool IsIntegerCode(int32_t code) {
  switch (code) {
    case T::Int16Type:
    case T::Int32Type:
    case T::UInt16Type:
    case T::UInt32Type:
    case T::Int64Type:
    case T::UInt64Type:
    case T::Int8Type:
    case T::UInt8Type:
      return true;
    default:
      return false;
  }
}

}  // namespace

using Custom = TDBXKorvelMySqlCustomMetaDataWriter;

// The cast gives null both for a reader of another class and for no reader at all, so callers must
// test the result.
TDBXKorvelMySqlCustomMetaDataReader* Custom::MySqlReader() const {
  return dynamic_cast<TDBXKorvelMySqlCustomMetaDataReader*>(GetMetaDataReader());
}

bool Custom::UnicodeSpecificationRequired(const TDBXStorageRow& column) {
  const TDBXKorvelMySqlCustomMetaDataReader* reader = MySqlReader();
  return column.GetBoolean(CI::IsUnicode, reader && reader->IsDefaultCharSetUnicode());
}

// The result points into FDeclaredTypes. Map entries stay where they are when others are added, so
// the pointer survives later lookups for other tables.
const Custom::TDeclaredType* Custom::DeclaredType(const TDBXStorageRow& column) {
  const TDBXRow* originalRow = column.GetOriginalRow();
  if (!originalRow || !GetContext()) return nullptr;
  const TDBXStorageRow original(*originalRow, TDBXRowState::rsUnchanged);
  // One difference is enough to treat the column as retyped. The column's name is not compared, so
  // a column that was only renamed still gets its declared type.
  if (CompareText(column.GetString(CI::TypeName), original.GetString(CI::TypeName)) != 0 ||
      column.GetString(CI::Precision) != original.GetString(CI::Precision) ||
      column.GetString(CI::Scale) != original.GetString(CI::Scale) ||
      column.GetBoolean(CI::IsUnsigned, false) != original.GetBoolean(CI::IsUnsigned, false) ||
      column.GetBoolean(CI::IsUnicode, false) != original.GetBoolean(CI::IsUnicode, false))
    return nullptr;
  // Only what follows the first slash is the database name: "srv/shop" becomes "shop", while
  // "shop" stays as it is.
  std::u16string catalog = original.GetString(CI::CatalogName);
  if (size_t slash = catalog.find(u'/'); slash != std::u16string::npos)
    catalog = catalog.substr(slash + 1);
  const auto key = std::make_pair(catalog, original.GetString(CI::TableName));
  auto found = FDeclaredTypes.find(key);
  // An empty answer is stored as well, so a table the server does not know is also queried just
  // once.
  if (found == FDeclaredTypes.end()) {
    std::map<std::u16string, TDeclaredType> types;
    // An empty catalog is passed as a default-constructed value and not as an empty string: the
    // query's COALESCE falls back on DATABASE() only for a SQL NULL, and an empty name would match
    // no table.
    TDBXTablePtr rows = GetContext()->ExecuteQuery(
        std::u16string(SSqlDeclaredTypes), {u"CATALOG_NAME", u"TABLE_NAME"},
        {catalog.empty() ? TDBXParameterValue() : TDBXParameterValue(catalog),
         TDBXParameterValue(key.second)});
    if (rows) {
      // A column without a character set has NULL there, which turns into an empty string that
      // MakeSqlDataType can test.
      auto text = [&](int32_t i) {
        const TDBXWritableValue& v = rows->GetValue(i);
        return v.IsNull() ? std::u16string() : v.GetString();
      };
      while (rows->Next()) types[text(0)] = TDeclaredType{text(1), text(2), text(3)};
      rows->Close();
    }
    found = FDeclaredTypes.emplace(key, std::move(types)).first;
  }
  // Looked up by the original name, since the server does not yet know a new one.
  auto type = found->second.find(original.GetString(CI::ColumnName));
  return type != found->second.end() && !type->second.ColumnType.empty() ? &type->second : nullptr;
}

void Custom::MakeSqlDataType(std::u16string& buffer, const TDBXDataTypeDescription& description,
                             const TDBXStorageRow& column) {
  // A column kept as it was gets its whole declared type: fractional
  // seconds, value lists, precision and scale, sign and character set.
  if (const TDeclaredType* declared = DeclaredType(column)) {
    // The list below is in lower case and std::find compares exactly, so the name is lowered
    // first.
    const std::u16string name = LowerCase(column.GetString(CI::TypeName));
    // For these types the server's text is taken whole: datetime(3) keeps its 3 and an enum its
    // values. A text such as float(7,3) unsigned already holds the sign, and as float is not an
    // integer code no second one is added below.
    static constexpr std::u16string_view Whole[] = {u"datetime", u"time",  u"timestamp", u"enum",
                                                    u"set",      u"float", u"double",    u"real"};
    if (std::find(std::begin(Whole), std::end(Whole), name) != std::end(Whole))
      buffer += declared->ColumnType;
    else
      TDBXKorvelMySqlBaseMetaDataWriter::MakeSqlDataType(buffer, description, column);
    // Named even though the type did not change: MySQL gives a column that is redefined without a
    // character set the table's default one.
    if (!declared->Charset.empty()) {
      buffer += u" CHARACTER SET " + declared->Charset;
      if (!declared->Collation.empty()) buffer += u" COLLATE " + declared->Collation;
    } else if (IsIntegerCode(description.GetDbxDataType()) &&
               column.GetBoolean(CI::IsUnsigned, false)) {
      buffer += u" unsigned";
    }
    // Without this return the code for new columns would append the type a second time.
    return;
  }
  TDBXKorvelMySqlBaseMetaDataWriter::MakeSqlDataType(buffer, description, column);
  const int32_t code = description.GetDbxDataType();
  if (code == T::AnsiStringType || code == T::WideStringType) {
    // utf8 is the three-byte set: it cannot hold characters beyond the
    // basic plane, so servers that have utf8mb4 get that.
    if (UnicodeSpecificationRequired(column))
      buffer += GetMetaDataReader()->CompareVersion(SMySqlVersionUtf8mb4) >= 0
                    ? u" CHARACTER SET utf8mb4"
                    : u" CHARACTER SET utf8";
  } else if (IsIntegerCode(code)) {
    if (column.GetBoolean(CI::IsUnsigned, false)) buffer += u" unsigned";
  }
}

// Gives a short name for the kind of cast a type needs, which MakeSqlColumnTypeCast compares
// between the old and the new column. Int32Type and Int64Type both give SIGNED and so count as
// equal, whereas text of precision 20 and of 50 gives CHAR(20) and CHAR(50), which differ. A code
// not listed, such as BlobType, gives an empty string.
std::u16string Custom::FindCastType(const TDBXStorageRow& column) {
  const std::u16string precision = column.GetString(CI::Precision);
  switch (FindDataType(column.GetString(CI::TypeName))) {
    case T::AnsiStringType:
    case T::WideStringType:
      return u"CHAR(" + precision + u")";
    case T::DateType:
      return u"DATE";
    case T::BooleanType:
    case T::Int16Type:
    case T::Int32Type:
    case T::Int64Type:
    case T::Int8Type:
      return u"SIGNED";
    case T::DoubleType:
    case T::BcdType:
    case T::SingleType:
      return u"DECIMAL";
    case T::BytesType:
    case T::VarBytesType:
      return u"BINARY(" + precision + u")";
    case T::TimeType:
      return u"TIME";
    case T::TimeStampType:
      return u"DATETIME";
    default:
      return u"";
  }
}

void Custom::MakeSqlColumnTypeCast(std::u16string& buffer, const TDBXStorageRow& column) {
  // The value is read from the existing column, so its name before any rename is used.
  const std::u16string former = MakeSqlIdentifier(column.GetOriginalString(CI::ColumnName));
  const TDBXRow* original = column.GetOriginalRow();
  const std::u16string oldCast =
      original ? FindCastType(TDBXStorageRow(*original, TDBXRowState::rsUnchanged)) : u"";
  const std::u16string newCast = FindCastType(column);
  // With no cast for the new type, or the same one as before, the old column is copied as it
  // stands.
  if (newCast.empty() || newCast == oldCast) {
    buffer += former;
    return;
  }
  const std::u16string typeName = column.GetString(CI::TypeName);
  std::u16string cast = u"CAST(" + former + u" AS ";
  MakeSqlDataType(cast, typeName, column);
  cast += u")";
  // MAKEDATE turns the number into the first day of that year and year() takes the year back out:
  // 2024 becomes 1 January 2024 and then the year value 2024.
  if (CompareText(typeName, u"year") == 0)
    buffer += u"year(MAKEDATE(" + cast + u",1))";
  else
    buffer += cast;
}

bool Custom::CanCreateIndexAsKey(const TDBXStorageRow&, TDBXStorageTable&) { return false; }

// Also called with index rows, although it reads the names through the column collection's
// positions. That works only while catalog, schema and table sit at the same positions in both
// collections.
bool Custom::HasAutoIncrementColumn(const TDBXStorageRow& row) {
  TDBXTablePtr columns = GetMetaDataReader()->FetchColumns(
      row.GetString(CI::CatalogName), row.GetString(CI::SchemaName), row.GetString(CI::TableName));
  bool found = false;
  // Stops at the first hit; a null flag counts as false. The table is closed below in either case.
  while (!found && columns->Next()) {
    const TDBXWritableValue& v = columns->GetValue(CI::IsAutoIncrement);
    found = !v.IsNull() && v.GetBoolean();
  }
  columns->Close();
  return found;
}

void Custom::MakeSqlCreateIndex(std::u16string& buffer, const TDBXStorageRow& index,
                                TDBXStorageTable& columns) {
  // A null flag counts as not primary, and such an index is left to the base writer.
  if (!index.GetBoolean(II::IsPrimary, false)) {
    TDBXKorvelMySqlBaseMetaDataWriter::MakeSqlCreateIndex(buffer, index, columns);
    return;
  }
  if (HasAutoIncrementColumn(index)) return;
  MakeSqlAlterTablePrefix(buffer, index);
  buffer += u"ADD PRIMARY KEY ";
  MakeSqlCreateIndexColumnList(buffer, columns);
  buffer += u";\n";
}

void Custom::MakeSqlDropIndex(std::u16string& buffer, const TDBXStorageRow& index) {
  const bool primary = index.GetBoolean(II::IsPrimary, false);
  // Nothing is written here: MySQL requires an auto-increment column to be a key and refuses to
  // drop the key from under it.
  if (primary && HasAutoIncrementColumn(index)) return;
  MakeSqlAlterTablePrefix(buffer, index);
  buffer += u"DROP ";
  // A primary key is dropped without a name, as a table can have only one; other indexes need
  // theirs.
  if (primary)
    buffer += u"PRIMARY KEY";
  else
    buffer += u"INDEX " + MakeSqlIdentifier(index.GetString(II::IndexName));
  buffer += u";\n";
}

void Custom::MakeSqlDropForeignKey(std::u16string& buffer, const TDBXStorageRow& foreignKey) {
  MakeSqlAlterTablePrefix(buffer, foreignKey);
  buffer += u"DROP FOREIGN KEY ";
  buffer += MakeSqlIdentifier(foreignKey.GetString(TDBXForeignKeyColumnsIndex::ForeignKeyName));
  buffer += u";\n";
}

void TDBXKorvelMySqlMetaDataWriter::MakeSqlTableRename(std::u16string& buffer,
                                                       const std::u16string& catalog,
                                                       const std::u16string&,
                                                       const std::u16string& oldTable,
                                                       const std::u16string& newTable) {
  TDBXKorvelMySqlCustomMetaDataWriter::MakeSqlTableRename(buffer, catalog, catalog, oldTable,
                                                           newTable);
}

void TDBXKorvelMySqlMetaDataWriter::Open() {
  // A reader set beforehand is kept, so calling Open again does not replace it.
  if (!GetMetaDataReader()) SetMetaDataReader(std::make_unique<TDBXKorvelMySqlMetaDataReader>());
}

std::u16string TDBXKorvelMySqlMetaDataWriter::GetSqlRenameTable() {
  return std::u16string(SSqlRenameTable);
}

std::u16string TDBXKorvelMySqlMetaDataWriter::GetSqlAutoIncrementKeyword() {
  return std::u16string(SSqlAutoIncrementKeyword);
}

int32_t TDBXKorvelMySqlMetaDataWriter::GetAlterTableSupport() { return MySqlAlterTableSupport; }

}  // namespace nx
