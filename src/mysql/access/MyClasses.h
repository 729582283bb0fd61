// The MySQL dialect of the SQL info, the MySQL table info, and routines of
// the MySQL access layer: text buffer conversions, qualified table names and
// database errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/NxAccess.h"
#include "mysql/access/MyParser.h"
#include "platform/DB.h"

namespace nx {

// ---------------------------------------------------------------------------
// TMySQLInfo
// ---------------------------------------------------------------------------

// Names are quoted with back quotes. A name counts as quoted when it is a
// well-formed quoted name in back quotes, double quotes or apostrophes (the
// quote character doubled inside); the two string forms are written back
// as back-quoted names, anything else is back-quoted with its back quotes
// doubled, so a name from outside always stays one identifier.
class TMySQLInfo : public TSQLInfo {
  NX_DECLARE_CLASS_META(TMySQLInfo, TSQLInfoClass)

 public:
  TMySQLInfo() = default;
  explicit TMySQLInfo(const TSQLParserClass* parserClass) : TSQLInfo(parserClass) {}

  char16_t LeftQuote() const override { return u'`'; }
  char16_t RightQuote() const override { return u'`'; }
  // True for SHOW.
  bool IsCursorSQLType(int32_t code) const override { return code == lxSHOW; }
  using TSQLInfo::Quote;
  std::u16string Quote(std::u16string_view value, char16_t leftQ, char16_t rightQ) const override;
  std::u16string UnQuote(std::u16string_view value) const override;
  bool IsQuoted(std::u16string_view value) const override;
  // db.table: the part before the full stop is the database, kept as the
  // catalog; the schema stays empty.
  void SplitObjectName(std::u16string_view name, TSQLObjectInfo& info) const override;
  void SplitObjectName(std::u16string_view name, std::u16string& dataBase,
                       std::u16string& objName) const;
  // Joins with a comma, whatever delimiter is asked for.
  std::u16string NamesFromList(const std::vector<std::u16string>& list, bool normalizedName,
                               std::u16string_view delimiter) const override;

 private:
  // The quote character of a well-formed quoted value, or 0.
  static char16_t QuotedWith(std::u16string_view value);
};

// The process-wide MySQL SQL info.
TMySQLInfo& MySQLInfo();

// ---------------------------------------------------------------------------
// TMyTableInfo
// ---------------------------------------------------------------------------

class TMySQLFieldDesc;

// A table of a MySQL record set, with its name qualified by its database.
class TMyTableInfo : public TNxTableInfo {
  NX_DECLARE_CLASS_META(TMyTableInfo, TTableInfoClassInfo)

 public:
  TMyTableInfo() = default;
  explicit TMyTableInfo(TNxTablesInfo* owner) : TNxTableInfo(owner) {}

  std::u16string GetTableNameFull() const override { return FTableNameFull; }
  void SetTableNameFull(const std::u16string& value) override { FTableNameFull = value; }

  TDateTime FMaxTimestamp = 0;
  std::u16string FTableNameFull;
  // The table's timestamp column that the server sets on update; not owned.
  TMySQLFieldDesc* FTimestampField = nullptr;
};

// ---------------------------------------------------------------------------
// Module routines
// ---------------------------------------------------------------------------

// database.table, each part quoted when it needs it; the table alone when
// database is empty or equals defaultDatabase (case-sensitive).
std::u16string GenerateTableName(std::u16string_view database, std::u16string_view tableName,
                                 std::u16string_view defaultDatabase);

// The conversions below write at most the destination's size: a text that
// does not fit gives its longest prefix of whole characters (a surrogate
// pair is never split). With addNull a terminating zero follows within the
// destination and is counted. The result is the number of bytes written.

// sourceLen UTF-8 bytes to UTF-16 in dest (destBytes bytes). With addNull
// an empty text gives a lone zero unit.
int32_t Utf8ToWs(void* dest, uint32_t destBytes, const void* source, uint32_t sourceLen,
                 bool addNull);
// sourceBytes / 2 UTF-16 units to the ANSI code page in dest (destLen bytes).
int32_t WsToAnsi(void* dest, uint32_t destLen, const void* source, uint32_t sourceBytes,
                 bool addNull);
// sourceLen bytes of the ANSI code page to UTF-16 in dest (destLen units).
int32_t AnsiToWs(void* dest, uint32_t destLen, const void* source, uint32_t sourceLen,
                 bool addNull);

// "%s: %s"
inline constexpr const char* SComponentErrorFmt = "%s: %s";

// Raises EDatabaseError with msg, prefixed by the component's name and ": "
// when a name is given.
[[noreturn]] void DatabaseError(std::string_view msg, std::string_view componentName = {});
[[noreturn]] void DatabaseErrorFmt(std::string_view componentName, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace nx
