/* The framework's side of the contract with a driver library: the flat C
 * interface the framework resolves by name after loading the library, and
 * the records that cross it. Plain C, included by the driver library, by
 * the framework stand-in and by the test harness.
 *
 * Handles are untyped pointers. Texts are zero-terminated UTF-16
 * (char16_t, never wchar_t). Ordinals, types, subtypes, flags and other
 * small numbers are 32-bit; sizes, precisions, offsets, lengths and row
 * counts 64-bit. Every function returns a result code from 0 to 65535 in a
 * 32-bit integer.
 */
#ifndef NX_PLATFORM_DBXFLAT_H
#define NX_PLATFORM_DBXFLAT_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
/* Both spellings check at compile time and carry a message, so the layout checks further down hold
   for C and C++ includers alike and cost nothing at run time. */
#define DBX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#define DBX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Driver, connection, command, reader and transaction handles all share this one type, so the
   compiler accepts a reader where a command is expected. The prefix of a function and the note
   above its group tell which kind it needs. */
typedef void* DBXHandle;
typedef int32_t DBXResult;

/* Result codes. */
#define DBX_OK 0
#define DBX_INVALIDHANDLE 4
#define DBX_NOTSUPPORTED 5
#define DBX_NOSUCHPARAMETER 8
#define DBX_INVALIDPARAM 9
#define DBX_EOF 10
#define DBX_INVALIDUSRPASS 12
#define DBX_INVALIDLEN 14
#define DBX_INVALIDISOLATIONLEVEL 15
#define DBX_NODATA 100
/* The highest code in the agreed range. It does not fit a signed 16-bit integer, where the same
   bits would read as -1, so a caller must keep results in the full 32 bits before comparing. */
#define DBX_VENDORERROR 65535

/* The trace callback: (callback handle, trace category, text); its result
 * is not used. */
typedef int32_t (*DBXTraceCallback)(void* CallbackHandle, int32_t TraceCategory,
                                    const char16_t* Text);

/* The framework's unsigned 32-bit integer, 64 bits wide in its Linux build. */
#ifdef _WIN32
typedef uint32_t DBXLongWord;
#else
/* This branch covers every target without _WIN32, and it changes the transaction record: 3 * 8 + 1
   = 25 bytes here against 3 * 4 + 1 = 13 on Windows. Both sides of the interface must be built
   with the same width. */
typedef uint64_t DBXLongWord;
#endif

#pragma pack(push, 1)
/* A transaction's description (packed). */
typedef struct DBXTransactionDesc {
  DBXLongWord TransactionID;
  DBXLongWord GlobalID;
  uint8_t IsolationLevel;
  /* Lies right after the one-byte level, so it is not aligned to its size. Access it through the
     record: a plain DBXLongWord pointer to it would not have the alignment that type requires. */
  DBXLongWord CustomIsolation;
} DBXTransactionDesc;
#pragma pack(pop)

/* A binary-coded decimal: precision, sign bit and scale (low 6 bits), then
 * two digits a byte. */
typedef struct DBXBcd {
  /* The number of digits in use; thirty-two bytes with two digits each cap it at 64. */
  uint8_t Precision;
  /* Six bits hold a scale from 0 to 63. For -12.34 the precision is 4, the scale 2 and the sign
     bit is set, so this byte must be masked before it serves as a scale. */
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
} DBXBcd;

/* The SQL time stamp record (the fraction in milliseconds). */
typedef struct DBXSQLTimeStamp {
  int16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  /* Six 16-bit fields fill 12 bytes, so this 32-bit field is aligned without padding and the
     record needs no packing. Half a second is 500. */
  uint32_t Fractions;
} DBXSQLTimeStamp;

/* The same with the offset from UTC. */
typedef struct DBXSQLTimeStampOffset {
  int16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  /* Signed, as is the minute field, so an offset behind UTC can be given. The pair starts at byte
     16, right after the fields shared with DBXSQLTimeStamp. */
  int16_t TimeZoneHour;
  int16_t TimeZoneMinute;
} DBXSQLTimeStampOffset;

/* Confirms that the packing took effect: with 64-bit fields, natural alignment would round the
   record up from 25 to 32 bytes, and driver and framework could then disagree about its layout. */
DBX_STATIC_ASSERT(sizeof(DBXTransactionDesc) == 3 * sizeof(DBXLongWord) + 1, "transaction desc");
DBX_STATIC_ASSERT(offsetof(DBXTransactionDesc, GlobalID) == sizeof(DBXLongWord), "GlobalID");
DBX_STATIC_ASSERT(offsetof(DBXTransactionDesc, IsolationLevel) == 2 * sizeof(DBXLongWord),
                  "IsolationLevel");
/* Only packing gives this offset: natural alignment would move the field from byte 17 to byte 24
   with the 64-bit width, or from 9 to 12 with the 32-bit one. */
DBX_STATIC_ASSERT(offsetof(DBXTransactionDesc, CustomIsolation) == 2 * sizeof(DBXLongWord) + 1,
                  "CustomIsolation");
DBX_STATIC_ASSERT(sizeof(DBXBcd) == 34, "bcd size");
DBX_STATIC_ASSERT(offsetof(DBXBcd, Fraction) == 2, "bcd digits");
DBX_STATIC_ASSERT(sizeof(DBXSQLTimeStamp) == 16, "time stamp size");
DBX_STATIC_ASSERT(offsetof(DBXSQLTimeStamp, Second) == 10, "time stamp seconds");
DBX_STATIC_ASSERT(offsetof(DBXSQLTimeStamp, Fractions) == 12, "time stamp fraction");
DBX_STATIC_ASSERT(sizeof(DBXSQLTimeStampOffset) == 20, "time stamp offset size");
DBX_STATIC_ASSERT(offsetof(DBXSQLTimeStampOffset, TimeZoneHour) == 16, "time zone hour");

/* The older generation's driver entry functions: (vendor library, a text not
 * read, driver out-value). */
typedef int32_t (*DBXGetDriverFunc)(const char16_t* VendorLib, const char16_t* ResourceFile,
                                    DBXHandle* Driver);
/* The three entry functions share the signature of DBXGetDriverFunc: DBXHandle is void*, so void**
   and DBXHandle* are the same type. A caller can keep whichever it picked in one pointer, and a
   change to the signature has to be made in all of them and in the typedef. */
int32_t getSQLDriverMySQL(const char16_t* VendorLib, const char16_t* ResourceFile, void** Driver);
int32_t getSQLDriverMySQLDirect(const char16_t* VendorLib, const char16_t* ResourceFile,
                                void** Driver);
int32_t getSQLDriverMySQLEmbedded(const char16_t* VendorLib, const char16_t* ResourceFile,
                                  void** Driver);

/* Loader and driver. */
DBXResult DBXLoader_GetDriver(int32_t Count, const char16_t* const* Names,
                              const char16_t* const* Values, void* ErrorMessage,
                              DBXHandle* Driver);
DBXResult DBXDriver_CreateConnection(DBXHandle Driver, DBXHandle* Connection);
/* The caller owns the buffer and states its capacity in MaxLength. There is no out-value for the
   length written, so the end of the text is found by its zero terminator. */
DBXResult DBXDriver_GetVersion(DBXHandle Driver, char16_t* Version, int32_t MaxLength);

/* Connection. */
DBXResult DBXConnection_Connect(DBXHandle Connection, int32_t Count, const char16_t* const* Names,
                                const char16_t* const* Values);
DBXResult DBXConnection_Disconnect(DBXHandle Connection);
/* CallbackHandle comes back as the first argument of the callback. Since the callback is a plain
   function pointer, this is how it can reach the object that should receive the text. */
DBXResult DBXConnection_SetCallbackEvent(DBXHandle Connection, void* CallbackHandle,
                                         DBXTraceCallback Callback);
DBXResult DBXConnection_CreateCommand(DBXHandle Connection, const char16_t* CommandType,
                                      DBXHandle* Command);
DBXResult DBXConnection_GetMetaData(DBXHandle Connection, DBXHandle* MetaData);
/* Here the out-handle stands before an input, while the other functions that create a handle put
   it last. The handle it yields is the second argument of DBXConnection_Commit and
   DBXConnection_Rollback. */
DBXResult DBXConnection_BeginTransaction(DBXHandle Connection, DBXHandle* Transaction,
                                         int32_t IsolationLevel);
DBXResult DBXConnection_Commit(DBXHandle Connection, DBXHandle Transaction);
DBXResult DBXConnection_Rollback(DBXHandle Connection, DBXHandle Transaction);
DBXResult DBXConnection_GetIsolation(DBXHandle Connection, int32_t* IsolationLevel);
DBXResult DBXConnection_GetVendorProperty(DBXHandle Connection, const char16_t* Name,
                                          char16_t* Value, int32_t MaxLength);

/* Command and its parameter row (the command handle itself). */
DBXResult DBXCommand_CreateParameterRow(DBXHandle Command, DBXHandle* Row);
DBXResult DBXCommand_Prepare(DBXHandle Command, const char16_t* SQL, int32_t Count);
/* Takes no SQL of its own, so the text has to come from DBXCommand_Prepare beforehand;
   DBXCommand_ExecuteImmediate carries its text with the call. */
DBXResult DBXCommand_Execute(DBXHandle Command, DBXHandle* Reader);
DBXResult DBXCommand_ExecuteImmediate(DBXHandle Command, const char16_t* SQL, DBXHandle* Reader);
DBXResult DBXCommand_GetNextReader(DBXHandle Command, DBXHandle* Reader);
DBXResult DBXCommand_GetRowsAffected(DBXHandle Command, int64_t* Rows);
DBXResult DBXCommand_SetMaxBlobSize(DBXHandle Command, int64_t MaxBlobSize);
DBXResult DBXCommand_SetRowSetSize(DBXHandle Command, int64_t RowSetSize);
DBXResult DBXCommand_GetParameterCount(DBXHandle Command, int32_t* Count);
/* The out-values differ in width: Size and Precision are 64-bit, the other four 32-bit. When the
   function is resolved by name, no linker or loader compares signatures, so the declarations on
   both sides have to match exactly. */
DBXResult DBXCommand_GetParameterType(DBXHandle Command, int32_t Ordinal, int32_t* DBXType,
                                      int32_t* DBXSubType, int64_t* Size, int64_t* Precision,
                                      int32_t* Scale, int32_t* Nullable);
DBXResult DBXParameterRow_SetParameterType(DBXHandle Row, int32_t Ordinal, const char16_t* Name,
                                           int32_t ChildPosition, int32_t ParamDirection,
                                           int32_t DBXType, int32_t DBXSubType, int64_t Size,
                                           int64_t Precision, int32_t Scale);

/* Reader. */
DBXResult DBXReader_GetColumnCount(DBXHandle Reader, int32_t* Count);
/* Name comes without a capacity, so its buffer must already be large enough for the column's name
   and the terminator. Length and Precision are 64-bit, the other numbers 32-bit. */
DBXResult DBXReader_GetColumnMetadata(DBXHandle Reader, int32_t Ordinal, char16_t* Name,
                                      int32_t* ColumnType, int32_t* ColumnSubType,
                                      int64_t* Length, int64_t* Precision, int32_t* Scale,
                                      int32_t* Flags);
/* There is no out-value, so whether a row was reached can show only in the result code; a caller
   has to check it before using the row getters. */
DBXResult DBXReader_Next(DBXHandle Reader);

/* Row getters: a reader's current row, or a command's output parameters.
 * IsNull: not 0 for a null value. */
DBXResult DBXRow_GetString(DBXHandle Row, int32_t Ordinal, char* Value, int32_t* IsNull);
DBXResult DBXRow_GetWideString(DBXHandle Row, int32_t Ordinal, char16_t* Value, int32_t* IsNull);
/* A boolean crosses as a 32-bit integer, so its width does not depend on how either side sizes its
   own boolean type. */
DBXResult DBXRow_GetBoolean(DBXHandle Row, int32_t Ordinal, int32_t* Value, int32_t* IsNull);
/* Zero is an ordinary value here, so a null has to be told from IsNull and not from Value. The
   same goes for the other numeric getters. */
DBXResult DBXRow_GetUInt8(DBXHandle Row, int32_t Ordinal, uint8_t* Value, int32_t* IsNull);
DBXResult DBXRow_GetInt8(DBXHandle Row, int32_t Ordinal, int8_t* Value, int32_t* IsNull);
DBXResult DBXRow_GetInt16(DBXHandle Row, int32_t Ordinal, int16_t* Value, int32_t* IsNull);
DBXResult DBXRow_GetInt32(DBXHandle Row, int32_t Ordinal, int32_t* Value, int32_t* IsNull);
DBXResult DBXRow_GetInt64(DBXHandle Row, int32_t Ordinal, int64_t* Value, int32_t* IsNull);
DBXResult DBXRow_GetSingle(DBXHandle Row, int32_t Ordinal, float* Value, int32_t* IsNull);
DBXResult DBXRow_GetDouble(DBXHandle Row, int32_t Ordinal, double* Value, int32_t* IsNull);
DBXResult DBXRow_GetBcd(DBXHandle Row, int32_t Ordinal, DBXBcd* Value, int32_t* IsNull);
DBXResult DBXRow_GetTimeStamp(DBXHandle Row, int32_t Ordinal, DBXSQLTimeStamp* Value,
                              int32_t* IsNull);
DBXResult DBXRow_GetTimeStampOffset(DBXHandle Row, int32_t Ordinal, DBXSQLTimeStampOffset* Value,
                                    int32_t* IsNull);
/* Milliseconds since midnight. */
DBXResult DBXRow_GetTime(DBXHandle Row, int32_t Ordinal, int32_t* Value, int32_t* IsNull);
/* Days; day 1 is 1 January of year 1. */
DBXResult DBXRow_GetDate(DBXHandle Row, int32_t Ordinal, int32_t* Value, int32_t* IsNull);
/* Value holds LastIndex + 1 bytes. */
DBXResult DBXRow_GetFixedBytes(DBXHandle Row, int32_t Ordinal, uint8_t* Value, int32_t LastIndex,
                               int32_t* IsNull);
/* Gives the total with which to size a buffer and which can be passed on as Length of
   DBXRow_GetBytes. There Length marks where reading ends, not how many bytes to read: BlobOffset
   100 and Length 150 ask for 50 bytes. */
DBXResult DBXRow_GetByteLength(DBXHandle Row, int32_t Ordinal, int64_t* Length, int32_t* IsNull);
/* Reads Length - BlobOffset bytes of the value from BlobOffset into
 * Value[ValueOffset...]; Value holds LastIndex + 1 bytes. */
DBXResult DBXRow_GetBytes(DBXHandle Row, int32_t Ordinal, int64_t BlobOffset, uint8_t* Value,
                          int64_t LastIndex, int64_t ValueOffset, int64_t Length,
                          int64_t* ReadLength, int32_t* IsNull);
DBXResult DBXRow_GetObjectTypeName(DBXHandle Row, int32_t Ordinal, char16_t* Value,
                                   int32_t MaxLength);

/* Parameter setters (command handle). */
DBXResult DBXWritableRow_SetNull(DBXHandle Row, int32_t Ordinal);
DBXResult DBXWritableRow_SetString(DBXHandle Row, int32_t Ordinal, const char* Value,
                                   int64_t Length);
DBXResult DBXWritableRow_SetWideString(DBXHandle Row, int32_t Ordinal, const char16_t* Value,
                                       int64_t Length);
DBXResult DBXWritableRow_SetBoolean(DBXHandle Row, int32_t Ordinal, int32_t Value);
DBXResult DBXWritableRow_SetUInt8(DBXHandle Row, int32_t Ordinal, uint8_t Value);
DBXResult DBXWritableRow_SetInt8(DBXHandle Row, int32_t Ordinal, int8_t Value);
DBXResult DBXWritableRow_SetInt16(DBXHandle Row, int32_t Ordinal, int16_t Value);
DBXResult DBXWritableRow_SetInt32(DBXHandle Row, int32_t Ordinal, int32_t Value);
DBXResult DBXWritableRow_SetInt64(DBXHandle Row, int32_t Ordinal, int64_t Value);
DBXResult DBXWritableRow_SetDouble(DBXHandle Row, int32_t Ordinal, double Value);
DBXResult DBXWritableRow_SetSingle(DBXHandle Row, int32_t Ordinal, float Value);
DBXResult DBXWritableRow_SetBcd(DBXHandle Row, int32_t Ordinal, const DBXBcd* Value);
DBXResult DBXWritableRow_SetTimeStamp(DBXHandle Row, int32_t Ordinal,
                                      const DBXSQLTimeStamp* Value);
DBXResult DBXWritableRow_SetTimeStampOffset(DBXHandle Row, int32_t Ordinal,
                                            const DBXSQLTimeStampOffset* Value);
DBXResult DBXWritableRow_SetTime(DBXHandle Row, int32_t Ordinal, int32_t Value);
DBXResult DBXWritableRow_SetDate(DBXHandle Row, int32_t Ordinal, int32_t Value);
/* Count bytes in Value; those from ValueOffset on are the value. */
DBXResult DBXWritableRow_SetBytes(DBXHandle Row, int32_t Ordinal, int64_t BlobOffset,
                                  const uint8_t* Value, int64_t Count, int64_t ValueOffset);

/* Any handle. The message buffer holds the length + 1 units. */
DBXResult DBXBase_GetErrorMessageLength(DBXHandle Handle, int32_t* Length);
/* Needs DBXBase_GetErrorMessageLength first, since no capacity is passed: a length of 20 calls for
   a buffer of 21 units, which is 42 bytes. */
DBXResult DBXBase_GetErrorMessage(DBXHandle Handle, char16_t* Message);
DBXResult DBXBase_Close(DBXHandle Handle);

/* Every flat function, for tables resolved by name: X(name). */
#define DBX_FLAT_FUNCTIONS(X)          \
  X(DBXLoader_GetDriver)               \
  X(DBXDriver_CreateConnection)        \
  X(DBXDriver_GetVersion)              \
  X(DBXConnection_Connect)             \
  X(DBXConnection_Disconnect)          \
  X(DBXConnection_SetCallbackEvent)    \
  X(DBXConnection_CreateCommand)       \
  X(DBXConnection_GetMetaData)         \
  X(DBXConnection_BeginTransaction)    \
  X(DBXConnection_Commit)              \
  X(DBXConnection_Rollback)            \
  X(DBXConnection_GetIsolation)        \
  X(DBXConnection_GetVendorProperty)   \
  X(DBXCommand_CreateParameterRow)     \
  X(DBXCommand_Prepare)                \
  X(DBXCommand_Execute)                \
  X(DBXCommand_ExecuteImmediate)       \
  X(DBXCommand_GetNextReader)          \
  X(DBXCommand_GetRowsAffected)        \
  X(DBXCommand_SetMaxBlobSize)         \
  X(DBXCommand_SetRowSetSize)          \
  X(DBXCommand_GetParameterCount)      \
  X(DBXCommand_GetParameterType)       \
  X(DBXParameterRow_SetParameterType)  \
  X(DBXReader_GetColumnCount)          \
  X(DBXReader_GetColumnMetadata)       \
  X(DBXReader_Next)                    \
  X(DBXRow_GetString)                  \
  X(DBXRow_GetWideString)              \
  X(DBXRow_GetBoolean)                 \
  X(DBXRow_GetUInt8)                   \
  X(DBXRow_GetInt8)                    \
  X(DBXRow_GetInt16)                   \
  X(DBXRow_GetInt32)                   \
  X(DBXRow_GetInt64)                   \
  X(DBXRow_GetSingle)                  \
  X(DBXRow_GetDouble)                  \
  X(DBXRow_GetBcd)                     \
  X(DBXRow_GetTimeStamp)               \
  X(DBXRow_GetTimeStampOffset)         \
  X(DBXRow_GetTime)                    \
  X(DBXRow_GetDate)                    \
  X(DBXRow_GetFixedBytes)              \
  X(DBXRow_GetByteLength)              \
  X(DBXRow_GetBytes)                   \
  X(DBXRow_GetObjectTypeName)          \
  X(DBXWritableRow_SetNull)            \
  X(DBXWritableRow_SetString)          \
  X(DBXWritableRow_SetWideString)      \
  X(DBXWritableRow_SetBoolean)         \
  X(DBXWritableRow_SetUInt8)           \
  X(DBXWritableRow_SetInt8)            \
  X(DBXWritableRow_SetInt16)           \
  X(DBXWritableRow_SetInt32)           \
  X(DBXWritableRow_SetInt64)           \
  X(DBXWritableRow_SetDouble)          \
  X(DBXWritableRow_SetSingle)          \
  X(DBXWritableRow_SetBcd)             \
  X(DBXWritableRow_SetTimeStamp)       \
  X(DBXWritableRow_SetTimeStampOffset) \
  X(DBXWritableRow_SetTime)            \
  X(DBXWritableRow_SetDate)            \
  X(DBXWritableRow_SetBytes)           \
  X(DBXBase_GetErrorMessageLength)     \
  X(DBXBase_GetErrorMessage)           \
  X(DBXBase_Close)

/* The driver entry functions, likewise. */
#define DBX_ENTRY_FUNCTIONS(X) \
  X(getSQLDriverMySQL)         \
  X(getSQLDriverMySQLDirect)   \
  X(getSQLDriverMySQLEmbedded)

#ifdef __cplusplus
}
#endif

#endif
