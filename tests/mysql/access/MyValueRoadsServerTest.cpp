// One table of values taken down every road a value travels to the server and
// back: text execution (literals), a server-prepared single execution, a
// batch (prepared chunks) and the bulk loader; each in Direct,
// client-library and embedded mode, with UseUnicode off and on. What the
// server stored is compared with what it stores from a literal written by
// the reference client (HEX or CAST of the column, read by the reference
// client over the vendor library; the embedded server is asked through the
// connection itself); then the row is read back as text rows and as binary
// rows, with FetchAll on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "core/NxFunctions.h"
#include "mysql/access/MyAccessServer.h"
#include "platform/FMTBcd.h"
#include "platform/SqlTimSt.h"
#include "support/HexText.h"
#include "support/RefClient.h"

namespace nx {
namespace {

using test::TAccessMode;

enum TRoad { rdText, rdPrepared, rdBatch, rdLoader };

const char* RoadName(TRoad r) {
  switch (r) {
    case rdText: return "Text";
    case rdPrepared: return "Prepared";
    case rdBatch: return "Batch";
    case rdLoader: return "Loader";
  }
  return "";
}

// Long values are compared by length and a hash, so that a failure stays
// readable.
std::string Shorten(const std::string& s) {
  if (s.size() <= 96) return s;
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  char buf[48];
  std::snprintf(buf, sizeof buf, "#%zu:%016llx", s.size(), static_cast<unsigned long long>(h));
  return buf;
}

std::string Repeat(const std::string& piece, size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

Variant Bytes(const std::string& s) {
  return Variant::FromBytes(std::vector<uint8_t>(s.begin(), s.end()));
}

Variant BlobOf(const std::string& s) {
  TRefPtr<TBlob> blob = NewShared<TBlob>(false);
  blob->SetAsBytes(s.data(), static_cast<uint32_t>(s.size()));
  return Variant::FromObject(blob.Get());
}

Variant Wrapped(const Variant& v) {
  TRefPtr<TVariantObject> obj = NewShared<TVariantObject>();
  obj->SetValue(v);
  return Variant::FromObject(obj.Get());
}

// A date-time as read back: "yyyy-mm-dd hh:nn:ss.zzz", the zero date as
// "0000-00-00 00:00:00.000".
std::string DateTimeText(TDateTime v, bool Date, bool Time) {
  if (v == MyZeroDate) return Date && Time ? "0000-00-00 00:00:00.000" : "0000-00-00";
  double whole = std::floor(v);
  int64_t ms = std::llround((v - whole) * 86400000.0);
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += 1;
  }
  uint16_t y, m, d;
  DecodeDate(whole, y, m, d);
  char buf[64];
  if (!Time) {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, d);
  } else {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02lld:%02lld:%02lld.%03lld", y, m, d,
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  }
  return buf;
}

// A time of any length and sign: "[-]h:nn:ss.zzz".
std::string TimeText(TDateTime v) {
  long long ms = std::llround(v * 86400000.0);
  std::string sign = ms < 0 ? "-" : "";
  ms = std::llabs(ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld.%03lld", sign.c_str(), ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

std::string Double(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A decimal text without trailing zeros after its point.
std::string Decimal(std::string s) {
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

template <class T>
T At(const void* rec, const TFieldDesc* field) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(rec) + field->DataOffset(), sizeof v);
  return v;
}

bool IsBytesType(uint16_t t) {
  return t == dcBlob || t == dcVarBytes || t == dcFixedBytes || t == dcVarBytesRef;
}

// The value a record holds, as text: numbers and dates from their slots,
// texts as their UTF-8 bytes, bytes in hexadecimal.
std::string ReadText(TNxRecordSet& rs, const TFieldDesc* field, void* rec) {
  if (rs.GetNull(field, rec)) return "NULL";
  switch (field->DataType()) {
    case dcInt8:
    case dcInt16:
      return std::to_string(At<int16_t>(rec, field));
    case dcUInt8:
    case dcUInt16:
      return std::to_string(At<uint16_t>(rec, field));
    case dcInt32:
      return std::to_string(At<int32_t>(rec, field));
    case dcUInt32:
      return std::to_string(At<uint32_t>(rec, field));
    case dcInt64:
      return std::to_string(At<int64_t>(rec, field));
    case dcUInt64:
      return std::to_string(At<uint64_t>(rec, field));
    case dcBoolean:
      return At<int16_t>(rec, field) != 0 ? "1" : "0";
    case dcSingle:
      return Double(At<float>(rec, field));
    case dcDouble:
      return Double(At<double>(rec, field));
    case dcFmtBcd:
      return Decimal(BcdToStr(At<TBcd>(rec, field)));
    case dcDate:
      return DateTimeText(At<double>(rec, field), true, false);
    case dcTime:
      return TimeText(At<double>(rec, field));
    case dcDateTime:
      return DateTimeText(At<double>(rec, field), true, true);
    default:
      break;
  }
  Variant v;
  rs.GetFieldAsVariant(field, rec, v);
  if (v.IsClear()) return "";
  if (v.VarType() == varByteArray || IsBytesType(field->DataType())) {
    const std::vector<uint8_t> b = v.AsBytes();
    return Shorten(test::HexText(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
  }
  // 8-bit text in the ANSI code page, UTF-8 here.
  if (v.VarType() == varString) return Shorten(v.AsString());
  return Shorten(UnicodeToCodePage(CP_UTF8, v.AsUString()));
}

// One value of the table: the column it goes to, the literal the reference
// client writes, the parameter the roads give, how the stored value is
// shown ("$" stands for the column), and how it reads back.
struct TValueCell {
  std::string Name;
  std::string Column;
  std::string Literal;
  uint16_t DataType;
  Variant Value;
  std::string Check;
  std::string Read;
};

const char* const Cast = "CAST($ AS CHAR)";
const char* const HexOf = "HEX($)";
const char* const Digest = "CONCAT(LENGTH($), ':', MD5($))";

constexpr size_t SixteenMiB = size_t{16} << 20;

const std::vector<TValueCell>& Cells() {
  static const std::vector<TValueCell> cells = [] {
    const std::string emoji5 = Repeat("\xF0\x9F\x98\x80", 5);
    const std::string euro11000 = Repeat("\xE2\x82\xAC", 11000);
    const std::string x33000(33000, 'x');
    const std::string y16m(SixteenMiB, 'y');
    // 100 KiB of bytes that need escaping in a literal.
    const std::string b100k = Repeat(std::string("\x00\xFF\x5C\x27", 4), 25600);
    const std::string nulText("a\0b\\c'", 6);
    const std::string bytes("\x00\x5C\xFF\x27\x22", 5);
    // POINT(1 2) as the server keeps a geometry: SRID 0, then its WKB.
    const std::string point(
        "\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00"
        "\x00\x00\x40",
        25);
    TSQLTimeStamp ts{2038, 1, 19, 3, 14, 7, 123};
    std::vector<TValueCell> c = {
        {"ti", "TINYINT", "-128", dcInt8, Variant(int32_t{-128}), Cast, "-128"},
        {"uti", "TINYINT UNSIGNED", "255", dcUInt8, Variant(int32_t{255}), Cast, "255"},
        {"usi", "SMALLINT UNSIGNED", "65535", dcUInt16, Variant(int32_t{65535}), Cast, "65535"},
        {"umi", "MEDIUMINT UNSIGNED", "16777215", dcUInt32, Variant(int64_t{16777215}), Cast,
         "16777215"},
        {"ui", "INT UNSIGNED", "4294967295", dcUInt32, Variant(int64_t{4294967295}), Cast,
         "4294967295"},
        {"bi", "BIGINT", "-9223372036854775808", dcInt64, Variant(INT64_MIN), Cast,
         "-9223372036854775808"},
        {"ubi", "BIGINT UNSIGNED", "18446744073709551615", dcUInt64,
         Variant(uint64_t{18446744073709551615ULL}), Cast, "18446744073709551615"},
        {"var", "BIGINT", "-42", dcVariant, Wrapped(Variant(int32_t{-42})), Cast, "-42"},
        {"d65", "DECIMAL(65,30)",
         "-9999999999999999999999999999999999.999999999999999999999999999999", dcFmtBcd,
         Variant(StrToBcd("-9999999999999999999999999999999999.999999999999999999999999999999")),
         Cast, "-9999999999999999999999999999999999.999999999999999999999999999999"},
        {"dbl", "DOUBLE", "1.7976931348623157e308", dcDouble, Variant(1.7976931348623157e308),
         Cast, "1.7976931348623157e+308"},
        {"b64", "BIT(64)", "0xFFFFFFFFFFFFFFFF", dcUInt64,
         Variant(uint64_t{18446744073709551615ULL}), HexOf, "-1"},
        {"yr", "YEAR", "2155", dcInt16, Variant(int32_t{2155}), Cast, "2155"},
        {"dt", "DATE", "'9999-12-31'", dcDate, Variant::FromDateTime(EncodeDate(9999, 12, 31)),
         Cast, "9999-12-31"},
        {"dz", "DATE", "'0000-00-00'", dcDate, Variant::FromDateTime(MyZeroDate), Cast,
         "0000-00-00"},
        {"dtz", "DATETIME", "'0000-00-00 00:00:00'", dcDateTime, Variant::FromDateTime(MyZeroDate),
         Cast, "0000-00-00 00:00:00.000"},
        {"dsz", "DATETIME", "'0000-00-00 00:00:00'", dcSqlTimeStamp, Variant(TSQLTimeStamp{}),
         Cast, "0000-00-00 00:00:00.000"},
        {"dtm", "DATETIME(3)", "'1999-12-31 23:59:58.123'", dcDateTime,
         Variant::FromDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 58, 123)), Cast,
         "1999-12-31 23:59:58.123"},
        {"dt6", "DATETIME(6)", "'2024-02-29 12:34:56.123456'", dcAnsiText,
         Variant(std::string("2024-02-29 12:34:56.123456")), Cast, "2024-02-29 12:34:56.123"},
        {"dts", "DATETIME(6)", "'2038-01-19 03:14:07.123'", dcSqlTimeStamp, Variant(ts), Cast,
         "2038-01-19 03:14:07.123"},
        {"t25", "TIME", "'25:00:00'", dcTime, Variant::FromDateTime(25.0 / 24), Cast,
         "25:00:00.000"},
        {"tng", "TIME(6)", "'-00:30:00'", dcTime, Variant::FromDateTime(-1.0 / 48), Cast,
         "-0:30:00.000"},
        {"t6", "TIME(6)", "'-838:59:58.999999'", dcAnsiText,
         Variant(std::string("-838:59:58.999999")), Cast, "-838:59:58.999"},
        {"vc8", "VARCHAR(20)", "'a\\0b\\\\c\\''", dcAnsiText, Variant(nulText), HexOf, nulText},
        {"vcw", "VARCHAR(20)", "'a\\0b\\\\c\\''", dcWideText, Variant(Utf8Decode(nulText)), HexOf,
         nulText},
        {"vnl", "VARCHAR(5)", "NULL", dcAnsiText, Variant::Null(), HexOf, "NULL"},
        {"vb", "VARBINARY(20)", "0x005CFF2722", dcVarBytes, Bytes(bytes), HexOf, test::HexText(bytes)},
        {"bl", "BLOB", "0x" + test::HexText(AllBytes()), dcBlob, BlobOf(AllBytes()), HexOf,
         test::HexText(AllBytes())},
        {"sup", "VARCHAR(5)", "'" + emoji5 + "'", dcWideText, Variant(Utf8Decode(emoji5)), HexOf,
         emoji5},
        {"ch", "CHAR(10)", "'abc'", dcAnsiText, Variant(std::string("abc")), HexOf,
         "abc       "},
        {"en", "ENUM('a','bb')", "'a'", dcAnsiText, Variant(std::string("a")), HexOf, "a "},
        {"st", "SET('x','y')", "'x,y'", dcAnsiText, Variant(std::string("x,y")), HexOf, "x,y"},
        {"js", "JSON", "'{\"a\": [1, \"\xC3\xA9\"]}'", dcWideText,
         Variant(Utf8Decode("{\"a\": [1, \"\xC3\xA9\"]}")), HexOf, "{\"a\": [1, \"\xC3\xA9\"]}"},
        {"bcp", "TEXT CHARACTER SET cp1251", "0xC1E25C27F0E0", dcBlob,
         BlobOf("\xC1\xE2\x5C\x27\xF0\xE0"), HexOf,
         "\xD0\x91\xD0\xB2\x5C\x27\xD1\x80\xD0\xB0"},
        {"geo", "GEOMETRY", "ST_GeomFromText('POINT(1 2)')", dcBlob, BlobOf(point), HexOf,
         test::HexText(point)},
        {"vcl", "VARCHAR(11000)", "REPEAT(_utf8mb4 0xE282AC, 11000)", dcWideText,
         Variant(Utf8Decode(euro11000)), Digest, Shorten(euro11000)},
        {"tx", "TEXT", "REPEAT('x', 33000)", dcMemo, Variant(x33000), Digest, Shorten(x33000)},
        {"b1k", "LONGBLOB", "REPEAT(0x00FF5C27, 25600)", dcBlob, BlobOf(b100k), Digest,
         Shorten(test::HexText(b100k))},
        {"ves", "VARCHAR(5)", "''", dcAnsiText, Variant(std::string()), HexOf, ""},
        {"vew", "VARCHAR(5)", "''", dcWideText, Variant(std::u16string()), HexOf, ""},
        {"beb", "BLOB", "''", dcBlob, BlobOf(std::string()), HexOf, ""},
        {"lt", "LONGTEXT", "REPEAT('y', 16777216)", dcMemo, Variant(y16m), Digest, Shorten(y16m)},
        {"ubh", "BIGINT UNSIGNED", "9223372036854775808", dcUInt64,
         Variant(uint64_t{9223372036854775808ULL}), Cast, "9223372036854775808"},
        {"uim", "INT UNSIGNED", "4294967295", dcInt64, Variant(int64_t{4294967295}), Cast,
         "4294967295"},
        {"tb1", "TINYINT(1)", "1", dcBoolean, Variant(true), Cast, "1"},
        {"bt1", "BIT(1)", "b'1'", dcBoolean, Variant(true), HexOf, "1"},
        {"b64i", "BIT(64)", "0xFFFFFFFFFFFFFFFF", dcInt64, Variant(int64_t{-1}), HexOf, "-1"},
        {"yr0", "YEAR", "1901", dcInt16, Variant(int32_t{1901}), Cast, "1901"},
        {"d0n", "DECIMAL(65,30)", "-0.000000000000000000000000000001", dcFmtBcd,
         Variant(StrToBcd("-0.000000000000000000000000000001")), Cast,
         "-0.000000000000000000000000000001"},
        {"d64", "DECIMAL(65,0)", "-" + std::string(64, '9'), dcFmtBcd,
         Variant(StrToBcd("-" + std::string(64, '9'))), Cast, "-" + std::string(64, '9')},
        {"dmz", "DECIMAL(10,2)", "-0", dcFmtBcd, Variant(StrToBcd("-0")), Cast, "0"},
        {"dmn", "DOUBLE", "4.9e-324", dcDouble, Variant(4.9406564584124654e-324), Cast,
         "4.9406564584124654e-324"},
        {"fmx", "FLOAT", "-1.5", dcSingle, Variant(-1.5), Cast, "-1.5"},
        {"tmx", "TIME", "'838:59:59'", dcTime,
         Variant::FromDateTime((838.0 * 3600 + 59 * 60 + 59) / 86400), Cast, "838:59:59.000"},
        {"tmn", "TIME", "'-838:59:59'", dcTime,
         Variant::FromDateTime(-(838.0 * 3600 + 59 * 60 + 59) / 86400), Cast, "-838:59:59.000"},
        {"tm1", "TIME", "'-00:00:01'", dcTime, Variant::FromDateTime(-1.0 / 86400), Cast,
         "-0:00:01.000"},
        {"dtx", "DATETIME(6)", "'9999-12-31 23:59:59.999'", dcDateTime,
         Variant::FromDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)), Cast,
         "9999-12-31 23:59:59.999"},
        {"dt1", "DATETIME", "'0001-01-01 00:00:00'", dcDateTime,
         Variant::FromDateTime(EncodeDateTime(1, 1, 1, 0, 0, 0, 0)), Cast,
         "0001-01-01 00:00:00.000"},
        {"da1", "DATE", "'0001-01-01'", dcDate, Variant::FromDateTime(EncodeDate(1, 1, 1)), Cast,
         "0001-01-01"},
    };
    return c;
  }();
  return cells;
}

// Values slow to carry (16 MiB): written on the binary roads only (the
// text road and the loader send them as any other text), UseUnicode off.
bool Heavy(const std::string& cell) {
  return cell == "lt";
}

// The mode and the road of each test are its parameter.
class MyValueRoads : public test::ServerTest,
                     public ::testing::WithParamInterface<std::tuple<TAccessMode, TRoad>> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (Mode() == test::amEmbedded) NX_REQUIRE_EMBEDDED_DATADIR();
    if (IsSkipped() || HasFatalFailure()) return;
    test::ConfigureAccess(Conn, Mode());
    Conn.SetProp(prEnableFMTBCD, Variant(true));
    Conn.Connect(u"");
    if (Mode() == test::amEmbedded) {
      test::Exec(Conn, u"CREATE DATABASE IF NOT EXISTS nxtest");
      Conn.SetProp(prDatabase, Variant(std::u16string(u"nxtest")));
    } else {
      ASSERT_TRUE(Ref.connect(Env())) << Ref.lastError();
    }
    // Each fixture has tables of its own: the suites run in parallel
    // processes against one server.
    FTable = std::string("vr_") + RoadName(Road()) + "_" + test::AccessModeName(Mode()) +
             TableSuffix();
    Run("DROP TABLE IF EXISTS " + FTable);
  }

  virtual std::string TableSuffix() const { return ""; }

  void TearDown() override {
    if (!FTable.empty()) {
      try {
        Run("DROP TABLE IF EXISTS " + FTable);
      } catch (const Exception&) {
      }
    }
    Conn.Disconnect();
  }

  TAccessMode Mode() const { return std::get<0>(GetParam()); }
  TRoad Road() const { return std::get<1>(GetParam()); }

  // Runs a statement on the server the connection reaches: through the
  // reference client, or for the embedded server through the connection.
  void Run(const std::string& sql) {
    if (Mode() == test::amEmbedded) {
      test::Exec(Conn, Utf8Decode(sql));
      return;
    }
    ASSERT_TRUE(Ref.exec(sql)) << Ref.lastError() << " in " << sql.substr(0, 200);
  }

  // The rows of a query, read as text.
  test::TRefRows Query(const std::string& sql) {
    if (Mode() != test::amEmbedded) {
      std::optional<test::TRefRows> rows = Ref.query(sql);
      EXPECT_TRUE(rows.has_value()) << Ref.lastError();
      return rows.value_or(test::TRefRows{});
    }
    TMySQLCommand cmd;
    cmd.SetConnection(&Conn);
    cmd.SetSQL(Utf8Decode(sql));
    cmd.SetRequestResultset(true);
    cmd.Execute();
    TMySQLAPI& api = *Conn.MySQLAPI();
    test::TRefRows rows;
    if (PMYSQL_RES res = cmd.SQLResult()) {
      const int32_t n = static_cast<int32_t>(api.mysql_num_fields(res));
      while (PMYSQL_ROW row = api.mysql_fetch_row(res)) {
        test::TRefRow r;
        for (int32_t i = 0; i < n; ++i) {
          if (api._mysql_fetch_value_is_null(row, i))
            r.push_back(std::nullopt);
          else
            r.push_back(std::string(api._mysql_fetch_value_str(row, i)));
        }
        rows.push_back(r);
      }
    }
    cmd.Close();
    return rows;
  }

  // Rows per loader statement: both rows of a write in one statement
  // whatever their length (one array execution in Direct mode), unless a
  // test says otherwise.
  int32_t FLoaderRowsPerQuery = 2;

  // Writes the cells into row Id (a batch and the loader: rows Id and
  // Id + 1, so that Direct mode runs them as one array execution) down the
  // road of this test.
  void Write(const std::vector<const TValueCell*>& cells, int32_t Id, bool Unicode) {
    Conn.SetProp(prUseUnicode, Variant(Unicode));
    if (Road() == rdLoader) {
      TMySQLLoader loader;
      loader.SetConnection(&Conn);
      loader.SetTableName(Utf8Decode(FTable));
      loader.SetProp(prRowsPerQuery, Variant(FLoaderRowsPerQuery));
      auto add = [&](const std::string& name, uint16_t type) {
        auto* column = new TNxLoaderColumn();
        column->SetName(Utf8Decode(name));
        column->SetDataType(type);
        loader.Columns().Add(column);
      };
      add("id", dcInt32);
      for (const TValueCell* c : cells) add(c->Name, c->DataType);
      loader.Prepare();
      for (int32_t r = 0; r < 2; ++r) {
        loader.PutColumnData(0, r + 1, Variant(Id + r));
        for (size_t i = 0; i < cells.size(); ++i)
          loader.PutColumnData(static_cast<int32_t>(i + 1), r + 1, cells[i]->Value);
      }
      loader.DoLoad();
      loader.Finish();
      return;
    }
    std::string names = "id";
    std::string markers = ":id";
    for (const TValueCell* c : cells) {
      names += ", " + c->Name;
      markers += ", :" + c->Name;
    }
    TMySQLCommand cmd;
    cmd.SetConnection(&Conn);
    cmd.SetSQL(Utf8Decode("INSERT INTO " + FTable + " (" + names + ") VALUES (" + markers + ")"));
    ASSERT_EQ(cmd.Params().Count(), static_cast<int32_t>(cells.size() + 1));
    cmd.Params()[0]->SetDataType(dcInt32);
    for (size_t i = 0; i < cells.size(); ++i)
      cmd.Params()[static_cast<int32_t>(i + 1)]->SetDataType(cells[i]->DataType);
    if (Road() == rdBatch) {
      // Two rows, Id and Id + 1, with the same values.
      for (int32_t p = 0; p < cmd.Params().Count(); ++p) cmd.Params()[p]->SetArraySize(2);
      for (int32_t r = 0; r < 2; ++r) {
        cmd.Params()[0]->SetItemValue(r, Variant(Id + r));
        for (size_t i = 0; i < cells.size(); ++i)
          cmd.Params()[static_cast<int32_t>(i + 1)]->SetItemValue(r, cells[i]->Value);
      }
      cmd.ExecuteBatch(2, 0);
      return;
    }
    cmd.Params()[0]->SetValue(Variant(Id));
    for (size_t i = 0; i < cells.size(); ++i)
      cmd.Params()[static_cast<int32_t>(i + 1)]->SetValue(cells[i]->Value);
    if (Road() == rdPrepared) cmd.Prepare();
    cmd.Execute();
  }

  TMySQLConnection Conn;
  test::RefClient Ref;
  std::string FTable;
};

TEST_P(MyValueRoads, EveryValueArrivesWholeAndReadsBack) {
  std::vector<const TValueCell*> cells;
  for (const TValueCell& c : Cells()) cells.push_back(&c);

  std::string columns = "id INT PRIMARY KEY";
  std::string literals = "0";
  std::string checks = "id";
  for (const TValueCell* c : cells) {
    columns += ", " + c->Name + " " + c->Column;
    literals += ", " + c->Literal;
    std::string check = c->Check;
    for (size_t p; (p = check.find('$')) != std::string::npos;) check.replace(p, 1, c->Name);
    checks += ", " + check;
  }
  Run("CREATE TABLE " + FTable + " (" + columns + ") CHARACTER SET utf8mb4");
  if (HasFatalFailure()) return;
  // The reference row, id 0: what the server stores from the literals.
  Run("INSERT INTO " + FTable + " VALUES (" + literals + ")");
  if (HasFatalFailure()) return;
  // A batch and the loader write each row twice, under the id given and
  // the next one.
  const int32_t copies = Road() == rdBatch || Road() == rdLoader ? 2 : 1;

  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "UseUnicode" : "8-bit");
    // Every value in one row; when that row is refused, each value in a
    // row of its own, so that the refused ones are named.
    const int32_t base = unicode ? 2000 : 1000;
    std::vector<int32_t> rowOf(cells.size(), base);
    std::vector<const TValueCell*> carried;
    // A heavy value in a batch makes its rows too large for one request of
    // an array execution: it goes in rows of its own, so that the others
    // take the array road.
    std::vector<size_t> alone;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (Heavy(cells[i]->Name) && (unicode || (Road() != rdPrepared && Road() != rdBatch)))
        rowOf[i] = -1;
      else if (Heavy(cells[i]->Name) && Road() == rdBatch)
        alone.push_back(i);
      else
        carried.push_back(cells[i]);
    }
    for (size_t i : alone) {
      rowOf[i] = base + 500 + 2 * static_cast<int32_t>(i);
      Write({cells[i]}, rowOf[i], unicode);
    }
    try {
      Write(carried, base, unicode);
    } catch (const Exception& e) {
      ADD_FAILURE() << "writing every value in one row: " << e.what();
      for (size_t i = 0; i < cells.size(); ++i) {
        if (rowOf[i] < 0) continue;
        rowOf[i] = base + 10 + 2 * static_cast<int32_t>(i);
        try {
          Write({cells[i]}, rowOf[i], unicode);
        } catch (const Exception& e) {
          ADD_FAILURE() << "writing " << cells[i]->Name << " " << cells[i]->Column << ": "
                        << e.what();
          rowOf[i] = -1;
        }
      }
    }
    if (HasFatalFailure()) return;

    // What the server stored, against what it stores from the literals.
    const test::TRefRows stored =
        Query("SELECT " + checks + " FROM " + FTable + " WHERE id = 0 OR id BETWEEN " +
              std::to_string(base) + " AND " + std::to_string(base + 999) + " ORDER BY id");
    ASSERT_FALSE(stored.empty());
    std::map<int32_t, const test::TRefRow*> rows;
    for (const test::TRefRow& r : stored) rows[std::stoi(r[0].value_or("-1"))] = &r;
    auto shown = [](const std::optional<std::string>& v) { return v ? Shorten(*v) : "NULL"; };
    for (size_t i = 0; i < cells.size(); ++i) {
      if (rowOf[i] < 0) continue;
      for (int32_t k = 0; k < copies; ++k) {
        auto row = rows.find(rowOf[i] + k);
        if (row == rows.end()) {
          ADD_FAILURE() << "no row " << rowOf[i] + k << " for " << cells[i]->Name;
          continue;
        }
        EXPECT_EQ(shown((*row->second)[i + 1]), shown((*rows[0])[i + 1]))
            << "stored " << cells[i]->Name << " " << cells[i]->Column << " (row " << row->first
            << ")";
      }
    }

    // Read back: text rows and binary rows, FetchAll on and off.
    for (int32_t id : std::set<int32_t>(rowOf.begin(), rowOf.end())) {
      if (id < 0) continue;
      std::vector<size_t> mine;
      std::string names;
      for (size_t i = 0; i < cells.size(); ++i)
        if (rowOf[i] == id) {
          mine.push_back(i);
          names += (names.empty() ? "" : ", ") + cells[i]->Name;
        }
      for (bool prepared : {false, true})
        for (bool fetchAll : {true, false}) {
          SCOPED_TRACE(std::string(prepared ? "binary rows" : "text rows") +
                       (fetchAll ? ", FetchAll" : ", FetchAll off"));
          std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
          rs->SetConnection(&Conn);
          rs->SetProp(prFetchAll, Variant(fetchAll));
          rs->SetProp(prNullForZeroDate, Variant(false));
          rs->SetProp(prBinaryAsString, Variant(false));
          rs->SetSQL(Utf8Decode("SELECT " + names + " FROM " + FTable + " WHERE id = " +
                                std::to_string(id)));
          std::vector<uint8_t> rec;
          try {
            if (prepared) rs->Prepare();
            rs->Open();
            rec.resize(static_cast<size_t>(rs->RecordSize()));
            rs->GetNextRecord(rec.data());
          } catch (const Exception& e) {
            ADD_FAILURE() << "reading " << names << ": " << e.what();
            continue;
          }
          ASSERT_FALSE(rs->Eof());
          ASSERT_EQ(rs->Fields().Count(), static_cast<int32_t>(mine.size()));
          for (size_t j = 0; j < mine.size(); ++j) {
            const TValueCell& c = *cells[mine[j]];
            const std::string want = Shorten(c.Read);
            const std::string got =
                ReadText(*rs, rs->Fields()[static_cast<int32_t>(j)], rec.data());
            EXPECT_EQ(got, want) << "read " << c.Name << " " << c.Column;
          }
          rs->Close();
          if (prepared) rs->UnPrepare();
        }
    }
  }
}

// Bytes given as a BLOB parameter reach a column byte for byte, as the
// vendor library sends them (as binary), whatever the connection's
// character set and whichever road they take: a koi8r connection writing to
// a cp1251 column converts nothing, and bytes that a multi-byte character
// set would read as a lead byte followed by a quote or a backslash stay
// apart. What the server stored is compared with what it stores from the
// reference client's literal.
class MyBlobParamRoads : public MyValueRoads {
 protected:
  std::string TableSuffix() const override { return "_blob"; }
};

TEST_P(MyBlobParamRoads, BlobParameterArrivesByteForByte) {
  std::string pattern;
  for (int i = 0; i < 256; ++i) pattern.push_back(static_cast<char>(255 - i));
  struct {
    const char* Charset;
    const char* Column;
    std::string Bytes;
    const char* Check;
  } const cases[] = {
      {"koi8r", "TEXT CHARACTER SET cp1251", std::string("\xC1\xE2\xF0\xE0\x5C\x27\x00\xFF", 8),
       HexOf},
      {"utf8mb4", "TEXT CHARACTER SET cp1251", std::string("\xC1\xE2\x5C\x27\xF0\xE0", 6), HexOf},
      {"gbk", "BLOB", std::string("\xBF\x5C\x27\xBF\x27\x81\x5C\x00\xBF", 9), HexOf},
      {"big5", "BLOB", std::string("\xA4\x5C\x27\xA4\x27\x5C\xA4", 7), HexOf},
      {"sjis", "VARBINARY(20)", std::string("\x81\x5C\x27\x95\x5C\x5C\x81", 7), HexOf},
      {"utf8mb4", "LONGBLOB", Repeat(pattern, SixteenMiB / pattern.size()), Digest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Charset) + " " + c.Column + " " + std::to_string(c.Bytes.size()));
    Run("DROP TABLE IF EXISTS " + FTable);
    Run("CREATE TABLE " + FTable + " (id INT PRIMARY KEY, t " + c.Column + ")");
    if (HasFatalFailure()) return;
    Conn.Disconnect();
    Conn.SetProp(prCharset, Variant(std::string(c.Charset)));
    Conn.Connect(u"");
    const bool whole = c.Bytes.size() < 1024;
    Run("INSERT INTO " + FTable + " VALUES (0, " +
        (whole ? "X'" + test::HexText(c.Bytes) + "'" : "REPEAT(X'" + test::HexText(pattern) + "', " +
                                                   std::to_string(c.Bytes.size() / pattern.size()) +
                                                   ")") +
        ")");
    if (HasFatalFailure()) return;
    TValueCell cell{"t", "", "", dcBlob, BlobOf(c.Bytes), c.Check, ""};
    // Two rows of 16 MiB in one statement text pass the server's packet
    // limit: the loader sends each in a statement of its own.
    FLoaderRowsPerQuery = whole ? 2 : 0;
    try {
      Write({&cell}, 1, false);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
    }
    std::string check = c.Check;
    for (size_t p; (p = check.find('$')) != std::string::npos;) check.replace(p, 1, "t");
    const test::TRefRows rows = Query("SELECT id, " + check + " FROM " + FTable + " ORDER BY id");
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(rows[0][1].has_value());
    if (whole) {
      EXPECT_EQ(*rows[0][1], test::HexText(c.Bytes));
    }
    test::TRefRows expected = {{"0", rows[0][1]}, {"1", rows[0][1]}};
    if (Road() == rdBatch || Road() == rdLoader) expected.push_back({"2", rows[0][1]});
    EXPECT_EQ(rows, expected);
  }
}

// Integer columns of every width, signed and unsigned, zero-filled, at
// their extremes and with nulls, over more rows than a block of records
// holds: every value read as text rows (and, for comparison, binary rows),
// FetchAll on and off, is the number the server itself shows.
class MyIntegerRows : public MyValueRoads {
 protected:
  std::string TableSuffix() const override { return "_ints"; }
};

TEST_P(MyIntegerRows, EveryIntegerIsTheServersNumber) {
  struct Column {
    const char* Name;
    const char* Type;
    std::vector<const char*> Values;
  } columns[] = {
      {"ti", "TINYINT", {"-128", "127", "0", "-1", "5"}},
      {"uti", "TINYINT UNSIGNED ZEROFILL", {"0", "255", "7", "10"}},
      {"si", "SMALLINT", {"-32768", "32767", "-300", "0"}},
      {"usi", "SMALLINT UNSIGNED", {"65535", "0", "1000"}},
      {"mi", "MEDIUMINT", {"-8388608", "8388607", "-1"}},
      {"umi", "MEDIUMINT UNSIGNED ZEROFILL", {"16777215", "0", "42"}},
      {"i", "INT(6) ZEROFILL", {"0", "4294967295", "12", "123456789"}},
      {"si32", "INT", {"-2147483648", "2147483647", "-7", "0"}},
      {"ui", "INT UNSIGNED", {"4294967295", "0", "3000000000"}},
      {"bi", "BIGINT", {"-9223372036854775808", "9223372036854775807", "-1000003", "0"}},
      {"ubi", "BIGINT UNSIGNED",
       {"18446744073709551615", "9223372036854775808", "0", "9999999999999999999"}},
      {"bz", "BIGINT(5) UNSIGNED ZEROFILL", {"1", "18446744073709551615", "99999"}},
      {"yr", "YEAR", {"1901", "2155", "0", "2024"}},
  };
  std::string create = "CREATE TABLE " + FTable + " (id INT PRIMARY KEY", names, sums;
  for (const Column& c : columns) {
    create += std::string(", ") + c.Name + " " + c.Type;
    names += std::string(", ") + c.Name;
    sums += std::string(", CAST(") + c.Name + " + 0 AS CHAR)";
  }
  Run(create + ")");
  // Row k takes value k of each column's list in turn; every seventh row
  // is null throughout.
  constexpr int32_t Rows = 130;
  std::string insert = "INSERT INTO " + FTable + " VALUES ";
  for (int32_t k = 0; k < Rows; ++k) {
    insert += (k == 0 ? "(" : ", (") + std::to_string(k);
    for (const Column& c : columns)
      insert += std::string(", ") + (k % 7 == 6 ? "NULL" : c.Values[k % c.Values.size()]);
    insert += ")";
  }
  Run(insert);
  const test::TRefRows shown = Query("SELECT id" + sums + " FROM " + FTable + " ORDER BY id");
  ASSERT_EQ(shown.size(), static_cast<size_t>(Rows));
  for (bool prepared : {false, true})
    for (bool fetchAll : {true, false}) {
      SCOPED_TRACE(std::string(prepared ? "binary rows" : "text rows") +
                   (fetchAll ? ", FetchAll" : ", FetchAll off"));
      std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
      rs->SetConnection(&Conn);
      rs->SetProp(prFetchAll, Variant(fetchAll));
      rs->SetSQL(Utf8Decode("SELECT id" + names + " FROM " + FTable + " ORDER BY id"));
      if (prepared) rs->Prepare();
      rs->Open();
      std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
      size_t row = 0;
      for (rs->GetNextRecord(rec.data()); !rs->Eof(); rs->GetNextRecord(rec.data()), ++row) {
        ASSERT_LT(row, shown.size());
        for (int32_t f = 0; f < rs->Fields().Count(); ++f) {
          const std::optional<std::string>& want = shown[row][static_cast<size_t>(f)];
          EXPECT_EQ(ReadText(*rs, rs->Fields()[f], rec.data()), want.value_or("NULL"))
              << "row " << row << ", " << UnicodeToAnsi(rs->Fields()[f]->Name());
        }
      }
      EXPECT_EQ(row, shown.size());
      rs->Close();
      if (prepared) rs->UnPrepare();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MyValueRoads,
    ::testing::Combine(::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                       ::testing::Values(rdText, rdPrepared, rdBatch, rdLoader)),
    [](const auto& info) {
      return std::string(test::AccessModeName(std::get<0>(info.param))) +
             RoadName(std::get<1>(info.param));
    });

INSTANTIATE_TEST_SUITE_P(
    Roads, MyIntegerRows,
    ::testing::Combine(::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                       ::testing::Values(rdText)),
    [](const auto& info) { return std::string(test::AccessModeName(std::get<0>(info.param))); });

INSTANTIATE_TEST_SUITE_P(
    Roads, MyBlobParamRoads,
    ::testing::Combine(::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                       ::testing::Values(rdText, rdPrepared, rdBatch, rdLoader)),
    [](const auto& info) {
      return std::string(test::AccessModeName(std::get<0>(info.param))) +
             RoadName(std::get<1>(info.param));
    });

// A server-prepared statement whose execution failed stays usable: it runs
// again, and every failure carries its message.
class MyFailedExecutionServer : public test::AccessServerTest {};

TEST_P(MyFailedExecutionServer, PreparedStatementRunsAgainAfterAFailure) {
  std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
  rs->SetConnection(&Conn);
  rs->SetSQL(u"SELECT :v AS v");
  TParamDesc* param = rs->GetCommand()->Params()[0];
  param->SetDataType(dcMemo);
  const std::vector<std::string> values = {std::string(SixteenMiB, 'v'), "short", ""};
  rs->Prepare();
  for (int round = 0; round < 2; ++round)
    for (const std::string& value : values) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(value.size()) +
                   " bytes");
      param->SetValue(Variant(value));
      try {
        rs->Open();
        std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
        rs->GetNextRecord(rec.data());
        ASSERT_FALSE(rs->Eof());
        Variant v;
        rs->GetFieldAsVariant(rs->Fields()[0], rec.data(), v);
        const std::string got = v.IsClear() ? std::string() : v.AsString();
        // A value is read whole, or its reading fails: never cut.
        EXPECT_EQ(Shorten(got), Shorten(value));
      } catch (const Exception& e) {
        EXPECT_STRNE(e.what(), "") << "a failure without its message";
        // Only a value too long for its field may fail.
        EXPECT_EQ(value.size(), SixteenMiB) << e.what();
      }
      rs->Close();
    }
  rs->UnPrepare();
  // The connection runs the next statement.
  test::Exec(Conn, u"DO 1");
}

INSTANTIATE_TEST_SUITE_P(Modes, MyFailedExecutionServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
