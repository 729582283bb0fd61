// Run-time library stand-in: exceptions, the ANSI code page setting, text
// helpers, date-time basics and the tick counter.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace nx {

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

// The run-time library's general exception: a message and nothing else.
class Exception : public std::exception {
 public:
  explicit Exception(std::string msg) : FMessage(std::move(msg)) {}
  ~Exception() override = default;
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string msg) { FMessage = std::move(msg); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Conversion error (invalid number, date, timestamp text and so on).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A call of a method that a class declares but does not implement.
class EAbstractError : public Exception {
 public:
  using Exception::Exception;
  EAbstractError() : Exception("Abstract Error") {}
};

// The silent abort: an operation given up on purpose, reported to nobody.
class EAbort : public Exception {
 public:
  using Exception::Exception;
  EAbort() : Exception("Operation aborted") {}
};

// Raises EAbort.
[[noreturn]] inline void Abort() {
  throw EAbort();
}

// A cast of an object to a class it does not belong to.
inline constexpr const char* SInvalidCast = "Invalid class typecast";
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
  EInvalidCast() : Exception(SInvalidCast) {}
};

// Operating-system error with the system's error code.
class EOSError : public Exception {
 public:
  EOSError(std::string msg, int32_t errorCode) : Exception(std::move(msg)), FErrorCode(errorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// Range errors of lists and arrays.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Integer arithmetic errors; EDivByZero is an integer division by zero.
inline constexpr const char* SDivByZero = "Division by zero";
class EIntError : public Exception {
 public:
  using Exception::Exception;
};
class EDivByZero : public EIntError {
 public:
  using EIntError::EIntError;
  EDivByZero() : EIntError(SDivByZero) {}
};

// Internal consistency check failure. The message has the form
// "%s (%s, line %d)".
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAssertionFailed with "<msg> (<file>, line <line>)".
[[noreturn]] void AssertFailed(std::string_view msg, std::string_view file, int line);

// Raises EOSError for the given errno (or the current one when code < 0),
// with the system's text of it.
[[noreturn]] void RaiseLastOSError(int code = -1);
std::string SysErrorMessage(int code);

// Checks a condition; on failure raises "Assertion failure (<file>, line <n>)".
#define NX_ASSERT(cond, file)                                               \
  do {                                                                      \
    if (!(cond)) ::nx::AssertFailed("Assertion failure", (file), __LINE__); \
  } while (0)

// ---------------------------------------------------------------------------
// ANSI code page: one process-wide setting, UTF-8 (65001) by default.
// ---------------------------------------------------------------------------
constexpr uint32_t CP_UTF8 = 65001;
uint32_t GetACP() noexcept;
void SetACP(uint32_t codePage) noexcept;  // for tests

inline constexpr const char* SCodePageNotSupported = "Code page %u is not supported";
constexpr int32_t ERROR_INVALID_PARAMETER = 87;

// A code page that conversions accept: the converter's (iconv's) name for it,
// the most bytes one UTF-16 unit can take in it, and the bytes a stateful
// code page needs at the end of a text to return to its initial state.
struct TCodePageInfo {
  uint32_t CodePage;
  const char* IconvName;
  uint8_t MaxBytesPerUnit;
  uint8_t ShiftResetBytes;
};
// Every accepted code page, in code-page order; nothing else is accepted.
std::span<const TCodePageInfo> CodePageTable() noexcept;
// The entry of a code page, or nil when it is not supported.
const TCodePageInfo* FindCodePage(uint32_t codePage) noexcept;

// Converts between an 8-bit string in the given code page and UTF-16.
// Characters a code page lacks become '?' (a surrogate pair one '?');
// invalid input becomes U+FFFD. A code page that is not supported raises
// EOSError "Code page %u is not supported".
std::u16string CodePageToUnicode(uint32_t codePage, std::string_view s);
std::string UnicodeToCodePage(uint32_t codePage, std::u16string_view s);
// Most bytes one UTF-16 unit can take in a code page (1 for single-byte
// ones).
int32_t CodePageMaxCharSize(uint32_t codePage);
// Most bytes charCount UTF-16 units can take in a code page, shift
// sequences included; clamped to the largest 32-bit count, 0 for
// charCount <= 0.
int32_t CodePageMaxByteCount(uint32_t codePage, int32_t charCount);

// The process's ANSI code page forms of the above.
inline std::u16string AnsiToUnicode(std::string_view s) {
  return CodePageToUnicode(GetACP(), s);
}
inline std::string UnicodeToAnsi(std::u16string_view s) {
  return UnicodeToCodePage(GetACP(), s);
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ASCII-only case-insensitive comparison (A-Z equals a-z, every other
// character ordinal); negative, zero or positive.
int32_t CompareText(std::string_view a, std::string_view b) noexcept;
int32_t CompareText(std::u16string_view a, std::u16string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
int32_t CompareStr(std::string_view a, std::string_view b) noexcept;

// Locale comparison, negative, zero or positive (-1, 0, 1), or -2 when the
// system cannot compare. The order is that of the user's default locale (the
// environment's collation setting: LC_ALL, LC_COLLATE, then LANG; ICU's root
// collation under C or POSIX) with string sort: punctuation and symbols take
// part in the order ("a-c" sorts before "ab"). Case-sensitive comparison
// tells case apart last (tertiary strength); ignoring case, accents still
// count (secondary strength). A zero character ends a segment: segments are
// compared in turn, and a text that runs out first sorts first.
int32_t LocaleCompare(std::u16string_view S1, std::u16string_view S2, bool ignoreCase);
// Texts in the ANSI code page, case-sensitive and ignoring case.
int32_t AnsiCompareStr(std::string_view S1, std::string_view S2);
int32_t AnsiCompareText(std::string_view S1, std::string_view S2);
// Pins the locale of LocaleCompare ("" is ICU's root collation, "de_DE" and
// so on a locale); nil goes back to the environment's setting, read again.
void SetCollationLocale(const char* locale);

// ASCII-only case mapping.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::u16string UpperCase(std::u16string_view s);
// Without leading and trailing blanks and control characters.
std::u16string_view Trim(std::u16string_view s);
std::u16string LowerCase(std::u16string_view s);

// The locale-aware case mapping of UTF-16 text: every character, not only
// A-Z, by Unicode's simple (one-to-one) case mapping, which is the same in
// every locale here.
std::u16string AnsiUpperCase(std::u16string_view s);
std::u16string AnsiLowerCase(std::u16string_view s);

inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";

std::string IntToStr(int64_t v);
int64_t StrToInt64(std::string_view s);  // raises EConvertError SInvalidInteger

// A 32-bit integer in decimal: leading blanks, an optional sign, digits and
// nothing after them. False for any other text and for a value out of range.
bool TryStrToInt(std::u16string_view s, int32_t& value) noexcept;
// The integer of s, or def when s is not one.
int32_t StrToIntDef(std::u16string_view s, int32_t def) noexcept;
// The integer of s as TryStrToInt reads it; raises EConvertError
// SInvalidInteger for any other text.
int32_t StrToInt(std::u16string_view s);

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

// Days since 30 December 1899 (integer part) plus the fraction of the day.
using TDateTime = double;

// Milliseconds since midnight and days since 1 January of year 1 (day 1).
struct TTimeStamp {
  int32_t Time;
  int32_t Date;
};
static_assert(sizeof(TTimeStamp) == 8);

// Days between 1 January of year 1 (day 1) and 30 December 1899.
constexpr int32_t DateDelta = 693594;
constexpr double MSecsPerDay = 86400000.0;

bool IsLeapYear(uint16_t year) noexcept;
int32_t DaysInMonth(uint16_t year, uint16_t month) noexcept;

// Milliseconds of a monotonic clock; wraps like a 32-bit tick counter.
uint32_t GetTickCount() noexcept;
uint64_t GetTickCount64() noexcept;

}  // namespace nx
