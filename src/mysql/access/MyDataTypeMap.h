// Server type mapping: a result column's server description to a DB type
// code (one per MySQL column type as written in DDL), and a DB type code to
// the record store's data-type code.
#pragma once

#include <cstdint>

#include "mysql/client/MyCall.h"

namespace nx {

// DB type codes.
constexpr uint16_t myUnknown = 0;
constexpr uint16_t myBit = 201;
constexpr uint16_t myTiny = 202;
constexpr uint16_t myTinyUnsigned = 203;
constexpr uint16_t mySmall = 204;
constexpr uint16_t mySmallUnsigned = 205;
constexpr uint16_t myMedium = 206;
constexpr uint16_t myMediumUnsigned = 207;
constexpr uint16_t myInt = 208;
constexpr uint16_t myIntUnsigned = 209;
constexpr uint16_t myBigint = 210;
constexpr uint16_t myBigintUnsigned = 211;
constexpr uint16_t myFloat = 212;
constexpr uint16_t myDouble = 213;
constexpr uint16_t myDecimal = 214;
constexpr uint16_t myDate = 215;
constexpr uint16_t myTime = 216;
constexpr uint16_t myDatetime = 217;
constexpr uint16_t myTimestamp = 218;
constexpr uint16_t myYear = 219;
constexpr uint16_t myChar = 220;
constexpr uint16_t myVarchar = 221;
constexpr uint16_t myBinary = 222;
constexpr uint16_t myVarbinary = 223;
constexpr uint16_t myTinyblob = 224;
constexpr uint16_t myBlob = 225;
constexpr uint16_t myTinytext = 226;
constexpr uint16_t myText = 227;
constexpr uint16_t myEnum = 228;
constexpr uint16_t mySet = 229;
constexpr uint16_t myLongblob = 230;
constexpr uint16_t myMediumblob = 231;
constexpr uint16_t myLongtext = 232;
constexpr uint16_t myMediumtext = 233;
constexpr uint16_t myJSON = 234;
constexpr uint16_t myAnyText = 235;  // no server type maps to it; converted as text

// The most digits, and decimals, of a DECIMAL held as BCD (a 64-bit integer
// scaled by 10 000).
constexpr uint32_t MaxBcdPrecision = 14;
constexpr uint32_t MaxBcdScale = 4;

// "Unknown MySQL datatype (" code ")"
inline constexpr const char* SUnknownMySQLDataType = "Unknown MySQL datatype (%d)";
inline constexpr const char* SMyDataTypeMapUnit = "Orvo/MySql/Source/MyDataTypeMap";

// Maps a result column's server description to its DB type code.
class TMyConverterManager {
 public:
  TMyConverterManager() = delete;
  // lengthInChars decides among the BLOB sizes of type BLOB and GEOMETRY;
  // isServer41 is true for servers 4.1 and later. An unknown server type
  // gives myUnknown.
  static uint16_t GetDBType(TMySqlFieldType sqlType, uint32_t lengthInChars, uint32_t flags,
                            uint32_t charsetNr, bool isServer41) noexcept;
};

// The record store's data-type code of a DB type under the switches, and
// whether the value has a fixed length. length is the column's length in
// characters (for DECIMAL its digit count). An unknown DB type is an
// assertion failure.
void ConvertMySQLTypeToInternalFormat(uint16_t dbType, uint32_t length, int32_t scale,
                                      bool enableBoolean, bool optimizedBigInt, bool binaryAsString,
                                      bool useUnicode, bool enableBCD, bool enableFMTBCD,
                                      bool checkPrecision, bool isServer41, uint16_t& internalType,
                                      bool& fixed);

}  // namespace nx
