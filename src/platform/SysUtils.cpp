/*
 * Provides error raising, code-page conversion, and small text, number, calendar and tick helpers.
 * A conversion looks its code page up in one sorted table, opens an iconv converter for that call
 * and loops through a scratch buffer until the input is used up; UTF-8 goes to the utf8 functions
 * instead. The ANSI code page is a single process-wide setting that callers read anew for each
 * conversion. Error texts are mostly built with Format.
 */
#include "platform/SysUtils.h"

#include "platform/Utf8.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <charconv>
#include <iconv.h>
#include <vector>

namespace nx {

void AssertFailed(std::string_view msg, std::string_view file, int line) {
  throw EAssertionFailed(std::string(msg) + " (" + std::string(file) + ", line " +
                         std::to_string(line) + ")");
}

std::string SysErrorMessage(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  return s ? std::string(s) : std::string();
}

void RaiseLastOSError(int code) {
  // A negative code means errno, so call this straight after the failing call, before another
  // library call can change it.
  if (code < 0) code = errno;
  if (code == 0) throw EOSError("A call to an OS function failed", 0);
  throw EOSError(Format("System Error.  Code: %d.\n%s", code, SysErrorMessage(code).c_str()), code);
}

// ---------------------------------------------------------------------------

namespace {
// Relaxed access is enough: the number stands alone and no other data is published through it.
std::atomic<uint32_t> gACP{CP_UTF8};
}

uint32_t GetACP() noexcept {
  return gACP.load(std::memory_order_relaxed);
}
void SetACP(uint32_t codePage) noexcept {
  gACP.store(codePage, std::memory_order_relaxed);
}

namespace {

// Owns one iconv descriptor for the length of a conversion. Copying is deleted because two owners
// would close it twice. The arguments run target first, then source, as in iconv_open.
class TIconv {
 public:
  TIconv(const std::string& to, const std::string& from)
      : h_(iconv_open(to.c_str(), from.c_str())) {}
  ~TIconv() {
    if (ok()) iconv_close(h_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  // iconv_open reports failure as -1, not as null, so test ok() before using get().
  bool ok() const { return h_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return h_; }

 private:
  iconv_t h_;
};

[[noreturn]] void UnknownCodePage(uint32_t cp) {
  throw EOSError(Format(SCodePageNotSupported, cp), ERROR_INVALID_PARAMETER);
}

// The iconv name of a code page; raises for one that is not supported.
const char* IconvName(uint32_t cp) {
  const TCodePageInfo* info = FindCodePage(cp);
  if (info == nullptr) UnknownCodePage(cp);
  return info->IconvName;
}

// Every code page that conversions accept, in code-page order. A stateful
// code page (ISO-2022-JP) switches character sets with escape sequences:
// each unit may take one (3 bytes) plus its own 2, and the text ends with a
// return to ASCII (3 bytes). CP1258 writes a base letter and a combining
// mark for a precomposed Vietnamese letter.
constexpr TCodePageInfo CodePages[] = {
    {437, "CP437", 1, 0},
    {850, "CP850", 1, 0},
    {852, "CP852", 1, 0},
    {858, "CP858", 1, 0},
    {866, "CP866", 1, 0},
    {874, "CP874", 1, 0},
    {932, "CP932", 2, 0},
    {936, "GBK", 2, 0},
    {949, "CP949", 2, 0},
    {950, "CP950", 2, 0},
    {1200, "UTF-16LE", 2, 0},
    {1201, "UTF-16BE", 2, 0},
    {1250, "CP1250", 1, 0},
    {1251, "CP1251", 1, 0},
    {1252, "CP1252", 1, 0},
    {1253, "CP1253", 1, 0},
    {1254, "CP1254", 1, 0},
    {1255, "CP1255", 1, 0},
    {1256, "CP1256", 1, 0},
    {1257, "CP1257", 1, 0},
    {1258, "CP1258", 2, 0},
    {10000, "MACINTOSH", 1, 0},
    {10029, "MAC-CENTRALEUROPE", 1, 0},
    {20107, "SEN_850200_B", 1, 0},  // Swedish 7-bit
    {20127, "ASCII", 1, 0},
    {20866, "KOI8-R", 1, 0},
    {20932, "EUC-JP", 3, 0},
    {20936, "GB2312", 2, 0},
    {21866, "KOI8-U", 1, 0},
    {28591, "ISO-8859-1", 1, 0},
    {28592, "ISO-8859-2", 1, 0},
    {28593, "ISO-8859-3", 1, 0},
    {28594, "ISO-8859-4", 1, 0},
    {28595, "ISO-8859-5", 1, 0},
    {28596, "ISO-8859-6", 1, 0},
    {28597, "ISO-8859-7", 1, 0},
    {28598, "ISO-8859-8", 1, 0},
    {28599, "ISO-8859-9", 1, 0},
    {28603, "ISO-8859-13", 1, 0},
    {28605, "ISO-8859-15", 1, 0},
    {38598, "ISO-8859-8", 1, 0},  // logical order: the same bytes
    {50220, "ISO-2022-JP", 5, 3},
    {51932, "EUC-JP", 3, 0},
    {51936, "EUC-CN", 2, 0},
    {51949, "EUC-KR", 2, 0},
    {51950, "EUC-TW", 4, 0},
    {54936, "GB18030", 4, 0},
    {CP_UTF8, "UTF-8", 3, 0},
};

}  // namespace

std::span<const TCodePageInfo> CodePageTable() noexcept {
  return CodePages;
}

const TCodePageInfo* FindCodePage(uint32_t codePage) noexcept {
  // The binary search relies on the table being in ascending order; a row out of place could not
  // be found. It stops at the first entry not below the number, so 1000 lands on 1200 and the
  // equality test below rejects it.
  const auto it =
      std::lower_bound(std::begin(CodePages), std::end(CodePages), codePage,
                       [](const TCodePageInfo& e, uint32_t cp) { return e.CodePage < cp; });
  return it != std::end(CodePages) && it->CodePage == codePage ? &*it : nullptr;
}

std::u16string CodePageToUnicode(uint32_t codePage, std::string_view s) {
  if (codePage == CP_UTF8) return utf8::DecodeToString(s);
  const char* name = IconvName(codePage);
  // Tested after the lookup, so an unsupported code page raises even for empty text.
  if (s.empty()) return {};
  // The explicit LE name avoids a byte order mark and matches char16_t in memory on a
  // little-endian machine, which the casts below depend on.
  TIconv cd("UTF-16LE", name);
  if (!cd.ok()) UnknownCodePage(codePage);
  std::u16string out;
  // The size affects speed, not the result: a full buffer is emptied into out and the loop goes
  // on.
  std::vector<char> buf(s.size() * 4 + 16);
  // Writes what a converter still holds back and returns it to its initial
  // state: the CP1255 and CP1258 decoders keep the last letter until they
  // know whether a combining mark follows.
  auto flush = [&] {
    char* o = buf.data();
    size_t oLeft = buf.size();
    iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
    out.append(reinterpret_cast<const char16_t*>(buf.data()), (buf.size() - oLeft) / 2);
  };
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  while (inLeft > 0) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    size_t produced = buf.size() - oLeft;
    // Appended before r is examined, because iconv also delivers output for the part it converted
    // before it stopped.
    out.append(reinterpret_cast<const char16_t*>(buf.data()), produced / 2);
    if (r == static_cast<size_t>(-1)) {
      // The buffer was full. iconv has already moved in and inLeft forward, so the next round
      // resumes where this one stopped.
      if (errno == E2BIG) continue;
      // Invalid or incomplete sequence: one replacement character per byte.
      flush();
      // The flush comes first so that a letter held back lands ahead of U+FFFD. Stepping over a
      // single byte gives the bytes after it a fresh try and guarantees that the loop ends.
      out.push_back(0xFFFD);
      ++in;
      --inLeft;
    }
  }
  // Without this, a text that ends in a held-back letter would lose it.
  flush();
  return out;
}

std::string UnicodeToCodePage(uint32_t codePage, std::u16string_view s) {
  if (codePage == CP_UTF8) return utf8::EncodeToString(s);
  const char* name = IconvName(codePage);
  if (s.empty()) return {};
  TIconv cd(name, "UTF-16LE");
  if (!cd.ok()) UnknownCodePage(codePage);
  std::string out;
  std::vector<char> buf(s.size() * 4 + 16);
  // Writes the sequence that returns a stateful code page (ISO-2022-JP) to
  // its initial shift state, so that what follows reads as ASCII.
  auto resetShiftState = [&] {
    char* o = buf.data();
    size_t oLeft = buf.size();
    iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
  };
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(s.data()));
  // iconv counts bytes, and each UTF-16 unit has two.
  size_t inLeft = s.size() * 2;
  while (inLeft > 0) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A character the code page lacks (or an unpaired surrogate): the
      // default character, then skip the unit (both units of a pair).
      resetShiftState();
      out.push_back('?');
      // On failure iconv leaves in at the start of the character it could not convert.
      char16_t u = *reinterpret_cast<char16_t*>(in);
      size_t skip = 2;
      // At least 4 bytes must remain before the second unit may be read. The pair D83D DE00 is
      // skipped whole and gives one '?'; a high surrogate at the end of the text skips just its
      // own 2 bytes.
      if (u >= 0xD800 && u <= 0xDBFF && inLeft >= 4) {
        char16_t u2 = *reinterpret_cast<char16_t*>(in + 2);
        if (u2 >= 0xDC00 && u2 <= 0xDFFF) skip = 4;
      }
      in += skip;
      inLeft -= skip;
    }
  }
  resetShiftState();
  return out;
}

int32_t CodePageMaxCharSize(uint32_t codePage) {
  const TCodePageInfo* info = FindCodePage(codePage);
  if (info == nullptr) UnknownCodePage(codePage);
  return info->MaxBytesPerUnit;
}

int32_t CodePageMaxByteCount(uint32_t codePage, int32_t charCount) {
  const TCodePageInfo* info = FindCodePage(codePage);
  if (info == nullptr) UnknownCodePage(codePage);
  if (charCount <= 0) return 0;
  // Computed in 64 bits so that the product cannot overflow before the clamp. Ten units in code
  // page 50220 give 10 * 5 + 3 = 53.
  const int64_t n = int64_t{charCount} * info->MaxBytesPerUnit + info->ShiftResetBytes;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// ---------------------------------------------------------------------------

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass below uses up ap, so the writing pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // Zero means empty text and a negative count a formatting error; both return an empty string.
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The extra byte is the string's own terminator, where vsnprintf puts its closing zero.
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

namespace {
template <typename C>
C AsciiUpper(C c) {
  return (c >= 'a' && c <= 'z') ? static_cast<C>(c - 32) : c;
}
template <typename C>
C AsciiLower(C c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<C>(c + 32) : c;
}
template <typename S>
int32_t CompareTextT(S a, S b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    using U = std::make_unsigned_t<typename S::value_type>;
    // Compared as unsigned, so bytes above 0x7F sort after ASCII. Folding to upper case also
    // decides the order of symbols: '_' (95) comes after 'b', which counts as 'B' (66).
    int32_t ca = static_cast<U>(AsciiUpper(a[i]));
    int32_t cb = static_cast<U>(AsciiUpper(b[i]));
    if (ca != cb) return ca - cb;
  }
  // With an equal common part the shorter text sorts first: "ab" against "ABC" gives -1.
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}
}  // namespace

int32_t CompareText(std::string_view a, std::string_view b) noexcept {
  return CompareTextT(a, b);
}
int32_t CompareText(std::u16string_view a, std::u16string_view b) noexcept {
  return CompareTextT(a, b);
}
bool SameText(std::string_view a, std::string_view b) noexcept {
  return CompareText(a, b) == 0;
}
int32_t CompareStr(std::string_view a, std::string_view b) noexcept {
  int r = a.compare(b);
  // Reduced to -1, 0 or 1, whereas CompareText returns the raw difference.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

namespace {
template <typename S, typename F>
S MapChars(S s, F f) {
  for (auto& c : s) c = f(c);
  return s;
}
}  // namespace

std::string UpperCase(std::string_view s) {
  return MapChars(std::string(s), AsciiUpper<char>);
}
std::string LowerCase(std::string_view s) {
  return MapChars(std::string(s), AsciiLower<char>);
}
std::u16string_view Trim(std::u16string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  // The result is a view into the caller's text and must not outlive it. Text of blanks alone
  // gives an empty view.
  return s.substr(b, e - b);
}

std::u16string UpperCase(std::u16string_view s) {
  return MapChars(std::u16string(s), AsciiUpper<char16_t>);
}
std::u16string LowerCase(std::u16string_view s) {
  return MapChars(std::u16string(s), AsciiLower<char16_t>);
}

std::string IntToStr(int64_t v) {
  return std::to_string(v);
}

int64_t StrToInt64(std::string_view s) {
  int64_t v = 0;
  std::string_view t = s;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // from_chars reads a minus sign but not a plus, so the plus is removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end test refuses anything after the digits, even a blank; ec covers missing digits and
  // 64-bit overflow.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size())
    throw EConvertError(Format(SInvalidInteger, std::string(s).c_str()));
  return v;
}

bool TryStrToInt(std::u16string_view s, int32_t& value) noexcept {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  // Nothing is left after the blanks and sign, so "", "  " and "-" all fail here.
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');
    // The limit is one above INT32_MAX so that -2147483648 can be read. Testing at each digit also
    // keeps v far from 64-bit overflow, however long the text.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  // Refuses 2147483648 without a minus sign, which the loop let through. The caller's value is
  // untouched on every failure.
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::u16string_view s, int32_t def) noexcept {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int32_t StrToInt(std::u16string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(Format(SInvalidInteger, UnicodeToAnsi(s).c_str()));
  return v;
}

// ---------------------------------------------------------------------------

bool IsLeapYear(uint16_t y) noexcept {
  // Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
  return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0);
}

int32_t DaysInMonth(uint16_t y, uint16_t m) noexcept {
  static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the array index below; callers get 0 days for a month that does not exist.
  if (m < 1 || m > 12) return 0;
  return (m == 2 && IsLeapYear(y)) ? 29 : days[m - 1];
}

uint64_t GetTickCount64() noexcept {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
  // so only differences between two readings mean anything.
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
uint32_t GetTickCount() noexcept {
  // Keeps the low 32 bits, which wrap after about 49.7 days. Unsigned subtraction of two readings
  // still gives the elapsed time across one wrap.
  return static_cast<uint32_t>(GetTickCount64());
}

}  // namespace nx
