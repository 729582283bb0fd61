// Copies, trimming, and date and time encoding.

#include "core/MemUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nx {

// ---------------------------------------------------------------------------
// Copies and lengths
// ---------------------------------------------------------------------------

void CopyBuffer(const void* source, void* destination, int64_t count) {
  // Without this guard a negative count would become a huge size_t in the cast below.
  if (count <= 0) return;
  std::memmove(destination, source, static_cast<size_t>(count));
}

// The terminating zero is copied too when count reaches it: "abc" with count 10 copies 4 bytes and
// leaves the rest of the destination alone.
void CopyBufferAnsi(const std::string& source, void* destination, int64_t count) {
  if (count <= 0) return;
  // Never read past the string's own characters and its terminating zero.
  const size_t n = std::min(static_cast<size_t>(count), source.size() + 1);
  std::memmove(destination, source.c_str(), n);
}

// A null source, or a maximum of 0 or less, gives an empty string, since i stays 0.
char16_t* StrLCopyW(char16_t* destination, const char16_t* source, int32_t maximum) {
  int32_t i = 0;
  if (source != nullptr) {
    for (; i < maximum && source[i] != 0; ++i) destination[i] = source[i];
  }
  destination[i] = 0;
  return destination;
}

int32_t StrLenW(const char16_t* str) {
  if (str == nullptr) return 0;
  int32_t n = 0;
  while (str[n] != 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Trimming
// ---------------------------------------------------------------------------

namespace {

// Scans back from the end, so blanks inside the text stay: "a b" followed by a space and a zero,
// length 5, gives 3.
template <class TChar>
int32_t TrimmedLength(const TChar* buffer, int32_t length) {
  int32_t n = length;
  while (n > 0 && (buffer[n - 1] == TChar(' ') || buffer[n - 1] == TChar(0))) --n;
  return n;
}

template <class TChar>
int32_t MeasuredLength(const TChar* source, int32_t length) {
  if (source == nullptr) return 0;
  // Only -1 asks for a scan; any other negative length counts as 0.
  if (length != -1) return length < 0 ? 0 : length;
  int32_t n = 0;
  while (source[n] != 0) ++n;
  return n;
}

}  // namespace

int32_t StrTrim(char* buffer, int32_t length) {
  const int32_t n = TrimmedLength(buffer, length < 0 ? 0 : length);
  buffer[n] = 0;
  return n;
}

int32_t StrTrimW(char16_t* buffer, int32_t length) {
  const int32_t n = TrimmedLength(buffer, length < 0 ? 0 : length);
  buffer[n] = 0;
  return n;
}

std::string StrTrimmed(const char* source, int32_t length) {
  const int32_t len = MeasuredLength(source, length);
  return std::string(source, static_cast<size_t>(TrimmedLength(source, len)));
}

std::u16string StrTrimmedW(const char16_t* source, int32_t length) {
  const int32_t len = MeasuredLength(source, length);
  return std::u16string(source, static_cast<size_t>(TrimmedLength(source, len)));
}

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  // Rounding to whole milliseconds comes before the split, so a time that rounds up to midnight
  // carries into the day.
  const int64_t ms = std::llround(Value * MSecsPerDay);
  const int64_t perDay = static_cast<int64_t>(MSecsPerDay);
  // The division truncates toward zero and the time is taken from the absolute value: -1.25 is
  // -108000000 ms, giving day DateDelta - 1 and 21600000 ms (6:00).
  return TTimeStamp{static_cast<int32_t>(std::llabs(ms) % perDay),
                    static_cast<int32_t>(DateDelta + ms / perDay)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& ATimeStamp) {
  if (ATimeStamp.Time < 0 || ATimeStamp.Date <= 0)
    throw EConvertError(Format(SInvalidTimeStamp, ATimeStamp.Date, ATimeStamp.Time));
  const double d = static_cast<double>(ATimeStamp.Date) - DateDelta;
  const double t = ATimeStamp.Time / MSecsPerDay;
  // On a negative day the time counts away from zero, so day -1 at 6:00 is -1.25, which reverses
  // the split in DateTimeToTimeStamp.
  return d < 0 ? d - t : d + t;
}

bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Date) {
  static constexpr int32_t DaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // The month must be checked before Month - 1 indexes DaysBefore.
  if (Year == 0 || Year > 9999 || Month == 0 || Month > 12) return false;
  if (Day == 0 || Day > DaysInMonth(Year, Month)) return false;
  const int32_t n = Day + DaysBefore[Month - 1] + (Month > 2 && IsLeapYear(Year) ? 1 : 0);
  const int32_t y = Year - 1;
  // Adds the days of the y full years before this one, leap days included, to the day of the year.
  // For 2024-03-01, n is 1 + 59 + 1 = 61 and 738395 + 505 - 20 + 5 + 61 = 738946, less DateDelta.
  Date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + n - DateDelta);
  return true;
}

bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Time) {
  // The arguments are unsigned, so upper limits are enough; they keep the result below one day.
  if (Hour > 23 || Min > 59 || Sec > 59 || MSec > 999) return false;
  Time = (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / MSecsPerDay;
  return true;
}

bool TryEncodeDateTime(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour, uint16_t Min,
                       uint16_t Sec, uint16_t MSec, TDateTime& DateTime) {
  if (!TryEncodeDate(Year, Month, Day, DateTime)) return false;
  TDateTime time;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, time)) return false;
  // The date is whole here, so a negative one takes the time away from zero, as in
  // TimeStampToDateTime.
  DateTime = DateTime >= 0 ? DateTime + time : DateTime - time;
  return true;
}

}  // namespace nx
