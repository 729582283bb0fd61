// The binds of rows that the client library writes (server-prepared
// statements in client-library mode), over a scripted library: what is bound
// where, how wide, and what a value cut short does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"

namespace nx {
namespace {

// A client library that keeps the result binds it is given and writes the
// next row into them as the vendor's library does.
class TBindApi : public TMySQLAPI {
 public:
  TBindApi() { CheckMySQLLib(); }
  bool mysql_isservererror(PMYSQL) override { return true; }
  bool mysql_stmt_isservererror(PMYSQL_STMT) override { return true; }
  std::u16string mysql_get_client_info() override { return u"10.11.6"; }
  uint8_t mysql_stmt_bind_result(PMYSQL_STMT, void* bnd) override {
    Bound.assign(static_cast<MYSQL_BIND503*>(bnd), static_cast<MYSQL_BIND503*>(bnd) + Columns);
    return 0;
  }
  // Each value is copied as far as its buffer allows and its whole length
  // reported; a longer value makes the fetch report truncation.
  int32_t mysql_stmt_fetch(PMYSQL_STMT) override {
    if (Rows.empty()) return 100;
    const std::vector<std::string> row = Rows.front();
    Rows.erase(Rows.begin());
    bool truncated = false;
    for (size_t i = 0; i < row.size(); ++i) {
      MYSQL_BIND503& b = Bound.at(i);
      *b.is_null = 0;
      const size_t n = std::min<size_t>(row[i].size(), b.buffer_length);
      std::memcpy(b.buffer, row[i].data(), n);
      if (b.length != nullptr) *b.length = row[i].size();
      truncated = truncated || row[i].size() > b.buffer_length;
    }
    return truncated ? 101 : 0;
  }
  uint32_t mysql_stmt_errno(PMYSQL_STMT) override { return 0; }

  size_t Columns = 0;
  std::vector<MYSQL_BIND503> Bound;
  std::vector<std::vector<std::string>> Rows;
};

class TBindField : public TMySQLFieldDesc {
 public:
  using TMySQLFieldDesc::TMySQLFieldDesc;
  void SetMy(TMySqlFieldType Type, bool Unsigned) {
    FMySQLType = Type;
    FIsUnsigned = Unsigned;
  }
};

struct TSpec {
  uint16_t DataType;
  TMySqlFieldType MyType;
  bool Unsigned;
  int32_t Length;
};

// A prepared record set of scripted fields on a connection to TBindApi.
class TBindRecordSet : public TMySQLRecordSet {
 public:
  TBindRecordSet(const std::vector<TSpec>& Specs, TBindApi& Api) {
    Init();
    Conn.SetMySQLAPI(&Api);
    SetConnection(&Conn);
    SetPrepared(true);
    for (size_t i = 0; i < Specs.size(); ++i) {
      const TSpec& s = Specs[i];
      auto* f = new TBindField(&TMySQLRecordSet::StaticClass());
      f->SetName(u"f" + AnsiToUnicode(std::to_string(i)));
      f->SetDataType(s.DataType);
      f->SetLength(static_cast<uint16_t>(s.Length));
      f->SetMy(s.MyType, s.Unsigned);
      f->SetFieldNo(static_cast<uint16_t>(i + 1));
      f->SetActualFieldNo(static_cast<int32_t>(i));
      f->SetSize(GetSlotSize(s.DataType, s.Length));
      FFields->Add(f);
    }
    InitRecordSize();
    Api.Columns = Specs.size();
    FMySQLAPI = &Api;
    Rec.assign(static_cast<size_t>(FRecordSize), 0);
  }
  ~TBindRecordSet() override {
    FreeFetchBuffer();
    // The connection is a member of this class: the command lets go of it
    // before it goes.
    SetConnection(nullptr);
  }

  void Alloc() { AllocFetchBuffer(); }
  bool Fetch() { return FetchBoundRow(Rec.data()); }
  const TMYSQL_BINDS& Binds() const { return FFetchBnd; }
  const TFieldDesc& Field(int32_t i) const { return *FFields->Items(i); }
  const uint8_t* Fetched() const { return static_cast<const uint8_t*>(FFetchBuffer); }
  int32_t FetchedSize() const { return FFetchBufferSize; }
  TMyCULong BindLen(size_t i) const { return FBindLens.at(i); }

  TMySQLConnection Conn;
  std::vector<uint8_t> Rec;
};

TEST(MyFetchBinds, WhatIsBoundWhereAndHowWide) {
  struct Case {
    const char* Name;
    TSpec Spec;
    bool Area;
    TMySqlFieldType BufferType;
    TMyCULong BufferLength;  // 0: not checked
  } cases[] = {
      // Wider than their slots: 64-bit values in an area of their own.
      {"smallint unsigned", {dcUInt16, FIELD_TYPE_SHORT, true, 5}, true, FIELD_TYPE_LONGLONG, 8},
      {"int unsigned", {dcUInt32, FIELD_TYPE_LONG, true, 10}, true, FIELD_TYPE_LONGLONG, 8},
      {"bigint in 32 bits",
       {dcInt32, FIELD_TYPE_LONGLONG, false, 11},
       true,
       FIELD_TYPE_LONGLONG,
       8},
      {"bit", {dcInt64, FIELD_TYPE_BIT, true, 40}, true, FIELD_TYPE_VAR_STRING, 8},
      // Straight into the slot, as wide as the slot.
      {"tinyint", {dcInt8, FIELD_TYPE_TINY, false, 4}, false, FIELD_TYPE_TINY, 1},
      {"tinyint unsigned", {dcUInt8, FIELD_TYPE_TINY, true, 3}, false, FIELD_TYPE_SHORT, 2},
      {"int", {dcInt32, FIELD_TYPE_LONG, false, 11}, false, FIELD_TYPE_LONG, 4},
      {"bigint unsigned", {dcUInt64, FIELD_TYPE_LONGLONG, true, 20}, false, FIELD_TYPE_LONGLONG, 8},
      {"float", {dcSingle, FIELD_TYPE_FLOAT, false, 12}, false, FIELD_TYPE_FLOAT, 4},
      {"double", {dcDouble, FIELD_TYPE_DOUBLE, false, 22}, false, FIELD_TYPE_DOUBLE, 8},
      // Text and bytes in the record: the room after the length cell.
      {"char", {dcAnsiText, FIELD_TYPE_STRING, false, 10}, false, FIELD_TYPE_VAR_STRING, 11},
      {"binary", {dcFixedBytes, FIELD_TYPE_STRING, false, 4}, false, FIELD_TYPE_VAR_STRING, 4},
      // The others in areas.
      {"datetime",
       {dcDateTime, FIELD_TYPE_DATETIME, false, 19},
       true,
       FIELD_TYPE_DATETIME,
       sizeof(MYSQL_TIME)},
      {"heap text",
       {dcAnsiTextRef, FIELD_TYPE_VAR_STRING, false, 300},
       true,
       FIELD_TYPE_VAR_STRING,
       0},
      {"blob", {dcBlob, FIELD_TYPE_BLOB, false, 0}, true, FIELD_TYPE_VAR_STRING, DefaultPieceSize},
  };
  std::vector<TSpec> specs;
  for (const Case& c : cases) specs.push_back(c.Spec);
  TBindApi api;
  TBindRecordSet rs(specs, api);
  rs.Alloc();
  ASSERT_EQ(rs.Binds().size(), std::size(cases));
  const uint8_t* begin = rs.Fetched();
  const uint8_t* end = begin + rs.FetchedSize();
  const uint8_t* last = begin;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Name);
    const MYSQL_BIND& b = rs.Binds()[i];
    EXPECT_EQ(b.buffer_type, c.BufferType);
    if (c.BufferLength != 0) {
      EXPECT_EQ(b.buffer_length, c.BufferLength);
    }
    EXPECT_EQ(b.is_unsigned, c.Spec.Unsigned ? 1 : 0);
    if (!c.Area) {
      EXPECT_EQ(b.length, nullptr);
      continue;
    }
    // An area: a length cell as wide as the library's, on an 8-byte
    // boundary, the value right after it, all inside the buffer and after
    // the area before.
    const auto* cell = reinterpret_cast<const uint8_t*>(b.length);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cell) % 8, 0u);
    EXPECT_GE(cell, last);
    EXPECT_EQ(static_cast<const uint8_t*>(b.buffer), cell + sizeof(TMyCULong));
    EXPECT_LE(static_cast<const uint8_t*>(b.buffer) + b.buffer_length, end);
    last = static_cast<const uint8_t*>(b.buffer) + b.buffer_length;
  }
}

TEST(MyFetchBinds, TextAndBytesLandAtTheValuePosition) {
  TBindApi api;
  TBindRecordSet rs({{dcAnsiText, FIELD_TYPE_STRING, false, 5},
                     {dcFixedBytes, FIELD_TYPE_STRING, false, 3},
                     {dcInt16, FIELD_TYPE_SHORT, false, 6}},
                    api);
  rs.Alloc();
  api.Rows = {{"abc", std::string("\x01\x02\x03", 3), std::string("\x07\x00", 2)}};
  ASSERT_TRUE(rs.Fetch());
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The length cell before the value is left to the conversion: the
    // library's length comes through a cell of its own.
    EXPECT_EQ(rs.Field(i).DataOffset(), rs.Field(i).Offset() + 2);
    EXPECT_EQ(rs.Rec[static_cast<size_t>(rs.Field(i).Offset())], 0);
  }
  EXPECT_EQ(std::memcmp(rs.Rec.data() + rs.Field(0).DataOffset(), "abc", 3), 0);
  EXPECT_EQ(rs.BindLen(0), 3u);
  EXPECT_EQ(std::memcmp(rs.Rec.data() + rs.Field(1).DataOffset(), "\x01\x02\x03", 3), 0);
  EXPECT_EQ(rs.BindLen(1), 3u);
  EXPECT_EQ(rs.Rec[static_cast<size_t>(rs.Field(2).DataOffset())], 7);
  EXPECT_FALSE(rs.Fetch());
}

TEST(MyFetchBinds, OnlyBlobsMayBeCutShort) {
  const std::string big(DefaultPieceSize + 10, 'b');
  struct Case {
    const char* Name;
    std::vector<std::string> Row;
    const char* Error;
  } cases[] = {
      {"all fit", {"abc", "xy", "bb"}, nullptr},
      {"a blob longer than its piece", {"abc", "xy", big}, nullptr},
      {"a text in the record",
       {"abcdefg", "xy", "bb"},
       "The value of field f0 does not fit its buffer"},
      {"a text in an area",
       {"abc", std::string(2000, 'x'), big},
       "The value of field f1 does not fit its buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBindApi api;
    TBindRecordSet rs({{dcAnsiText, FIELD_TYPE_STRING, false, 5},
                       {dcAnsiTextRef, FIELD_TYPE_VAR_STRING, false, 40},
                       {dcBlob, FIELD_TYPE_BLOB, false, 0}},
                      api);
    rs.Alloc();
    api.Rows = {c.Row};
    if (c.Error == nullptr) {
      EXPECT_TRUE(rs.Fetch());
      continue;
    }
    try {
      rs.Fetch();
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

TEST(MyFetchBinds, UnknownDataTypeNamesTheField) {
  TBindApi api;
  TBindRecordSet rs(
      {{dcInt32, FIELD_TYPE_LONG, false, 11}, {dcExtended, FIELD_TYPE_DOUBLE, false, 10}}, api);
  try {
    rs.Alloc();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid internal field type $11 (17) for field f1");
  }
  EXPECT_TRUE(rs.Binds().empty());
}

}  // namespace
}  // namespace nx
