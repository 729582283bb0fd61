// The base of the MySQL client interface: the operations a class does not
// provide, the choice of the vendor's record generation, and the readers of
// the vendor's rows and column records.

#include "mysql/client/MySqlApi.h"

#include <cmath>
#include <cstring>

#include "core/MemData.h"
#include "mysql/client/MySqlErrors.h"
#include "platform/SqlTimSt.h"
#include "platform/FormatSettings.h"

namespace nx {

// Supplies default behaviour for a MySQL client interface whose concrete classes override what
// they support. Operations without a default raise EAbstractError, while a few optional queries
// give a neutral answer. CheckMySQLLib maps the client version to a structure generation, and that
// stored choice decides how column records are read and whether timeouts are set; the stored
// version text decides the bind record layout. The row readers treat a vendor row as an array of
// value pointers, nil meaning NULL. The free functions at the end turn parameter types and values
// into the field types and MYSQL_TIME records of the binary protocol.
NX_DEFINE_CLASS(TMySQLAPI, TObject)

namespace {

// Lines named by the assertion failures of this module.
constexpr int ConvertTypeLine = 555;
constexpr int ReadRowLine = 1068;
constexpr int FetchFieldLine = 1081;
constexpr int FetchLengthsLine = 1154;

// Being noreturn, it lets the stubs below have a result type without returning a value.
[[noreturn]] void Abstract() {
  throw EAbstractError();
}

[[noreturn]] void AssertAt(int line) {
  AssertFailed("Assertion failure", SMySqlApiSource, line);
}

// The value pointer of a column of a vendor row (nil for NULL).
const char* VendorValue(PMYSQL_ROW row, uint32_t fieldnr) {
  return static_cast<const char* const*>(row)[fieldnr];
}

// Copies up to the terminating zero; a null pointer and an empty text both give an empty string.
std::string CText(const char* p) {
  return p != nullptr ? std::string(p) : std::string();
}

// Normalises a vendor column record of one of the generations.
template <class TField>
TMYSQL_FIELD FieldFromVendor(const TField& f) {
  TMYSQL_FIELD r;
  r.Name = CText(f.name);
  // The members differ between generations, so each requires test is settled at compile time for
  // the given record type. A record without org_name, or with an empty one, reports the column
  // name as its original name.
  if constexpr (requires { f.org_name; }) {
    r.OrgName = CText(f.org_name);
    if (r.OrgName.empty()) r.OrgName = r.Name;
  } else {
    r.OrgName = r.Name;
  }
  r.Table = CText(f.table);
  // There is no such fallback for the table: OrgTable keeps its default when the record lacks the
  // member.
  if constexpr (requires { f.org_table; }) r.OrgTable = CText(f.org_table);
  r.Flags = f.flags;
  r.MyType = static_cast<TMySqlFieldType>(f.type);
  // Narrowed to 32 bits, whatever the width of the vendor's member.
  r.LengthInBytes = static_cast<uint32_t>(f.length);
  if constexpr (requires { f.charsetnr; }) r.CharsetNr = static_cast<int32_t>(f.charsetnr);
  r.Decimals = f.decimals;
  return r;
}

// TField must match the layout the library really uses, since p carries no type. Copying the bytes
// into a local record avoids relying on the alignment of p, and the names are copied as well.
template <class TField>
TMYSQL_FIELD FieldAt(const void* p) {
  TField f;
  std::memcpy(&f, p, sizeof f);
  return FieldFromVendor(f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations a class does not provide
// ---------------------------------------------------------------------------

uint32_t TMySQLAPI::mysql_num_fields(PMYSQL_RES) {
  Abstract();
}
void* TMySQLAPI::mysql_fetch_field_direct(PMYSQL_RES, uint32_t) {
  Abstract();
}
uint32_t TMySQLAPI::mysql_field_count(PMYSQL) {
  Abstract();
}
int64_t TMySQLAPI::mysql_affected_rows(PMYSQL) {
  Abstract();
}
int64_t TMySQLAPI::mysql_insert_id(PMYSQL) {
  Abstract();
}
// This and the three session queries below answer "nothing" instead of raising, so they can be
// asked of a class that does not track session state.
uint32_t TMySQLAPI::_mysql_server_status(PMYSQL) {
  return 0;
}
bool TMySQLAPI::_mysql_session_track(PMYSQL) {
  return false;
}
// On false the string argument is left as it was, so the result must be tested before the string
// is used.
bool TMySQLAPI::_mysql_session_charset(PMYSQL, std::string&) {
  return false;
}
bool TMySQLAPI::_mysql_session_results_charset(PMYSQL, std::string&) {
  return false;
}
uint32_t TMySQLAPI::mysql_warning_count(PMYSQL) {
  Abstract();
}
uint32_t TMySQLAPI::mysql_errno(PMYSQL) {
  Abstract();
}
std::u16string TMySQLAPI::mysql_error(PMYSQL) {
  Abstract();
}
std::u16string TMySQLAPI::mysql_info(PMYSQL) {
  Abstract();
}
uint32_t TMySQLAPI::mysql_thread_id(PMYSQL) {
  Abstract();
}
std::u16string TMySQLAPI::mysql_character_set_name(PMYSQL) {
  Abstract();
}
PMYSQL TMySQLAPI::mysql_init(PMYSQL) {
  Abstract();
}
// Reports 0 without using its arguments; they take effect only in a class that overrides it.
int32_t TMySQLAPI::mysql_ssl_set(PMYSQL, const std::u16string&, const std::u16string&,
                                 const std::u16string&, const std::u16string&,
                                 const std::u16string&) {
  return 0;
}
PMYSQL TMySQLAPI::mysql_real_connect(PMYSQL, const std::u16string&, const std::u16string&,
                                     const std::u16string&, const std::u16string&, uint32_t,
                                     const std::u16string&, uint32_t) {
  Abstract();
}
void TMySQLAPI::mysql_close(PMYSQL) {
  Abstract();
}
int32_t TMySQLAPI::mysql_select_db(PMYSQL, const std::u16string&) {
  Abstract();
}
int32_t TMySQLAPI::mysql_real_query(PMYSQL, const char*, uint32_t) {
  Abstract();
}
int32_t TMySQLAPI::mysql_kill(PMYSQL, uint32_t) {
  Abstract();
}
int32_t TMySQLAPI::mysql_ping(PMYSQL) {
  Abstract();
}
std::u16string TMySQLAPI::mysql_get_server_info(PMYSQL) {
  Abstract();
}
std::u16string TMySQLAPI::mysql_get_client_info() {
  Abstract();
}
std::u16string TMySQLAPI::mysql_get_host_info(PMYSQL) {
  Abstract();
}
PMYSQL_RES TMySQLAPI::mysql_use_result(PMYSQL) {
  Abstract();
}
int32_t TMySQLAPI::mysql_options(PMYSQL, TMySqlOption, int32_t&) {
  Abstract();
}
int32_t TMySQLAPI::mysql_options(PMYSQL, TMySqlOption, const std::u16string&) {
  Abstract();
}
void TMySQLAPI::mysql_free_result(PMYSQL_RES) {
  Abstract();
}
PMYSQL_ROW TMySQLAPI::mysql_fetch_row(PMYSQL_RES) {
  Abstract();
}
TMyCULong* TMySQLAPI::mysql_fetch_lengths(PMYSQL_RES) {
  Abstract();
}
int32_t TMySQLAPI::mysql_server_init(int32_t, char**, char**) {
  Abstract();
}
void TMySQLAPI::mysql_server_end() {
  Abstract();
}
PMYSQL_STMT TMySQLAPI::mysql_stmt_init(PMYSQL) {
  Abstract();
}
int32_t TMySQLAPI::mysql_stmt_prepare(PMYSQL_STMT, const char*, uint32_t) {
  Abstract();
}
int32_t TMySQLAPI::mysql_stmt_execute(PMYSQL_STMT) {
  Abstract();
}
uint32_t TMySQLAPI::mysql_stmt_param_count(PMYSQL_STMT) {
  Abstract();
}
uint8_t TMySQLAPI::mysql_stmt_bind_param(PMYSQL_STMT, void*) {
  Abstract();
}
uint8_t TMySQLAPI::mysql_stmt_bind_result(PMYSQL_STMT, void*) {
  Abstract();
}
uint32_t TMySQLAPI::mysql_stmt_field_count(PMYSQL_STMT) {
  Abstract();
}
uint8_t TMySQLAPI::mysql_stmt_close(PMYSQL_STMT) {
  Abstract();
}
uint8_t TMySQLAPI::mysql_stmt_free_result(PMYSQL_STMT) {
  Abstract();
}
uint32_t TMySQLAPI::mysql_stmt_errno(PMYSQL_STMT) {
  Abstract();
}
std::u16string TMySQLAPI::mysql_stmt_error(PMYSQL_STMT) {
  Abstract();
}
int32_t TMySQLAPI::mysql_stmt_fetch(PMYSQL_STMT) {
  Abstract();
}
int32_t TMySQLAPI::mysql_stmt_fetch_column(PMYSQL_STMT, void*, uint32_t, uint32_t) {
  Abstract();
}
uint8_t TMySQLAPI::mysql_stmt_send_long_data(PMYSQL_STMT, uint32_t, const void*, uint32_t) {
  Abstract();
}
PMYSQL_RES TMySQLAPI::mysql_stmt_result_metadata(PMYSQL_STMT) {
  Abstract();
}
PMYSQL_RES TMySQLAPI::mysql_stmt_param_metadata(PMYSQL_STMT) {
  Abstract();
}
int64_t TMySQLAPI::mysql_stmt_affected_rows(PMYSQL_STMT) {
  Abstract();
}
uint8_t TMySQLAPI::mysql_more_results(PMYSQL) {
  Abstract();
}
int32_t TMySQLAPI::mysql_next_result(PMYSQL) {
  Abstract();
}
int32_t TMySQLAPI::mysql_stmt_next_result(PMYSQL_STMT) {
  Abstract();
}
int32_t TMySQLAPI::_mysql_stmt_execute(PMYSQL_STMT, TNxCommand*, bool) {
  Abstract();
}
// Drops the last argument and forwards, so a class that implements just _mysql_stmt_execute is
// reached through both entries.
int32_t TMySQLAPI::_mysql_stmt_execute_cp(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode,
                                          uint32_t) {
  return _mysql_stmt_execute(pstmt, Command, Unicode);
}
void TMySQLAPI::_mysql_stmt_fetch_lengths(PMYSQL_ROW, TLenArr&) {
  Abstract();
}
void* TMySQLAPI::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT, uint32_t) {
  Abstract();
}

// ---------------------------------------------------------------------------
// The library
// ---------------------------------------------------------------------------

bool TMySQLAPI::LoadedMySQLLib() {
  // By default there is no external library to manage: it counts as loaded, and loading and
  // freeing do nothing.
  return true;
}
void TMySQLAPI::LoadMySQLLib() {}
void TMySQLAPI::FreeMySQLLib() {}

void TMySQLAPI::CheckMySQLLib() {
  // Raises EAbstractError in a class that does not override mysql_get_client_info.
  const std::u16string ver = mysql_get_client_info();
  const TMyVersion v = DecodeVersion(ver);
  TClientStructVer structVer;
  switch (v.Major) {
    case 3:
      structVer = cv3;
      break;
    case 4:
      // 4.0.x gives cv4, 4.1.0 gives cv410 and 4.1.1 gives cv411: release 0 has a record layout of
      // its own.
      if (v.Minor == 0)
        structVer = cv4;
      else
        structVer = v.Release == 0 ? cv410 : cv411;
      break;
    // These major versions share the cv411 layout. A new major number needs a case here, or the
    // check raises.
    case 5:
    case 6:
    case 10:
      structVer = cv411;
      break;
    default:
      throw Exception(SInvalidClientVersion);
  }
  // Reached only for a recognised version, so a failed check leaves the stored version and
  // generation unchanged.
  SetClientVersion(ver, structVer);
}

void TMySQLAPI::SetClientVersion(const std::u16string& Ver, TClientStructVer StructVer) {
  // Connections of other threads read both on every call while this one
  // connects: what the library told at its load is written once and left
  // alone when a later connect learns the same again.
  if (FClientVer != Ver) FClientVer = Ver;
  if (FClientStructVer != StructVer) FClientStructVer = StructVer;
}

void TMySQLAPI::SetTimeout(PMYSQL pmysql, int32_t Timeout) {
  // For the generations cv3 and cv4 the request is silently ignored.
  if (FClientStructVer != cvDirect && FClientStructVer != cv410 && FClientStructVer != cv411)
    return;
  // 365 days of 86400 seconds. It stands in for a Timeout of 0, which here means practically no
  // limit.
  constexpr int32_t OneYear = 31536000;
  int32_t value = Timeout == 0 ? OneYear : Timeout;
  mysql_options(pmysql, MYSQL_OPT_READ_TIMEOUT, value);
  // Set again because mysql_options takes the value by non-const reference and may have changed
  // it.
  value = Timeout == 0 ? OneYear : Timeout;
  mysql_options(pmysql, MYSQL_OPT_WRITE_TIMEOUT, value);
}

// ---------------------------------------------------------------------------
// Vendor rows and records
// ---------------------------------------------------------------------------

PMYSQL_ROW TMySQLAPI::_mysql_read_row(PMYSQL_RES, int32_t) {
  // Has no usable default: a class whose rows are read this way must override it.
  AssertAt(ReadRowLine);
}

int32_t TMySQLAPI::_mysql_fetch_options(PMYSQL_RES, TMySqlFecthOption, int32_t) {
  return 0;
}

TMYSQL_FIELD TMySQLAPI::_mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr, bool) {
  const void* p = mysql_fetch_field_direct(pres, fieldnr);
  if (p == nullptr) AssertAt(FetchFieldLine);
  // The generation must already have been set by CheckMySQLLib or SetClientVersion, because a
  // wrong one would read members at wrong offsets. cvDirect has no vendor record and ends in the
  // exception, so such a class needs its own override.
  switch (FClientStructVer) {
    case cv3:
      return FieldAt<MYSQL_FIELD_cv3>(p);
    case cv4:
      return FieldAt<MYSQL_FIELD_cv4>(p);
    case cv410:
      return FieldAt<MYSQL_FIELD_cv410>(p);
    case cv411:
      return FieldAt<MYSQL_FIELD_cv411>(p);
    default:
      throw Exception(SInvalidClientVersion);
  }
}

void TMySQLAPI::_mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& Lens) {
  const uint32_t n = mysql_num_fields(pres);
  // The caller sizes Lens beforehand. It may be longer than the column count, in which case the
  // surplus entries keep their values.
  if (Lens.size() < n) AssertAt(FetchLengthsLine);
  const TMyCULong* lens = mysql_fetch_lengths(pres);
  // No lengths without a current row.
  if (lens == nullptr) AssertAt(FetchLengthsLine);
  // Copied element by element because the vendor's lengths have another integer type than Lens.
  for (uint32_t i = 0; i < n; ++i) Lens[i] = static_cast<int32_t>(lens[i]);
}

// An empty value has a non-null pointer, so only this test tells NULL from an empty string.
bool TMySQLAPI::_mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) {
  return VendorValue(row, fieldnr) == nullptr;
}

// Returns the row's own pointer, not a copy, so it is usable only as long as the row is. NULL
// gives nullptr.
void* TMySQLAPI::_mysql_fetch_value_ptr(PMYSQL_RES, PMYSQL_ROW row, uint32_t fieldnr) {
  return const_cast<char*>(VendorValue(row, fieldnr));
}

void TMySQLAPI::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, TBytes& Buff,
                                           int32_t Off, int32_t Len) {
  const char* src = VendorValue(row, fieldnr);
  // For NULL the buffer stays untouched, so the caller has to check for NULL separately.
  if (src != nullptr) Marshal::Copy(src, Buff, Off, Len);
}

void TMySQLAPI::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                           int32_t Len) {
  const char* src = VendorValue(row, fieldnr);
  // Copies exactly Len bytes, zeros included, so binary values survive; Len must not exceed the
  // value's length. The test for a positive Len also keeps a negative one from becoming a huge
  // size_t.
  if (src != nullptr && Len > 0) std::memcpy(pBuff, src, static_cast<size_t>(Len));
}

// pBuff needs room for Len + 1 characters, because the terminator is written after the text. With
// Len = 3, "abcd" becomes "abc" and a zero. NULL gives an empty string.
void TMySQLAPI::_mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, char* pBuff,
                                          int32_t Len) {
  const char* src = VendorValue(row, fieldnr);
  int32_t i = 0;
  for (; src != nullptr && i < Len && src[i] != '\0'; ++i) pBuff[i] = src[i];
  pBuff[i] = '\0';
}

void* TMySQLAPI::_mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr, int32_t& Off,
                                        int32_t) {
  // A vendor row points straight at each value, so the offset is zero.
  Off = 0;
  return const_cast<char*>(VendorValue(row, fieldnr));
}

// Ends at the first zero byte and gives the same empty string for NULL and for empty text. Binary
// values need the readers that take a length.
std::string TMySQLAPI::_mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) {
  return CText(VendorValue(row, fieldnr));
}

// The row reference is left unchanged: values arrive in the buffers bound to the statement.
int32_t TMySQLAPI::_mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW&) {
  return mysql_stmt_fetch(pstmt);
}

// ---------------------------------------------------------------------------
// Bind records
// ---------------------------------------------------------------------------

void* TMySQLAPI::PinBinds(TMYSQL_BINDS& bnds, int32_t index, TMYSQL_BINDS503& scratch) {
  // A statement without parameters or columns binds nothing, so an empty list is accepted for
  // index 0 and passed on as a null pointer.
  if (bnds.empty() && index == 0) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= bnds.size())
    throw ArgumentException("Invalid bind record number");
  const TMyVersion v = DecodeVersion(FClientVer);
  // Picks the layout by version: 5.0.2 still takes the caller's records as they are, while 5.0.3
  // and 5.1.0 take the converted ones. The version text must have been stored before.
  if (!(v.Major >= 5 && (v.Minor >= 1 || v.Release >= 3))) return &bnds[static_cast<size_t>(index)];

  // All records are converted, not just the one at index, because the bind calls pass the first
  // record of a whole array. Value initialisation zeroes the members that have no counterpart.
  scratch.assign(bnds.size(), MYSQL_BIND503{});
  for (size_t i = 0; i < bnds.size(); ++i) {
    const MYSQL_BIND& s = bnds[i];
    MYSQL_BIND503& d = scratch[i];
    d.length = s.length;
    d.is_null = s.is_null;
    d.buffer = s.buffer;
    d.buffer_type = s.buffer_type;
    d.buffer_length = s.buffer_length;
    // Some members change their names between the layouts: inter_buffer becomes row_ptr,
    // internal_length becomes length_value and internal_is_null becomes is_null_value.
    d.row_ptr = s.inter_buffer;
    d.offset = s.offset;
    d.length_value = s.internal_length;
    d.pack_length = s.pack_length;
    d.is_unsigned = s.is_unsigned;
    d.long_data_used = s.long_data_used;
    d.is_null_value = s.internal_is_null;
    d.store_param_func = s.store_param_func;
    d.fetch_result = s.fetch_result;
    d.skip_result = s.skip_result;
  }
  // Points into scratch, so the caller must keep scratch alive and unresized while the pointer is
  // in use.
  return &scratch[static_cast<size_t>(index)];
}

uint8_t TMySQLAPI::_mysql_stmt_bind_param(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds) {
  // Declared outside the vendor call because PinBinds may return a pointer into it.
  TMYSQL_BINDS503 scratch;
  return mysql_stmt_bind_param(pstmt, PinBinds(bnds, 0, scratch));
}

uint8_t TMySQLAPI::_mysql_stmt_bind_result(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds) {
  TMYSQL_BINDS503 scratch;
  return mysql_stmt_bind_result(pstmt, PinBinds(bnds, 0, scratch));
}

int32_t TMySQLAPI::_mysql_stmt_fetch_column(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds,
                                            uint32_t column, uint32_t offset) {
  TMYSQL_BINDS503 scratch;
  // The column number is used twice: to select the bind record, and to tell the library which
  // column to fetch.
  return mysql_stmt_fetch_column(pstmt, PinBinds(bnds, static_cast<int32_t>(column), scratch),
                                 column, offset);
}

// ---------------------------------------------------------------------------
// Module routines
// ---------------------------------------------------------------------------

TMySqlFieldType ConvertInternalTypeMySQLFormat(uint16_t DataType) {
  // Currency and BCD travel as text, which keeps their decimals exact. Byte and blob types are
  // strings here too, unlike in StmtParamFieldType, which gives FIELD_TYPE_BLOB for them.
  switch (DataType) {
    case dcUnknown:
    case dcAnsiText:
    case dcAnsiTextRef:
    case dcWideText:
    case dcWideTextRef:
    case dcCurrency:
    case dcFmtBcd:
    case dcFixedBytes:
    case dcVarBytes:
    case dcVarBytesRef:
    case dcBlob:
    case dcMemo:
    case dcWideMemo:
      return FIELD_TYPE_VAR_STRING;
    case dcInt8:
    case dcBoolean:
      return FIELD_TYPE_TINY;
    case dcInt16:
    // An unsigned type takes the next wider signed one, since 255 does not fit a signed byte.
    // dcUInt16 and dcUInt32 follow the same rule below.
    case dcUInt8:
      return FIELD_TYPE_SHORT;
    case dcInt32:
    case dcUInt16:
      return FIELD_TYPE_LONG;
    case dcInt64:
    case dcUInt32:
    case dcUInt64:
      return FIELD_TYPE_LONGLONG;
    case dcSingle:
    case dcDouble:
    case dcMoney:
      return FIELD_TYPE_DOUBLE;
    case dcDate:
      return FIELD_TYPE_DATE;
    case dcTime:
      return FIELD_TYPE_TIME;
    case dcDateTime:
      return FIELD_TYPE_DATETIME;
    default:
      AssertFailed(Format(SInvalidInternalFieldType, static_cast<unsigned>(DataType), static_cast<int>(DataType)), SMySqlApiSource,
                   ConvertTypeLine);
  }
}

std::string BCDParamDescToStr(const Variant& Value, uint16_t DataType) {
  // Currency is converted through the currency type first, so the text has that type's precision
  // and not that of the variant's own type.
  std::u16string s =
      DataType == dcCurrency ? VarToStr(Variant::FromCurrency(Value.AsCurrency())) : VarToStr(Value);
  const char16_t sep = GetFormatSettings()->DecimalSeparator;
  // The text follows the local format settings, but SQL needs a point: "12,5" becomes "12.5".
  if (sep != u'.') {
    const size_t p = s.find(sep);
    if (p != std::u16string::npos) s[p] = u'.';
  }
  return UnicodeToAnsi(s);
}

// ---------------------------------------------------------------------------
// Parameters in the binary format
// ---------------------------------------------------------------------------

namespace {

// Raises a MySQL exception where ConvertInternalTypeMySQLFormat fails an assertion.
[[noreturn]] void NoStmtParamType(uint16_t DataType) {
  throw EMySqlException(
      Format(SInvalidInternalFieldType, static_cast<unsigned>(DataType), static_cast<int>(DataType)));
}

bool IsVariantObject(const Variant& v) noexcept {
  return v.VarType() == varByRef;
}

}  // namespace

// Unwraps one level of TVariantObject. The result is a reference into that object or to Value
// itself, so neither may be a temporary that ends before the result is used.
const Variant& StmtParamContent(uint16_t DataType, const Variant& Value) {
  if (DataType == dcVariant && IsVariantObject(Value))
    if (auto* obj = dynamic_cast<TVariantObject*>(TSharedObject::FromVariant(Value)))
      return obj->Value();
  return Value;
}

uint16_t StmtParamDataType(uint16_t DataType, const Variant& Value) {
  // Only dcVariant is resolved from the value; a declared type wins, whatever the variant holds.
  if (DataType != dcVariant) return DataType;
  const Variant& v = StmtParamContent(DataType, Value);
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      return dcUnknown;
    // The 32-bit unsigned kind fits into dcInt64 as well, so only varUInt64 needs a type of its
    // own.
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
      return dcInt64;
    case varUInt64:
      return dcUInt64;
    case varSingle:
    case varDouble:
      return dcDouble;
    case varCurrency:
      return dcCurrency;
    case varDate:
      return dcDateTime;
    case varBoolean:
      return dcBoolean;
    case varString:
      return dcAnsiText;
    case varOleStr:
    case varUString:
      return dcWideText;
    case varFMTBcd:
      return dcFmtBcd;
    case varSQLTimeStamp:
      return dcSqlTimeStamp;
    case varByteArray:
      return dcVarBytes;
    case varByRef:
      // After unwrapping, a blob is the one object that can be sent, its Unicode flag choosing
      // text or bytes. Other objects end in the exception below.
      if (auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v)))
        return blob->IsUnicode() ? dcWideMemo : dcBlob;
      break;
    default:
      break;
  }
  NoStmtParamType(DataType);
}

// Expects a type already resolved by StmtParamDataType: dcVariant has no case here and raises.
TMySqlFieldType StmtParamFieldType(uint16_t DataType) {
  switch (DataType) {
    case dcUnknown:
    case dcAnsiText:
    case dcWideText:
    case dcMemo:
    case dcWideMemo:
    case dcCurrency:
    case dcFmtBcd:
      return FIELD_TYPE_VAR_STRING;
    case dcFixedBytes:
    case dcVarBytes:
    case dcBlob:
      return FIELD_TYPE_BLOB;
    case dcInt8:
    case dcBoolean:
      return FIELD_TYPE_TINY;
    case dcInt16:
    case dcUInt8:
      return FIELD_TYPE_SHORT;
    case dcInt32:
    case dcUInt16:
      return FIELD_TYPE_LONG;
    case dcInt64:
    case dcUInt32:
    case dcUInt64:
      return FIELD_TYPE_LONGLONG;
    case dcSingle:
    case dcDouble:
    case dcMoney:
      return FIELD_TYPE_DOUBLE;
    case dcDate:
      return FIELD_TYPE_DATE;
    case dcTime:
      return FIELD_TYPE_TIME;
    case dcDateTime:
    case dcSqlTimeStamp:
      return FIELD_TYPE_DATETIME;
    default:
      NoStmtParamType(DataType);
  }
}

// The smaller unsigned types are sent in wider signed fields, so only the 64-bit one needs the
// flag.
bool StmtParamUnsigned(uint16_t DataType) noexcept {
  return DataType == dcUInt64;
}

TDateTime ParamDateTime(const Variant& Value) {
  const TVarType type = Value.VarType();
  // A blank timestamp becomes MyZeroDate, which ParamToMYSQL_TIME turns into the all-zero date.
  if (type == varSQLTimeStamp && IsSQLTimeStampBlank(Value.AsSQLTimeStamp())) return MyZeroDate;
  if (type == varSQLTimeStampOffset && IsSQLTimeStampOffsetBlank(Value.AsSQLTimeStampOffset()))
    return MyZeroDate;
  return Value.AsDateTime();
}

MYSQL_TIME ParamToMYSQL_TIME(uint16_t DataType, TDateTime Value) {
  constexpr int64_t DayMSecs = 86400000;
  MYSQL_TIME t{};
  // Set before the early returns, so even an all-zero value says which kind it is.
  t.time_type = DataType == dcDate   ? MYSQL_TIMESTAMP_DATE
                : DataType == dcTime ? MYSQL_TIMESTAMP_TIME
                                     : MYSQL_TIMESTAMP_DATETIME;
  // The zero date (and a value no literal has) stays all zeros.
  if (Value == MyZeroDate || !std::isfinite(Value)) return t;
  if (DataType == dcTime) {
    // The limit is in days. A billion days is 8.64e16 milliseconds, which fits int64_t, and the
    // day count fits 32 bits.
    if (std::fabs(Value) > 1e9) return t;
    int64_t ms = std::llround(Value * MSecsPerDay);
    // The sign is kept apart and the parts are taken from the magnitude: -1.5 gives neg = 1, day 1
    // and hour 12.
    if (ms < 0) {
      t.neg = 1;
      ms = -ms;
    }
    t.day = static_cast<uint32_t>(ms / DayMSecs);
    // Whole days stay in t.day, so the hour is at most 23. The remainder 5025250 gives 1:23:45 and
    // 250000 microseconds.
    ms %= DayMSecs;
    t.hour = static_cast<uint32_t>(ms / 3600000);
    t.minute = static_cast<uint32_t>(ms / 60000 % 60);
    t.second = static_cast<uint32_t>(ms / 1000 % 60);
    t.second_part = static_cast<TMyCULong>(ms % 1000) * 1000;
    return t;
  }
  const double whole = std::trunc(Value);
  int64_t day = static_cast<int64_t>(whole);
  // The fraction counts forward from midnight even for negative values: -1.25 is 6:00 on day -1,
  // not 18:00 on the day before. A plain date drops its time here.
  int64_t ms = DataType == dcDate ? 0 : std::llround(std::fabs(Value - whole) * MSecsPerDay);
  // Rounding can reach a full day: a fraction of 0.999999999 gives 86400000 ms. Without the carry
  // the hour would be 24; with it the value is midnight of the next day.
  if (ms >= DayMSecs) {
    ms -= DayMSecs;
    ++day;
  }
  uint16_t y, m, d;
  DecodeDate(static_cast<TDateTime>(day), y, m, d);
  t.year = y;
  t.month = m;
  t.day = d;
  t.hour = static_cast<uint32_t>(ms / 3600000);
  t.minute = static_cast<uint32_t>(ms / 60000 % 60);
  t.second = static_cast<uint32_t>(ms / 1000 % 60);
  // second_part is in microseconds, while the value was rounded to milliseconds, so the last three
  // digits are zero.
  t.second_part = static_cast<TMyCULong>(ms % 1000) * 1000;
  return t;
}

}  // namespace nx
