// Every MariaDB column type read through the MySQL record set in Direct,
// client-library and embedded mode, as text rows and as server-prepared
// rows, with "." and "," as the process's decimal separator: the values must
// be those the reference client reads as text (FLOAT, which the server
// rounds to six digits in text, read exactly from binary rows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/MemUtils.h"
#include "mysql/access/MyAccessServer.h"
#include "platform/FMTBcd.h"
#include "platform/FormatSettings.h"
#include "support/RefClient.h"

namespace nx {
namespace {

using test::AccessServerTest;
using test::Exec;

// How a column's value is compared.
enum TKind { kInt, kDec, kFloat, kDouble, kBit, kDate, kTime, kDateTime, kText, kBytes };

// One list of these drives the table definition, the SELECT list and the comparisons, so a
// column's place in Columns is also its field index in the record set and its cell index in a
// reference row.
struct TColumn {
  const char* Name;
  const char* Type;
  TKind Kind;
  // Fixed-width texts (CHAR, BINARY, ENUM and SET): padded with spaces to
  // their declared length in characters (Chars) unless TrimFixedChar, which
  // trims them.
  bool Fixed = false;
  // Read for Fixed columns alone. For SET('x','y') it is 3, the length of the longest combination
  // "x,y"; for ENUM('a','bb') it is 2, the longest member.
  size_t Chars = 0;
};

// The INSERTs name no columns, so the order here must match the order of the values in Rows, and a
// new column needs a value in every row.
const TColumn Columns[] = {
    {"ti", "TINYINT", kInt},
    {"uti", "TINYINT UNSIGNED", kInt},
    {"si", "SMALLINT", kInt},
    {"usi", "SMALLINT UNSIGNED", kInt},
    {"mi", "MEDIUMINT", kInt},
    {"umi", "MEDIUMINT UNSIGNED", kInt},
    {"i", "INT", kInt},
    {"ui", "INT UNSIGNED", kInt},
    {"bi", "BIGINT", kInt},
    {"ubi", "BIGINT UNSIGNED", kInt},
    {"dec64", "DECIMAL(64,30)", kDec},
    {"dec10", "DECIMAL(10,2)", kDec},
    {"f", "FLOAT", kFloat},
    {"d", "DOUBLE", kDouble},
    {"b1", "BIT(1)", kBit},
    {"b16", "BIT(16)", kBit},
    {"b33", "BIT(33)", kBit},
    {"b64", "BIT(64)", kBit},
    {"y", "YEAR", kInt},
    {"dt", "DATE", kDate},
    {"tm", "TIME(6)", kTime},
    {"dtm", "DATETIME(6)", kDateTime},
    {"ts", "TIMESTAMP NULL", kDateTime},
    {"ch", "CHAR(5)", kText, true, 5},
    {"vc", "VARCHAR(10)", kText},
    {"bn", "BINARY(4)", kBytes, true, 4},
    {"vb", "VARBINARY(10)", kBytes},
    {"tx", "TEXT", kText},
    {"en", "ENUM('a','bb')", kText, true, 2},
    {"st", "SET('x','y')", kText, true, 3},
    {"js", "JSON", kText},
};

// The rows, in column order; NULL where a value is left out.
const char* const Rows[] = {
    "127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295, 9223372036854775807,"
    " 18446744073709551615, 1234567890123456789012345678901234.123456789012345678901234567890,"
    " 99999999.99, 1.5, 1.7976931348623157e308, 1, b'0000000100000010', b'1' << 32,"
    " 0xFFFFFFFFFFFFFFFF, 2155, '9999-12-31', '838:59:59.999999', '9999-12-31 23:59:59.999999',"
    " '2038-01-19 03:14:07', 'ab', "
    "'\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
    "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98"
    "\x80',"
    " 0x01020304, 0x00FF, 'text', 'bb', 'x,y', '{\"a\": [1, 2]}'",
    "-128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0,"
    " -0.000000000000000000000000000001, -0.5, -0.25, -2.2250738585072014e-308, 0, 0, 0, 0,"
    " 1901, '1000-01-01', '-838:59:59', '1000-01-01 00:00:00', '1970-01-02 00:00:01', '', 'a',"
    " 0x7F7F7F7F, '', '', 'a', '', '[]'",
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL",
    "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0.1, 0.1, 0, 0, 0, 0, 1970, '2024-02-29', '00:00:00',"
    " '2024-02-29 12:34:56.5', '2024-02-29 12:34:56', 'abcde', 'b', 0x20202020, 0x20, 'x', NULL,"
    " NULL, NULL",
    "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, '2000-01-01', '-00:00:00.5',"
    " '2000-01-01 00:00:00', NULL, 'a', 'b', 0x01, 0x01, 'y', NULL, NULL, NULL",
    "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, '0000-00-00', '100:00:00',"
    " '0000-00-00 00:00:00', '0000-00-00 00:00:00', 'a', 'b', 0x01, 0x01, 'y', NULL, NULL, NULL",
};

// The loop variable is unsigned so that bytes from 0x80 up don't give a negative index into
// digits. 0x00FF becomes "00FF", zero bytes included.
std::string Hex(std::string_view Bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A decimal text without trailing zeros after its point, "-0" as "0".
std::string Decimal(std::string s) {
  // Zeros are cut only behind a point, so that "100" keeps its own.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    // When the whole fraction was zeros the point is left over: "0.00" becomes "0." and then "0".
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // Cutting the fraction of a negative zero such as "-0.00" leaves "-0", which has to compare
  // equal to a plain zero.
  if (s == "-0") s = "0";
  return s;
}

// Seventeen significant digits tell any two different finite doubles apart, so equal texts mean
// equal values and no tolerance hides a lost bit.
std::string Double(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The value counts days, and a day has 86400000 milliseconds: 0.5 gives "43200000". Rounding
// removes the noise of the binary fraction, which would otherwise make equal times differ.
std::string Millis(TDateTime v) {
  return std::to_string(std::llround(v * 86400000.0));
}

// The position must not lie past the end of the text, or substr throws. Fewer than n characters
// are accepted, and atoi stops at the first character that isn't a digit.
int Digits(const std::string& s, size_t pos, size_t n) {
  return std::atoi(s.substr(pos, n).c_str());
}

// Microseconds of the fraction that starts with a point at pos, if any.
int Micros(const std::string& s, size_t pos) {
  // A text that ends with its seconds has no fraction: "2024-02-29 12:34:56" is 19 characters
  // long, so position 19 is already its end.
  if (pos >= s.size() || s[pos] != '.') return 0;
  // The digits are filled up on the right to six, because ".5" means 500000 microseconds and not
  // 5.
  std::string f = s.substr(pos + 1, 6);
  while (f.size() < 6) f += '0';
  return std::atoi(f.c_str());
}

// The value the reference client's text of a column stands for.
std::string Expected(const TColumn& c, const std::optional<std::string>& text, bool binary,
                     bool trim) {
  // The same word that Actual returns for a null field, so nulls compare as texts like any other
  // value.
  if (!text) return "NULL";
  const std::string& s = *text;
  switch (c.Kind) {
    case kInt:
      // Values without a sign go through the unsigned parser, as 18446744073709551615 doesn't fit
      // a signed 64-bit integer. Negative ones are compared as the server wrote them.
      return s[0] == '-' ? s : std::to_string(std::strtoull(s.c_str(), nullptr, 10));
    case kDec:
      return Decimal(s);
    case kFloat: {
      const double v = std::strtod(s.c_str(), nullptr);
      // Narrowing to float and back gives what a four-byte slot holds: "0.1" becomes
      // 0.10000000149011612. For text rows the parsed double stays as it is, 0.10000000000000001
      // with seventeen digits.
      return Double(binary ? static_cast<double>(static_cast<float>(v)) : v);
    }
    case kDouble:
      return Double(std::strtod(s.c_str(), nullptr));
    case kBit: {
      uint64_t v = 0;
      // The reference client gives BIT as raw bytes, highest first. The bytes 01 02 of the BIT(16)
      // column fold to 0x0102, which is 258.
      for (unsigned char b : s) v = (v << 8) | b;
      // BIT(64) is held in a signed 64-bit slot.
      return std::to_string(static_cast<int64_t>(v));
    }
    case kDate: {
      TDateTime v;
      if (!TryEncodeDate(static_cast<uint16_t>(Digits(s, 0, 4)),
                         static_cast<uint16_t>(Digits(s, 5, 2)),
                         static_cast<uint16_t>(Digits(s, 8, 2)), v))
        return "NULL";  // a zero date, with NullForZeroDate
      return Millis(v);
    }
    case kDateTime: {
      TDateTime v;
      // The parts sit at fixed positions in "YYYY-MM-DD hh:mm:ss", with a fraction from position
      // 19. Microseconds are cut to milliseconds, not rounded: .999999 counts as 999, so the last
      // second of 9999 doesn't run over into the next year.
      if (!TryEncodeDateTime(
              static_cast<uint16_t>(Digits(s, 0, 4)), static_cast<uint16_t>(Digits(s, 5, 2)),
              static_cast<uint16_t>(Digits(s, 8, 2)), static_cast<uint16_t>(Digits(s, 11, 2)),
              static_cast<uint16_t>(Digits(s, 14, 2)), static_cast<uint16_t>(Digits(s, 17, 2)),
              static_cast<uint16_t>(Micros(s, 19) / 1000), v))
        return "NULL";
      return Millis(v);
    }
    case kTime: {
      // The sign is taken from the text, because the hours of "-00:00:00.5" parse to 0 and would
      // lose it.
      const bool negative = s[0] == '-';
      // Hours may have two or three digits, so minutes, seconds and fraction are found relative to
      // the first colon.
      const size_t colon = s.find(':');
      // With a sign the cut runs one character too far, "838:" for "-838:59:59"; atoll stops at
      // the colon, so the number is still 838.
      const int64_t h = std::atoll(s.substr(negative ? 1 : 0, colon).c_str());
      // Computed in 64 bits: 838:59:59.999999 is 3020399999 milliseconds, more than a signed
      // 32-bit integer holds.
      const int64_t ms = h * 3600000 + Digits(s, colon + 1, 2) * 60000 +
                         Digits(s, colon + 4, 2) * 1000 + Micros(s, colon + 6) / 1000;
      // Turned into days first, so that the expected value passes through the same conversion and
      // rounding as the double in the record.
      return Millis((negative ? -1.0 : 1.0) * static_cast<double>(ms) / 86400000.0);
    }
    case kText:
    case kBytes: {
      std::string v = s;
      // Zero bytes are trimmed along with spaces because the server fills BINARY with them: 0x01
      // in BINARY(4) is stored as 01000000 and is expected as "01".
      if (c.Fixed && trim) {
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
      } else if (c.Fixed) {
        // Padded to the declared characters, though without UseUnicode the
        // field's length counts bytes (four a utf8mb4 character).
        size_t chars = 0;
        // In UTF-8 the bytes 10xxxxxx continue a character, so the count skips them; for binary
        // columns every byte counts.
        for (unsigned char ch : v)
          if (c.Kind == kBytes || (ch & 0xC0) != 0x80) ++chars;
        // 'a' in CHAR(5) gets four spaces. A BINARY(4) value already arrives with its four bytes
        // and gets none.
        if (chars < c.Chars) v.append(c.Chars - chars, ' ');
      }
      return c.Kind == kBytes ? Hex(v) : v;
    }
  }
  return s;
}

// Copies the bytes instead of casting the pointer, since a field's offset in the record needn't be
// aligned for T. T must have the width of the field's slot, or bytes of the neighbouring field are
// read.
template <class T>
T At(const void* rec, const TFieldDesc* field) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(rec) + field->DataOffset(), sizeof v);
  return v;
}

// The value the record holds: numbers and dates as they are in the slot,
// texts and bytes as the record set hands them out.
std::string Actual(const TColumn& c, TNxRecordSet& rs, const TFieldDesc* field, void* rec) {
  // Has to come first: the slot of a null field has no value worth comparing.
  if (rs.GetNull(field, rec)) return "NULL";
  switch (field->DataType()) {
    // Eight-bit integers are read from a 16-bit slot, the same as SMALLINT.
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
    // Any nonzero value counts as true and is written as "1", the form in which Expected gives a
    // BIT(1).
    case dcBoolean:
      return At<int16_t>(rec, field) != 0 ? "1" : "0";
    case dcSingle:
      // Widening a float to double is exact, so this prints the stored bits and matches the
      // narrowed value Expected builds for prepared rows.
      return Double(At<float>(rec, field));
    case dcDouble:
      return Double(At<double>(rec, field));
    case dcFmtBcd:
      // Both sides pass through Decimal, so it doesn't matter how many zeros the scale adds: -0.50
      // and -0.5 agree.
      return Decimal(BcdToStr(At<TBcd>(rec, field)));
    case dcDate:
    case dcTime:
    case dcDateTime:
      return Millis(At<double>(rec, field));
    default:
      break;
  }
  Variant v;
  rs.GetFieldAsVariant(field, rec, v);
  // An empty blob reads as a null variant.
  if (v.IsNull()) return "";
  if (v.VarType() == varByteArray) {
    const std::vector<uint8_t> b = v.AsBytes();
    return Hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  // A binary column may also come as a string; it is put in hex here so that both forms compare
  // with the same expected text.
  return c.Kind == kBytes ? Hex(v.AsString()) : v.AsString();
}

class MyFetchTypesServer : public AccessServerTest {};

TEST_P(MyFetchTypesServer, EveryColumnTypeInEveryProtocol) {
  const std::u16string table = Object("TABLE", "fetch_types");
  // The id serves ORDER BY and stays out of the SELECT list, where it would shift every field by
  // one against Columns.
  std::string columns = "id INT PRIMARY KEY";
  std::string names;
  for (const TColumn& c : Columns) {
    columns += std::string(", ") + c.Name + " " + c.Type;
    names += std::string(", ") + c.Name;
  }
  Exec(Conn, AnsiToUnicode("CREATE TABLE " + UnicodeToAnsi(table) + " (" + columns +
                           ") CHARACTER SET utf8mb4"));
  // Must run before the INSERTs. The empty mode lets the server accept '0000-00-00', and the UTC
  // time zone keeps '2038-01-19 03:14:07', the last second of a TIMESTAMP, in range.
  Exec(Conn, u"SET SESSION sql_mode = '', time_zone = '+00:00'");
  for (size_t r = 0; r < std::size(Rows); ++r)
    Exec(Conn, AnsiToUnicode("INSERT INTO " + UnicodeToAnsi(table) + " VALUES (" +
                             std::to_string(r + 1) + ", " + Rows[r] + ")"));
  const std::string select =
      "SELECT " + names.substr(2) + " FROM " + UnicodeToAnsi(table) + " ORDER BY id";

  // What the reference client reads as text, from the same rows in a
  // table of its own on the test server (also when this connection runs
  // an embedded server).
  test::TRefRows reference;
  {
    test::RefClient ref;
    ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
    const std::string refTable = UnicodeToAnsi(table) + "_ref";
    // Both settings belong to a session, so the reference connection needs them as well; otherwise
    // its rows could differ from those under test.
    ASSERT_TRUE(ref.exec("SET sql_mode = '', time_zone = '+00:00'")) << ref.lastError();
    ASSERT_TRUE(ref.exec("DROP TABLE IF EXISTS " + refTable)) << ref.lastError();
    ASSERT_TRUE(ref.exec("CREATE TABLE " + refTable + " (" + columns + ") CHARACTER SET utf8mb4"))
        << ref.lastError();
    for (size_t r = 0; r < std::size(Rows); ++r)
      ASSERT_TRUE(ref.exec("INSERT INTO " + refTable + " VALUES (" + std::to_string(r + 1) + ", " +
                           Rows[r] + ")"))
          << ref.lastError();
    auto rows = ref.query("SELECT " + names.substr(2) + " FROM " + refTable + " ORDER BY id");
    ASSERT_TRUE(rows) << ref.lastError();
    reference = *rows;
    ref.exec("DROP TABLE " + refTable);
  }
  // The loops below index reference by row, and a short result would let missing rows pass
  // unnoticed.
  ASSERT_EQ(reference.size(), std::size(Rows));

  // DECIMAL(64,30) has far more digits than a double can keep, so decimals are to arrive as TBcd,
  // the type Actual reads for dcFmtBcd.
  Conn.SetProp(prEnableFMTBCD, Variant(true));
  struct TRun {
    bool Prepared;
    bool Comma;
    bool Trim;
  };
  // Four runs instead of eight: text and prepared rows, and point and comma, are each seen once
  // with trimming and once without.
  const TRun runs[] = {
      {false, false, true}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const TRun& run : runs) {
    SCOPED_TRACE(std::string(run.Prepared ? "prepared" : "text") +
                 (run.Comma ? ", decimal comma" : ", decimal point") +
                 (run.Trim ? ", TrimFixedChar" : ""));
    TFormatSettings fs = TFormatSettings::Create();
    if (run.Comma) fs.DecimalSeparator = u',';
    // Set before the record set exists, so that preparing, opening and fetching all run under the
    // separator being tested.
    SetFormatSettings(fs);
    std::unique_ptr<TNxRecordSet> rs = NewRecordSet(&TMySQLRecordSet::StaticClass());
    rs->SetConnection(&Conn);
    rs->SetTrimFixedChar(run.Trim);
    rs->SetSQL(AnsiToUnicode(select));
    try {
      if (run.Prepared) rs->Prepare();
      rs->Open();
    } catch (const Exception& e) {
      // The failure is recorded and the next run goes on, so one broken mode doesn't hide the
      // results of the others.
      ADD_FAILURE() << e.what();
      continue;
    }
    ASSERT_EQ(rs->Fields().Count(), static_cast<int32_t>(std::size(Columns)));
    // One buffer serves all rows of a run; GetNextRecord overwrites it, so a row has to be
    // compared before the next fetch.
    std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
    for (size_t r = 0; r < reference.size(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r + 1));
      try {
        rs->GetNextRecord(rec.data());
      } catch (const Exception& e) {
        ADD_FAILURE() << e.what();
        // After a failed fetch the position in the result is unknown, so the remaining rows of
        // this run are given up.
        break;
      }
      ASSERT_FALSE(rs->Eof());
      for (size_t i = 0; i < std::size(Columns); ++i) {
        const TColumn& c = Columns[i];
        EXPECT_EQ(Actual(c, *rs, rs->Fields()[static_cast<int32_t>(i)], rec.data()),
                  Expected(c, reference[r][i], run.Prepared, run.Trim))
            << c.Name << " " << c.Type << ", reference text \""
            << (reference[r][i] ? *reference[r][i] : "NULL") << "\"";
      }
    }
    rs->Close();
  }
  // The separator applies to the whole process, so the defaults are put back for the tests that
  // run after this one.
  SetFormatSettings(TFormatSettings::Create());
}

INSTANTIATE_TEST_SUITE_P(Modes, MyFetchTypesServer,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
