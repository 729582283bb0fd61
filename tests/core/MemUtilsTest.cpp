/*
 * Pins the behaviour of the low-level helpers for copying, trimming, comparing, dates and
 * compression. Most tests loop over a table of inputs and expected results and label a failure
 * with the row's data. The compression tests use the system zlib as a reference, so data packed by
 * one side is unpacked by the other. Two settings outlive a single call, the collation locale and
 * the compression hooks. The fixtures that change them in SetUp also put them back in TearDown,
 * since other tests depend on them.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/MemUtils.h"
#include "platform/FormatSettings.h"

namespace nx {
namespace {

using TBytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Copies and trimming
// ---------------------------------------------------------------------------

TEST(MemUtilsCopy, CopiesAndLengths) {
  char buf[8] = "abcdef";
  // The source comes first here, unlike memcpy. Moving "abcd" two places right gives "ab" plus
  // "abcd". A plain forward loop would read bytes it had already overwritten and give "ababab".
  CopyBuffer(buf, buf + 2, 4);  // overlapping
  EXPECT_STREQ(buf, "ababcd");
  CopyBuffer(buf, buf + 1, 0);
  EXPECT_STREQ(buf, "ababcd");

  char dst[4] = {'x', 'x', 'x', 'x'};
  // The limit of 4 is larger than the source, so "a", "b" and the zero are written and the fourth
  // byte keeps its "x". The check below passes explicit lengths because the expected text contains
  // a zero.
  CopyBufferAnsi("ab", dst, 4);  // never past the terminating zero
  EXPECT_EQ(std::string(dst, 4), std::string("ab\0x", 4));

  char16_t w[4] = {u'z', u'z', u'z', u'z'};
  // The limit counts characters without the terminator. A limit of 2 writes "h", "e" and a zero,
  // so a destination needs room for one unit more than the limit.
  StrLCopyW(w, u"hello", 2);
  EXPECT_EQ(std::u16string(w, 3), std::u16string(u"he\0", 3));
  StrLCopyW(w, u"", 3);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(StrLenW(u"four"), 4);
  // A null pointer counts as an empty string.
  EXPECT_EQ(StrLenW(nullptr), 0);
}

// Only the end is trimmed, so " a b" keeps all 4 characters. Blanks and zeros are both dropped
// there: "a", zero, blank, zero keeps 1. The result is the number of characters kept, which is
// also the index of the written zero.
TEST(MemUtilsTrim, StrTrimWritesZeroAfterTheKeptBytes) {
  struct TCase {
    std::string in;
    int32_t kept;
  };
  // The text with embedded zeros is built with an explicit length, because a plain literal would
  // end at its first zero.
  const TCase cases[] = {{"ab  ", 2}, {"    ", 0}, {std::string("a\0 \0", 4), 1},
                         {"abcd", 4}, {"", 0},     {" a b", 4}};
  for (const TCase& c : cases) {
    // With "abcd" nothing is trimmed and the zero lands at index 4, on the "#". Without that extra
    // character the write would hit the string's own terminator instead of a byte the test can see
    // change.
    std::string buf = c.in + "#";  // room for the zero at index length
    EXPECT_EQ(StrTrim(buf.data(), static_cast<int32_t>(c.in.size())), c.kept) << c.in;
    EXPECT_EQ(buf[static_cast<size_t>(c.kept)], '\0') << c.in;

    // Widening character by character is enough here because the table holds only ASCII.
    std::u16string wbuf(c.in.begin(), c.in.end());
    wbuf += u'#';
    EXPECT_EQ(StrTrimW(wbuf.data(), static_cast<int32_t>(c.in.size())), c.kept) << c.in;
    EXPECT_EQ(wbuf[static_cast<size_t>(c.kept)], u'\0') << c.in;
  }
}

TEST(MemUtilsTrim, StrTrimmedCopies) {
  // A length of -1 means that the text runs to its terminating zero; other lengths are taken as
  // given. In the third check a length of 4 takes "abc " and trims it to "abc".
  EXPECT_EQ(StrTrimmed("   ", -1), "");
  EXPECT_EQ(StrTrimmed("ab  cd  ", -1), "ab  cd");
  EXPECT_EQ(StrTrimmed("abc   ", 4), "abc");
  EXPECT_EQ(StrTrimmed("x\0\0", 3), "x");
  EXPECT_EQ(StrTrimmed(nullptr, -1), "");
  EXPECT_EQ(StrTrimmedW(u"\u00e9t\u00e9  ", -1), u"\u00e9t\u00e9");
  EXPECT_EQ(StrTrimmedW(u"  ", 2), u"");
}

// ---------------------------------------------------------------------------
// Locale comparison
// ---------------------------------------------------------------------------

TEST(MemUtilsCompare, OrdersAndIgnoresCase) {
  // The result is exactly -1, 0 or 1, not just a negative or positive number, so callers may
  // compare it with these values.
  EXPECT_EQ(AnsiStrCompWS(u"abc", u"abc"), 0);
  EXPECT_EQ(AnsiStrCompWS(u"abc", u"abd"), -1);
  EXPECT_EQ(AnsiStrCompWS(u"abd", u"abc"), 1);
  EXPECT_EQ(AnsiStrCompWS(u"ab", u"abc"), -1);
  // Null and empty are equal, and null sorts before a text with characters in it.
  EXPECT_EQ(AnsiStrCompWS(nullptr, u""), 0);
  EXPECT_EQ(AnsiStrCompWS(u"a", nullptr), 1);
  EXPECT_NE(AnsiStrCompWS(u"abc", u"ABC"), 0);
  EXPECT_EQ(AnsiStrICompWS(u"abc", u"ABC"), 0);
  EXPECT_EQ(AnsiStrICompWS(u"abc", u"ABD"), -1);
  EXPECT_EQ(AnsiStrICompWS(u"Stra\u00dfe", u"stra\u00dfe"), 0);
  // A character beyond the basic plane (a surrogate pair) compares equal to
  // itself and differs from its neighbour.
  EXPECT_EQ(AnsiStrCompWS(u"\U0001F600", u"\U0001F600"), 0);
  EXPECT_NE(AnsiStrCompWS(u"\U0001F600", u"\U0001F601"), 0);
}

TEST(MemUtilsCompare, CaseFoldingBeyondAscii) {
  // The accented capitals must fold to their small forms, while the case-sensitive form still
  // tells the same two texts apart.
  EXPECT_EQ(AnsiStrICompWS(u"\u00c9T\u00c9", u"\u00e9t\u00e9"), 0);
  EXPECT_NE(AnsiStrCompWS(u"\u00c9T\u00c9", u"\u00e9t\u00e9"), 0);
}

// The order of the root collation, pinned so that it does not change with
// the environment's locale.
class MemUtilsCompareRoot : public ::testing::Test {
 protected:
  // The collation setting is not tied to a test object, so TearDown has to undo it or the pinned
  // order would leak into later tests.
  void SetUp() override { SetCollationLocale(""); }
  void TearDown() override { SetCollationLocale(nullptr); }
};

TEST_F(MemUtilsCompareRoot, StringSortTable) {
  struct Row {
    const char16_t* S1;
    const char16_t* S2;
    int32_t Comp, IComp;
  };
  // Comp is the expected result with case taken into account, IComp the one with case ignored.
  const Row rows[] = {
      {u"apple", u"Zebra", -1, -1},  // letters before case, not code points
      {u"Zebra", u"apple", 1, 1},
      {u"a-c", u"ab", -1, -1},  // punctuation takes part (word sort would say "ac" > "ab")
      {u"a b", u"ab", -1, -1},
      {u"A-C", u"a-c", 1, 0},  // case decides last, and not at all when ignored
      {u"abc", u"ABC", -1, 0},
      {u"resume", u"r\u00e9sum\u00e9", -1, -1},  // accents count in both forms
      {u"", u"a", -1, -1},
      {u"x", u"x", 0, 0},
  };
  for (const Row& r : rows) {
    const std::string what =
        UnicodeToCodePage(CP_UTF8, r.S1) + " : " + UnicodeToCodePage(CP_UTF8, r.S2);
    EXPECT_EQ(AnsiStrCompWS(r.S1, r.S2), r.Comp) << what;
    EXPECT_EQ(AnsiStrICompWS(r.S1, r.S2), r.IComp) << what;
    // The length forms take one count for both texts, so they can repeat a row's result only when
    // both sides are equally long. "apple" and "Zebra" qualify with 5 units each, "a-c" and "ab"
    // do not.
    const auto n = static_cast<int32_t>(std::u16string_view(r.S1).size());
    if (n == static_cast<int32_t>(std::u16string_view(r.S2).size())) {
      EXPECT_EQ(AnsiStrLCompWS(r.S1, r.S2, n), r.Comp) << what;
      EXPECT_EQ(AnsiStrLICompWS(r.S1, r.S2, n), r.IComp) << what;
    }
  }
}

TEST(MemUtilsCompare, LengthFormsTakeExactlyMaxLenUnits) {
  // The difference sits in the fourth unit, so a count of 3 sees equal texts and a count of 4 does
  // not. A count of 0 compares nothing and gives 0, whatever the texts.
  EXPECT_EQ(AnsiStrLCompWS(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(AnsiStrLCompWS(u"abcX", u"abcY", 4), -1);
  EXPECT_EQ(AnsiStrLICompWS(u"ABcX", u"abCY", 3), 0);
  EXPECT_EQ(AnsiStrLCompWS(u"x", u"y", 0), 0);
  // A zero unit inside takes part like any other character.
  const char16_t a[] = {u'a', 0, u'b'};
  const char16_t b[] = {u'a', 0, u'c'};
  const char16_t c[] = {u'a', u'a', u'a'};
  EXPECT_EQ(AnsiStrLCompWS(a, b, 3), -1);
  EXPECT_EQ(AnsiStrLCompWS(b, a, 3), 1);
  EXPECT_EQ(AnsiStrLCompWS(a, a, 3), 0);
  // The texts part at index 1, where the zero unit sorts before "a". A comparison that stopped at
  // the zero could not tell a from b above.
  EXPECT_EQ(AnsiStrLCompWS(a, c, 3), -1);
  EXPECT_EQ(AnsiStrLCompWS(c, a, 3), 1);
}

TEST(MemUtilsCompare, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  // One counter per thread, allocated before the threads start, so that no two threads write to
  // the same element and no lock is needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        if (AnsiStrICompWS(u"Alpha", u"aLPHA") != 0) ++failures[t];
        if (AnsiStrCompWS(u"alpha", u"beta") != -1) ++failures[t];
      }
    });
  }
  // Joining first makes the counters final and visible here. It also keeps the captured reference
  // valid for as long as a thread uses it.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

TEST(MemUtilsDates, TimeStampToDateTime) {
  struct TCase {
    int32_t date, time;
    double expected;
  };
  // Day 693594 is day 0 of the result, and the time is in milliseconds of a day of 86400000, so
  // 43200000 is 0.5. Before day 0 the time is subtracted: day 693593 is -1, and half a day makes
  // it -1.5, not -0.5.
  const TCase cases[] = {
      {693594, 43200000, 0.5},  {693593, 43200000, -1.5}, {693594, 0, 0.0},
      {693595, 21600000, 1.25}, {1, 0, -693593.0},        {693594 + 36526, 0, 36526.0},
  };
  // The time stamp takes the time first, while the table and the failure label put the date first.
  for (const TCase& c : cases)
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(TTimeStamp{c.time, c.date}), c.expected)
        << c.date << "." << c.time;
}

TEST(MemUtilsDates, InvalidTimeStampsRaiseWithDateFirst) {
  struct TCase {
    int32_t date, time;
    const char* message;
  };
  // A date must be at least 1 and a time must not be negative. Date 1 is accepted by the table of
  // valid stamps above.
  const TCase cases[] = {{0, 0, "'0.0' is not a valid timestamp"},
                         {-5, 100, "'-5.100' is not a valid timestamp"},
                         {693594, -1, "'693594.-1' is not a valid timestamp"}};
  for (const TCase& c : cases) {
    try {
      TimeStampToDateTime(TTimeStamp{c.time, c.date});
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(MemUtilsDates, TryEncodeDate) {
  struct TCase {
    uint16_t y, m, d;
    bool ok;
    double expected;
  };
  // Day 0 is 30 December 1899, and years 1 to 9999 are accepted. A century year has a leap day
  // only if 400 divides it, so 29 February exists in 1600 and 2000 but not in 1900.
  const TCase cases[] = {
      {2000, 2, 29, true, 36585},   {1900, 2, 29, false, 0}, {2024, 13, 1, false, 0},
      {1, 1, 1, true, -693593},     {1899, 12, 30, true, 0}, {9999, 12, 31, true, 2958465},
      {0, 1, 1, false, 0},          {10000, 1, 1, false, 0}, {2023, 4, 31, false, 0},
      {2023, 0, 1, false, 0},       {2023, 1, 0, false, 0},  {2024, 2, 29, true, 45351},
      {1600, 2, 29, true, -109512},
  };
  for (const TCase& c : cases) {
    // The odd start value shows that a failed call leaves the output untouched.
    TDateTime d = 123.0;
    EXPECT_EQ(TryEncodeDate(c.y, c.m, c.d, d), c.ok) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(d, c.ok ? c.expected : 123.0) << c.y << "-" << c.m << "-" << c.d;
  }
}

// Every day of years around the leap rules as the run-time library's
// EncodeDate counts it.
TEST(MemUtilsDates, TryEncodeDateAgreesWithEncodeDate) {
  // Years 4 and 2024 are plain leap years, 100 and 1900 are century years without a leap day, and
  // 400 and 2000 have one. The others are common years, including both ends of the range.
  for (uint16_t y : {1, 4, 100, 400, 1899, 1900, 2000, 2023, 2024, 9999})
    for (uint16_t m = 1; m <= 12; ++m)
      for (uint16_t d = 1; d <= DaysInMonth(y, m); ++d) {
        TDateTime date = 0;
        // Stops the test at once, because comparing the date after a failed encoding would say
        // nothing.
        ASSERT_TRUE(TryEncodeDate(y, m, d, date)) << y << "-" << m << "-" << d;
        EXPECT_EQ(date, EncodeDate(y, m, d)) << y << "-" << m << "-" << d;
      }
}

TEST(MemUtilsDates, TryEncodeTime) {
  struct TCase {
    uint16_t h, m, s, ms;
    bool ok;
    double expected;
  };
  // The last millisecond of the day is 86399999 of 86400000. One row each puts the hour, minute,
  // second and millisecond just past its limit, so a value is rejected rather than carried over:
  // 24:00 does not become the next day.
  const TCase cases[] = {
      {23, 59, 59, 999, true, 86399999 / 86400000.0},
      {24, 0, 0, 0, false, 0},
      {12, 0, 0, 0, true, 0.5},
      {0, 60, 0, 0, false, 0},
      {0, 0, 60, 0, false, 0},
      {0, 0, 0, 1000, false, 0},
      {0, 0, 0, 0, true, 0},
  };
  for (const TCase& c : cases) {
    // A value no valid time can give, to show that a rejected time is not stored.
    TDateTime t = -7.0;
    EXPECT_EQ(TryEncodeTime(c.h, c.m, c.s, c.ms, t), c.ok) << c.h << ":" << c.m;
    EXPECT_DOUBLE_EQ(t, c.ok ? c.expected : -7.0) << c.h << ":" << c.m;
  }
}

TEST(MemUtilsDates, TryEncodeDateTimeCountsTimeAwayFromZero) {
  TDateTime dt = 0;
  // 29 December 1899 is day -1 and six hours are 0.25. The fraction is taken away from a negative
  // day, so the result is -1.25 and not -0.75.
  ASSERT_TRUE(TryEncodeDateTime(1899, 12, 29, 6, 0, 0, 0, dt));
  EXPECT_DOUBLE_EQ(dt, -1.25);
  ASSERT_TRUE(TryEncodeDateTime(2000, 1, 1, 18, 0, 0, 0, dt));
  EXPECT_DOUBLE_EQ(dt, 36526.75);
  // With an invalid date nothing is stored, so the 99 must survive the next call.
  dt = 99;
  EXPECT_FALSE(TryEncodeDateTime(2000, 2, 30, 0, 0, 0, 0, dt));
  EXPECT_EQ(dt, 99);
  // The date part is already stored when only the time is invalid.
  EXPECT_FALSE(TryEncodeDateTime(2000, 1, 1, 25, 0, 0, 0, dt));
  EXPECT_EQ(dt, 36526);
}

// ---------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------

TBytes SampleData(size_t n, uint32_t seed) {
  // Text-like data: compressible, but not trivially.
  std::mt19937 rng(seed);
  // The longest words have seven characters, which with the terminating zero just fill the eight
  // bytes of a row.
  const char words[][8] = {"SELECT ", "FROM ", "WHERE ", "id", "=", "42", ", ", "name"};
  TBytes out;
  while (out.size() < n) {
    // The generator is used directly with a remainder, not through a distribution. The standard
    // fixes the output of mt19937 but not that of distributions, so a seed gives the same data
    // with any library.
    const char* w = words[rng() % 8];
    out.insert(out.end(), w, w + std::strlen(w));
    if (rng() % 5 == 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  // Whole words are appended, so the loop can run past n and the surplus is cut off here. For n =
  // 0 the loop does not run and the result is empty.
  out.resize(n);
  return out;
}

// Compresses with the system zlib.
TBytes SystemCompress(const TBytes& src) {
  // The length goes in as the capacity and comes back as the size used. compressBound gives the
  // worst case, so the buffer cannot be too small even for data that does not shrink.
  uLongf len = compressBound(src.size());
  TBytes out(len);
  EXPECT_EQ(::compress(out.data(), &len, src.data(), src.size()), Z_OK);
  out.resize(len);
  return out;
}

TBytes OurCompress(const TBytes& src) {
  // Leaves a margin for data that does not shrink: 300000 bytes get 300364, and empty input still
  // gets 64 for the header and checksum.
  TBytes out(src.size() + src.size() / 1000 + 64);
  auto len = static_cast<int32_t>(out.size());
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns one.
  EXPECT_EQ(DoCompress(out.data(), len, src.data(), static_cast<int32_t>(src.size())), 1);
  out.resize(static_cast<size_t>(len));
  return out;
}

class ZLibRoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(ZLibRoundTrip, OurStreamsAndTheSystemZLibReadEachOther) {
  // The size doubles as the seed, so each size has its own repeatable data.
  const TBytes plain = SampleData(GetParam(), static_cast<uint32_t>(GetParam()));
  CheckZLib();

  // Ours -> system zlib.
  const TBytes ours = OurCompress(plain);
  ASSERT_GE(ours.size(), 2u);
  EXPECT_EQ(ours[0], 0x78);  // zlib format header
  uLongf sysLen = plain.size();
  // The extra byte gives zlib a real buffer when the plain data is empty; data() of an empty
  // vector may be null.
  TBytes viaSystem(plain.size() + 1);
  ASSERT_EQ(::uncompress(viaSystem.data(), &sysLen, ours.data(), ours.size()), Z_OK);
  viaSystem.resize(sysLen);
  EXPECT_EQ(viaSystem, plain);

  // System zlib -> ours.
  const TBytes theirs = SystemCompress(plain);
  TBytes back(plain.size());
  auto len = static_cast<int32_t>(back.size());
  // Here the destination has exactly the plain size, without spare room. For size 0 both the
  // buffer and the announced length are empty and the call must still succeed.
  EXPECT_EQ(DoUncompress(back.data(), len, theirs.data(), static_cast<int32_t>(theirs.size())), 1);
  EXPECT_EQ(len, static_cast<int32_t>(plain.size()));
  EXPECT_EQ(back, plain);
}

// Size 0 gives a stream without data, and 300000 is well beyond the 32 KB window of deflate.
INSTANTIATE_TEST_SUITE_P(Sizes, ZLibRoundTrip, testing::Values(0, 1, 50, 4096, 300000));

// A decompression that must fail: the destination stays recognisable, so a
// test sees that nothing was handed back as if valid.
template <class TException>
void ExpectUncompressRaises(const TBytes& stream, int32_t announced, const char* what) {
  // The spare bytes keep a buffer behind the pointer even when the announced length is 0.
  TBytes dst(static_cast<size_t>(announced) + 16, 0xCD);
  int32_t len = announced;
  EXPECT_THROW(DoUncompress(dst.data(), len, stream.data(), static_cast<int32_t>(stream.size())),
               TException)
      << what;
  // The length is passed by reference and must keep its value on failure, so a caller cannot
  // mistake a partial count for a result.
  EXPECT_EQ(len, announced) << what;
}

TEST(ZLibHostileInput, WrongAnnouncedLengthsTruncationAndDamageRaise) {
  const TBytes plain = SampleData(5000, 7);
  const TBytes packed = SystemCompress(plain);
  const auto n = static_cast<int32_t>(plain.size());

  // The announced length has to match exactly. For 5000 bytes of data, 4999 and 5001 both fail.
  ExpectUncompressRaises<EZDecompressionError>(packed, n - 1,
                                               "output runs past the announced length");
  ExpectUncompressRaises<EZDecompressionError>(packed, 0, "announced length 0");
  ExpectUncompressRaises<EZDecompressionError>(packed, n + 1, "stream ends short of the length");
  ExpectUncompressRaises<EZDecompressionError>(packed, n * 2, "stream ends far short");

  // Cutting 1 or 4 bytes damages or removes only the trailing checksum, half cuts into the data, 2
  // leaves just the header and 0 leaves nothing.
  for (size_t cut :
       {packed.size() - 1, packed.size() - 4, packed.size() / 2, size_t(2), size_t(0)}) {
    const TBytes truncated(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
    ExpectUncompressRaises<EZDecompressionError>(truncated, n, "truncated stream");
  }

  TBytes damaged = packed;
  damaged[damaged.size() / 2] ^= 0x55;
  ExpectUncompressRaises<EZDecompressionError>(damaged, n, "damaged stream");
  TBytes badChecksum = packed;
  // The last byte belongs to the checksum, so the data itself still unpacks in full and only the
  // final comparison can notice the change.
  badChecksum.back() ^= 1;
  ExpectUncompressRaises<EZDecompressionError>(badChecksum, n, "bad Adler-32");
  ExpectUncompressRaises<EZDecompressionError>(TBytes{1, 2, 3, 4, 5}, 10, "not zlib at all");

  int32_t negative = -1;
  uint8_t one = 0;
  // A negative length must raise; turned into an unsigned size, -1 would be a huge capacity.
  EXPECT_THROW(DoUncompress(&one, negative, packed.data(), 4), EZDecompressionError);
  int32_t len = n;
  EXPECT_THROW(DoUncompress(nullptr, len, packed.data(), static_cast<int32_t>(packed.size())),
               EZDecompressionError);
}

TEST(ZLibHostileInput, PresetDictionaryStopsWithTheZLibError) {
  const TBytes plain = SampleData(200, 3);
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, Z_DEFAULT_COMPRESSION), Z_OK);
  // zlib accepts a dictionary after deflateInit and before the first deflate call. It is noted in
  // the stream header, so a reader without the same 11 bytes cannot go on.
  ASSERT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef*>("SELECT FROM"), 11), Z_OK);
  TBytes out(1024);
  s.next_in = const_cast<Bytef*>(plain.data());
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  // The output buffer is far larger than the 200 input bytes, so a single call finishes the
  // stream.
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);

  TBytes dst(plain.size());
  auto len = static_cast<int32_t>(dst.size());
  // The first handler takes an EZDecompressionError, so reaching the second one proves that the
  // error is an EZLibError of another kind.
  try {
    DoUncompress(dst.data(), len, out.data(), static_cast<int32_t>(out.size()));
    FAIL() << "no exception";
  } catch (const EZDecompressionError&) {
    FAIL() << "the zlib error itself is expected";
  } catch (const EZLibError& e) {
    // TooSmallDestinations expects the same text for compression, so the message alone does not
    // tell the two causes apart.
    EXPECT_STREQ(e.what(), "ZLib error: target buffer may be too small");
  }
}

TEST(ZLibCompress, TooSmallDestinations) {
  const TBytes plain = SampleData(5000, 11);
  TBytes dst(10);
  auto len = static_cast<int32_t>(dst.size());
  try {
    DoCompress(dst.data(), len, plain.data(), static_cast<int32_t>(plain.size()));
    FAIL() << "no exception";
  } catch (const EZCompressionError&) {
    FAIL() << "the zlib error itself is expected";
  } catch (const EZLibError& e) {
    EXPECT_STREQ(e.what(), "ZLib error: target buffer may be too small");
  }
  // A capacity of 0 takes another path than one of 10: it raises EZCompressionError with a bare
  // "Error" instead of the zlib error.
  len = 0;
  try {
    DoCompress(dst.data(), len, plain.data(), static_cast<int32_t>(plain.size()));
    FAIL() << "no exception";
  } catch (const EZCompressionError& e) {
    EXPECT_STREQ(e.what(), "Error");
  }
}

TEST(ZLibChecks, PassNonNegativeCodesAndRaiseOnNegative) {
  // Codes that are not negative come back unchanged, including the positive Z_STREAM_END and
  // Z_NEED_DICT, which report a state and not an error.
  EXPECT_EQ(CCheck(Z_OK), Z_OK);
  EXPECT_EQ(CCheck(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(DCheck(Z_NEED_DICT), Z_NEED_DICT);
  EXPECT_THROW(CCheck(Z_BUF_ERROR), EZCompressionError);
  EXPECT_THROW(DCheck(Z_DATA_ERROR), EZDecompressionError);
}

// Clears the hooks for one test and puts zlib's routines back afterwards.
class ZLibHooksCleared : public testing::Test {
 protected:
  void SetUp() override { SetCompressionHooks(nullptr, nullptr); }
  // Without this, later tests that compress would find no routine to call.
  void TearDown() override { InstallZLibHooks(); }
};

// Returns the message of the expected exception type. An exception of another type is not caught
// and fails the test, and the placeholder matches none of the expected texts.
template <class TException>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TException& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST_F(ZLibHooksCleared, NotLinkedPathsReportWhichHookIsMissing) {
  // The compressor is checked first, so it is the one reported when both hooks are missing.
  EXPECT_EQ(MessageOf<Exception>(CheckZLib), "Compressor function is not linked");
  SetCompressionHooks(&compress, nullptr);
  EXPECT_EQ(MessageOf<Exception>(CheckZLib), "Uncompressor function is not linked");
  SetCompressionHooks(nullptr, &uncompress);
  EXPECT_EQ(MessageOf<Exception>(CheckZLib), "Compressor function is not linked");
  SetCompressionHooks(nullptr, nullptr);

  // The buffer needs no valid content, as both calls stop at the missing hook.
  uint8_t buf[16] = {};
  int32_t len = sizeof buf;
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { DoCompress(buf, len, buf, 1); }),
            "Compressor function is not linked (Orvo/Common/Source/MemUtils, line 1349)");
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { DoUncompress(buf, len, buf, 1); }),
            "Uncompressor function is not linked (Orvo/Common/Source/MemUtils, line 1355)");
}

TEST(ZLibHooks, InstalledFromTheStart) {
  // Uses no fixture on purpose: the hooks must be in place without any setup by a test.
  EXPECT_EQ(CompressProc(), &compress);
  EXPECT_EQ(UncompressProc(), &uncompress);
  EXPECT_NO_THROW(CheckZLib());
}

}  // namespace
}  // namespace nx
