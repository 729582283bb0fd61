// Server type mapping.
#include "mysql/access/MyDataTypeMap.h"

#include "core/MemData.h"
#include "platform/SysUtils.h"

namespace nx {

// Turns a server column type into a record store type in two steps. GetDBType reduces the
// protocol's type code, flags, character set and length to one DB type code, such as myIntUnsigned
// for LONG with UNSIGNED_FLAG. ConvertMySQLTypeToInternalFormat then takes such a code and picks
// the storage type under the caller's switches. The two share no state and can be called
// separately, but a myUnknown from the first step ends in the second one's assertion.
uint16_t TMyConverterManager::GetDBType(TMySqlFieldType sqlType, uint32_t lengthInChars,
                                        uint32_t flags, uint32_t charsetNr,
                                        bool isServer41) noexcept {
  const bool isUnsigned = (flags & UNSIGNED_FLAG) != 0;
  const bool binaryFlag = (flags & BINARY_FLAG) != 0;
  const bool binaryCharset = charsetNr == static_cast<uint32_t>(BinaryCharsetNr);
  // Binary strings: flagged BINARY in the binary character set.
  const bool binaryString = binaryFlag && binaryCharset;
  // The BLOB and TEXT families: before 4.1 every column flagged BINARY is a
  // blob, whatever its character set.
  const bool blob = binaryFlag && (!isServer41 || binaryCharset);
  switch (sqlType) {
    case FIELD_TYPE_DECIMAL:
    case FIELD_TYPE_NEWDECIMAL:
      return myDecimal;
    case FIELD_TYPE_TINY:
      return isUnsigned ? myTinyUnsigned : myTiny;
    case FIELD_TYPE_SHORT:
      return isUnsigned ? mySmallUnsigned : mySmall;
    case FIELD_TYPE_INT24:
      return isUnsigned ? myMediumUnsigned : myMedium;
    case FIELD_TYPE_LONG:
      return isUnsigned ? myIntUnsigned : myInt;
    case FIELD_TYPE_LONGLONG:
      return isUnsigned ? myBigintUnsigned : myBigint;
    case FIELD_TYPE_FLOAT:
      return myFloat;
    case FIELD_TYPE_DOUBLE:
      return myDouble;
    // A bare NULL in a select list has no type of its own and is treated as text.
    case FIELD_TYPE_NULL:
      return myVarchar;
    case FIELD_TYPE_TIMESTAMP:
      return myTimestamp;
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_NEWDATE:
      return myDate;
    case FIELD_TYPE_TIME:
      return myTime;
    case FIELD_TYPE_DATETIME:
      return myDatetime;
    case FIELD_TYPE_YEAR:
      return myYear;
    case FIELD_TYPE_BIT:
      return myBit;
    case FIELD_TYPE_JSON:
      return myJSON;
    case FIELD_TYPE_ENUM:
      return myEnum;
    case FIELD_TYPE_SET:
      return mySet;
    case FIELD_TYPE_VARCHAR:
    case FIELD_TYPE_VAR_STRING:
      return binaryString ? myVarbinary : myVarchar;
    case FIELD_TYPE_STRING:
      if (binaryString) return myBinary;
      // Result sets report ENUM and SET columns as STRING and mark them by flag, so the flags are
      // tested before falling back to myChar.
      if (flags & ENUM_FLAG) return myEnum;
      if (flags & SET_FLAG) return mySet;
      return myChar;
    case FIELD_TYPE_TINY_BLOB:
      return blob ? myTinyblob : myTinytext;
    case FIELD_TYPE_MEDIUM_BLOB:
      return blob ? myMediumblob : myMediumtext;
    case FIELD_TYPE_LONG_BLOB:
      return blob ? myLongblob : myLongtext;
    case FIELD_TYPE_BLOB:
    case FIELD_TYPE_GEOMETRY:
      // One type code covers all four sizes, so the length decides: 255 gives the tiny type, 256
      // to 65535 the plain one, 65536 to 16777215 the medium one, and 16777216 or more the long
      // one.
      if (lengthInChars < 256) return blob ? myTinyblob : myTinytext;
      if (lengthInChars < 65536) return blob ? myBlob : myText;
      if (lengthInChars > 16777215) return blob ? myLongblob : myLongtext;
      return blob ? myMediumblob : myMediumtext;
    default:
      return myUnknown;
  }
}

void ConvertMySQLTypeToInternalFormat(uint16_t dbType, uint32_t length, int32_t scale,
                                      bool enableBoolean, bool optimizedBigInt, bool binaryAsString,
                                      bool useUnicode, bool enableBCD, bool enableFMTBCD,
                                      bool checkPrecision, bool isServer41, uint16_t& internalType,
                                      bool& fixed) {
  // Cleared up front, so that only the CHAR, BINARY, ENUM and SET cases have to set it.
  fixed = false;
  // MySQL's BOOLEAN is TINYINT(1), so a length of 1 marks it. Only the two TINYINT cases use this;
  // BIT(1) stays an integer.
  const bool asBoolean = enableBoolean && length == 1;
  uint16_t t;
  switch (dbType) {
    case myBit:
      // BIT(31) holds at most 2147483647, which still fits a signed 32-bit integer; BIT(32) does
      // not.
      t = optimizedBigInt && length < 32 ? dcInt32 : dcInt64;
      break;
    case myTiny:
      t = asBoolean ? dcBoolean : dcInt8;
      break;
    case myTinyUnsigned:
      t = asBoolean ? dcBoolean : dcUInt8;
      break;
    case mySmall:
      t = dcInt16;
      break;
    case mySmallUnsigned:
      t = dcUInt16;
      break;
    // MEDIUMINT UNSIGNED ends at 16777215, so it can share the signed 32-bit type, while INT
    // UNSIGNED reaches 4294967295 and needs its own.
    case myMedium:
    case myMediumUnsigned:
    case myInt:
      t = dcInt32;
      break;
    case myIntUnsigned:
      t = dcUInt32;
      break;
    case myBigint:
      t = optimizedBigInt && length < 12 ? dcInt32 : dcInt64;
      break;
    case myBigintUnsigned:
      t = optimizedBigInt && length < 12 ? dcInt32 : (isServer41 ? dcUInt64 : dcInt64);
      break;
    case myFloat:
    case myDouble:
      t = dcDouble;
      break;
    case myDecimal:
      // length is the digit count: BCD holds at most 14 digits, 4 of them
      // decimals.
      if (checkPrecision) {
        // With both switches on, DECIMAL(14,4) becomes dcCurrency, while DECIMAL(15,2) has too
        // many digits and DECIMAL(10,5) too many decimals, so both become dcFmtBcd. The cast keeps
        // the comparison with scale signed.
        if (enableBCD && length <= MaxBcdPrecision && scale <= static_cast<int32_t>(MaxBcdScale))
          t = dcCurrency;
        else
          t = enableFMTBCD ? dcFmtBcd : dcDouble;
      } else {
        // Without the precision check enableFMTBCD wins over enableBCD, the reverse of the order
        // above, and length and scale play no part.
        t = enableFMTBCD ? dcFmtBcd : (enableBCD ? dcCurrency : dcDouble);
      }
      break;
    case myDate:
      t = dcDate;
      break;
    case myTime:
      t = dcTime;
      break;
    case myDatetime:
    case myTimestamp:
      t = dcDateTime;
      break;
    case myYear:
      t = dcUInt16;
      break;
    case myChar:
      t = dcAnsiText;
      fixed = true;
      break;
    case myVarchar:
      t = dcAnsiText;
      break;
    case myBinary:
      t = binaryAsString ? dcAnsiText : dcFixedBytes;
      // The value counts as fixed even when it is read as text.
      fixed = true;
      break;
    case myVarbinary:
      t = binaryAsString ? dcAnsiText : dcVarBytes;
      break;
    case myTinyblob:
    case myBlob:
    case myLongblob:
    case myMediumblob:
      t = dcBlob;
      break;
    case myTinytext:
    case myText:
    case myLongtext:
    case myMediumtext:
    case myJSON:
      t = dcMemo;
      break;
    case myEnum:
    case mySet:
      t = dcAnsiText;
      fixed = true;
      break;
    case myAnyText:
      t = dcAnsiText;
      break;
    default:
      // t has no value on this path, so the code below relies on AssertFailed not returning.
      AssertFailed(Format(SUnknownMySQLDataType, static_cast<int>(dbType)), SMyDataTypeMapUnit,
                   __LINE__);
  }
  // Done once here, so the cases above need not know about Unicode. It also widens BINARY and
  // VARBINARY when binaryAsString made them text; the blob and byte types stay as they are.
  if (useUnicode) {
    if (t == dcAnsiText)
      t = dcWideText;
    else if (t == dcMemo)
      t = dcWideMemo;
  }
  internalType = t;
}

}  // namespace nx
