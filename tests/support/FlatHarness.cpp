/*
 * Drives the driver's flat C functions for tests and turns results into text that can be compared.
 * A session loads the driver and then connects; each run creates a command, prepares it, binds the
 * parameters, executes it, and reads either all rows or the affected row count. Result codes go
 * through Check, which raises EFlatError with the message held by the handle concerned. Handles
 * are closed in the reverse of the order in which they were opened, also when a step fails. The
 * remaining functions build the connection properties for the different modes and print tables.
 */
#include "support/FlatHarness.h"

#include <charconv>
#include <cstring>

#include "platform/FMTBcd.h"
#include "platform/SysUtils.h"
#include "support/ServerEnv.h"

namespace nx::test {

namespace {

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// Two digits per byte, high half first: the bytes 10 and 255 give 0x0AFF. No bytes give just 0x.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Without a given precision to_chars writes the shortest text that reads back as the same value,
// independent of the locale. The type matters: a float 0.1 prints as 0.1, but widened to double it
// would show extra digits. No terminator is written, hence the end pointer.
template <class T>
std::string Number(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Day 1 is 1 January of year 1.
std::string DateText(int32_t Days) {
  // Days since 1 March of year 0, then the civil date.
  int64_t z = static_cast<int64_t>(Days) - 1 + 306;
  // An era is 400 years or 146097 days. Division rounds toward zero, so a negative z is shifted
  // first to round down; doe then stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era,
  // 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counting years from March puts the leap day last, and the month lengths then follow a pattern
  // of 153 days per five months. Day 1 has z = 306, so doy = 306, mp = 10, d = 1 and m = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year: for day 1 this turns year 0 into year 1.
  if (m <= 2) ++y;
  return Format("%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
}

// Milliseconds appear only when they are not zero: 3723004 gives 01:02:03.004 and 3723000 gives
// 01:02:03. Hours are not reduced to a day, so 90000000 gives 25:00:00.
std::string TimeText(int64_t Ms) {
  std::string s = Format("%02lld:%02lld:%02lld", static_cast<long long>(Ms / 3600000),
                         static_cast<long long>(Ms / 60000 % 60),
                         static_cast<long long>(Ms / 1000 % 60));
  if (Ms % 1000 != 0) s += Format(".%03lld", static_cast<long long>(Ms % 1000));
  return s;
}

}  // namespace

// NX_DRIVER_LIBRARY has to expand to a string; without it a plain file name is used.
std::string DriverLibraryPath() {
#ifdef NX_DRIVER_LIBRARY
  return NX_DRIVER_LIBRARY;
#else
  return "libdbexpqel41.so";
#endif
}

// The code and message are also kept apart from the combined text, so a test can compare them
// directly. An empty message leaves out the colon.
EFlatError::EFlatError(const std::string& Call, int32_t ACode, const std::string& AMessage)
    : std::runtime_error(Call + " failed with " + std::to_string(ACode) +
                         (AMessage.empty() ? std::string() : ": " + AMessage)),
      Code(ACode),
      Message(AMessage) {}

// Fails quietly with an empty text, because it runs while another error is being reported and an
// exception here would hide that error's code.
std::string FlatErrorMessage(const TDBXFlatFunctions& F, DBXHandle Handle) {
  int32_t length = 0;
  if (Handle == nullptr || F.DBXBase_GetErrorMessageLength(Handle, &length) != DBX_OK ||
      length <= 0)
    return {};
  // One unit more than the length leaves room for the terminator; the text is then cut at the
  // first zero.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  if (F.DBXBase_GetErrorMessage(Handle, text.data()) != DBX_OK) return {};
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return UnicodeToAnsi(text);
}

// The message is read from Handle, so callers pass the object the call worked on, or null where
// none exists yet. It is fetched only after a failure.
void Check(const TDBXFlatFunctions& F, const char* Call, DBXResult Code, DBXHandle Handle) {
  if (Code != DBX_OK) throw EFlatError(Call, Code, FlatErrorMessage(F, Handle));
}

// Stores pointers into the given strings, not copies. The vector must outlive this object and stay
// unchanged, which is why callers keep it in a named variable instead of passing a temporary.
TFlatPairs::TFlatPairs(const std::vector<std::pair<std::u16string, std::u16string>>& Pairs) {
  for (const auto& [name, value] : Pairs) {
    Names.push_back(name.c_str());
    Values.push_back(value.c_str());
  }
}

std::vector<std::pair<std::u16string, std::u16string>> DriverProperties(TFlatMode Mode) {
  const char16_t* func = Mode == TFlatMode::Direct     ? u"getSQLDriverMySQLDirect"
                         : Mode == TFlatMode::Embedded ? u"getSQLDriverMySQLEmbedded"
                                                       : u"getSQLDriverMySQL";
  // Direct mode gets the same client library name as Client mode; only Embedded names the server
  // library.
  return {{u"GetDriverFunc", func},
          {u"LibraryName", U(DriverLibraryPath())},
          {u"VendorLib", Mode == TFlatMode::Embedded ? u"libmariadbd.so.19" : u"libmariadb.so.3"},
          {u"DriverPackageLoader", u"TDBXDynalinkDriverLoader,DBXKorvelMySqlDriver280.bpl"}};
}

std::vector<std::pair<std::u16string, std::u16string>> ConnectProperties(
    const TFlatConnectOptions& Options) {
  std::vector<std::pair<std::u16string, std::u16string>> p;
  if (Options.Mode == TFlatMode::Embedded) {
    // The data folder also serves for temporary files when no other is given.
    const std::string tmp = Options.TmpDir.empty() ? Options.DataDir : Options.TmpDir;
    // With a host name the server name is the database.
    if (!Options.Database.empty()) p.emplace_back(u"HostName", u"localhost");
    p.emplace_back(u"Database", U(Options.Database));
    p.emplace_back(u"User_Name", U(Options.User.empty() ? "root" : Options.User));
    p.emplace_back(u"Password", u"");
    // The quotes hold the line breaks, which separate the server options, inside one Params value.
    // The server accepts --no-defaults only as its first option; it keeps option files on the
    // machine from changing the test.
    p.emplace_back(u"Custom String", U("Params=\"--no-defaults\n--datadir=" + Options.DataDir +
                                       "\n--tmpdir=" + tmp + "\n--character-set-server=utf8mb4\""));
  } else {
    // Host and port travel together in one property, as in localhost:3306.
    p.emplace_back(u"HostName", U(Options.Host + ":" + std::to_string(Options.Port)));
    p.emplace_back(u"Database", U(Options.Database));
    p.emplace_back(u"User_Name", U(Options.User));
    p.emplace_back(u"Password", U(Options.Password));
  }
  // The caller's properties are added last and without looking for duplicates, so a name already
  // set above would occur twice.
  p.insert(p.end(), Options.Properties.begin(), Options.Properties.end());
  return p;
}

TFlatSession::TFlatSession(const TDBXFlatFunctions& AF, const TFlatConnectOptions& Options)
    : F(AF) {
  const auto driverProperties = DriverProperties(Options.Mode);
  TFlatPairs driverProps(driverProperties);
  Check(F, "DBXLoader_GetDriver",
        F.DBXLoader_GetDriver(driverProps.Count(), driverProps.Names.data(),
                              driverProps.Values.data(), nullptr, &Driver),
        nullptr);
  // The destructor does not run when a constructor throws, so whatever has been opened by then is
  // closed here, the connection before its driver.
  try {
    Check(F, "DBXDriver_CreateConnection", F.DBXDriver_CreateConnection(Driver, &Connection),
          nullptr);
    const auto properties = ConnectProperties(Options);
    TFlatPairs props(properties);
    Check(F, "DBXConnection_Connect",
          F.DBXConnection_Connect(Connection, props.Count(), props.Names.data(),
                                  props.Values.data()),
          Connection);
  } catch (...) {
    if (Connection != nullptr) F.DBXBase_Close(Connection);
    F.DBXBase_Close(Driver);
    throw;
  }
}

TFlatSession::~TFlatSession() {
  // The connection was created from the driver and so has to go first.
  F.DBXBase_Close(Connection);
  F.DBXBase_Close(Driver);
}

TFlatRun TFlatSession::Run(const std::u16string& SQL, const std::vector<TFlatValue>& Params) {
  DBXHandle command = nullptr;
  Check(F, "DBXConnection_CreateCommand",
        F.DBXConnection_CreateCommand(Connection, u"Dbx.SQL", &command), Connection);
  // Closes the command on every way out of the function, including exceptions. The reader below is
  // closed explicitly before that happens.
  struct TCloser {
    const TDBXFlatFunctions& F;
    DBXHandle H;
    ~TCloser() { F.DBXBase_Close(H); }
  } closer{F, command};
  Check(F, "DBXCommand_Prepare",
        F.DBXCommand_Prepare(command, SQL.c_str(), static_cast<int32_t>(Params.size())), command);
  // Parameters are bound as text whatever the column type. An absent value is still declared, with
  // length 0, and then set to null; an empty string is bound as a real value.
  for (size_t i = 0; i < Params.size(); ++i) {
    const auto ordinal = static_cast<int32_t>(i);
    const std::u16string value = Params[i] ? U(*Params[i]) : std::u16string();
    Check(F, "DBXParameterRow_SetParameterType",
          F.DBXParameterRow_SetParameterType(command, ordinal, u"", 0, 1, 26, 0,
                                             static_cast<int64_t>(value.size()), 0, 0),
          command);
    if (Params[i])
      Check(F, "DBXWritableRow_SetWideString",
            F.DBXWritableRow_SetWideString(command, ordinal, value.c_str(),
                                           static_cast<int64_t>(value.size())),
            command);
    else
      Check(F, "DBXWritableRow_SetNull", F.DBXWritableRow_SetNull(command, ordinal), command);
  }
  DBXHandle reader = nullptr;
  Check(F, "DBXCommand_Execute", F.DBXCommand_Execute(command, &reader), command);
  TFlatRun run;
  // A null reader means the statement produced no result set, and only then is the affected row
  // count asked for.
  if (reader != nullptr) {
    run.HasReader = true;
    try {
      run.Table = ReadAll(F, reader);
    } catch (...) {
      // A failed read must not leave the reader open while the command is being closed.
      F.DBXBase_Close(reader);
      throw;
    }
    F.DBXBase_Close(reader);
  } else {
    Check(F, "DBXCommand_GetRowsAffected", F.DBXCommand_GetRowsAffected(command, &run.RowsAffected),
          command);
  }
  return run;
}

std::vector<TFlatColumn> ReadColumns(const TDBXFlatFunctions& F, DBXHandle Reader) {
  int32_t count = 0;
  Check(F, "DBXReader_GetColumnCount", F.DBXReader_GetColumnCount(Reader, &count), Reader);
  std::vector<TFlatColumn> columns(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TFlatColumn& c = columns[static_cast<size_t>(i)];
    // Cleared anew for each column, with room for 1023 units and the terminator.
    char16_t name[1024] = {};
    Check(F, "DBXReader_GetColumnMetadata",
          F.DBXReader_GetColumnMetadata(Reader, i, name, &c.Type, &c.SubType, &c.Length,
                                        &c.Precision, &c.Scale, &c.Flags),
          Reader);
    c.Name = UnicodeToAnsi(name);
  }
  return columns;
}

// Picks the getter by column type and formats the value as text. The null flag is looked at last
// for most types: a null may first be formatted from its zero value, and that text is then thrown
// away.
TFlatValue ReadValue(const TDBXFlatFunctions& F, DBXHandle R, int32_t Ordinal,
                     const TFlatColumn& Column) {
  int32_t isNull = 0;
  auto check = [&](const char* call, DBXResult code) { Check(F, call, code, R); };
  std::string text;
  switch (Column.Type) {
    case 1: {  // ANSI string
      // The buffer follows the column's declared length, with room to spare for the terminator,
      // where the text is cut.
      std::string buf(static_cast<size_t>(Column.Length) + 2, '\0');
      check("DBXRow_GetString", F.DBXRow_GetString(R, Ordinal, buf.data(), &isNull));
      text = buf.c_str();
      break;
    }
    case 26: {  // wide string
      std::u16string buf(static_cast<size_t>(Column.Length) + 2, u'\0');
      check("DBXRow_GetWideString", F.DBXRow_GetWideString(R, Ordinal, buf.data(), &isNull));
      text = UnicodeToAnsi(buf.c_str());
      break;
    }
    case 2: {
      int32_t v = 0;
      check("DBXRow_GetDate", F.DBXRow_GetDate(R, Ordinal, &v, &isNull));
      text = DateText(v);
      break;
    }
    case 10: {
      int32_t v = 0;
      check("DBXRow_GetTime", F.DBXRow_GetTime(R, Ordinal, &v, &isNull));
      text = TimeText(v);
      break;
    }
    case 24: {
      DBXSQLTimeStamp v{};
      check("DBXRow_GetTimeStamp", F.DBXRow_GetTimeStamp(R, Ordinal, &v, &isNull));
      // The time parts are combined into milliseconds so that TimeText can format them: 1, 2, 3
      // and Fractions 4 give 3723004.
      text = Format("%04d-%02u-%02u %s", v.Year, v.Month, v.Day,
                    TimeText((v.Hour * 3600 + v.Minute * 60 + v.Second) * 1000LL + v.Fractions)
                        .c_str());
      break;
    }
    case 4: {
      int32_t v = 0;
      check("DBXRow_GetBoolean", F.DBXRow_GetBoolean(R, Ordinal, &v, &isNull));
      text = v != 0 ? "True" : "False";
      break;
    }
    case 28: {
      int8_t v = 0;
      check("DBXRow_GetInt8", F.DBXRow_GetInt8(R, Ordinal, &v, &isNull));
      text = Number(static_cast<int32_t>(v));
      break;
    }
    case 29: {
      uint8_t v = 0;
      check("DBXRow_GetUInt8", F.DBXRow_GetUInt8(R, Ordinal, &v, &isNull));
      text = Number(static_cast<int32_t>(v));
      break;
    }
    // Both types share the 16-bit getter, but type 12 is unsigned: the bits of -1 are printed as
    // 65535.
    case 5:
    case 12: {
      int16_t v = 0;
      check("DBXRow_GetInt16", F.DBXRow_GetInt16(R, Ordinal, &v, &isNull));
      text = Column.Type == 12 ? Number(static_cast<uint16_t>(v)) : Number(v);
      break;
    }
    // As above with 32 bits: for type 13 the bits of -1 are printed as 4294967295.
    case 6:
    case 13: {
      int32_t v = 0;
      check("DBXRow_GetInt32", F.DBXRow_GetInt32(R, Ordinal, &v, &isNull));
      text = Column.Type == 13 ? Number(static_cast<uint32_t>(v)) : Number(v);
      break;
    }
    case 18: {
      int64_t v = 0;
      check("DBXRow_GetInt64", F.DBXRow_GetInt64(R, Ordinal, &v, &isNull));
      text = Number(v);
      break;
    }
    case 7: {
      double v = 0;
      check("DBXRow_GetDouble", F.DBXRow_GetDouble(R, Ordinal, &v, &isNull));
      text = Number(v);
      break;
    }
    case 27: {
      float v = 0;
      check("DBXRow_GetSingle", F.DBXRow_GetSingle(R, Ordinal, &v, &isNull));
      text = Number(v);
      break;
    }
    case 8:
    case 25: {
      DBXBcd v{};
      check("DBXRow_GetBcd", F.DBXRow_GetBcd(R, Ordinal, &v, &isNull));
      TBcd bcd;
      // The two structures are copied byte for byte, so their layouts must stay the same.
      std::memcpy(&bcd, &v, sizeof bcd);
      if (!isNull) text = BcdToStr(bcd, true);
      break;
    }
    case 3:    // blob
    case 9:    // bytes
    case 15: {  // variable bytes
      int64_t length = 0;
      // The length comes first because it sizes the buffer; a null has no bytes to fetch.
      check("DBXRow_GetByteLength", F.DBXRow_GetByteLength(R, Ordinal, &length, &isNull));
      if (isNull) break;
      // Variable bytes arrive after their 16-bit length.
      const int64_t room = Column.Type == 15 ? length + 2 : length;
      // The additional byte keeps the buffer from being empty when the length is 0.
      std::vector<uint8_t> buf(static_cast<size_t>(room) + 1);
      int64_t read = 0;
      check("DBXRow_GetBytes", F.DBXRow_GetBytes(R, Ordinal, 0, buf.data(), room, 0, length,
                                                 &read, &isNull));
      // Steps over the length prefix: three variable bytes need room for five, and the data starts
      // at offset 2.
      const uint8_t* data = buf.data() + (Column.Type == 15 ? 2 : 0);
      // The count is limited to the value's own length, so a larger reported count cannot reach
      // past the data.
      const auto n = static_cast<size_t>(std::min(read, length));
      // Subtype 22 is taken as text byte for byte, and subtype 32 as UTF-16 with two bytes per
      // unit. Other blobs and both byte types are shown in hex.
      if (Column.Type == 3 && Column.SubType == 22)
        text.assign(reinterpret_cast<const char*>(data), n);
      else if (Column.Type == 3 && Column.SubType == 32)
        text = UnicodeToAnsi(std::u16string(reinterpret_cast<const char16_t*>(data), n / 2));
      else
        text = Hex(data, n);
      break;
    }
    default:
      // An unknown type raises with the column's name instead of giving a wrong text.
      throw EFlatError("reading column " + Column.Name, DBX_NOTSUPPORTED,
                       "no getter for type " + std::to_string(Column.Type));
  }
  if (isNull) return std::nullopt;
  return text;
}

TFlatTable ReadAll(const TDBXFlatFunctions& F, DBXHandle Reader) {
  TFlatTable table;
  // The column descriptions are read once, before the first row, and choose the getter for each
  // value.
  table.Columns = ReadColumns(F, Reader);
  for (;;) {
    const DBXResult r = F.DBXReader_Next(Reader);
    // The end of the rows has its own code, which must be tested before Check, since Check would
    // raise for it.
    if (r == DBX_EOF) break;
    Check(F, "DBXReader_Next", r, Reader);
    std::vector<TFlatValue> row;
    for (size_t i = 0; i < table.Columns.size(); ++i)
      row.push_back(ReadValue(F, Reader, static_cast<int32_t>(i), table.Columns[i]));
    table.Rows.push_back(std::move(row));
  }
  return table;
}

std::string FormatTable(const TFlatTable& Table) {
  std::vector<size_t> width;
  for (const TFlatColumn& c : Table.Columns) width.push_back(c.Name.size());
  // A column is as wide as its longest name or value, and a null needs 4 for the word NULL. Widths
  // count bytes, not characters.
  for (const auto& row : Table.Rows)
    for (size_t i = 0; i < row.size(); ++i)
      width[i] = std::max(width[i], row[i] ? row[i]->size() : 4);
  std::string out;
  // Writes one line, asking cell for the text of each column. The min keeps the unsigned padding
  // from wrapping below zero. Trailing blanks are removed, so expected tables in tests need none.
  auto line = [&](auto&& cell) {
    for (size_t i = 0; i < width.size(); ++i) {
      std::string s = cell(i);
      out += (i ? " | " : "") + s + std::string(width[i] - std::min(width[i], s.size()), ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  };
  line([&](size_t i) { return Table.Columns[i].Name; });
  line([&](size_t i) { return std::string(width[i], '-'); });
  for (const auto& row : Table.Rows) line([&](size_t i) { return row[i] ? *row[i] : "NULL"; });
  return out;
}

std::string FlatSettingsName(const TFlatSettings& Settings) {
  return std::string("UseUnicode=") + (Settings.UseUnicode ? "True" : "False") +
         " Prepared=" + (Settings.Prepared ? "True" : "False") +
         " FetchAll=" + (Settings.FetchAll ? "True" : "False");
}

// Gives all eight combinations. UseUnicode changes slowest and FetchAll fastest, starting with
// FetchAll on and the other two off.
std::vector<TFlatSettings> AllFlatSettings() {
  std::vector<TFlatSettings> out;
  for (bool u : {false, true})
    for (bool p : {false, true})
      for (bool f : {true, false}) out.push_back({u, p, f});
  return out;
}

// Options is taken by value, so the caller's copy stays as it was and can be combined with the
// next settings.
TFlatConnectOptions WithFlatSettings(TFlatConnectOptions Options, const TFlatSettings& Settings) {
  Options.Properties.emplace_back(u"UseUnicode", Settings.UseUnicode ? u"True" : u"False");
  Options.Properties.emplace_back(u"Prepared", Settings.Prepared ? u"True" : u"False");
  Options.Properties.emplace_back(u"FetchAll", Settings.FetchAll ? u"True" : u"False");
  return Options;
}

const char* FlatModeName(TFlatMode Mode) {
  switch (Mode) {
    case TFlatMode::Direct:
      return "Direct";
    case TFlatMode::Client:
      return "Client";
    // Embedded is handled as the default, so the function returns a name for any value.
    default:
      return "Embedded";
  }
}

// Gives no options when there is no folder for an embedded server, which lets a caller leave that
// mode out.
std::optional<TFlatConnectOptions> FlatServerTestOptions(const TDBXFlatFunctions& F, TFlatMode Mode,
                                                         const std::string& Tag,
                                                         const std::string& EmbeddedDatabase) {
  const ServerEnv& env = ServerEnv::Get();
  TFlatConnectOptions o;
  o.Mode = Mode;
  if (Mode == TFlatMode::Embedded) {
    const std::string dir = env.PrivateEmbeddedFolder(Tag);
    if (dir.empty()) return std::nullopt;
    o.DataDir = dir + "/data";
    o.TmpDir = dir + "/tmp";
    // The first session names no database, because it may not exist yet. It creates the database
    // and is closed at the end of this block, before the caller can open its own session on the
    // same folder.
    TFlatSession setup(F, o);
    // The name goes into the statement without quotes, so it has to be a plain identifier.
    setup.Run(U("CREATE DATABASE IF NOT EXISTS " + EmbeddedDatabase));
    o.Database = EmbeddedDatabase;
  } else {
    o.Host = env.Host;
    o.Port = env.Port;
    o.User = env.Main.User;
    o.Password = env.Main.Password;
    o.Database = env.Database;
  }
  return o;
}

}  // namespace nx::test
