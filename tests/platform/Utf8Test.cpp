#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Utf8.h"

namespace nx {
namespace {

std::u16string PlainDecode(std::string_view s) {
  std::u16string r;
  utf8::DecodeUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size(),
                   [&r](char16_t c) { r.push_back(c); });
  return r;
}

std::string PlainEncode(std::u16string_view s) {
  std::string r;
  utf8::EncodeUtf8(s.data(), s.size(), [&r](char b) { r.push_back(b); });
  return r;
}

// Texts whose ASCII runs end at every place of a 16-character block, with
// the characters that break a run: multi-byte ones, a pair, invalid bytes
// and unpaired surrogates.
std::vector<std::string> Utf8Samples() {
  std::vector<std::string> r = {
      "", "a", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xC3", "\xE6\x9D", "\xED\xA0\x80", "\x80", "\xFF"};
  const char* breakers[] = {"\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80",
                            "\xC3",     "\x80",         "\xED\xA0\x80z"};
  for (const char* b : breakers)
    for (size_t k = 0; k <= 40; ++k) {
      const std::string run(k, static_cast<char>('A' + k % 26));
      r.push_back(run + b + run);
      r.push_back(run + b);
    }
  return r;
}

template <class Ascii>
void ExpectFastDecodeMatches(const std::string& s, const char* name) {
  const std::u16string want = PlainDecode(s);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // Ample room (one unit per byte) and exact room.
  for (size_t room : {s.size(), want.size()}) {
    std::u16string out(room, u'\0');
    out.resize(utf8::DecodeTo<Ascii>(p, s.size(), out.data(), room));
    EXPECT_EQ(out, want) << name << " room " << room << " text length " << s.size();
  }
}

template <class Ascii>
void ExpectFastEncodeMatches(const std::u16string& s, const char* name) {
  const std::string want = PlainEncode(s);
  for (size_t room : {s.size() * utf8::MaxBytesPerUnit, want.size()}) {
    std::string out(room, '\0');
    out.resize(utf8::EncodeTo<Ascii>(s.data(), s.size(), out.data(), room));
    EXPECT_EQ(out, want) << name << " room " << room << " text length " << s.size();
  }
}

TEST(Utf8Fast, DecodeMatchesThePlainForm) {
  for (const std::string& s : Utf8Samples()) {
    ExpectFastDecodeMatches<utf8::TWordAscii>(s, "word");
    ExpectFastDecodeMatches<utf8::TFastAscii>(s, "fast");
    EXPECT_EQ(utf8::DecodeToString(s), PlainDecode(s));
    EXPECT_EQ(utf8::Utf16Length(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
              PlainDecode(s).size());
  }
}

TEST(Utf8Fast, EncodeMatchesThePlainForm) {
  std::vector<std::u16string> texts;
  for (const std::string& s : Utf8Samples()) texts.push_back(PlainDecode(s));
  // Unpaired surrogates, a pair cut by the end, units just above ASCII.
  for (size_t k = 0; k <= 40; ++k) {
    const std::u16string run(k, u'x');
    for (const char16_t* b : {u"\xD800", u"\xDC00", u"\xD83D", u"\u0080", u"\u07FF", u"\u0800"}) {
      texts.push_back(run + b + run);
      texts.push_back(run + b);
    }
  }
  for (const std::u16string& s : texts) {
    ExpectFastEncodeMatches<utf8::TWordAscii>(s, "word");
    ExpectFastEncodeMatches<utf8::TFastAscii>(s, "fast");
    EXPECT_EQ(utf8::EncodeToString(s), PlainEncode(s));
    EXPECT_EQ(utf8::Utf8Length(s.data(), s.size()), PlainEncode(s).size());
  }
}

TEST(Utf8Fast, StringFormsGiveBackUnusedRoom) {
  // Three-byte characters fill a third of the units reserved for them, and
  // ASCII a third of the bytes reserved for it.
  const std::string cjk = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\xE6\x9D\xB1";
    return s;
  }();
  const std::u16string wide = utf8::DecodeToString(cjk);
  EXPECT_EQ(wide.size(), 1000u);
  EXPECT_LT(wide.capacity(), 2000u);
  const std::string ascii = utf8::EncodeToString(std::u16string(3000, u'a'));
  EXPECT_EQ(ascii, std::string(3000, 'a'));
  EXPECT_LT(ascii.capacity(), 6000u);
}

}  // namespace
}  // namespace nx
