// Routines shared by the MySQL client interfaces: server version decoding,
// the character-set table, column records and the vendor date-time record.

#include "mysql/client/MyCall.h"

#include <algorithm>
#include <limits>

#include "platform/FormatSettings.h"
#include "platform/SysUtils.h"

namespace nx {

// Supplies the small rules the client interfaces share: which columns are numeric, how a column or
// date-time record is filled, what a server version means and how character sets are numbered and
// converted. DecodeVersion turns the server's text into a TMyVersion, which HasUtf8mb4 and
// SetNamesGivesTableCollation then test. Character sets use two separate tables: one for number
// and width, matched exactly, and one for code pages, matched without regard to case. The
// functions keep no state between calls, and the tables are constant.
bool IsNumField(TMySqlFieldType MyType, uint32_t Length) noexcept {
  if (MyType == FIELD_TYPE_YEAR) return true;
  if (MyType > FIELD_TYPE_INT24) return false;
  return MyType != FIELD_TYPE_TIMESTAMP || Length == 14 || Length == 8;
}

TMySqlFieldInfo MySqlFieldInfo(std::string Name, std::string OrgName, std::string Table,
                               std::string OrgTable, std::string Database,
                               std::string DefaultValue, uint32_t Length, int32_t Scale,
                               int32_t MaxLength, int32_t Flags, int32_t CharsetNr,
                               TMySqlFieldType MyType) {
  TMySqlFieldInfo r;
  r.Name = std::move(Name);
  r.OrgName = std::move(OrgName);
  r.Table = std::move(Table);
  r.OrgTable = std::move(OrgTable);
  r.Database = std::move(Database);
  r.DefaultValue = std::move(DefaultValue);
  r.Length = Length;
  r.Scale = Scale;
  r.MaxLength = MaxLength;
  r.Flags = Flags;
  r.CharsetNr = CharsetNr;
  r.MyType = MyType;
  // Adds the flag to those passed in and clears none. The cast is needed because Flags is signed
  // and NUM_FLAG is not.
  if (IsNumField(MyType, Length)) r.Flags |= static_cast<int32_t>(NUM_FLAG);
  return r;
}

void DateTimeToMYSQL_TIME(TDateTime Value, MYSQL_TIME& Time) {
  const TDateTimeParts p = DecodeDateTime(Value);
  // Clears the members not set below, so nothing from an earlier use of the record remains.
  Time = MYSQL_TIME{};
  Time.year = p.Year;
  Time.month = p.Month;
  Time.day = p.Day;
  Time.hour = p.Hour;
  Time.minute = p.Minute;
  Time.second = p.Second;
  // The record counts microseconds: 250 milliseconds become 250000.
  Time.second_part = static_cast<TMyCULong>(p.MSec) * 1000;
  Time.neg = 0;
  Time.time_type = MYSQL_TIMESTAMP_DATETIME;
}

namespace {

bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

int32_t VersionNumber(std::string_view s) {
  // Parsed in 64 bits first, so that a number too large for int32_t raises an error instead of
  // being cut by the cast.
  const int64_t v = StrToInt64(s);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

// The run of digits starting at pos (empty when none).
std::string_view DigitRun(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end < s.size() && IsDigit(s[end])) ++end;
  // substr throws when pos lies beyond the end; the test turns a text that ends early into an
  // empty run.
  return pos < s.size() ? s.substr(pos, end - pos) : std::string_view();
}

}  // namespace

// For "5.5.5-10.6.12-MariaDB" the prefix goes first, leaving "10.6.12-MariaDB". The dot at index 2
// ends major 10, the digits from index 3 give minor 6, and those from index 5 give release 12. The
// suffix after the release is only searched for the MariaDB name.
TMyVersion DecodeVersion(std::string_view Version) {
  static constexpr std::string_view MariaDBPrefix = "5.5.5-";
  std::string_view s = Version;
  // The digit test keeps a genuine "5.5.5-log" whole, since there no second version follows the
  // dash.
  if (s.find(MariaDBPrefix) != std::string_view::npos && s.size() > 6 && IsDigit(s[6]))
    s.remove_prefix(6);

  TMyVersion r;
  const size_t p = s.find('.');
  // A text without a dot passes an empty string and raises here, so p + 1 below is not computed
  // from npos.
  r.Major = VersionNumber(p == std::string_view::npos ? std::string_view() : s.substr(0, p));
  const std::string_view minor = DigitRun(s, p + 1);
  r.Minor = VersionNumber(minor);
  // Skip the character that ended the minor number.
  r.Release = VersionNumber(DigitRun(s, p + 1 + minor.size() + 1));
  r.IsMariaDB = s.find("MariaDB") != std::string_view::npos;
  return r;
}

TMyVersion DecodeVersion(std::u16string_view Version) {
  // The converted text is a temporary, but the result holds only numbers and a flag, so nothing in
  // it points there.
  return DecodeVersion(UnicodeToAnsi(Version));
}

bool HasUtf8mb4(const TMyVersion& Version) noexcept {
  // 5.5.3, 5.6.0 and 10.0.0 pass, 5.5.2 does not. MariaDB needs no case of its own, as its 10.x
  // versions pass on the major number.
  return Version.Major > 5 ||
         (Version.Major == 5 &&
          (Version.Minor > 5 || (Version.Minor == 5 && Version.Release >= 3)));
}

bool SetNamesGivesTableCollation(const TMyVersion& Version) noexcept {
  if (Version.Major < 4 || (Version.Major == 4 && Version.Minor == 0)) return false;
  // MariaDB 10.11 and MySQL 5.7 give true, MariaDB 11.0 and MySQL 8.0 false.
  return Version.IsMariaDB ? Version.Major < 11 : Version.Major < 8;
}

namespace {

struct TCharSetRow {
  std::string_view Name;
  int32_t Id;
  int32_t Width;
};

// Searched from the first row to the last.
constexpr TCharSetRow CharSets[] = {
    {"big5", 1, 2},      {"dec8", 3, 1},     {"cp850", 4, 1},     {"hp8", 6, 1},
    {"koi8r", 7, 1},     {"latin1", 8, 1},   {"latin2", 9, 1},    {"swe7", 10, 1},
    {"ascii", 11, 1},    {"ujis", 12, 3},    {"sjis", 13, 2},     {"hebrew", 16, 1},
    {"tis620", 18, 1},   {"euckr", 19, 2},   {"koi8u", 22, 1},    {"gb2312", 24, 2},
    {"greek", 25, 1},    {"cp1250", 26, 1},  {"gbk", 28, 2},      {"latin5", 30, 1},
    {"armscii8", 32, 1}, {"utf8", 33, 3},    {"ucs2", 35, 2},     {"cp866", 36, 1},
    {"keybcs2", 37, 1},  {"macce", 38, 1},   {"macroman", 39, 1}, {"cp852", 40, 1},
    {"latin7", 41, 1},   {"utf8mb4", 45, 4}, {"cp1251", 51, 1},   {"utf16", 54, 4},
    {"utf16le", 56, 4},  {"cp1256", 57, 1},  {"cp1257", 59, 1},   {"utf32", 60, 4},
    {"binary", 63, 1},   {"geostd8", 92, 1}, {"cp932", 95, 2},    {"eucjpms", 97, 3},
};
// Stops the build when a row is added or lost, until the count is changed as well.
static_assert(std::size(CharSets) == 40);

// The result points into the constant table, so it stays valid and must not be freed; null means
// not found.
const TCharSetRow* FindCharSet(std::string_view name) noexcept {
  if (name.empty()) return nullptr;
  for (const TCharSetRow& row : CharSets)
    if (row.Name == name) return &row;
  return nullptr;
}

}  // namespace

int32_t GetCharSetID(std::string_view CharSet) noexcept {
  const TCharSetRow* row = FindCharSet(CharSet);
  // No row has the number 0, so 0 clearly means unknown.
  return row ? row->Id : 0;
}

int32_t GetCharSetWidth(std::string_view CharSet) noexcept {
  const TCharSetRow* row = FindCharSet(CharSet);
  // An unknown name looks like a single-byte set here; GetCharSetID can tell the two apart.
  return row ? row->Width : 1;
}

std::string AnsiTextToCodePage(uint32_t CodePage, std::string_view Bytes) {
  const uint32_t ansi = GetACP();
  if (CodePage == ansi) return std::string(Bytes);
  const std::u16string text = CodePageToUnicode(ansi, Bytes);
  // The round trip is the test for real text: a byte that decodes to a replacement character comes
  // back as different bytes, and the input is then returned untouched.
  if (UnicodeToCodePage(ansi, text) != Bytes) return std::string(Bytes);
  return UnicodeToCodePage(CodePage, text);
}

uint32_t GetCharSetCodePage(std::string_view CharSet) noexcept {
  struct TRow {
    std::string_view Name;
    uint32_t CodePage;
  };
  // MySQL's latin1 is Windows-1252, its sjis the Windows code page 932.
  static constexpr TRow Rows[] = {
      {"utf8mb4", 65001},  {"utf8", 65001},   {"utf8mb3", 65001}, {"latin1", 1252},
      {"cp1251", 1251},    {"koi8r", 20866},  {"koi8u", 21866},   {"cp1250", 1250},
      {"cp1256", 1256},    {"cp1257", 1257},  {"latin2", 28592},  {"latin5", 28599},
      {"latin7", 28603},   {"greek", 28597},  {"hebrew", 28598},  {"cp850", 850},
      {"cp852", 852},      {"cp866", 866},    {"tis620", 874},    {"ascii", 20127},
      {"macroman", 10000}, {"macce", 10029},  {"sjis", 932},      {"cp932", 932},
      {"gbk", 936},        {"gb2312", 20936}, {"gb18030", 54936}, {"big5", 950},
      {"euckr", 51949},    {"ujis", 20932},   {"eucjpms", 51932},
  };
  // Sizes are compared first because std::equal takes its length from the row name and would read
  // past a shorter CharSet.
  for (const TRow& row : Rows)
    if (row.Name.size() == CharSet.size() &&
        std::equal(row.Name.begin(), row.Name.end(), CharSet.begin(), [](char a, char b) {
          // Only the caller's letter is lowered, so new rows must be written in lower case.
          // Folding A to Z by hand keeps the result independent of the locale.
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        }))
      return row.CodePage;
  // Sets such as binary, ucs2 and utf16 have a number in the other table but no row here, so they
  // end up at 0.
  return 0;
}

}  // namespace nx
