// Cursors and commands without a server: both type mappings and their
// version test, column length, precision and scale, the bounded getters,
// parameters in the framework's layouts, FixParams, the trace texts of
// parameters and the reference counts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "core/MemUtils.h"
#include "dbx/dbxqel.h"
#include "platform/FMTBcd.h"
#include "platform/FormatSettings.h"

namespace nx {
namespace {

// A connection in Direct mode, made the way its driver makes it.
std::unique_ptr<TMyConnection> NewConnection(int32_t IdeVer = 280) {
  auto connection = std::make_unique<TMyConnection>(IdeVer);
  connection->Init();
  connection->SetMySQLAPIProp(true, false);
  return connection;
}

// The cursor stands alone, with no connection or command behind it. IdeVer is fixed at
// construction, so a test that compares framework versions needs one cursor for each version.
std::unique_ptr<TMemSQLCursor> NewMemCursor(int32_t IdeVer) {
  auto cursor = std::make_unique<TMemSQLCursor>(IdeVer);
  cursor->Init();
  return cursor;
}

std::unique_ptr<TMyCursor> NewMyCursor(int32_t IdeVer) {
  auto cursor = std::make_unique<TMyCursor>(IdeVer);
  cursor->Init();
  return cursor;
}

// Returns the message of the Exception that Body throws, or an empty string if it throws nothing.
// A call that wrongly succeeds therefore fails the comparison with the expected text. An exception
// of another class is not caught here and goes on to gtest, which fails the test.
std::string What(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Type mappings
// ---------------------------------------------------------------------------

struct TToCase {
  // Type and SubType are the framework's pair that goes into ToDataType, Code is the dc code that
  // must come out.
  uint16_t Type, SubType, Code;
};

TEST(CursorTypes, FrameworkTypeToCode) {
  // The subtype matters only for some types. Type 1 becomes dcWideText with subtype 32 but stays
  // dcAnsiText with 31, type 3 splits into memo, wide memo and blob, and 7 becomes dcMoney with
  // 21. Types 5, 12 and 29 all end in dcInt16, so this mapping cannot be inverted from the code
  // alone.
  const TToCase cases[] = {
      {1, 0, dcAnsiText},   {1, 31, dcAnsiText},  {1, 32, dcWideText},    {26, 0, dcWideText},
      {2, 0, dcDate},       {3, 22, dcMemo},      {3, 32, dcWideMemo},    {3, 0, dcBlob},
      {3, 23, dcBlob},      {4, 0, dcBoolean},    {5, 0, dcInt16},        {12, 0, dcInt16},
      {29, 0, dcInt16},     {6, 0, dcInt32},      {13, 0, dcInt32},       {7, 21, dcMoney},
      {7, 0, dcDouble},     {27, 0, dcDouble},    {8, 0, dcFmtBcd},       {25, 0, dcFmtBcd},
      {9, 0, dcFixedBytes}, {10, 0, dcTime},      {11, 0, dcDateTime},    {24, 0, dcDateTime},
      {15, 0, dcVarBytes},  {17, 0, dcCursor},    {18, 0, dcInt64},       {20, 0, dcObject},
      {21, 0, dcArray},     {22, 0, dcReference}, {23, 0, dcNestedTable}, {28, 0, dcInt8},
      {35, 0, dcVariant}};
  auto cursor = NewMemCursor(280);
  for (const TToCase& c : cases)
    EXPECT_EQ(cursor->ToDataType(c.Type, c.SubType), c.Code) << c.Type << "/" << c.SubType;
  // These numbers are gaps in the table above, plus 36, which lies just past its highest type. The
  // whole message is compared, including the unit and line it quotes, so that text has to stay the
  // same even when the implementation moves.
  for (uint16_t unknown : {0, 14, 16, 19, 30, 36})
    EXPECT_EQ(
        What([&] { cursor->ToDataType(unknown, 0); }),
        "Unknown data type (" + std::to_string(unknown) + ") (Dbx/Common/Source/dbexp, line 2383)");
}

// One code at the four framework versions 110, 111, 120, 280.
struct TFromCase {
  uint16_t Code;
  // The EnableLargeint setting to apply to both cursors before the lookup.
  bool Largeint;
  std::array<uint16_t, 4> Mem;  // the in-memory cursor's type
  std::array<uint16_t, 4> My;   // the MySQL cursor's type
  // One subtype serves both cursors and all four versions; only the type itself varies.
  uint16_t SubType;
};

TEST(CursorTypes, CodeToFrameworkTypeByVersion) {
  // The order matters: the position of a version here is the index into Mem and My. Versions 110
  // and 120 share their results and so do 111 and 280, as with dcInt8, which gives 5, 28, 5, 28
  // across the row.
  const int32_t versions[] = {110, 111, 120, 280};
  const TFromCase cases[] = {{dcAnsiText, false, {1, 1, 1, 1}, {1, 1, 1, 1}, 0},
                             {dcAnsiTextRef, false, {1, 1, 1, 1}, {1, 1, 1, 1}, 0},
                             {dcWideText, false, {26, 26, 26, 26}, {26, 26, 26, 26}, 32},
                             {dcInt8, false, {5, 28, 5, 28}, {5, 28, 5, 28}, 0},
                             {dcUInt8, false, {5, 29, 5, 29}, {5, 29, 5, 29}, 0},
                             {dcInt16, false, {5, 5, 5, 5}, {5, 5, 5, 5}, 0},
                             // SMALLINT UNSIGNED arrives widened on the MySQL cursor.
                             {dcUInt16, false, {5, 5, 5, 5}, {6, 6, 6, 6}, 0},
                             {dcInt32, false, {6, 6, 6, 6}, {6, 6, 6, 6}, 0},
                             {dcInt64, false, {25, 25, 25, 25}, {25, 25, 25, 25}, 0},
                             {dcInt64, true, {18, 18, 18, 18}, {18, 18, 18, 18}, 0},
                             // INT UNSIGNED goes as a signed BIGINT does, BIGINT UNSIGNED as a BCD.
                             {dcUInt32, false, {13, 13, 13, 13}, {25, 25, 25, 25}, 0},
                             {dcUInt32, true, {13, 13, 13, 13}, {18, 18, 18, 18}, 0},
                             {dcSingle, false, {7, 27, 7, 27}, {7, 27, 7, 27}, 0},
                             {dcDouble, false, {7, 7, 7, 7}, {7, 7, 7, 7}, 0},
                             {dcMoney, false, {7, 7, 7, 7}, {7, 7, 7, 7}, 21},
                             {dcCurrency, false, {25, 25, 25, 25}, {25, 25, 25, 25}, 0},
                             {dcFmtBcd, false, {8, 8, 8, 8}, {8, 8, 8, 8}, 0},
                             {dcDate, false, {2, 2, 2, 2}, {2, 2, 2, 2}, 0},
                             {dcTime, false, {10, 10, 10, 10}, {10, 10, 10, 10}, 0},
                             {dcDateTime, false, {24, 24, 24, 24}, {24, 24, 24, 24}, 0},
                             {dcBoolean, false, {4, 4, 4, 4}, {4, 4, 4, 4}, 0},
                             {dcFixedBytes, false, {9, 9, 9, 9}, {9, 9, 9, 9}, 0},
                             {dcVarBytes, false, {15, 15, 15, 15}, {15, 15, 15, 15}, 0},
                             {dcVarBytesRef, false, {15, 15, 15, 15}, {15, 15, 15, 15}, 0},
                             {dcBlob, false, {3, 3, 3, 3}, {3, 3, 3, 3}, 23},
                             {dcMemo, false, {3, 3, 3, 3}, {3, 3, 3, 3}, 22},
                             {dcWideMemo, false, {3, 3, 3, 3}, {3, 3, 3, 3}, 32},
                             {dcVariant, false, {35, 35, 35, 35}, {35, 35, 35, 35}, 0},
                             {dcObject, false, {20, 20, 20, 20}, {20, 20, 20, 20}, 0},
                             {dcReference, false, {22, 22, 22, 22}, {22, 22, 22, 22}, 0},
                             {dcArray, false, {21, 21, 21, 21}, {21, 21, 21, 21}, 0},
                             {dcNestedTable, false, {23, 23, 23, 23}, {23, 23, 23, 23}, 0},
                             {dcCursor, false, {17, 17, 17, 17}, {17, 17, 17, 17}, 0}};
  for (int v = 0; v < 4; ++v) {
    auto mem = NewMemCursor(versions[v]);
    auto my = NewMyCursor(versions[v]);
    for (const TFromCase& c : cases) {
      // The cursors are reused for all cases of a version, so the setting is written each time. A
      // true left over from the previous case would turn the expected 25 for dcInt64 into 18.
      mem->SetEnableLargeint(c.Largeint);
      my->SetEnableLargeint(c.Largeint);
      // No case expects 99, so the check also proves that FromDataType writes the subtype when the
      // answer is 0 and does not just leave the variable alone.
      uint16_t sub = 99;
      EXPECT_EQ(mem->FromDataType(c.Code, sub), c.Mem[v]) << c.Code << " at " << versions[v];
      EXPECT_EQ(sub, c.SubType) << c.Code;
      sub = 99;
      EXPECT_EQ(my->FromDataType(c.Code, sub), c.My[v]) << c.Code << " at " << versions[v];
      EXPECT_EQ(sub, c.SubType) << c.Code;
    }
    // BIGINT UNSIGNED holds more than any signed 64-bit type.
    my->SetEnableLargeint(true);
    // Even with large integers enabled the type is not 18: 18446744073709551615 is above the
    // signed maximum of 9223372036854775807.
    EXPECT_EQ(my->FromDataType(dcUInt64), dbxCurrency);
  }
}

TEST(CursorTypes, VersionTestHoldsFor110And120Only) {
  // The sweep over 400 values pins down an exact match on two numbers. A range test such as "at
  // most 120" would pass for 110 and 120 but fail here for their neighbours, 111 among them.
  for (int32_t v = 0; v < 400; ++v) EXPECT_EQ(IsIdeVer110or120(v), v == 110 || v == 120) << v;
}

TEST(CursorTypes, UnknownCodesAreAssertions) {
  auto cursor = NewMemCursor(280);
  // Codes for which the mapping has no framework type. This direction quotes another line in its
  // message than ToDataType does, so the two failures can be told apart.
  for (uint16_t code : {0, 5, 6, 14, 17, 24, 25, 29, 39})
    EXPECT_EQ(
        What([&] { cursor->FromDataType(code); }),
        "Unknown data type (" + std::to_string(code) + ") (Dbx/Common/Source/dbexp, line 2508)");
}

// ---------------------------------------------------------------------------
// Column description
// ---------------------------------------------------------------------------

// A MySQL field as the record set describes it.
class TTestMyField : public TMySQLFieldDesc {
 public:
  // Sets by hand what a column description needs, so no result set has to be read. The MySQL type
  // is stored beside the dc code because the code alone is not enough: dcUInt16 is reported as
  // type 6 for MySQL type 2 but as type 5 for MySQL type 13.
  TTestMyField(TMySqlFieldType Type, uint16_t Code, uint16_t Length, uint16_t Scale = 0)
      : TMySQLFieldDesc(&TMySQLRecordSet::StaticClass()) {
    FMySQLType = Type;
    SetDataType(Code);
    SetLength(Length);
    SetScale(Scale);
  }
};

// The fields up to Scale describe the column, the rest is what the four getters must report.
// ColLength is the room a caller needs: a text of 10 characters reports 11 with its terminator,
// and an empty one still reports 1. For wide text it counts 16-bit units, not bytes. Case becomes
// part of the test's name, so it must be unique and use only letters, digits and underscores.
struct TColumnCase {
  const char* Case;
  TMySqlFieldType MySQLType;
  uint16_t Code, Length, Scale;
  uint16_t Type, SubType;
  int32_t ColLength;
  int16_t Precision, ColScale;
};

class MyColumns : public ::testing::TestWithParam<TColumnCase> {};

TEST_P(MyColumns, TypeLengthPrecisionScale) {
  const TColumnCase& c = GetParam();
  auto cursor = NewMyCursor(280);
  // The cursor takes over the field. Each case has its own cursor, so the field is column 1; the
  // getters count columns from one.
  cursor->AddField(std::make_unique<TTestMyField>(c.MySQLType, c.Code, c.Length, c.Scale));
  uint16_t type = 0, subType = 0;
  int32_t length = 0;
  int16_t precision = 0, scale = 0;
  cursor->getColumnType(1, type, subType);
  cursor->getColumnLength(1, length);
  cursor->getColumnPrecision(1, precision);
  cursor->getColumnScale(1, scale);
  EXPECT_EQ(type, c.Type);
  EXPECT_EQ(subType, c.SubType);
  EXPECT_EQ(length, c.ColLength);
  EXPECT_EQ(precision, c.Precision);
  EXPECT_EQ(scale, c.ColScale);
}

// For a decimal with scale 2 the digits before the point decide: 16 - 2 = 14 still fits the
// setting of 14 and gives type 25, while 17 - 2 = 15 does not and gives 8. A scale of 5 exceeds
// the setting of 4 and gives 8 as well. The length is 34, the size of a TBcd, for either type, and
// reported precision and scale stop at 32 and 8, as decimal_64_30 shows. The prefix Cases also
// keeps these tests in another suite than the plain TEST of MyColumns below, which has a different
// fixture class.
INSTANTIATE_TEST_SUITE_P(
    Cases, MyColumns,
    ::testing::Values(
        // With the default BCD settings 14 and 4.
        TColumnCase{"decimal_10_2", 246, dcFmtBcd, 10, 2, 25, 0, 34, 10, 2},
        TColumnCase{"decimal_16_2", 246, dcFmtBcd, 16, 2, 25, 0, 34, 16, 2},
        TColumnCase{"decimal_17_2", 246, dcFmtBcd, 17, 2, 8, 0, 34, 17, 2},
        TColumnCase{"decimal_10_5", 246, dcFmtBcd, 10, 5, 8, 0, 34, 10, 5},
        TColumnCase{"decimal_15_0", 0, dcFmtBcd, 15, 0, 25, 0, 34, 15, 0},
        TColumnCase{"decimal_16_0", 246, dcFmtBcd, 16, 0, 8, 0, 34, 16, 0},
        TColumnCase{"decimal_64_30", 246, dcFmtBcd, 64, 30, 8, 0, 34, 32, 8},
        TColumnCase{"ansi_40000", 253, dcAnsiTextRef, 40000, 0, 1, 0, 32767, 32767, 0},
        TColumnCase{"wide_40000", 253, dcWideTextRef, 40000, 0, 26, 32, 32765, 32764, 0},
        TColumnCase{"char_10", 254, dcAnsiText, 10, 0, 1, 0, 11, 10, 0},
        TColumnCase{"bigint", 8, dcInt64, 20, 0, 25, 0, 8, 20, 0},
        TColumnCase{"bigint_unsigned", 8, dcUInt64, 20, 0, 25, 0, 8, 20, 0},
        TColumnCase{"int_unsigned", 3, dcUInt32, 10, 0, 25, 0, 8, 10, 0},
        TColumnCase{"smallint_unsigned", 2, dcUInt16, 5, 0, 6, 0, 4, 5, 0},
        TColumnCase{"year", 13, dcUInt16, 4, 0, 5, 0, 2, 4, 0},
        TColumnCase{"tinyint", 1, dcInt8, 4, 0, 28, 0, 2, 4, 0},
        TColumnCase{"null_column", 6, dcAnsiText, 0, 0, 1, 0, 1, 1, 0},
        TColumnCase{"double", 5, dcDouble, 22, 31, 7, 0, 8, 22, 31},
        TColumnCase{"date", 10, dcDate, 10, 0, 2, 0, 4, 10, 0},
        TColumnCase{"datetime", 12, dcDateTime, 19, 0, 24, 0, 16, 19, 0},
        TColumnCase{"varbinary", 253, dcVarBytes, 20, 0, 15, 0, 20, 20, 0},
        TColumnCase{"text", 252, dcMemo, 0, 0, 3, 22, 8, -1, 0}),
    [](const ::testing::TestParamInfo<TColumnCase>& i) { return std::string(i.param.Case); });

// The column has 10 - 2 = 8 digits before the point. A limit of 9 has room for them and gives
// dbxCurrency, a limit of 7 has not and gives dbxBcd. The field is added once and the settings
// change afterwards, so the type has to be worked out at each call and not remembered from
// AddField.
TEST(MyColumns, BCDSettingsChooseTheType) {
  auto cursor = NewMyCursor(280);
  cursor->AddField(std::make_unique<TTestMyField>(246, dcFmtBcd, 10, 2));
  uint16_t type, sub;
  cursor->SetBCD(0, 0);
  cursor->getColumnType(1, type, sub);
  EXPECT_EQ(type, dbxBcd);
  cursor->SetBCD(9, 4);
  cursor->getColumnType(1, type, sub);
  EXPECT_EQ(type, dbxCurrency);
  cursor->SetBCD(7, 4);
  cursor->getColumnType(1, type, sub);
  EXPECT_EQ(type, dbxBcd);
}

TEST(MemColumns, FloatAtVersions) {
  // Type and length must change together, because a caller sizes its buffer by the length and
  // reads it by the type. At 110 a dcSingle column is announced as an 8-byte double, at 111 as a
  // 4-byte single.
  for (int32_t v : {110, 111}) {
    auto cursor = NewMemCursor(v);
    cursor->AddField(u"F", dcSingle, 0);
    uint16_t type, sub;
    int32_t length;
    cursor->getColumnType(1, type, sub);
    cursor->getColumnLength(1, length);
    EXPECT_EQ(type, v == 110 ? dbxDouble : dbxSingle);
    EXPECT_EQ(length, v == 110 ? 8 : 4);
  }
}

TEST(MemColumns, NamesAreCutAt257UnitsWithTerminator) {
  std::vector<std::unique_ptr<TMemSQLCursor>> cursors;
  cursors.push_back(NewMemCursor(280));
  // The MySQL cursor is kept through a pointer to its base class, so both kinds run through the
  // same checks.
  cursors.push_back(NewMyCursor(280));
  for (auto& cursor : cursors) {
    const std::u16string longName(300, u'n');
    cursor->AddField(longName, dcInt32, 0);
    cursor->AddField(u"short", dcInt32, 0);
    // The buffer is larger than the name, so an uncut copy would land in the '#' filling and be
    // noticed and not run past the end.
    std::vector<char16_t> buf(400, u'#');
    cursor->getColumnName(1, buf.data());
    // Building the string from the pointer stops at the first zero, so this also proves the
    // terminator at index 256. Index 257 is then the first unit that must keep its '#'.
    EXPECT_EQ(std::u16string(buf.data()), longName.substr(0, 256));
    EXPECT_EQ(buf[257], u'#');
    int16_t length = 0;
    cursor->getColumnNameLength(1, length);
    // The length leaves out the terminator and follows the cut: the name of 300 units counts 256,
    // not 300.
    EXPECT_EQ(length, 256);
    cursor->getColumnNameLength(2, length);
    EXPECT_EQ(length, 5);
  }
}

// ---------------------------------------------------------------------------
// Getters
// ---------------------------------------------------------------------------

// A buffer with guard bytes on both sides of the room a getter may use.
struct TGuarded {
  // A written byte that happens to equal this pattern looks untouched. Test values whose last byte
  // is checked must therefore not end in 0xA5.
  static constexpr uint8_t Guard = 0xA5;
  // An overrun or underrun is seen up to this many bytes on either side of the room.
  static constexpr size_t Pad = 16;
  // Inside the initializers Room means the parameter, not the member of the same name. That
  // matters because Bytes is declared first and is built before the member has a value.
  explicit TGuarded(size_t Room) : Bytes(Room + 2 * Pad, Guard), Room(Room) {}
  void* Data() { return Bytes.data() + Pad; }
  // Guard bytes untouched, and at most Used bytes of the room written.
  bool Intact(size_t Used) const {
    for (size_t i = 0; i < Pad; ++i)
      if (Bytes[i] != Guard) return false;
    for (size_t i = Pad + Used; i < Bytes.size(); ++i)
      if (Bytes[i] != Guard) return false;
    return true;
  }
  template <class T>
  T As() const {
    T v;
    // Copying avoids any demand on the alignment of the data inside the byte vector. T must be
    // trivially copyable and no larger than the room and its rear guard together.
    std::memcpy(&v, Bytes.data() + Pad, sizeof v);
    return v;
  }
  std::vector<uint8_t> Bytes;
  size_t Room;
};

// A cursor over one in-memory row of the given fields and values.
template <class TCursor>
void FillRow(TCursor& Cursor, const std::vector<std::pair<uint16_t, int32_t>>& Fields,
             const std::vector<Variant>& Values) {
  // Fields are named C1, C2 and so on in their order. Tests that compare error messages rely on
  // these names.
  int n = 0;
  for (auto [code, length] : Fields)
    Cursor.AddField(u"C" + AnsiToUnicode(std::to_string(++n)), code, length);
  // The order of the steps counts: all fields are added before the layout is set up, the record
  // set is opened before a record is started, and the values are in place before the record is
  // appended.
  Cursor.GetRecordSet()->InitFields();
  Cursor.Open();
  Cursor.InitRecord();
  for (size_t i = 0; i < Values.size(); ++i)
    Cursor.SetFieldValue(static_cast<int32_t>(i + 1), Values[i]);
  Cursor.AppendRecord();
  // This puts the cursor before the row, not on it. A test has to call next() once before a getter
  // delivers a value.
  Cursor.FirstRecord();
}

TEST(Getters, FixedTypesWriteExactlyTheirSize) {
  // Version 110 has no 8-bit integers and no single, so columns 1, 2 and 7 are widened there; 280
  // delivers them in their own size.
  for (int32_t version : {110, 280}) {
    auto cursor = NewMemCursor(version);
    FillRow(*cursor,
            {{dcInt8, 0},
             {dcUInt8, 0},
             {dcInt16, 0},
             {dcInt32, 0},
             {dcInt64, 0},
             {dcBoolean, 0},
             {dcSingle, 0},
             {dcDouble, 0},
             {dcDate, 0},
             {dcTime, 0}},
            {Variant(int8_t{-1}), Variant(uint8_t{200}), Variant(int16_t{-2}), Variant(int32_t{-3}),
             Variant(9007199254740993LL), Variant(true), Variant(1.5f), Variant(2.25),
             Variant::FromDateTime(EncodeDate(2024, 2, 29)),
             Variant::FromDateTime(EncodeTime(1, 2, 3, 4))});
    ASSERT_EQ(cursor->next(), DBXERR_NONE);
    const bool v110 = version == 110;
    // Column 5 takes 34 bytes because large integers are off, so the 64-bit value travels as a
    // TBcd. The boolean takes two bytes, date and time four each.
    struct {
      int32_t Column;
      size_t Size;
    } expected[] = {{1, v110 ? 2u : 1u},
                    {2, v110 ? 2u : 1u},
                    {3, 2},
                    {4, 4},
                    {5, 34},
                    {6, 2},
                    {7, v110 ? 8u : 4u},
                    {8, 8},
                    {9, 4},
                    {10, 4}};
    for (auto e : expected) {
      TGuarded buf(64);
      int32_t blank = 7;
      // One getter serves all the columns. The layout written follows the column's type and the
      // version, not the getter's name. The blank flag starts at 7, which is neither of its two
      // results, 0 and -1.
      cursor->getShort(e.Column, buf.Data(), blank);
      EXPECT_EQ(blank, 0);
      EXPECT_TRUE(buf.Intact(e.Size)) << "column " << e.Column << " at " << version;
      // The counterpart of the check above: the last byte of the expected size must have been
      // written, so a getter that writes too little fails as well.
      EXPECT_FALSE(buf.Intact(e.Size - 1)) << "column " << e.Column << " at " << version;
      switch (e.Column) {
        case 1:
          // A signed 8-bit value keeps its sign, also widened to 16 bits.
          if (v110)
            EXPECT_EQ(buf.As<int16_t>(), -1);
          else
            EXPECT_EQ(buf.As<int8_t>(), -1);
          break;
        case 2:
          EXPECT_EQ(buf.As<uint8_t>(), 200);
          break;
        case 5:
          // The value is 2^53 + 1, the first integer a double cannot hold. A conversion by way of
          // a double would give a last digit of 2.
          EXPECT_EQ(BcdToStr(buf.As<TBcd>()), "9007199254740993");
          break;
        case 6:
          EXPECT_EQ(buf.As<uint16_t>(), 1);
          break;
        case 7:
          if (v110)
            EXPECT_EQ(buf.As<double>(), 1.5);
          else
            EXPECT_EQ(buf.As<float>(), 1.5f);
          break;
        case 9:
          EXPECT_EQ(buf.As<int32_t>(), DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date);
          break;
        case 10:
          // Milliseconds since midnight: 1 * 3600000 + 2 * 60000 + 3 * 1000 + 4 = 3723004.
          EXPECT_EQ(buf.As<int32_t>(), 3723004);
          break;
        default:
          break;
      }
    }
  }
}

TEST(Getters, LargeintDeliversTheInteger) {
  auto cursor = NewMemCursor(280);
  // With this setting the same kind of column takes 8 bytes in place of the 34 of a TBcd. The
  // value is again beyond what a double holds, here negative to cover the sign.
  cursor->SetEnableLargeint(true);
  FillRow(*cursor, {{dcInt64, 0}}, {Variant(-9007199254740993LL)});
  ASSERT_EQ(cursor->next(), DBXERR_NONE);
  TGuarded buf(64);
  int32_t blank;
  cursor->getInt64(1, buf.Data(), blank);
  EXPECT_EQ(buf.As<int64_t>(), -9007199254740993LL);
  EXPECT_TRUE(buf.Intact(8));
}

// A value longer than the column's reported length is never cut silently:
// the getter fails with a clear message and writes nothing into the
// caller's buffer, whose size the framework took from that length.
TEST(Getters, TextLongerThanTheReportedLengthFailsAndWritesNothing) {
  auto cursor = NewMemCursor(280);
  // 40000 characters report 32767 bytes with the terminator.
  std::string value(32764, 'a');
  // Of the 32767 bytes one belongs to the terminator, which leaves 32766 for text. The character
  // occupies bytes 32764 to 32766, so a plain cut would keep two of its three bytes and leave
  // broken UTF-8.
  value += "\xE2\x82\xAC";  // a three-byte character across the limit
  value += std::string(100, 'b');
  std::string fits(32766, 'c');  // exactly the reported length
  FillRow(*cursor, {{dcAnsiTextRef, 40000}, {dcAnsiText, 5}, {dcAnsiTextRef, 40000}},
          {Variant(value), Variant("abc"), Variant(fits)});
  ASSERT_EQ(cursor->next(), DBXERR_NONE);
  int32_t length = 0;
  cursor->getColumnLength(1, length);
  ASSERT_EQ(length, 32767);
  TGuarded buf(32767);
  int32_t blank;
  // Written out and not through What(), so that a missing exception is reported with its own
  // message. ADD_FAILURE lets the test go on, and the buffer is checked in either case.
  try {
    cursor->getString(1, buf.Data(), blank);
    ADD_FAILURE() << "a value longer than its column was delivered";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The value of field C1 does not fit its buffer");
  }
  EXPECT_TRUE(buf.Intact(0));
  // The column of length 5 reports 6 bytes. Three characters and the terminator use four, and the
  // other two must stay as they were.
  TGuarded small(6);
  cursor->getString(2, small.Data(), blank);
  EXPECT_TRUE(small.Intact(4));
  EXPECT_STREQ(static_cast<char*>(small.Data()), "abc");
  TGuarded full(32767);
  cursor->getString(3, full.Data(), blank);
  EXPECT_TRUE(full.Intact(32767));
  EXPECT_EQ(std::string(static_cast<char*>(full.Data())), fits);
}

// A text getter delivers what the record store's own getter gives for the
// field (trimmed as the store's settings say, cut only by failing), for
// text in the record and on the heap, fixed or not, null or empty.
TEST(Getters, TextIsWhatTheStoreGives) {
  // The values cover the edges of trimming: nothing, no spaces, spaces at the end, on both sides
  // and alone, a text of 202 bytes and one with two-byte characters. The fields have length 220,
  // so all of them fit.
  const std::string values[] = {
      "", "abc", "abc   ", "  x  ", " ", std::string(200, 'y') + "  ", "\xC3\xA9t\xC3\xA9 "};
  for (const uint16_t code : {dcAnsiText, dcAnsiTextRef})
    for (const bool fixed : {false, true})
      for (const bool trimFixed : {false, true})
        for (const bool trimVar : {false, true}) {
          auto cursor = NewMemCursor(280);
          // Trimming is a setting of the record store behind the cursor, and the same store
          // supplies the expected values further down.
          TMemData& store = *cursor->GetRecordSet();
          std::vector<std::pair<uint16_t, int32_t>> fields;
          std::vector<Variant> row;
          for (const std::string& v : values) {
            fields.push_back({code, 220});
            row.push_back(Variant(v));
          }
          fields.push_back({code, 220});
          row.push_back(Variant());  // null
          int n = 0;
          for (auto [c, length] : fields)
            cursor->AddField(u"C" + AnsiToUnicode(std::to_string(++n)), c, length);
          // FillRow cannot be used here, because the fixed flag has to be set after the fields are
          // added and before InitFields lays out the record.
          for (int32_t i = 0; i < store.Fields().Count(); ++i) store.Fields()[i]->SetFixed(fixed);
          store.SetTrimFixedChar(trimFixed);
          store.SetTrimVarChar(trimVar);
          store.InitFields();
          cursor->Open();
          cursor->InitRecord();
          for (size_t i = 0; i < row.size(); ++i)
            cursor->SetFieldValue(static_cast<int32_t>(i + 1), row[i]);
          cursor->AppendRecord();
          cursor->FirstRecord();
          ASSERT_EQ(cursor->next(), DBXERR_NONE);
          for (int32_t column = 1; column <= static_cast<int32_t>(row.size()); ++column) {
            SCOPED_TRACE("code " + std::to_string(code) + " fixed " + std::to_string(fixed) +
                         " trim " + std::to_string(trimFixed) + std::to_string(trimVar) +
                         " column " + std::to_string(column));
            // The store's getter on the record just read.
            std::vector<char> expected(70000, '\0');
            uint16_t length = 0;
            bool blank = true;
            // The record is copied into a buffer of its own that must be given back with
            // FreeRecBuf. GetField writes the text into expected, which therefore stays valid
            // after the buffer is freed.
            void* recBuf = store.AllocRecBuf();
            store.GetRecord(recBuf);
            store.GetField(store.Fields()[column - 1], recBuf, expected.data(), length, false,
                           blank);
            store.FreeRecBuf(recBuf);
            int32_t reported = 0;
            cursor->getColumnLength(column, reported);
            // The room is exactly what the cursor reported, as a framework would allocate it, so a
            // getter that needs more than it announced hits the guards.
            TGuarded got(static_cast<size_t>(reported));
            int32_t isBlank = 7;
            ASSERT_EQ(cursor->getString(column, got.Data(), isBlank), DBXERR_NONE);
            EXPECT_EQ(isBlank, blank ? -1 : 0);
            if (blank) {
              EXPECT_TRUE(got.Intact(0));
              continue;
            }
            EXPECT_EQ(std::string(static_cast<char*>(got.Data())),
                      std::string(expected.data(), length));
            // The terminator comes right after the trimmed text. Nothing behind it may change, so
            // the spaces that trimming removes must not show up in the caller's buffer either.
            EXPECT_TRUE(got.Intact(size_t{length} + 1));
            int32_t nullOnly = 7;
            // A null pointer asks only whether the field is null. The call must answer without
            // trying to write the value.
            cursor->getString(column, nullptr, nullOnly);
            EXPECT_EQ(nullOnly, 0);
          }
        }
}

TEST(Getters, WideTextLongerThanTheReportedLengthFailsAndWritesNothing) {
  auto cursor = NewMemCursor(280);
  // With 32763 units in front, the two halves of the pair have indexes 32763 and 32764. One of the
  // 32765 reported units is the terminator, so only 32764 are left for text and a cut would
  // separate the halves.
  std::u16string value(32763, u'a');
  value += u"\U0001F600";  // a pair across the limit of 32765 units
  value += u"bb";
  std::u16string fits(32764, u'c');
  FillRow(*cursor, {{dcWideTextRef, 40000}, {dcWideTextRef, 40000}},
          {Variant(value), Variant(fits)});
  ASSERT_EQ(cursor->next(), DBXERR_NONE);
  int32_t length = 0;
  cursor->getColumnLength(1, length);
  ASSERT_EQ(length, 32765);
  // The reported length counts units, the buffer is sized in bytes, hence the factor of two.
  TGuarded buf(2 * 32765);
  int32_t blank;
  try {
    cursor->getWideString(1, buf.Data(), blank);
    ADD_FAILURE() << "a value longer than its column was delivered";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The value of field C1 does not fit its buffer");
  }
  EXPECT_TRUE(buf.Intact(0));
  TGuarded full(2 * 32765);
  cursor->getWideString(2, full.Data(), blank);
  EXPECT_TRUE(full.Intact(2 * 32765));
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(full.Data())), fits);
}

TEST(Getters, AtTheEndEveryColumnIsNullAndNothingIsWritten) {
  auto cursor = NewMemCursor(280);
  FillRow(*cursor, {{dcInt32, 0}, {dcAnsiText, 10}}, {Variant(int32_t{5}), Variant("x")});
  ASSERT_EQ(cursor->next(), DBXERR_NONE);
  // Only one row exists, so the second call moves past it. From then on reading is still allowed,
  // but every column answers null.
  ASSERT_EQ(cursor->next(), DBXERR_EOF);
  for (int32_t column : {1, 2}) {
    TGuarded buf(16);
    int32_t blank = 0;
    cursor->getLong(column, buf.Data(), blank);
    EXPECT_EQ(blank, -1);
    EXPECT_TRUE(buf.Intact(0));
  }
  TGuarded stamp(16);
  int32_t blank = 0;
  // An integer column read through the time stamp getter: the missing row is reported as null
  // before the kind of value could matter.
  cursor->getTimeStamp(1, stamp.Data(), blank);
  EXPECT_EQ(blank, -1);
  EXPECT_TRUE(stamp.Intact(0));
}

TEST(Getters, BytesAtMostTheReportedLength) {
  auto cursor = NewMemCursor(280);
  const std::vector<uint8_t> bytes = {1, 2, 3};
  FillRow(*cursor, {{dcFixedBytes, 4}, {dcVarBytes, 6}},
          {Variant::FromBytes(bytes), Variant::FromBytes(bytes)});
  ASSERT_EQ(cursor->next(), DBXERR_NONE);
  // The variable field has length 6 but needs 8 bytes, because a two-byte count precedes its data.
  // The fixed field has no count and needs just its 4.
  TGuarded fixed(4), var(8);
  int32_t blank;
  cursor->getBytes(1, fixed.Data(), blank);
  EXPECT_TRUE(fixed.Intact(4));
  // Index 2 holds the third data byte, which shows that fixed bytes start at the front of the
  // buffer without a count.
  EXPECT_EQ(fixed.Bytes[TGuarded::Pad + 2], 3);
  cursor->getBytes(2, var.Data(), blank);
  // Two bytes of count and three of data make five; the rest of the room is left alone although
  // the field could hold more.
  EXPECT_TRUE(var.Intact(5));
  EXPECT_EQ(var.As<uint16_t>(), 3);
}

TEST(Getters, UnsignedValuesOfTheMySQLCursorKeepTheirRange) {
  for (bool largeint : {false, true}) {
    // The cursor gets only a plain pointer to this record set through SetData, so the set has to
    // outlive it. Being declared first, it is destroyed last.
    auto memData = std::make_unique<TMemData>();
    // Automatic setup is off, so the layout is made once, by the InitFields call after all four
    // fields have been added.
    memData->SetAutoInitFields(false);
    auto cursor = NewMyCursor(280);
    cursor->SetEnableLargeint(largeint);
    cursor->SetData(memData.get());
    cursor->AddField(std::make_unique<TTestMyField>(2, dcUInt16, 5));
    cursor->AddField(std::make_unique<TTestMyField>(3, dcUInt32, 10));
    cursor->AddField(std::make_unique<TTestMyField>(8, dcUInt64, 20));
    cursor->AddField(std::make_unique<TTestMyField>(13, dcUInt16, 4));
    memData->InitFields();
    cursor->Open();
    cursor->InitRecord();
    cursor->SetFieldValue(1, Variant(uint16_t{65535}));
    cursor->SetFieldValue(2, Variant(uint32_t{4294967295u}));
    cursor->SetFieldValue(3, Variant(18446744073709551615ULL));
    cursor->SetFieldValue(4, Variant(uint16_t{2155}));
    cursor->AppendRecord();
    cursor->FirstRecord();
    ASSERT_EQ(cursor->next(), DBXERR_NONE);
    int32_t blank;
    TGuarded small(4), word(4), wide(64), huge(64);
    // 65535 does not fit a signed 16-bit integer, so the column is delivered in 32 bits and keeps
    // its value where a narrower type would read -1.
    cursor->getLong(1, small.Data(), blank);
    EXPECT_EQ(small.As<int32_t>(), 65535);
    EXPECT_TRUE(small.Intact(4));
    if (largeint) {
      cursor->getInt64(2, wide.Data(), blank);
      EXPECT_EQ(wide.As<int64_t>(), 4294967295LL);
      EXPECT_TRUE(wide.Intact(8));
    } else {
      cursor->getBcd(2, wide.Data(), blank);
      EXPECT_EQ(BcdToStr(wide.As<TBcd>()), "4294967295");
      EXPECT_TRUE(wide.Intact(34));
    }
    // The same check runs in both rounds: the largest unsigned 64-bit value is delivered as a TBcd
    // whether large integers are enabled or not.
    cursor->getBcd(3, huge.Data(), blank);
    EXPECT_EQ(BcdToStr(huge.As<TBcd>()), "18446744073709551615");
    EXPECT_TRUE(huge.Intact(34));
    // MySQL's YEAR ends at 2155, so a signed 16-bit integer is wide enough and the column is not
    // widened like the other dcUInt16 column.
    cursor->getShort(4, word.Data(), blank);
    EXPECT_EQ(word.As<int16_t>(), 2155);
    EXPECT_TRUE(word.Intact(2));
    cursor->Close();
  }
}

// The flat interface's fixed-size getters hand the caller exactly the
// width of its type: the value in the column's reported layout, cut to the
// width and padded with zeros; all zeros for a null or when there is no
// row. Numbers the cursor reads straight from the record and values it
// converts first read alike.
TEST(Getters, FixedWidthReadIsTheValueCutAndPaddedWithZeros) {
  // The checks at the end of the test address columns by their position in this list, 4, 5, 6 and
  // 8. A new field therefore belongs at the end, with its value at the same place in the list
  // below.
  const std::vector<std::pair<uint16_t, int32_t>> fields = {
      {dcInt8, 0},    {dcUInt8, 0},   {dcInt16, 0},  {dcInt32, 0},    {dcInt64, 0},
      {dcDouble, 0},  {dcMoney, 0},   {dcFmtBcd, 8}, {dcBoolean, 0},  {dcSingle, 0},
      {dcAnsiText, 3}, {dcDateTime, 0}, {dcCurrency, 0}};
  const std::vector<Variant> values = {
      Variant(int8_t{-5}),  Variant(uint8_t{200}), Variant(int16_t{-300}),
      Variant(int32_t{-70000}), Variant(int64_t{-9007199254740993LL}), Variant(-2.25),
      Variant(1234.5), Variant(StrToBcd("-12.5")), Variant(true), Variant(1.5f), Variant("ab"),
      Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16)),
      Variant(StrToBcd("7.25"))};
  for (bool largeint : {false, true}) {
    auto cursor = NewMemCursor(280);
    cursor->SetEnableLargeint(largeint);
    FillRow(*cursor, fields, values);
    auto nulls = NewMemCursor(280);
    nulls->SetEnableLargeint(largeint);
    // A second cursor with the same columns, all of them null, supplies the null readings for each
    // column and width.
    FillRow(*nulls, fields, std::vector<Variant>(fields.size(), Variant::Null()));
    for (int32_t column = 1; column <= static_cast<int32_t>(fields.size()); ++column)
      for (size_t width : {1, 2, 4, 8, 16, 34}) {
        SCOPED_TRACE(testing::Message() << "largeint " << largeint << ", column " << column
                                        << ", width " << width);
        int32_t blank = 5;
        // No next() has been called yet. The ordinary getters leave the buffer untouched in this
        // state, but GetFieldFixed must fill the whole width with zeros and still report -1.
        TGuarded none(width);
        cursor->GetFieldFixed(column, none.Data(), width, blank);
        EXPECT_EQ(blank, -1);
        EXPECT_EQ(std::vector<uint8_t>(none.Bytes.begin() + TGuarded::Pad,
                                       none.Bytes.begin() + TGuarded::Pad + width),
                  std::vector<uint8_t>(width, 0));
        EXPECT_TRUE(none.Intact(width));
      }
    ASSERT_EQ(cursor->next(), DBXERR_NONE);
    ASSERT_EQ(nulls->next(), DBXERR_NONE);
    for (int32_t column = 1; column <= static_cast<int32_t>(fields.size()); ++column) {
      // The buffer starts as zeros, so behind the value that GetField writes it already holds the
      // expected padding. Its first width bytes are then the right answer whether the width cuts
      // the value or exceeds it. For -70000, width 2 gives the first two of four bytes and width 8
      // adds four zeros.
      std::vector<uint8_t> whole(64, 0);
      int32_t blank = 5;
      cursor->GetField(column, whole.data(), blank);
      ASSERT_EQ(blank, 0);
      for (size_t width : {1, 2, 4, 8, 16, 34}) {
        SCOPED_TRACE(testing::Message() << "largeint " << largeint << ", column " << column
                                        << ", width " << width);
        TGuarded value(width), null(width);
        blank = 5;
        cursor->GetFieldFixed(column, value.Data(), width, blank);
        EXPECT_EQ(blank, 0);
        EXPECT_EQ(std::vector<uint8_t>(value.Bytes.begin() + TGuarded::Pad,
                                       value.Bytes.begin() + TGuarded::Pad + width),
                  std::vector<uint8_t>(whole.begin(), whole.begin() + width));
        EXPECT_TRUE(value.Intact(width));
        // Blank is 0 from the call before, so the -1 expected next has to come from this call.
        nulls->GetFieldFixed(column, null.Data(), width, blank);
        EXPECT_EQ(blank, -1);
        EXPECT_EQ(std::vector<uint8_t>(null.Bytes.begin() + TGuarded::Pad,
                                       null.Bytes.begin() + TGuarded::Pad + width),
                  std::vector<uint8_t>(width, 0));
        EXPECT_TRUE(null.Intact(width));
      }
    }
    // The numbers as the framework reads them.
    TGuarded buf(34);
    int32_t blank;
    cursor->GetFieldFixed(4, buf.Data(), 4, blank);
    EXPECT_EQ(buf.As<int32_t>(), -70000);
    // The width of 34 suits both layouts: a TBcd fills it, a 64-bit integer uses the first 8 bytes
    // and is followed by 26 zeros.
    cursor->GetFieldFixed(5, buf.Data(), 34, blank);
    if (largeint)
      EXPECT_EQ(buf.As<int64_t>(), -9007199254740993LL);
    else
      EXPECT_EQ(BcdToStr(buf.As<TBcd>()), "-9007199254740993");
    cursor->GetFieldFixed(8, buf.Data(), 34, blank);
    EXPECT_EQ(BcdToStr(buf.As<TBcd>()), "-12.5");
    cursor->GetFieldFixed(6, buf.Data(), 8, blank);
    EXPECT_EQ(buf.As<double>(), -2.25);
  }
}

TEST(Getters, NoRowYetReadsNull) {
  auto cursor = NewMemCursor(280);
  FillRow(*cursor, {{dcInt32, 0}}, {Variant(int32_t{1})});
  TGuarded buf(8);
  int32_t blank = 0;
  // The row exists, but without a call of next() the cursor is not on it. The getter reports null
  // and leaves the buffer as it is.
  cursor->getLong(1, buf.Data(), blank);
  EXPECT_EQ(blank, -1);
  EXPECT_TRUE(buf.Intact(0));
}

// ---------------------------------------------------------------------------
// Reference counts
// ---------------------------------------------------------------------------

TEST(CursorRefs, ConcurrentCountsAreAtomicAndTheLastReleaseCloses) {
  auto cursor = NewMemCursor(280);
  FillRow(*cursor, {{dcInt32, 0}}, {Variant(int32_t{1})});
  // A release at zero stays at zero and must not close anything: the record set is still expected
  // to be active further down.
  EXPECT_EQ(cursor->Release(), 0);
  EXPECT_EQ(cursor->RefCount(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads with 10000 additions each must give exactly 80000. A count that is read and
      // written in separate steps would lose some of them.
      for (int i = 0; i < 10000; ++i) cursor->AddRef();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(cursor->RefCount(), 80000);
  // The threads have been joined before they are dropped. Destroying a thread that is still
  // joinable would end the program.
  threads.clear();
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // One release fewer per thread than additions leaves 80000 - 8 * 9999 = 8. No thread can
      // bring the count to zero, so the closing happens later, on this thread, where it can be
      // observed.
      for (int i = 0; i < 9999; ++i) cursor->Release();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(cursor->RefCount(), 8);
  EXPECT_TRUE(cursor->GetRecordSet()->Active());
  // The last of these closes the record set but does not delete the cursor, which still belongs to
  // the unique_ptr and is read right after.
  for (int i = 0; i < 8; ++i) cursor->Release();
  EXPECT_EQ(cursor->RefCount(), 0);
  EXPECT_FALSE(cursor->GetRecordSet()->Active());
}

// ---------------------------------------------------------------------------
// FixParams
// ---------------------------------------------------------------------------

TEST(FixParams, MarkersOutsideStringsAndComments) {
  // Only a marker that is replaced uses up a number. In the third case the two inside comments are
  // skipped and the one after the line break becomes :2. The doubled quote in 'it''s ?' does not
  // end the string, so the marker behind it remains. An empty text stays empty.
  const struct {
    std::u16string In, Out;
  } cases[] = {{u"select ?, '?' from t", u"select :1, '?' from t"},
               {u"select ?,? from t where a = ?", u"select :1,:2 from t where a = :3"},
               {u"select ? /* ? */ -- ?\n, ?", u"select :1 /* ? */ -- ?\n, :2"},
               {u"select '' || ? || 'it''s ?'", u"select '' || :1 || 'it''s ?'"},
               {u"select 1.5, ?", u"select 1.5, :1"},
               {u"", u""}};
  for (const auto& c : cases)
    EXPECT_EQ(FixParams(c.In, &TSQLParser::StaticClass()), c.Out) << UnicodeToAnsi(c.In);
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

class Params : public ::testing::Test {
 protected:
  // Each test gets a connection and a command of its own, so the parameters set by one test are
  // not seen by the next.
  void SetUp() override {
    FConnection = NewConnection();
    FCommand = FConnection->CreateCommand();
  }
  // Parameter numbers start at one, the list behind them at zero. The parameter must already
  // exist.
  TParamDesc& Param(int32_t Number) { return *FCommand->Params()[Number - 1]; }
  TDBXResult Set(uint16_t Number, uint16_t Type, uint16_t SubType, const void* Value,
                 int32_t Length, int32_t Precision = 0, int32_t Scale = 0) {
    // Sends an input parameter. A null Value also sets the flag for null, so a test only has to
    // pass nullptr. Other directions need a direct call of setParameter.
    return FCommand->setParameter(Number, 0, dbxpdIn, Type, SubType, Precision, Scale, Length,
                                  Value, Value == nullptr);
  }
  // Declared before the command, so that it is destroyed after it.
  // CommandsAndCursorsOutliveTheirConnection covers the opposite order.
  std::unique_ptr<TMyConnection> FConnection;
  std::unique_ptr<TNxSQLCommand> FCommand;
};

TEST_F(Params, ParameterThreeCreatesOneToThree) {
  const int32_t v = 7;
  // Setting number 3 on an empty list fills the places before it as well, with parameters that
  // have no type yet and are null.
  ASSERT_EQ(Set(3, dbxInt32, 0, &v, 4), DBXERR_NONE);
  ASSERT_EQ(FCommand->getParameterCount(), 3);
  for (int32_t n : {1, 2}) {
    EXPECT_EQ(Param(n).GetDataType(), dcUnknown);
    EXPECT_TRUE(Param(n).GetNull());
  }
  EXPECT_EQ(Param(3).GetValue().AsInteger(), 7);
  uint16_t type = 9, sub = 9;
  int64_t size, precision;
  int32_t scale, nullable;
  // This call counts from zero, unlike setParameter: 0 is the first of the three parameters, still
  // without a type, and 3 is already past the last.
  EXPECT_EQ(FCommand->getParameterType(0, type, sub, size, precision, scale, nullable),
            DBXERR_NONE);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(nullable, -1);
  EXPECT_EQ(FCommand->getParameterType(3, type, sub, size, precision, scale, nullable),
            DBXERR_NOSUCHPARAMETER);
}

TBcd Bcd(const char* Text) {
  return StrToBcd(Text);
}

// Every number of 18 digits fits a signed 64-bit integer, but with 19 digits 9999999999999999999
// exceeds the maximum of 9223372036854775807. The cases with a declared precision of 0 show that
// the digits of the value count too, since the long one stays a BCD. A fraction always keeps the
// BCD.
TEST_F(Params, BcdBecomesAnIntegerOnlyUpTo18Digits) {
  const struct {
    const char* Value;
    int32_t Precision, Scale;
    uint16_t Code;
    const char* Text;
  } cases[] = {{"1234567890", 10, 0, dcInt64, "1234567890"},
               {"12345678901234.56", 16, 2, dcFmtBcd, "12345678901234.56"},
               {"999999999999999999", 18, 0, dcInt64, "999999999999999999"},
               {"9999999999999999999", 19, 0, dcFmtBcd, "9999999999999999999"},
               {"-9999999999999999999", 0, 0, dcFmtBcd, "-9999999999999999999"},
               {"12.5", 0, 0, dcFmtBcd, "12.5"}};
  for (const auto& c : cases) {
    const TBcd bcd = Bcd(c.Value);
    ASSERT_EQ(Set(1, dbxBcd, 0, &bcd, sizeof bcd, c.Precision, c.Scale), DBXERR_NONE);
    EXPECT_EQ(Param(1).GetDataType(), c.Code) << c.Value;
    EXPECT_EQ(UnicodeToAnsi(Param(1).GetValue().AsUString()), c.Text) << c.Value;
  }
  // The call itself says that the value is not null, yet an empty TBcd still makes the parameter
  // null.
  TBcd empty = NullBcd();
  ASSERT_EQ(Set(1, dbxBcd, 0, &empty, sizeof empty), DBXERR_NONE);
  EXPECT_TRUE(Param(1).GetNull());
  // A double sent as a TBcd.
  const TBcd half = Bcd("0.5");
  // The type says double, but the length is 34 and not 8. The length decides the layout, so the
  // bytes are read as a TBcd and the parameter takes that type.
  ASSERT_EQ(FCommand->setParameter(2, 0, dbxpdIn, dbxDouble, 0, 0, 0, sizeof half, &half, false),
            DBXERR_NONE);
  EXPECT_EQ(Param(2).GetDataType(), dcFmtBcd);
}

TEST_F(Params, DatesAndTimes) {
  // One hour in milliseconds, which is 1/24 of a day in the date-time value.
  const int32_t ms = 3600000;
  ASSERT_EQ(Set(1, dbxTime, 0, &ms, 4), DBXERR_NONE);
  EXPECT_DOUBLE_EQ(Param(1).GetValue().AsDateTime(), 1.0 / 24);
  const int32_t day = DateTimeToTimeStamp(EncodeDate(2000, 1, 2)).Date;
  ASSERT_EQ(Set(1, dbxDate, 0, &day, 4), DBXERR_NONE);
  EXPECT_DOUBLE_EQ(Param(1).GetValue().AsDateTime(), EncodeDate(2000, 1, 2));
  // Here a moment is a count of milliseconds held in a double: the day number times MSecsPerDay
  // plus the time of day. The fraction of 0.4 ms is to be dropped. It would be about 4.6e-9 days,
  // more than the tolerance of 1e-9 below, so the check would notice it.
  const double stamp = (static_cast<double>(day) * MSecsPerDay) + 1234.4;
  ASSERT_EQ(Set(1, dbxDateTime, 0, &stamp, 8), DBXERR_NONE);
  EXPECT_NEAR(Param(1).GetValue().AsDateTime(), EncodeDate(2000, 1, 2) + 1.234 / 86400, 1e-9);
  const TSQLTimeStamp ts{2001, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(Set(1, dbxTimeStamp, 0, &ts, sizeof ts), DBXERR_NONE);
  EXPECT_EQ(Param(1).GetValue().AsSQLTimeStamp(), ts);
  // A date parameter sent in a layout that is no date.
  Param(1).SetDataType(dcDate);
  // Called directly because setParameter would choose the data type from the framework type
  // itself. Only this way can dcDate meet an integer layout.
  EXPECT_EQ(What([&] { FCommand->setParamDescValue(Param(1), dbxInt32, 0, 0, 0, 4, &ms); }),
            "Assertion failure (Dbx/Common/Source/dbexp, line 1630)");
}

// Set with one framework type, read back with the code the framework reads
// it with: the same bytes.
struct TRoundTrip {
  // Bytes is both what is sent and what must come back. ReadCode may name another type than was
  // sent: the single is read with dcDouble, and its length of 4 keeps it a single.
  const char* Case;
  uint16_t Type, SubType, ReadCode;
  std::vector<uint8_t> Bytes;
  int32_t Length;
};

template <class T>
std::vector<uint8_t> BytesOf(const T& Value) {
  // Takes the bytes as they lie in memory, so T must be trivially copyable. The result has the
  // byte order of the machine, just like the buffers of the framework.
  std::vector<uint8_t> bytes(sizeof Value);
  std::memcpy(bytes.data(), &Value, sizeof Value);
  return bytes;
}

TEST_F(Params, EveryLayoutRoundTrips) {
  const TSQLTimeStamp ts{2024, 12, 31, 23, 59, 58, 999};
  const std::string text = "h\xC3\xA9llo";
  const std::u16string wide = u"w\u00e9de";
  std::vector<uint8_t> textBytes(text.begin(), text.end());
  textBytes.push_back(0);
  // The lengths of both texts include the terminator, two bytes of it here, because that is how
  // they are sent and compared.
  std::vector<uint8_t> wideBytes(2 * wide.size() + 2);
  std::memcpy(wideBytes.data(), wide.c_str(), wideBytes.size());
  const TRoundTrip cases[] = {
      {"int8", dbxInt8, 0, dcInt8, BytesOf(int8_t{-5}), 1},
      {"uint8", dbxUInt8, 0, dcInt16, BytesOf(uint16_t{250}), 2},
      {"int16", dbxInt16, 0, dcInt16, BytesOf(int16_t{-30000}), 2},
      {"int32", dbxInt32, 0, dcInt32, BytesOf(int32_t{-2000000000}), 4},
      {"int64", dbxInt64, 0, dcInt64, BytesOf(int64_t{-9007199254740993}), 8},
      {"double", dbxDouble, 0, dcDouble, BytesOf(0.1), 8},
      {"money", dbxDouble, dbxstMoney, dcMoney, BytesOf(12.34), 8},
      {"single", dbxSingle, 0, dcDouble, BytesOf(0.25f), 4},
      {"bcd", dbxBcd, 0, dcFmtBcd, BytesOf(Bcd("-123456789012345678901234.5")), 34},
      {"date", dbxDate, 0, dcDate, BytesOf(int32_t{738000}), 4},
      {"time", dbxTime, 0, dcTime, BytesOf(int32_t{86399999}), 4},
      {"timestamp", dbxTimeStamp, 0, dcSqlTimeStamp, BytesOf(ts), 16},
      {"boolean", dbxBoolean, 0, dcBoolean, {1, 0}, 2},
      {"ansi", dbxAnsiString, 0, dcAnsiText, textBytes, static_cast<int32_t>(textBytes.size())},
      {"wide", dbxWideString, 0, dcWideText, wideBytes, static_cast<int32_t>(wideBytes.size())},
      {"bytes", dbxBytes, 0, dcFixedBytes, {0, 1, 255}, 3},
      {"varbytes", dbxVarBytes, 0, dcVarBytes, {9, 0, 8}, 3},
      {"blob", dbxBlob, dbxstBinary, dcBlob, {0, 0, 7, 0}, 4},
      {"memo", dbxBlob, dbxstMemo, dcMemo, {'m', 'e', 'm', 'o'}, 4}};
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.Case);
    // The same parameter is set again in each case, so type and value of the previous case must be
    // replaced completely. The direction InOut lets it take a value and give one back.
    ASSERT_EQ(FCommand->setParameter(1, 0, dbxpdInOut, c.Type, c.SubType, 0, 0, c.Length,
                                     c.Bytes.data(), false),
              DBXERR_NONE);
    std::vector<uint8_t> out(c.Bytes.size() + 8, 0xEE);
    int32_t isNull = 5;
    ASSERT_EQ(FCommand->getParameter(1, 0, out.data(), c.Length, isNull, c.ReadCode), DBXERR_NONE);
    EXPECT_EQ(isNull, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.Bytes.size()), c.Bytes);
    // The byte directly behind the value is left out of the check because a text read may put its
    // terminator there, as ShortBuffers shows.
    EXPECT_EQ(out[c.Bytes.size() + 1], 0xEE);
  }
}

TEST_F(Params, UnsignedParametersKeepTheirRange) {
  const uint16_t word = 65535;
  const uint32_t longWord = 4294967295u;
  ASSERT_EQ(Set(1, dbxUInt16, 0, &word, 2), DBXERR_NONE);
  ASSERT_EQ(Set(2, dbxUInt32, 0, &longWord, 4), DBXERR_NONE);
  // Each unsigned type moves to the next wider signed one: 65535 would be -1 in 16 bits, and
  // 4294967295 would be -1 in 32.
  EXPECT_EQ(Param(1).GetDataType(), dcInt32);
  EXPECT_EQ(Param(1).GetValue().AsInt64(), 65535);
  EXPECT_EQ(Param(2).GetDataType(), dcInt64);
  EXPECT_EQ(Param(2).GetValue().AsInt64(), 4294967295LL);
}

TEST_F(Params, NullAndOutputParametersTakeNoValue) {
  const int32_t v = 1;
  ASSERT_EQ(Set(1, dbxInt32, 0, nullptr, 4), DBXERR_NONE);
  int32_t isNull = 0, out = 0;
  EXPECT_EQ(FCommand->getParameter(1, 0, &out, 4, isNull, 0), DBXERR_NONE);
  EXPECT_EQ(isNull, -1);
  // A value is passed along here, but for an output parameter it is ignored and the parameter
  // stays clear.
  ASSERT_EQ(FCommand->setParameter(2, 0, dbxpdOut, dbxInt32, 0, 0, 0, 4, &v, false), DBXERR_NONE);
  EXPECT_EQ(Param(2).GetParamType(), pdOutput);
  EXPECT_TRUE(Param(2).GetValue().IsClear());
  EXPECT_EQ(FCommand->getParameter(3, 0, &out, 4, isNull, 0), DBXERR_NOSUCHPARAMETER);
  // 9 is not one of the directions, so the call is refused even though parameter 1 exists.
  EXPECT_EQ(FCommand->setParameter(1, 0, 9, dbxInt32, 0, 0, 0, 4, &v, false), DBXERR_INVALIDPARAM);
}

TEST_F(Params, ShortBuffers) {
  const int64_t big = 5;
  ASSERT_EQ(Set(1, dbxInt64, 0, &big, 8), DBXERR_NONE);
  int64_t out = 0;
  int32_t isNull;
  // A number is never shortened. Half of a 64-bit integer would be a different value, so the call
  // fails and leaves the output as it was.
  EXPECT_EQ(FCommand->getParameter(1, 0, &out, 4, isNull, 0), DBXERR_INVALIDLEN);
  EXPECT_EQ(out, 0);
  const char text[] = "0123456789";
  ASSERT_EQ(Set(2, dbxAnsiString, 0, text, 11), DBXERR_NONE);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // Text is cut to the length, and the terminator goes behind it. A length of 4 writes five bytes,
  // so a caller's buffer needs one more than the length it passes.
  EXPECT_EQ(FCommand->getParameter(2, 0, buf, 4, isNull, 0), DBXERR_NONE);
  EXPECT_STREQ(buf, "0123");
  EXPECT_EQ(buf[5], '#');
  // A Boolean read with a width the framework has no Boolean of.
  const uint16_t flag = 1;
  ASSERT_EQ(Set(3, dbxBoolean, 0, &flag, 2), DBXERR_NONE);
  EXPECT_EQ(What([&] { FCommand->getParameter(3, 0, &out, 3, isNull, 0); }),
            "Length = 3 (Dbx/Common/Source/dbexp, line 1936)");
}

TEST_F(Params, BcdOutputWhateverTheDecimalSeparator) {
  // A copy, because the settings are replaced inside the loop and have to be put back at the end
  // for the tests that follow.
  const auto saved = *GetFormatSettings();
  for (char16_t separator : {u'.', u','}) {
    TFormatSettings fs = saved;
    fs.DecimalSeparator = separator;
    SetFormatSettings(fs);
    const double value = 12.5;
    ASSERT_EQ(Set(1, dbxDouble, 0, &value, 8), DBXERR_NONE);
    TBcd out;
    int32_t isNull;
    // With ',' as the separator the number must still arrive as 12.5. The conversion may not
    // depend on the local way of writing numbers, and neither may StrToBcd and BcdToStr, which use
    // a point here in both rounds.
    ASSERT_EQ(FCommand->getParameter(1, 0, &out, sizeof out, isNull, dcFmtBcd), DBXERR_NONE);
    EXPECT_EQ(BcdToStr(out), "12.5");
    const TBcd in = Bcd("-3.25");
    ASSERT_EQ(Set(2, dbxBcd, 0, &in, sizeof in), DBXERR_NONE);
    ASSERT_EQ(FCommand->getParameter(2, 0, &out, sizeof out, isNull, 0), DBXERR_NONE);
    EXPECT_EQ(BcdToStr(out), "-3.25");
  }
  SetFormatSettings(saved);
}

TEST_F(Params, VariantValuesAreNotSupported) {
  const int32_t v = 1;
  EXPECT_EQ(Set(1, dbxVariant, 0, &v, 4), DBXERR_NOTSUPPORTED);
  int32_t out, isNull;
  // Parameter 1 exists although its setting was refused, so it can be given a value. The read then
  // fails because of the requested code dcVariant, not because of the integer stored.
  Param(1).SetValue(Variant(int32_t{1}));
  EXPECT_EQ(FCommand->getParameter(1, 0, &out, 4, isNull, dcVariant), DBXERR_NOTSUPPORTED);
}

// ---------------------------------------------------------------------------
// Trace texts of parameters
// ---------------------------------------------------------------------------

TEST_F(Params, TraceTexts) {
  auto cursor = NewMyCursor(280);
  // The parameters come from the command behind the cursor's own record set; the command made by
  // the fixture plays no part here.
  auto& command = *cursor->MyRecordSet().Command();
  const struct {
    uint16_t Code;
    Variant Value;
    const char16_t* TypeName;
    const char16_t* Text;
  } cases[] = {{dcAnsiText, Variant("abc"), u"String", u"'abc'"},
               {dcAnsiText, Variant::Null(), u"String", u"<NULL>"},
               {dcInt32, Variant(int32_t{42}), u"Int32", u"42"},
               {dcUInt16, Variant(uint16_t{7}), u"Word", u"7"},
               {dcBlob, Variant::FromBytes({1, 2, 3}), u"Blob", u"<BLOB:3>"},
               {dcMemo, Variant("memo!"), u"Memo", u"<MEMO:5>"},
               {dcFixedBytes, Variant::FromBytes({1, 2}), u"Bytes", u"<Bytes:2>"},
               {dcVarBytes, Variant::FromBytes({1}), u"VarBytes", u"<VarBytes:1>"},
               {dcVarBytes, Variant(), u"VarBytes", u"<NULL>"},
               {dcVariant, Variant(int32_t{1}), u"Unknown", u"1"},
               {dcUInt64, Variant(int32_t{1}), u"Unknown", u"1"}};
  for (const auto& c : cases) {
    // The command keeps the parameter and the test only borrows the pointer. Each case adds
    // another one, so none inherits a value from the case before.
    TParamDesc* param = command.AddParam();
    param->SetDataType(c.Code);
    // A clear Variant is not assigned at all, which tests a parameter that never had a value. It
    // must be shown as <NULL>, just like one that was set to null.
    if (!c.Value.IsClear()) param->SetValue(c.Value);
    std::u16string typeName, text;
    cursor->GetParamData(*param, typeName, text);
    EXPECT_EQ(typeName, c.TypeName) << c.Code;
    // Text is shown in quotes, while blobs, memos and byte arrays show only their size, which
    // keeps large data out of the trace. A code without a name is called Unknown, but its value is
    // still printed.
    EXPECT_EQ(text, c.Text) << c.Code;
  }
  TParamDesc* date = command.AddParam();
  date->SetDataType(dcDateTime);
  date->SetValue(Variant::FromDateTime(EncodeDateTime(2024, 3, 9, 13, 14, 15, 0)));
  std::u16string typeName, text;
  cursor->GetParamData(*date, typeName, text);
  EXPECT_EQ(typeName, u"DateTime");
  // The time of 13:14:15 belongs to the value but not to the expected text, which shows the date
  // alone.
  EXPECT_EQ(text, u"3/9/2024");
}

// ---------------------------------------------------------------------------
// Commands without a server
// ---------------------------------------------------------------------------

TEST_F(Params, OptionsAndRefusals) {
  EXPECT_EQ(FCommand->SetOption(eCommStoredProc, 1), DBXERR_NONE);
  int32_t value = 0, length = 0;
  EXPECT_EQ(FCommand->GetOption(eCommStoredProc, &value, 4, length), DBXERR_NONE);
  EXPECT_EQ(value, 1);
  // The length returns how many bytes the option filled, here a 32-bit integer.
  EXPECT_EQ(length, 4);
  const int32_t v = 1;
  // Setting parameter 2 also creates parameter 1, so the count below is 2.
  Set(2, dbxInt32, 0, &v, 4);
  EXPECT_EQ(FCommand->GetOption(eCommParamCount, &value, 4, length), DBXERR_NONE);
  EXPECT_EQ(value, 2);
  // A cursor held by a reader refuses to run or prepare again.
  TNxSQLCursor* cursor = FCommand->SQLCursor();
  // The extra reference plays the reader. Until it is released, anything that would replace the
  // cursor's statement or result has to be refused.
  cursor->AddRef();
  bool empty = false;
  EXPECT_EQ(cursor->Execute(empty), DBXERR_VENDORERROR);
  // The flag is set although nothing ran, so a caller that looks only at it does not expect a
  // result.
  EXPECT_TRUE(empty);
  const std::u16string held = cursor->SQL();
  EXPECT_EQ(FCommand->prepare(u"select 1", 0), DBXERR_VENDORERROR);
  // Nor does it take another text to run at once: the reader keeps its own.
  TNxSQLCursor* none = cursor;
  // The variable starts out holding a valid cursor, so the check for nullptr proves that a refused
  // call clears its output and does not leave an old pointer behind.
  EXPECT_EQ(FCommand->executeImmediate(u"select 2", none), DBXERR_VENDORERROR);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cursor->SQL(), held);
  cursor->Release();
  // With FetchAll on, there is no next result to open.
  TNxSQLCursor* next = cursor;
  EXPECT_EQ(FCommand->getNextCursor(next), DBXERR_NOTSUPPORTED);
  EXPECT_EQ(next, nullptr);
  // The return code says only that the call is not supported; the reason is kept as text on the
  // command's cursor.
  EXPECT_EQ(FCommand->SQLCursor()->ErrorMsg(), u"OpenNext is not compatible with FetchAll = True");
}

TEST_F(Params, CommandsAndCursorsOutliveTheirConnection) {
  // Creating the command in SetUp has already registered one cursor with the connection. Through
  // this list the connection can reach its cursors when it goes away.
  EXPECT_EQ(FConnection->Cursors().size(), 1u);
  TNxSQLCursor* cursor = FCommand->SQLCursor();
  EXPECT_EQ(cursor->SQLConnection(), FConnection.get());
  // Destroys the connection before the command, the reverse of the normal order. The cursor has to
  // drop its pointer at this moment, or the later calls would follow it into freed memory.
  FConnection.reset();
  EXPECT_EQ(cursor->SQLConnection(), nullptr);
  TNxSQLCursor* out = nullptr;
  EXPECT_EQ(FCommand->execute(out), DBXERR_VENDORERROR);
  EXPECT_EQ(cursor->ErrorMsg(), u"The command's connection is closed");
  // The command must be able to go without its connection as well. The local cursor pointer is not
  // used after this.
  FCommand.reset();
}

}  // namespace
}  // namespace nx
