#include <gtest/gtest.h>

#include <string>

#include "core/MemData.h"
#include "mysql/access/MyDataTypeMap.h"
#include "platform/SysUtils.h"

namespace nx {
namespace {

enum : unsigned {
  sBoolean = 1,
  sOptBigInt = 2,
  sBinAsStr = 4,
  sUnicode = 8,
  sBCD = 16,
  sFMTBCD = 32,
  sCheckPrec = 64,
  sOld = 128,  // a server before 4.1
};

struct ConvCase {
  uint16_t DBType;
  uint32_t Length;
  int32_t Scale;
  unsigned Switches;
  uint16_t Internal;
  bool Fixed;
};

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
    bool fixed = !c.Fixed;
    ConvertMySQLTypeToInternalFormat(c.DBType, c.Length, c.Scale, c.Switches & sBoolean,
                                     c.Switches & sOptBigInt, c.Switches & sBinAsStr,
                                     c.Switches & sUnicode, c.Switches & sBCD, c.Switches & sFMTBCD,
                                     c.Switches & sCheckPrec, !(c.Switches & sOld), internal, fixed);
    EXPECT_EQ(internal, c.Internal);
    EXPECT_EQ(fixed, c.Fixed);
  }
}

TEST(MyDataTypeMap, UnknownDBTypeIsAnAssertion) {
  for (uint16_t dbType : {uint16_t(0), uint16_t(200), uint16_t(236), uint16_t(65535)}) {
    uint16_t internal = 0;
    bool fixed = false;
    try {
      ConvertMySQLTypeToInternalFormat(dbType, 1, 0, false, false, false, false, false, false,
                                       false, true, internal, fixed);
      ADD_FAILURE() << dbType;
    } catch (const EAssertionFailed& e) {
      std::string expected = "Unknown MySQL datatype (" + std::to_string(dbType) + ") (";
      EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
      EXPECT_NE(e.Message().find("Orvo/MySql/Source/MyDataTypeMap, line "), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace nx
