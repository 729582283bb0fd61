// Server type mapping.
#include "mysql/access/MyDataTypeMap.h"

#include "core/MemData.h"
#include "platform/SysUtils.h"

namespace nx {

void ConvertMySQLTypeToInternalFormat(uint16_t dbType, uint32_t length, int32_t scale,
                                      bool enableBoolean, bool optimizedBigInt,
                                      bool binaryAsString, bool useUnicode, bool enableBCD,
                                      bool enableFMTBCD, bool checkPrecision, bool isServer41,
                                      uint16_t& internalType, bool& fixed) {
  fixed = false;
  const bool asBoolean = enableBoolean && length == 1;
  uint16_t t;
  switch (dbType) {
    case myBit: t = optimizedBigInt && length < 32 ? dcInt32 : dcInt64; break;
    case myTiny: t = asBoolean ? dcBoolean : dcInt8; break;
    case myTinyUnsigned: t = asBoolean ? dcBoolean : dcUInt8; break;
    case mySmall: t = dcInt16; break;
    case mySmallUnsigned: t = dcUInt16; break;
    case myMedium:
    case myMediumUnsigned:
    case myInt: t = dcInt32; break;
    case myIntUnsigned: t = dcUInt32; break;
    case myBigint: t = optimizedBigInt && length < 12 ? dcInt32 : dcInt64; break;
    case myBigintUnsigned:
      t = optimizedBigInt && length < 12 ? dcInt32 : (isServer41 ? dcUInt64 : dcInt64);
      break;
    case myFloat:
    case myDouble: t = dcDouble; break;
    case myDecimal:
      // length is the digit count: BCD holds at most 14 digits, 4 of them
      // decimals.
      if (checkPrecision) {
        if (enableBCD && length <= MaxBcdPrecision && scale <= static_cast<int32_t>(MaxBcdScale))
          t = dcCurrency;
        else
          t = enableFMTBCD ? dcFmtBcd : dcDouble;
      } else {
        t = enableFMTBCD ? dcFmtBcd : (enableBCD ? dcCurrency : dcDouble);
      }
      break;
    case myDate: t = dcDate; break;
    case myTime: t = dcTime; break;
    case myDatetime:
    case myTimestamp: t = dcDateTime; break;
    case myYear: t = dcUInt16; break;
    case myChar:
      t = dcAnsiText;
      fixed = true;
      break;
    case myVarchar: t = dcAnsiText; break;
    case myBinary:
      t = binaryAsString ? dcAnsiText : dcFixedBytes;
      fixed = true;
      break;
    case myVarbinary: t = binaryAsString ? dcAnsiText : dcVarBytes; break;
    case myTinyblob:
    case myBlob:
    case myLongblob:
    case myMediumblob: t = dcBlob; break;
    case myTinytext:
    case myText:
    case myLongtext:
    case myMediumtext:
    case myJSON: t = dcMemo; break;
    case myEnum:
    case mySet:
      t = dcAnsiText;
      fixed = true;
      break;
    case myAnyText: t = dcAnsiText; break;
    default:
      AssertFailed(Format(SUnknownMySQLDataType, static_cast<int>(dbType)), SMyDataTypeMapUnit,
                   __LINE__);
  }
  if (useUnicode) {
    if (t == dcAnsiText)
      t = dcWideText;
    else if (t == dcMemo)
      t = dcWideMemo;
  }
  internalType = t;
}

}  // namespace nx
