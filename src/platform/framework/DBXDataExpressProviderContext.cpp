/*
 * Runs SQL with named parameters and returns the rows as a table in memory. ExecuteQuery rewrites
 * the names to markers, finds a value for each marker, then prepares, binds and executes a
 * command. A resulting reader is copied in full, columns first and then row by row, and the native
 * handles are closed before the caller gets the table. The context borrows its connection, which
 * must outlive it, and transaction calls go straight to that connection.
 */
#include "platform/framework/DBXDataExpressProviderContext.h"

#include <charconv>
#include <cstring>

#include "platform/FMTBcd.h"
#include "platform/SqlTimSt.h"

namespace nx {

// ---------------------------------------------------------------------------
// Named parameters
// ---------------------------------------------------------------------------

namespace {

// Digits count as a first character too, so ":1" is a parameter named "1". Letters outside ASCII
// end a name.
bool IsNameChar(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'$';
}

// The end of the quoted text that starts at i (one past its closing
// quote, or the end of the text when it is not closed).
size_t QuotedEnd(std::u16string_view s, size_t i) {
  // The caller must pass the position of an opening quote, since whatever stands at i is taken as
  // the closing character to look for.
  const char16_t quote = s[i];
  for (++i; i < s.size(); ++i) {
    // The character after a backslash is skipped, so \' does not close the text. Between backticks
    // a backslash is an ordinary character.
    if (s[i] == u'\\' && quote != u'`') {
      ++i;
    } else if (s[i] == quote) {
      // A doubled quote stands for one quote inside the text: for 'it''s' the pair at 3 and 4 is
      // stepped over and the result is 7, just past the last quote.
      if (i + 1 < s.size() && s[i + 1] == quote)
        ++i;
      else
        return i + 1;
    }
  }
  // The size is returned and not i, because a backslash as the last character moves i beyond the
  // end.
  return s.size();
}

// The end of the comment that starts at i, or i when none starts there.
size_t CommentEnd(std::u16string_view s, size_t i) {
  const auto lineEnd = [&](size_t from) {
    const size_t eol = s.find(u'\n', from);
    return eol == std::u16string_view::npos ? s.size() : eol;
  };
  if (s[i] == u'#') return lineEnd(i);
  // Two dashes need a blank, a control character or the end of the text after them. In "5--:N"
  // they are ordinary text, so :N is still found.
  if (s.substr(i, 2) == u"--" && (i + 2 == s.size() || s[i + 2] <= u' ')) return lineEnd(i);
  if (s.substr(i, 2) == u"/*") {
    const size_t close = s.find(u"*/", i + 2);
    return close == std::u16string_view::npos ? s.size() : close + 2;
  }
  return i;
}

}  // namespace

// Copies the text span by span and replaces names as it goes: "A=:ID OR B=:ID" becomes "A=? OR
// B=?" with the names ID and ID. Quotes and comments are tested before the colon, so a colon
// inside them is copied along with its span.
TDBXMarkedSql MarkNamedParameters(std::u16string_view sql) {
  TDBXMarkedSql marked;
  marked.Sql.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char16_t c = sql[i];
    size_t next = i + 1;
    if (c == u'\'' || c == u'"' || c == u'`') {
      next = QuotedEnd(sql, i);
    } else if (const size_t end = CommentEnd(sql, i); end > i) {
      next = end;
    } else if (c == u':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
      next = i + 1;
      while (next < sql.size() && IsNameChar(sql[next])) ++next;
      // For "A=:ID" i is 2 and next is 5, so the two characters from position 3 are taken, without
      // the colon.
      marked.Names.emplace_back(sql.substr(i + 1, next - i - 1));
      marked.Sql += u'?';
      i = next;
      continue;
    }
    marked.Sql.append(sql.substr(i, next - i));
    i = next;
  }
  return marked;
}

// ---------------------------------------------------------------------------
// Reading a reader into memory
// ---------------------------------------------------------------------------

namespace {

namespace T = TDBXDataTypes;

// Framework types the driver libraries report beyond the metadata codes.
constexpr int32_t FmtBcdType = 25;
constexpr int32_t WideMemoSubType = 32;

// What the library reports about a column, together with the buffers its values are fetched into.
// The buffers live as long as the copy, so their memory is reused from row to row.
struct TColumn {
  std::u16string Name;
  int32_t Type = 0;
  int32_t SubType = 0;
  int64_t Length = 0;
  std::vector<char> Buffer;       // ANSI texts
  std::vector<char16_t> Wide;     // wide texts
  std::vector<uint8_t> Bytes;     // blobs and bytes
};

// std::to_chars ignores the locale and writes the shortest text that reads back to the same value,
// so a float 0.1 gives "0.1". Calling it with the value's own type matters: the same float widened
// to double would show many more digits. 64 characters are ample for the types used here, so the
// result is not tested for overflow.
template <class V>
std::u16string NumberText(V value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return AnsiToUnicode(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Drains one reader into a table. It borrows the connection and the reader, closes neither, and is
// meant for a single Copy, as the reader moves forward while it is read.
class TReaderCopy {
 public:
  TReaderCopy(TDBXConnection& connection, DBXHandle reader)
      : FConnection(connection), F(connection.Functions()), FReader(reader) {}

  TDBXTablePtr Copy() {
    int32_t count = 0;
    Check(F.DBXReader_GetColumnCount(FReader, &count), "DBXReader_GetColumnCount");
    TDBXColumnSet columnSet;
    FColumns.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      TColumn& c = FColumns[static_cast<size_t>(i)];
      char16_t name[1024] = {};
      int64_t precision = 0;
      int32_t scale = 0, flags = 0;
      Check(F.DBXReader_GetColumnMetadata(FReader, i, name, &c.Type, &c.SubType, &c.Length,
                                          &precision, &scale, &flags),
            "DBXReader_GetColumnMetadata");
      c.Name = name;
      // The table's size is 32 bits wide, so a length that is not positive or not below INT32_MAX
      // is given as 0 there. c.Length keeps the reported value, which sizes the text buffers.
      const int32_t size = c.Length > 0 && c.Length < INT32_MAX ? static_cast<int32_t>(c.Length) : 0;
      columnSet.push_back({c.Name, c.Type, size});
    }
    auto table = std::make_unique<TDBXMemoryTable>(u"Result", std::move(columnSet));
    for (;;) {
      const DBXResult r = F.DBXReader_Next(FReader);
      // The end of the rows must be tested before Check, which raises for any result other than
      // DBX_OK.
      if (r == DBX_EOF) break;
      Check(r, "DBXReader_Next");
      TDBXMemoryTable::TRow row(FColumns.size());
      for (int32_t i = 0; i < count; ++i) Read(i, row[static_cast<size_t>(i)]);
      table->AddRow(std::move(row));
    }
    return table;
  }

 private:
  void Check(DBXResult result, const char* call) const { FConnection.Check(result, FReader, call); }

  // Fetches one value with the getter that fits the column's type. The getter fills isNull, done
  // stores the value when it is not null, and the last line stores the null for those types.
  void Read(int32_t ordinal, TDBXWritableValue& out) {
    TColumn& c = FColumns[static_cast<size_t>(ordinal)];
    int32_t isNull = 0;
    const auto done = [&](auto&& set) {
      if (!isNull) set();
    };
    switch (c.Type) {
      case T::AnsiStringType: {
        // Room for the longest UTF-8 form of Length characters.
        c.Buffer.assign(static_cast<size_t>(c.Length) * 4 + 2, '\0');
        Check(F.DBXRow_GetString(FReader, ordinal, c.Buffer.data(), &isNull), "DBXRow_GetString");
        done([&] { out.SetString(AnsiToUnicode(c.Buffer.data())); });
        break;
      }
      case T::WideStringType: {
        // Two units per character leave room for surrogate pairs, and two more for the terminator:
        // a length of 10 gives 22 units. Refilling with zeros clears what the previous row left.
        c.Wide.assign(static_cast<size_t>(c.Length) * 2 + 2, u'\0');
        Check(F.DBXRow_GetWideString(FReader, ordinal, c.Wide.data(), &isNull),
              "DBXRow_GetWideString");
        done([&] { out.SetString(std::u16string(c.Wide.data())); });
        break;
      }
      case T::BooleanType: {
        int32_t v = 0;
        Check(F.DBXRow_GetBoolean(FReader, ordinal, &v, &isNull), "DBXRow_GetBoolean");
        done([&] { out.SetBoolean(v != 0); });
        break;
      }
      case T::Int8Type: {
        int8_t v = 0;
        Check(F.DBXRow_GetInt8(FReader, ordinal, &v, &isNull), "DBXRow_GetInt8");
        done([&] { out.SetInt64(v); });
        break;
      }
      case T::UInt8Type: {
        uint8_t v = 0;
        Check(F.DBXRow_GetUInt8(FReader, ordinal, &v, &isNull), "DBXRow_GetUInt8");
        done([&] { out.SetInt64(v); });
        break;
      }
      case T::Int16Type:
      case T::UInt16Type: {
        int16_t v = 0;
        Check(F.DBXRow_GetInt16(FReader, ordinal, &v, &isNull), "DBXRow_GetInt16");
        // One signed getter serves both types. An unsigned 65535 arrives as -1, and the cast to
        // uint16_t restores it before widening.
        done([&] { out.SetInt64(c.Type == T::UInt16Type ? int64_t{static_cast<uint16_t>(v)} : v); });
        break;
      }
      case T::Int32Type:
      case T::UInt32Type: {
        int32_t v = 0;
        Check(F.DBXRow_GetInt32(FReader, ordinal, &v, &isNull), "DBXRow_GetInt32");
        // As with 16 bits, the cast must come before the widening: -1 becomes 4294967295 in an
        // unsigned column.
        done([&] { out.SetInt64(c.Type == T::UInt32Type ? int64_t{static_cast<uint32_t>(v)} : v); });
        break;
      }
      case T::Int64Type:
      case T::UInt64Type: {
        int64_t v = 0;
        Check(F.DBXRow_GetInt64(FReader, ordinal, &v, &isNull), "DBXRow_GetInt64");
        // An unsigned value beyond the signed range stays exact as text.
        done([&] {
          // A negative v in an unsigned column is a value of 2^63 or more: -1 is stored as
          // "18446744073709551615". One column can therefore hold both integers and texts.
          if (c.Type == T::UInt64Type && v < 0)
            out.SetString(NumberText(static_cast<uint64_t>(v)));
          else
            out.SetInt64(v);
        });
        break;
      }
      case T::DoubleType: {
        double v = 0;
        Check(F.DBXRow_GetDouble(FReader, ordinal, &v, &isNull), "DBXRow_GetDouble");
        done([&] { out.SetString(NumberText(v)); });
        break;
      }
      case T::SingleType: {
        float v = 0;
        Check(F.DBXRow_GetSingle(FReader, ordinal, &v, &isNull), "DBXRow_GetSingle");
        done([&] { out.SetString(NumberText(v)); });
        break;
      }
      case T::BcdType:
      case FmtBcdType: {
        DBXBcd v{};
        Check(F.DBXRow_GetBcd(FReader, ordinal, &v, &isNull), "DBXRow_GetBcd");
        done([&] {
          TBcd bcd;
          // The bytes are copied from the library's struct to the framework's, which relies on
          // both having the same layout. The assertion catches a difference in size, but not in
          // the order of fields.
          static_assert(sizeof bcd == sizeof v);
          std::memcpy(&bcd, &v, sizeof bcd);
          out.SetString(AnsiToUnicode(BcdToStr(bcd, true)));
        });
        break;
      }
      case T::DateType:
      case T::TimeType: {
        int32_t v = 0;
        if (c.Type == T::DateType)
          Check(F.DBXRow_GetDate(FReader, ordinal, &v, &isNull), "DBXRow_GetDate");
        else
          Check(F.DBXRow_GetTime(FReader, ordinal, &v, &isNull), "DBXRow_GetTime");
        done([&] {
          // A date arrives as a day count, which DateDelta shifts to the day count of TDateTime. A
          // time arrives in milliseconds and becomes a fraction of a day: 43200000 gives 0.5,
          // which is noon.
          const TDateTime dt = c.Type == T::DateType ? static_cast<TDateTime>(v - DateDelta)
                                                     : static_cast<TDateTime>(v) / MSecsPerDay;
          const std::u16string text = SQLTimeStampToStr(DateTimeToSQLTimeStamp(dt));
          // The full text has the date in its first 10 characters and the time from position 11,
          // so the separator between them is dropped.
          out.SetString(c.Type == T::DateType ? text.substr(0, 10) : text.substr(11));
        });
        break;
      }
      case T::TimeStampType: {
        DBXSQLTimeStamp v{};
        Check(F.DBXRow_GetTimeStamp(FReader, ordinal, &v, &isNull), "DBXRow_GetTimeStamp");
        done([&] {
          TSQLTimeStamp ts;
          static_assert(sizeof ts == sizeof v);
          std::memcpy(&ts, &v, sizeof ts);
          out.SetString(SQLTimeStampToStr(ts));
        });
        break;
      }
      case T::BlobType:
      case T::BytesType:
      case T::VarBytesType:
        // ReadBytes stores its own nulls, and isNull stays 0 here, so the line after the switch
        // leaves its result alone.
        ReadBytes(ordinal, c, out);
        break;
      default:
        // Types are looked at when a value is read, so an unreadable column ends the whole copy at
        // the first row, while a result without rows still gives its table.
        throw TDBXError(Format(SColumnTypeNotReadable, UnicodeToAnsi(c.Name).c_str(), c.Type));
    }
    if (isNull) out.SetNull();
  }

  // Blobs and byte columns as text: a wide memo as UTF-16, everything else
  // as 8-bit text.
  void ReadBytes(int32_t ordinal, TColumn& c, TDBXWritableValue& out) {
    // Two calls are needed, the first for the length that sizes the buffer and the second for the
    // data. Either may report a null.
    int32_t isNull = 0;
    int64_t length = 0;
    Check(F.DBXRow_GetByteLength(FReader, ordinal, &length, &isNull), "DBXRow_GetByteLength");
    if (isNull) {
      out.SetNull();
      return;
    }
    // Variable bytes arrive after their 16-bit length.
    const int64_t prefix = c.Type == T::VarBytesType ? 2 : 0;
    // Five variable bytes need 2 + 5, plus one spare, so 8 bytes are allocated and the data starts
    // at 2. The spare byte keeps the buffer from being empty when the length is 0.
    c.Bytes.assign(static_cast<size_t>(length + prefix) + 1, 0);
    int64_t read = 0;
    Check(F.DBXRow_GetBytes(FReader, ordinal, 0, c.Bytes.data(), length + prefix, 0, length, &read,
                            &isNull),
          "DBXRow_GetBytes");
    if (isNull) {
      out.SetNull();
      return;
    }
    // The count reported as read is held between 0 and length, so a count of 7 that includes the
    // prefix of a 5-byte value still gives 5.
    const auto n = static_cast<size_t>(std::max<int64_t>(0, std::min(read, length)));
    const uint8_t* data = c.Bytes.data() + prefix;
    if (c.Type == T::BlobType && c.SubType == WideMemoSubType) {
      // An odd last byte is dropped: 7 bytes give 3 units.
      std::u16string text(n / 2, u'\0');
      std::memcpy(text.data(), data, text.size() * 2);
      out.SetString(std::move(text));
    } else {
      out.SetString(AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(data), n)));
    }
  }

  TDBXConnection& FConnection;
  const TDBXFlatFunctions& F;
  DBXHandle FReader;
  std::vector<TColumn> FColumns;
};

}  // namespace

// ---------------------------------------------------------------------------
// TDBXDataExpressProviderContext
// ---------------------------------------------------------------------------

TDBXTablePtr TDBXDataExpressProviderContext::ExecuteQuery(
    const std::u16string& sql, const std::vector<std::u16string>& parameterNames,
    const std::vector<TDBXParameterValue>& parameterValues) {
  const TDBXMarkedSql marked = MarkNamedParameters(sql);
  // The value of each marker, found before anything is sent.
  std::vector<const TDBXParameterValue*> values;
  // Values are matched by name, and the first match wins. The two lists are paired by index, and
  // surplus entries of the longer one are ignored. The pointers refer into parameterValues, which
  // is not changed during the call.
  for (const std::u16string& name : marked.Names) {
    const TDBXParameterValue* value = nullptr;
    for (size_t i = 0; i < parameterNames.size() && i < parameterValues.size(); ++i)
      if (CompareText(parameterNames[i], name) == 0) {
        value = &parameterValues[i];
        break;
      }
    if (value == nullptr) throw TDBXError(Format(SParameterWithoutValue, UnicodeToAnsi(name).c_str()));
    values.push_back(value);
  }

  const TDBXFlatFunctions& f = FConnection.Functions();
  DBXHandle command = FConnection.CreateCommand();
  const TDBXHandleGuard commandGuard(f, command);
  const auto check = [&](DBXResult result, const char* call) {
    FConnection.Check(result, command, call);
  };
  check(f.DBXCommand_Prepare(command, marked.Sql.c_str(), static_cast<int32_t>(values.size())),
        "DBXCommand_Prepare");
  for (size_t i = 0; i < values.size(); ++i) {
    const auto ordinal = static_cast<int32_t>(i);
    const TDBXParameterValue& value = *values[i];
    // The size counts UTF-16 units without the terminator. A null has size 0 but still gets its
    // parameter type set before it is bound.
    const int64_t size = value ? static_cast<int64_t>(value->size()) : 0;
    check(f.DBXParameterRow_SetParameterType(command, ordinal, marked.Names[i].c_str(), 0, 1,
                                             T::WideStringType, 0, size, 0, 0),
          "DBXParameterRow_SetParameterType");
    if (value)
      check(f.DBXWritableRow_SetWideString(command, ordinal, value->c_str(), size),
            "DBXWritableRow_SetWideString");
    else
      check(f.DBXWritableRow_SetNull(command, ordinal), "DBXWritableRow_SetNull");
  }
  DBXHandle reader = nullptr;
  check(f.DBXCommand_Execute(command, &reader), "DBXCommand_Execute");
  if (reader == nullptr) return nullptr;
  // Declared after the command's guard and so destroyed first: the reader is closed before its
  // command, also when the copy raises.
  const TDBXHandleGuard readerGuard(f, reader);
  return TReaderCopy(FConnection, reader).Copy();
}

std::u16string TDBXDataExpressProviderContext::GetVendorProperty(const std::u16string& name) {
  return FConnection.GetVendorProperty(name);
}

// Uses the connection's default isolation level, and raises if a transaction is already active.
void TDBXDataExpressProviderContext::StartTransaction() {
  FConnection.BeginTransaction();
}

void TDBXDataExpressProviderContext::Commit() {
  FConnection.Commit();
}

void TDBXDataExpressProviderContext::Rollback() {
  FConnection.Rollback();
}

}  // namespace nx
