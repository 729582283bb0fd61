#include <gtest/gtest.h>

#include <thread>

#include "core/CLRClasses.h"

namespace nx {
namespace {

// Restores the ANSI code page after a test that switches it.
class EncodingAcp : public ::testing::Test {
 protected:
  void TearDown() override { SetACP(CP_UTF8); }
};

TEST(Encoding, SingletonsAndCache) {
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());  // the default ANSI code page is UTF-8
  Encoding* cp1252 = Encoding::GetEncoding(1252);
  EXPECT_EQ(Encoding::GetEncoding(1252), cp1252);
  EXPECT_TRUE(cp1252->IsSingleByte());
  EXPECT_FALSE(Encoding::GetEncoding(932)->IsSingleByte());
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte());
  EXPECT_EQ(Encoding::UTF8()->ClassName(), "UTF8Encoding");
  EXPECT_THROW(Encoding::GetEncoding(12345), EOSError);
}

TEST(Encoding, CacheIsThreadSafe) {
  std::vector<std::thread> threads;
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
  EXPECT_EQ(Encoding::GetEncoding(1252), def);
  EXPECT_TRUE(def->IsSingleByte());
  EXPECT_EQ(def->GetBytes(u"\u00e9\u20ac"), (TBytes{0xE9, 0x80}));
  EXPECT_EQ(def->GetWideString(TBytes{0xE9, 0x80}), u"\u00e9\u20ac");
  SetACP(932);
  EXPECT_FALSE(Encoding::Default()->IsSingleByte());
  EXPECT_EQ(Encoding::Default()->GetMaxByteCount(3), 6);
  SetACP(CP_UTF8);
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());
}

TEST(Encoding, Utf16BothByteOrders) {
  struct Row {
    const char* Name;
    Encoding* Enc;
    TBytes In;
    int32_t Index, Count;
    std::u16string Out;
  };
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
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(5), 2);
}

TEST(Encoding, RangedGetBytes) {
  TBytes six(6, 0);
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(u"A", 1, 1, six, 2), 2);
  EXPECT_EQ(six, (TBytes{0, 0, 0, 0x41, 0, 0}));

  TBytes four(4, 0);
  try {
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
    EXPECT_THROW(e->GetBytes(u"A", 1, 1, two, 5), Exception) << e->ClassName();
    EXPECT_EQ(two, TBytes(2, 0));
  }
  TBytes two(2, 0);
  EXPECT_THROW(Encoding::GetEncoding(1251)->GetBytes(u"ABC", 1, 3, two, 0), EOSError);
  // A source range outside the string or array.
  EXPECT_THROW(Encoding::Unicode()->GetBytes(u"AB", 2, 2, six, 0), ArgumentException);
  EXPECT_THROW(Encoding::UTF8()->GetWideString(TBytes{1, 2}, 1, 2), ArgumentException);
  EXPECT_EQ(Encoding::UTF8()->GetBytes(u"AB", 1, 0, six, 99), 0);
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
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), in, 1, 2), (TBytes{0xFE, 0x41}));
  EXPECT_EQ(Encoding::Convert(Encoding::Unicode(), Encoding::BigEndianUnicode(), in, 2, 2),
            (TBytes{0x00, 0x41}));
  EXPECT_THROW(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), in, 3, 2), ArgumentException);
}

TEST(Encoding, Utf8InvalidInputBecomesReplacement) {
  EXPECT_EQ(Encoding::UTF8()->GetWideString(TBytes{0x41, 0xC3}), u"A\uFFFD");
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(4), 12);
}

}  // namespace
}  // namespace nx
