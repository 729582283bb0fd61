/*
 * Runs the flat C function table through scenarios against a live session: single calls with their
 * result codes, typed parameters written and read back, metadata commands, and one command handle
 * given text after text. The scenarios work on a TFlatScene, taking from it the function table,
 * the options and, where they need them, the shared session and the names of database and prefix.
 * Setup statements go through Scene.Exec, which throws on failure, while the behaviour under test
 * goes through raw handles that the scenario closes itself. Values are compared as text, with Show
 * giving one spelling for a null value. Fixture objects are dropped at the end of a run, so a
 * scenario that stops early can leave some behind, and most setups therefore begin with a DROP IF
 * EXISTS.
 */
#include "dbx/FlatServerScenarios.h"

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/FMTBcd.h"
#include "platform/SysUtils.h"
#include "support/RefClient.h"

namespace nx::test {

namespace {

// Turns the narrow text used for building SQL into the UTF-16 the flat functions take. The
// functions get a bare pointer, so callers keep the returned string in a local until the call is
// over.
std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// The message kept on a handle, as UTF-8.
std::string Message(const TDBXFlatFunctions& F, DBXHandle H) {
  return FlatErrorMessage(F, H);
}

// Runs SQL on a command and returns its reader (or null); expects 0.
DBXHandle Execute(const TDBXFlatFunctions& F, DBXHandle Command, const std::string& SQL) {
  // Starts null so that a call which writes no handle gives the caller null rather than a stray
  // value.
  DBXHandle reader = nullptr;
  const std::u16string sql = U(SQL);
  const DBXResult r = F.DBXCommand_ExecuteImmediate(Command, sql.c_str(), &reader);
  // A fatal assertion needs a function returning void, so this one only records the failure.
  // Callers must check the returned reader before using it.
  EXPECT_EQ(r, DBX_OK) << SQL << ": " << Message(F, Command);
  return reader;
}

// The rows of a metadata command (nullopt when it failed; Code is its result).
std::optional<TFlatTable> MetaData(const TDBXFlatFunctions& F, TFlatSession& S,
                                   const std::string& Command, DBXResult* Code = nullptr,
                                   std::string* Error = nullptr) {
  // A fresh command for each question, so no message or reader of an earlier question can be
  // mistaken for this one's.
  DBXHandle cmd = nullptr;
  EXPECT_EQ(F.DBXConnection_CreateCommand(S.Connection, u"Dbx.MetaData", &cmd), DBX_OK);
  const std::u16string text = U(Command);
  EXPECT_EQ(F.DBXCommand_Prepare(cmd, text.c_str(), 0), DBX_OK);
  DBXHandle reader = nullptr;
  const DBXResult r = F.DBXCommand_Execute(cmd, &reader);
  // The result is handed out instead of being expected to be 0, because several callers ask
  // questions that must fail and compare the code themselves.
  if (Code != nullptr) *Code = r;
  std::optional<TFlatTable> table;
  // A success without a reader also ends as nullopt, so a caller that needs rows has to assert on
  // the optional before dereferencing it.
  if (r == DBX_OK && reader != nullptr) table = ReadAll(F, reader);
  // The message belongs to the command handle, so it has to be fetched before the close below. It
  // is filled in on success too.
  if (Error != nullptr) *Error = Message(F, cmd);
  F.DBXBase_Close(cmd);
  return table;
}

// Column Name of every row.
std::vector<std::string> Column(const TFlatTable& T, const std::string& Name) {
  // Finds the column by name rather than by a fixed position; with duplicate names the first one
  // counts.
  size_t i = 0;
  while (i < T.Columns.size() && T.Columns[i].Name != Name) ++i;
  std::vector<std::string> out;
  // Without this check the row access below would run past the end of each row. The empty result
  // also makes the caller's comparison fail, next to the failure that names the column.
  if (i == T.Columns.size()) {
    ADD_FAILURE() << "no column " << Name;
    return out;
  }
  for (const auto& row : T.Rows) out.push_back(Show(row[i]));
  return out;
}

// The row whose column Key holds Value, as name → text.
std::map<std::string, std::string> RowWhere(const TFlatTable& T, const std::string& Key,
                                            const std::string& Value) {
  // Takes the first matching row and copies all its cells. When nothing matches the map stays
  // empty, and a caller's row["X"] then gives an empty string, so a missing row shows up as a
  // failed comparison and not as a crash.
  std::map<std::string, std::string> out;
  for (const auto& row : T.Rows)
    for (size_t i = 0; i < T.Columns.size(); ++i)
      if (T.Columns[i].Name == Key && Show(row[i]) == Value) {
        // Keyed by column name, so if two columns shared a name the later one would win.
        for (size_t j = 0; j < T.Columns.size(); ++j) out[T.Columns[j].Name] = Show(row[j]);
        return out;
      }
  return out;
}

}  // namespace

// A null value and the text NULL come out the same here, so a test that must tell them apart has
// to look at the optional itself.
std::string Show(const TFlatValue& Value) {
  return Value ? *Value : "NULL";
}

TFlatRun TFlatScene::Exec(const std::string& SQL, const std::vector<TFlatValue>& Params) {
  try {
    // Goes through the scene's own session, so transactions, session variables and the SQL mode
    // set by one statement are in force for the next.
    return Session.Run(U(SQL), Params);
  } catch (const EFlatError& e) {
    // Records which statement failed and then rethrows: there is no run to return, and the steps
    // after a failed setup would only report misleading follow-up errors.
    ADD_FAILURE() << SQL << ": " << e.what();
    throw;
  }
}

DBXHandle TFlatScene::NewCommand(const char16_t* Type) {
  // The caller owns the returned handle and closes it with DBXBase_Close. If creation fails, the
  // expectation is recorded and the handle is null unless the call wrote one.
  DBXHandle cmd = nullptr;
  EXPECT_EQ(F.DBXConnection_CreateCommand(Session.Connection, Type, &cmd), DBX_OK);
  return cmd;
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

void RunFlatCalls(TFlatScene& Scene) {
  const TDBXFlatFunctions& F = Scene.F;
  TFlatSession& S = Scene.Session;
  const std::string table = Scene.Database + "." + Scene.Prefix + "calls";
  Scene.Exec("DROP TABLE IF EXISTS " + table);
  // InnoDB is named because the rollback check further down needs a transactional table; on an
  // engine without transactions the inserted row would stay.
  Scene.Exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB");

  // These two handles serve the whole function. State set on cmd in the table of cases, such as
  // its declared parameter, is still there in later blocks.
  DBXHandle cmd = Scene.NewCommand();
  DBXHandle meta = Scene.NewCommand(u"Dbx.MetaData");
  // A pointer to real, readable memory that was never handed out as a handle. It must be refused
  // because it is unknown, not because reading it faults.
  int not_a_handle = 0;
  DBXHandle bogus = &not_a_handle;
  // Only ever passed as an output, never dereferenced. Cases that succeed may overwrite it, so no
  // check relies on its value afterwards.
  DBXHandle out = reinterpret_cast<DBXHandle>(1);
  int32_t i32 = 0, isNull = 0;
  int64_t i64 = -1;
  char16_t text[64] = {};
  DBXSQLTimeStampOffset tso{};
  const uint8_t bytes[4] = {1, 2, 3, 4};

  // The call is held as a function so that the table is only a description; nothing runs until the
  // loop below goes through it.
  struct TCase {
    const char* Name;
    std::function<DBXResult()> Call;
    DBXResult Expected;
  };
  // The order matters. Ordinals count from 0, so declaring ordinal 2 creates parameter 3, and the
  // byte cases after it depend on that declaration, while ordinal 5 stays undeclared and gives
  // DBX_NOSUCHPARAMETER. SetBytes takes the array's length and then an offset into it: length 4
  // with offset 1 is accepted, with offset 5 it is DBX_INVALIDPARAM. DBXRow_GetByteLength differs
  // from its neighbours: for a null, connection or metadata handle it answers DBX_NOTSUPPORTED
  // instead of DBX_INVALIDHANDLE.
  const TCase cases[] = {
      {"GetMetaData is not supported", [&] { return F.DBXConnection_GetMetaData(S.Connection, &out); }, DBX_NOTSUPPORTED},
      {"GetTimeStampOffset on a command", [&] { return F.DBXRow_GetTimeStampOffset(cmd, 0, &tso, &isNull); }, DBX_INVALIDHANDLE},
      {"GetTimeStampOffset on a connection", [&] { return F.DBXRow_GetTimeStampOffset(S.Connection, 0, &tso, &isNull); }, DBX_INVALIDHANDLE},
      {"driver version", [&] { return F.DBXDriver_GetVersion(S.Driver, text, 64); }, DBX_OK},
      {"isolation", [&] { return F.DBXConnection_GetIsolation(S.Connection, &i32); }, DBX_OK},
      // Null and foreign pointers.
      {"null connection", [&] { return F.DBXConnection_Disconnect(nullptr); }, DBX_INVALIDHANDLE},
      {"null command", [&] { return F.DBXCommand_Prepare(nullptr, u"SELECT 1", 0); }, DBX_INVALIDHANDLE},
      {"null reader", [&] { return F.DBXReader_Next(nullptr); }, DBX_INVALIDHANDLE},
      {"null row", [&] { return F.DBXRow_GetInt32(nullptr, 0, &i32, &isNull); }, DBX_INVALIDHANDLE},
      {"null row for byte length", [&] { return F.DBXRow_GetByteLength(nullptr, 0, &i64, &isNull); }, DBX_NOTSUPPORTED},
      {"null writable row", [&] { return F.DBXWritableRow_SetInt32(nullptr, 0, 1); }, DBX_INVALIDHANDLE},
      {"null base", [&] { return F.DBXBase_Close(nullptr); }, DBX_INVALIDHANDLE},
      {"null driver", [&] { return F.DBXDriver_CreateConnection(nullptr, &out); }, DBX_INVALIDHANDLE},
      {"no handle at all", [&] { return F.DBXBase_GetErrorMessageLength(bogus, &i32); }, DBX_INVALIDHANDLE},
      {"no handle as command", [&] { return F.DBXCommand_Execute(bogus, &out); }, DBX_INVALIDHANDLE},
      // Handles of the wrong kind.
      {"connection as command", [&] { return F.DBXCommand_Execute(S.Connection, &out); }, DBX_INVALIDHANDLE},
      {"connection as parameter row", [&] { return F.DBXParameterRow_SetParameterType(S.Connection, 0, u"", 0, 1, 6, 0, 4, 0, 0); }, DBX_INVALIDHANDLE},
      {"connection as reader", [&] { return F.DBXReader_GetColumnCount(S.Connection, &i32); }, DBX_INVALIDHANDLE},
      {"connection as row", [&] { return F.DBXRow_GetWideString(S.Connection, 0, text, &isNull); }, DBX_INVALIDHANDLE},
      {"connection for byte length", [&] { return F.DBXRow_GetByteLength(S.Connection, 0, &i64, &isNull); }, DBX_NOTSUPPORTED},
      {"driver as connection", [&] { return F.DBXConnection_CreateCommand(S.Driver, u"Dbx.SQL", &out); }, DBX_INVALIDHANDLE},
      {"command as connection", [&] { return F.DBXConnection_BeginTransaction(cmd, &out, 0); }, DBX_INVALIDHANDLE},
      {"command as driver", [&] { return F.DBXDriver_CreateConnection(cmd, &out); }, DBX_INVALIDHANDLE},
      {"command as reader", [&] { return F.DBXReader_Next(cmd); }, DBX_INVALIDHANDLE},
      {"command as transaction", [&] { return F.DBXConnection_Commit(S.Connection, cmd); }, DBX_INVALIDHANDLE},
      {"metadata as parameter row", [&] { return F.DBXParameterRow_SetParameterType(meta, 0, u"", 0, 1, 6, 0, 4, 0, 0); }, DBX_INVALIDHANDLE},
      {"metadata as writable row", [&] { return F.DBXWritableRow_SetNull(meta, 0); }, DBX_INVALIDHANDLE},
      {"metadata as row", [&] { return F.DBXRow_GetInt32(meta, 0, &i32, &isNull); }, DBX_INVALIDHANDLE},
      {"metadata byte length", [&] { return F.DBXRow_GetByteLength(meta, 0, &i64, &isNull); }, DBX_NOTSUPPORTED},
      // Metadata command handles.
      {"metadata: no next reader", [&] { return F.DBXCommand_GetNextReader(meta, &out); }, DBX_NODATA},
      {"metadata: no rows affected", [&] { return F.DBXCommand_GetRowsAffected(meta, &i64); }, DBX_OK},
      {"metadata: no message", [&] { return F.DBXBase_GetErrorMessageLength(meta, &i32); }, DBX_OK},
      {"metadata: packages", [&] { return F.DBXCommand_ExecuteImmediate(meta, u"GetPackages", &out); }, DBX_NOTSUPPORTED},
      {"metadata: row-set size", [&] { return F.DBXCommand_SetRowSetSize(meta, 10); }, DBX_OK},
      // Parameters.
      {"value without declared parameter", [&] { return F.DBXWritableRow_SetInt32(cmd, 5, 1); }, DBX_NOSUCHPARAMETER},
      {"output without declared parameter", [&] { return F.DBXRow_GetInt32(cmd, 5, &i32, &isNull); }, DBX_NOSUCHPARAMETER},
      {"declare parameter 3", [&] { return F.DBXParameterRow_SetParameterType(cmd, 2, u"p", 0, 1, 15, 0, 4, 0, 0); }, DBX_OK},
      {"bytes with a blob offset", [&] { return F.DBXWritableRow_SetBytes(cmd, 2, 1, bytes, 4, 0); }, DBX_NOTSUPPORTED},
      {"bytes from beyond the array", [&] { return F.DBXWritableRow_SetBytes(cmd, 2, 0, bytes, 4, 5); }, DBX_INVALIDPARAM},
      {"bytes within the array", [&] { return F.DBXWritableRow_SetBytes(cmd, 2, 0, bytes, 4, 1); }, DBX_OK},
      {"negative text length", [&] { return F.DBXWritableRow_SetString(cmd, 2, "x", -2); }, DBX_INVALIDPARAM},
      {"parameter row is the command", [&] { return F.DBXCommand_CreateParameterRow(cmd, &out); }, DBX_OK},
      {"command byte length", [&] { return F.DBXRow_GetByteLength(cmd, 0, &i64, &isNull); }, DBX_OK},
      {"row-set size", [&] { return F.DBXCommand_SetRowSetSize(cmd, 50); }, DBX_OK},
      {"max blob size", [&] { return F.DBXCommand_SetMaxBlobSize(cmd, 1000); }, DBX_OK},
      // Vendor properties.
      {"vendor: product version", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"ProductVersion", text, 64); }, DBX_OK},
      {"vendor: database", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"Database", text, 64); }, DBX_OK},
      {"vendor: unicode", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"UnicodeEncoding", text, 64); }, DBX_OK},
      {"vendor: quote char", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"QuoteCharEnabled", text, 64); }, DBX_OK},
      {"vendor: schema name", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"SchemaName", text, 64); }, DBX_NOTSUPPORTED},
      {"vendor: parameter metadata", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"SupportsParameterMetaData", text, 64); }, DBX_NOTSUPPORTED},
      {"vendor: name case matters", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"database", text, 64); }, DBX_NOTSUPPORTED},
      {"vendor: no buffer", [&] { return F.DBXConnection_GetVendorProperty(S.Connection, u"Database", nullptr, 64); }, DBX_NOTSUPPORTED},
  };
  // Non-fatal, so one wrong code doesn't hide the others; the name tells which case it was.
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), c.Expected) << c.Name;

  // Vendor property values.
  ASSERT_EQ(F.DBXConnection_GetVendorProperty(S.Connection, u"Database", text, 64), DBX_OK);
  // The buffer is shared with the cases above and may still hold their text, which is why the call
  // before this comparison is asserted and not just expected.
  EXPECT_EQ(UnicodeToAnsi(text), Scene.Database);
  ASSERT_EQ(F.DBXConnection_GetVendorProperty(S.Connection, u"UseQuoteChar", text, 64), DBX_OK);
  EXPECT_EQ(UnicodeToAnsi(text), "False");
  // A buffer of 3 units keeps 2 and the terminator.
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  // The array has four units but the call is told three. The fourth is a guard: if it loses its x,
  // the function wrote past the size it was given.
  ASSERT_EQ(F.DBXConnection_GetVendorProperty(S.Connection, u"ProductVersion", small, 3), DBX_OK);
  EXPECT_EQ(small[2], u'\0');
  EXPECT_EQ(small[3], u'x');

  // A failing statement: 65535 and the server's message on the command.
  {
    DBXHandle reader = nullptr;
    // The same command was used successfully before, so this also shows that a failure replaces
    // whatever state it had.
    EXPECT_EQ(F.DBXCommand_ExecuteImmediate(cmd, u"SELEC 1", &reader), DBX_VENDORERROR);
    EXPECT_EQ(reader, nullptr);
    // Looks only for a fragment of the server's message, since the rest of the wording differs
    // between servers.
    EXPECT_NE(Message(F, cmd).find("SQL syntax"), std::string::npos) << Message(F, cmd);
  }
  // Rows affected.
  Scene.Exec("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  {
    DBXHandle update = Scene.NewCommand();
    // Ids 2 and 3 match and both get a new value, so the answer is 2 whether the server counts
    // matched rows or changed ones.
    Execute(F, update, "UPDATE " + table + " SET v = 'x' WHERE id >= 2");
    int64_t rows = -1;
    EXPECT_EQ(F.DBXCommand_GetRowsAffected(update, &rows), DBX_OK);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(F.DBXBase_Close(update), DBX_OK);
    // A closed command is no handle any more.
    EXPECT_EQ(F.DBXCommand_Prepare(update, u"SELECT 1", 0), DBX_INVALIDHANDLE);
  }

  // Transactions: rollback undoes, commit keeps; the handle is gone after
  // a successful end.
  if (Scene.Options.Mode != TFlatMode::Embedded) {
    // What another session sees.
    RefClient ref;
    ASSERT_TRUE(ref.connect(ServerEnv::Get())) << ref.lastError();
    // Counts through the other session, which sees only committed rows. A failed query gives a
    // question mark, which fails the comparison instead of dereferencing an empty result.
    auto count = [&] {
      auto rows = ref.query("SELECT COUNT(*) FROM " + table);
      return rows && !rows->empty() ? Show((*rows)[0][0]) : std::string("?");
    };
    DBXHandle tx = nullptr;
    ASSERT_EQ(F.DBXConnection_BeginTransaction(S.Connection, &tx, 1), DBX_OK) << Message(F, S.Connection);
    ASSERT_NE(tx, nullptr);
    Scene.Exec("INSERT INTO " + table + " VALUES (10, 'tx')");
    // The three rows inserted earlier are committed; row 10 is still inside the open transaction,
    // so the other session must not count it.
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(F.DBXConnection_Rollback(S.Connection, tx), DBX_OK);
    // The first rollback used up the handle, so the same value is now refused like any unknown
    // pointer instead of ending something twice.
    EXPECT_EQ(F.DBXConnection_Rollback(S.Connection, tx), DBX_INVALIDHANDLE);
    EXPECT_EQ(count(), "3");
    ASSERT_EQ(F.DBXConnection_BeginTransaction(S.Connection, &tx, 3), DBX_OK);
    Scene.Exec("INSERT INTO " + table + " VALUES (11, 'tx')");
    EXPECT_EQ(F.DBXConnection_Commit(S.Connection, tx), DBX_OK);
    // Row 10 was rolled back and row 11 committed, which makes 3 + 1 = 4.
    EXPECT_EQ(count(), "4");
  }

  // A second connection: closing it leaves its command and its metadata
  // object answering with a clear message; its transaction handles go.
  {
    // A separate session, because closing the scene's own connection would break everything that
    // follows.
    TFlatSession second(F, Scene.Options);
    DBXHandle orphan = nullptr, orphanMeta = nullptr, tx = nullptr;
    ASSERT_EQ(F.DBXConnection_CreateCommand(second.Connection, u"Dbx.SQL", &orphan), DBX_OK);
    // Written in lower case on purpose: the command type is accepted in any of the spellings used
    // here, whereas vendor property names in the cases above must match in case.
    ASSERT_EQ(F.DBXConnection_CreateCommand(second.Connection, u"dbx.metadata", &orphanMeta), DBX_OK);
    ASSERT_EQ(F.DBXConnection_BeginTransaction(second.Connection, &tx, 0), DBX_OK);
    // Another connection's transaction is no transaction of this one.
    EXPECT_EQ(F.DBXConnection_Commit(S.Connection, tx), DBX_INVALIDHANDLE);
    EXPECT_EQ(F.DBXBase_Close(second.Connection), DBX_OK);
    // The handle is dead after the close above, so the session object must not go on holding it.
    second.Connection = nullptr;
    // The command outlives its connection as a handle, so it answers DBX_VENDORERROR with a
    // readable message; a command that was itself closed gives DBX_INVALIDHANDLE.
    EXPECT_EQ(F.DBXCommand_Prepare(orphan, u"SELECT 1", 0), DBX_VENDORERROR);
    EXPECT_EQ(Message(F, orphan), "The connection of this command is closed");
    DBXHandle reader = nullptr;
    EXPECT_EQ(F.DBXCommand_ExecuteImmediate(orphanMeta, u"GetTables", &reader), DBX_VENDORERROR);
    EXPECT_EQ(Message(F, orphanMeta), "The connection of this command is closed");
    // Closing the connection did not close these two, so they still have to be closed one by one,
    // and that must succeed without a connection.
    EXPECT_EQ(F.DBXBase_Close(orphan), DBX_OK);
    EXPECT_EQ(F.DBXBase_Close(orphanMeta), DBX_OK);
  }
  // A connection that never connected cannot begin: no handle comes out.
  {
    // Starts as a non-null value, so the null check below proves that the failed call cleared the
    // output and did not merely leave it alone.
    DBXHandle idle = nullptr, tx = reinterpret_cast<DBXHandle>(1);
    ASSERT_EQ(F.DBXDriver_CreateConnection(S.Driver, &idle), DBX_OK);
    EXPECT_NE(F.DBXConnection_BeginTransaction(idle, &tx, 0), DBX_OK);
    EXPECT_EQ(tx, nullptr);
    EXPECT_EQ(F.DBXBase_Close(idle), DBX_OK);
  }
  // Blob bytes read in parts: never more than asked, than the blob holds
  // from the offset, or than the array holds from the value offset.
  {
    Scene.Exec("CREATE TABLE " + table + "_blob (b BLOB)");
    Scene.Exec("INSERT INTO " + table + "_blob VALUES (X'00112233445566')");
    DBXHandle select = Scene.NewCommand();
    DBXHandle reader = Execute(F, select, "SELECT b FROM " + table + "_blob");
    ASSERT_NE(reader, nullptr);
    // A new reader stands before its first row, so it has to be moved on before a value or its
    // length can be read.
    ASSERT_EQ(F.DBXReader_Next(reader), DBX_OK);
    int64_t length = 0;
    ASSERT_EQ(F.DBXRow_GetByteLength(reader, 0, &length, &isNull), DBX_OK);
    EXPECT_EQ(length, 7);
    // LastIndex is the highest index of the caller's array, not its size: the eight-byte array is
    // passed as 7.
    struct TPart {
      int64_t BlobOffset, LastIndex, ValueOffset, Length;
      DBXResult Code;
      int64_t Read;
      const char* Bytes;  // the array afterwards, "-" for untouched bytes
    };
    // With LastIndex 3 the array has room for indexes 0 to 3, so 4 of the 7 bytes arrive. From
    // blob offset 5 only 55 and 66 are left, so 2 arrive. With value offset 6 only indexes 6 and 7
    // are free, so again 2. A blob offset past the end, 9, succeeds with 0 bytes, but a value
    // offset past the array, also 9, is DBX_INVALIDPARAM, as is a negative blob offset.
    const TPart parts[] = {
        {0, 7, 0, 7, DBX_OK, 7, "00112233445566--"},
        {0, 3, 0, 7, DBX_OK, 4, "00112233"},
        {5, 7, 0, 7, DBX_OK, 2, "5566------"},
        {2, 7, 3, 5, DBX_OK, 3, "------223344--"},
        {0, 7, 6, 7, DBX_OK, 2, "------------0011"},
        {9, 7, 0, 7, DBX_OK, 0, "----------------"},
        {0, 7, 9, 7, DBX_INVALIDPARAM, 0, "----------------"},
        {-1, 7, 0, 7, DBX_INVALIDPARAM, 0, "----------------"},
    };
    for (const TPart& p : parts) {
      uint8_t array[8];
      // The filler 0xEE does not occur in the blob, so a byte that still holds it was not written.
      std::memset(array, 0xEE, sizeof array);
      int64_t read = -1;
      EXPECT_EQ(F.DBXRow_GetBytes(reader, 0, p.BlobOffset, array, p.LastIndex, p.ValueOffset,
                                  p.Length, &read, &isNull),
                p.Code)
          << p.BlobOffset << "/" << p.ValueOffset;
      // For a refused call only the code is checked; the byte count and the array are not looked
      // at.
      if (p.Code != DBX_OK) continue;
      EXPECT_EQ(read, p.Read) << p.BlobOffset << "/" << p.ValueOffset;
      std::string shown;
      // Two characters of the pattern stand for one byte, so the pattern's length decides how much
      // of the array is compared: eight characters cover the first four bytes.
      for (size_t k = 0; k < std::strlen(p.Bytes) / 2; ++k)
        shown += array[k] == 0xEE ? std::string("--") : Format("%02X", array[k]);
      EXPECT_EQ(shown, p.Bytes) << p.BlobOffset << "/" << p.ValueOffset;
    }
    // The reader is closed before the command it came from, and both before the table is dropped,
    // so no open result stands in the way of the DROP.
    EXPECT_EQ(F.DBXBase_Close(reader), DBX_OK);
    EXPECT_EQ(F.DBXBase_Close(select), DBX_OK);
    Scene.Exec("DROP TABLE " + table + "_blob");
  }
  EXPECT_EQ(F.DBXBase_Close(cmd), DBX_OK);
  EXPECT_EQ(F.DBXBase_Close(meta), DBX_OK);
  Scene.Exec("DROP TABLE " + table);
}

// ---------------------------------------------------------------------------
// Type rounds
// ---------------------------------------------------------------------------

void RunTypeRounds(TFlatScene& Scene) {
  const TDBXFlatFunctions& F = Scene.F;
  const std::string table = Scene.Database + "." + Scene.Prefix + "types";

  // The framework's day number of 2024-02-29 and 13:45:30.250 in ms.
  constexpr int32_t leapDay = 738945;
  // 13:45:30 is 49,530 seconds, so the value is 49,530,250 milliseconds; the 250 needs a TIME(3)
  // column to survive.
  constexpr int32_t afternoon = (13 * 3600 + 45 * 60 + 30) * 1000 + 250;
  // The last character lies outside the basic plane and takes two UTF-16 units, so wide.size() is
  // 8 for 7 characters. The lengths passed when binding are counted in units.
  const std::u16string wide = u"h\u00e9llo \U0001F600";
  TBcd bcd = StrToBcd("-12345.67");
  DBXBcd flatBcd;
  // Copied byte for byte, which relies on TBcd and DBXBcd having the same layout; a change to
  // either struct breaks the DECIMAL round.
  std::memcpy(&flatBcd, &bcd, sizeof flatBcd);
  const DBXSQLTimeStamp stamp{2024, 2, 29, 13, 45, 30, 0};
  // Holds a zero byte, a quote, a backslash and two bytes that are never valid in UTF-8, so a path
  // that treats the value as text or forgets to escape it changes or cuts it.
  const uint8_t blob[] = {0, 1, 2, 0xFE, 0xFF, 0x27, 0x5C};
  // The leading zero is there to be skipped: this array is bound with value offset 1, so three of
  // its four bytes reach the column.
  const uint8_t text[] = {0, 0x27, 0x5C, 0x42};

  struct TRound {
    const char* Column;             // the column's SQL type
    int32_t Type, SubType;          // the parameter as declared
    std::function<DBXResult(DBXHandle)> Bind;
    int32_t ReadType;               // the reported column type
    const char* Expected;           // the value read back, as the harness shows it
  };
  // The type a reader reports can differ from the one declared for the parameter: INT UNSIGNED
  // goes in as 6 and comes back as 25, BIGINT goes in as 18 and comes back as 25, FLOAT goes in as
  // 27 and comes back as 7. The BIGINT value is 2^53 + 1, which a double cannot hold, so a detour
  // through floating point would show. 2.5 and 1.5 are exact in binary and need no tolerance.
  const TRound rounds[] = {
      {"INT", 6, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetInt32(c, 0, -2147483647); }, 6, "-2147483647"},
      {"INT UNSIGNED", 6, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetInt32(c, 0, 7); }, 25, "7"},
      {"SMALLINT", 5, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetInt16(c, 0, -300); }, 5, "-300"},
      {"TINYINT", 28, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetInt8(c, 0, -5); }, 28, "-5"},
      {"TINYINT UNSIGNED", 29, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetUInt8(c, 0, 250); }, 29, "250"},
      {"BIGINT", 18, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetInt64(c, 0, 9007199254740993LL); }, 25, "9007199254740993"},
      {"DOUBLE", 7, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetDouble(c, 0, 2.5); }, 7, "2.5"},
      {"FLOAT", 27, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetSingle(c, 0, 1.5f); }, 7, "1.5"},
      {"DECIMAL(10,2)", 25, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetBcd(c, 0, &flatBcd); }, 25, "-12345.67"},
      {"VARCHAR(20) CHARACTER SET utf8mb4", 26, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetWideString(c, 0, wide.c_str(), static_cast<int64_t>(wide.size())); }, 1, "h\xc3\xa9llo \xf0\x9f\x98\x80"},
      {"VARCHAR(20)", 1, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetString(c, 0, "it's \\ fine", 11); }, 1, "it's \\ fine"},
      {"DATE", 2, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetDate(c, 0, leapDay); }, 2, "2024-02-29"},
      {"TIME(3)", 10, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetTime(c, 0, afternoon); }, 10, "13:45:30.250"},
      {"DATETIME", 24, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetTimeStamp(c, 0, &stamp); }, 24, "2024-02-29 13:45:30"},
      // Binary text columns read as text by default.
      {"VARBINARY(10)", 15, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetBytes(c, 0, 0, text, sizeof text, 1); }, 1, "'\\B"},
      {"BLOB", 3, 23, [&](DBXHandle c) { return F.DBXWritableRow_SetBytes(c, 0, 0, blob, sizeof blob, 0); }, 3, "0x000102FEFF275C"},
      {"TEXT CHARACTER SET utf8mb4", 26, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetWideString(c, 0, wide.c_str(), static_cast<int64_t>(wide.size())); }, 3, "h\xc3\xa9llo \xf0\x9f\x98\x80"},
      {"INT", 6, 0, [&](DBXHandle c) { return F.DBXWritableRow_SetNull(c, 0); }, 6, "NULL"},
  };
  for (const TRound& r : rounds) {
    SCOPED_TRACE(std::string(r.Column) + " -> " + r.Expected);
    // The table has a single column whose type changes from round to round, so it is made anew
    // each time.
    Scene.Exec("DROP TABLE IF EXISTS " + table);
    Scene.Exec("CREATE TABLE " + table + " (v " + r.Column + ")");
    DBXHandle insert = Scene.NewCommand();
    const std::u16string sql = U("INSERT INTO " + table + " VALUES (?)");
    // The last argument is the number of parameter markers in the text; the SELECT further down
    // passes 0.
    ASSERT_EQ(F.DBXCommand_Prepare(insert, sql.c_str(), 1), DBX_OK) << Message(F, insert);
    // The parameter has to be declared before its value is bound, since setting a value for an
    // undeclared ordinal gives DBX_NOSUCHPARAMETER, as the cases in RunFlatCalls show.
    ASSERT_EQ(F.DBXParameterRow_SetParameterType(insert, 0, u"v", 0, 1, r.Type, r.SubType, 0, 0, 0),
              DBX_OK);
    ASSERT_EQ(r.Bind(insert), DBX_OK) << Message(F, insert);
    DBXHandle none = nullptr;
    ASSERT_EQ(F.DBXCommand_Execute(insert, &none), DBX_OK) << Message(F, insert);
    // A statement without a result set succeeds and leaves the reader null, so a null reader alone
    // is not a sign of failure.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(F.DBXBase_Close(insert), DBX_OK);

    DBXHandle select = Scene.NewCommand();
    const std::u16string query = U("SELECT v FROM " + table);
    ASSERT_EQ(F.DBXCommand_Prepare(select, query.c_str(), 0), DBX_OK);
    DBXHandle reader = nullptr;
    ASSERT_EQ(F.DBXCommand_Execute(select, &reader), DBX_OK) << Message(F, select);
    ASSERT_NE(reader, nullptr);
    std::vector<TFlatColumn> columns = ReadColumns(F, reader);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].Name, "v");
    // Checked before the value is read, because ReadValue is given this column description to read
    // with.
    EXPECT_EQ(columns[0].Type, r.ReadType);
    ASSERT_EQ(F.DBXReader_Next(reader), DBX_OK) << Message(F, reader);
    EXPECT_EQ(Show(ReadValue(F, reader, 0, columns[0])), r.Expected);
    // Exactly one row was inserted, and the end of the data has its own code, different from
    // success and from an error.
    EXPECT_EQ(F.DBXReader_Next(reader), DBX_EOF);
    EXPECT_EQ(F.DBXBase_Close(reader), DBX_OK);
    // The command runs again after its reader was closed.
    reader = nullptr;
    ASSERT_EQ(F.DBXCommand_Execute(select, &reader), DBX_OK) << Message(F, select);
    ASSERT_EQ(F.DBXReader_Next(reader), DBX_OK);
    EXPECT_EQ(F.DBXBase_Close(reader), DBX_OK);
    EXPECT_EQ(F.DBXBase_Close(select), DBX_OK);
  }

  // Latin-1 text read over a UTF-8 connection takes up to two bytes a
  // character: a VARCHAR(40000) column holds more than a string column
  // carries, so it is a memo and every value arrives whole.
  Scene.Exec("DROP TABLE IF EXISTS " + table);
  Scene.Exec("CREATE TABLE " + table +
             " (id INT PRIMARY KEY, v VARCHAR(40000) CHARACTER SET latin1)");
  // The byte E9 in Latin-1 becomes the two bytes C3 A9 in UTF-8. Row 1 therefore grows from 40,000
  // to 80,000 bytes. Row 2 is 1 + 2 * 32767 = 65,535 bytes, with its single-byte start putting
  // each two-byte character at an odd offset. Row 3 stays at 40,000 bytes, showing that plain
  // ASCII in the same column comes through too.
  Scene.Exec("INSERT INTO " + table +
             " VALUES (1, REPEAT(_latin1 x'E9', 40000)),"
             " (2, CONCAT('a', REPEAT(_latin1 x'E9', 32767))), (3, REPEAT('b', 40000))");
  auto repeat = [](const std::string& Unit, size_t Count) {
    std::string text;
    for (size_t i = 0; i < Count; ++i) text += Unit;
    return text;
  };
  // The expected values are matched by position, so the order by id is needed.
  const TFlatRun run = Scene.Exec("SELECT v FROM " + table + " ORDER BY id");
  ASSERT_EQ(run.Table.Columns.size(), 1u);
  // The type comes from what the column could hold, not from the values in it, so it is the same
  // for the short row as for the long ones.
  EXPECT_EQ(run.Table.Columns[0].Type, 3);
  EXPECT_EQ(run.Table.Columns[0].SubType, 22);
  const std::vector<std::string> expected = {repeat("\xC3\xA9", 40000),
                                             "a" + repeat("\xC3\xA9", 32767),
                                             std::string(40000, 'b')};
  ASSERT_EQ(run.Table.Rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TFlatValue& value = run.Table.Rows[i][0];
    ASSERT_TRUE(value) << "row " << i + 1;
    // The sizes are compared first, as a cut value is the likeliest failure. The contents are
    // compared as a plain condition below, so a mismatch doesn't print tens of thousands of bytes.
    EXPECT_EQ(value->size(), expected[i].size()) << "row " << i + 1;
    EXPECT_TRUE(*value == expected[i]) << "row " << i + 1;
  }
  Scene.Exec("DROP TABLE " + table);
}

// ---------------------------------------------------------------------------
// Metadata verbs
// ---------------------------------------------------------------------------

void RunMetaDataVerbs(TFlatScene& Scene) {
  const TDBXFlatFunctions& F = Scene.F;
  TFlatSession& S = Scene.Session;
  const std::string db = Scene.Database;
  const std::string db2 = Scene.Prefix + "second";
  const std::string t = Scene.Prefix + "meta_t";
  const std::string v = Scene.Prefix + "meta_v";
  // Each of the three characters has a meaning of its own somewhere in SQL quoting: the quote ends
  // a string, the back quote ends an identifier, and the backslash may or may not escape.
  const std::string odd = Scene.Prefix + "q'b`c\\d";  // holds ', ` and backslash
  // Inside a quoted identifier only the back quote is doubled; the quote and the backslash stand
  // for themselves.
  const std::string oddQuoted = "`" + Scene.Prefix + "q'b``c\\d`";
  // Text and byte columns of no length.
  const std::string lens = Scene.Prefix + "lengths";
  const std::string proc = Scene.Prefix + "meta_p";
  const std::string func = Scene.Prefix + "meta_f";
  // Its parameters' names hold back quotes.
  const std::string quoted = Scene.Prefix + "meta_q";
  auto setup = [&](const std::string& sql) { Scene.Exec(sql); };
  // Leftovers of an interrupted run go first, as the plain CREATE statements below would fail on
  // them.
  setup("DROP DATABASE IF EXISTS " + db2);
  setup("CREATE DATABASE " + db2);
  setup("CREATE TABLE " + db2 + ".other (a INT, b VARCHAR(5))");
  setup("DROP TABLE IF EXISTS " + db + "." + t);
  // Nine columns, each with a property checked later: the key, the timestamp, three unsigned
  // widths, a 64-bit number, a Latin-1 text, a required column and a spatial one. A column added
  // here also changes the row count expected from GetColumns.
  setup("CREATE TABLE " + db + "." + t +
        " (id INT AUTO_INCREMENT PRIMARY KEY, ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " u INT UNSIGNED, us SMALLINT UNSIGNED, ub BIGINT UNSIGNED, big BIGINT,"
        " name VARCHAR(20) CHARACTER SET latin1, req INT NOT NULL, geo POINT,"
        " UNIQUE KEY uq_name (name), KEY idx_u (u))");
  // Shares the prefix and the start meta with the table, so that only the type word in a GetTables
  // question can tell the two apart.
  setup("CREATE OR REPLACE VIEW " + db + "." + v + " AS SELECT id FROM " + db + "." + t);
  setup("DROP TABLE IF EXISTS " + db + "." + lens);
  setup("CREATE TABLE " + db + "." + lens +
        " (c0 CHAR(0), c1 CHAR(1), v0 VARCHAR(0), b0 BINARY(0), vb0 VARBINARY(0))");
  setup("DROP TABLE IF EXISTS " + db + "." + oddQuoted);
  setup("CREATE TABLE " + db + "." + oddQuoted + " (`x'y` INT)");
  setup("DROP PROCEDURE IF EXISTS " + db + "." + proc);
  setup("CREATE PROCEDURE " + db + "." + proc + " (IN a INT, OUT b VARCHAR(10), IN c DECIMAL(20,4),"
        " IN d VARBINARY(8)) SET b = 'x'");
  setup("DROP PROCEDURE IF EXISTS " + db + "." + quoted);
  // Doubled back quotes inside the quoted names stand for one, so the parameters are really named
  // a, back quote, b and c, back quote.
  setup("CREATE PROCEDURE " + db + "." + quoted +
        " (IN `a``b` INT, OUT `c``` VARCHAR(3)) SET `c``` = 'x'");
  setup("DROP FUNCTION IF EXISTS " + db + "." + func);
  setup("CREATE FUNCTION " + db + "." + func + " (x INT, y INT) RETURNS INT RETURN x + y");

  // Everything is asked from inside a lambda because it runs twice. A fatal assertion returns only
  // from the lambda, so the second pass and the cleanup after it still take place.
  auto verbs = [&](const char* mode) {
    SCOPED_TRACE(mode);
    std::optional<TFlatTable> r;

    r = MetaData(F, S, "GetDatabase");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Rows.size(), 1u);
    // The largest signed 32-bit number, so a caller sees no practical limit on commands.
    EXPECT_EQ(Column(*r, "MaxCommands"), std::vector<std::string>{"2147483647"});

    // Tables and views without type words, the type of each said.
    r = MetaData(F, S, "GetTables " + Scene.Prefix + "%");
    ASSERT_TRUE(r);
    EXPECT_EQ(RowWhere(*r, "TABLE_NAME", t)["TABLE_TYPE"], "1");
    EXPECT_EQ(RowWhere(*r, "TABLE_NAME", v)["TABLE_TYPE"], "2");
    EXPECT_EQ(RowWhere(*r, "TABLE_NAME", odd)["CATALOG_NAME"], db);
    // The cell holds the word NULL in angle brackets as text. A real null would come out of Show
    // without the brackets and fail this check.
    EXPECT_EQ(RowWhere(*r, "TABLE_NAME", t)["SCHEMA_NAME"], "<NULL>");
    r = MetaData(F, S, "GetTables " + Scene.Prefix + "% View");
    ASSERT_TRUE(r);
    EXPECT_EQ(Column(*r, "TABLE_NAME"), std::vector<std::string>{v});
    // The pattern covers the view as well, and the word Table drops it. The other two tables don't
    // start with meta after the prefix, so exactly one name is left.
    r = MetaData(F, S, "GetTables " + Scene.Prefix + "meta% Table");
    ASSERT_TRUE(r);
    EXPECT_EQ(Column(*r, "TABLE_NAME"), std::vector<std::string>{t});
    // The odd name matches itself literally, quoted or not.
    r = MetaData(F, S, "GetTables " + oddQuoted);
    ASSERT_TRUE(r);
    EXPECT_EQ(Column(*r, "TABLE_NAME"), std::vector<std::string>{odd});
    // A second database, named before the object.
    r = MetaData(F, S, "GetTables " + db2 + ".%");
    ASSERT_TRUE(r);
    EXPECT_EQ(Column(*r, "TABLE_NAME"), std::vector<std::string>{"other"});
    EXPECT_EQ(Column(*r, "CATALOG_NAME"), std::vector<std::string>{db2});
    r = MetaData(F, S, "GetTables information_schema.% SystemTable");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Rows.empty());
    EXPECT_EQ(RowWhere(*r, "TABLE_NAME", "TABLES")["TABLE_TYPE"], "4");
    // A known type word that no object has is answered with an empty result, not with an error.
    r = MetaData(F, S, "GetTables % Synonym");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Rows.empty());

    // Columns: key, auto-increment, timestamp, unsigned and 64-bit ones;
    // each column's type is the one a reader of the table reports.
    r = MetaData(F, S, "GetColumns " + t + ".%");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Rows.size(), 9u);
    {
      // The metadata and a reader of the same table must agree on type and sub-type, so the
      // expected values are taken from a live reader instead of being written down. The table is
      // empty, which is enough: only the column descriptions are read.
      DBXHandle select = Scene.NewCommand();
      DBXHandle reader = Execute(F, select, "SELECT * FROM " + db + "." + t);
      ASSERT_NE(reader, nullptr);
      for (const TFlatColumn& c : ReadColumns(F, reader)) {
        auto row = RowWhere(*r, "COLUMN_NAME", c.Name);
        EXPECT_EQ(row["COLUMN_DATATYPE"], std::to_string(c.Type)) << c.Name;
        EXPECT_EQ(row["COLUMN_SUBTYPE"], std::to_string(c.SubType)) << c.Name;
      }
      F.DBXBase_Close(reader);
      F.DBXBase_Close(select);
    }
    auto id = RowWhere(*r, "COLUMN_NAME", "id");
    EXPECT_EQ(id["COLUMN_TYPE"], "5");
    EXPECT_EQ(id["COLUMN_POSITION"], "1");
    EXPECT_EQ(id["TABLE_NAME"], t);
    EXPECT_EQ(id["CATALOG_NAME"], db);
    EXPECT_EQ(id["COLUMN_TYPENAME"], "INT");
    EXPECT_EQ(RowWhere(*r, "COLUMN_NAME", "ts")["COLUMN_TYPE"], "2");
    EXPECT_EQ(RowWhere(*r, "COLUMN_NAME", "u")["COLUMN_TYPENAME"], "INT UNSIGNED");
    EXPECT_EQ(RowWhere(*r, "COLUMN_NAME", "us")["COLUMN_TYPENAME"], "SMALLINT UNSIGNED");
    // Unlike the INT and SMALLINT columns, the 64-bit one is named without the word UNSIGNED.
    EXPECT_EQ(RowWhere(*r, "COLUMN_NAME", "ub")["COLUMN_TYPENAME"], "BIGINT");
    auto big = RowWhere(*r, "COLUMN_NAME", "big");
    EXPECT_EQ(big["COLUMN_DATATYPE"], "25");
    EXPECT_EQ(big["COLUMN_LENGTH"], "34");
    auto name = RowWhere(*r, "COLUMN_NAME", "name");
    // The length in the type name is taken from the same row's precision, so the test demands that
    // the two agree without fixing the number itself.
    EXPECT_EQ(name["COLUMN_TYPENAME"], "VARCHAR(" + name["COLUMN_PRECISION"] + ")");
    EXPECT_EQ(name["COLUMN_NULLABLE"], "1");
    EXPECT_EQ(RowWhere(*r, "COLUMN_NAME", "req")["COLUMN_NULLABLE"], "0");
    // The column was declared as POINT; the general name for spatial types is what is reported.
    EXPECT_EQ(RowWhere(*r, "COLUMN_NAME", "geo")["COLUMN_TYPENAME"], "GEOMETRY");
    // A text or byte column of no length shows the length 0 in its
    // precision and its type name, as every other column shows its own.
    r = MetaData(F, S, "GetColumns " + lens + ".%");
    ASSERT_TRUE(r);
    // c1 is the counterpart with a length of its own. It goes through the same agreement check
    // between precision and type name, and after the loop its precision must not be 0.
    for (const char* column : {"c0", "v0", "b0", "vb0", "c1"}) {
      auto row = RowWhere(*r, "COLUMN_NAME", column);
      const std::string precision = row["COLUMN_PRECISION"];
      if (std::string(column) != "c1") {
        EXPECT_EQ(precision, "0") << column;
      }
      EXPECT_NE(row["COLUMN_TYPENAME"].find("(" + precision + ")"), std::string::npos)
          << column << ": " << row["COLUMN_TYPENAME"];
    }
    EXPECT_NE(RowWhere(*r, "COLUMN_NAME", "c1")["COLUMN_PRECISION"], "0");
    r = MetaData(F, S, "GetColumns " + oddQuoted + ".%");
    ASSERT_TRUE(r);
    EXPECT_EQ(Column(*r, "COLUMN_NAME"), std::vector<std::string>{"x'y"});
    // A name of three parts is database, table and column pattern. The two columns are expected in
    // the order they were declared.
    r = MetaData(F, S, "GetColumns " + db2 + ".other.%");
    ASSERT_TRUE(r);
    EXPECT_EQ(Column(*r, "COLUMN_NAME"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Column(*r, "CATALOG_NAME"), (std::vector<std::string>{db2, db2}));
    DBXResult code = 0;
    // For columns only the pattern for all of them is supported; naming a single one is refused.
    // Procedure parameters, further down, do allow a single name.
    MetaData(F, S, "GetColumns " + t + ".name", &code);
    EXPECT_EQ(code, DBX_NOTSUPPORTED);

    // Indexes.
    r = MetaData(F, S, "GetIndexes " + t);
    ASSERT_TRUE(r);
    EXPECT_EQ(RowWhere(*r, "INDEX_NAME", "PRIMARY")["INDEX_TYPE"], "6");
    EXPECT_EQ(RowWhere(*r, "INDEX_NAME", "uq_name")["INDEX_TYPE"], "2");
    EXPECT_EQ(RowWhere(*r, "INDEX_NAME", "idx_u")["INDEX_TYPE"], "1");
    EXPECT_EQ(RowWhere(*r, "INDEX_NAME", "idx_u")["COLUMN_NAME"], "u");
    // A table without indexes is a successful, empty answer, to be told apart from a table that
    // doesn't exist.
    r = MetaData(F, S, "GetIndexes " + db2 + ".other");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Rows.empty());

    // Routines.
    r = MetaData(F, S, "GetProcedures " + Scene.Prefix + "meta%");
    ASSERT_TRUE(r);
    auto p = RowWhere(*r, "PROC_NAME", proc);
    // IN_PARAMS counts every declared parameter whatever its direction: the procedure has three IN
    // and one OUT and shows 4 and 0. The function shows its two arguments and 1 in OUT_PARAMS,
    // although it declares no OUT parameter.
    EXPECT_EQ(p["IN_PARAMS"], "4");
    EXPECT_EQ(p["OUT_PARAMS"], "0");
    auto f = RowWhere(*r, "PROC_NAME", func);
    EXPECT_EQ(f["IN_PARAMS"], "2");
    EXPECT_EQ(f["OUT_PARAMS"], "1");
    EXPECT_EQ(RowWhere(*r, "PROC_NAME", quoted)["IN_PARAMS"], "2");
    r = MetaData(F, S, "GetProcedureParameters " + quoted + ".%");
    ASSERT_TRUE(r);
    // The names come back with the doubled back quotes reduced to one, in declared order, and the
    // types below them follow the IN and OUT of the declaration.
    EXPECT_EQ(Column(*r, "PARAM_NAME"), (std::vector<std::string>{"a`b", "c`"}));
    EXPECT_EQ(Column(*r, "PARAM_TYPE"), (std::vector<std::string>{"1", "2"}));
    r = MetaData(F, S, "GetProcedureParameters " + proc + ".%");
    ASSERT_TRUE(r);
    EXPECT_EQ(Column(*r, "PARAM_NAME"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(Column(*r, "PARAM_TYPENAME"),
              (std::vector<std::string>{"<NULL>", "<NULL>", "<NULL>", "<NULL>"}));
    EXPECT_EQ(RowWhere(*r, "PARAM_NAME", "b")["PARAM_TYPE"], "2");
    // The DECIMAL parameter has the same length, 34, as the BIGINT column above, while the INT
    // parameter has 4.
    EXPECT_EQ(RowWhere(*r, "PARAM_NAME", "c")["PARAM_LENGTH"], "34");
    EXPECT_EQ(RowWhere(*r, "PARAM_NAME", "d")["PARAM_DATATYPE"], "15");
    EXPECT_EQ(RowWhere(*r, "PARAM_NAME", "a")["PARAM_LENGTH"], "4");
    // c is the third parameter of the procedure, but record number and position are both 1 here:
    // they count within the answer, not within the declaration.
    r = MetaData(F, S, "GetProcedureParameters " + proc + ".c");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Rows.size(), 1u);
    EXPECT_EQ(Column(*r, "RECNO"), std::vector<std::string>{"1"});
    EXPECT_EQ(Column(*r, "PARAM_POSITION"), std::vector<std::string>{"1"});

    r = MetaData(F, S, "GetUsers");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Rows.empty());
    MetaData(F, S, "GetDataTypes", &code);
    EXPECT_EQ(code, DBX_NOTSUPPORTED);

    // A failing question: 65535 and the server's message on the handle.
    std::string error;
    // Nothing in the fixture has this name, so the error comes from the server and has to reach
    // the caller through the command's message.
    MetaData(F, S, "GetColumns " + Scene.Prefix + "nosuch.%", &code, &error);
    EXPECT_EQ(code, DBX_VENDORERROR);
    EXPECT_NE(error.find("doesn't exist"), std::string::npos) << error;
    // A routine of no name: the server's word on that name (the embedded
    // server's routine table just has no such row).
    for (const char* nameless : {"GetProcedureParameters .%", "GetProcedureParameters ``.%"}) {
      // The name is left out once entirely and once as an empty quoted name; both must reach the
      // server as the empty name, which its message then repeats between quotes.
      r = MetaData(F, S, nameless, &code, &error);
      if (Scene.Options.Mode == TFlatMode::Embedded) {
        ASSERT_TRUE(r) << nameless << ": " << error;
        EXPECT_TRUE(r->Rows.empty()) << nameless;
      } else {
        EXPECT_EQ(code, DBX_VENDORERROR) << nameless;
        EXPECT_NE(error.find("Incorrect routine name ''"), std::string::npos)
            << nameless << ": " << error;
      }
    }
  };
  verbs("backslash escapes");
  // Adds the mode to those already set instead of replacing them. A backslash in a string literal
  // is now an ordinary character, so the table with a backslash in its name is found in both
  // passes only if the driver escapes according to the mode. The mode stays on for this session;
  // the statements below hold no string literals and are not affected by it.
  Scene.Exec("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  verbs("NO_BACKSLASH_ESCAPES");

  setup("DROP DATABASE " + db2);
  setup("DROP VIEW " + db + "." + v);
  setup("DROP TABLE " + db + "." + t);
  setup("DROP TABLE " + db + "." + oddQuoted);
  setup("DROP TABLE " + db + "." + lens);
  setup("DROP PROCEDURE " + db + "." + proc);
  setup("DROP FUNCTION " + db + "." + func);
  setup("DROP PROCEDURE " + db + "." + quoted);
}

namespace {

// A result as one line: the column names, ":", then the rows (";" between
// rows, "," between values); "no reader" when the statement gave none.
std::string Shown(const TFlatTable& T) {
  // Puts names and rows into one comparable line: one row with columns x and y gives
  // "x,y:3,three", two rows of one column give "r:4;5". A result without rows ends at the colon.
  std::string text;
  for (size_t i = 0; i < T.Columns.size(); ++i) text += (i ? "," : "") + T.Columns[i].Name;
  text += ":";
  for (size_t r = 0; r < T.Rows.size(); ++r) {
    if (r) text += ";";
    for (size_t i = 0; i < T.Rows[r].size(); ++i) text += (i ? "," : "") + Show(T.Rows[r][i]);
  }
  return text;
}

// Prepares SQL on Command (or runs it at once), binds Params as wide
// strings, executes and reads every row; the result as Shown, or
// "error <code>: <message>".
std::string RunOn(const TDBXFlatFunctions& F, DBXHandle Command, const std::string& SQL,
                  bool Immediate, const std::vector<TFlatValue>& Params = {}) {
  const std::u16string sql = U(SQL);
  // Reads the message at the moment of failure, before another call on the same command can
  // replace it.
  auto failed = [&](DBXResult Code) {
    return "error " + std::to_string(Code) + ": " + Message(F, Command);
  };
  DBXHandle reader = nullptr;
  DBXResult r = DBX_OK;
  // Text run at once takes no parameters, so Params has no effect on this path.
  if (Immediate) {
    r = F.DBXCommand_ExecuteImmediate(Command, sql.c_str(), &reader);
  } else {
    r = F.DBXCommand_Prepare(Command, sql.c_str(), static_cast<int32_t>(Params.size()));
    if (r != DBX_OK) return failed(r);
    for (size_t i = 0; i < Params.size(); ++i) {
      const auto ordinal = static_cast<int32_t>(i);
      // Each parameter must hold a value: the optional is dereferenced without a check, so nulls
      // cannot be passed through this helper.
      const std::u16string value = U(*Params[i]);
      // Declared anew after each prepare, with the length in UTF-16 units, so the declaration fits
      // the current value even when the text is the same as before.
      EXPECT_EQ(F.DBXParameterRow_SetParameterType(Command, ordinal, u"", 0, 1, 26, 0,
                                                   static_cast<int64_t>(value.size()), 0, 0),
                DBX_OK);
      EXPECT_EQ(F.DBXWritableRow_SetWideString(Command, ordinal, value.c_str(),
                                               static_cast<int64_t>(value.size())),
                DBX_OK);
    }
    r = F.DBXCommand_Execute(Command, &reader);
  }
  if (r != DBX_OK) return failed(r);
  if (reader == nullptr) return "no reader";
  const std::string text = Shown(ReadAll(F, reader));
  // Closed here so that the next text starts without an open result on the command; the case with
  // an open reader is set up separately in RunRePrepares.
  EXPECT_EQ(F.DBXBase_Close(reader), DBX_OK);
  return text;
}

}  // namespace

void RunRePrepares(TFlatScene& Scene) {
  const TDBXFlatFunctions& F = Scene.F;
  // Expected is compared with what RunOn returns, except for the bare word error, which stands for
  // any server error because its message varies.
  struct TStep {
    const char* Name;
    const char* SQL;
    bool Immediate;
    std::vector<TFlatValue> Params;
    const char* Expected;
  };
  // In order, on one command handle.
  const TStep steps[] = {
      {"first text", "SELECT 1 AS a", false, {}, "a:1"},
      {"other text of the same shape", "SELECT 2 AS b", false, {}, "b:2"},
      {"more columns", "SELECT 3 AS x, 'three' AS y", false, {}, "x,y:3,three"},
      {"more rows", "SELECT 4 AS r UNION ALL SELECT 5", false, {}, "r:4;5"},
      {"a parameter", "SELECT CAST(? AS SIGNED) + 1 AS p", false, {"41"}, "p:42"},
      {"the same text again, another value", "SELECT CAST(? AS SIGNED) + 1 AS p", false, {"1"}, "p:2"},
      {"two parameters", "SELECT CONCAT(?, '-', ?) AS c", false, {"x", "y"}, "c:x-y"},
      {"no result set", "SET @flat_reprepare = 7", false, {}, "no reader"},
      {"a result set after none", "SELECT @flat_reprepare AS v", false, {}, "v:7"},
      {"run at once after a prepared text", "SELECT 6 AS i", true, {}, "i:6"},
      {"prepared after a text run at once", "SELECT 7 AS j", false, {}, "j:7"},
      {"a failing text", "SELECT no_such_column_here", false, {}, "error"},
      {"a good text after a failing one", "SELECT 8 AS k", false, {}, "k:8"},
      {"the first text again", "SELECT 1 AS a", false, {}, "a:1"},
  };
  // The setting belongs to the connection, so each value gets a session of its own and the scene's
  // session is not used. The options are copied for each round, which keeps the two values from
  // piling up.
  for (const char16_t* prepared : {u"False", u"True"}) {
    SCOPED_TRACE(std::string("Prepared=") + UnicodeToAnsi(prepared));
    TFlatConnectOptions o = Scene.Options;
    o.Properties.emplace_back(u"Prepared", prepared);
    TFlatSession s(F, o);
    // One handle for all the steps; a new command for each would leave nothing of the earlier text
    // to get in the way and the test would prove nothing.
    DBXHandle cmd = nullptr;
    ASSERT_EQ(F.DBXConnection_CreateCommand(s.Connection, u"Dbx.SQL", &cmd), DBX_OK);
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      const std::string got = RunOn(F, cmd, step.SQL, step.Immediate, step.Params);
      if (std::strcmp(step.Expected, "error") == 0) {
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for the prefix, with 65535 as the code for a server error.
        EXPECT_EQ(got.rfind("error 65535: ", 0), 0u) << got;
      } else {
        EXPECT_EQ(got, step.Expected);
      }
      // Run again without preparing: the same text runs.
      if (!step.Immediate && step.Params.empty() && std::strcmp(step.Expected, "error") != 0) {
        DBXHandle reader = nullptr;
        ASSERT_EQ(F.DBXCommand_Execute(cmd, &reader), DBX_OK) << Message(F, cmd);
        // The SET statement has no reader on its second run either, so null has to be turned into
        // the same words RunOn uses.
        EXPECT_EQ(reader == nullptr ? "no reader" : Shown(ReadAll(F, reader)), step.Expected);
        if (reader != nullptr) {
          EXPECT_EQ(F.DBXBase_Close(reader), DBX_OK);
        }
      }
    }

    // A reader of the command is its cursor: another text, prepared or run
    // at once, closes the half-read result of the old one and runs.
    for (bool immediate : {false, true}) {
      SCOPED_TRACE(immediate ? "run at once over an open reader" : "prepared over an open reader");
      const std::u16string old = u"SELECT 10 AS m UNION ALL SELECT 11";
      DBXHandle reader = nullptr;
      ASSERT_EQ(F.DBXCommand_Prepare(cmd, old.c_str(), 0), DBX_OK) << Message(F, cmd);
      ASSERT_EQ(F.DBXCommand_Execute(cmd, &reader), DBX_OK) << Message(F, cmd);
      ASSERT_NE(reader, nullptr);
      // Takes row 10 and leaves row 11 unread, so the result is still open when the next text
      // arrives on the same command.
      ASSERT_EQ(F.DBXReader_Next(reader), DBX_OK);
      EXPECT_EQ(RunOn(F, cmd, "SELECT 12 AS n", immediate), "n:12");
      // The old text is run once more and must give both rows, which shows that it starts from the
      // beginning and not from where the abandoned reader stood.
      EXPECT_EQ(RunOn(F, cmd, "SELECT 10 AS m UNION ALL SELECT 11", false), "m:10;11");
    }
    EXPECT_EQ(F.DBXBase_Close(cmd), DBX_OK);
  }
}

}  // namespace nx::test
