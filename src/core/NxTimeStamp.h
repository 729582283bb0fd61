// SQL time stamps: comparison, conversion to UTC and formatting by a
// date-time format string that keeps the fraction of a second.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"
#include "platform/SqlTimSt.h"

namespace nx {

// Compares Year (as an unsigned 16-bit value), Month, Day, Hour, Minute,
// Second and Fractions in this order; the first difference decides.
// Returns -1, 0 or 1.
int32_t SQLTimeStampCompare(const TSQLTimeStamp& A, const TSQLTimeStamp& B);

// Converts both to UTC, then compares the same fields in the same order and
// returns the first non-zero difference itself (not only -1 or 1).
int32_t SQLTimeStampOffsetCompare(const TSQLTimeStampOffset& A, const TSQLTimeStampOffset& B);

// The UTC time of a time stamp with offset (offset = local time minus UTC;
// with TimeZoneHour <= 0 the minutes are added, otherwise subtracted). The
// date moves by one day at most. An invalid date, hour or minute, or an
// offset that would move the time by more than one day, raises
// EConvertError.
TSQLTimeStamp ConvertToUTC(const TSQLTimeStampOffset& value);

// Expands Format for value with the given settings into Result; an empty
// Format means "C". Tokens (any case unless noted): "..." and '...' literal
// text; / and : the separators; AM/PM, A/P (the format's own letters), AMPM
// (the settings' texts); AAA, AAAA, DDD, DDDD day names; C short date plus,
// when the time is not zero, long time; D, DD day; DDDDD short date, six or
// more D long date; E era year, G era name (from the settings' era table);
// H, HH hour (12-hour when an AM/PM token follows); M, MM month (N after an
// H), MMM, MMMM month names; N, NN minute; S, SS second; T short time, TT
// long time; Y, YY two-digit year, YYY+ four-digit year; Z..ZZZZZZZ
// fractions. Formats reached through C, D, T nest one level only.
void DateTimeToString(std::u16string& Result, std::u16string_view Format,
                      const TSQLTimeStamp& value, const TFormatSettings& settings);
std::u16string DateTimeToString(std::u16string_view Format, const TSQLTimeStamp& value,
                                const TFormatSettings& settings);

}  // namespace nx
