#include "platform/SysUtils.h"

#include "platform/Utf8.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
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
  if (code < 0) code = errno;
  if (code == 0) throw EOSError("A call to an OS function failed", 0);
  throw EOSError(Format("System Error.  Code: %d.\n%s", code, SysErrorMessage(code).c_str()), code);
}

// ---------------------------------------------------------------------------

namespace {
std::atomic<uint32_t> gACP{CP_UTF8};
}

uint32_t GetACP() noexcept {
  return gACP.load(std::memory_order_relaxed);
}
void SetACP(uint32_t codePage) noexcept {
  gACP.store(codePage, std::memory_order_relaxed);
}

namespace {

// iconv names of the code pages we know by number.
std::string IconvName(uint32_t cp) {
  switch (cp) {
    case CP_UTF8:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    case 28592:
      return "ISO-8859-2";
    case 28595:
      return "ISO-8859-5";
    case 28597:
      return "ISO-8859-7";
    case 28605:
      return "ISO-8859-15";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 932:
      return "CP932";
    case 936:
      return "GBK";
    case 949:
      return "CP949";
    case 950:
      return "BIG5";
    case 54936:
      return "GB18030";
    case 51932:
      return "EUC-JP";
    case 51949:
      return "EUC-KR";
    case 50220:
      return "ISO-2022-JP";
    default:
      if ((cp >= 1250 && cp <= 1258) || cp == 437 || cp == 850 || cp == 852 || cp == 866 ||
          cp == 874)
        return "CP" + std::to_string(cp);
      return {};
  }
}

class TIconv {
 public:
  TIconv(const std::string& to, const std::string& from)
      : h_(iconv_open(to.c_str(), from.c_str())) {}
  ~TIconv() {
    if (ok()) iconv_close(h_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool ok() const { return h_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return h_; }

 private:
  iconv_t h_;
};

[[noreturn]] void UnknownCodePage(uint32_t cp) {
  throw EOSError(Format("No mapping for the Unicode character exists in the target multi-byte "
                        "code page (code page %u is not installed)",
                        cp),
                 1113);
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  utf8::DecodeUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size(),
                   [&out](char16_t c) { out.push_back(c); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  utf8::EncodeUtf8(s.data(), s.size(), [&out](char c) { out.push_back(c); });
  return out;
}

}  // namespace

std::u16string CodePageToUnicode(uint32_t codePage, std::string_view s) {
  if (codePage == CP_UTF8) return Utf8ToUtf16(s);
  if (s.empty()) return {};
  std::string name = IconvName(codePage);
  if (name.empty()) UnknownCodePage(codePage);
  TIconv cd("UTF-16LE", name);
  if (!cd.ok()) UnknownCodePage(codePage);
  std::u16string out;
  std::vector<char> buf(s.size() * 4 + 16);
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  while (inLeft > 0) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    size_t produced = buf.size() - oLeft;
    out.append(reinterpret_cast<const char16_t*>(buf.data()), produced / 2);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Invalid or incomplete sequence: one replacement character per byte.
      out.push_back(0xFFFD);
      ++in;
      --inLeft;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string UnicodeToCodePage(uint32_t codePage, std::u16string_view s) {
  if (codePage == CP_UTF8) return Utf16ToUtf8(s);
  if (s.empty()) return {};
  std::string name = IconvName(codePage);
  if (name.empty()) UnknownCodePage(codePage);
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
      char16_t u = *reinterpret_cast<char16_t*>(in);
      size_t skip = 2;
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
  switch (codePage) {
    case CP_UTF8:
      return 4;
    case 1200:
    case 1201:
      return 4;
    case 932:
    case 936:
    case 949:
    case 950:
    case 51932:
    case 51949:
      return 2;
    case 54936:
      return 4;
    case 50220:
      return 5;
    default:
      break;
  }
  if (IconvName(codePage).empty()) UnknownCodePage(codePage);
  return 1;
}

// ---------------------------------------------------------------------------

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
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
    int32_t ca = static_cast<U>(AsciiUpper(a[i]));
    int32_t cb = static_cast<U>(AsciiUpper(b[i]));
    if (ca != cb) return ca - cb;
  }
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
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size())
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

bool TryStrToInt(std::u16string_view s, int32_t& value) noexcept {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::u16string_view s, int32_t def) noexcept {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

// ---------------------------------------------------------------------------

bool IsLeapYear(uint16_t y) noexcept {
  return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0);
}

int32_t DaysInMonth(uint16_t y, uint16_t m) noexcept {
  static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return (m == 2 && IsLeapYear(y)) ? 29 : days[m - 1];
}

uint64_t GetTickCount64() noexcept {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
uint32_t GetTickCount() noexcept {
  return static_cast<uint32_t>(GetTickCount64());
}

}  // namespace nx
