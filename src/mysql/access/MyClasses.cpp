// The MySQL SQL info and the module routines of the MySQL access layer.
#include "mysql/access/MyClasses.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Utf8.h"

namespace nx {

// Recognises, strips and rewrites quoted MySQL names, builds qualified table names, converts text
// between caller-supplied buffers and raises database errors. QuotedWith classifies a name by its
// quote character, and IsQuoted, UnQuote and Quote all act on its answer. The three buffer
// conversions first work out the destination's room with TextRoom, write nothing when there is
// none, and otherwise return bytes, not characters. DatabaseErrorFmt formats its text and hands it
// to DatabaseError, which throws.
NX_DEFINE_CLASS_META(TMySQLInfo, TSQLInfo, TSQLInfoClass)
NX_DEFINE_CLASS_META(TMyTableInfo, TNxTableInfo, TTableInfoClassInfo)

// ---------------------------------------------------------------------------
// TMySQLInfo
// ---------------------------------------------------------------------------

TMySQLInfo& MySQLInfo() {
  // Built on the first call, which C++ makes thread-safe; every caller shares this one mutable
  // object.
  static TMySQLInfo info;
  return info;
}

char16_t TMySQLInfo::QuotedWith(std::u16string_view value) {
  for (char16_t q : {u'`', u'"', u'\''})
    if (IsWellQuoted(value, q, q)) return q;
  return 0;
}

bool TMySQLInfo::IsQuoted(std::u16string_view value) const {
  return QuotedWith(value) != 0;
}

std::u16string TMySQLInfo::UnQuote(std::u16string_view value) const {
  char16_t q = QuotedWith(value);
  return q != 0 ? UnQuoteWith(value, q) : std::u16string(value);
}

std::u16string TMySQLInfo::Quote(std::u16string_view value, char16_t leftQ, char16_t rightQ) const {
  // Example with back quotes asked for: 'a''b' is unquoted to a'b and comes back as `a'b`. A
  // back-quoted value is returned as it is, whatever leftQ and rightQ are.
  switch (QuotedWith(value)) {
    case u'`':
      return std::u16string(value);
    case u'"':
    case u'\'':
      // MySQL reads these as strings: the name goes between back quotes.
      return QuoteWith(UnQuoteWith(value, value[0]), leftQ, rightQ);
    default:
      return QuoteWith(value, leftQ, rightQ);
  }
}

void TMySQLInfo::SplitObjectName(std::u16string_view name, TSQLObjectInfo& info) const {
  TSQLInfo::SplitObjectName(name, info);
  info.Catalog = std::move(info.Schema);
  // A moved-from string has an unspecified value, so the schema has to be emptied explicitly.
  info.Schema.clear();
}

void TMySQLInfo::SplitObjectName(std::u16string_view name, std::u16string& dataBase,
                                 std::u16string& objName) const {
  TSQLObjectInfo info;
  // The base version is named on purpose: it leaves the database in Schema, whereas this class's
  // override would have moved it to Catalog and dataBase would come out empty.
  TSQLInfo::SplitObjectName(name, info);
  dataBase = std::move(info.Schema);
  objName = std::move(info.Name);
}

std::u16string TMySQLInfo::NamesFromList(const std::vector<std::u16string>& list,
                                         bool normalizedName,
                                         std::u16string_view /*delimiter*/) const {
  return TSQLInfo::NamesFromList(list, normalizedName, u",");
}

// ---------------------------------------------------------------------------
// Module routines
// ---------------------------------------------------------------------------

std::u16string GenerateTableName(std::u16string_view database, std::u16string_view tableName,
                                 std::u16string_view defaultDatabase) {
  const TMySQLInfo& info = MySQLInfo();
  if (!database.empty() && database != defaultDatabase)
    return info.QuoteIfNeed(database) + u"." + info.QuoteIfNeed(tableName);
  return info.QuoteIfNeed(tableName);
}

namespace {

// Destinations may be unaligned record slots.
inline void PutUnit(void* dest, size_t index, char16_t unit) noexcept {
  std::memcpy(static_cast<uint8_t*>(dest) + index * 2, &unit, 2);
}

// The room for text in a destination of cap characters, or -1 when not even
// the terminator fits.
inline int64_t TextRoom(uint32_t cap, bool addNull) noexcept {
  // Widened to signed before subtracting: a cap of 0 with addNull gives -1, where unsigned
  // arithmetic would wrap to a huge room.
  return addNull ? static_cast<int64_t>(cap) - 1 : static_cast<int64_t>(cap);
}

// The longest prefix of text, in whole characters, with at most room units.
inline size_t WholeUnits(std::u16string_view text, size_t room) noexcept {
  if (text.size() <= room) return text.size();
  // The cut would separate a surrogate pair, so its first half goes too: "a" plus a pair with room
  // 2 gives 1.
  if (room > 0 && utf8::IsHighSurrogate(text[room - 1])) --room;
  return room;
}

}  // namespace

int32_t Utf8ToWs(void* dest, uint32_t destBytes, const void* source, uint32_t sourceLen,
                 bool addNull) {
  int64_t room = TextRoom(destBytes / 2, addNull);
  if (dest == nullptr || room < 0) return 0;
  size_t count = 0;
  if (source != nullptr && sourceLen > 0) {
    // The callback cannot stop the decoder, so this flag drops everything after the first
    // character that does not fit; otherwise a shorter later one could still slip in.
    bool full = false;
    utf8::DecodeUtf8(static_cast<const uint8_t*>(source), sourceLen, [&](char16_t unit) {
      if (full) return;
      // A high surrogate is written only with room for its pair.
      size_t need = utf8::IsHighSurrogate(unit) ? 2 : 1;
      if (static_cast<int64_t>(count + need) > room) {
        full = true;
        return;
      }
      PutUnit(dest, count++, unit);
    });
  }
  if (addNull) PutUnit(dest, count++, 0);
  return static_cast<int32_t>(count * 2);
}

int32_t WsToAnsi(void* dest, uint32_t destLen, const void* source, uint32_t sourceBytes,
                 bool addNull) {
  int64_t room = TextRoom(destLen, addNull);
  if (dest == nullptr || room < 0) return 0;
  std::u16string text(sourceBytes / 2, u'\0');
  if (source != nullptr && !text.empty()) std::memcpy(text.data(), source, text.size() * 2);
  std::string ansi = UnicodeToAnsi(text);
  if (static_cast<int64_t>(ansi.size()) > room) {
    // The longest prefix whose conversion fits (the whole text does not),
    // then cut back to whole characters.
    size_t lo = 0;
    // Invariant: the first lo units fit once converted, the first hi do not. With four characters
    // of two bytes each and room 5, mid 2 (4 bytes) raises lo to 2, mid 3 (6 bytes) lowers hi to
    // 3, and the search ends with lo at 2.
    size_t hi = text.size();
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      if (static_cast<int64_t>(UnicodeToAnsi(std::u16string_view(text).substr(0, mid)).size()) <=
          room)
        lo = mid;
      else
        hi = mid;
    }
    ansi = UnicodeToAnsi(std::u16string_view(text).substr(0, WholeUnits(text, lo)));
  }
  std::memcpy(dest, ansi.data(), ansi.size());
  size_t written = ansi.size();
  if (addNull) static_cast<char*>(dest)[written++] = '\0';
  return static_cast<int32_t>(written);
}

int32_t AnsiToWs(void* dest, uint32_t destLen, const void* source, uint32_t sourceLen,
                 bool addNull) {
  // destLen counts UTF-16 units here, not bytes as in Utf8ToWs, so it is not halved; the result is
  // still in bytes.
  int64_t room = TextRoom(destLen, addNull);
  if (dest == nullptr || room < 0) return 0;
  std::u16string text;
  if (source != nullptr && sourceLen > 0)
    text = AnsiToUnicode(std::string_view(static_cast<const char*>(source), sourceLen));
  size_t count = WholeUnits(text, static_cast<size_t>(room));
  std::memcpy(dest, text.data(), count * 2);
  if (addNull) PutUnit(dest, count++, 0);
  return static_cast<int32_t>(count * 2);
}

void DatabaseError(std::string_view msg, std::string_view componentName) {
  if (componentName.empty()) throw EDatabaseError(std::string(msg));
  throw EDatabaseError(
      Format(SComponentErrorFmt, std::string(componentName).c_str(), std::string(msg).c_str()));
}

void DatabaseErrorFmt(std::string_view componentName, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // Measuring consumes an argument list, so it runs on a copy and args stays fresh for the real
  // formatting.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // n leaves out the terminator; a negative n (a formatting failure) gives an empty message, and
  // the error is still raised.
  std::string msg(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(msg.data(), msg.size() + 1, fmt, args);
  // Must come before DatabaseError, which throws and never returns here.
  va_end(args);
  DatabaseError(msg, componentName);
}

}  // namespace nx
