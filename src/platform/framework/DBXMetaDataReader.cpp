/*
 * Turns a textual metadata command into a table of rows with a fixed column set. FetchCollection
 * splits the text and picks a Fetch method; most of these pass the text of a GetSqlFor method to
 * RunQuery, which binds the arguments and wraps the result in a table that converts each value by
 * position. Data types and reserved words are built in memory instead. Table columns and procedure
 * parameters pass through one more cursor, which derives type facts from the data type
 * descriptions. Those are filtered by server version once and then kept, so SetContext has to come
 * before their first use.
 */
#include "platform/framework/DBXMetaDataReader.h"

#include <algorithm>
#include <utility>

#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TDBXTable, TObject)
NX_DEFINE_CLASS(TDBXMemoryTable, TDBXTable)
NX_DEFINE_CLASS(TDBXEmptyTableCursor, TDBXTable)
NX_DEFINE_CLASS(TDBXCustomMetaDataTable, TDBXTable)
NX_DEFINE_CLASS(TDBXColumnsTableCursor, TDBXTable)
NX_DEFINE_CLASS(TDBXBaseMetaDataReader, TDBXMetaDataReader)

namespace {

namespace C = TDBXMetaDataCollectionName;
namespace T = TDBXDataTypes;

std::string Narrow(std::u16string_view s) { return UnicodeToAnsi(s); }

// ---------------------------------------------------------------------------
// Column sets
// ---------------------------------------------------------------------------

constexpr int32_t NameSize = 128;
// The size for columns that hold source text or expressions, such as Definition and DefaultValue.
// Like NameSize, it is what FindStringSize reports for the column.
constexpr int32_t TextSize = 4096;

TDBXValueType Name(const char16_t* name) { return {name, T::WideStringType, NameSize}; }
TDBXValueType Text(const char16_t* name) { return {name, T::WideStringType, TextSize}; }
// Columns that are not strings carry size 0, and FindStringSize reports that 0 for them.
TDBXValueType Int(const char16_t* name) { return {name, T::Int32Type, 0}; }
TDBXValueType Big(const char16_t* name) { return {name, T::Int64Type, 0}; }
TDBXValueType Bool(const char16_t* name) { return {name, T::BooleanType, 0}; }

// The two parameter collections differ in one column. With package set, PackageName takes ordinal
// 2, so ProcedureName moves from 2 to 3 and every later column moves up by one as well.
TDBXColumnSet ParameterColumns(bool package) {
  TDBXColumnSet c{Name(u"CatalogName"), Name(u"SchemaName")};
  if (package) c.push_back(Name(u"PackageName"));
  TDBXColumnSet rest{Name(u"ProcedureName"), Name(u"ParameterName"), Name(u"ParameterMode"),
                     Name(u"TypeName"),      Int(u"Precision"),      Int(u"Scale"),
                     Int(u"Ordinal"),        Bool(u"IsNullable"),    Int(u"DbxDataType"),
                     Bool(u"IsFixedLength"), Bool(u"IsUnicode"),     Bool(u"IsLong"),
                     Bool(u"IsUnsigned")};
  c.insert(c.end(), rest.begin(), rest.end());
  return c;
}

// The order of the columns is a contract. RunQuery's tables match query columns to these by
// position, and FetchDataTypes fills its rows by fixed numbers, so inserting or moving a column
// needs the same change in the SQL and in those numbers. The list is built once, on first use, and
// is constant afterwards, which lets Get hand out references into it.
const std::vector<std::pair<std::u16string_view, TDBXColumnSet>>& ColumnSets() {
  static const std::vector<std::pair<std::u16string_view, TDBXColumnSet>> sets = {
      {C::DataTypes,
       {Name(u"TypeName"), Int(u"DbxDataType"), Big(u"ColumnSize"), Name(u"CreateFormat"),
        Name(u"CreateParameters"), Bool(u"IsAutoIncrementable"), Bool(u"IsBestMatch"),
        Bool(u"IsCaseSensitive"), Bool(u"IsFixedLength"), Bool(u"IsFixedPrecisionScale"),
        Bool(u"IsLong"), Bool(u"IsNullable"), Bool(u"IsSearchable"),
        Bool(u"IsSearchableWithLike"), Bool(u"IsUnsigned"), Int(u"MaximumScale"),
        Int(u"MinimumScale"), Bool(u"IsConcurrencyType"), Name(u"MaximumVersion"),
        Name(u"MinimumVersion"), Name(u"LiteralPrefix"), Name(u"LiteralSuffix"),
        Bool(u"IsUnicodeOptionSupported"), Bool(u"IsUnsignedOptionSupported")}},
      {C::Catalogs, {Name(u"CatalogName")}},
      {C::Schemas, {Name(u"CatalogName"), Name(u"SchemaName")}},
      {C::Tables, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"TableName"),
                   Name(u"TableType")}},
      {C::Views, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"ViewName"),
                  Text(u"Definition")}},
      {C::Columns,
       {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"TableName"), Name(u"ColumnName"),
        Name(u"TypeName"), Int(u"Precision"), Int(u"Scale"), Int(u"Ordinal"),
        Text(u"DefaultValue"), Bool(u"IsNullable"), Bool(u"IsAutoIncrement"),
        Int(u"MaxInline"), Int(u"DbxDataType"), Bool(u"IsFixedLength"), Bool(u"IsUnicode"),
        Bool(u"IsLong"), Bool(u"IsUnsigned")}},
      {C::ColumnConstraints, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"TableName"),
                              Name(u"ConstraintName"), Name(u"ColumnName")}},
      {C::Indexes, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"TableName"),
                    Name(u"IndexName"), Name(u"ConstraintName"), Bool(u"IsPrimary"),
                    Bool(u"IsUnique"), Bool(u"IsAscending")}},
      {C::IndexColumns, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"TableName"),
                         Name(u"IndexName"), Name(u"ColumnName"), Int(u"Ordinal"),
                         Bool(u"IsAscending")}},
      {C::ForeignKeys, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"TableName"),
                        Name(u"ForeignKeyName")}},
      {C::ForeignKeyColumns,
       {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"TableName"), Name(u"ForeignKeyName"),
        Name(u"ColumnName"), Name(u"PrimaryCatalogName"), Name(u"PrimarySchemaName"),
        Name(u"PrimaryTableName"), Name(u"PrimaryKeyName"), Name(u"PrimaryColumnName"),
        Int(u"Ordinal")}},
      {C::Synonyms, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"SynonymName"),
                     Name(u"TableCatalogName"), Name(u"TableSchemaName"), Name(u"TableName")}},
      {C::Procedures, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"ProcedureName"),
                       Name(u"ProcedureType")}},
      {C::ProcedureSources, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"ProcedureName"),
                             Name(u"ProcedureType"), Text(u"Definition"),
                             Text(u"ExternalDefinition")}},
      {C::ProcedureParameters, ParameterColumns(false)},
      {C::Packages, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"PackageName")}},
      {C::PackageProcedures, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"PackageName"),
                              Name(u"ProcedureName"), Name(u"ProcedureType")}},
      {C::PackageProcedureParameters, ParameterColumns(true)},
      {C::PackageSources, {Name(u"CatalogName"), Name(u"SchemaName"), Name(u"PackageName"),
                           Text(u"Definition")}},
      {C::Users, {Name(u"UserName")}},
      {C::Roles, {Name(u"RoleName")}},
      {C::ReservedWords, {Name(u"ReservedWord")}},
  };
  return sets;
}

// Booleans are left out because SetAs tests for them first. A type that is neither boolean nor
// listed here is stored by SetAs as text.
bool IsIntegerType(int32_t dataType) {
  switch (dataType) {
    case T::Int8Type:
    case T::Int16Type:
    case T::Int32Type:
    case T::Int64Type:
    case T::UInt8Type:
    case T::UInt16Type:
    case T::UInt32Type:
    case T::UInt64Type:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TDBXWritableValue
// ---------------------------------------------------------------------------

bool TDBXWritableValue::GetBoolean() const {
  // Text is tried as a number first, so "0" gives false and "-1" gives true. Then the words true
  // and false count in any letter case, and an empty string is false. Other text, such as "yes",
  // raises EConvertError.
  if (auto b = std::get_if<bool>(&FValue)) return *b;
  if (auto i = std::get_if<int64_t>(&FValue)) return *i != 0;
  if (auto s = std::get_if<std::u16string>(&FValue)) {
    int32_t n;
    if (TryStrToInt(*s, n)) return n != 0;
    if (CompareText(*s, u"true") == 0) return true;
    if (s->empty() || CompareText(*s, u"false") == 0) return false;
    throw EConvertError(Format(SInvalidBoolean, Narrow(*s).c_str()));
  }
  // A value that holds none of the three kinds, as null does, reads as false.
  return false;
}

int64_t TDBXWritableValue::GetInt64() const {
  if (auto b = std::get_if<bool>(&FValue)) return *b ? 1 : 0;
  if (auto i = std::get_if<int64_t>(&FValue)) return *i;
  if (auto s = std::get_if<std::u16string>(&FValue)) return StrToInt64(Narrow(*s));
  // Null reads as 0, so a caller that must tell it from a real 0 has to ask IsNull first, as SetAs
  // does.
  return 0;
}

int32_t TDBXWritableValue::GetInt32() const {
  // Goes through the 64-bit reading so that the range can be tested before narrowing: 3000000000
  // raises EConvertError instead of wrapping to a negative number.
  int64_t v = GetInt64();
  if (v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(Format(SInvalidInteger, IntToStr(v).c_str()));
  return static_cast<int32_t>(v);
}

std::u16string TDBXWritableValue::GetString() const {
  // These words are ones GetBoolean accepts, so a boolean survives the way through text and back.
  if (auto b = std::get_if<bool>(&FValue)) return *b ? u"True" : u"False";
  if (auto i = std::get_if<int64_t>(&FValue)) return AnsiToUnicode(IntToStr(*i));
  if (auto s = std::get_if<std::u16string>(&FValue)) return *s;
  return {};
}

void TDBXWritableValue::SetAs(const TDBXWritableValue& value, int32_t dataType) {
  // Null has to be handled first: the getters below would turn it into false, 0 or an empty
  // string, and the caller could no longer see that the value was missing. Otherwise the target
  // type picks the getter, so the text "1" becomes true in a boolean column and the number 1 in an
  // integer column. Every integer type is stored in 64 bits, whatever its own width.
  if (value.IsNull())
    SetNull();
  else if (dataType == T::BooleanType)
    SetBoolean(value.GetBoolean());
  else if (IsIntegerType(dataType))
    SetInt64(value.GetInt64());
  else
    SetString(value.GetString());
}

// ---------------------------------------------------------------------------
// Column sets and tables
// ---------------------------------------------------------------------------

const TDBXColumnSet& TDBXMetaDataCollectionColumns::Get(std::u16string_view collection) {
  // A linear search that ignores case. An unknown collection raises an error, so RunQuery, which
  // asks here first, fails before it sends any SQL.
  for (const auto& [name, columns] : ColumnSets())
    if (CompareText(name, collection) == 0) return columns;
  throw EDBXMetaDataError(Format(SUnknownCollection, Narrow(collection).c_str()));
}

TDBXTable::TDBXTable(std::u16string_view name, TDBXColumnSet columns)
    : FName(name), FColumns(std::move(columns)) {}

// The first match wins. A result of -1 means that the table has no such column;
// TDBXColumnsTableCursor uses this to find out which of its derived columns are present.
int32_t TDBXTable::GetOrdinal(std::u16string_view name) const noexcept {
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (CompareText(FColumns[i].Name, name) == 0) return static_cast<int32_t>(i);
  return -1;
}

void TDBXTable::CheckOrdinal(int32_t ordinal) const {
  // Valid ordinals run from 0 to the column count less one: with 4 columns, 3 passes while 4 and
  // -1 raise. The test has to come before an ordinal is cast to size_t, since the cast would turn
  // -1 into a huge index.
  if (ordinal < 0 || ordinal >= GetColumnCount())
    throw EDBXMetaDataError(Format(SOrdinalOutOfRange, ordinal));
}

int32_t TDBXTable::FindStringSize(int32_t ordinal) const {
  CheckOrdinal(ordinal);
  return FColumns[static_cast<size_t>(ordinal)].Size;
}

void TDBXMemoryTable::AddRow(TRow row) {
  // Brings every row to the width of the column set, so GetWritableValue needs no test of the
  // row's own length. A short row is filled up with default values, and surplus values at the end
  // of a long one are dropped.
  row.resize(GetColumns().size());
  FRows.push_back(std::move(row));
}

bool TDBXMemoryTable::Next() {
  // FPosition is the number of the current row counted from 1, with 0 standing for the place
  // before the first row. With 2 rows, two calls give true and the third gives false. That third
  // call leaves the position at 2, so the last row can still be read.
  if (FPosition >= FRows.size()) return false;
  ++FPosition;
  return true;
}

const TDBXWritableValue& TDBXMemoryTable::GetWritableValue(int32_t ordinal) {
  CheckOrdinal(ordinal);
  // Needs a successful Next first. The test also protects the subtraction below, which at position
  // 0 would wrap round to a huge index.
  if (FPosition == 0 || FPosition > FRows.size())
    throw EDBXMetaDataError("The table has no current row");
  return FRows[FPosition - 1][static_cast<size_t>(ordinal)];
}

void TDBXMemoryTable::Close() {
  // Rows and position are cleared together. An old position left beside an empty list would count
  // as no current row, but rows added later would then be skipped by Next.
  FRows.clear();
  FPosition = 0;
}

const TDBXWritableValue& TDBXEmptyTableCursor::GetWritableValue(int32_t ordinal) {
  // An ordinal within the column set reads as null even though there is no row. One outside it
  // raises, just as it does in a table with rows.
  CheckOrdinal(ordinal);
  return FNull;
}

// The base class is built first, so GetColumns() already holds the moved column set when
// FConverted is sized from it. That gives one reusable slot for each column.
TDBXCustomMetaDataTable::TDBXCustomMetaDataTable(TDBXProviderContext* context,
                                                 std::u16string_view name, TDBXColumnSet columns,
                                                 TDBXTablePtr table)
    : TDBXTable(name, std::move(columns)),
      FContext(context),
      FTable(std::move(table)),
      FConverted(GetColumns().size()) {}

TDBXCustomMetaDataTable::~TDBXCustomMetaDataTable() = default;

// After Close there is no inner table, and Next then reports the end.
bool TDBXCustomMetaDataTable::Next() { return FTable && FTable->Next(); }

const TDBXWritableValue& TDBXCustomMetaDataTable::GetWritableValue(int32_t ordinal) {
  CheckOrdinal(ordinal);
  // Values are converted when they are read, not when the row is fetched. The result refers to the
  // slot of its column, so reading the same ordinal again, for example after Next, overwrites it;
  // a caller that needs the old value has to copy it.
  TDBXWritableValue& out = FConverted[static_cast<size_t>(ordinal)];
  // The query may return fewer columns than the collection defines, and the missing ones at the
  // end then read as null. With 5 defined columns and 3 returned, ordinals 3 and 4 are null.
  // Surplus query columns cannot be reached, because CheckOrdinal goes by the defined set.
  if (FTable && ordinal < FTable->GetColumnCount())
    out.SetAs(FTable->GetWritableValue(ordinal), GetColumns()[static_cast<size_t>(ordinal)].DataType);
  else
    out.SetNull();
  return out;
}

void TDBXCustomMetaDataTable::Close() {
  if (FTable) {
    FTable->Close();
    // Letting go of the inner table makes a second Close do nothing. Later reads of a valid
    // ordinal give null.
    FTable.reset();
  }
}

// ---------------------------------------------------------------------------
// Data types and helpers
// ---------------------------------------------------------------------------

TDBXDataTypeDescription::TDBXDataTypeDescription(
    std::u16string typeName, int32_t dbxDataType, int64_t columnSize, std::u16string createFormat,
    std::u16string createParameters, int32_t maximumScale, int32_t minimumScale,
    std::u16string literalPrefix, std::u16string literalSuffix, std::u16string maximumVersion,
    std::u16string minimumVersion, int32_t flags)
    : FTypeName(std::move(typeName)),
      FDbxDataType(dbxDataType),
      FColumnSize(columnSize),
      FCreateFormat(std::move(createFormat)),
      FCreateParameters(std::move(createParameters)),
      FMaximumScale(maximumScale),
      FMinimumScale(minimumScale),
      FLiteralPrefix(std::move(literalPrefix)),
      FLiteralSuffix(std::move(literalSuffix)),
      FMaximumVersion(std::move(maximumVersion)),
      FMinimumVersion(std::move(minimumVersion)),
      FFlags(flags) {}

void TDBXDataTypeDescription::SetUnicodeOptionSupported(bool value) noexcept {
  if (value)
    FFlags |= TDBXTypeFlag::UnicodeOption;
  else
    FFlags &= ~TDBXTypeFlag::UnicodeOption;
}

// Both bounds are inclusive and an empty bound is open. The comparison is by characters, which
// orders versions rightly only in the padded form that ToFrameworkVersion makes: "10.00.0000"
// sorts after "09.00.0000", while a bare "10" would sort before "9". An empty version, as a reader
// without context has, fails every minimum but passes every maximum.
bool TDBXDataTypeDescription::IsSupportedBy(std::u16string_view version) const noexcept {
  if (!FMinimumVersion.empty() && version < std::u16string_view(FMinimumVersion)) return false;
  if (!FMaximumVersion.empty() && version > std::u16string_view(FMaximumVersion)) return false;
  return true;
}

std::u16string TDBXMetaDataUtil::QuoteIdentifier(std::u16string_view name,
                                                 std::u16string_view quoteChar,
                                                 std::u16string_view quotePrefix,
                                                 std::u16string_view quoteSuffix) {
  // A prefix or suffix that is not given falls back to quoteChar, so a caller with one symmetric
  // quote passes just that, and one with brackets passes the pair.
  std::u16string_view prefix = quotePrefix.empty() ? quoteChar : quotePrefix;
  std::u16string_view suffix = quoteSuffix.empty() ? quoteChar : quoteSuffix;
  std::u16string out(prefix);
  // Without a closing quote there is nothing to double. This return is also needed to keep the
  // loop below finite: an empty suffix would be found at every position and pos would never move
  // on.
  if (suffix.empty()) {
    out += name;
    return out;
  }
  size_t pos = 0;
  for (size_t hit; (hit = name.find(suffix, pos)) != std::u16string_view::npos;
       pos = hit + suffix.size()) {
    // Copies the name up to and including the suffix found, then adds the suffix once more. With
    // the quotes [ and ], the name a]b becomes [a]]b]. The opening quote is not doubled.
    // SplitCommand undoes this doubling when it reads a quoted part whose suffix is one character.
    out.append(name.substr(pos, hit + suffix.size() - pos));
    out.append(suffix);
  }
  out.append(name.substr(pos));
  out.append(suffix);
  return out;
}

// Brings a version to the form 00.00.0000 so that versions can be compared as plain strings.
// "8.0.33-log" gives "08.00.0033" and "5.5.5-10.4.12" gives "10.04.0012". Parts that are missing
// stay 0, so "9" gives "09.00.0000" and an empty string gives "00.00.0000".
std::u16string ToFrameworkVersion(std::u16string_view productVersion) {
  // MariaDB announces itself to old clients as "5.5.5-" and its own version.
  std::u16string_view v = productVersion;
  constexpr std::u16string_view mariaPrefix = u"5.5.5-";
  // The prefix is dropped only when a digit follows it. "5.5.5-log" is thus kept whole and read as
  // version 5.5.5.
  if (v.substr(0, mariaPrefix.size()) == mariaPrefix && v.size() > mariaPrefix.size() &&
      v[mariaPrefix.size()] >= u'0' && v[mariaPrefix.size()] <= u'9')
    v.remove_prefix(mariaPrefix.size());
  int32_t parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int32_t& part : parts) {
    // No more digits are taken once part has reached 100000, so it ends at 999999 at most and
    // cannot overflow. Digits left over are not a dot, and the test below then ends the parsing.
    while (i < v.size() && v[i] >= u'0' && v[i] <= u'9' && part < 100000)
      part = part * 10 + (v[i++] - u'0');
    if (i >= v.size() || v[i] != u'.') break;
    ++i;
  }
  return AnsiToUnicode(Format("%02d.%02d.%04d", parts[0], parts[1], parts[2]));
}

// ---------------------------------------------------------------------------
// TDBXColumnsTableCursor
// ---------------------------------------------------------------------------

TDBXColumnsTableCursor::TDBXColumnsTableCursor(TDBXBaseMetaDataReader* reader,
                                               bool useSourceValues, TDBXTablePtr cursor)
    : TDBXTable(cursor->GetDBXTableName(), cursor->GetColumns()),
      FReader(reader),
      FUseSourceValues(useSourceValues),
      FCursor(std::move(cursor)),
      FTypeNameOrdinal(GetOrdinal(u"TypeName")),
      FOrdinals{GetOrdinal(u"DbxDataType"), GetOrdinal(u"IsFixedLength"), GetOrdinal(u"IsUnicode"),
                GetOrdinal(u"IsLong"), GetOrdinal(u"IsUnsigned")} {}

int32_t TDBXColumnsTableCursor::Computed(int32_t ordinal) const noexcept {
  // Maps a column to its slot in FValues, or gives -1 when the value comes straight from the inner
  // cursor. FOrdinals must list its columns in the order of the cx constants. It holds -1 for a
  // column the table lacks; the first test keeps an ordinal of -1 from matching such an entry.
  for (int32_t i = 0; i < cxCount; ++i)
    if (FOrdinals[i] >= 0 && FOrdinals[i] == ordinal) return i;
  return -1;
}

bool TDBXColumnsTableCursor::Next() {
  // The derived values are worked out once for each row, right after the inner cursor has moved,
  // and GetWritableValue then just picks them up. When there is no further row, FValues keeps the
  // values of the last one.
  if (!FCursor->Next()) return false;
  // d stays null when the table has no TypeName column or the reader knows no type of that name.
  // The row is still delivered, with UnknownType as its data type and the four flags false.
  const TDBXDataTypeDescription* d =
      FTypeNameOrdinal < 0
          ? nullptr
          : FReader->FindDescription(FCursor->GetWritableValue(FTypeNameOrdinal).GetString());
  FValues[cxDataType].SetInt32(d ? d->GetDbxDataType() : T::UnknownType);
  FValues[cxFixedLength].SetBoolean(d && d->HasFlag(TDBXTypeFlag::FixedLength));
  // Unicode is not read from a flag of the description: it follows from the data type being the
  // wide string type.
  FValues[cxUnicode].SetBoolean(d && d->GetDbxDataType() == T::WideStringType);
  FValues[cxLong].SetBoolean(d && d->HasFlag(TDBXTypeFlag::Long));
  FValues[cxUnsigned].SetBoolean(d && d->HasFlag(TDBXTypeFlag::Unsigned));
  // In this mode a value supplied by the query wins over the derived one, and a null from the
  // query leaves the derived one in place. It has to run after the assignments above, or they
  // would overwrite what the query gave.
  if (FUseSourceValues)
    for (int32_t i = 0; i < cxCount; ++i) {
      if (FOrdinals[i] < 0) continue;
      const TDBXWritableValue& given = FCursor->GetWritableValue(FOrdinals[i]);
      if (!given.IsNull()) FValues[i] = given;
    }
  return true;
}

const TDBXWritableValue& TDBXColumnsTableCursor::GetWritableValue(int32_t ordinal) {
  // An ordinal outside the column set matches no derived column and goes on to the inner cursor,
  // whose own check deals with it.
  int32_t i = Computed(ordinal);
  return i >= 0 ? FValues[i] : FCursor->GetWritableValue(ordinal);
}

void TDBXColumnsTableCursor::Close() { FCursor->Close(); }

int32_t TDBXColumnsTableCursor::FindStringSize(int32_t ordinal) const {
  return FCursor->FindStringSize(ordinal);
}

// ---------------------------------------------------------------------------
// TDBXBaseMetaDataReader
// ---------------------------------------------------------------------------

namespace {

// The arguments of a metadata command: blank-separated words, each split
// into its dot-separated parts; prefix…suffix quotes a part (a doubled
// suffix inside stands for one).
using TCommandArgs = std::vector<std::vector<std::u16string>>;

// Splits the command into words and each word into parts. With double quotes as prefix and suffix,
// the text GetTables "a.b".t gives the words {GetTables} and {a.b, t}: a dot or blank inside
// quotes belongs to the part. Blank text gives no words at all, but a word that is present has at
// least one part, which Qualified relies on.
TCommandArgs SplitCommand(std::u16string_view text, char16_t prefix, char16_t suffix) {
  TCommandArgs args;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (true) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    std::vector<std::u16string> parts(1);
    while (i < n && !blank(text[i])) {
      char16_t c = text[i++];
      // A prefix of 0 means that the reader has no quote character, and quoting is then off.
      // Quotes may open in the middle of a part, and the quoted text is joined to what stands
      // before it. A quote that is never closed runs to the end of the text.
      if (prefix != 0 && c == prefix) {
        while (i < n) {
          c = text[i++];
          if (c == suffix) {
            // Two suffix characters in a row stand for one that belongs to the name, so the quoted
            // text goes on. A single one ends it.
            if (i < n && text[i] == suffix) {
              parts.back() += suffix;
              ++i;
              continue;
            }
            break;
          }
          parts.back() += c;
        }
      } else if (c == u'.') {
        // Each dot opens a new part, even when nothing follows: "a." gives the parts "a" and "".
        // Empty parts hold their place, so in "a..t" the catalog is a, the schema is empty and the
        // name is t.
        parts.emplace_back();
      } else {
        parts.back() += c;
      }
    }
    args.push_back(std::move(parts));
  }
  return args;
}

// catalog, schema and object name of a qualified name (aligned right).
struct TQualifiedName {
  std::u16string Catalog, Schema, Name;
};

// Reads the parts from the right, because the object name comes last and the outer levels may be
// left out. "s.t" gives schema s and name t, with an empty catalog. Of more than three parts the
// leading ones are ignored. A word that is absent gives three empty strings, which are later bound
// as NULL.
TQualifiedName Qualified(const TCommandArgs& args, size_t index) {
  TQualifiedName q;
  if (index >= args.size()) return q;
  const auto& p = args[index];
  size_t n = p.size();
  q.Name = p[n - 1];
  if (n >= 2) q.Schema = p[n - 2];
  if (n >= 3) q.Catalog = p[n - 3];
  return q;
}

// Joins the parts of a word with dots again, for arguments that are not qualified names: a
// parameter name typed as a.b arrives as "a.b". The quotes themselves are gone by then. An absent
// word gives an empty string.
std::u16string Word(const TCommandArgs& args, size_t index) {
  if (index >= args.size()) return {};
  std::u16string s;
  for (size_t i = 0; i < args[index].size(); ++i) {
    if (i > 0) s += u'.';
    s += args[index][i];
  }
  return s;
}

// True when the ';'/','-separated list names type (ignoring case).
bool NamesType(std::u16string_view list, std::u16string_view type) {
  size_t start = 0;
  // A separator at the end of the list leaves one last empty item at start == size, which is
  // compared like the others. The loop still ends, because start moves to at least end + 1 each
  // time.
  while (start <= list.size()) {
    size_t end = list.find_first_of(u";,", start);
    if (end == std::u16string_view::npos) end = list.size();
    std::u16string_view item = list.substr(start, end - start);
    while (!item.empty() && item.front() == u' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == u' ') item.remove_suffix(1);
    if (CompareText(item, type) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

TDBXBaseMetaDataReader::TDBXBaseMetaDataReader() = default;
TDBXBaseMetaDataReader::~TDBXBaseMetaDataReader() = default;

void TDBXBaseMetaDataReader::SetContext(TDBXProviderContext* context) {
  FContext = context;
  // The version is read from the context once, here, and kept in its padded form. A null context
  // leaves it empty, and RunQuery then answers with empty tables. The reader keeps the bare
  // pointer, so the context has to stay alive while the reader fetches.
  FVersion = context ? ToFrameworkVersion(context->GetVendorProperty(
                           std::u16string(SProductVersionProperty)))
                     : std::u16string();
}

int32_t TDBXBaseMetaDataReader::CompareVersion(std::u16string_view version) const noexcept {
  // The argument has to be in the padded form of ToFrameworkVersion, for example "05.00.0000",
  // since characters are compared and not numbers. The result is brought to -1, 0 or 1 because
  // compare promises no more than a sign.
  int c = std::u16string_view(FVersion).compare(version);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchCollection(std::u16string_view metaDataCommand) {
  const std::u16string prefix = GetSqlIdentifierQuotePrefix();
  const std::u16string suffix = GetSqlIdentifierQuoteSuffix();
  // Only the first character of each quote string is used. An empty string becomes 0, which turns
  // quoting off in SplitCommand.
  TCommandArgs args = SplitCommand(metaDataCommand, prefix.empty() ? 0 : prefix.front(),
                                   suffix.empty() ? 0 : suffix.front());
  const std::u16string command = Word(args, 0);
  auto is = [&](std::u16string_view name) { return CompareText(command, name) == 0; };
  // In most commands the second word is the qualified object name, so it is taken apart once for
  // all of them. The commands that do not need it ignore it, and words beyond those a command
  // reads are ignored too.
  const TQualifiedName q = Qualified(args, 1);
  if (is(u"GetDataTypes")) return FetchDataTypes();
  if (is(u"GetCatalogs")) return FetchCatalogs();
  // The argument is a catalog name alone, so the word is taken whole instead of being split at its
  // dots from the right.
  if (is(u"GetSchemas")) return FetchSchemas(Word(args, 1));
  if (is(u"GetTables")) return FetchTables(q.Catalog, q.Schema, q.Name, Word(args, 2));
  if (is(u"GetViews")) return FetchViews(q.Catalog, q.Schema, q.Name);
  if (is(u"GetColumns")) return FetchColumns(q.Catalog, q.Schema, q.Name);
  if (is(u"GetColumnConstraints")) return FetchColumnConstraints(q.Catalog, q.Schema, q.Name);
  if (is(u"GetIndexes")) return FetchIndexes(q.Catalog, q.Schema, q.Name);
  if (is(u"GetIndexColumns"))
    return FetchIndexColumns(q.Catalog, q.Schema, q.Name, Word(args, 2));
  if (is(u"GetForeignKeys")) return FetchForeignKeys(q.Catalog, q.Schema, q.Name);
  if (is(u"GetForeignKeyColumns")) {
    // This command names two tables. Words 1 and 2 are the table with the foreign key and the
    // key's name; words 3 and 4 are the table it refers to and the name of that table's key. To
    // ask from the primary side alone, words 1 and 2 must still be present, for example as empty
    // quotes.
    const TQualifiedName p = Qualified(args, 3);
    return FetchForeignKeyColumns(q.Catalog, q.Schema, q.Name, Word(args, 2), p.Catalog,
                                  p.Schema, p.Name, Word(args, 4));
  }
  if (is(u"GetSynonyms")) return FetchSynonyms(q.Catalog, q.Schema, q.Name);
  if (is(u"GetProcedures")) return FetchProcedures(q.Catalog, q.Schema, q.Name, Word(args, 2));
  if (is(u"GetProcedureSources")) return FetchProcedureSources(q.Catalog, q.Schema, q.Name);
  if (is(u"GetProcedureParameters"))
    return FetchProcedureParameters(q.Catalog, q.Schema, q.Name, Word(args, 2));
  if (is(u"GetPackages")) return FetchPackages(q.Catalog, q.Schema, q.Name);
  if (is(u"GetPackageProcedures"))
    return FetchPackageProcedures(q.Catalog, q.Schema, q.Name, Word(args, 2), Word(args, 3));
  if (is(u"GetPackageProcedureParameters"))
    return FetchPackageProcedureParameters(q.Catalog, q.Schema, q.Name, Word(args, 2),
                                           Word(args, 3));
  if (is(u"GetPackageSources")) return FetchPackageSources(q.Catalog, q.Schema, q.Name);
  if (is(u"GetUsers")) return FetchUsers();
  if (is(u"GetRoles")) return FetchRoles();
  if (is(u"GetReservedWords")) return FetchReservedWords();
  // Blank text also ends here, since its command word is empty and matches none of the names.
  throw EDBXMetaDataError(Format(SUnknownMetaDataCommand, Narrow(command).c_str()));
}

std::vector<TDBXParameterValue> TDBXBaseMetaDataReader::BindValues(
    const std::vector<std::u16string>& values) {
  std::vector<TDBXParameterValue> bound;
  bound.reserve(values.size());
  // An empty string means that no restriction was given and is bound as NULL, so the SQL has to
  // treat a NULL parameter as no filter on that column. Without this, an omitted schema would be
  // compared with the empty string.
  for (const std::u16string& v : values)
    bound.push_back(v.empty() ? TDBXParameterValue() : TDBXParameterValue(v));
  return bound;
}

// The common path of the collections that come from the server. The names and values are parallel
// lists, so the value at each position belongs to the parameter name at the same position. The SQL
// has to select its columns in the order of the collection's column set, because the resulting
// table goes by position and not by name.
TDBXTablePtr TDBXBaseMetaDataReader::RunQuery(std::u16string_view collection,
                                              const std::u16string& sql,
                                              const std::vector<std::u16string>& names,
                                              const std::vector<std::u16string>& values) {
  const TDBXColumnSet& columns = TDBXMetaDataCollectionColumns::Get(collection);
  TDBXTablePtr result;
  // No SQL text, no context and a query without a result all end in the same empty table. It has
  // the collection's proper columns, so a caller needs no special case for a collection that the
  // reader does not offer.
  if (!sql.empty() && FContext) result = FContext->ExecuteQuery(sql, names, BindValues(values));
  if (!result) return std::make_unique<TDBXEmptyTableCursor>(collection, columns);
  return std::make_unique<TDBXCustomMetaDataTable>(FContext, collection, columns,
                                                   std::move(result));
}

const TDBXDataTypeHash& TDBXBaseMetaDataReader::GetDataTypeHash() {
  BuildDataTypes();
  return FHash;
}

const TDBXDataTypeDescription* TDBXBaseMetaDataReader::FindDescription(
    std::u16string_view typeName) {
  const TDBXDataTypeHash& hash = GetDataTypeHash();
  // The keys were put in as lower case, so the name has to be lowered in the same way before the
  // search. An unknown type gives null, which TDBXColumnsTableCursor turns into UnknownType.
  auto it = hash.find(LowerCase(typeName));
  return it == hash.end() ? nullptr : it->second;
}

void TDBXBaseMetaDataReader::BuildDataTypes() {
  if (FDataTypesBuilt) return;
  // Set before the fill, so that a call coming back here while the descriptions are being gathered
  // returns at once instead of starting the fill again.
  FDataTypesBuilt = true;
  PopulateDataTypes(FHash, FDataTypes, GetDataTypeDescriptions());
}

void TDBXBaseMetaDataReader::PopulateDataTypes(TDBXDataTypeHash& hash,
                                               std::vector<const TDBXDataTypeDescription*>& list,
                                               TDBXDataTypeDescriptions descriptions) {
  for (auto& d : descriptions) {
    // Descriptions outside the server's version are left in the argument and destroyed with it, so
    // they show up neither in the hash nor in the list.
    if (!d->IsSupportedBy(FVersion)) continue;
    // When two descriptions share a name, ignoring case, the first keeps the hash entry, while
    // both are added to the list that FetchDataTypes shows.
    hash.emplace(LowerCase(d->GetTypeName()), d.get());
    list.push_back(d.get());
    // FDescriptions takes over ownership, and the hash and the list keep plain pointers. Moving
    // the owner does not move the description itself, so those pointers stay valid. They have to
    // be taken before this line, because d is empty after it.
    FDescriptions.push_back(std::move(d));
  }
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchDataTypes() {
  BuildDataTypes();
  auto table = std::make_unique<TDBXMemoryTable>(
      C::DataTypes, TDBXMetaDataCollectionColumns::Get(C::DataTypes));
  namespace F = TDBXTypeFlag;
  for (const TDBXDataTypeDescription* d : FDataTypes) {
    // The numbers below are the ordinals of the DataTypes entry in ColumnSets, from 0 for TypeName
    // to 23 for IsUnsignedOptionSupported. The two places have to be changed together: a column
    // inserted there without renumbering here would put the values under the wrong names.
    TDBXMemoryTable::TRow row(table->GetColumns().size());
    auto flag = [&](size_t i, int32_t f) { row[i].SetBoolean(d->HasFlag(f)); };
    row[0].SetString(d->GetTypeName());
    row[1].SetInt32(d->GetDbxDataType());
    row[2].SetInt64(d->GetColumnSize());
    row[3].SetString(d->GetCreateFormat());
    row[4].SetString(d->GetCreateParameters());
    flag(5, F::AutoIncrementable);
    flag(6, F::BestMatch);
    flag(7, F::CaseSensitive);
    flag(8, F::FixedLength);
    flag(9, F::FixedPrecisionScale);
    flag(10, F::Long);
    flag(11, F::Nullable);
    flag(12, F::Searchable);
    flag(13, F::SearchableWithLike);
    flag(14, F::Unsigned);
    row[15].SetInt32(d->GetMaximumScale());
    row[16].SetInt32(d->GetMinimumScale());
    flag(17, F::ConcurrencyType);
    row[18].SetString(d->GetMaximumVersion());
    row[19].SetString(d->GetMinimumVersion());
    row[20].SetString(d->GetLiteralPrefix());
    row[21].SetString(d->GetLiteralSuffix());
    flag(22, F::UnicodeOption);
    flag(23, F::UnsignedOption);
    table->AddRow(std::move(row));
  }
  return table;
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchReservedWords() {
  auto table = std::make_unique<TDBXMemoryTable>(
      C::ReservedWords, TDBXMetaDataCollectionColumns::Get(C::ReservedWords));
  // The words are moved out of the list, so GetReservedWords has to give a list that this loop may
  // empty.
  for (std::u16string& word : GetReservedWords()) {
    TDBXMemoryTable::TRow row(1);
    row[0].SetString(std::move(word));
    table->AddRow(std::move(row));
  }
  return table;
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchCatalogs() {
  return RunQuery(C::Catalogs, GetSqlForCatalogs(), {}, {});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchSchemas(const std::u16string& catalog) {
  // With an empty catalog the parameter is NULL, as BindValues makes it.
  return RunQuery(C::Schemas, GetSqlForSchemas(), {u"CATALOG_NAME"}, {catalog});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchTables(const std::u16string& catalog,
                                                 const std::u16string& schema,
                                                 const std::u16string& tableName,
                                                 const std::u16string& tableType) {
  // Requested types are bound as the server's names; an empty request asks
  // for every type, a type not requested binds NULL.
  auto type = [&](std::u16string_view requested, std::u16string serverName) {
    // The condition before the question mark covers both tests. For a request that names views
    // only, VIEWS gets the text of GetViewType() and the other three stay empty, so BindValues
    // turns them into NULL. The SQL can then compare a row's type with all four parameters, as a
    // NULL matches nothing.
    return tableType.empty() || NamesType(tableType, requested) ? serverName : std::u16string();
  };
  namespace TT = TDBXTableType;
  return RunQuery(C::Tables, GetSqlForTables(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"TABLES", u"VIEWS",
                   u"SYSTEM_VIEWS", u"SYSTEM_TABLES"},
                  {catalog, schema, tableName, type(TT::Table, GetTableType()),
                   type(TT::View, GetViewType()), type(TT::SystemView, GetSystemViewType()),
                   type(TT::SystemTable, GetSystemTableType())});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchViews(const std::u16string& catalog,
                                                const std::u16string& schema,
                                                const std::u16string& viewName) {
  return RunQuery(C::Views, GetSqlForViews(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"VIEW_NAME"},
                  {catalog, schema, viewName});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchColumns(const std::u16string& catalog,
                                                  const std::u16string& schema,
                                                  const std::u16string& table) {
  // The false makes the derived type columns win even where the query supplies values for them.
  // The cursor keeps a pointer to this reader for its type lookups, so the reader has to outlive
  // the table it returns here.
  return std::make_unique<TDBXColumnsTableCursor>(
      this, false,
      RunQuery(C::Columns, GetSqlForColumns(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
               {catalog, schema, table}));
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchColumnConstraints(const std::u16string& catalog,
                                                            const std::u16string& schema,
                                                            const std::u16string& table) {
  return RunQuery(C::ColumnConstraints, GetSqlForColumnConstraints(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"}, {catalog, schema, table});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchIndexes(const std::u16string& catalog,
                                                  const std::u16string& schema,
                                                  const std::u16string& table) {
  return RunQuery(C::Indexes, GetSqlForIndexes(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
                  {catalog, schema, table});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchIndexColumns(const std::u16string& catalog,
                                                       const std::u16string& schema,
                                                       const std::u16string& table,
                                                       const std::u16string& index) {
  // The index name is the third word of the command and is kept apart from the qualified table
  // name, so it may hold dots without disturbing the schema.
  return RunQuery(C::IndexColumns, GetSqlForIndexColumns(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"INDEX_NAME"},
                  {catalog, schema, table, index});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchForeignKeys(const std::u16string& catalog,
                                                      const std::u16string& schema,
                                                      const std::u16string& table) {
  return RunQuery(C::ForeignKeys, GetSqlForForeignKeys(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"}, {catalog, schema, table});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchForeignKeyColumns(
    const std::u16string& catalog, const std::u16string& schema, const std::u16string& table,
    const std::u16string& foreignKeyName, const std::u16string& primaryCatalog,
    const std::u16string& primarySchema, const std::u16string& primaryTable,
    const std::u16string& primaryKeyName) {
  // With eight parameters the two lists are easy to get out of step. The first four describe the
  // table that has the key, the last four the table it refers to. Either group may be empty and is
  // then bound as NULL.
  return RunQuery(C::ForeignKeyColumns, GetSqlForForeignKeyColumns(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"FOREIGN_KEY_NAME",
                   u"PRIMARY_CATALOG_NAME", u"PRIMARY_SCHEMA_NAME", u"PRIMARY_TABLE_NAME",
                   u"PRIMARY_KEY_NAME"},
                  {catalog, schema, table, foreignKeyName, primaryCatalog, primarySchema,
                   primaryTable, primaryKeyName});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchSynonyms(const std::u16string& catalog,
                                                   const std::u16string& schema,
                                                   const std::u16string& synonym) {
  return RunQuery(C::Synonyms, GetSqlForSynonyms(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"SYNONYM_NAME"}, {catalog, schema, synonym});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchProcedures(const std::u16string& catalog,
                                                     const std::u16string& schema,
                                                     const std::u16string& procedureName,
                                                     const std::u16string& procedureType) {
  // The procedure type is passed on as the caller wrote it, unlike the table types, which
  // FetchTables replaces by the server's names.
  return RunQuery(C::Procedures, GetSqlForProcedures(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"},
                  {catalog, schema, procedureName, procedureType});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchProcedureSources(const std::u16string& catalog,
                                                           const std::u16string& schema,
                                                           const std::u16string& procedureName) {
  return RunQuery(C::ProcedureSources, GetSqlForProcedureSources(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME"},
                  {catalog, schema, procedureName});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchProcedureParameters(
    const std::u16string& catalog, const std::u16string& schema,
    const std::u16string& procedureName, const std::u16string& parameterName) {
  // The true lets values from the query stand and fills in only the null ones from the type name,
  // in contrast to FetchColumns. As there, the returned table must not outlive this reader.
  return std::make_unique<TDBXColumnsTableCursor>(
      this, true,
      RunQuery(C::ProcedureParameters, GetSqlForProcedureParameters(),
               {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME", u"PARAMETER_NAME"},
               {catalog, schema, procedureName, parameterName}));
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchPackages(const std::u16string& catalog,
                                                   const std::u16string& schema,
                                                   const std::u16string& packageName) {
  return RunQuery(C::Packages, GetSqlForPackages(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"PACKAGE_NAME"}, {catalog, schema, packageName});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchPackageProcedures(const std::u16string& catalog,
                                                            const std::u16string& schema,
                                                            const std::u16string& packageName,
                                                            const std::u16string& procedureName,
                                                            const std::u16string& procedureType) {
  // The qualified name of the command is the package here; the procedure name and type follow as
  // separate words. A command that gives a type but no procedure name needs empty quotes in
  // between to keep the type in its place.
  return RunQuery(C::PackageProcedures, GetSqlForPackageProcedures(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"PACKAGE_NAME", u"PROCEDURE_NAME",
                   u"PROCEDURE_TYPE"},
                  {catalog, schema, packageName, procedureName, procedureType});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchPackageProcedureParameters(
    const std::u16string& catalog, const std::u16string& schema, const std::u16string& packageName,
    const std::u16string& procedureName, const std::u16string& parameterName) {
  return RunQuery(C::PackageProcedureParameters, GetSqlForPackageProcedureParameters(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"PACKAGE_NAME", u"PROCEDURE_NAME",
                   u"PARAMETER_NAME"},
                  {catalog, schema, packageName, procedureName, parameterName});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchPackageSources(const std::u16string& catalog,
                                                         const std::u16string& schema,
                                                         const std::u16string& packageName) {
  return RunQuery(C::PackageSources, GetSqlForPackageSources(),
                  {u"CATALOG_NAME", u"SCHEMA_NAME", u"PACKAGE_NAME"}, {catalog, schema, packageName});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchUsers() {
  // Users and roles take no restriction, so both lists are empty and further words in the command
  // have no effect.
  return RunQuery(C::Users, GetSqlForUsers(), {}, {});
}

TDBXTablePtr TDBXBaseMetaDataReader::FetchRoles() {
  return RunQuery(C::Roles, GetSqlForRoles(), {}, {});
}

}  // namespace nx
