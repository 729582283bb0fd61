// Types shared by the three MySQL client interfaces (vendor client library,
// embedded server, Direct engine) and the MySQL data-access classes: handles,
// enumerations, column descriptions, the vendor's bind and date-time records,
// server version decoding and the character-set table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"

namespace nx {

// ---------------------------------------------------------------------------
// Handles: untyped pointers. Client and embedded modes pass the vendor
// library's structures; the Direct mode passes its own session, result set,
// statement and row objects.
// ---------------------------------------------------------------------------
using PMYSQL = void*;       // connection
using PMYSQL_RES = void*;   // result
using PMYSQL_STMT = void*;  // prepared statement
using PMYSQL_ROW = void*;   // row

// An object reference as a handle and back; the value is not changed.
template <class T>
inline void* ObjToIntPtr(T* obj) noexcept {
  return static_cast<void*>(obj);
}
template <class T>
inline T* IntPtrToObj(void* handle) noexcept {
  return static_cast<T*>(handle);
}

// The C library's unsigned long as the vendor libraries declare it: the
// width of length cells and of several record members (8 bytes on 64-bit
// Linux).
using TMyCULong = unsigned long;
static_assert(sizeof(TMyCULong) == sizeof(void*), "LP64 layout of the vendor records");

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

// Generation of the record layouts the loaded vendor library uses.
enum TClientStructVer : uint8_t { cvDirect = 0, cv3 = 1, cv4 = 2, cv410 = 3, cv411 = 4 };

// The protocol's column type code.
using TMySqlFieldType = uint8_t;
constexpr TMySqlFieldType FIELD_TYPE_DECIMAL = 0;
constexpr TMySqlFieldType FIELD_TYPE_TINY = 1;
constexpr TMySqlFieldType FIELD_TYPE_SHORT = 2;
constexpr TMySqlFieldType FIELD_TYPE_LONG = 3;
constexpr TMySqlFieldType FIELD_TYPE_FLOAT = 4;
constexpr TMySqlFieldType FIELD_TYPE_DOUBLE = 5;
constexpr TMySqlFieldType FIELD_TYPE_NULL = 6;
constexpr TMySqlFieldType FIELD_TYPE_TIMESTAMP = 7;
constexpr TMySqlFieldType FIELD_TYPE_LONGLONG = 8;
constexpr TMySqlFieldType FIELD_TYPE_INT24 = 9;
constexpr TMySqlFieldType FIELD_TYPE_DATE = 10;
constexpr TMySqlFieldType FIELD_TYPE_TIME = 11;
constexpr TMySqlFieldType FIELD_TYPE_DATETIME = 12;
constexpr TMySqlFieldType FIELD_TYPE_YEAR = 13;
constexpr TMySqlFieldType FIELD_TYPE_NEWDATE = 14;
constexpr TMySqlFieldType FIELD_TYPE_VARCHAR = 15;
constexpr TMySqlFieldType FIELD_TYPE_BIT = 16;
constexpr TMySqlFieldType FIELD_TYPE_JSON = 245;
constexpr TMySqlFieldType FIELD_TYPE_NEWDECIMAL = 246;
constexpr TMySqlFieldType FIELD_TYPE_ENUM = 247;
constexpr TMySqlFieldType FIELD_TYPE_SET = 248;
constexpr TMySqlFieldType FIELD_TYPE_TINY_BLOB = 249;
constexpr TMySqlFieldType FIELD_TYPE_MEDIUM_BLOB = 250;
constexpr TMySqlFieldType FIELD_TYPE_LONG_BLOB = 251;
constexpr TMySqlFieldType FIELD_TYPE_BLOB = 252;
constexpr TMySqlFieldType FIELD_TYPE_VAR_STRING = 253;
constexpr TMySqlFieldType FIELD_TYPE_STRING = 254;
constexpr TMySqlFieldType FIELD_TYPE_GEOMETRY = 255;

// Column flags of the protocol.
constexpr uint32_t UNSIGNED_FLAG = 32;
constexpr uint32_t BINARY_FLAG = 128;
constexpr uint32_t ENUM_FLAG = 256;
constexpr uint32_t SET_FLAG = 2048;
// Column flag that the Direct engine adds to numeric columns.
constexpr uint32_t NUM_FLAG = 0x8000;

// The character-set number of binary strings.
constexpr int32_t BinaryCharsetNr = 63;

enum TMySqlFecthOption : uint8_t { foKeepRowCount = 0 };

// Numbered as the vendor's option numbers.
enum TMySqlOption : uint8_t {
  MYSQL_OPT_CONNECT_TIMEOUT = 0,
  MYSQL_OPT_COMPRESS = 1,
  MYSQL_OPT_NAMED_PIPE = 2,
  MYSQL_INIT_COMMAND = 3,
  MYSQL_READ_DEFAULT_FILE = 4,
  MYSQL_READ_DEFAULT_GROUP = 5,
  MYSQL_SET_CHARSET_DIR = 6,
  MYSQL_SET_CHARSET_NAME = 7,
  MYSQL_OPT_LOCAL_INFILE = 8,
  MYSQL_OPT_PROTOCOL = 9,
  MYSQL_SHARED_MEMORY_BASE_NAME = 10,
  MYSQL_OPT_READ_TIMEOUT = 11,
  MYSQL_OPT_WRITE_TIMEOUT = 12,
  MYSQL_OPT_USE_RESULT = 13,
  MYSQL_OPT_USE_REMOTE_CONNECTION = 14,
  MYSQL_OPT_USE_EMBEDDED_CONNECTION = 15,
  MYSQL_OPT_GUESS_CONNECTION = 16,
  MYSQL_SET_CLIENT_IP = 17,
  MYSQL_SECURE_AUTH = 18,
  MYSQL_SERVER_PUBLIC_KEY = 35,
  MYSQL_ENABLE_CLEARTEXT_PLUGIN = 36,
  // The Direct engine's own (the client library has no such option): the
  // server's RSA public key may be asked for over a connection without TLS.
  MYSQL_OPT_GET_SERVER_PUBLIC_KEY = 200,
};

enum MYSQL_PROTOCOL_TYPE : uint8_t {
  MYSQL_PROTOCOL_DEFAULT = 0,
  MYSQL_PROTOCOL_TCP = 1,
  MYSQL_PROTOCOL_SOCKET = 2,
  MYSQL_PROTOCOL_PIPE = 3,
  MYSQL_PROTOCOL_MEMORY = 4,
  MYSQL_PROTOCOL_SSL = 5,
};

// State of a Direct session.
enum TMySqlStatus : uint8_t { msReady = 0, msGetResult = 1, msUseResult = 2 };

// State of a Direct prepared statement.
enum TPrepStmtState : uint8_t { psUnknown = 0, psPrepare = 1, psExecute = 2 };

// The protocol's command byte (the ordinal is the byte sent).
enum TServerCommand : uint8_t {
  scSleep = 0,
  scQuit = 1,
  scInitDb = 2,
  scQuery = 3,
  scFieldList = 4,
  scCreateDb = 5,
  scDropDb = 6,
  scRefresh = 7,
  scShutdown = 8,
  scStatistics = 9,
  scProcessInfo = 10,
  scConnect = 11,
  scProcessKill = 12,
  scDebug = 13,
  scPing = 14,
  scTime = 15,
  scDelayedInsert = 16,
  scChangeUser = 17,
  scBunLogDump = 18,
  scTableDump = 19,
  scConnectOut = 20,
  scRegisterSlave = 21,
  scPrepare = 22,
  scExecute = 23,
  scLongData = 24,
  scCloseStmt = 25,
  // MariaDB: one prepared statement run for every row of an array of
  // parameter values.
  scBulkExecute = 0xFA,
};

// ---------------------------------------------------------------------------
// Column descriptions
// ---------------------------------------------------------------------------

// One column description, normalised from whatever the interface delivers.
struct TMYSQL_FIELD {
  std::string Name;
  std::string OrgName;  // never empty: falls back to Name
  std::string Table;
  std::string OrgTable;
  uint32_t Flags = 0;
  TMySqlFieldType MyType = 0;
  uint32_t LengthInBytes = 0;
  int32_t CharsetNr = 0;  // 0 when the layout has none
  uint32_t Decimals = 0;
};

// The Direct engine's column record.
struct TMySqlFieldInfo {
  std::string Name;
  std::string OrgName;
  std::string Table;
  std::string OrgTable;
  std::string Database;
  std::string DefaultValue;
  uint32_t Length = 0;
  int32_t Scale = 0;
  int32_t MaxLength = 0;
  int32_t Flags = 0;
  int32_t CharsetNr = 0;
  TMySqlFieldType MyType = 0;
};
using TMySqlFieldInfos = std::vector<TMySqlFieldInfo>;

// Numeric columns: year, and every type code up to 9 except a timestamp,
// which counts only with the numeric lengths 14 and 8.
bool IsNumField(TMySqlFieldType MyType, uint32_t Length) noexcept;

// Builds the record and adds NUM_FLAG to Flags for numeric columns.
TMySqlFieldInfo MySqlFieldInfo(std::string Name, std::string OrgName, std::string Table,
                               std::string OrgTable, std::string Database,
                               std::string DefaultValue, uint32_t Length, int32_t Scale,
                               int32_t MaxLength, int32_t Flags, int32_t CharsetNr,
                               TMySqlFieldType MyType);

// ---------------------------------------------------------------------------
// The vendor's records, laid out as the vendor's C declarations lay them out
// on this platform (64-bit Linux: pointers and unsigned long 8 bytes).
// ---------------------------------------------------------------------------

// Bind record of client libraries before 5.0.3; the form every caller of
// the interface builds.
struct MYSQL_BIND {
  TMyCULong* length;
  uint8_t* is_null;
  void* buffer;
  uint32_t buffer_type;  // a TMySqlFieldType
  TMyCULong buffer_length;
  uint8_t* inter_buffer;
  TMyCULong offset;
  TMyCULong internal_length;
  uint32_t param_number;
  uint32_t pack_length;
  uint8_t is_unsigned;
  uint8_t long_data_used;
  uint8_t internal_is_null;
  void* store_param_func;
  void* fetch_result;
  void* skip_result;
};
static_assert(sizeof(MYSQL_BIND) == 104);

// Bind record of client libraries from 5.0.3 on, in the member order of the
// MariaDB Connector/C that this platform's libraries are built from.
struct MYSQL_BIND503 {
  TMyCULong* length;
  uint8_t* is_null;
  void* buffer;
  uint8_t* error;
  uint8_t* row_ptr;
  void* store_param_func;
  void* fetch_result;
  void* skip_result;
  TMyCULong buffer_length;
  TMyCULong offset;
  TMyCULong length_value;
  uint32_t flags;
  uint32_t pack_length;
  uint32_t buffer_type;  // a TMySqlFieldType
  uint8_t error_value;
  uint8_t is_unsigned;
  uint8_t long_data_used;
  uint8_t is_null_value;
  void* extension;
};
static_assert(sizeof(MYSQL_BIND503) == 112);

using TMYSQL_BINDS = std::vector<MYSQL_BIND>;
using TMYSQL_BINDS503 = std::vector<MYSQL_BIND503>;

// The vendor's date-time record.
struct MYSQL_TIME {
  uint32_t year, month, day, hour, minute, second;
  TMyCULong second_part;  // microseconds
  uint8_t neg;
  uint32_t time_type;  // 1: date and time
};
static_assert(sizeof(MYSQL_TIME) == 40);

constexpr uint32_t MYSQL_TIMESTAMP_DATE = 0;
constexpr uint32_t MYSQL_TIMESTAMP_DATETIME = 1;
constexpr uint32_t MYSQL_TIMESTAMP_TIME = 2;

// The date-time value of 0100-01-01: a date, time or date-time parameter
// holding it stands for MySQL's zero date.
constexpr TDateTime MyZeroDate = -657434.0;

// Fills the record from a date-time value (fraction = milliseconds * 1000).
void DateTimeToMYSQL_TIME(TDateTime Value, MYSQL_TIME& Time);

// The vendor's column description records, one per generation; the base
// interface reads the members it needs from them.
struct MYSQL_FIELD_cv3 {  // 3.23
  char* name;
  char* table;
  char* def;
  uint32_t type;
  uint32_t length;
  uint32_t max_length;
  uint32_t flags;
  uint32_t decimals;
};
struct MYSQL_FIELD_cv4 {  // 4.0
  char* name;
  char* table;
  char* org_table;
  char* db;
  char* def;
  TMyCULong length;
  TMyCULong max_length;
  uint32_t flags;
  uint32_t decimals;
  uint32_t type;
};
struct MYSQL_FIELD_cv410 {  // 4.1.0
  char* name;
  char* org_name;
  char* table;
  char* org_table;
  char* db;
  char* def;
  TMyCULong length;
  TMyCULong max_length;
  uint32_t name_length, org_name_length, table_length, org_table_length, db_length, def_length;
  uint32_t flags;
  uint32_t decimals;
  uint32_t charsetnr;
  uint32_t type;
};
struct MYSQL_FIELD_cv411 {  // 4.1.1 and later, MariaDB Connector/C
  char* name;
  char* org_name;
  char* table;
  char* org_table;
  char* db;
  char* catalog;
  char* def;
  TMyCULong length;
  TMyCULong max_length;
  uint32_t name_length, org_name_length, table_length, org_table_length, db_length,
      catalog_length, def_length;
  uint32_t flags;
  uint32_t decimals;
  uint32_t charsetnr;
  uint32_t type;
  void* extension;
};
static_assert(sizeof(MYSQL_FIELD_cv411) == 128);

// ---------------------------------------------------------------------------
// Direct rows
// ---------------------------------------------------------------------------

// One column value of a Direct row: Length bytes at Buffer + Offset of the
// row (Offset 0 means no value).
struct TMySqlBind {
  bool IsNull = false;
  int32_t Offset = 0;
  int32_t Length = 0;
};

// The values of one Direct row; the engine sets Buffer to the row's bytes.
class TMySqlBinds {
 public:
  explicit TMySqlBinds(int32_t Len) : Items(static_cast<size_t>(Len < 0 ? 0 : Len)) {}
  std::vector<TMySqlBind> Items;
  uint8_t* Buffer = nullptr;
};

// ---------------------------------------------------------------------------
// Further types of the interface
// ---------------------------------------------------------------------------
using TLenArr = std::vector<int32_t>;
using TMyLogEvent = std::function<void(const std::u16string&)>;
using TMyDialogAuthPluginEvent = std::function<std::u16string(const std::u16string& Question)>;

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

// A version text split into its three numbers. MariaDB's "5.5.5-" prefix
// (sent to old clients) is skipped; IsMariaDB is set when the text names
// MariaDB. A text without three numeric parts raises EConvertError.
struct TMyVersion {
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Release = 0;
  bool IsMariaDB = false;
};
TMyVersion DecodeVersion(std::string_view Version);
TMyVersion DecodeVersion(std::u16string_view Version);
// Whether a server of this version has the four-byte utf8mb4 (5.5.3 on).
bool HasUtf8mb4(const TMyVersion& Version) noexcept;
// Whether SET NAMES with a character set gives the collation whose number
// the table below holds for it (the set's classic default), so that the
// number in the handshake response sets up the session as SET NAMES would:
// MySQL before 8.0 and MariaDB before 11.0, 4.1 and later.
bool SetNamesGivesTableCollation(const TMyVersion& Version) noexcept;

// The character-set table: number and bytes per character of a character
// set name (exact, case-sensitive). 0 and 1 for an empty or unknown name.
int32_t GetCharSetID(std::string_view CharSet) noexcept;
int32_t GetCharSetWidth(std::string_view CharSet) noexcept;
// The code page that text of a character set converts with (case-blind;
// "utf8mb3" is "utf8"); 0 for a set that no code page here matches.
uint32_t GetCharSetCodePage(std::string_view CharSet) noexcept;
// 8-bit text of the ANSI code page in code page CodePage. Bytes that are no
// text of the ANSI code page (they would not convert back) are kept as
// they are: they can only be meant as bytes.
std::string AnsiTextToCodePage(uint32_t CodePage, std::string_view Bytes);

}  // namespace nx
