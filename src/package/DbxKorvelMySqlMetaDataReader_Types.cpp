// The reader's data-type descriptions and reserved words.
#include "package/DbxKorvelMySqlMetaDataReader.h"

#include <array>

#include "platform/SysUtils.h"

namespace nx {

namespace {

namespace T = TDBXDataTypes;

// Marks the text code: Unicode or ANSI as the connection's default
// character set is.
constexpr int32_t TextCode = -1;

// One row holds the constructor arguments of one TDBXDataTypeDescription, in the order
// GetDataTypeDescriptions passes them. Two fields are not passed on as they stand: Code when it is
// TextCode, and CreateFormat when it is null. The rows fill the fields by position, so a field
// added or moved here has to be added or moved in every row too.
struct TTypeRow {
  const char16_t* TypeName;
  // Either a TDBXDataTypes code or TextCode. GetDataTypeDescriptions replaces TextCode before it
  // builds a description, so the -1 does not leave this file.
  int32_t Code;
  // Needs 64 bits: Size32, the size given for longtext, longblob and json, is above the int32_t
  // limit of 2147483647.
  int64_t ColumnSize;
  // {0} and {1} stand for the names in CreateParameters, in the same order: decimal({0}, {1}) goes
  // with "Precision, Scale".
  const char16_t* CreateFormat;  // null: the type name
  const char16_t* CreateParameters;
  // The decimal and numeric rows give a scale range, 64 down to 0. The other rows hold -1 in both
  // scale fields.
  int32_t MaximumScale;
  int32_t MinimumScale;
  // Encloses a literal together with LiteralSuffix: the varchar rows have a quote in both, so abc
  // becomes 'abc'.
  const char16_t* LiteralPrefix;
  const char16_t* LiteralSuffix;
  // With MinimumVersion this lets one type name have two rows. The varchar row of size 254 ends at
  // V502 and the one of size 65533 starts at V503, so the two ranges do not overlap.
  const char16_t* MaximumVersion;
  const char16_t* MinimumVersion;
  int32_t Flags;
};

// Column sizes of the text and blob families: the maximum length less the
// length prefix.
constexpr int64_t Size8 = 254;
// Two length bytes are taken off the 16-bit maximum: 65535 - 2 = 65533.
constexpr int64_t Size16 = 65533;
// Three length bytes are taken off the 24-bit maximum: 16777215 - 3 = 16777212.
constexpr int64_t Size24 = 16777212;
// Four length bytes are taken off the 32-bit maximum: 4294967295 - 4 = 4294967291.
constexpr int64_t Size32 = 4294967291LL;

// The version parts are padded to a fixed width, so the plain text order of these strings is also
// their version order. A new bound needs the same form.
constexpr const char16_t* V502 = u"05.00.0002";
constexpr const char16_t* V503 = u"05.00.0003";
constexpr const char16_t* V500 = u"05.00.0000";

// The array length must be kept equal to the number of rows. One row too many does not compile,
// but one too few leaves a zeroed row at the end, whose null TypeName would be passed on as a
// description. Rows that share a name, as varbinary and varchar do, need version ranges that do
// not meet.
constexpr std::array<TTypeRow, 33> TypeRows = {{
    {u"tinyint", T::Int16Type, 3, nullptr, u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"smallint", T::Int16Type, 5, nullptr, u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"int", T::Int32Type, 10, nullptr, u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"mediumint", T::Int64Type, 19, nullptr, u"", -1, -1, u"", u"", u"", u"", 16597},
    {u"bigint", T::Int64Type, 19, nullptr, u"", -1, -1, u"", u"", u"", u"", 16599},
    {u"float", T::SingleType, 23, nullptr, u"", -1, -1, u"", u"", u"", u"", 198},
    {u"double", T::DoubleType, 53, nullptr, u"", -1, -1, u"", u"", u"", u"", 198},
    {u"decimal", T::BcdType, 64, u"decimal({0}, {1})", u"Precision, Scale", 64, 0, u"", u"", u"",
     u"", 198},
    {u"numeric", T::BcdType, 64, u"numeric({0}, {1})", u"Precision, Scale", 64, 0, u"", u"", u"",
     u"", 196},
    {u"timestamp", T::TimeStampType, 4, nullptr, u"", -1, -1, u"{ts '", u"'}", u"", u"", 1156},
    {u"datetime", T::TimeStampType, 8, nullptr, u"", -1, -1, u"{ts '", u"'}", u"", u"", 454},
    {u"date", T::DateType, 3, nullptr, u"", -1, -1, u"{ts '", u"'}", u"", u"", 454},
    {u"time", T::TimeType, 3, nullptr, u"", -1, -1, u"{ts '", u"'}", u"", u"", 454},
    {u"year", T::Int32Type, 1, nullptr, u"", -1, -1, u"{ts '", u"'}", u"", u"", 452},
    {u"binary", T::BytesType, 255, u"binary({0})", u"Precision", -1, -1, u"0x", u"", u"", V500,
     198},
    {u"varbinary", T::VarBytesType, 254, u"varbinary({0})", u"Precision", -1, -1, u"0x", u"",
     V502, u"", 194},
    {u"varbinary", T::VarBytesType, 65533, u"varbinary({0})", u"Precision", -1, -1, u"0x", u"",
     u"", V503, 194},
    {u"char", TextCode, 255, u"char({0})", u"Precision", -1, -1, u"'", u"'", u"", V500, 454},
    {u"varchar", TextCode, 254, u"varchar({0})", u"Precision", -1, -1, u"'", u"'", V502, u"", 450},
    {u"varchar", TextCode, 65533, u"varchar({0})", u"Precision", -1, -1, u"'", u"'", u"", V503,
     450},
    {u"tinytext", TextCode, Size8, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 354},
    {u"text", TextCode, Size16, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 354},
    {u"mediumtext", TextCode, Size24, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 352},
    {u"longtext", TextCode, Size32, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 354},
    {u"tinyblob", T::BlobType, Size8, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"blob", T::BlobType, Size16, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"mediumblob", T::BlobType, Size24, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 96},
    {u"longblob", T::BlobType, Size32, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"bool", T::BooleanType, 1, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 98},
    {u"enum", TextCode, 65535, nullptr, u"", -1, -1, u"'", u"'", u"", V503, 448},
    {u"set", TextCode, 64, nullptr, u"", -1, -1, u"'", u"'", u"", V503, 456},
    {u"bit", T::VarBytesType, 8, u"bit({0})", u"Precision", -1, -1, u"", u"", u"", V503, 194},
    {u"json", TextCode, Size32, nullptr, u"", -1, -1, u"'", u"'", u"", u"", 354},
}};

// The count has to match the words here as well: a missing word would leave a null pointer at the
// end, and GetReservedWords would build a string from it. The order is not strictly alphabetical,
// JSON being last, so a binary search over this table would not work.
constexpr std::array<const char16_t*, 226> ReservedWords = {
    u"ADD", u"ALL", u"ALTER", u"ANALYZE", u"AND", u"AS", u"ASC", u"ASENSITIVE", u"BEFORE",
    u"BETWEEN", u"BIGINT", u"BINARY", u"BLOB", u"BOTH", u"BY", u"CALL", u"CASCADE", u"CASE",
    u"CHANGE", u"CHAR", u"CHARACTER", u"CHECK", u"COLLATE", u"COLUMN", u"CONDITION",
    u"CONNECTION", u"CONSTRAINT", u"CONTINUE", u"CONVERT", u"CREATE", u"CROSS",
    u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURSOR",
    u"DATABASE", u"DATABASES", u"DAY_HOUR", u"DAY_MICROSECOND", u"DAY_MINUTE", u"DAY_SECOND",
    u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT", u"DELAYED", u"DELETE", u"DESC", u"DESCRIBE",
    u"DETERMINISTIC", u"DISTINCT", u"DISTINCTROW", u"DIV", u"DOUBLE", u"DROP", u"DUAL", u"EACH",
    u"ELSE", u"ELSEIF", u"ENCLOSED", u"ESCAPED", u"EXISTS", u"EXIT", u"EXPLAIN", u"FALSE",
    u"FETCH", u"FLOAT", u"FLOAT4", u"FLOAT8", u"FOR", u"FORCE", u"FOREIGN", u"FROM",
    u"FULLTEXT", u"GOTO", u"GRANT", u"GROUP", u"HAVING", u"HIGH_PRIORITY", u"HOUR_MICROSECOND",
    u"HOUR_MINUTE", u"HOUR_SECOND", u"IF", u"IGNORE", u"IN", u"INDEX", u"INFILE", u"INNER",
    u"INOUT", u"INSENSITIVE", u"INSERT", u"INT", u"INT1", u"INT2", u"INT3", u"INT4", u"INT8",
    u"INTEGER", u"INTERVAL", u"INTO", u"IS", u"ITERATE", u"JOIN", u"KEY", u"KEYS", u"KILL",
    u"LABEL", u"LEADING", u"LEAVE", u"LEFT", u"LIKE", u"LIMIT", u"LINES", u"LOAD", u"LOCALTIME",
    u"LOCALTIMESTAMP", u"LOCK", u"LONG", u"LONGBLOB", u"LONGTEXT", u"LOOP", u"LOW_PRIORITY",
    u"MATCH", u"MEDIUMBLOB", u"MEDIUMINT", u"MEDIUMTEXT", u"MIDDLEINT", u"MINUTE_MICROSECOND",
    u"MINUTE_SECOND", u"MOD", u"MODIFIES", u"NATURAL", u"NO_WRITE_TO_BINLOG", u"NOT", u"NULL",
    u"NUMERIC", u"ON", u"OPTIMIZE", u"OPTION", u"OPTIONALLY", u"OR", u"ORDER", u"OUT", u"OUTER",
    u"OUTFILE", u"PRECISION", u"PRIMARY", u"PROCEDURE", u"PURGE", u"RAID0", u"READ", u"READS",
    u"REAL", u"REFERENCES", u"REGEXP", u"RELEASE", u"RENAME", u"REPEAT", u"REPLACE", u"REQUIRE",
    u"RESTRICT", u"RETURN", u"REVOKE", u"RIGHT", u"RLIKE", u"SCHEMA", u"SCHEMAS",
    u"SECOND_MICROSECOND", u"SELECT", u"SENSITIVE", u"SEPARATOR", u"SET", u"SHOW", u"SMALLINT",
    u"SONAME", u"SPATIAL", u"SPECIFIC", u"SQL", u"SQL_BIG_RESULT", u"SQL_CALC_FOUND_ROWS",
    u"SQL_SMALL_RESULT", u"SQLEXCEPTION", u"SQLSTATE", u"SQLWARNING", u"SSL", u"STARTING",
    u"STRAIGHT_JOIN", u"TABLE", u"TERMINATED", u"THEN", u"TINYBLOB", u"TINYINT", u"TINYTEXT",
    u"TO", u"TRAILING", u"TRIGGER", u"TRUE", u"UNDO", u"UNION", u"UNIQUE", u"UNLOCK",
    u"UNSIGNED", u"UPDATE", u"UPGRADE", u"USAGE", u"USE", u"USING", u"UTC_DATE", u"UTC_TIME",
    u"UTC_TIMESTAMP", u"VALUES", u"VARBINARY", u"VARCHAR", u"VARCHARACTER", u"VARYING", u"WHEN",
    u"WHERE", u"WHILE", u"WITH", u"WRITE", u"X509", u"XOR", u"YEAR_MONTH", u"ZEROFILL", u"JSON"};

}  // namespace

// Builds a fresh list on each call and hands its ownership to the caller, which may therefore
// alter the descriptions, as PopulateDataTypes does, without touching the constant table. Both
// varbinary rows and both varchar rows are included; no choice by server version is made here.
TDBXDataTypeDescriptions TDBXKorvelMySqlCustomMetaDataReader::GetDataTypeDescriptions() {
  // Chosen once for the whole list, so char, varchar, the text types, enum, set and json all get
  // the same code. The flag must be settled before this call, since descriptions already built
  // keep the code they were given.
  const int32_t text = FDefaultCharSetIsUnicode ? T::WideStringType : T::AnsiStringType;
  TDBXDataTypeDescriptions list;
  list.reserve(TypeRows.size());
  for (const TTypeRow& r : TypeRows)
    list.push_back(std::make_unique<TDBXDataTypeDescription>(
        r.TypeName, r.Code == TextCode ? text : r.Code, r.ColumnSize,
        r.CreateFormat ? r.CreateFormat : r.TypeName, r.CreateParameters, r.MaximumScale,
        r.MinimumScale, r.LiteralPrefix, r.LiteralSuffix, r.MaximumVersion, r.MinimumVersion,
        r.Flags));
  return list;
}

// Marks the text types as able to carry the Unicode option, then leaves the filling of hash and
// list to the base class.
void TDBXKorvelMySqlCustomMetaDataReader::PopulateDataTypes(
    TDBXDataTypeHash& hash, std::vector<const TDBXDataTypeDescription*>& list,
    TDBXDataTypeDescriptions descriptions) {
  // Either condition is enough: a Unicode default character set, or a server at or above
  // SMySqlVersion50. Otherwise the descriptions go on unmarked.
  if (FDefaultCharSetIsUnicode || CompareVersion(SMySqlVersion50) >= 0)
    for (auto& d : descriptions)
      if (d->GetDbxDataType() == T::AnsiStringType || d->GetDbxDataType() == T::WideStringType)
        d->SetUnicodeOptionSupported(true);
  // This must come last, because the move gives the descriptions away and the loop above still
  // needs them.
  TDBXBaseMetaDataReader::PopulateDataTypes(hash, list, std::move(descriptions));
}

// A name without a description gives 0 instead of an error, so a caller has to be ready for that
// code.
int32_t TDBXKorvelMySqlCustomMetaDataReader::FindDataType(std::u16string_view typeName) {
  const TDBXDataTypeDescription* d = FindDescription(typeName);
  return d ? d->GetDbxDataType() : 0;
}

// Copies the constant table into strings that belong to the caller.
std::vector<std::u16string> TDBXKorvelMySqlMetaDataReader::GetReservedWords() {
  return {ReservedWords.begin(), ReservedWords.end()};
}

}  // namespace nx
