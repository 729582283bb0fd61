// Row values into record slots, over scripted rows: text rows, binary rows
// of server-prepared statements, and rows bound by the client library
// (record slots and fetch-buffer areas written as the library writes them).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/MemUtils.h"
#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"
#include "platform/FMTBcd.h"
#include "platform/FormatSettings.h"

namespace nx {
namespace {

using TValue = std::optional<std::string>;

// Appends byte by byte instead of going through a C string, so zero bytes inside the value
// survive. The ints are cast, which lets a case write 0xE8 or 0xFF without a narrowing error where
// char is signed.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Rows as the client library gives them: value pointers (nil for NULL) and
// their lengths. Blob columns read in pieces come from Columns.
class TRowApi : public TMySQLAPI {
 public:
  bool mysql_isservererror(PMYSQL) override { return true; }
  bool mysql_stmt_isservererror(PMYSQL_STMT) override { return true; }
  // The column count is the size of the row last given to SetRow, so it is zero until a row has
  // been set.
  uint32_t mysql_num_fields(PMYSQL_RES) override { return static_cast<uint32_t>(Lens.size()); }
  // Hands out the vector's own storage, so the pointer holds until the next SetRow, which clears
  // and refills Lens.
  TMyCULong* mysql_fetch_lengths(PMYSQL_RES) override { return Lens.data(); }
  void _mysql_stmt_fetch_lengths(PMYSQL_ROW, TLenArr& L) override {
    for (size_t i = 0; i < Lens.size(); ++i) L[i] = static_cast<int32_t>(Lens[i]);
  }
  // Copies one piece of the scripted value, starting at Offset and bounded by the bind's buffer,
  // but reports the length of the whole value so that the reader can tell how much is left. With
  // 600 bytes and a 255-byte buffer, offset 255 gives 255 bytes and offset 510 gives the last 90.
  // Offset must not pass the value's end, because the subtraction is unsigned. A column without an
  // entry in Columns throws from at().
  int32_t _mysql_stmt_fetch_column(PMYSQL_STMT, TMYSQL_BINDS& Binds, uint32_t Column,
                                   uint32_t Offset) override {
    const std::string& v = Columns.at(Column);
    MYSQL_BIND& b = Binds.at(Column);
    const size_t n = std::min<size_t>(b.buffer_length, v.size() - Offset);
    std::memcpy(b.buffer, v.data() + Offset, n);
    *b.length = v.size();
    ++PieceReads;
    return 0;
  }

  // The row is moved into Values first and the pointers are taken afterwards, since they point
  // into the strings held there (short strings keep their characters inside the string object).
  // The returned row is therefore good until the next SetRow. A NULL becomes a null pointer with
  // length 0, while an empty string keeps a non-null pointer with length 0, which is how the two
  // stay apart.
  PMYSQL_ROW SetRow(std::vector<TValue> Row) {
    Values = std::move(Row);
    Ptrs.clear();
    Lens.clear();
    for (const TValue& v : Values) {
      Ptrs.push_back(v ? v->data() : nullptr);
      Lens.push_back(v ? v->size() : 0);
    }
    return Ptrs.data();
  }

  std::vector<TValue> Values;
  std::vector<const char*> Ptrs;
  std::vector<TMyCULong> Lens;
  // Keyed by zero-based column index and read by _mysql_stmt_fetch_column alone. SetRow does not
  // touch it.
  std::map<uint32_t, std::string> Columns;
  // Counts the calls to _mysql_stmt_fetch_column, so a test can check how many pieces were asked
  // for after the one already in the fetch buffer.
  int32_t PieceReads = 0;
};

// Sets the MySQL type and the unsigned flag directly, from within a derived class. TConvRecordSet
// creates its fields as this type, which is what makes a cast from its Field() result down to
// TTestField valid.
class TTestField : public TMySQLFieldDesc {
 public:
  using TMySQLFieldDesc::TMySQLFieldDesc;
  void SetMy(TMySqlFieldType Type, bool Unsigned) {
    FMySQLType = Type;
    FIsUnsigned = Unsigned;
  }
};

// One column: its data type, MySQL type, length, scale, fixed and unsigned
// flags.
struct TSpec {
  uint16_t DataType;
  TMySqlFieldType MyType;
  // Declared characters for text, total digits for a decimal. For text the constructor of
  // TConvRecordSet turns it into buffer units, so it is not the slot's length when Unicode is on.
  int32_t Length = 0;
  // Fraction digits, for decimals as well as for the date and time types.
  int32_t Scale = 0;
  bool Fixed = false;
  bool Unsigned = false;
};

// Tests fill this with designated initializers, which must follow the order of declaration, so a
// reordered or inserted member can stop them from compiling. By default an impossible date reads
// as null, and a test that wants to see MyZeroDate has to turn NullForZeroDate off.
struct TOptions {
  bool Unicode = false;
  bool TrimFixedChar = false;
  bool NullForZeroDate = true;
  bool NullForZeroNativeDate = false;
};

// A record set of scripted columns over TRowApi, and one record.
class TConvRecordSet : public TMySQLRecordSet {
 public:
  // The order matters: the options are set first, then the fields are described and added, then
  // the record size is computed from them, and the record is allocated and initialised last. A
  // field added after InitRecordSize would have no place in the record.
  TConvRecordSet(const std::vector<TSpec>& Specs, const TOptions& O, TMySQLAPI& Api) {
    Init();
    FMySQLAPI = &Api;
    FUseUnicode = O.Unicode;
    FNullForZeroNativeDate = O.NullForZeroNativeDate;
    FServerPrimaryVer = 10;
    SetTrimFixedChar(O.TrimFixedChar);
    SetProp(prNullForZeroDate, Variant(O.NullForZeroDate));
    for (size_t i = 0; i < Specs.size(); ++i) {
      const TSpec& s = Specs[i];
      auto* f = new TTestField(&TMySQLRecordSet::StaticClass());
      // The first field is plain "f", so error messages in the single-field tests read "field f".
      // The following ones are f1, f2 and so on.
      f->SetName(i == 0 ? std::u16string(u"f")
                        : u"f" + AnsiToUnicode(IntToStr(static_cast<int64_t>(i))));
      f->SetDataType(s.DataType);
      // Described as over a utf8mb4 connection: Length declared characters,
      // in UTF-16 two units each, in the ANSI code page with UseUnicode up
      // to AnsiMaxCharBytes each.
      const bool wide = s.DataType == dcWideText || s.DataType == dcWideTextRef;
      const bool ansi = s.DataType == dcAnsiText || s.DataType == dcAnsiTextRef;
      int32_t length = s.Length;
      // For example, three declared characters make six units, enough for three surrogate pairs.
      if (wide && O.Unicode) length = 2 * s.Length;
      // The cap is there because SetLength takes 16 bits: without it a long column times the bytes
      // per character would wrap round to a small length.
      if (ansi && O.Unicode) length = std::min(s.Length * AnsiMaxCharBytes(), 65535);
      // Keeps the declared character count beside the widened Length. A wide field of three
      // characters with Unicode on has 3 here and 6 there.
      f->SetDBLength(s.Length);
      f->SetLength(static_cast<uint16_t>(length));
      f->SetScale(static_cast<uint16_t>(s.Scale));
      f->SetFixed(s.Fixed);
      f->SetMy(s.MyType, s.Unsigned);
      // The two numbers differ in base: FieldNo counts from one, ActualFieldNo from zero. The
      // latter matches the index into the row and into the per-field vectors.
      f->SetFieldNo(static_cast<uint16_t>(i + 1));
      f->SetActualFieldNo(static_cast<int32_t>(i));
      // The slot is sized from the widened length, not from the declared one. With s.Length a wide
      // or multibyte value that fits the column would not fit its slot.
      f->SetSize(GetSlotSize(s.DataType, length));
      FFields->Add(f);
    }
    InitRecordSize();
    CheckHasComplexFields();
    // Both vectors need an entry per field before the first read. AllocAreas also takes its number
    // of fields from FNulls.
    FNulls.assign(Specs.size(), 0);
    FValueLens.assign(Specs.size(), 0);
    Rec = AllocRecBuf();
    InitRecord(Rec);
  }

  // Complex fields are freed while the record still exists, because their pointers are stored in
  // its slots. FFetchBuffer is cleared because it points into Storage, a member of this class that
  // is destroyed before the base class destructor runs, which would otherwise be left with a
  // dangling pointer.
  ~TConvRecordSet() override {
    FreeComplexFields(Rec, true);
    FreeRecBuf(Rec);
    FFetchBuffer = nullptr;
  }

  TMySQLFieldDesc& Field(int32_t i) { return static_cast<TMySQLFieldDesc&>(*FFields->Items(i)); }
  // The value starts at DataOffset, whereas Len reads at Offset, where the length cell is. The two
  // must not be swapped.
  uint8_t* Slot(int32_t i) { return static_cast<uint8_t*>(Rec) + Field(i).DataOffset(); }
  // Reads the 16-bit length cell, which has a meaning for text and bytes fields. The unit is the
  // byte for ANSI text and bytes, and the UTF-16 unit for wide text.
  uint16_t Len(int32_t i) {
    uint16_t v;
    std::memcpy(&v, static_cast<uint8_t*>(Rec) + Field(i).Offset(), 2);
    return v;
  }
  // Copies the slot's bytes instead of casting the pointer, so the slot need not be aligned for T.
  // T has to match what the data type stores: double for dates and times, a pointer for the Ref
  // types, int64_t for a currency.
  template <class T>
  T At(int32_t i) {
    T v;
    std::memcpy(&v, Slot(i), sizeof v);
    return v;
  }
  // For the data types whose slot holds a pointer to the value on the heap. It is null for a NULL
  // value.
  void* Ptr(int32_t i) { return At<void*>(i); }
  bool Null(int32_t i) { return GetNull(&Field(i), Rec); }

  // The text of data types 1 to 4 as UTF-8 (wide texts converted).
  std::string Text(int32_t i) {
    const uint16_t dt = Field(i).DataType();
    // The plain types keep their characters in the record itself, the Ref types keep a pointer
    // there.
    const void* p = dt == dcAnsiText || dt == dcWideText ? Slot(i) : Ptr(i);
    if (dt == dcAnsiText || dt == dcAnsiTextRef) {
      // The terminator just past the counted characters is checked on the way, so each test that
      // reads text also checks that the conversion wrote it. EXPECT lets the text be returned even
      // when the check fails.
      EXPECT_EQ(static_cast<const char*>(p)[Len(i)], '\0');
      return std::string(static_cast<const char*>(p), Len(i));
    }
    std::u16string w(Len(i), u'\0');
    // Len counts UTF-16 units here, hence twice as many bytes. An emoji counts as two units and
    // comes back as four UTF-8 bytes.
    std::memcpy(w.data(), p, 2 * w.size());
    EXPECT_EQ(static_cast<const char16_t*>(p)[Len(i)], u'\0');
    return Utf8Encode(w);
  }

  // Picks the width by what the slot holds, not by the type's name: the 8-bit types and Boolean
  // take 16 bits, and a true Boolean reads as -1. Unsigned 64-bit values share the default branch,
  // so 18446744073709551615 comes back as -1, and the expected values in the tests are written
  // that way.
  int64_t Int(int32_t i) {
    switch (Field(i).DataType()) {
      case dcInt8:
      case dcInt16:
      case dcBoolean:
        return At<int16_t>(i);
      case dcUInt8:
      case dcUInt16:
        return At<uint16_t>(i);
      case dcInt32:
        return At<int32_t>(i);
      case dcUInt32:
        return At<uint32_t>(i);
      default:
        return At<int64_t>(i);
    }
  }

  // The string gets its full size before Read writes into it. A wide memo is returned as its raw
  // UTF-16 bytes, not as UTF-8, so "a" reads as the two bytes 61 00.
  std::string Blob(int32_t i) {
    TBlob* b = GetBlob(&Field(i), Rec);
    std::string s(b->Size(), '\0');
    b->Read(0, 0, s.data());
    return s;
  }

  // Reads a row; Binary: as a server-prepared statement's row.
  void Read(TRowApi& Api, std::vector<TValue> Row, bool Binary = false) {
    // Set on each read and before the conversion, so one record set can take text and binary rows
    // in turn without keeping the mode of the row before.
    SetPrepared(Binary);
    GetDataFromRow(Rec, Api.SetRow(std::move(Row)));
  }

  // The fetch buffer of bound rows, as the fetch lays it out: an area per
  // field that needs one, with its bind.
  void AllocAreas() {
    // Works in two passes. The first gives each field that needs an area its offset and buffer
    // length, then the storage is allocated in one block, and the second pass stores the pointers.
    // They can't be stored earlier, because the block's address is not known until its whole size
    // is.
    const size_t n = FNulls.size();
    FFetchBnd.assign(n, MYSQL_BIND{});
    FBindLens.assign(n, 0);
    int32_t size = 0;
    // An offset of -1 marks a field without an area, which Bind and NeedsArea test for. Zero can't
    // serve as the mark, as it is the offset of the first area.
    std::vector<int32_t> at(n, -1);
    for (size_t i = 0; i < n; ++i) {
      TMySQLFieldDesc& f = Field(static_cast<int32_t>(i));
      const uint16_t t = GetCorrectedDataType(&f);
      if (!IsNeedFetchBlock(f, t)) continue;
      at[i] = size;
      size = IncFetchBlockOffset(size, f, t);
      // The room for the value alone, without the length cell in front of it. Bind cuts what it
      // copies at this size.
      FFetchBnd[i].buffer_length = static_cast<TMyCULong>(FetchBlockValueSize(f, t));
    }
    // Storing 64-bit words aligns the start of the block to eight bytes. The division rounds down
    // and the extra word makes up for it: 20 bytes give 2 + 1 words, or 24 bytes. With no areas at
    // all there is still one word, so the buffer pointer is not null.
    Storage.assign(static_cast<size_t>(size) / 8 + 1, 0);
    FFetchBuffer = Storage.data();
    FFetchBufferSize = size;
    Areas = at;
    for (size_t i = 0; i < n; ++i) {
      if (at[i] < 0) continue;
      auto* area = reinterpret_cast<uint8_t*>(Storage.data()) + at[i];
      // An area is a length cell followed by the value, so the bind's buffer begins one TMyCULong
      // after its length. Bind writes in the same layout.
      FFetchBnd[i].length = reinterpret_cast<TMyCULong*>(area);
      FFetchBnd[i].buffer = area + sizeof(TMyCULong);
    }
  }
  // What the library writes for field i: the value into its area (the
  // first Room bytes of it and the whole length), or its slot for a field
  // bound straight (Length into its length cell); Null sets the flag.
  void Bind(int32_t i, const std::string& Value, bool IsNull = false) {
    *IndicatorPtr(&Field(i), Rec) = IsNull ? 1 : 0;
    if (Areas[static_cast<size_t>(i)] >= 0) {
      auto* area = reinterpret_cast<uint8_t*>(Storage.data()) + Areas[static_cast<size_t>(i)];
      // The full length is stored even when the copy below is cut. A length above buffer_length is
      // what shows that the rest has to be fetched in pieces.
      const TMyCULong len = Value.size();
      std::memcpy(area, &len, sizeof len);
      std::memcpy(area + sizeof len, Value.data(),
                  std::min<size_t>(Value.size(), FFetchBnd[static_cast<size_t>(i)].buffer_length));
    } else {
      FBindLens[static_cast<size_t>(i)] = Value.size();
      // Nothing is cut here, so the value given for a field without an area must be no larger than
      // its slot. That is why the integer tests check NeedsArea before they bind.
      std::memcpy(Slot(i), Value.data(), Value.size());
    }
  }
  // Comes last: AllocAreas once, then a Bind for each field, then this call, which converts the
  // whole record.
  void ReadBound() { GetDataFromRowPrepClient(Rec); }
  bool NeedsArea(int32_t i) { return Areas[static_cast<size_t>(i)] >= 0; }

  void* Rec = nullptr;
  // Owns the memory behind FFetchBuffer and the pointers in FFetchBnd, so it must not be resized
  // after AllocAreas has set them.
  std::vector<uint64_t> Storage;
  // The offset of each field's area in Storage, or -1. It is empty until AllocAreas has run, and
  // Bind and NeedsArea index it without a check.
  std::vector<int32_t> Areas;
};

// One field of the given kind, read from one value.
struct TOne {
  explicit TOne(TSpec S, TOptions O = {}) : RS({S}, O, Api) {}
  void Read(TValue V, bool Binary = false) { RS.Read(Api, {std::move(V)}, Binary); }
  // Turns the outcome into text, so one comparison checks both that an error was raised and what
  // it says. When the row converts, the comparison fails with "no error" in view. Exceptions that
  // are not of the Exception type pass through.
  std::string Error(TValue V, bool Binary = false) {
    try {
      Read(std::move(V), Binary);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }
  // Declared before RS, because members are built in this order and destroyed in reverse: RS keeps
  // the address of Api and has to be gone first.
  TRowApi Api;
  TConvRecordSet RS;
};

// "YYYY-MM-DD hh:mm:ss.zzz" of a date-time value.
std::string DateText(TDateTime V) {
  // Splits the value into its parts instead of using the process's date format, so the text
  // doesn't depend on format settings.
  const TDateTimeParts p = DecodeDateTime(V);
  return Format("%04u-%02u-%02u %02u:%02u:%02u.%03u", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second, p.MSec);
}

// A time as signed milliseconds.
int64_t Millis(TDateTime V) {
  // A time is a fraction of a day, and few milliseconds have an exact binary fraction. Rounding to
  // the nearest, not cutting, keeps 12:34:56 at 45296000, and it works the same way for negative
  // times.
  return std::llround(V * MSecsPerDay);
}

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

TEST(MyConvert, DateTextForms) {
  // A timestamp without separators is told apart by its number of digits, from two (a year) to
  // fourteen. Parts that are absent become the first month, the first day or midnight, so "2402"
  // is 2024-02-01. Two-digit years turn at 70: "69" is 2069 and "70" is 1970. Fractions are cut,
  // not rounded, to milliseconds, and ".5" with scale 1 means 500 of them.
  struct Case {
    TMySqlFieldType Type;
    int32_t Scale;
    const char* Text;
    const char* Expected;  // nullptr: null
  } cases[] = {
      {FIELD_TYPE_TIMESTAMP, 0, "99", "1999-01-01 00:00:00.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "69", "2069-01-01 00:00:00.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "70", "1970-01-01 00:00:00.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "2402", "2024-02-01 00:00:00.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "240229", "2024-02-29 00:00:00.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "20240229", "2024-02-29 00:00:00.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "2402291234", "2024-02-29 12:34:00.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "240229123456", "2024-02-29 12:34:56.000"},
      {FIELD_TYPE_TIMESTAMP, 0, "20240229123456", "2024-02-29 12:34:56.000"},
      {FIELD_TYPE_DATETIME, 0, "2024-02-29 12:34:56", "2024-02-29 12:34:56.000"},
      {FIELD_TYPE_DATETIME, 6, "2024-02-29 12:34:56.123456", "2024-02-29 12:34:56.123"},
      {FIELD_TYPE_DATETIME, 3, "2024-02-29 12:34:56.789", "2024-02-29 12:34:56.789"},
      {FIELD_TYPE_DATETIME, 1, "2024-02-29 12:34:56.5", "2024-02-29 12:34:56.500"},
      {FIELD_TYPE_DATETIME, 0, "0000-00-00 00:00:00", nullptr},
      {FIELD_TYPE_DATETIME, 0, "2023-02-29 00:00:00", nullptr},
      {FIELD_TYPE_DATETIME, 0, "1899-12-30 00:00:00", "1899-12-30 00:00:00.000"},
      {FIELD_TYPE_DATE, 0, "2024-02-29", "2024-02-29 00:00:00.000"},
      {FIELD_TYPE_DATE, 0, "0001-01-01", "0001-01-01 00:00:00.000"},
      {FIELD_TYPE_DATE, 0, "9999-12-31", "9999-12-31 00:00:00.000"},
      {FIELD_TYPE_DATE, 0, "0000-00-00", nullptr},
      {FIELD_TYPE_DATE, 0, "2024-13-01", nullptr},
      // Too short to hold a date: impossible, never read past the value.
      {FIELD_TYPE_DATE, 0, "2024-02", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // A real date must come out the same under both settings. An impossible one is null under the
    // first and a stored MyZeroDate under the second, and it raises no error under either.
    for (bool zeroNull : {true, false}) {
      TOne one({dcDateTime, c.Type, 19, c.Scale}, {.NullForZeroDate = zeroNull});
      one.Read(std::string(c.Text));
      if (c.Expected != nullptr) {
        ASSERT_FALSE(one.RS.Null(0));
        EXPECT_EQ(DateText(one.RS.At<double>(0)), c.Expected);
      } else if (zeroNull) {
        EXPECT_TRUE(one.RS.Null(0));
      } else {
        ASSERT_FALSE(one.RS.Null(0));
        EXPECT_EQ(one.RS.At<double>(0), MyZeroDate);
      }
    }
  }
}

// Every text date of the years where the calendar's rules meet (year 1,
// leap and non-leap centuries, the day before the epoch, the last year),
// each month with the days 0 to 32, in the DATE and the DATETIME form with
// a time and a fraction: the record holds exactly what the run time's
// TryEncodeDateTime gives, and a date it refuses is a zero date.
TEST(MyConvert, DateTextsAreWhatTheRunTimeEncodes) {
  const uint16_t years[] = {1, 4, 100, 1600, 1700, 1899, 1900, 1970, 2000, 2023, 2024, 2100, 9999};
  // The same two record sets take all the dates, 13 years by 14 months by 33 days or 6006 of them,
  // so a read must also clear the null flag that the previous one may have left.
  TOne date({dcDate, FIELD_TYPE_DATE, 10}, {.NullForZeroDate = true});
  TOne stamp({dcDateTime, FIELD_TYPE_DATETIME, 19, 3}, {.NullForZeroDate = true});
  for (uint16_t y : years)
    for (uint16_t m = 0; m <= 13; ++m)
      for (uint16_t d = 0; d <= 32; ++d) {
        const std::string day = Format("%04u-%02u-%02u", y, m, d);
        SCOPED_TRACE(day);
        TDateTime expected = 0;
        const bool ok = TryEncodeDateTime(y, m, d, 0, 0, 0, 0, expected);
        date.Read(day);
        ASSERT_EQ(date.RS.Null(0), !ok);
        if (ok) {
          EXPECT_EQ(date.RS.At<double>(0), expected);
        }
        // The last two times, hour 24 and minute 60, are out of range, so the whole value becomes
        // null although the day may be real. The milliseconds are printed with three digits, so 7
        // is sent as ".007" and not as seven tenths.
        for (const auto& [h, n, sec, ms] : {std::array<uint16_t, 4>{0, 0, 0, 0},
                                            {23, 59, 59, 999},
                                            {12, 34, 56, 7},
                                            {24, 0, 0, 0},
                                            {0, 60, 0, 0}}) {
          // On a refused day the encoder is not asked again, and expected is compared just when it
          // has been filled for this very time.
          const bool timeOk = ok && TryEncodeDateTime(y, m, d, h, n, sec, ms, expected);
          stamp.Read(day + Format(" %02u:%02u:%02u.%03u", h, n, sec, ms));
          ASSERT_EQ(stamp.RS.Null(0), !timeOk) << h << ":" << n;
          if (timeOk) {
            EXPECT_EQ(stamp.RS.At<double>(0), expected);
          }
        }
      }
}

// A TIME is a duration, so its hours go past 23 and may have two to four digits; five are refused.
// The sign applies to the whole value with its fraction, so "-00:00:00.5" is -500 milliseconds,
// and ".999999" is cut to 999.
TEST(MyConvert, TimeTextForms) {
  struct Case {
    int32_t Scale;
    const char* Text;
    // The larger expected values multiply by 1000LL because 838:59:59 is 3020399 seconds, and that
    // many milliseconds do not fit a 32-bit int.
    int64_t Millis;
  } cases[] = {
      {0, "00:00:00", 0},
      {0, "12:34:56", (12 * 3600 + 34 * 60 + 56) * 1000},
      {0, "-838:59:59", -(838 * 3600 + 59 * 60 + 59) * 1000LL},
      {6, "838:59:59.999999", (838 * 3600 + 59 * 60 + 59) * 1000LL + 999},
      // Three hour digits and no fraction: nothing is read past the end.
      {6, "100:00:00", 100 * 3600 * 1000LL},
      {1, "-00:00:00.5", -500},
      {2, "1000:00:00.25", 1000 * 3600 * 1000LL + 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // TIME is never a zero date, whatever NullForZeroNativeDate says.
    TOne one({dcTime, FIELD_TYPE_TIME, 10, c.Scale}, {.NullForZeroNativeDate = true});
    one.Read(std::string(c.Text));
    ASSERT_FALSE(one.RS.Null(0));
    EXPECT_EQ(Millis(one.RS.At<double>(0)), c.Millis);
  }
  // Each text breaks the form in one way: too many hour digits, a part missing or cut short, no
  // separators, no hours, a character after the end, or a letter among the digits. All of them
  // raise an error that names the field, unlike impossible dates, which become zero dates.
  for (const char* bad : {"12345:00:00", "12:3", "1234", ":00:00", "12:34:56x", "1a:00:00"}) {
    SCOPED_TRACE(bad);
    TOne one({dcTime, FIELD_TYPE_TIME, 10, 0});
    EXPECT_EQ(one.Error(std::string(bad)), "Wrong time format at field f");
  }
}

// 1899-12-30 at midnight is the value 0 of a TDateTime, which is what the option tests for. One
// second later is no longer zero. A TIME of 00:00:00 is stored as 0 too, yet it stays a value, as
// it means no duration and not a missing date.
TEST(MyConvert, ZeroNativeDateIsNullOnlyForDates) {
  struct Case {
    TMySqlFieldType Type;
    uint16_t DataType;
    const char* Text;
    bool Null;
  } cases[] = {
      {FIELD_TYPE_DATE, dcDate, "1899-12-30", true},
      {FIELD_TYPE_DATETIME, dcDateTime, "1899-12-30 00:00:00", true},
      {FIELD_TYPE_TIMESTAMP, dcDateTime, "1899-12-30 00:00:00", true},
      {FIELD_TYPE_DATETIME, dcDateTime, "1899-12-30 00:00:01", false},
      {FIELD_TYPE_TIME, dcTime, "00:00:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    for (bool on : {true, false}) {
      TOne one({c.DataType, c.Type, 19}, {.NullForZeroNativeDate = on});
      one.Read(std::string(c.Text));
      EXPECT_EQ(one.RS.Null(0), on && c.Null);
    }
  }
}

// The length of the text alone decides here. Ten characters are a known layout, while nine digits
// and the 27 characters of a seven-digit fraction are not. The 19 in the message is the field's
// declared length, not the length of the text.
TEST(MyConvert, DateTextLengthErrors) {
  TOne one({dcDateTime, FIELD_TYPE_TIMESTAMP, 19});
  EXPECT_EQ(one.Error(std::string("2024022912")), "no error");
  EXPECT_EQ(one.Error(std::string("202402291")), "Invalid FIELD_TYPE_TIMESTAMP Field.Length (19)");
  EXPECT_EQ(one.Error(std::string("2024-02-29 12:34:56.1234567")),
            "Invalid FIELD_TYPE_TIMESTAMP Field.Length (19)");
}

// The length of a binary date tells its form: 0 for a zero date, 4 for the date, 7 with a time and
// 11 with microseconds. The year is two bytes, low byte first, so E8 07 is 0x07E8 or 2024. The
// microseconds are four bytes in the same order: 40 E2 01 00 is 123456, cut to 123 milliseconds.
TEST(MyConvert, DateBinaryForms) {
  struct Case {
    TMySqlFieldType Type;
    std::string Bin;
    const char* Expected;  // nullptr: a zero date
  } cases[] = {
      {FIELD_TYPE_DATE, Bytes({0xE8, 0x07, 2, 29}), "2024-02-29 00:00:00.000"},
      {FIELD_TYPE_DATETIME, Bytes({0xE8, 0x07, 2, 29, 12, 34, 56}), "2024-02-29 12:34:56.000"},
      {FIELD_TYPE_DATETIME, Bytes({0xE8, 0x07, 2, 29, 12, 34, 56, 0x40, 0xE2, 0x01, 0}),
       "2024-02-29 12:34:56.123"},
      {FIELD_TYPE_TIMESTAMP, Bytes({0xE7, 0x07, 2, 29, 0, 0, 0}), nullptr},
      {FIELD_TYPE_DATETIME, Bytes({0xE8, 0x07, 4, 31, 0, 0, 0}), nullptr},
      {FIELD_TYPE_DATETIME, Bytes({0xE8, 0x07, 12, 31, 24, 0, 0}), nullptr},
      {FIELD_TYPE_DATE, Bytes({0, 0, 1, 1}), nullptr},
      {FIELD_TYPE_DATETIME, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected ? c.Expected : "zero");
    for (bool zeroNull : {true, false}) {
      TOne one({dcDateTime, c.Type, 19, 6}, {.NullForZeroDate = zeroNull});
      one.Read(c.Bin, true);
      if (c.Expected != nullptr) {
        ASSERT_FALSE(one.RS.Null(0));
        EXPECT_EQ(DateText(one.RS.At<double>(0)), c.Expected);
      } else {
        EXPECT_EQ(one.RS.Null(0), zeroNull);
        if (!zeroNull) {
          EXPECT_EQ(one.RS.At<double>(0), MyZeroDate);
        }
      }
    }
  }
  // Five bytes match none of the forms, so this is an error and not a zero date. The message gives
  // the length received.
  TOne bad({dcDateTime, FIELD_TYPE_DATETIME, 19});
  EXPECT_EQ(bad.Error(Bytes({1, 2, 3, 4, 5}), true), "Invalid FIELD_TYPE_DATETIME Length = 5");
}

// A binary time is a sign byte, four bytes of days, then hours, minutes and seconds, with four
// bytes of microseconds if it is 12 bytes long. The days count towards the hours: 34 * 24 + 22
// gives 838. The bytes 3F 42 0F 00 are 999999 microseconds, cut to 999 milliseconds.
TEST(MyConvert, TimeBinaryForms) {
  struct Case {
    std::string Bin;
    int64_t Millis;
  } cases[] = {
      // Length 0 is 00:00:00, not a zero date.
      {"", 0},
      {Bytes({0, 0, 0, 0, 0, 12, 34, 56}), (12 * 3600 + 34 * 60 + 56) * 1000},
      {Bytes({1, 34, 0, 0, 0, 22, 59, 59}), -(838 * 3600 + 59 * 60 + 59) * 1000LL},
      {Bytes({0, 34, 0, 0, 0, 22, 59, 59, 0x3F, 0x42, 0x0F, 0}),
       (838 * 3600 + 59 * 60 + 59) * 1000LL + 999},
      {Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0x20, 0xA1, 0x07, 0}), -500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Millis);
    TOne one({dcTime, FIELD_TYPE_TIME, 10, 6}, {.NullForZeroNativeDate = true});
    one.Read(c.Bin, true);
    ASSERT_FALSE(one.RS.Null(0));
    EXPECT_EQ(Millis(one.RS.At<double>(0)), c.Millis);
  }
  TOne bad({dcTime, FIELD_TYPE_TIME, 10});
  EXPECT_NE(bad.Error(Bytes({0, 0, 0, 0, 0}), true)
                .find("Error ConvertToDateTimePrep function Length = 5"),
            std::string::npos);
}

TEST(MyConvert, TimestampKeepsTheGreatestValue) {
  TRowApi api;
  TConvRecordSet rs({{dcDateTime, FIELD_TYPE_TIMESTAMP, 19}}, {}, api);
  TMyTableInfo table;
  auto& field = static_cast<TTestField&>(rs.Field(0));
  // The link is made in both directions: the field knows its table, and the table names this field
  // as its timestamp field.
  field.SetTableInfo(&table);
  table.FTimestampField = &field;
  // Only an on-update timestamp column counts.
  rs.Read(api, {std::string("2024-01-02 00:00:00")});
  EXPECT_EQ(table.FMaxTimestamp, 0);
  // A pointer to member formed through the derived struct can be applied to an object of the base
  // type, which a plain access from the test could not do for a protected member. TSetter itself
  // is never created.
  struct TSetter : TMySQLFieldDesc {
    static void Mark(TMySQLFieldDesc& f) { f.*(&TSetter::FIsCurrentTimestamp) = true; }
  };
  TSetter::Mark(field);
  // The greatest value stands in the middle, so neither keeping the first value nor keeping the
  // last would pass.
  for (const char* v : {"2024-01-02 00:00:00", "2025-06-01 00:00:00", "2023-01-01 00:00:00"})
    rs.Read(api, {std::string(v)});
  EXPECT_EQ(DateText(table.FMaxTimestamp), "2025-06-01 00:00:00.000");
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

TEST(MyConvert, IntegerTexts) {
  struct Case {
    uint16_t DataType;
    TMySqlFieldType Type;
    const char* Text;
    // Unsigned 64-bit values are given as their signed pattern, so -1 stands for
    // 18446744073709551615. A true Boolean is also -1, whatever non-zero number the text held.
    int64_t Expected;
    // When this is set, Expected is not looked at. Two kinds of failure are told apart: a text
    // that is a number but too large or small for the field's data type, and a text that is no
    // number at all.
    const char* Error;
  } cases[] = {
      {dcInt8, FIELD_TYPE_TINY, "-128", -128, nullptr},
      {dcInt8, FIELD_TYPE_TINY, "127", 127, nullptr},
      {dcUInt8, FIELD_TYPE_TINY, "255", 255, nullptr},
      {dcInt16, FIELD_TYPE_SHORT, "-32768", -32768, nullptr},
      {dcUInt16, FIELD_TYPE_YEAR, "2155", 2155, nullptr},
      {dcUInt16, FIELD_TYPE_SHORT, "65535", 65535, nullptr},
      {dcInt32, FIELD_TYPE_LONG, "-2147483648", -2147483648LL, nullptr},
      {dcInt32, FIELD_TYPE_INT24, "16777215", 16777215, nullptr},
      {dcUInt32, FIELD_TYPE_LONG, "4294967295", 4294967295LL, nullptr},
      {dcInt64, FIELD_TYPE_LONGLONG, "-9223372036854775808", INT64_MIN, nullptr},
      {dcInt64, FIELD_TYPE_LONGLONG, "9223372036854775807", INT64_MAX, nullptr},
      {dcUInt64, FIELD_TYPE_LONGLONG, "18446744073709551615", -1, nullptr},
      {dcBoolean, FIELD_TYPE_TINY, "0", 0, nullptr},
      {dcBoolean, FIELD_TYPE_TINY, "5", -1, nullptr},
      // A BIGINT that OptimizedBigInt gave 32 bits.
      {dcInt32, FIELD_TYPE_LONGLONG, "8589934592", 0,
       "Value 8589934592 of field f is out of range"},
      {dcInt32, FIELD_TYPE_LONGLONG, "-2147483649", 0,
       "Value -2147483649 of field f is out of range"},
      {dcUInt16, FIELD_TYPE_SHORT, "65536", 0, "Value 65536 of field f is out of range"},
      {dcUInt32, FIELD_TYPE_LONG, "-1", 0, "Value -1 of field f is out of range"},
      {dcInt64, FIELD_TYPE_LONGLONG, "9223372036854775808", 0,
       "Value 9223372036854775808 of field f is out of range"},
      {dcUInt64, FIELD_TYPE_LONGLONG, "18446744073709551616", 0,
       "Value 18446744073709551616 of field f is out of range"},
      // Around the longest texts that fit 64 bits, leading zeros included.
      {dcUInt64, FIELD_TYPE_LONGLONG, "9999999999999999999",
       static_cast<int64_t>(9999999999999999999ULL), nullptr},
      {dcUInt64, FIELD_TYPE_LONGLONG, "00000000000000000000018446744073709551615", -1, nullptr},
      {dcInt32, FIELD_TYPE_LONG, "-0000000000000000000000005", -5, nullptr},
      {dcUInt64, FIELD_TYPE_LONGLONG, "99999999999999999999", 0,
       "Value 99999999999999999999 of field f is out of range"},
      {dcInt64, FIELD_TYPE_LONGLONG, "-9999999999999999999", 0,
       "Value -9999999999999999999 of field f is out of range"},
      {dcInt32, FIELD_TYPE_LONG, "12a", 0, "'12a' is not a valid integer value"},
      {dcInt32, FIELD_TYPE_LONG, "", 0, "'' is not a valid integer value"},
      {dcInt32, FIELD_TYPE_LONG, "-", 0, "'-' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The unsigned flag is left off even for the unsigned data types, so for text rows the range
    // has to follow from the data type.
    TOne one({c.DataType, c.Type, 11});
    if (c.Error != nullptr) {
      EXPECT_EQ(one.Error(std::string(c.Text)), c.Error);
    } else {
      one.Read(std::string(c.Text));
      EXPECT_EQ(one.RS.Int(0), c.Expected);
    }
  }
}

TEST(MyConvert, IntegerBinaryValues) {
  struct Case {
    uint16_t DataType;
    TMySqlFieldType Type;
    // Decides how the same bits are read: eight FF bytes are -1 when signed, which a 32-bit field
    // can hold, and 18446744073709551615 when unsigned, which it can't.
    bool Unsigned;
    // Low byte first, in the width of the MySQL type and not of the slot. An INT24 takes four
    // bytes, a YEAR two. In the out-of-range case the 2 in the fifth byte stands for 2 * 2^32, or
    // 8589934592.
    std::string Bin;
    int64_t Expected;
    const char* Error;
  } cases[] = {
      {dcInt8, FIELD_TYPE_TINY, false, Bytes({0xFF}), -1, nullptr},
      {dcUInt8, FIELD_TYPE_TINY, true, Bytes({0xC8}), 200, nullptr},
      {dcInt16, FIELD_TYPE_SHORT, false, Bytes({0x00, 0x80}), -32768, nullptr},
      {dcUInt16, FIELD_TYPE_YEAR, true, Bytes({0xE8, 0x07}), 2024, nullptr},
      {dcInt32, FIELD_TYPE_INT24, true, Bytes({0xFF, 0xFF, 0xFF, 0x00}), 16777215, nullptr},
      {dcUInt32, FIELD_TYPE_LONG, true, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295LL, nullptr},
      {dcInt64, FIELD_TYPE_LONGLONG, false, Bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), INT64_MIN, nullptr},
      {dcUInt64, FIELD_TYPE_LONGLONG, true, std::string(8, '\xFF'), -1, nullptr},
      {dcBoolean, FIELD_TYPE_TINY, false, Bytes({2}), -1, nullptr},
      {dcInt32, FIELD_TYPE_LONGLONG, false, Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       -2, nullptr},
      // 33 bits in a 32-bit field; an unsigned maximum that the low bits
      // would turn into -1.
      {dcInt32, FIELD_TYPE_LONGLONG, false, Bytes({0, 0, 0, 0, 2, 0, 0, 0}), 0,
       "Value 8589934592 of field f is out of range"},
      {dcInt32, FIELD_TYPE_LONGLONG, true, std::string(8, '\xFF'), 0,
       "Value 18446744073709551615 of field f is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    TOne one({c.DataType, c.Type, 11, 0, false, c.Unsigned});
    if (c.Error != nullptr) {
      EXPECT_EQ(one.Error(c.Bin, true), c.Error);
    } else {
      one.Read(c.Bin, true);
      EXPECT_EQ(one.RS.Int(0), c.Expected);
    }
  }
}

// Every integer data type from the binary integers of every width, signed
// and unsigned, at their extremes: a value the type holds is stored, any
// other raises, whatever the pair of types.
TEST(MyConvert, BinaryIntegerExtremesInEveryIntegerType) {
  struct Source {
    TMySqlFieldType Type;
    // Bytes in the binary row.
    int Width;
  } sources[] = {{FIELD_TYPE_TINY, 1},  {FIELD_TYPE_SHORT, 2},    {FIELD_TYPE_YEAR, 2},
                 {FIELD_TYPE_INT24, 4}, {FIELD_TYPE_LONG, 4},     {FIELD_TYPE_LONGLONG, 8}};
  struct Target {
    uint16_t DataType;
    int64_t Min;
    // Unsigned, because the maximum of dcUInt64 does not fit the signed type used for Min.
    uint64_t Max;
  } targets[] = {
      {dcInt8, -128, 127},
      {dcInt16, -32768, 32767},
      {dcInt32, INT32_MIN, INT32_MAX},
      {dcInt64, INT64_MIN, INT64_MAX},
      {dcUInt8, 0, 255},
      {dcUInt16, 0, 65535},
      {dcUInt32, 0, UINT32_MAX},
      {dcUInt64, 0, UINT64_MAX},
  };
  // A value as its sign and magnitude, and its little-endian bytes.
  struct Value {
    bool Neg;
    uint64_t Mag;
    std::string Text() const { return (Neg ? "-" : "") + std::to_string(Mag); }
    std::string Bin(int Width) const {
      // Subtracting from zero in unsigned arithmetic gives the two's complement without signed
      // overflow. A magnitude of 128 ends in the byte 80, which is -128 in one byte.
      const uint64_t bits = Neg ? 0 - Mag : Mag;
      std::string s;
      for (int i = 0; i < Width; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xFF);
      return s;
    }
  };
  for (const Source& src : sources) {
    for (const bool isUnsigned : {false, true}) {
      const int bits = 8 * src.Width;
      // Shifting a 64-bit number by 64 is undefined, so the widest type gets its maximum directly.
      const uint64_t top = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
      std::vector<Value> values = {{false, 0}, {false, 1}};
      if (isUnsigned) {
        values.push_back({false, top});
        values.push_back({false, top - 1});
      } else {
        // Half of the unsigned maximum is the greatest signed value and one more is the magnitude
        // of the least: for one byte, 255 >> 1 is 127, and 128 stands for -128.
        values.push_back({false, top >> 1});
        values.push_back({true, (top >> 1) + 1});
        values.push_back({true, 1});
      }
      for (const Target& t : targets) {
        for (const Value& v : values) {
          SCOPED_TRACE(std::to_string(src.Type) + (isUnsigned ? " unsigned " : " signed ") +
                       std::to_string(t.DataType) + " " + v.Text());
          // Negating INT64_MIN would overflow, so one is added before the change of sign and put
          // back afterwards. For -128 this is 127 + 1, or 128. Unsigned targets get 0, which
          // refuses the negative values tried here, as their magnitudes are at least 1.
          const uint64_t negMax = t.Min < 0 ? static_cast<uint64_t>(-(t.Min + 1)) + 1 : 0;
          const bool fits = v.Mag <= (v.Neg ? negMax : t.Max);
          TOne one({t.DataType, src.Type, 20, 0, false, isUnsigned});
          if (!fits) {
            EXPECT_EQ(one.Error(v.Bin(src.Width), true),
                      "Value " + v.Text() + " of field f is out of range");
            continue;
          }
          one.Read(v.Bin(src.Width), true);
          ASSERT_FALSE(one.RS.Null(0));
          EXPECT_EQ(one.RS.Int(0), static_cast<int64_t>(v.Neg ? 0 - v.Mag : v.Mag));
        }
      }
    }
  }
}

// BIT bytes come high byte first, the reverse of the binary integers, so 01 02 is 258. They have
// the same form in text and binary rows, hence the loop over both.
TEST(MyConvert, BitValues) {
  struct Case {
    uint16_t DataType;
    std::string Bin;
    int64_t Expected;
  } cases[] = {
      {dcInt64, Bytes({0x01, 0x02}), 258},
      {dcInt32, Bytes({0x01, 0x02}), 258},
      {dcInt32, Bytes({0x7F, 0xFF, 0xFF, 0xFF}), 2147483647},
      {dcInt64, std::string(8, '\xFF'), -1},
      {dcBoolean, Bytes({0x01}), -1},
      {dcBoolean, Bytes({0x00}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    for (bool binary : {false, true}) {
      TOne one({c.DataType, FIELD_TYPE_BIT, 64, 0, false, true});
      one.Read(c.Bin, binary);
      EXPECT_EQ(one.RS.Int(0), c.Expected);
    }
  }
  TOne wide({dcInt32, FIELD_TYPE_BIT, 40});
  // Five bytes with a leading 01 are 2^32, one past what 32 bits hold even when unsigned.
  EXPECT_EQ(wide.Error(Bytes({0x01, 0, 0, 0, 0})), "Value 4294967296 of field f is out of range");
  // Nine bytes don't fit a 64-bit number, so the message can't print the value in decimal and
  // shows the bytes in hexadecimal.
  EXPECT_EQ(wide.Error(std::string(9, '\x01')),
            "Value 0x010101010101010101 of field f is out of range");
}

TEST(MyConvert, FloatTexts) {
  // The exponent is read as an integer of its own, which shows in the errors below: "1e5x"
  // complains about "5x" and "1e" about an empty text. A number too large for a double is an
  // error, while one too small, such as 1e-400, becomes 0.
  struct Case {
    const char* Text;
    double Expected;
  } cases[] = {
      {"0.3", 0.3},
      {"1.5E3", 1500},
      {"-2.5e-3", -0.0025},
      {"+7", 7},
      {"1e+2", 100},
      {"1E-2", 0.01},
      {".5", 0.5},
      {"5.", 5},
      {"-0", -0.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TOne one({dcDouble, FIELD_TYPE_DOUBLE, 22, 31});
    one.Read(std::string(c.Text));
    // The comparison is exact, without a tolerance. It does not tell -0 from 0, which compare
    // equal; the bit-for-bit comparison in the decimal test does.
    EXPECT_EQ(one.RS.At<double>(0), c.Expected);
    const double wide = std::strtod(c.Text, nullptr);
    // Leaves out values beyond the range of a float, whose conversion has no useful expected
    // result. The bound lies a little under the greatest float, about 3.4e38.
    if (std::fabs(wide) > 3e38) continue;
    TOne single({dcSingle, FIELD_TYPE_DOUBLE, 22, 31});
    single.Read(std::string(c.Text));
    // The expected float is the double rounded once more, not the text rounded straight to a
    // float; the two can differ in the last bit.
    EXPECT_EQ(single.RS.At<float>(0), static_cast<float>(wide));
  }
  struct Bad {
    const char* Text;
    const char* Error;
  } bad[] = {
      {"12,5", "'12,5' is not a valid floating point value"},
      {"1.2.3", "'1.2.3' is not a valid floating point value"},
      {"", "'' is not a valid floating point value"},
      {"-", "'-' is not a valid floating point value"},
      {"e5", "'e5' is not a valid floating point value"},
      {"1e5x", "'5x' is not a valid integer value"},
      {"1e", "'' is not a valid integer value"},
      {"1e400", "'1e400' is not a valid floating point value"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.Text);
    TOne one({dcDouble, FIELD_TYPE_DOUBLE, 22, 31});
    EXPECT_EQ(one.Error(std::string(b.Text)), b.Error);
  }
}

// Decimal texts as DECIMAL columns send them, around every limit of a quick
// reading (digits up to 2^53 and past it, up to 19 digits and more, fraction
// lengths, signs, zeros): each reads as the nearest double, bit for bit, the
// one strtod gives.
TEST(MyConvert, DecimalTextsReadAsTheNearestDouble) {
  // 9007199254740992 is 2^53, up to which each whole number has an exact double. The next one,
  // ending in 993, lies halfway between two doubles and rounds to the even one, 9007199254740992.
  const char* texts[] = {
      "0", "-0", "-0.000", "0.000", "1", "-1", "12.30", "47619.333", "-47619.333",
      "0.1", "0.7", "1.15", "2.675", "333333.333", "9007199254740992", "9007199254740993",
      "-9007199254740993", "900719925474099.3", "90071992547409.93", "0.9007199254740993",
      "9999999999999999999", "99999999999999999999", "1234567890123456789",
      "0.1234567890123456789", "0.00000000000000000001", "0.0000000000000000000123",
      "123456789.987654321", "18446744073709551615", "18446744073709551616", "5.", "-.5",
      "00000000000000000001.5", "1.0000000000000000000000001",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const double expected = std::strtod(text, nullptr);
    for (bool binary : {false, true}) {
      TOne one({dcDouble, FIELD_TYPE_NEWDECIMAL, 65, 30});
      one.Read(std::string(text), binary);
      const double got = one.RS.At<double>(0);
      // Compares the bytes because == would accept 0 for "-0" and "-0.000".
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " != " << expected;
    }
  }
}

TEST(MyConvert, FloatBinaryAndDecimalText) {
  const float f = 0.1f;
  const double d = 0.3;
  TOne single({dcDouble, FIELD_TYPE_FLOAT, 12, 31});
  single.Read(std::string(reinterpret_cast<const char*>(&f), 4), true);
  // The expected value is the widened float and not 0.1: the float nearest to 0.1 is slightly
  // larger, and widening keeps that difference.
  EXPECT_EQ(single.RS.At<double>(0), static_cast<double>(f));
  TOne dbl({dcDouble, FIELD_TYPE_DOUBLE, 22, 31});
  dbl.Read(std::string(reinterpret_cast<const char*>(&d), 8), true);
  EXPECT_EQ(dbl.RS.At<double>(0), d);
  // Each binary float into the other width.
  TOne narrowed({dcSingle, FIELD_TYPE_DOUBLE, 22, 31});
  narrowed.Read(std::string(reinterpret_cast<const char*>(&d), 8), true);
  EXPECT_EQ(narrowed.RS.At<float>(0), static_cast<float>(d));
  TOne same({dcSingle, FIELD_TYPE_FLOAT, 12, 31});
  same.Read(std::string(reinterpret_cast<const char*>(&f), 4), true);
  EXPECT_EQ(same.RS.At<float>(0), f);
  // A DECIMAL held as double comes as text in binary rows too.
  TOne dec({dcDouble, FIELD_TYPE_NEWDECIMAL, 10, 2});
  dec.Read(std::string("12.30"), true);
  EXPECT_EQ(dec.RS.At<double>(0), 12.3);
}

TEST(MyConvert, ExactNumbers) {
  // Has 35 + 30 digits, one more than a TBcd of 64 digits can take, so it must be refused and not
  // cut. The 64-digit text below is the longest that passes.
  const std::string digits65 = "12345678901234567890123456789012345.123456789012345678901234567890";
  const std::string digits64 = "1234567890123456789012345678901234.123456789012345678901234567890";
  struct Case {
    uint16_t DataType;
    // Total digits and fraction digits. With 10 and 2 there is room for eight digits before the
    // point, which is why 123456789.5, with nine, is out of range.
    int32_t Length, Scale;
    std::string Text;
    // For a currency this is the stored integer, the amount times 10000. Thus "1.23456" gives
    // 12345.6, rounded to 12346. The least amount, -922337203685477.5808, is exactly the smallest
    // 64-bit integer, and its positive counterpart is one past the greatest.
    const char* Expected;
    const char* Error;
  } cases[] = {
      {dcFmtBcd, 64, 30, digits64,
       "1234567890123456789012345678901234.123456789012345678901234567890", nullptr},
      {dcFmtBcd, 64, 30, "-0.000000000000000000000000000001", "-0.000000000000000000000000000001",
       nullptr},
      {dcFmtBcd, 30, 10, "12345678901234567890.0123456789", "12345678901234567890.0123456789",
       nullptr},
      {dcFmtBcd, 10, 2, "-12.50", "-12.50", nullptr},
      {dcFmtBcd, 64, 30, digits65, nullptr,
       "Value 12345678901234567890123456789012345.123456789012345678901234567890 of field f is out "
       "of range"},
      {dcFmtBcd, 10, 2, "123456789.5", nullptr, "Value 123456789.5 of field f is out of range"},
      {dcCurrency, 10, 4, "1.23456", "12346", nullptr},
      {dcCurrency, 19, 4, "-922337203685477.5808", "-9223372036854775808", nullptr},
      {dcCurrency, 19, 4, "922337203685477.5808", nullptr,
       "Value 922337203685477.5808 of field f is out of range"},
  };
  for (bool comma : {false, true}) {
    // The process's decimal separator plays no part.
    TFormatSettings fs = TFormatSettings::Create();
    if (comma) fs.DecimalSeparator = u',';
    SetFormatSettings(fs);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Text);
      TOne one({c.DataType, FIELD_TYPE_NEWDECIMAL, c.Length, c.Scale});
      if (c.Error != nullptr) {
        EXPECT_EQ(one.Error(c.Text), c.Error);
      } else if (c.DataType == dcFmtBcd) {
        one.Read(c.Text);
        const TBcd bcd = one.RS.At<TBcd>(0);
        // Precision and scale are those of the column, not of the value: -12.50 in a column of 10
        // and 2 is stored with precision 10.
        EXPECT_EQ(bcd.Precision, c.Length);
        EXPECT_EQ(BcdScale(bcd), c.Scale);
        EXPECT_EQ(BcdToStr(bcd, true), c.Expected);
      } else {
        one.Read(c.Text);
        EXPECT_EQ(std::to_string(one.RS.At<int64_t>(0)), c.Expected);
      }
    }
  }
  // The settings apply to the whole process, so the comma must not stay in force for the tests
  // that run after this one.
  SetFormatSettings(TFormatSettings::Create());
}

// ---------------------------------------------------------------------------
// Text, bytes and blobs
// ---------------------------------------------------------------------------

TEST(MyConvert, FixedTextPadding) {
  // All columns are fixed with five declared characters. The two-byte and the four-byte character
  // each count as one, so four spaces follow them, even though the latter takes two units in a
  // wide slot.
  struct Case {
    uint16_t DataType;
    bool Unicode;
    bool Trim;
    const char* Value;
    const char* Expected;
  } cases[] = {
      {dcAnsiText, false, false, "ab", "ab   "},
      {dcAnsiText, false, true, "ab", "ab"},
      {dcAnsiTextRef, false, false, "ab", "ab   "},
      {dcAnsiTextRef, false, true, "ab", "ab"},
      {dcWideText, true, false, "ab", "ab   "},
      {dcWideText, true, true, "ab", "ab"},
      {dcWideTextRef, true, false, "ab", "ab   "},
      {dcWideTextRef, true, true, "ab", "ab"},
      // Padding counts characters.
      {dcAnsiText, true, false, "\xC3\xA9", "\xC3\xA9    "},
      {dcAnsiTextRef, true, false, "\xC3\xA9", "\xC3\xA9    "},
      {dcWideText, true, false, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80    "},
      {dcAnsiText, false, false, "abcde", "abcde"},
      // Longer than the declared length: whole on the heap.
      {dcAnsiTextRef, false, false, "abcdefg", "abcdefg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Value) + " " + std::to_string(c.DataType));
    TOne one({c.DataType, FIELD_TYPE_STRING, 5, 0, true},
             {.Unicode = c.Unicode, .TrimFixedChar = c.Trim});
    one.Read(std::string(c.Value));
    EXPECT_EQ(one.RS.Text(0), c.Expected);
  }
}

TEST(MyConvert, TextInTheAnsiCodePageIsMeasuredInBytes) {
  // Five characters of two and four UTF-8 bytes stay whole with UseUnicode,
  // in the record and on the heap.
  const std::string twoByte = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  const std::string fourByte = std::string("\xF0\x9F\x98\x80") + "\xF0\x9F\x98\x80" +
                               "\xF0\x9F\x98\x80" + "\xF0\x9F\x98\x80" + "\xF0\x9F\x98\x80";
  for (uint16_t dt : {dcAnsiText, dcAnsiTextRef}) {
    for (const std::string& v : {twoByte, fourByte}) {
      SCOPED_TRACE(v);
      TOne one({dt, FIELD_TYPE_VAR_STRING, 5}, {.Unicode = true});
      one.Read(v);
      EXPECT_EQ(one.RS.Text(0), v);
      EXPECT_EQ(one.RS.Len(0), v.size());
    }
  }
  // In a single-byte code page every character is one byte; one the code
  // page lacks becomes "?".
  SetACP(1252);
  {
    // The field has to be created after the change of code page, because the record set asks for
    // the greatest number of bytes per character when it sizes the slot.
    TOne one({dcAnsiText, FIELD_TYPE_VAR_STRING, 5}, {.Unicode = true});
    one.Read(std::string("\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80"));
    // The accented letter becomes E9 and the euro sign 80, and the emoji, which the code page
    // lacks, becomes a single "?" in spite of its four UTF-8 bytes.
    EXPECT_EQ(one.RS.Text(0), "\xE9t\x80?");
  }
  // The code page is shared by the process, and later tests expect ANSI text to be UTF-8.
  SetACP(CP_UTF8);
}

TEST(MyConvert, TextNeverPassesItsSlot) {
  // A value longer than the column says (a column computed from a parameter
  // of a statement prepared on the server is described before the value is
  // known) fails its row with the field's name: it is neither written past
  // the slot nor cut. A value that fills the slot is whole.
  struct TCase {
    const char* Name;
    TSpec Field;
    TOptions Options;
    std::string Fits;
    std::string Expected;
    // One character or unit more than fits, except for the ANSI field with Unicode on: its slot
    // depends on the code page's widest character, so 40 bytes are used, too many for three
    // characters of up to 13 bytes each.
    std::string TooLong;
  };
  const TCase cases[] = {
      {"ansi", {dcAnsiText, FIELD_TYPE_VAR_STRING, 3}, {}, "abc", "abc", "abcd"},
      // A wide field of three characters holds six UTF-16 units (each
      // character may be a pair).
      {"wide", {dcWideText, FIELD_TYPE_VAR_STRING, 3}, {.Unicode = true}, "abcdef", "abcdef",
       "abcdefg"},
      {"wide_multibyte", {dcWideText, FIELD_TYPE_VAR_STRING, 3}, {.Unicode = true},
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      // Text that came as UTF-8: the slot holds three characters of the
      // widest the ANSI code page has.
      {"ansi_from_unicode", {dcAnsiText, FIELD_TYPE_VAR_STRING, 3}, {.Unicode = true}, "abc",
       "abc", std::string(40, 'x')},
      {"bytes", {dcVarBytes, FIELD_TYPE_VAR_STRING, 3}, {.Unicode = true}, "abc", "abc", "abcd"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOne fits(c.Field, c.Options);
    fits.Read(c.Fits);
    // Bytes fields are compared directly, because Text handles the four text types alone and would
    // take this slot for a pointer to wide characters.
    if (c.Field.DataType == dcVarBytes) {
      ASSERT_EQ(fits.RS.Len(0), static_cast<int32_t>(c.Expected.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(fits.RS.Slot(0)), c.Expected.size()),
                c.Expected);
    } else {
      EXPECT_EQ(fits.RS.Text(0), c.Expected);
    }
    TOne tooLong(c.Field, c.Options);
    // A separate record set is used for the failing value. The check looks for a part of the
    // message, so the wording around it may change.
    const std::string error = tooLong.Error(c.TooLong);
    EXPECT_NE(error.find("does not fit its buffer"), std::string::npos) << error;
  }
}

TEST(MyConvert, BytesAndBlobs) {
  // Zero bytes at both ends would be lost if the value were handled as a C string at some point.
  const std::string bin = Bytes({0, 1, 2, 0xFF, 0});
  TOne fixed({dcFixedBytes, FIELD_TYPE_STRING, 5, 0, true});
  fixed.Read(bin);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed.RS.Slot(0)), fixed.RS.Len(0)), bin);
  // The declared length is 0, yet all five bytes must arrive: the heap value is sized by the row's
  // length and not by the column's.
  TOne heap({dcVarBytesRef, FIELD_TYPE_VAR_STRING, 0});
  heap.Read(bin);
  EXPECT_EQ(std::string(static_cast<char*>(heap.RS.Ptr(0)), heap.RS.Len(0)), bin);

  TOne blob({dcBlob, FIELD_TYPE_BLOB});
  blob.Read(bin);
  EXPECT_EQ(blob.RS.Blob(0), bin);
  TOne memo({dcWideMemo, FIELD_TYPE_BLOB}, {.Unicode = true});
  memo.Read(std::string("a\xC3\xA9"));
  // The length 4 is given because the text contains zero bytes. They are the high bytes of two
  // UTF-16 units, low byte first.
  EXPECT_EQ(memo.RS.Blob(0), std::string("a\0\xE9\0", 4));
  TOne empty({dcMemo, FIELD_TYPE_BLOB});
  empty.Read(std::string());
  EXPECT_EQ(empty.RS.Blob(0), "");
  // An empty value and NULL both give an empty blob, so the null flag alone tells them apart.
  EXPECT_FALSE(empty.RS.Null(0));
}

TEST(MyConvert, NullValues) {
  TRowApi api;
  TConvRecordSet rs({{dcAnsiTextRef, FIELD_TYPE_VAR_STRING, 10},
                     {dcInt32, FIELD_TYPE_LONG, 11},
                     {dcMemo, FIELD_TYPE_BLOB},
                     {dcVarBytesRef, FIELD_TYPE_VAR_STRING, 10}},
                    {}, api);
  // The one value stands between nulls, so a null that disturbed its neighbour's slot or flag
  // would show.
  rs.Read(api, {std::nullopt, std::string("7"), std::nullopt, std::nullopt});
  EXPECT_TRUE(rs.Null(0));
  // The slot itself must be null, not just the flag, since the record later frees what its
  // pointers refer to.
  EXPECT_EQ(rs.Ptr(0), nullptr);
  EXPECT_FALSE(rs.Null(1));
  EXPECT_EQ(rs.Int(1), 7);
  EXPECT_TRUE(rs.Null(2));
  EXPECT_EQ(rs.Blob(2), "");
  EXPECT_TRUE(rs.Null(3));
  EXPECT_EQ(rs.Ptr(3), nullptr);
}

// ---------------------------------------------------------------------------
// Rows bound by the client library
// ---------------------------------------------------------------------------

MYSQL_TIME Time(uint32_t Y, uint32_t Mo, uint32_t D, uint32_t H, uint32_t Mi, uint32_t S,
                uint32_t Micro, uint32_t Kind, bool Neg = false) {
  // Starts from zeros, so that members not set below hold no stray values when TimeBytes copies
  // the whole struct.
  MYSQL_TIME t{};
  t.year = Y;
  t.month = Mo;
  t.day = D;
  t.hour = H;
  t.minute = Mi;
  t.second = S;
  t.second_part = Micro;
  t.neg = Neg ? 1 : 0;
  t.time_type = Kind;
  return t;
}

// The struct's image in memory, which is what the library writes into the buffer of a bound date
// or time.
std::string TimeBytes(const MYSQL_TIME& T) {
  return std::string(reinterpret_cast<const char*>(&T), sizeof T);
}

TEST(MyConvertBound, DatesAndTimes) {
  // The values of time_type as the client library numbers them. The error kind is -1 there, and
  // the test pairs it with an all-zero value to check that it ends as a zero date.
  constexpr uint32_t KDate = 0, KDateTime = 1, KTime = 2, KError = static_cast<uint32_t>(-1);
  struct Case {
    TMySqlFieldType Type;
    MYSQL_TIME Value;
    // Turns NullForZeroNativeDate on. With it 1899-12-30 is null, without it the same bytes are an
    // ordinary date; a TIME of zero keeps its value even with it on.
    bool NativeNull;
    // Milliseconds of a time, or the date text; Null: a null field.
    int64_t Millis;
    const char* Date;
    bool Null;
  } cases[] = {
      {FIELD_TYPE_TIME, Time(0, 0, 0, 100, 0, 0, 0, KTime), false, 100 * 3600000LL, nullptr, false},
      {FIELD_TYPE_TIME, Time(0, 0, 0, 838, 59, 59, 0, KTime, true), false,
       -(838 * 3600 + 59 * 60 + 59) * 1000LL, nullptr, false},
      {FIELD_TYPE_TIME, Time(0, 0, 0, 0, 0, 0, 500000, KTime, true), false, -500, nullptr, false},
      {FIELD_TYPE_TIME, Time(0, 0, 0, 0, 0, 0, 0, KTime), true, 0, nullptr, false},
      {FIELD_TYPE_DATE, Time(2024, 2, 29, 0, 0, 0, 0, KDate), false, 0, "2024-02-29 00:00:00.000",
       false},
      {FIELD_TYPE_DATE, Time(0, 0, 0, 0, 0, 0, 0, KDate), false, 0, nullptr, true},
      {FIELD_TYPE_DATE, Time(2023, 2, 29, 0, 0, 0, 0, KDate), false, 0, nullptr, true},
      {FIELD_TYPE_DATE, Time(1899, 12, 30, 0, 0, 0, 0, KDate), true, 0, nullptr, true},
      {FIELD_TYPE_DATE, Time(1899, 12, 30, 0, 0, 0, 0, KDate), false, 0, "1899-12-30 00:00:00.000",
       false},
      {FIELD_TYPE_DATETIME, Time(2024, 2, 29, 12, 34, 56, 123456, KDateTime), false, 0,
       "2024-02-29 12:34:56.123", false},
      {FIELD_TYPE_DATETIME, Time(0, 0, 0, 0, 0, 0, 0, KDateTime), false, 0, nullptr, true},
      {FIELD_TYPE_DATETIME, Time(0, 0, 0, 0, 0, 0, 0, KError), false, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Date ? c.Date : std::to_string(c.Millis));
    for (bool zeroNull : {true, false}) {
      TRowApi api;
      const uint16_t dt = c.Type == FIELD_TYPE_TIME   ? dcTime
                          : c.Type == FIELD_TYPE_DATE ? dcDate
                                                      : dcDateTime;
      TConvRecordSet rs({{dt, c.Type, 19, 6}},
                        {.NullForZeroDate = zeroNull, .NullForZeroNativeDate = c.NativeNull}, api);
      // Must come before Bind, which writes into the areas and looks up their offsets.
      rs.AllocAreas();
      ASSERT_TRUE(rs.NeedsArea(0));
      rs.Bind(0, TimeBytes(c.Value));
      rs.ReadBound();
      // An impossible date follows NullForZeroDate; a zero native date is
      // null whatever it says.
      const bool zeroDate = c.Null && !(c.NativeNull && c.Value.year == 1899);
      // Traced for two cases with zeroNull off: 2023-02-29 is an impossible date, so it goes on to
      // the next branch and must be stored as MyZeroDate. 1899-12-30 with NativeNull on has
      // zeroDate false, so it must be null here too.
      if (c.Null && (zeroNull || !zeroDate)) {
        EXPECT_TRUE(rs.Null(0));
      } else if (c.Null) {
        ASSERT_FALSE(rs.Null(0));
        EXPECT_EQ(rs.At<double>(0), MyZeroDate);
      } else if (c.Date != nullptr) {
        ASSERT_FALSE(rs.Null(0));
        EXPECT_EQ(DateText(rs.At<double>(0)), c.Date);
      } else {
        ASSERT_FALSE(rs.Null(0));
        EXPECT_EQ(Millis(rs.At<double>(0)), c.Millis);
      }
    }
  }
}

TEST(MyConvertBound, Integers) {
  // Gives the number's eight bytes as they lie in memory, which is how the library fills a 64-bit
  // buffer.
  auto le8 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  struct Case {
    uint16_t DataType;
    TMySqlFieldType Type;
    bool Unsigned;
    std::string Value;
    // Whether the field is expected to go through an area. This fixes the size of Value too: eight
    // bytes for an integer area, the type's own width for a straight bind.
    bool Area;
    int64_t Expected;
    const char* Error;
  } cases[] = {
      // Straight into the slot: a byte sign-extended, a Boolean.
      {dcInt8, FIELD_TYPE_TINY, false, Bytes({0xFF}), false, -1, nullptr},
      {dcBoolean, FIELD_TYPE_TINY, false, Bytes({5}), false, -1, nullptr},
      {dcInt32, FIELD_TYPE_LONG, false, Bytes({0xFE, 0xFF, 0xFF, 0xFF}), false, -2, nullptr},
      // Through a 64-bit area: never written past the slot.
      {dcUInt16, FIELD_TYPE_YEAR, true, le8(2155), true, 2155, nullptr},
      {dcUInt16, FIELD_TYPE_SHORT, true, le8(65535), true, 65535, nullptr},
      {dcUInt32, FIELD_TYPE_LONG, true, le8(4294967295u), true, 4294967295LL, nullptr},
      {dcInt32, FIELD_TYPE_LONGLONG, false, le8(static_cast<uint64_t>(-5)), true, -5, nullptr},
      {dcInt32, FIELD_TYPE_LONGLONG, false, le8(uint64_t{1} << 33), true, 0,
       "Value 8589934592 of field f is out of range"},
      {dcInt32, FIELD_TYPE_LONGLONG, true, le8(~uint64_t{0}), true, 0,
       "Value 18446744073709551615 of field f is out of range"},
      // BIT columns come as their bytes.
      {dcInt64, FIELD_TYPE_BIT, true, Bytes({0x01, 0x02}), true, 258, nullptr},
      {dcBoolean, FIELD_TYPE_BIT, true, Bytes({0x01}), true, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    TRowApi api;
    TConvRecordSet rs({{c.DataType, c.Type, 11, 0, false, c.Unsigned}}, {}, api);
    rs.AllocAreas();
    // ASSERT and not EXPECT, because Bind relies on it: eight bytes bound straight to a two-byte
    // slot would run past it.
    ASSERT_EQ(rs.NeedsArea(0), c.Area);
    rs.Bind(0, c.Value);
    if (c.Error != nullptr) {
      try {
        rs.ReadBound();
        // Reached when the conversion accepts a value it should refuse; without it the case would
        // pass silently.
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
    } else {
      rs.ReadBound();
      EXPECT_EQ(rs.Int(0), c.Expected);
    }
  }
}

TEST(MyConvertBound, TextNumbersAndBytes) {
  // Ten fields of different kinds share one record and one fetch buffer, so a wrong offset or a
  // value written too long shows up in a neighbour.
  TRowApi api;
  TConvRecordSet rs({{dcAnsiText, FIELD_TYPE_STRING, 5, 0, true},
                     {dcAnsiTextRef, FIELD_TYPE_VAR_STRING, 10},
                     {dcWideText, FIELD_TYPE_VAR_STRING, 5},
                     {dcFmtBcd, FIELD_TYPE_NEWDECIMAL, 30, 10},
                     {dcCurrency, FIELD_TYPE_NEWDECIMAL, 10, 4},
                     {dcDouble, FIELD_TYPE_NEWDECIMAL, 10, 2},
                     {dcVarBytes, FIELD_TYPE_VAR_STRING, 4},
                     {dcVarBytesRef, FIELD_TYPE_VAR_STRING, 4},
                     {dcFixedBytes, FIELD_TYPE_STRING, 3, 0, true},
                     {dcAnsiTextRef, FIELD_TYPE_VAR_STRING, 10}},
                    {.Unicode = true}, api);
  rs.AllocAreas();
  rs.Bind(0, "ab");
  rs.Bind(1, "h\xC3\xA9");
  rs.Bind(2, "h\xC3\xA9");
  rs.Bind(3, "-12345678901234567890.0123456789");
  rs.Bind(4, "1.5");
  rs.Bind(5, "12.30");
  rs.Bind(6, Bytes({0, 1}));
  rs.Bind(7, Bytes({2, 0, 3}));
  rs.Bind(8, Bytes({9, 8, 7}));
  // A null of a heap type: the flag is set and the area holds length 0, and the slot must end up
  // with a null pointer and not with an empty string.
  rs.Bind(9, "", true);
  rs.ReadBound();
  EXPECT_EQ(rs.Text(0), "ab   ");
  EXPECT_EQ(rs.Text(1), "h\xC3\xA9");
  EXPECT_EQ(rs.Text(2), "h\xC3\xA9");
  EXPECT_EQ(BcdToStr(rs.At<TBcd>(3), true), "-12345678901234567890.0123456789");
  // A currency is stored times 10000, so 1.5 becomes 15000.
  EXPECT_EQ(rs.At<int64_t>(4), 15000);
  EXPECT_EQ(rs.At<double>(5), 12.3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rs.Slot(6)), rs.Len(6)), Bytes({0, 1}));
  EXPECT_EQ(std::string(static_cast<char*>(rs.Ptr(7)), rs.Len(7)), Bytes({2, 0, 3}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rs.Slot(8)), rs.Len(8)), Bytes({9, 8, 7}));
  EXPECT_TRUE(rs.Null(9));
  EXPECT_EQ(rs.Ptr(9), nullptr);
}

TEST(MyConvertBound, BlobsInPieces) {
  // A tiny blob's area holds 255 bytes: the rest is fetched at the running
  // offset. The wide memo's characters straddle the pieces.
  std::string bin;
  // Multiplying by 7 makes the low byte run through all 256 values before it repeats, so a piece
  // stored at a wrong offset would not match.
  for (int i = 0; i < 600; ++i) bin += static_cast<char>(i * 7);
  std::string text;
  // Each character takes two bytes and a piece has 255, an odd number, so the first piece ends in
  // the middle of a character and the converter must carry that byte over.
  for (int i = 0; i < 300; ++i) text += "\xC3\xA9";
  TRowApi api;
  TConvRecordSet rs({{dcBlob, FIELD_TYPE_TINY_BLOB},
                     {dcWideMemo, FIELD_TYPE_TINY_BLOB},
                     {dcMemo, FIELD_TYPE_BLOB}},
                    {.Unicode = true}, api);
  rs.AllocAreas();
  // The whole values go into Columns as well, because the later pieces are read from there and not
  // from the fetch buffer. Column 2 gets none, so an attempt to fetch pieces of the null blob
  // would throw.
  api.Columns[0] = bin;
  api.Columns[1] = text;
  rs.Bind(0, bin);
  rs.Bind(1, text);
  rs.Bind(2, "", true);
  rs.ReadBound();
  EXPECT_EQ(rs.Blob(0), bin);
  std::u16string expected(300, u'\xE9');
  // Three hundred characters at one UTF-16 unit each make 600 bytes, by chance the same size as
  // the UTF-8 text that was sent.
  EXPECT_EQ(rs.Blob(1), std::string(reinterpret_cast<const char*>(expected.data()), 600));
  // Both values have 600 bytes: 255 come with the bound row, then one read brings 255 and another
  // the last 90. That is two reads for each column.
  EXPECT_EQ(api.PieceReads, 4);
  EXPECT_TRUE(rs.Null(2));
  EXPECT_EQ(rs.Blob(2), "");
}

}  // namespace
}  // namespace nx
