/*
 * Checks two type mappings against tables of expected results. The first turns a column
 * description from the server (type code, length, flags, character set, server generation) into a
 * DB type; the second turns a DB type with its length, scale and connection switches into an
 * internal format and a fixed-length mark. The tables are independent: the second starts from DB
 * types written by hand, so an error in the first mapping does not disturb its results. A last
 * test checks the exception raised for DB types that the second mapping does not know.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/MemData.h"
#include "mysql/access/MyDataTypeMap.h"
#include "platform/SysUtils.h"

namespace nx {
namespace {

// Column flags and character sets of the server's descriptions.
constexpr uint32_t fUns = UNSIGNED_FLAG;
constexpr uint32_t fBin = BINARY_FLAG;
constexpr uint32_t fEnum = ENUM_FLAG;
constexpr uint32_t fSet = SET_FLAG;
constexpr uint32_t csBinary = 63;
constexpr uint32_t csUtf8mb4 = 45;
constexpr uint32_t csLatin1 = 8;

// One row for GetDBType: five arguments in call order, then the expected result. Rows are filled
// by position, so a new or moved field means changing every row.
struct DBTypeCase {
  TMySqlFieldType SQLType;
  // Picks the size class for FIELD_TYPE_BLOB and FIELD_TYPE_GEOMETRY. With binary data, 255 gives
  // myTinyblob, 256 to 65535 myBlob, 65536 myMediumblob and 16777216 myLongblob.
  uint32_t LengthInChars;
  uint32_t Flags;
  // Bytes and text are told apart by this together with the BINARY flag: a VAR_STRING is
  // myVarbinary only with both csBinary and fBin, and either one alone leaves it myVarchar.
  uint32_t CharsetNr;
  // When false, the character set no longer turns a BLOB into text: a TINY_BLOB with fBin and
  // csUtf8mb4 is myTinyblob, while a 4.1 server gives myTinytext.
  bool IsServer41;
  uint16_t DBType;
};

// Rows with two flags pin the order of the decisions. For FIELD_TYPE_STRING, fBin with csBinary
// wins over fEnum and gives myBinary, and fEnum wins over fSet. The size limits are covered on
// both sides, so keep such pairs together when editing.
const DBTypeCase kDBType[] = {
    {FIELD_TYPE_DECIMAL, 10, 0, csBinary, true, myDecimal},
    {FIELD_TYPE_NEWDECIMAL, 10, fUns, csBinary, true, myDecimal},
    {FIELD_TYPE_TINY, 4, 0, csBinary, true, myTiny},
    {FIELD_TYPE_TINY, 3, fUns, csBinary, true, myTinyUnsigned},
    {FIELD_TYPE_SHORT, 6, 0, csBinary, true, mySmall},
    {FIELD_TYPE_SHORT, 5, fUns, csBinary, true, mySmallUnsigned},
    {FIELD_TYPE_INT24, 9, 0, csBinary, true, myMedium},
    {FIELD_TYPE_INT24, 8, fUns, csBinary, true, myMediumUnsigned},
    {FIELD_TYPE_LONG, 11, 0, csBinary, true, myInt},
    {FIELD_TYPE_LONG, 10, fUns, csBinary, true, myIntUnsigned},
    {FIELD_TYPE_LONGLONG, 20, 0, csBinary, true, myBigint},
    {FIELD_TYPE_LONGLONG, 20, fUns, csBinary, true, myBigintUnsigned},
    {FIELD_TYPE_FLOAT, 12, 0, csBinary, true, myFloat},
    {FIELD_TYPE_FLOAT, 12, fUns, csBinary, true, myFloat},
    {FIELD_TYPE_DOUBLE, 22, 0, csBinary, true, myDouble},
    {FIELD_TYPE_NULL, 0, fBin, csBinary, true, myVarchar},
    {FIELD_TYPE_TIMESTAMP, 19, fBin, csBinary, true, myTimestamp},
    {FIELD_TYPE_DATE, 10, fBin, csBinary, true, myDate},
    {FIELD_TYPE_NEWDATE, 10, 0, csBinary, true, myDate},
    {FIELD_TYPE_TIME, 10, fBin, csBinary, true, myTime},
    {FIELD_TYPE_DATETIME, 19, fBin, csBinary, true, myDatetime},
    {FIELD_TYPE_YEAR, 4, fUns, csBinary, true, myYear},
    {FIELD_TYPE_BIT, 1, fUns, csBinary, true, myBit},
    {FIELD_TYPE_JSON, 1073741823, 0, csUtf8mb4, true, myJSON},
    {FIELD_TYPE_ENUM, 5, 0, csUtf8mb4, true, myEnum},
    {FIELD_TYPE_SET, 5, 0, csUtf8mb4, true, mySet},
    // Strings: binary only in the binary character set.
    {FIELD_TYPE_VAR_STRING, 10, 0, csUtf8mb4, true, myVarchar},
    {FIELD_TYPE_VAR_STRING, 10, fBin, csUtf8mb4, true, myVarchar},  // utf8mb4_bin
    {FIELD_TYPE_VAR_STRING, 10, fBin, csBinary, true, myVarbinary},
    {FIELD_TYPE_VAR_STRING, 10, 0, csBinary, true, myVarchar},  // no BINARY flag
    {FIELD_TYPE_VARCHAR, 10, fBin, csBinary, true, myVarbinary},
    {FIELD_TYPE_VARCHAR, 10, 0, csLatin1, true, myVarchar},
    {FIELD_TYPE_STRING, 10, 0, csUtf8mb4, true, myChar},
    {FIELD_TYPE_STRING, 10, fBin, csBinary, true, myBinary},
    {FIELD_TYPE_STRING, 10, fBin | fEnum, csBinary, true, myBinary},
    {FIELD_TYPE_STRING, 5, fEnum, csUtf8mb4, true, myEnum},
    {FIELD_TYPE_STRING, 5, fSet, csUtf8mb4, true, mySet},
    {FIELD_TYPE_STRING, 5, fEnum | fSet, csUtf8mb4, true, myEnum},
    // The BLOB and TEXT families.
    {FIELD_TYPE_TINY_BLOB, 255, fBin, csBinary, true, myTinyblob},
    {FIELD_TYPE_TINY_BLOB, 255, 0, csUtf8mb4, true, myTinytext},
    {FIELD_TYPE_TINY_BLOB, 255, fBin, csUtf8mb4, true, myTinytext},
    {FIELD_TYPE_TINY_BLOB, 255, fBin, csUtf8mb4, false, myTinyblob},  // before 4.1
    {FIELD_TYPE_MEDIUM_BLOB, 16777215, fBin, csBinary, true, myMediumblob},
    {FIELD_TYPE_MEDIUM_BLOB, 16777215, 0, csLatin1, true, myMediumtext},
    {FIELD_TYPE_LONG_BLOB, 4294967295u, fBin, csBinary, true, myLongblob},
    {FIELD_TYPE_LONG_BLOB, 4294967295u, fBin, csLatin1, true, myLongtext},
    {FIELD_TYPE_LONG_BLOB, 4294967295u, fBin, csLatin1, false, myLongblob},
    // BLOB and GEOMETRY by length.
    {FIELD_TYPE_BLOB, 255, fBin, csBinary, true, myTinyblob},
    {FIELD_TYPE_BLOB, 255, 0, csUtf8mb4, true, myTinytext},
    {FIELD_TYPE_BLOB, 256, fBin, csBinary, true, myBlob},
    {FIELD_TYPE_BLOB, 65535, fBin, csBinary, true, myBlob},
    {FIELD_TYPE_BLOB, 65535, fBin, 33, true, myText},
    {FIELD_TYPE_BLOB, 65535, fBin, 33, false, myBlob},
    {FIELD_TYPE_BLOB, 65536, fBin, csBinary, true, myMediumblob},
    {FIELD_TYPE_BLOB, 16777215, 0, csUtf8mb4, true, myMediumtext},
    {FIELD_TYPE_BLOB, 16777216, fBin, csBinary, true, myLongblob},
    {FIELD_TYPE_BLOB, 4294967295u, 0, csUtf8mb4, true, myLongtext},
    {FIELD_TYPE_GEOMETRY, 4294967295u, fBin, csBinary, true, myLongblob},
    {FIELD_TYPE_GEOMETRY, 255, fBin, csBinary, true, myTinyblob},
    // Codes no server column has.
    {17, 10, 0, csBinary, true, myUnknown},
    {244, 10, 0, csBinary, true, myUnknown},
};

TEST(MyDataTypeMap, GetDBType) {
  for (const DBTypeCase& c : kDBType) {
    // All rows share one expectation, so the trace is what tells which row failed. EXPECT_EQ does
    // not stop the loop, and one run reports every wrong row.
    SCOPED_TRACE("type " + std::to_string(c.SQLType) + " length " +
                 std::to_string(c.LengthInChars) + " flags " + std::to_string(c.Flags) +
                 " charset " + std::to_string(c.CharsetNr) + (c.IsServer41 ? "" : " (4.0)"));
    EXPECT_EQ(TMyConverterManager::GetDBType(c.SQLType, c.LengthInChars, c.Flags, c.CharsetNr,
                                             c.IsServer41),
              c.DBType);
  }
}

// Bits for ConvCase::Switches. Each value must stay a separate power of two, because rows combine
// them with | and the test takes them apart with &.
enum : unsigned {
  sBoolean = 1,
  sOptBigInt = 2,
  sBinAsStr = 4,
  sUnicode = 8,
  sBCD = 16,
  sFMTBCD = 32,
  sCheckPrec = 64,
  // Stored inverted, so that a row with 0 means a 4.1 server. An unsigned BIGINT of length 20 is
  // dcUInt64 with 0 and dcInt64 with this bit.
  sOld = 128,  // a server before 4.1
};

struct ConvCase {
  uint16_t DBType;
  // Matters only for some types. With sOptBigInt, BIT(31) still fits a signed 32-bit integer and
  // gives dcInt32, while BIT(32) needs dcInt64; for myBigint the step lies between 11 and 12.
  uint32_t Length;
  // Nonzero only in DECIMAL rows.
  int32_t Scale;
  unsigned Switches;
  uint16_t Internal;
  // True for the CHAR, BINARY, ENUM and SET rows. It does not depend on the format: myBinary stays
  // fixed when sBinAsStr turns it into text.
  bool Fixed;
};

// The DECIMAL rows trace a fallback chain. With sCheckPrec, sBCD and sFMTBCD, 14 digits with scale
// 4 give dcCurrency; 15 digits, or 10 digits with scale 5, go on to dcFmtBcd. Without sFMTBCD, the
// 15-digit rows end at dcDouble.
const ConvCase kConv[] = {
    {myBit, 1, 0, 0, dcInt64, false},
    {myBit, 1, 0, sBoolean, dcInt64, false},  // BIT(1) is no Boolean
    {myBit, 31, 0, sOptBigInt, dcInt32, false},
    {myBit, 32, 0, sOptBigInt, dcInt64, false},
    {myBit, 64, 0, sOptBigInt, dcInt64, false},
    {myTiny, 1, 0, sBoolean, dcBoolean, false},
    {myTiny, 4, 0, sBoolean, dcInt8, false},
    {myTiny, 1, 0, 0, dcInt8, false},
    {myTinyUnsigned, 1, 0, 0, dcUInt8, false},
    {myTinyUnsigned, 1, 0, sBoolean, dcBoolean, false},
    {mySmall, 6, 0, 0, dcInt16, false},
    {mySmallUnsigned, 5, 0, 0, dcUInt16, false},
    {myMedium, 9, 0, 0, dcInt32, false},
    {myMediumUnsigned, 8, 0, 0, dcInt32, false},
    {myInt, 11, 0, 0, dcInt32, false},
    {myIntUnsigned, 10, 0, 0, dcUInt32, false},
    {myBigint, 11, 0, sOptBigInt, dcInt32, false},
    {myBigint, 12, 0, sOptBigInt, dcInt64, false},
    {myBigint, 20, 0, sOptBigInt, dcInt64, false},
    {myBigint, 11, 0, 0, dcInt64, false},
    {myBigintUnsigned, 20, 0, 0, dcUInt64, false},
    {myBigintUnsigned, 20, 0, sOld, dcInt64, false},
    {myBigintUnsigned, 11, 0, sOptBigInt, dcInt32, false},
    {myFloat, 12, 0, 0, dcDouble, false},
    {myDouble, 22, 0, 0, dcDouble, false},
    // DECIMAL: the length is the digit count.
    {myDecimal, 14, 4, sCheckPrec | sBCD | sFMTBCD, dcCurrency, false},
    {myDecimal, 14, 0, sCheckPrec | sBCD, dcCurrency, false},
    {myDecimal, 15, 0, sCheckPrec | sBCD | sFMTBCD, dcFmtBcd, false},
    {myDecimal, 15, 0, sCheckPrec | sBCD, dcDouble, false},
    {myDecimal, 16, 1, sCheckPrec | sBCD | sFMTBCD, dcFmtBcd, false},
    {myDecimal, 15, 2, sCheckPrec | sBCD | sFMTBCD, dcFmtBcd, false},
    {myDecimal, 15, 2, sCheckPrec | sBCD, dcDouble, false},
    {myDecimal, 10, 5, sCheckPrec | sBCD | sFMTBCD, dcFmtBcd, false},
    {myDecimal, 10, 2, sCheckPrec | sFMTBCD, dcFmtBcd, false},
    {myDecimal, 10, 2, sCheckPrec, dcDouble, false},
    {myDecimal, 65, 30, sBCD | sFMTBCD, dcFmtBcd, false},
    {myDecimal, 65, 30, sBCD, dcCurrency, false},
    {myDecimal, 10, 2, 0, dcDouble, false},
    {myDate, 10, 0, 0, dcDate, false},
    {myTime, 10, 0, 0, dcTime, false},
    {myDatetime, 19, 0, 0, dcDateTime, false},
    {myTimestamp, 19, 0, 0, dcDateTime, false},
    {myYear, 4, 0, 0, dcUInt16, false},
    {myChar, 10, 0, 0, dcAnsiText, true},
    {myChar, 10, 0, sUnicode, dcWideText, true},
    {myVarchar, 10, 0, 0, dcAnsiText, false},
    {myVarchar, 10, 0, sUnicode, dcWideText, false},
    {myBinary, 10, 0, 0, dcFixedBytes, true},
    {myBinary, 10, 0, sBinAsStr, dcAnsiText, true},
    {myBinary, 10, 0, sBinAsStr | sUnicode, dcWideText, true},
    {myVarbinary, 10, 0, 0, dcVarBytes, false},
    {myVarbinary, 10, 0, sBinAsStr, dcAnsiText, false},
    {myTinyblob, 255, 0, sUnicode, dcBlob, false},
    {myBlob, 65535, 0, 0, dcBlob, false},
    {myMediumblob, 16777215, 0, 0, dcBlob, false},
    {myLongblob, 4294967295u, 0, 0, dcBlob, false},
    {myTinytext, 255, 0, 0, dcMemo, false},
    {myText, 65535, 0, sUnicode, dcWideMemo, false},
    {myMediumtext, 16777215, 0, 0, dcMemo, false},
    {myLongtext, 4294967295u, 0, sUnicode, dcWideMemo, false},
    {myJSON, 4294967295u, 0, 0, dcMemo, false},
    {myEnum, 1, 0, 0, dcAnsiText, true},
    {mySet, 5, 0, sUnicode, dcWideText, true},
    {myAnyText, 10, 0, 0, dcAnsiText, false},
};

TEST(MyDataTypeMap, ConvertMySQLTypeToInternalFormat) {
  for (const ConvCase& c : kConv) {
    SCOPED_TRACE(std::to_string(c.DBType) + " length " + std::to_string(c.Length) + " scale " +
                 std::to_string(c.Scale) + " switches " + std::to_string(c.Switches));
    uint16_t internal = 0xFFFF;
    // Starts as the opposite of the expected value, so a conversion that leaves the output
    // unwritten fails the row.
    bool fixed = !c.Fixed;
    // The switches are passed as a run of bools, so a swapped pair would still compile; keep them
    // in the order of the parameters. The last one is negated because sOld marks the older server.
    ConvertMySQLTypeToInternalFormat(
        c.DBType, c.Length, c.Scale, c.Switches & sBoolean, c.Switches & sOptBigInt,
        c.Switches & sBinAsStr, c.Switches & sUnicode, c.Switches & sBCD, c.Switches & sFMTBCD,
        c.Switches & sCheckPrec, !(c.Switches & sOld), internal, fixed);
    EXPECT_EQ(internal, c.Internal);
    EXPECT_EQ(fixed, c.Fixed);
  }
}

// The values include both ends of the uint16_t range, 0 and 65535, and two from between.
TEST(MyDataTypeMap, UnknownDBTypeIsAnAssertion) {
  for (uint16_t dbType : {uint16_t(0), uint16_t(200), uint16_t(236), uint16_t(65535)}) {
    uint16_t internal = 0;
    bool fixed = false;
    try {
      ConvertMySQLTypeToInternalFormat(dbType, 1, 0, false, false, false, false, false, false,
                                       false, true, internal, fixed);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining values are still tried.
      ADD_FAILURE() << dbType;
    } catch (const EAssertionFailed& e) {
      // For 200 this is "Unknown MySQL datatype (200) (". The last parenthesis opens the source
      // position, which is checked separately below.
      std::string expected = "Unknown MySQL datatype (" + std::to_string(dbType) + ") (";
      EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
      // The search text stops before the line number, so moving code in the mapping does not break
      // the test, but changing the unit path in the message does.
      EXPECT_NE(e.Message().find("Orvo/MySql/Source/MyDataTypeMap, line "), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace nx
