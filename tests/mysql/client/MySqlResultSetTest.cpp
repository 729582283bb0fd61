// Column definitions and text rows of Direct result sets, over byte
// fixtures.
#include <gtest/gtest.h>

#include <cstring>

#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"

namespace nx {
namespace {

using TB = std::vector<uint8_t>;

// One column as a decoder should describe it.
struct TCol {
  // A null column is expected with offset 0 and length 0. An empty value also has length 0, but
  // keeps IsNull false and its real offset.
  bool IsNull;
  // Counted from the start of the payload to the first byte of the value, after any length prefix.
  int32_t Offset;
  int32_t Length;
};

// Walks the expected columns, so b must have at least as many items. The callers size it from the
// same list, and the index is added to a failure message.
void ExpectColumns(const TMySqlBinds& b, const std::vector<TCol>& cols) {
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(b.Items[i].IsNull, cols[i].IsNull) << i;
    EXPECT_EQ(b.Items[i].Offset, cols[i].Offset) << i;
    EXPECT_EQ(b.Items[i].Length, cols[i].Length) << i;
  }
}

// In the first row the prefix 3 is at 0 and its text at 1 to 3, the null marker 0xFB is at 4 and
// the zero length at 5. The empty last value therefore has offset 6, which equals the payload size
// and must still be accepted.
TEST(TextRow, Fixtures) {
  struct TCase {
    const char* Name;
    TB Payload;
    std::vector<TCol> Cols;
  } cases[] = {
      {"value_null_empty", {3, 'a', 'b', 'c', 0xFB, 0x00}, {{false, 1, 3}, {true, 0, 0}, {false, 6, 0}}},
      {"longest_one_byte_length_then_null", [] {
         TB p{250};
         p.resize(1 + 250, 'z');
         p.push_back(0xFB);
         return p;
       }(),
       {{false, 1, 250}, {true, 0, 0}}},
      {"shortest_two_byte_length", [] {
         // A length of 251 cannot be a single byte, since 0xFB means null, so it takes the 0xFC
         // form. The value fills 3 to 253, the next prefix is at 254, and the empty value after it
         // starts at 255.
         TB p{0xFC, 251, 0};
         p.resize(3 + 251, 'w');
         p.push_back(0);
         return p;
       }(),
       {{false, 3, 251}, {false, 255, 0}}},
      {"null_last", {0, 0xFB}, {{false, 1, 0}, {true, 0, 0}}},
      {"two_byte_length", [] {
         TB p{0xFC, 0x2C, 0x01};
         p.resize(3 + 300, 'x');
         return p;
       }(),
       {{false, 3, 300}}},
      {"three_byte_length", [] {
         // The three length bytes are little-endian: 00 00 01 is 65536, the first length that does
         // not fit two bytes.
         TB p{0xFD, 0x00, 0x00, 0x01};
         p.resize(4 + 65536, 'y');
         return p;
       }(),
       {{false, 4, 65536}}},
      {"eight_byte_length", [] {
         TB p{0xFE, 2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'};
         return p;
       }(),
       {{false, 9, 2}}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TMySqlBinds b(static_cast<int32_t>(t.Cols.size()));
    DecodeTextRow(t.Payload, b);
    ExpectColumns(b, t.Cols);
  }
}

// Each row must fail with CR_MALFORMED_PACKET. The eight-byte length is 2 to the power 32, whose
// low 32 bits are zero; cutting it to 32 bits before the bounds check would turn it into an
// acceptable empty value.
TEST(TextRow, RefusedRows) {
  struct TCase {
    const char* Name;
    TB Payload;
    int Columns;
  } cases[] = {
      {"value_past_the_end", {5, 'a', 'b'}, 1},
      {"fewer_columns_than_announced", {1, 'a'}, 2},
      {"cut_length_prefix", {0xFC, 0x01}, 1},
      {"huge_eight_byte_length", {0xFE, 0, 0, 0, 0, 1, 0, 0, 0, 'a'}, 1},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TMySqlBinds b(t.Columns);
    try {
      DecodeTextRow(t.Payload, b);
      ADD_FAILURE();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
    }
  }
  TMySqlBinds b(1);
  EXPECT_THROW(DecodeTextRow(TB{0xFF, 1}, b), EMySqlException);
  // More values than columns: bytes after the last column.
  EXPECT_EQ(DecodeTextRow(TB{1, 'a', 1, 'b'}, b), 2u);
}

// Writes the length as a single byte, so s must stay at 250 characters or fewer; larger values
// would read as markers or be cut by the cast.
TB Str(const std::string& s) {
  TB p(s.size() + 1);
  p[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), p.begin() + 1);
  return p;
}

TB Cat(std::initializer_list<TB> parts) {
  TB p;
  for (const TB& x : parts) p.insert(p.end(), x.begin(), x.end());
  return p;
}

TEST(FieldInfo, Protocol41AndOlderForms) {
  // INT UNSIGNED NOT NULL: charset 63, length 10, flags 0x21, no decimals.
  const TB p41 = Cat({Str("def"), Str("shop"), Str("o"), Str("orders"), Str("n"), Str("num"),
                      TB{12, 63, 0, 10, 0, 0, 0, 3, 0x21, 0, 0, 0, 0}});
  // The 12 before the fixed part is its size: charset 2 bytes, length 4, type 1, flags 2, decimals
  // 1 and 2 closing bytes.
  const TMySqlFieldInfo f = DecodeFieldInfo(p41, true, true);
  EXPECT_EQ(f.Database, "shop");
  EXPECT_EQ(f.Table, "o");
  EXPECT_EQ(f.OrgTable, "orders");
  EXPECT_EQ(f.Name, "n");
  EXPECT_EQ(f.OrgName, "num");
  EXPECT_EQ(f.CharsetNr, 63);
  EXPECT_EQ(f.Length, 10u);
  EXPECT_EQ(f.MyType, FIELD_TYPE_LONG);
  // The payload carries only 0x21. NUM_FLAG is added by the decoder for a numeric column.
  EXPECT_EQ(f.Flags, 0x21 | static_cast<int32_t>(NUM_FLAG));
  EXPECT_EQ(f.Scale, 0);

  // DECIMAL(8,2) of a 4.0 server, with and without long column flags.
  const TB longFlags = Cat({Str("t"), Str("price"), TB{3, 10, 0, 0}, TB{1, 0}, TB{3, 1, 0x40, 2}});
  const TMySqlFieldInfo g = DecodeFieldInfo(longFlags, false, true);
  EXPECT_EQ(g.Table, "t");
  // The older form carries one table name, which is expected in both Table and OrgTable.
  EXPECT_EQ(g.OrgTable, "t");
  EXPECT_EQ(g.Name, "price");
  EXPECT_EQ(g.Length, 10u);
  EXPECT_EQ(g.MyType, FIELD_TYPE_DECIMAL);
  // With long flags the last group is three bytes, two of flags and one of scale: 1, 0x40 gives
  // 0x4001 and the scale is 2.
  EXPECT_EQ(g.Flags, 0x4001 | static_cast<int32_t>(NUM_FLAG));
  EXPECT_EQ(g.Scale, 2);
  const TB shortFlags = Cat({Str("t"), Str("price"), TB{3, 10, 0, 0}, TB{1, 0}, TB{2, 1, 2}});
  // Here the group has one flag byte and the scale. The third argument must match the form,
  // because it decides where the scale is found.
  EXPECT_EQ(DecodeFieldInfo(shortFlags, false, false).Scale, 2);

  // A fixed part too short for its fields.
  const TB cut = Cat({Str("def"), Str("shop"), Str("o"), Str("orders"), Str("n"), Str("num"),
                      TB{4, 63, 0, 10, 0}});
  EXPECT_THROW(DecodeFieldInfo(cut, true, true), EMySqlException);
}

// Column flags take two bytes: the ones above 255 are read too.
TEST(FieldInfo, FlagsAboveTheFirstByte) {
  // Flags are split low byte first. For 0x0203 the payload holds 0x03 and 0x02, so a decoder that
  // took only the first byte would return 3.
  struct TCase {
    const char* name;
    uint8_t type;
    uint16_t flags;
  } cases[] = {
      {"auto_increment_primary_key", 3, 0x0203},  // AUTO_INCREMENT, PRI_KEY, NOT_NULL
      {"enum", 254, 0x0100},
      {"set", 254, 0x0800},
      {"timestamp_on_update", 7, 0x2481},  // TIMESTAMP, ON_UPDATE_NOW, BINARY, NOT_NULL
      {"no_default_value", 253, 0x1000},
  };
  for (const TCase& c : cases) {
    const TB p41 = Cat({Str("def"), Str("shop"), Str("t"), Str("t"), Str("c"), Str("c"),
                        TB{12, 33, 0, 10, 0, 0, 0, c.type, static_cast<uint8_t>(c.flags & 0xFF),
                           static_cast<uint8_t>(c.flags >> 8), 0, 0, 0}});
    // NUM_FLAG is masked off because the decoder can add it by column type. None of the cases sets
    // that bit itself, so the mask hides no expected flag.
    EXPECT_EQ(DecodeFieldInfo(p41, true, true).Flags & ~static_cast<int32_t>(NUM_FLAG), c.flags) << c.name;
    // The 4.0 form with long flags.
    const TB old = Cat({Str("t"), Str("c"), TB{3, 10, 0, 0}, TB{1, c.type},
                        TB{3, static_cast<uint8_t>(c.flags & 0xFF), static_cast<uint8_t>(c.flags >> 8), 0}});
    EXPECT_EQ(DecodeFieldInfo(old, false, true).Flags & ~static_cast<int32_t>(NUM_FLAG), c.flags) << c.name << " (4.0)";
  }
}

// 254 is also the prefix of an eight-byte length in a text row. Such a row has at least nine
// bytes, so the length of the payload tells the two apart.
TEST(EofPacket, Recognised) {
  EXPECT_TRUE(IsEofPacket(TB{254}));
  EXPECT_TRUE(IsEofPacket(TB{254, 0, 0, 2, 0}));
  EXPECT_FALSE(IsEofPacket(TB{254, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(IsEofPacket(TB{}));
  EXPECT_FALSE(IsEofPacket(TB{0, 0, 0}));
}

}  // namespace
}  // namespace nx

namespace nx {
namespace {

// Sets only MyType and leaves the other members at their defaults, so the binary row tests depend
// on nothing else in a description.
TMySqlFieldInfos Types(std::initializer_list<TMySqlFieldType> types) {
  TMySqlFieldInfos f;
  for (TMySqlFieldType t : types) {
    TMySqlFieldInfo i;
    i.MyType = t;
    f.push_back(i);
  }
  return f;
}

// The sizes of the columns of Fields, as a result keeps them.
std::vector<int8_t> Widths(const TMySqlFieldInfos& Fields) {
  std::vector<int8_t> w;
  // The value must say more than a byte count: the rows with bad date and time lengths are also
  // decoded from this table and must be refused there too.
  for (const TMySqlFieldInfo& f : Fields) w.push_back(BinaryWidth(f.MyType));
  return w;
}

// Each fixture is decoded by the columns' descriptions and by the table of
// their sizes that a result keeps: the same places, the same refusals.
TEST(BinaryRow, Fixtures) {
  // A row starts with a zero byte and a null bitmap whose first column uses bit 2. Column 1 is
  // thus bit 3, or 0x08; seven columns need nine bits and so two bytes; the ninth column is bit 2
  // of the second byte. A null column takes no value bytes, which puts the third value of the
  // first case at 6, right after the four bytes at 2. A 0xFB length prefix marks a null as well,
  // even with its bitmap bit clear.
  struct TCase {
    const char* Name;
    TMySqlFieldInfos Fields;
    TB Payload;
    std::vector<TCol> Cols;
  } cases[] = {
      {"second_of_three_null",
       Types({FIELD_TYPE_LONG, FIELD_TYPE_LONG, FIELD_TYPE_TINY}),
       {0, 0x08, 1, 0, 0, 0, 9},
       {{false, 2, 4}, {true, 0, 0}, {false, 6, 1}}},
      {"seven_columns_two_byte_bitmap",
       Types({FIELD_TYPE_TINY, FIELD_TYPE_SHORT, FIELD_TYPE_YEAR, FIELD_TYPE_INT24,
              FIELD_TYPE_FLOAT, FIELD_TYPE_LONGLONG, FIELD_TYPE_DOUBLE}),
       [] {
         // The one-byte value is at 3 and the two-byte ones at 4 and 6. The 24 filler bytes are 4
         // for INT24, 4 for FLOAT and 8 each for the last two columns.
         TB p{0, 0, 0, 1, 2, 2, 3, 3};
         p.resize(p.size() + 4 + 4 + 8 + 8, 5);
         return p;
       }(),
       {{false, 3, 1}, {false, 4, 2}, {false, 6, 2}, {false, 8, 4}, {false, 12, 4},
        {false, 16, 8}, {false, 24, 8}}},
      {"strings_dates_and_decimals_are_length_prefixed",
       Types({FIELD_TYPE_VAR_STRING, FIELD_TYPE_DATETIME, FIELD_TYPE_NEWDECIMAL,
              FIELD_TYPE_BLOB}),
       {0, 0, 3, 'a', 'b', 'c', 4, 0xE8, 0x07, 1, 2, 0xFB, 0},
       {{false, 3, 3}, {false, 7, 4}, {true, 0, 0}, {false, 13, 0}}},
      {"ninth_column_null_sets_bit_two_of_byte_two",
       Types({FIELD_TYPE_TINY, FIELD_TYPE_TINY, FIELD_TYPE_TINY, FIELD_TYPE_TINY, FIELD_TYPE_TINY,
              FIELD_TYPE_TINY, FIELD_TYPE_TINY, FIELD_TYPE_TINY, FIELD_TYPE_TINY}),
       {0, 0, 0x04, 1, 2, 3, 4, 5, 6, 7, 8},
       {{false, 3, 1}, {false, 4, 1}, {false, 5, 1}, {false, 6, 1}, {false, 7, 1},
        {false, 8, 1}, {false, 9, 1}, {false, 10, 1}, {true, 0, 0}}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TMySqlBinds b(static_cast<int32_t>(t.Cols.size()));
    DecodeBinaryRow(t.Payload, t.Fields, b);
    ExpectColumns(b, t.Cols);
    // A fresh set of binds, so that places left by the first decoding cannot make the second one
    // pass.
    TMySqlBinds byWidth(static_cast<int32_t>(t.Cols.size()));
    DecodeBinaryRow(t.Payload, Widths(t.Fields), byWidth);
    ExpectColumns(byWidth, t.Cols);
  }
}

TEST(BinaryRow, RefusedRows) {
  // The date and time rows with a length of 3, 5, 7 or 12 contain all the bytes they announce.
  // They are refused for the length itself, not for being cut short.
  struct TCase {
    const char* Name;
    TMySqlFieldInfos Fields;
    TB Payload;
  } cases[] = {
      {"no_room_for_the_bitmap", Types({FIELD_TYPE_LONG}), {0}},
      {"fixed_value_cut", Types({FIELD_TYPE_LONGLONG}), {0, 0, 1, 2, 3}},
      {"string_past_the_end", Types({FIELD_TYPE_STRING}), {0, 0, 9, 'a'}},
      {"fewer_descriptions_than_columns", Types({}), {0, 0, 1}},
      {"bytes_after_the_last_value", Types({FIELD_TYPE_TINY}), {0, 0, 1, 2}},
      {"datetime_length_5", Types({FIELD_TYPE_DATETIME}), {0, 0, 5, 0xE8, 0x07, 1, 2, 3}},
      {"date_length_3", Types({FIELD_TYPE_DATE}), {0, 0, 3, 0xE8, 0x07, 1}},
      {"timestamp_length_12", Types({FIELD_TYPE_TIMESTAMP}), [] {
         TB p{0, 0, 12};
         p.resize(3 + 12, 1);
         return p;
       }()},
      {"time_length_7", Types({FIELD_TYPE_TIME}), {0, 0, 7, 0, 1, 0, 0, 0, 1, 2}},
      {"time_length_255_prefix", Types({FIELD_TYPE_TIME}), {0, 0, 0xFF}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // One column is expected in every case, which is what makes an empty list of descriptions too
    // short.
    TMySqlBinds b(1);
    EXPECT_THROW(DecodeBinaryRow(t.Payload, t.Fields, b), EMySqlException);
    EXPECT_THROW(DecodeBinaryRow(t.Payload, Widths(t.Fields), b), EMySqlException);
  }
  TMySqlBinds b(1);
  // Unlike 0xFB, which marks a null, 0xFF is no length prefix at all and is refused for plain
  // strings and blobs as well.
  EXPECT_THROW(DecodeBinaryRow(TB{0, 0, 0xFF}, Types({FIELD_TYPE_BLOB}), b), EMySqlException);
  EXPECT_THROW(DecodeBinaryRow(TB{0, 0, 0xFF}, Widths(Types({FIELD_TYPE_BLOB})), b),
               EMySqlException);
}

}  // namespace
}  // namespace nx

namespace nx {
namespace {

// Row value readers of the Direct interface never read past a value, and a
// statement made without a connection fails instead of crashing.
TEST(DirectApiRows, CopiesStopAtTheValue) {
  TMySQLAPIDirect& api = MyAPIDirect();
  TB payload{3, 'a', 'b', 'c', 0xFB, 2, 'x', 'y'};
  TMySqlBinds row(3);
  DecodeTextRow(payload, row);
  // The fetch calls resolve the column offsets against Buffer, so payload must stay alive and keep
  // its size until the last of them.
  row.Buffer = payload.data();
  char text[16];
  // The filler shows that the copy writes its own terminator: without one, the comparison with
  // "abc" would run into '#' characters.
  std::memset(text, '#', sizeof text);
  api._mysql_fetch_value_to_str(&row, 0, text, 10);
  EXPECT_STREQ(text, "abc");
  TBytes bytes(4, 0);
  // Asks for three bytes at index 1 of the destination, but the value has two. Only x and y may be
  // copied, and the last byte stays 0.
  api._mysql_fetch_value_to_buff(&row, 2, bytes, 1, 3);
  EXPECT_EQ(bytes, (TBytes{0, 'x', 'y', 0}));
  EXPECT_TRUE(api._mysql_fetch_value_is_null(&row, 1));
  EXPECT_EQ(api._mysql_fetch_value_str(&row, 2), "xy");
  // The row has columns 0 to 2, so index 3 is the first invalid one and must raise the assertion.
  EXPECT_THROW(api._mysql_fetch_value_is_null(&row, 3), EAssertionFailed);

  // A statement can be created without a connection. The failure appears at prepare, as a return
  // code and as a text kept in the statement, so the text is read before the close. A ping without
  // a connection throws instead.
  PMYSQL_STMT st = api.mysql_stmt_init(nullptr);
  EXPECT_EQ(api.mysql_stmt_prepare(st, "SELECT 1", 8), CR_INVALID_CONN_HANDLE);
  EXPECT_EQ(UnicodeToAnsi(api.mysql_stmt_error(st)), "Invalid connection handle");
  api.mysql_stmt_close(st);
  EXPECT_THROW(api.mysql_ping(nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace nx
