// The in-memory record store. For now: the data-type codes carried by every
// field, parameter and attribute.
#pragma once

#include <cstdint>

namespace nx {

// ---------------------------------------------------------------------------
// Data-type codes. Codes 41 and above behave like dcUnknown.
// ---------------------------------------------------------------------------
constexpr uint16_t dcUnknown = 0;              // no type
constexpr uint16_t dcAnsiText = 1;             // 8-bit text held in the record
constexpr uint16_t dcAnsiTextRef = 2;          // 8-bit text held in the string heap
constexpr uint16_t dcWideText = 3;             // UTF-16 text held in the record
constexpr uint16_t dcWideTextRef = 4;          // UTF-16 text held in the string heap
constexpr uint16_t dcReserved5 = 5;            // reserved text kind, not convertible
constexpr uint16_t dcReserved6 = 6;            // reserved text kind, not convertible
constexpr uint16_t dcInt8 = 7;                 // signed 8-bit integer in a 16-bit slot
constexpr uint16_t dcInt16 = 8;                // signed 16-bit integer
constexpr uint16_t dcInt32 = 9;                // signed 32-bit integer
constexpr uint16_t dcInt64 = 10;               // signed 64-bit integer
constexpr uint16_t dcUInt8 = 11;               // unsigned 8-bit integer in a 16-bit slot
constexpr uint16_t dcUInt16 = 12;              // unsigned 16-bit integer
constexpr uint16_t dcUInt32 = 13;              // unsigned 32-bit integer
constexpr uint16_t dcUInt64 = 14;              // unsigned 64-bit integer
constexpr uint16_t dcSingle = 15;              // 32-bit floating point
constexpr uint16_t dcDouble = 16;              // 64-bit floating point
constexpr uint16_t dcExtended = 17;            // platform extended floating point
constexpr uint16_t dcMoney = 18;               // double reported with the money subtype
constexpr uint16_t dcCurrency = 19;            // int64 scaled by 10 000
constexpr uint16_t dcFmtBcd = 20;              // 34-byte TBcd record
constexpr uint16_t dcDate = 21;                // date as a date-time double
constexpr uint16_t dcTime = 22;                // time of day as a date-time double
constexpr uint16_t dcDateTime = 23;            // date and time as a date-time double
constexpr uint16_t dcSqlTimeStamp = 24;        // TSQLTimeStamp record
constexpr uint16_t dcSqlTimeStampOffset = 25;  // TSQLTimeStampOffset record
constexpr uint16_t dcBoolean = 26;             // Boolean in a 16-bit slot
constexpr uint16_t dcFixedBytes = 27;          // fixed-length bytes held in the record
constexpr uint16_t dcVarBytes = 28;            // variable-length bytes held in the record
constexpr uint16_t dcReserved29 = 29;          // reserved, not convertible
constexpr uint16_t dcVarBytesRef = 30;         // variable-length bytes in the string heap
constexpr uint16_t dcBlob = 31;                // binary large value (TBlob)
constexpr uint16_t dcMemo = 32;                // 8-bit text large value (TBlob)
constexpr uint16_t dcWideMemo = 33;            // UTF-16 text large value (Unicode TBlob)
constexpr uint16_t dcVariant = 34;             // any variant value (TVariantObject)
constexpr uint16_t dcObject = 35;              // structured value described by an object type
constexpr uint16_t dcReference = 36;           // reference to a structured value
constexpr uint16_t dcArray = 37;               // array; elements are child fields
constexpr uint16_t dcNestedTable = 38;         // nested table
constexpr uint16_t dcGuidText = 39;            // GUID as 38 characters of 8-bit text
constexpr uint16_t dcCursor = 40;              // cursor (a result set as a value)

}  // namespace nx
