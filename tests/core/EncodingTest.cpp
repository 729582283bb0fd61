/*
 * Checks conversions between UTF-16 text, ANSI strings and code page bytes, along with buffer
 * sizing and range checks. Encodings are looked up as shared objects, so identity is compared by
 * pointer. The ANSI code page is process-wide state: tests that switch it use a fixture that sets
 * it back to UTF-8, which other tests rely on. Broad tests walk the table of code pages with a
 * sample text for each row, while narrow ones compare exact bytes. Positions in source strings
 * count from 1 in the ranged GetBytes calls, positions in byte arrays from 0.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/CLRClasses.h"
#include "platform/Utf8.h"

namespace nx {
namespace {

// Restores the ANSI code page after a test that switches it.
class EncodingAcp : public ::testing::Test {
 protected:
  // Runs even if an ASSERT leaves the test early, so a failure while another code page is active
  // does not spread to later tests that expect UTF-8.
  void TearDown() override { SetACP(CP_UTF8); }
};

TEST(Encoding, SingletonsAndCache) {
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());  // the default ANSI code page is UTF-8
  // Looking up the same number again must return the same pointer. The objects are shared, so a
  // caller must not delete what it gets.
  Encoding* cp1252 = Encoding::GetEncoding(1252);
  EXPECT_EQ(Encoding::GetEncoding(1252), cp1252);
  EXPECT_TRUE(cp1252->IsSingleByte());
  EXPECT_FALSE(Encoding::GetEncoding(932)->IsSingleByte());
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte());
  EXPECT_EQ(Encoding::UTF8()->ClassName(), "UTF8Encoding");
  EXPECT_THROW(Encoding::GetEncoding(12345), EOSError);
}

TEST(Encoding, UnknownCodePageSaysItIsNotSupported) {
  // 0 is in the list because it does not serve here as an alias for the current ANSI code page; it
  // is refused like any other unsupported number.
  for (uint32_t cp : {12345u, 0u, 10021u, 65000u}) {
    try {
      Encoding::GetEncoding(cp);
      FAIL() << cp << " accepted";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), "Code page " + std::to_string(cp) + " is not supported");
    }
  }
}

// A sample text of every accepted code page, written only with characters
// that the code page has.
const std::map<uint32_t, std::u16string>& CodePageSamples() {
  // Built once on first use and returned by reference. The texts must survive conversion to their
  // code page and back, so a character that the page would replace with its default does not
  // belong here.
  static const std::map<uint32_t, std::u16string> samples = {
      {437, u"caf\u00e9 \u00c7a"},
      {850, u"caf\u00e9 \u00c7a"},
      {852, u"\u0141\u00f3d\u017a"},
      {858, u"\u20ac caf\u00e9"},
      {866, u"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {874, u"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"},
      {932, u"\u65e5\u672c\u8a9e \uff71"},
      {936, u"\u4e2d\u6587"},
      {949, u"\ud55c\uad6d\uc5b4"},
      {950, u"\u4e2d\u6587\u7e41\u9ad4"},
      {1200, u"A\u20ac\U0001F600"},
      {1201, u"A\u20ac\U0001F600"},
      {1250, u"\u0141\u00f3d\u017a"},
      {1251, u"\u041f\u0440\u0438"},
      {1252, u"caf\u00e9 \u20ac"},
      {1253, u"\u0391\u03b8\u03ae\u03bd\u03b1"},
      {1254, u"\u0130stanbul \u015f"},
      {1255, u"\u05e9\u05dc\u05d5\u05dd"},
      {1256, u"\u0633\u0644\u0627\u0645"},
      {1257, u"R\u012bga \u0161"},
      {1258, u"Vi\u1ec7t Nam"},
      {10000, u"caf\u00e9 \u00ae"},
      {10029, u"\u0141\u00f3d\u017a"},
      {20107, u"\u00c5ngstr\u00f6m"},
      {20127, u"plain ASCII"},
      {20866, u"\u041f\u0440\u0438"},
      {20932, u"\u65e5\u672c \u4e02"},
      {20936, u"\u4e2d\u6587"},
      {21866, u"\u0407\u0436\u0430\u043a"},
      {28591, u"\u00ff caf\u00e9"},
      {28592, u"\u0141\u00f3d\u017a"},
      {28593, u"\u0127\u0121"},
      {28594, u"\u0101\u0113"},
      {28595, u"\u041f\u0440\u0438"},
      {28596, u"\u0633\u0644\u0627\u0645"},
      {28597, u"\u0391\u03b8\u03ae\u03bd\u03b1"},
      {28598, u"\u05e9\u05dc\u05d5\u05dd"},
      {28599, u"\u0130\u015f\u011f"},
      {28603, u"R\u012bga \u0161"},
      {28605, u"\u20ac \u0153"},
      {38598, u"\u05e9\u05dc\u05d5\u05dd"},
      {50220, u"\u65e5\u672c A \u65e5"},
      {51932, u"\u65e5\u672c \u4e02"},
      {51936, u"\u4e2d\u6587"},
      {51949, u"\ud55c\uad6d\uc5b4"},
      {51950, u"\u4e2d\u6587"},
      {54936, u"\u4e2d\u20ac\U0001F600"},
      {65001, u"A\u00e9\U0001F600"},
  };
  return samples;
}

// Characters that take the most bytes somewhere: multi-byte and shifted
// ones, four-byte GB18030 and EUC-TW ones, pairs, unpaired surrogates and
// Vietnamese letters written as base and mark.
const std::u16string MaxByteProbes[] = {u"A",      u"\u00e9",     u"\u00a5", u"\u20ac", u"\u0416",
                                        u"\u05d0", u"\u0e01",     u"\u65e5", u"\u4e02", u"\uff71",
                                        u"\ud55c", u"\u0080",     u"\u4e42", u"\u5159", u"\u1ec7",
                                        u"\u1eac", u"\U0001F600", u"\xD800", u"\xDC00"};

// Texts built from one probe character: alone, repeated, and alternating
// with ASCII (which makes a stateful code page shift at every character).
std::vector<std::u16string> ProbeTexts() {
  std::vector<std::u16string> r;
  for (const std::u16string& c : MaxByteProbes) {
    r.push_back(c);
    r.push_back(c + c + c);
    // For a stateful code page such as 50220 this is the costly pattern, since switching between
    // kanji and ASCII adds escape sequences on top of the character bytes.
    r.push_back(c + u"A" + c + u"A" + c);
  }
  return r;
}

// A buffer of GetMaxByteCount holds the ranged GetBytes of every probe text.
void ExpectMaxByteCountSuffices(const Encoding* e, const std::string& name) {
  for (const std::u16string& text : ProbeTexts()) {
    const auto n = static_cast<int32_t>(text.size());
    // The buffer gets exactly the promised size with no reserve, so an estimate that is one byte
    // short shows up as an exception in the next call.
    TBytes buf(static_cast<size_t>(e->GetMaxByteCount(static_cast<int32_t>(text.size()))));
    // The range starts at 1, the first character of the text, and writes from byte 0. On failure
    // the message shows the text as UTF-8 and the size that the conversion really needs.
    EXPECT_NO_THROW(e->GetBytes(text, 1, n, buf, 0))
        << name << ": " << UnicodeToCodePage(CP_UTF8, text) << " needs " << e->GetBytes(text).size()
        << " bytes, GetMaxByteCount gives " << buf.size();
  }
}

// Gives the table-driven test a suite name of its own while inheriting the reset of the ANSI code
// page.
class EveryCodePage : public EncodingAcp {};

TEST_F(EveryCodePage, RoundTripsAndSizesItsText) {
  for (const TCodePageInfo& row : CodePageTable()) {
    const std::string name = std::to_string(row.CodePage) + " (" + row.IconvName + ")";
    const auto sample = CodePageSamples().find(row.CodePage);
    // A code page added to the table without a sample text stops the test here with its name,
    // instead of passing unchecked.
    ASSERT_NE(sample, CodePageSamples().end()) << name << " has no sample text";
    const std::u16string& text = sample->second;
    Encoding* e = Encoding::GetEncoding(row.CodePage);
    const TBytes bytes = e->GetBytes(text);
    EXPECT_EQ(e->GetWideString(bytes), text) << name;
    // Takes the second route, converting the bytes to UTF-8 first and decoding those, which must
    // arrive at the same text as direct decoding.
    EXPECT_EQ(Encoding::UTF8()->GetString(Encoding::Convert(e, Encoding::UTF8(), bytes)), text)
        << name;
    // The single-byte property has to agree with the table: true exactly for the rows whose
    // maximum is one byte per unit.
    EXPECT_EQ(e->IsSingleByte(), row.MaxBytesPerUnit == 1) << name;
    ExpectMaxByteCountSuffices(e, name);

    // The ANSI setting switched to the code page.
    SetACP(row.CodePage);
    // Fetched after the switch, because the default encoding depends on the ANSI code page at the
    // time of the call. The same text is then checked through this object and through the free
    // conversion functions.
    Encoding* ansi = Encoding::Default();
    EXPECT_EQ(ansi->GetWideString(ansi->GetBytes(text)), text) << name << " as ANSI";
    EXPECT_EQ(AnsiToUnicode(UnicodeToAnsi(text)), text) << name << " as ANSI";
    ExpectMaxByteCountSuffices(ansi, name + " as ANSI");
    // Each row thus starts with UTF-8 as the ANSI code page, not with the page of the row before.
    SetACP(CP_UTF8);
  }
}

// The ANSI encoding's ranged GetBytes of a UTF-16 text converts the given
// UTF-16 units, whatever the code page makes of the characters around them:
// every range of every multi-byte code page's text gives the bytes of that
// range alone, and a buffer of GetMaxByteCount of the range holds them.
TEST_F(EncodingAcp, AnsiRangedGetBytesConvertsTheRange) {
  // One object serves all rows although the code page changes underneath it. It must consult the
  // current setting at each call and not remember the one at construction.
  ANSIEncoding ansi;
  for (const TCodePageInfo& row : CodePageTable()) {
    // Single-byte pages are left out because this test is about multi-byte text, and 1200 and 1201
    // are the two UTF-16 forms.
    if (row.MaxBytesPerUnit == 1 || row.CodePage == 1200 || row.CodePage == 1201) continue;
    const std::string name = std::to_string(row.CodePage) + " (" + row.IconvName + ")";
    SetACP(row.CodePage);
    // The sample is framed by ASCII letters and two characters that take three bytes each in
    // EUC-JP. A page that lacks them substitutes its default, which does no harm, as the expected
    // bytes come from the same page.
    const std::u16string text = u"a" + CodePageSamples().at(row.CodePage) + u"\u00a6\u4e02z";
    for (size_t from = 0; from < text.size(); ++from) {
      // Ranges that would begin in the middle of a surrogate pair are skipped, and the similar
      // test below skips those that would end inside one. Half a pair converts differently from
      // the whole character.
      if (utf8::IsLowSurrogate(text[from])) continue;
      for (size_t n = 1; from + n <= text.size(); ++n) {
        if (from + n < text.size() && utf8::IsLowSurrogate(text[from + n])) continue;
        const std::u16string range = text.substr(from, n);
        // Converting the cut-out range on its own gives the reference. For a stateful page this
        // includes the shifts needed at both ends, which a slice of the converted whole text would
        // lack.
        const std::string expected = UnicodeToAnsi(range);
        // One extra byte in front, filled with 0xEE, acts as a guard. Output starts at index 1, so
        // exactly the promised maximum remains, and the guard must be intact afterwards.
        TBytes buf(static_cast<size_t>(ansi.GetMaxByteCount(static_cast<int32_t>(n))) + 1, 0xEE);
        int32_t written = -1;
        // The loop counts from 0 but the text index counts from 1, hence from + 1.
        ASSERT_NO_THROW(written = ansi.GetBytes(text, static_cast<int32_t>(from + 1), static_cast<int32_t>(n), buf, 1))
            << name << " from " << from << " count " << n;
        EXPECT_EQ(std::string(buf.begin() + 1, buf.begin() + 1 + written), expected)
            << name << " from " << from << " count " << n;
        EXPECT_EQ(buf[0], 0xEE) << name;
      }
    }
    // EUC-JP: two three-byte characters in a buffer of GetMaxByteCount(2).
    if (row.CodePage == 51932) {
      // Two units at three bytes each give 6, and these two characters really use all of it, so
      // the bound is reached exactly.
      TBytes six(static_cast<size_t>(ansi.GetMaxByteCount(2)), 0);
      ASSERT_EQ(six.size(), 6u);
      EXPECT_EQ(ansi.GetBytes(u"\u00A6\u4E02", 1, 2, six, 0), 6);
      const std::string expected = UnicodeToAnsi(u"\u00A6\u4E02");
      EXPECT_EQ(std::string(six.begin(), six.end()), expected);
    }
    // A range outside the text is refused, the empty range writes nothing.
    TBytes buf(16, 0);
    // Index 0 lies before the first character. In the next line the index is the last character,
    // so a count of 2 reaches one past the end.
    EXPECT_THROW(ansi.GetBytes(text, 0, 1, buf, 0), ArgumentException) << name;
    EXPECT_THROW(ansi.GetBytes(text, static_cast<int32_t>(text.size()), 2, buf, 0), ArgumentException) << name;
    // An empty range returns 0 before the byte index matters: 99 lies far outside the 16-byte
    // buffer and is still accepted.
    EXPECT_EQ(ansi.GetBytes(text, 1, 0, buf, 99), 0) << name;
  }
  SetACP(CP_UTF8);
}

TEST(Encoding, MaxByteCountNeverOverflows) {
  for (const Encoding* e :
       {Encoding::UTF8(), Encoding::Unicode(), Encoding::BigEndianUnicode(), Encoding::ASCII(),
        Encoding::GetEncoding(54936), Encoding::GetEncoding(50220), Encoding::GetEncoding(1252)}) {
    // The last value is 715827883, and three times that is 2147483649, two more than INT32_MAX. A
    // plain 32-bit multiplication would wrap, so the result has to be limited instead.
    for (int32_t n : {INT32_MAX, INT32_MAX / 2, INT32_MAX / 3 + 1}) {
      const int32_t max = e->GetMaxByteCount(n);
      EXPECT_GE(max, n) << e->ClassName() << " " << n;  // no wrap to a small or negative count
    }
    EXPECT_EQ(e->GetMaxByteCount(0), 0) << e->ClassName();
    EXPECT_EQ(e->GetMaxByteCount(-5), 0) << e->ClassName();
  }
  // The longest sequences: JIS X 0212 in EUC-JP, a kanji between two shifts
  // in ISO-2022-JP.
  EXPECT_EQ(Encoding::GetEncoding(51932)->GetBytes(u"\u4e02").size(), 3u);
  // A three-byte escape into the kanji set, two bytes for the character and a three-byte escape
  // back to ASCII make 8.
  EXPECT_EQ(Encoding::GetEncoding(50220)->GetBytes(u"\u65e5").size(), 8u);
  EXPECT_GE(Encoding::GetEncoding(50220)->GetMaxByteCount(1), 8);
}

TEST(Encoding, UnmappablePairAtTheEndIsOneDefaultChar) {
  // The emoji is two UTF-16 units but one character, so it must yield a single question mark. The
  // three positions cover the pair at the end, alone and before more text.
  for (uint32_t cp : {1252u, 28591u, 866u, 20127u}) {
    EXPECT_EQ(UnicodeToCodePage(cp, u"ab\U0001F600"), "ab?") << cp;
    EXPECT_EQ(UnicodeToCodePage(cp, u"\U0001F600"), "?") << cp;
    EXPECT_EQ(UnicodeToCodePage(cp, u"\U0001F600x"), "?x") << cp;
  }
}

TEST(Encoding, CacheIsThreadSafe) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element. The results are read only after the joins.
  std::vector<Encoding*> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&got, i] { got[i] = Encoding::GetEncoding(1251); });
  for (auto& t : threads) t.join();
  for (Encoding* e : got) EXPECT_EQ(e, got[0]);
}

TEST_F(EncodingAcp, DefaultFollowsTheAnsiCodePage) {
  SetACP(1252);
  Encoding* def = Encoding::Default();
  EXPECT_NE(def, Encoding::UTF8());
  // The default and the numbered lookup share one object, so it makes no difference which of them
  // is asked first.
  EXPECT_EQ(Encoding::GetEncoding(1252), def);
  EXPECT_TRUE(def->IsSingleByte());
  EXPECT_EQ(def->GetBytes(u"\u00e9\u20ac"), (TBytes{0xE9, 0x80}));
  EXPECT_EQ(def->GetWideString(TBytes{0xE9, 0x80}), u"\u00e9\u20ac");
  SetACP(932);
  EXPECT_FALSE(Encoding::Default()->IsSingleByte());
  // In code page 932 a character takes at most two bytes, so 3 units need 6.
  EXPECT_EQ(Encoding::Default()->GetMaxByteCount(3), 6);
  SetACP(CP_UTF8);
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());
}

TEST(Encoding, Utf16BothByteOrders) {
  struct Row {
    const char* Name;
    Encoding* Enc;
    TBytes In;
    // Index and Count are in bytes of the input, not in UTF-16 units.
    int32_t Index, Count;
    std::u16string Out;
  };
  // A trailing byte without a partner is dropped: 5 bytes give 2 units, and a single byte gives
  // none. The range row starts at byte 1, so units need not begin at an even offset.
  const Row rows[] = {
      {"le odd byte dropped", Encoding::Unicode(), {0x41, 0, 0x42, 0, 0x43}, 0, 5, u"AB"},
      {"le range", Encoding::Unicode(), {0, 0x41, 0, 0x42, 0}, 1, 4, u"AB"},
      {"le single byte", Encoding::Unicode(), {0x41}, 0, 1, u""},
      {"be", Encoding::BigEndianUnicode(), {0, 0x41, 0, 0x42}, 0, 4, u"AB"},
      {"be odd byte dropped", Encoding::BigEndianUnicode(), {0x20, 0xAC, 0xD8}, 0, 3, u"\u20ac"},
      {"be surrogates",
       Encoding::BigEndianUnicode(),
       {0xD8, 0x3D, 0xDE, 0x00},
       0,
       4,
       u"\U0001F600"},
      {"empty", Encoding::BigEndianUnicode(), {}, 0, 0, u""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.Enc->GetWideString(r.In, r.Index, r.Count), r.Out) << r.Name;
  EXPECT_EQ(Encoding::Unicode()->GetWideString(TBytes{0x41, 0, 0x42, 0, 0x43}), u"AB");
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(u"A\u20ac"), (TBytes{0, 0x41, 0x20, 0xAC}));
  EXPECT_EQ(Encoding::Unicode()->GetBytes(u"A\u20ac"), (TBytes{0x41, 0, 0xAC, 0x20}));
  // 5 / 2 rounds down to 2, matching the dropped odd byte.
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(5), 2);
}

TEST(Encoding, RangedGetBytes) {
  TBytes six(6, 0);
  // Two bytes are written at index 2, high byte first, and the bytes around them stay zero.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(u"A", 1, 1, six, 2), 2);
  EXPECT_EQ(six, (TBytes{0, 0, 0, 0x41, 0, 0}));

  TBytes four(4, 0);
  try {
    // The text needs 1 + 2 = 3 bytes, but only 2 remain behind index 2. The size must be checked
    // before the first byte goes out, because the array is compared with all zeros afterwards.
    Encoding::UTF8()->GetBytes(u"A\u00e9", 1, 2, four, 2);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer length");
  }
  EXPECT_EQ(four, TBytes(4, 0));  // nothing written
  TBytes five(5, 0);
  EXPECT_EQ(Encoding::UTF8()->GetBytes(u"A\u00e9", 1, 2, five, 2), 3);
  EXPECT_EQ(five, (TBytes{0, 0, 0x41, 0xC3, 0xA9}));

  // Every encoding refuses to write past the array.
  for (Encoding* e : {Encoding::Unicode(), Encoding::BigEndianUnicode(), Encoding::ASCII()}) {
    TBytes two(2, 0);
    EXPECT_THROW(e->GetBytes(u"ABC", 1, 3, two, 0), Exception) << e->ClassName();
    // The start index 5 is itself beyond the array, so computing the remaining room as 2 - 5 must
    // not turn into a large unsigned number.
    EXPECT_THROW(e->GetBytes(u"A", 1, 1, two, 5), Exception) << e->ClassName();
    EXPECT_EQ(two, TBytes(2, 0));
  }
  TBytes two(2, 0);
  // A code page encoding reports a buffer that is too small with EOSError, where the UTF-8 case
  // above gives the message about the buffer length. Callers that catch by type need to know the
  // difference.
  EXPECT_THROW(Encoding::GetEncoding(1251)->GetBytes(u"ABC", 1, 3, two, 0), EOSError);
  // A source range outside the string or array.
  EXPECT_THROW(Encoding::Unicode()->GetBytes(u"AB", 2, 2, six, 0), ArgumentException);
  EXPECT_THROW(Encoding::UTF8()->GetWideString(TBytes{1, 2}, 1, 2), ArgumentException);
  EXPECT_EQ(Encoding::UTF8()->GetBytes(u"AB", 1, 0, six, 99), 0);
  // A non-zero index with a negative count, in every encoding and form.
  const TBytes abc{0x41, 0x42, 0x43, 0x44};
  for (const Encoding* e :
       {Encoding::Unicode(), Encoding::BigEndianUnicode(), Encoding::UTF8(), Encoding::ASCII(),
        Encoding::GetEncoding(1252), Encoding::GetEncoding(932)}) {
    // INT32_MIN is the extreme case, since negating it or subtracting from it overflows a 32-bit
    // integer.
    for (int32_t count : {-1, -3, INT32_MIN}) {
      EXPECT_THROW(e->GetWideString(abc, 1, count), ArgumentException) << e->ClassName();
      EXPECT_THROW(e->GetAnsiString(abc, 2, count), ArgumentException) << e->ClassName();
      EXPECT_THROW(e->GetString(abc, 3, count), ArgumentException) << e->ClassName();
      EXPECT_THROW(Encoding::Convert(e, Encoding::UTF8(), abc, 1, count), ArgumentException)
          << e->ClassName();
      // With equal encodings the bytes can be copied without decoding, and that route has to check
      // its range too.
      EXPECT_THROW(Encoding::Convert(e, e, abc, 1, count), ArgumentException) << e->ClassName();
    }
  }
  // A count of 0 gives an empty string in every encoding, whatever the index.
  for (Encoding* e : {Encoding::Unicode(), Encoding::BigEndianUnicode(), Encoding::UTF8(),
                      Encoding::ASCII(), Encoding::GetEncoding(1252)})
    EXPECT_EQ(e->GetWideString(TBytes{1, 2, 3}, 5, 0), u"") << e->ClassName();
}

TEST_F(EncodingAcp, Utf8FromAnsiCountsConvertedBytes) {
  SetACP(1252);
  TBytes buf(8, 0);
  // Two ANSI characters, three UTF-8 bytes.
  EXPECT_EQ(Encoding::UTF8()->GetBytes(std::string_view("A\xe9"), 1, 2, buf, 0), 3);
  EXPECT_EQ(TBytes(buf.begin(), buf.begin() + 3), (TBytes{0x41, 0xC3, 0xA9}));
  EXPECT_EQ(Encoding::UTF8()->GetBytes(std::string_view("A\xe9")), (TBytes{0x41, 0xC3, 0xA9}));
  EXPECT_EQ(Encoding::UTF8()->GetAnsiString(TBytes{0xC3, 0xA9}), "\xe9");
  // 0x80 is the euro sign in 1252, U+20AC, stored low byte first.
  EXPECT_EQ(Encoding::Unicode()->GetBytes(std::string_view("\x80")), (TBytes{0xAC, 0x20}));
}

TEST(Encoding, CodePageRoundTrips) {
  struct Row {
    uint32_t CodePage;
    std::u16string Text;
    TBytes Bytes;
  };
  const Row rows[] = {
      {1252, u"caf\u00e9 \u20ac", {'c', 'a', 'f', 0xE9, ' ', 0x80}},
      {1251, u"\u041f\u0440\u0438", {0xCF, 0xF0, 0xE8}},
      {932, u"\u65e5\u672c", {0x93, 0xFA, 0x96, 0x7B}},
      {28591, u"\u00ff", {0xFF}},
  };
  for (const Row& r : rows) {
    Encoding* e = Encoding::GetEncoding(r.CodePage);
    EXPECT_EQ(e->GetBytes(r.Text), r.Bytes) << r.CodePage;
    EXPECT_EQ(e->GetWideString(r.Bytes), r.Text) << r.CodePage;
    // Through UTF-8 and back.
    TBytes utf8 = Encoding::Convert(e, Encoding::UTF8(), r.Bytes);
    EXPECT_EQ(Encoding::UTF8()->GetString(utf8), r.Text);
    // Going back from UTF-8 must restore the original bytes, which holds because the row's
    // characters exist in its code page.
    EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), e, utf8), r.Bytes) << r.CodePage;
  }
  // Characters a code page lacks become its default character.
  EXPECT_EQ(Encoding::GetEncoding(1252)->GetBytes(u"\u4e2d"), TBytes{'?'});
  EXPECT_TRUE(Encoding::GetEncoding(1252)->GetBytes(u"").empty());
  // ANSI strings of a code page encoding go through the ANSI code page (UTF-8).
  EXPECT_EQ(Encoding::GetEncoding(1252)->GetAnsiString(TBytes{0xE9}), "\xc3\xa9");
}

TEST(Encoding, ConvertSameEncodingCopiesRange) {
  TBytes in{0xFF, 0xFE, 0x41, 0x00};
  // 0xFE is never valid in UTF-8, yet it comes through unchanged. Between equal encodings the
  // range is copied as it is, whereas decoding would have replaced that byte.
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), in, 1, 2), (TBytes{0xFE, 0x41}));
  // Bytes 2 and 3 are 41 00, the letter A in little-endian order, and come out swapped as 00 41.
  EXPECT_EQ(Encoding::Convert(Encoding::Unicode(), Encoding::BigEndianUnicode(), in, 2, 2),
            (TBytes{0x00, 0x41}));
  EXPECT_THROW(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), in, 3, 2), ArgumentException);
}

TEST(Encoding, Utf8InvalidInputBecomesReplacement) {
  // 0xC3 announces a two-byte sequence that the input cuts off. The incomplete part becomes one
  // U+FFFD, and the A before it is kept.
  EXPECT_EQ(Encoding::UTF8()->GetWideString(TBytes{0x41, 0xC3}), u"A\uFFFD");
  // Three bytes per unit is enough: a single unit takes at most 3, and a surrogate pair takes 4
  // bytes for its two units.
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(4), 12);
}

}  // namespace
}  // namespace nx
