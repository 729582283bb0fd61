// The column descriptions a real server sends for every MariaDB column type,
// mapped to DB type and data type as the record set does it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/MemData.h"
#include "mysql/access/MyDataTypeMap.h"
#include "mysql/client/MyCall.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

// Bytes per character of the connection's character set (utf8mb4).
constexpr uint32_t kCharWidth = 4;

// A column description as the server sent it.
struct TColumnDesc {
  // Cast from the client library's raw type number. ENUM, SET, CHAR and BINARY columns share
  // FIELD_TYPE_STRING here, so the type alone doesn't name the column.
  TMySqlFieldType Type;
  uint32_t Length;  // bytes
  // UNSIGNED_FLAG in here also changes the digit count of a DECIMAL, because an unsigned column
  // has no sign position to take off.
  uint32_t Flags;
  // Decides whether Length is divided into characters. TINYBLOB and TINYTEXT both arrive as
  // FIELD_TYPE_BLOB, and BinaryCharsetNr marks the byte column.
  uint32_t CharsetNr;
  uint32_t Decimals;
};

// What the record set hands to the mapping for one column: the length in
// characters (text counted in characters as with UseUnicode on; DECIMAL as
// its digit count, without sign and point).
uint32_t LengthInChars(const TColumnDesc& f) {
  const uint32_t bytes = f.Length;
  // Holds for dates and times as well as byte columns, so a DATE keeps its length of 10 instead of
  // being divided by four.
  const bool binary = f.CharsetNr == static_cast<uint32_t>(BinaryCharsetNr);
  switch (f.Type) {
    case FIELD_TYPE_NULL:
    case FIELD_TYPE_VARCHAR:
    case FIELD_TYPE_JSON:
    case FIELD_TYPE_ENUM:
    case FIELD_TYPE_SET:
    case FIELD_TYPE_TINY_BLOB:
    case FIELD_TYPE_MEDIUM_BLOB:
    case FIELD_TYPE_LONG_BLOB:
    case FIELD_TYPE_BLOB:
    case FIELD_TYPE_VAR_STRING:
    case FIELD_TYPE_STRING:
    case FIELD_TYPE_GEOMETRY:
    case FIELD_TYPE_TIMESTAMP:
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_TIME:
    case FIELD_TYPE_DATETIME:
      // VARCHAR(20) arrives as 80 bytes and gives 20, while VARBINARY(16) stays 16. The division
      // rounds down: LONGTEXT's 4294967295 bytes become 1073741823 characters.
      return binary ? bytes : bytes / kCharWidth;
    case FIELD_TYPE_DECIMAL:
    case FIELD_TYPE_NEWDECIMAL:
      // The server's length counts a sign position for signed columns and a point when there are
      // decimals. DECIMAL(14,4) arrives as 16 and gives 16 - 2 = 14; its UNSIGNED form arrives as
      // 15 and gives 15 - 2 + 1 = 14. With no decimals only the sign is taken off: DECIMAL(14,0)
      // gives 15 - 1 = 14.
      return bytes - (f.Decimals == 0 ? 1 : 2) + ((f.Flags & UNSIGNED_FLAG) ? 1 : 0);
    default:
      return bytes;
  }
}

// One column to create together with everything expected of it. Name is both the SQL column name
// and the key under which the server's description is looked up, so it must be unique.
struct ColumnCase {
  const char* Name;
  // Column type as written in the CREATE TABLE. Null for a column that isn't part of the table, so
  // it must be tested before it is made into a string.
  const char* Definition;
  TMySqlFieldType SQLType;  // what the server sends
  // Compared with the result of LengthInChars, not with the byte length the server sent.
  uint32_t Length;          // in characters or digits
  uint16_t DBType;
  uint16_t DataTypeA;  // switches A: Boolean, OptimizedBigInt, BCD and FMTBCD, bytes as bytes
  uint16_t DataTypeB;  // switches B: no Boolean, no OptimizedBigInt, BCD only, bytes as text
  // Expected fixed-length flag, the same under both switch sets. It is true for CHAR, BINARY, ENUM
  // and SET.
  bool Fixed;
};

// SetUp builds the table from these rows and the test walks them again, so a new row is created
// and checked without further code. Several rows come in pairs around a limit: BIGINT(11) becomes
// dcInt32 under switches A while the 20-character BIGINT stays dcInt64, and DECIMAL(14,0) fits
// dcCurrency while DECIMAL(15,0) doesn't.
const ColumnCase kColumns[] = {
    {"c_bit1", "BIT(1)", FIELD_TYPE_BIT, 1, myBit, dcInt32, dcInt64, false},
    {"c_bit31", "BIT(31)", FIELD_TYPE_BIT, 31, myBit, dcInt32, dcInt64, false},
    {"c_bit64", "BIT(64)", FIELD_TYPE_BIT, 64, myBit, dcInt64, dcInt64, false},
    {"c_bool", "TINYINT(1)", FIELD_TYPE_TINY, 1, myTiny, dcBoolean, dcInt8, false},
    {"c_tiny", "TINYINT", FIELD_TYPE_TINY, 4, myTiny, dcInt8, dcInt8, false},
    {"c_utiny", "TINYINT UNSIGNED", FIELD_TYPE_TINY, 3, myTinyUnsigned, dcUInt8, dcUInt8, false},
    {"c_small", "SMALLINT", FIELD_TYPE_SHORT, 6, mySmall, dcInt16, dcInt16, false},
    {"c_usmall", "SMALLINT UNSIGNED", FIELD_TYPE_SHORT, 5, mySmallUnsigned, dcUInt16, dcUInt16,
     false},
    {"c_medium", "MEDIUMINT", FIELD_TYPE_INT24, 9, myMedium, dcInt32, dcInt32, false},
    {"c_umedium", "MEDIUMINT UNSIGNED", FIELD_TYPE_INT24, 8, myMediumUnsigned, dcInt32, dcInt32,
     false},
    {"c_int", "INT", FIELD_TYPE_LONG, 11, myInt, dcInt32, dcInt32, false},
    {"c_uint", "INT UNSIGNED", FIELD_TYPE_LONG, 10, myIntUnsigned, dcUInt32, dcUInt32, false},
    {"c_big", "BIGINT", FIELD_TYPE_LONGLONG, 20, myBigint, dcInt64, dcInt64, false},
    {"c_big11", "BIGINT(11)", FIELD_TYPE_LONGLONG, 11, myBigint, dcInt32, dcInt64, false},
    {"c_ubig", "BIGINT UNSIGNED", FIELD_TYPE_LONGLONG, 20, myBigintUnsigned, dcUInt64, dcUInt64,
     false},
    {"c_float", "FLOAT", FIELD_TYPE_FLOAT, 12, myFloat, dcDouble, dcDouble, false},
    {"c_double", "DOUBLE", FIELD_TYPE_DOUBLE, 22, myDouble, dcDouble, dcDouble, false},
    // DECIMALs at the edge of BCD storage (14 digits, 4 decimals).
    {"c_d14_4", "DECIMAL(14,4)", FIELD_TYPE_NEWDECIMAL, 14, myDecimal, dcCurrency, dcCurrency,
     false},
    {"c_ud14_4", "DECIMAL(14,4) UNSIGNED", FIELD_TYPE_NEWDECIMAL, 14, myDecimal, dcCurrency,
     dcCurrency, false},
    {"c_d14_0", "DECIMAL(14,0)", FIELD_TYPE_NEWDECIMAL, 14, myDecimal, dcCurrency, dcCurrency,
     false},
    {"c_d15_0", "DECIMAL(15,0)", FIELD_TYPE_NEWDECIMAL, 15, myDecimal, dcFmtBcd, dcDouble, false},
    {"c_ud15_0", "DECIMAL(15,0) UNSIGNED", FIELD_TYPE_NEWDECIMAL, 15, myDecimal, dcFmtBcd, dcDouble,
     false},
    {"c_d16_1", "DECIMAL(16,1)", FIELD_TYPE_NEWDECIMAL, 16, myDecimal, dcFmtBcd, dcDouble, false},
    {"c_d15_2", "DECIMAL(15,2)", FIELD_TYPE_NEWDECIMAL, 15, myDecimal, dcFmtBcd, dcDouble, false},
    {"c_ud15_2", "DECIMAL(15,2) UNSIGNED", FIELD_TYPE_NEWDECIMAL, 15, myDecimal, dcFmtBcd, dcDouble,
     false},
    {"c_d14_5", "DECIMAL(14,5)", FIELD_TYPE_NEWDECIMAL, 14, myDecimal, dcFmtBcd, dcDouble, false},
    {"c_date", "DATE", FIELD_TYPE_DATE, 10, myDate, dcDate, dcDate, false},
    {"c_time", "TIME", FIELD_TYPE_TIME, 10, myTime, dcTime, dcTime, false},
    {"c_datetime", "DATETIME", FIELD_TYPE_DATETIME, 19, myDatetime, dcDateTime, dcDateTime, false},
    {"c_timestamp", "TIMESTAMP NULL", FIELD_TYPE_TIMESTAMP, 19, myTimestamp, dcDateTime, dcDateTime,
     false},
    {"c_year", "YEAR", FIELD_TYPE_YEAR, 4, myYear, dcUInt16, dcUInt16, false},
    {"c_char", "CHAR(10)", FIELD_TYPE_STRING, 10, myChar, dcWideText, dcWideText, true},
    {"c_varchar", "VARCHAR(20)", FIELD_TYPE_VAR_STRING, 20, myVarchar, dcWideText, dcWideText,
     false},
    {"c_varchar_bin", "VARCHAR(20) COLLATE utf8mb4_bin", FIELD_TYPE_VAR_STRING, 20, myVarchar,
     dcWideText, dcWideText, false},
    {"c_binary", "BINARY(8)", FIELD_TYPE_STRING, 8, myBinary, dcFixedBytes, dcWideText, true},
    {"c_varbinary", "VARBINARY(16)", FIELD_TYPE_VAR_STRING, 16, myVarbinary, dcVarBytes, dcWideText,
     false},
    {"c_tinyblob", "TINYBLOB", FIELD_TYPE_BLOB, 255, myTinyblob, dcBlob, dcBlob, false},
    {"c_blob", "BLOB", FIELD_TYPE_BLOB, 65535, myBlob, dcBlob, dcBlob, false},
    {"c_mediumblob", "MEDIUMBLOB", FIELD_TYPE_BLOB, 16777215, myMediumblob, dcBlob, dcBlob, false},
    {"c_longblob", "LONGBLOB", FIELD_TYPE_BLOB, 4294967295u, myLongblob, dcBlob, dcBlob, false},
    {"c_tinytext", "TINYTEXT", FIELD_TYPE_BLOB, 255, myTinytext, dcWideMemo, dcWideMemo, false},
    {"c_text", "TEXT CHARACTER SET utf8mb4", FIELD_TYPE_BLOB, 65535, myText, dcWideMemo, dcWideMemo,
     false},
    {"c_mediumtext", "MEDIUMTEXT", FIELD_TYPE_BLOB, 16777215, myMediumtext, dcWideMemo, dcWideMemo,
     false},
    {"c_longtext", "LONGTEXT", FIELD_TYPE_BLOB, 1073741823, myLongtext, dcWideMemo, dcWideMemo,
     false},
    // MariaDB sends JSON as LONGTEXT.
    {"c_json", "JSON", FIELD_TYPE_BLOB, 1073741823, myLongtext, dcWideMemo, dcWideMemo, false},
    {"c_enum", "ENUM('a','bb')", FIELD_TYPE_STRING, 2, myEnum, dcWideText, dcWideText, true},
    {"c_set", "SET('x','y')", FIELD_TYPE_STRING, 3, mySet, dcWideText, dcWideText, true},
    {"c_geometry", "GEOMETRY", FIELD_TYPE_GEOMETRY, 4294967295u, myLongblob, dcBlob, dcBlob, false},
};

// A NULL literal in the select list.
const ColumnCase kNullColumn = {"c_null",  nullptr,    FIELD_TYPE_NULL, 0,
                                myVarchar, dcWideText, dcWideText,      false};

// Asks the server once per test for the descriptions of all columns, then compares them with the
// table of cases without further queries.
class MyServerType : public test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here before the connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(FClient.connect(Env())) << FClient.lastError();
    // A temporary table is visible only to the session that created it, so the description must be
    // fetched over the same client. It also vanishes with that session, which is why nothing drops
    // it.
    std::string ddl = "CREATE TEMPORARY TABLE type_map (";
    for (const ColumnCase& c : kColumns) {
      // The address comparison recognises the first element, which takes no comma before it.
      if (&c != kColumns) ddl += ", ";
      ddl += std::string(c.Name) + " " + c.Definition;
    }
    ddl += ")";
    ASSERT_TRUE(FClient.exec(ddl)) << FClient.lastError();
    // The alias gives the NULL literal the name that kNullColumn looks up.
    ASSERT_TRUE(FClient.describe("SELECT *, NULL AS c_null FROM type_map", [&](const void* fields,
                                                                               unsigned count) {
      // The library's records, whose layout the client
      // tests check against its header.
      auto* f = static_cast<const MYSQL_FIELD_cv411*>(fields);
      // Type, length, flags, character set and decimals are copied into the map by column name, so
      // Check doesn't depend on the library's records or on column order.
      for (unsigned i = 0; i < count; ++i)
        FColumns[f[i].name] =
            TColumnDesc{static_cast<TMySqlFieldType>(f[i].type), static_cast<uint32_t>(f[i].length),
                        f[i].flags, f[i].charsetnr, f[i].decimals};
    })) << FClient.lastError();
    // The extra one is c_null. A column missing from the result is caught here before single
    // columns are compared.
    ASSERT_EQ(FColumns.size(), std::size(kColumns) + 1);
  }

  // Checks one column against its case under both switch sets.
  void Check(const ColumnCase& c) {
    SCOPED_TRACE(std::string(c.Name) + (c.Definition ? std::string(" ") + c.Definition : ""));
    auto it = FColumns.find(c.Name);
    // Leaves only this Check call, so the remaining columns are still tested; the iterator is
    // dereferenced just below.
    ASSERT_NE(it, FColumns.end());
    const TColumnDesc& f = it->second;
    EXPECT_EQ(f.Type, c.SQLType);
    const uint32_t length = LengthInChars(f);
    EXPECT_EQ(length, c.Length) << "server length " << f.Length << ", flags " << f.Flags;
    // Takes what the server sent and the computed length, not the expected values, so the whole
    // chain is tested. A wrong length can therefore show up again as a wrong DB type or data type.
    const uint16_t dbType = TMyConverterManager::GetDBType(f.Type, length, f.Flags, f.CharsetNr,
                                                           /*isServer41=*/true);
    EXPECT_EQ(dbType, c.DBType) << "flags " << f.Flags << ", charset " << f.CharsetNr;
    // Only the four switches that differ between A and B are listed; the arguments equal in both
    // are written in the call. DECIMAL(15,0), for example, gives dcFmtBcd with FMTBCD on and
    // dcDouble with it off.
    struct {
      bool Boolean, OptBigInt, BinAsString, FMTBCD;
      uint16_t Expected;
    } const sets[] = {{true, true, false, true, c.DataTypeA},
                      {false, false, true, false, c.DataTypeB}};
    for (const auto& s : sets) {
      uint16_t internal = 0;
      // Starts as the opposite of the expected value, so the comparison fails if the mapping never
      // sets it. For CHAR(10), which expects true, it starts as false.
      bool fixed = !c.Fixed;
      // Works on the DB type computed above, so a failure there can carry over into both switch
      // sets.
      ConvertMySQLTypeToInternalFormat(dbType, length, static_cast<int32_t>(f.Decimals), s.Boolean,
                                       s.OptBigInt, s.BinAsString, /*useUnicode=*/true,
                                       /*enableBCD=*/true, s.FMTBCD, /*checkPrecision=*/true,
                                       /*isServer41=*/true, internal, fixed);
      EXPECT_EQ(internal, s.Expected) << (s.Boolean ? "switches A" : "switches B");
      EXPECT_EQ(fixed, c.Fixed);
    }
  }

  test::RefClient FClient;
  // Filled by SetUp and only read afterwards. GoogleTest builds a new fixture for each test, so it
  // starts empty.
  std::map<std::string, TColumnDesc> FColumns;
};

TEST_F(MyServerType, EveryColumnTypeMapsAsExpected) {
  for (const ColumnCase& c : kColumns) Check(c);
  // Checked apart from the loop because it has no column definition and would break the CREATE
  // TABLE if it stood in kColumns.
  Check(kNullColumn);
}

}  // namespace
}  // namespace nx
