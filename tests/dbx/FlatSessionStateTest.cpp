// The server session behind a connection, driven through the flat C
// interface as the framework drives it, in Direct, client-library and
// embedded mode (the embedded server in a process of its own): sequences of
// statements, partial reads, refused calls, frees and closes, each ending
// with a statement whose answer is checked, so that a session left out of
// step with its server fails the case; and connections opened by some
// threads while others run statements.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "dbx/FlatServerScenarios.h"
#include "platform/SysUtils.h"
#include "support/RefClient.h"
#include "support/Sanitizers.h"

namespace nx::test {
namespace {

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

std::string ModeTestName(const ::testing::TestParamInfo<TFlatMode>& i) {
  return FlatModeName(i.param);
}

// A connection of the library in the mode of the test's parameter; the
// embedded server runs on a data folder of this process's own.
class FlatModeTest : public TFlatModeFixture {
 protected:
  FlatModeTest() : TFlatModeFixture("state", "statedb") {}

  // A name of this test's own (processes of the other modes run side by
  // side on the same database).
  std::string Name(const std::string& Base) const {
    return "st_" + Base + "_" + FlatModeName(GetParam()) + "_" + std::to_string(getpid());
  }
};

// ---------------------------------------------------------------------------
// The session-state table
// ---------------------------------------------------------------------------

// A parameter of a statement: an integer, a text, or an output integer.
struct TParam {
  enum TKind { pkInt, pkText, pkOutInt, pkInOutInt, pkOutText, pkInOutText } Kind = pkInt;
  int32_t Int = 0;
  std::string Text;
};
TParam Int(int32_t V) { return {TParam::pkInt, V, {}}; }
TParam Text(std::string V) { return {TParam::pkText, 0, std::move(V)}; }
TParam OutInt() { return {TParam::pkOutInt, 0, {}}; }
TParam InOutInt(int32_t V) { return {TParam::pkInOutInt, V, {}}; }
TParam OutText() {
  return {TParam::pkOutText, 0, {}};
}
TParam InOutText(std::string V) {
  return {TParam::pkInOutText, 0, std::move(V)};
}

// The room of an output text parameter, in characters.
constexpr int32_t OutTextRoom = 200;

// What a case can do on its connection; every call checks its result
// unless the case asks for the result itself.
class TSteps {
 public:
  TSteps(const TDBXFlatFunctions& AF, TFlatSession& AS, std::string AP) : F(AF), S(AS), P(std::move(AP)) {}
  ~TSteps() {
    for (DBXHandle h : FCommands) F.DBXBase_Close(h);
  }

  const TDBXFlatFunctions& F;
  TFlatSession& S;
  std::string P;  // name prefix of the case's objects
  TFlatMode Mode = TFlatMode::Direct;
  // Every answer the case reads, in order (when set).
  std::vector<std::string>* Answers = nullptr;
  // Notes an answer of the case.
  const std::string& Note(const std::string& Answer) {
    if (Answers != nullptr) Answers->push_back(Answer);
    return Answer;
  }

  // A command handle of the session (of Type), prepared with SQL and its
  // parameters set; closed at the end of the case unless Close closes it.
  DBXHandle Command(const std::string& SQL, const std::vector<TParam>& Params = {},
                    const char16_t* Type = u"Dbx.SQL") {
    DBXHandle cmd = nullptr;
    Check(F, "DBXConnection_CreateCommand", F.DBXConnection_CreateCommand(S.Connection, Type, &cmd),
          S.Connection);
    FCommands.push_back(cmd);
    const std::u16string sql = U(SQL);
    Check(F, "DBXCommand_Prepare",
          F.DBXCommand_Prepare(cmd, sql.c_str(), static_cast<int32_t>(Params.size())), cmd);
    Bind(cmd, Params);
    return cmd;
  }

  // Sets the parameters of a command again.
  void Bind(DBXHandle Cmd, const std::vector<TParam>& Params) {
    for (size_t i = 0; i < Params.size(); ++i) {
      const auto n = static_cast<int32_t>(i);
      const TParam& p = Params[i];
      switch (p.Kind) {
        case TParam::pkInt:
        case TParam::pkOutInt:
        case TParam::pkInOutInt: {
          const int32_t dir = p.Kind == TParam::pkInt ? 1 : p.Kind == TParam::pkOutInt ? 2 : 3;
          Check(F, "DBXParameterRow_SetParameterType",
                F.DBXParameterRow_SetParameterType(Cmd, n, u"", 0, dir, 6, 0, 4, 0, 0), Cmd);
          if (p.Kind != TParam::pkOutInt)
            Check(F, "DBXWritableRow_SetInt32", F.DBXWritableRow_SetInt32(Cmd, n, p.Int), Cmd);
          break;
        }
        case TParam::pkOutText:
        case TParam::pkInOutText: {
          const std::u16string v = U(p.Text);
          Check(F, "DBXParameterRow_SetParameterType",
                F.DBXParameterRow_SetParameterType(
                    Cmd, n, u"", 0, p.Kind == TParam::pkOutText ? 2 : 3, 26, 0, OutTextRoom, 0, 0),
                Cmd);
          if (p.Kind == TParam::pkInOutText)
            Check(F, "DBXWritableRow_SetWideString",
                  F.DBXWritableRow_SetWideString(Cmd, n, v.c_str(), static_cast<int64_t>(v.size())),
                  Cmd);
          break;
        }
        case TParam::pkText: {
          const std::u16string v = U(p.Text);
          Check(F, "DBXParameterRow_SetParameterType",
                F.DBXParameterRow_SetParameterType(Cmd, n, u"", 0, 1, 26, 0,
                                                   static_cast<int64_t>(v.size()), 0, 0),
                Cmd);
          Check(F, "DBXWritableRow_SetWideString",
                F.DBXWritableRow_SetWideString(Cmd, n, v.c_str(), static_cast<int64_t>(v.size())),
                Cmd);
          break;
        }
      }
    }
  }

  // Executes a command; its reader, or null.
  DBXHandle Execute(DBXHandle Cmd) {
    DBXHandle reader = nullptr;
    Check(F, "DBXCommand_Execute", F.DBXCommand_Execute(Cmd, &reader), Cmd);
    return reader;
  }
  // The command's next reader, or null when there is none.
  DBXHandle NextReader(DBXHandle Cmd) {
    DBXHandle reader = nullptr;
    const DBXResult r = F.DBXCommand_GetNextReader(Cmd, &reader);
    Note(r == DBX_NODATA ? "no next reader" : "next reader");
    if (r == DBX_NODATA) return nullptr;
    Check(F, "DBXCommand_GetNextReader", r, Cmd);
    return reader;
  }
  // Moves to the next row; false at the end.
  bool Next(DBXHandle Reader) {
    const DBXResult r = F.DBXReader_Next(Reader);
    if (r == DBX_EOF) return false;
    Check(F, "DBXReader_Next", r, Reader);
    return true;
  }
  // The first column of the next row ("<end>" at the end).
  std::string Row(DBXHandle Reader) {
    if (!Next(Reader)) return Note("<end>");
    const std::vector<TFlatColumn> columns = ReadColumns(F, Reader);
    return Note(Show(ReadValue(F, Reader, 0, columns[0])));
  }
  // Every remaining row's first column, joined by ",".
  std::string Rows(DBXHandle Reader) {
    std::string out;
    const std::vector<TFlatColumn> columns = ReadColumns(F, Reader);
    while (Next(Reader)) {
      if (!out.empty()) out += ",";
      out += Show(ReadValue(F, Reader, 0, columns[0]));
    }
    return Note(out);
  }
  // An integer output parameter of a command.
  std::string OutValue(DBXHandle Cmd, int32_t Ordinal) {
    int32_t v = 0;
    int32_t isNull = 0;
    Check(F, "DBXRow_GetInt32", F.DBXRow_GetInt32(Cmd, Ordinal, &v, &isNull), Cmd);
    return Note(isNull != 0 ? "NULL" : std::to_string(v));
  }
  // A text output parameter of a command.
  std::string OutText(DBXHandle Cmd, int32_t Ordinal) {
    std::vector<char16_t> v(OutTextRoom * 4 + 1, u'\0');
    int32_t isNull = 0;
    Check(F, "DBXRow_GetWideString", F.DBXRow_GetWideString(Cmd, Ordinal, v.data(), &isNull), Cmd);
    return Note(isNull != 0 ? "NULL" : UnicodeToAnsi(std::u16string(v.data())));
  }
  void CloseReader(DBXHandle Reader) { Check(F, "DBXBase_Close", F.DBXBase_Close(Reader), Reader); }
  void CloseCommand(DBXHandle Cmd) {
    FCommands.erase(std::remove(FCommands.begin(), FCommands.end(), Cmd), FCommands.end());
    Check(F, "DBXBase_Close", F.DBXBase_Close(Cmd), Cmd);
  }

  // Runs SQL to its end on a command of its own; the rows' first column.
  std::string Query(const std::string& SQL, const std::vector<TParam>& Params = {}) {
    DBXHandle cmd = Command(SQL, Params);
    DBXHandle reader = Execute(cmd);
    if (reader == nullptr) Note("no reader");
    std::string rows = reader != nullptr ? Rows(reader) : std::string();
    if (reader != nullptr) CloseReader(reader);
    CloseCommand(cmd);
    return rows;
  }

  // The server session's id (not an answer to compare).
  std::string SessionId() {
    std::vector<std::string>* kept = std::exchange(Answers, nullptr);
    const std::string id = Query("SELECT CONNECTION_ID()");
    Answers = kept;
    return id;
  }

  // A table of the case, n INT, filled with 1..Rows.
  std::string Table(const std::string& Base, int Rows = 0) {
    const std::string t = P + Base;
    Query("DROP TABLE IF EXISTS " + t);
    Query("CREATE TABLE " + t + " (n INT PRIMARY KEY, s LONGTEXT, b LONGTEXT, c LONGTEXT) ENGINE=InnoDB");
    if (Rows > 0)
      Query("INSERT INTO " + t + " (n) SELECT seq FROM seq_1_to_" + std::to_string(Rows));
    FDrop.push_back("DROP TABLE IF EXISTS " + t);
    return t;
  }
  // A procedure of the case.
  std::string Procedure(const std::string& Base, const std::string& Signature,
                        const std::string& Body) {
    const std::string p = P + Base;
    Query("DROP PROCEDURE IF EXISTS " + p);
    Query("CREATE PROCEDURE " + p + Signature + " " + Body);
    FDrop.push_back("DROP PROCEDURE IF EXISTS " + p);
    return p;
  }
  std::vector<std::string> FDrop;

 private:
  std::vector<DBXHandle> FCommands;
};

// The connection settings of a case: Prepared and FetchAll.
struct TSetting {
  const char* Name;
  bool Prepared;
  bool FetchAll;
};
constexpr TSetting Settings[] = {{"Text", false, true},
                                 {"Prepared", true, true},
                                 {"TextFetchAllOff", false, false},
                                 {"PreparedFetchAllOff", true, false}};

// One case: a sequence of calls in a setting. Skip: set when the case
// depends on a fix not yet here in the mode.
struct TStateCase {
  const char* Name;
  std::function<void(TSteps&, const TSetting&)> Run;
  std::function<const char*(TFlatMode, const TSetting&)> Skip;
};

std::string Repeat(char C, size_t N) {
  return std::string(N, C);
}

const std::vector<TStateCase>& StateCases() {
  static const std::vector<TStateCase> cases = {
      {"StatementThenNext",
       [](TSteps& s, const TSetting&) { EXPECT_EQ(s.Query("SELECT 1 + 1"), "2"); }, nullptr},
      {"PartialReadThenCloseReader",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("partial", 300);
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " ORDER BY n");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         EXPECT_EQ(s.Row(r), "2");
         s.CloseReader(r);
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "300");
       },
       nullptr},
      {"PartialReadThenCloseCommand",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("partialcmd", 300);
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " ORDER BY n");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT MAX(n) FROM " + t), "300");
       },
       nullptr},
      {"PartialReadThenOtherCommand",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("other", 300);
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " ORDER BY n");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
         EXPECT_EQ(s.Row(r), "2");
         s.CloseReader(r);
       },
       nullptr},
      {"MetaDataWhileAReaderIsOpen",
       [](TSteps& s, const TSetting&) {
         // Metadata asked for while a reader holds its rows: the metadata
         // answers, and the reader still gives every row after it.
         const std::string t = s.Table("meta", 300);
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " ORDER BY n");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         for (const std::string& verb : {"GetTables " + t, "GetColumns " + t + ".%", "GetIndexes " + t}) {
           SCOPED_TRACE(verb);
           DBXHandle meta = s.Command(verb, {}, u"Dbx.MetaData");
           DBXHandle rows = nullptr;
           const DBXResult code = s.F.DBXCommand_Execute(meta, &rows);
           EXPECT_EQ(code, DBX_OK) << FlatErrorMessage(s.F, meta);
           if (code == DBX_OK && rows != nullptr) {
             EXPECT_FALSE(s.Rows(rows).empty());
             s.CloseReader(rows);
           }
           s.CloseCommand(meta);
         }
         std::string rest = s.Rows(r);
         EXPECT_EQ(std::count(rest.begin(), rest.end(), ','), 298);
         EXPECT_EQ(rest.substr(rest.rfind(',') + 1), "300");
         s.CloseReader(r);
       },
       nullptr},
      {"RefusedCallThenReadToTheEnd",
       [](TSteps& s, const TSetting&) {
         // A transaction asked for while a reader holds its rows is
         // refused (or begun); either way the reader then reads every row
         // and ends without an error of that earlier call.
         const std::string t = s.Table("refused", 300);
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " ORDER BY n");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         DBXHandle tx = nullptr;
         const DBXResult began = s.F.DBXConnection_BeginTransaction(s.S.Connection, &tx, 1);
         s.Note(began == DBX_OK ? "began" : "refused");
         std::string rest;
         DBXResult code = DBX_OK;
         const std::vector<TFlatColumn> columns = ReadColumns(s.F, r);
         int rows = 1;
         while ((code = s.F.DBXReader_Next(r)) == DBX_OK) {
           rest = Show(ReadValue(s.F, r, 0, columns[0]));
           ++rows;
         }
         EXPECT_EQ(code, DBX_EOF) << FlatErrorMessage(s.F, r);
         EXPECT_EQ(rows, 300);
         EXPECT_EQ(s.Note(rest), "300");
         s.CloseReader(r);
         s.CloseCommand(cmd);
         if (began == DBX_OK)
           Check(s.F, "DBXConnection_Rollback", s.F.DBXConnection_Rollback(s.S.Connection, tx),
                 s.S.Connection);
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "300");
       },
       nullptr},
      {"FailedStatementThenNext",
       [](TSteps& s, const TSetting&) {
         DBXHandle cmd = nullptr;
         ASSERT_EQ(s.F.DBXConnection_CreateCommand(s.S.Connection, u"Dbx.SQL", &cmd), DBX_OK);
         DBXHandle r = nullptr;
         EXPECT_NE(s.F.DBXCommand_ExecuteImmediate(cmd, u"SELECT * FROM no_such_table_at_all", &r),
                   DBX_OK);
         s.F.DBXBase_Close(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"MultiStatementText",
       [](TSteps& s, const TSetting& set) {
         DBXHandle cmd = s.Command("SELECT 1; SELECT 2");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Rows(r), "1");
         if (!set.Prepared && !set.FetchAll) {
           DBXHandle r2 = s.NextReader(cmd);
           ASSERT_NE(r2, nullptr);
           EXPECT_EQ(s.Rows(r2), "2");
         }
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       [](TFlatMode, const TSetting& set) -> const char* {
         return set.Prepared ? "a prepared statement is one statement" : nullptr;
       }},
      {"MultiStatementFirstResultOnly",
       [](TSteps& s, const TSetting&) {
         DBXHandle cmd = s.Command("SELECT 1; SELECT 2; SELECT 3");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         s.CloseReader(r);
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       [](TFlatMode, const TSetting& set) -> const char* {
         return set.Prepared ? "a prepared statement is one statement" : nullptr;
       }},
      {"RowsEndingInAnError",
       [](TSteps& s, const TSetting& set) {
         // The server sends rows, then fails at row 3000: the error reaches
         // the application with the server's text, at the execution or at
         // a move to the next row, and the session goes on. Without
         // FetchAll every row the server sent before its error reaches the
         // application first. (The embedded library drops those rows itself
         // when the statement fails: its first fetch gives the error.)
         DBXHandle cmd = s.Command(
             "SELECT seq, IF(seq = 3000, (SELECT 1 UNION ALL SELECT 2), seq) FROM seq_1_to_5000");
         DBXHandle r = nullptr;
         DBXResult code = s.F.DBXCommand_Execute(cmd, &r);
         DBXHandle failed = cmd;
         std::string last = "<none>";
         if (code == DBX_OK && r != nullptr) {
           failed = r;
           const std::vector<TFlatColumn> columns = ReadColumns(s.F, r);
           while ((code = s.F.DBXReader_Next(r)) == DBX_OK)
             last = Show(ReadValue(s.F, r, 0, columns[0]));
         }
         s.Note(code == DBX_EOF ? "all rows" : "failed");
         EXPECT_NE(code, DBX_EOF);
         if ((!set.FetchAll || failed == r) && s.Mode != TFlatMode::Embedded) {
           EXPECT_EQ(last, "2999");
         }
         EXPECT_NE(FlatErrorMessage(s.F, failed).find("Subquery returns more than 1 row"),
                   std::string::npos)
             << "message: " << FlatErrorMessage(s.F, failed);
         if (r != nullptr) s.F.DBXBase_Close(r);
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
         // A statement executed again after the failure fails again alike.
         DBXHandle again = s.Command("SELECT seq, IF(seq = 2, (SELECT 1 UNION ALL SELECT 2), seq) "
                                     "FROM seq_1_to_3");
         r = nullptr;
         code = s.F.DBXCommand_Execute(again, &r);
         failed = again;
         if (code == DBX_OK && r != nullptr) {
           failed = r;
           while ((code = s.F.DBXReader_Next(r)) == DBX_OK) {
           }
         }
         EXPECT_NE(FlatErrorMessage(s.F, failed).find("Subquery returns more than 1 row"),
                   std::string::npos)
             << "message: " << FlatErrorMessage(s.F, failed);
         if (r != nullptr) s.F.DBXBase_Close(r);
         s.CloseCommand(again);
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM seq_1_to_10"), "10");
       },
       [](TFlatMode Mode, const TSetting&) -> const char* {
#if defined(NX_TEST_ASAN)
         // The embedded server keeps the rows sent before the failure in
         // memory of its own that it never frees: the leak check fails the
         // program, whatever the library does.
         if (Mode == TFlatMode::Embedded)
           return "the embedded server leaks the rows of a statement failing among them";
#else
         (void)Mode;
#endif
         return nullptr;
       }},
      {"RowsBeforeAValueOutOfRange",
       [](TSteps& s, const TSetting& set) {
         // Row 3000 holds a value of 65 digits, more than a BCD value
         // holds: without FetchAll every row before it reaches the
         // application, the move to it fails naming the value's field, and
         // the session goes on. (With FetchAll the execution reads every
         // row, and fails there or at the move to that row.)
         DBXHandle cmd = s.Command(
             "SELECT seq, CAST(IF(seq = 3000, REPEAT('9', 65), seq) AS DECIMAL(65, 0)) AS v "
             "FROM seq_1_to_5000");
         DBXHandle r = nullptr;
         DBXResult code = s.F.DBXCommand_Execute(cmd, &r);
         DBXHandle failed = cmd;
         std::string last = "<none>";
         if (code == DBX_OK && r != nullptr) {
           failed = r;
           const std::vector<TFlatColumn> columns = ReadColumns(s.F, r);
           while ((code = s.F.DBXReader_Next(r)) == DBX_OK)
             last = Show(ReadValue(s.F, r, 0, columns[0]));
         }
         s.Note(code == DBX_EOF ? "all rows" : "failed after " + last);
         EXPECT_NE(code, DBX_EOF);
         if (!set.FetchAll || failed == r) {
           EXPECT_EQ(last, "2999");
         }
         EXPECT_NE(FlatErrorMessage(s.F, failed).find("of field v is out of range"), std::string::npos)
             << "message: " << FlatErrorMessage(s.F, failed);
         if (r != nullptr) s.F.DBXBase_Close(r);
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
         // A value out of range in the first row of a block, and in the
         // very first row.
         for (const char* bad : {"26", "1"}) {
           SCOPED_TRACE(bad);
           DBXHandle again = s.Command(
               std::string("SELECT seq, CAST(IF(seq = ") + bad +
               ", REPEAT('9', 65), seq) AS DECIMAL(65, 0)) AS v FROM seq_1_to_60");
           r = nullptr;
           code = s.F.DBXCommand_Execute(again, &r);
           failed = again;
           last = "<none>";
           if (code == DBX_OK && r != nullptr) {
             failed = r;
             const std::vector<TFlatColumn> columns = ReadColumns(s.F, r);
             while ((code = s.F.DBXReader_Next(r)) == DBX_OK)
               last = Show(ReadValue(s.F, r, 0, columns[0]));
           }
           s.Note("failed after " + last);
           EXPECT_NE(code, DBX_EOF);
           if (!set.FetchAll || failed == r) {
             EXPECT_EQ(last, std::string(bad) == "1" ? "<none>" : "25");
           }
           EXPECT_NE(FlatErrorMessage(s.F, failed).find("of field v is out of range"),
                     std::string::npos)
               << "message: " << FlatErrorMessage(s.F, failed);
           if (r != nullptr) s.F.DBXBase_Close(r);
           s.CloseCommand(again);
         }
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM seq_1_to_10"), "10");
       },
       nullptr},
      {"CallWithoutResult",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("call0");
         const std::string p = s.Procedure("call0", "()", "INSERT INTO " + t + " (n) VALUES (5)");
         EXPECT_EQ(s.Query("CALL " + p + "()"), "");
         EXPECT_EQ(s.Query("SELECT n FROM " + t), "5");
       },
       nullptr},
      {"CallWithOneResult",
       [](TSteps& s, const TSetting&) {
         const std::string p = s.Procedure("call1", "()", "SELECT 7");
         EXPECT_EQ(s.Query("CALL " + p + "()"), "7");
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithThreeResults",
       [](TSteps& s, const TSetting& set) {
         const std::string p = s.Procedure("call3", "()", "BEGIN SELECT 1; SELECT 2; SELECT 3; END");
         DBXHandle cmd = s.Command("CALL " + p + "()");
         DBXHandle r = s.Execute(cmd);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(s.Rows(r), "1");
         if (!set.FetchAll && !set.Prepared) {
           DBXHandle r2 = s.NextReader(cmd);
           ASSERT_NE(r2, nullptr);
           EXPECT_EQ(s.Rows(r2), "2");
           DBXHandle r3 = s.NextReader(cmd);
           ASSERT_NE(r3, nullptr);
           EXPECT_EQ(s.Rows(r3), "3");
           EXPECT_EQ(s.NextReader(cmd), nullptr);
         } else if (set.Prepared && !set.FetchAll) {
           // A statement prepared on the server opens no further result;
           // its other results are read away when it closes. (The embedded
           // server runs a call as text: its next reader is the call's.)
           DBXHandle next = nullptr;
           const DBXResult n = s.F.DBXCommand_GetNextReader(cmd, &next);
           if (n == DBX_OK) {
             ASSERT_NE(next, nullptr);
             EXPECT_EQ(s.Rows(next), "2");
           } else {
             EXPECT_EQ(n, DBX_NOTSUPPORTED);
             EXPECT_EQ(FlatErrorMessage(s.F, cmd), "Cannot OpenNext if statement is Prepared");
           }
         }
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
         EXPECT_EQ(s.Query("CALL " + p + "()"), "1");
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithParameterAndTwoResults",
       [](TSteps& s, const TSetting& set) {
         const std::string p =
             s.Procedure("callparam2", "(IN a INT, OUT b INT)",
                         "BEGIN SET b = a * 2; SELECT a AS x; SELECT 'two' AS y, a; END");
         DBXHandle cmd = s.Command("CALL " + p + "(?, @o)", {Int(21)});
         for (int32_t v : {21, 5}) {
           SCOPED_TRACE("executed with " + std::to_string(v));
           s.Bind(cmd, {Int(v)});
           DBXHandle r = s.Execute(cmd);
           ASSERT_NE(r, nullptr);
           EXPECT_EQ(s.Rows(r), std::to_string(v));
           if (!set.FetchAll) {
             // As for a call without parameters: the next reader is the
             // second result, or a command prepared on the server opens
             // none.
             DBXHandle next = nullptr;
             const DBXResult n = s.F.DBXCommand_GetNextReader(cmd, &next);
             if (n == DBX_OK) {
               ASSERT_NE(next, nullptr);
               EXPECT_EQ(s.Rows(next), "two");
               EXPECT_EQ(s.NextReader(cmd), nullptr);
               r = next;
             } else {
               EXPECT_TRUE(set.Prepared);
               EXPECT_EQ(n, DBX_NOTSUPPORTED);
               EXPECT_EQ(FlatErrorMessage(s.F, cmd), "Cannot OpenNext if statement is Prepared");
             }
           }
           s.CloseReader(r);
           EXPECT_EQ(s.Query("SELECT @o"), std::to_string(2 * v));
         }
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithOutParameter",
       [](TSteps& s, const TSetting&) {
         const std::string p = s.Procedure("callout", "(IN a INT, OUT b INT, INOUT c INT)",
                                           "BEGIN SET b = a * 2; SET c = c + 1; END");
         DBXHandle cmd = s.Command(p, {Int(21), OutInt(), InOutInt(9)}, u"Dbx.StoredProcedure");
         DBXHandle r = s.Execute(cmd);
         if (r != nullptr) s.CloseReader(r);
         EXPECT_EQ(s.OutValue(cmd, 1), "42");
         EXPECT_EQ(s.OutValue(cmd, 2), "10");
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithResultAndOutParameter",
       [](TSteps& s, const TSetting&) {
         const std::string p = s.Procedure("callres", "(IN a INT, OUT b INT, INOUT c INT)",
                                           "BEGIN SELECT a + 100; SET b = a * 2; SET c = c + 1; END");
         DBXHandle cmd = s.Command(p, {Int(21), OutInt(), InOutInt(9)}, u"Dbx.StoredProcedure");
         DBXHandle r = s.Execute(cmd);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(s.Rows(r), "121");
         s.CloseReader(r);
         EXPECT_EQ(s.OutValue(cmd, 1), "42");
         EXPECT_EQ(s.OutValue(cmd, 2), "10");
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithResultsAndOutParameterPartlyRead",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("callpart", 300);
         const std::string p =
             s.Procedure("callpart", "(IN a INT, OUT b INT, INOUT c INT)",
                         "BEGIN SELECT n FROM " + t + " ORDER BY n; SELECT a + 100; "
                         "SET b = a * 2; SET c = c + 1; END");
         DBXHandle cmd = s.Command(p, {Int(21), OutInt(), InOutInt(9)}, u"Dbx.StoredProcedure");
         DBXHandle r = s.Execute(cmd);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(s.Row(r), "1");
         s.CloseReader(r);
         EXPECT_EQ(s.OutValue(cmd, 1), "42");
         EXPECT_EQ(s.OutValue(cmd, 2), "10");
         // Run again: the values of this run arrive.
         s.Bind(cmd, {Int(5), OutInt(), InOutInt(1)});
         r = s.Execute(cmd);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(s.Row(r), "1");
         s.CloseReader(r);
         EXPECT_EQ(s.OutValue(cmd, 1), "10");
         EXPECT_EQ(s.OutValue(cmd, 2), "2");
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallExecutedAgain",
       [](TSteps& s, const TSetting&) {
         const std::string p =
             s.Procedure("callagain", "(IN a INT)", "BEGIN SELECT a; SELECT a + 1; END");
         DBXHandle cmd = s.Command("CALL " + p + "(?)", {Int(3)});
         for (int32_t v : {3, 7, 11}) {
           SCOPED_TRACE("executed with " + std::to_string(v));
           s.Bind(cmd, {Int(v)});
           DBXHandle r = s.Execute(cmd);
           ASSERT_NE(r, nullptr);
           EXPECT_EQ(s.Rows(r), std::to_string(v));
           s.CloseReader(r);
           EXPECT_EQ(s.Query("SELECT CONCAT('fresh', ?)", {Int(v)}), "fresh" + std::to_string(v));
         }
         s.CloseCommand(cmd);
       },
       nullptr},
      {"CallFailingAfterAResult",
       [](TSteps& s, const TSetting& set) {
         const std::string p = s.Procedure("callfail", "()",
                                           "BEGIN SELECT 1; SELECT * FROM no_such_table_at_all; END");
         DBXHandle cmd = nullptr;
         ASSERT_EQ(s.F.DBXConnection_CreateCommand(s.S.Connection, u"Dbx.SQL", &cmd), DBX_OK);
         const std::u16string sql = U("CALL " + p + "()");
         DBXResult code = s.F.DBXCommand_Prepare(cmd, sql.c_str(), 0);
         DBXHandle r = nullptr;
         if (code == DBX_OK) code = s.F.DBXCommand_Execute(cmd, &r);
         // The error of the second statement comes with the execution or
         // with the end of the first result; either way the session goes on.
         s.Note(code == DBX_OK && r != nullptr ? "first result" : "failed");
         if (code == DBX_OK && r != nullptr) {
           while (s.F.DBXReader_Next(r) == DBX_OK) {
           }
           if (!set.FetchAll && !set.Prepared) {
             // The failing statement's result, asked for as the next reader.
             DBXHandle next = nullptr;
             const DBXResult n = s.F.DBXCommand_GetNextReader(cmd, &next);
             s.Note(n == DBX_OK && next != nullptr ? "next reader"
                    : n == DBX_NODATA              ? "no next reader"
                                                   : "next reader failed");
             if (n != DBX_OK && n != DBX_NODATA) {
               EXPECT_NE(FlatErrorMessage(s.F, cmd).find("no_such_table_at_all"), std::string::npos)
                   << FlatErrorMessage(s.F, cmd);
             }
           }
           s.F.DBXBase_Close(r);
         } else {
           EXPECT_NE(FlatErrorMessage(s.F, cmd).find("no_such_table_at_all"), std::string::npos)
               << FlatErrorMessage(s.F, cmd);
         }
         s.F.DBXBase_Close(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithOutputMarker",
       [](TSteps& s, const TSetting&) {
         // Markers for output parameters: the server answers with a result
         // of the output values before its closing OK; it fills the
         // parameters, whether the procedure's own result was read to its
         // end, partly or not at all.
         const std::string p = s.Procedure("callmark", "(IN a INT, OUT b INT, INOUT c INT)",
                                           "BEGIN SELECT a + 100 UNION ALL SELECT a + 200; "
                                           "SET b = a * 2; SET c = c + 1; END");
         DBXHandle cmd = s.Command("CALL " + p + "(?, ?, ?)", {Int(21), OutInt(), InOutInt(9)});
         struct TRun {
           int32_t A, C;
           int Read;  // rows read before the reader is closed; -1: all
         };
         for (const TRun& run : {TRun{21, 9, -1}, TRun{5, 1, 1}, TRun{-4, 40, 0}}) {
           SCOPED_TRACE("a = " + std::to_string(run.A) + ", rows read " + std::to_string(run.Read));
           s.Bind(cmd, {Int(run.A), OutInt(), InOutInt(run.C)});
           DBXHandle r = s.Execute(cmd);
           ASSERT_NE(r, nullptr);
           if (run.Read < 0) {
             EXPECT_EQ(s.Rows(r), std::to_string(run.A + 100) + "," + std::to_string(run.A + 200));
           } else if (run.Read > 0) {
             EXPECT_EQ(s.Row(r), std::to_string(run.A + 100));
           }
           s.CloseReader(r);
           EXPECT_EQ(s.OutValue(cmd, 1), std::to_string(run.A * 2));
           EXPECT_EQ(s.OutValue(cmd, 2), std::to_string(run.C + 1));
           EXPECT_EQ(s.Query("SELECT CONCAT('fresh', ?)", {Int(run.A)}),
                     "fresh" + std::to_string(run.A));
         }
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithOutputMarkersOnly",
       [](TSteps& s, const TSetting&) {
         // A procedure without result sets: the output values are its only
         // result, and no reader is handed out for them.
         const std::string p = s.Procedure("callmarkonly", "(IN a INT, OUT b INT, INOUT c INT)",
                                           "BEGIN SET b = a * 2; SET c = c + 1; END");
         // The text ends with a line comment: what is sent after the call
         // must not be taken into it.
         DBXHandle cmd = s.Command("CALL " + p + "(?, ?, ?) -- doubled, counted",
                                   {Int(21), OutInt(), InOutInt(9)});
         for (int32_t a : {21, 6, 0}) {
           SCOPED_TRACE("a = " + std::to_string(a));
           s.Bind(cmd, {Int(a), OutInt(), InOutInt(a + 3)});
           DBXHandle r = s.Execute(cmd);
           s.Note(r == nullptr ? "no reader" : "reader");
           EXPECT_EQ(r, nullptr);
           if (r != nullptr) s.CloseReader(r);
           EXPECT_EQ(s.OutValue(cmd, 1), std::to_string(a * 2));
           EXPECT_EQ(s.OutValue(cmd, 2), std::to_string(a + 4));
           EXPECT_EQ(s.Query("SELECT CONCAT('fresh', ?)", {Int(a)}), "fresh" + std::to_string(a));
         }
         s.CloseCommand(cmd);
       },
       nullptr},
      {"CallWithOutputMarkerAndResultsWalked",
       [](TSteps& s, const TSetting& set) {
         // Three result sets and an output value: the readers are the
         // procedure's result sets, the output value is none of them.
         const std::string p = s.Procedure("callmarknext", "(IN a INT, OUT b INT)",
                                           "BEGIN SELECT a; SELECT a + 1 UNION ALL SELECT a + 2; "
                                           "SELECT a + 3; SET b = a * 2; END");
         DBXHandle cmd = s.Command("CALL " + p + "(?, ?)", {Int(10), OutInt()});
         for (int32_t a : {10, 20}) {
           SCOPED_TRACE("a = " + std::to_string(a));
           s.Bind(cmd, {Int(a), OutInt()});
           DBXHandle r = s.Execute(cmd);
           ASSERT_NE(r, nullptr);
           EXPECT_EQ(s.Row(r), std::to_string(a));
           if (!set.FetchAll && !set.Prepared) {
             DBXHandle r2 = s.NextReader(cmd);
             ASSERT_NE(r2, nullptr);
             // Only the first row of the second result is read.
             EXPECT_EQ(s.Row(r2), std::to_string(a + 1));
             DBXHandle r3 = s.NextReader(cmd);
             ASSERT_NE(r3, nullptr);
             EXPECT_EQ(s.Rows(r3), std::to_string(a + 3));
             EXPECT_EQ(s.NextReader(cmd), nullptr);
             s.CloseReader(r3);
           } else {
             s.CloseReader(r);
           }
           EXPECT_EQ(s.OutValue(cmd, 1), std::to_string(a * 2));
           EXPECT_EQ(s.Query("SELECT CONCAT('fresh', ?)", {Int(a)}), "fresh" + std::to_string(a));
         }
         s.CloseCommand(cmd);
       },
       nullptr},
      {"NextReaderAfterPartialRead",
       [](TSteps& s, const TSetting& set) {
         // Results left partly read: the first of 300 rows, then the next
         // reader is asked for; the second is closed after one of its 300
         // rows and the third is never asked for.
         const std::string t = s.Table("nextpart", 300);
         const std::string p =
             s.Procedure("nextpart", "()",
                         "BEGIN SELECT n FROM " + t + " ORDER BY n; SELECT n + 1000 FROM " + t +
                             " ORDER BY n; SELECT 'three'; END");
         DBXHandle cmd = s.Command("CALL " + p + "()");
         for (int run = 0; run < 2; ++run) {
           SCOPED_TRACE("run " + std::to_string(run));
           DBXHandle r = s.Execute(cmd);
           ASSERT_NE(r, nullptr);
           EXPECT_EQ(s.Row(r), "1");
           if (!set.FetchAll && !set.Prepared) {
             DBXHandle r2 = s.NextReader(cmd);
             ASSERT_NE(r2, nullptr);
             EXPECT_EQ(s.Row(r2), "1001");
             s.CloseReader(r2);
           } else {
             s.CloseReader(r);
           }
           EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "300");
         }
         s.CloseCommand(cmd);
       },
       nullptr},
      {"CallReaderOpenThenOtherStatement",
       [](TSteps& s, const TSetting&) {
         // The first result read to its end and left open while another
         // statement runs: the call's other results wait, or are read
         // away, and neither answer is mixed up with the other's.
         const std::string p =
             s.Procedure("callopen", "()", "BEGIN SELECT 1; SELECT 2; SELECT 3; END");
         DBXHandle cmd = s.Command("CALL " + p + "()");
         DBXHandle r = s.Execute(cmd);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(s.Rows(r), "1");
         EXPECT_EQ(s.Query("SELECT 'other'"), "other");
         s.CloseReader(r);
         s.CloseCommand(cmd);
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"CallWithTextOutputMarker",
       [](TSteps& s, const TSetting&) {
         // An input-output text with quotes, a backslash, a semicolon and a
         // comment mark: the server receives it as it stands (its bytes as
         // the server stored them, in hexadecimal) and sends it back changed.
         const std::string t = s.Table("calltext");
         const std::string p =
             s.Procedure("calltext", "(IN n INT, INOUT c VARCHAR(60), OUT h VARCHAR(200))",
                         "BEGIN INSERT INTO " + t +
                             " (n, s) VALUES (n, c); SET h = HEX(c); "
                             "SET c = CONCAT(c, '!'); END");
         DBXHandle cmd = s.Command("CALL " + p + "(?, ?, ?)", {Int(1), InOutText("x"), OutText()});
         const std::vector<std::string> values = {"it's a \\ \"test\"; -- x", "\\'; SELECT 1; -- ",
                                                  "@__nx_out1"};
         for (size_t i = 0; i < values.size(); ++i) {
           const std::string& v = values[i];
           SCOPED_TRACE("value " + v);
           std::string hex;
           for (unsigned char c : v) {
             static const char digits[] = "0123456789ABCDEF";
             hex += digits[c >> 4];
             hex += digits[c & 15];
           }
           const auto n = static_cast<int32_t>(i + 1);
           s.Bind(cmd, {Int(n), InOutText(v), OutText()});
           DBXHandle r = s.Execute(cmd);
           if (r != nullptr) s.CloseReader(r);
           EXPECT_EQ(s.OutText(cmd, 1), v + "!");
           EXPECT_EQ(s.OutText(cmd, 2), hex);
           EXPECT_EQ(s.Query("SELECT HEX(s) FROM " + t + " WHERE n = " + std::to_string(n)), hex);
         }
         s.CloseCommand(cmd);
       },
       nullptr},
      {"CallWithEmptyTextOutputs",
       [](TSteps& s, const TSetting&) {
         // Empty texts and NULLs among the output values, with and without a
         // result set of the procedure, called by name and with markers: an
         // empty text arrives as an empty text, a NULL as NULL (the server's
         // own reading of the values: LENGTH '0', and NULL).
         const std::string sig = "(OUT e VARCHAR(10), INOUT ie VARCHAR(10), OUT n VARCHAR(10), "
                                 "INOUT inn VARCHAR(10), OUT x VARCHAR(10))";
         const std::string set = "SET e = ''; SET ie = ''; SET n = NULL; SET inn = NULL; SET x = 'x';";
         const std::string plain = s.Procedure("callempty", sig, "BEGIN " + set + " END");
         const std::string withResult =
             s.Procedure("callemptyres", sig, "BEGIN SELECT 'r'; " + set + " END");
         // What the server holds after the call: empty (not null), and null.
         s.Query("CALL " + plain + "(@nx_e, @nx_ie, @nx_n, @nx_inn, @nx_x)");
         EXPECT_EQ(s.Query("SELECT CONCAT_WS('/', ISNULL(@nx_e), LENGTH(@nx_e), ISNULL(@nx_ie), "
                           "LENGTH(@nx_ie), ISNULL(@nx_n), ISNULL(@nx_inn), HEX(@nx_x))"),
                   "0/0/0/0/1/1/78");
         for (const std::string& p : {plain, withResult}) {
           for (bool markers : {false, true}) {
             SCOPED_TRACE(p + (markers ? " with markers" : " by name"));
             const std::vector<TParam> params = {OutText(), InOutText("in"), OutText(),
                                                 InOutText("in"), OutText()};
             DBXHandle cmd = markers ? s.Command("CALL " + p + "(?, ?, ?, ?, ?)", params)
                                     : s.Command(p, params, u"Dbx.StoredProcedure");
             DBXHandle r = s.Execute(cmd);
             if (r != nullptr) {
               EXPECT_EQ(s.Rows(r), p == withResult ? "r" : "");
               s.CloseReader(r);
             }
             EXPECT_EQ(s.OutText(cmd, 0), "");
             EXPECT_EQ(s.OutText(cmd, 1), "");
             EXPECT_EQ(s.OutText(cmd, 2), "NULL");
             EXPECT_EQ(s.OutText(cmd, 3), "NULL");
             EXPECT_EQ(s.OutText(cmd, 4), "x");
             s.CloseCommand(cmd);
           }
         }
       },
       nullptr},
      {"LongParameterAtEveryPosition",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("long");
         const std::string body = Repeat('x', 20000);
         for (int pos = 0; pos < 3; ++pos) {
           SCOPED_TRACE("long value at " + std::to_string(pos));
           std::vector<TParam> ps = {Text("s"), Text("b"), Text("c")};
           ps[static_cast<size_t>(pos)] = Text(body);
           s.Query("INSERT INTO " + t + " (n, s, b, c) VALUES (" + std::to_string(pos) + ", ?, ?, ?)", ps);
           EXPECT_EQ(s.Query("SELECT CONCAT(LENGTH(s), '/', LENGTH(b), '/', LENGTH(c)) FROM " + t +
                             " WHERE n = " + std::to_string(pos)),
                     std::string(pos == 0 ? "20000" : "1") + "/" + (pos == 1 ? "20000" : "1") + "/" +
                         (pos == 2 ? "20000" : "1"));
         }
         EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
       },
       nullptr},
      {"ExecuteAgainWithOpenReader",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("again", 50);
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " WHERE n >= ? ORDER BY n", {Int(10)});
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "10");
         EXPECT_EQ(s.Row(r), "11");
         s.Bind(cmd, {Int(30)});
         DBXHandle again = nullptr;
         const DBXResult code = s.F.DBXCommand_Execute(cmd, &again);
         s.Note(code == DBX_OK ? "ran again" : "refused");
         if (code == DBX_OK) {
           // The statement ran anew.
           ASSERT_NE(again, nullptr);
           EXPECT_EQ(s.Row(again), "30");
           EXPECT_EQ(s.Row(again), "31");
           s.CloseReader(again);
         } else {
           EXPECT_EQ(code, DBX_VENDORERROR);
           EXPECT_FALSE(FlatErrorMessage(s.F, cmd).empty());
           s.CloseReader(r);
         }
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "50");
       },
       nullptr},
      {"SessionStateKept",
       [](TSteps& s, const TSetting&) {
         const std::string id = s.SessionId();
         s.Query("SET @nx_state = 5");
         s.Query("CREATE TEMPORARY TABLE " + s.P + "tmp (n INT)");
         s.Query("INSERT INTO " + s.P + "tmp VALUES (7)");
         s.Query("SET SESSION sql_mode = 'ANSI_QUOTES'");
         EXPECT_EQ(s.Query("SELECT @nx_state"), "5");
         EXPECT_EQ(s.Query("SELECT n FROM " + s.P + "tmp"), "7");
         EXPECT_EQ(s.Query("SELECT @@SESSION.sql_mode"), "ANSI_QUOTES");
         for (int i = 0; i < 20; ++i) EXPECT_EQ(s.SessionId(), id);
         s.Query("DROP TEMPORARY TABLE " + s.P + "tmp");
         s.Query("SET SESSION sql_mode = DEFAULT");
       },
       nullptr},
      {"TransactionHoldsTheWrites",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("tx", 3);
         DBXHandle tx = nullptr;
         Check(s.F, "DBXConnection_BeginTransaction",
               s.F.DBXConnection_BeginTransaction(s.S.Connection, &tx, 1), s.S.Connection);
         s.Query("INSERT INTO " + t + " (n) VALUES (100)");
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "4");
         Check(s.F, "DBXConnection_Rollback", s.F.DBXConnection_Rollback(s.S.Connection, tx),
               s.S.Connection);
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "3");
       },
       nullptr},
      {"TransactionWithPendingReader",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("txpending", 300);
         DBXHandle tx = nullptr;
         Check(s.F, "DBXConnection_BeginTransaction",
               s.F.DBXConnection_BeginTransaction(s.S.Connection, &tx, 1), s.S.Connection);
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " ORDER BY n");
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         // A write while the reader is open belongs to the transaction (or
         // is refused), never to another session.
         DBXHandle ins = nullptr;
         ASSERT_EQ(s.F.DBXConnection_CreateCommand(s.S.Connection, u"Dbx.SQL", &ins), DBX_OK);
         const std::u16string sql = U("INSERT INTO " + t + " (n) VALUES (1000)");
         DBXResult code = s.F.DBXCommand_Prepare(ins, sql.c_str(), 0);
         DBXHandle none = nullptr;
         if (code == DBX_OK) code = s.F.DBXCommand_Execute(ins, &none);
         s.Note(code == DBX_OK ? "write ran" : "write refused");
         if (code != DBX_OK) {
           EXPECT_NE(FlatErrorMessage(s.F, ins).find("inside a transaction"), std::string::npos)
               << FlatErrorMessage(s.F, ins);
         }
         s.F.DBXBase_Close(ins);
         s.CloseReader(r);
         Check(s.F, "DBXConnection_Rollback", s.F.DBXConnection_Rollback(s.S.Connection, tx),
               s.S.Connection);
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "300");
       },
       nullptr},
      {"TransactionCallsWhileAReaderIsOpen",
       [](TSteps& s, const TSetting& set) {
         // Starting, committing or rolling back a transaction while a
         // reader of the connection holds unread rows: the call runs (all
         // rows were read at once) or is refused with a clear message, and
         // the reader gives every row after it.
         const std::string t = s.Table("txcalls", 300);
         auto call = [&](const char* name, DBXResult code) {
           s.Note(std::string(name) + (code == DBX_OK ? " ran" : " refused"));
           if (set.FetchAll) {
             EXPECT_EQ(code, DBX_OK) << name << ": " << FlatErrorMessage(s.F, s.S.Connection);
           } else if (code != DBX_OK) {
             EXPECT_NE(FlatErrorMessage(s.F, s.S.Connection).find("still being read"),
                       std::string::npos)
                 << name << ": " << FlatErrorMessage(s.F, s.S.Connection);
           }
           return code == DBX_OK;
         };
         // Rows 2 to 300 and the last one, then the end.
         auto restOfRows = [&](DBXHandle r, const char* last) {
           std::string rest = s.Rows(r);
           EXPECT_EQ(std::count(rest.begin(), rest.end(), ','), last == std::string("300") ? 298 : 299);
           EXPECT_EQ(rest.substr(rest.rfind(',') + 1), last);
           s.CloseReader(r);
         };
         DBXHandle cmd = s.Command("SELECT n FROM " + t + " ORDER BY n");
         DBXHandle tx = nullptr;
         auto begin = [&] {
           Check(s.F, "DBXConnection_BeginTransaction",
                 s.F.DBXConnection_BeginTransaction(s.S.Connection, &tx, 1), s.S.Connection);
         };
         // Begin, then roll back, beside an open reader.
         DBXHandle r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         const bool begun = call("begin", s.F.DBXConnection_BeginTransaction(s.S.Connection, &tx, 1));
         restOfRows(r, "300");
         if (!begun) begin();
         s.Query("INSERT INTO " + t + " (n) VALUES (1000)");
         r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         const bool rolledBack = call("rollback", s.F.DBXConnection_Rollback(s.S.Connection, tx));
         restOfRows(r, "1000");
         if (!rolledBack)
           Check(s.F, "DBXConnection_Rollback", s.F.DBXConnection_Rollback(s.S.Connection, tx),
                 s.S.Connection);
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "300");
         // Commit beside an open reader.
         begin();
         s.Query("INSERT INTO " + t + " (n) VALUES (2000)");
         r = s.Execute(cmd);
         EXPECT_EQ(s.Row(r), "1");
         const bool committed = call("commit", s.F.DBXConnection_Commit(s.S.Connection, tx));
         restOfRows(r, "2000");
         if (!committed)
           Check(s.F, "DBXConnection_Commit", s.F.DBXConnection_Commit(s.S.Connection, tx),
                 s.S.Connection);
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "301");
         // A reader read to its end but still open holds nothing.
         r = s.Execute(cmd);
         EXPECT_EQ(s.Rows(r).substr(0, 4), "1,2,");
         begin();
         s.CloseReader(r);
         Check(s.F, "DBXConnection_Rollback", s.F.DBXConnection_Rollback(s.S.Connection, tx),
               s.S.Connection);
       },
       nullptr},
      {"SqlTransactionThenStatements",
       [](TSteps& s, const TSetting&) {
         const std::string t = s.Table("sqltx", 3);
         s.Query("START TRANSACTION");
         s.Query("INSERT INTO " + t + " (n) VALUES (100)");
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "4");
         s.Query("ROLLBACK");
         EXPECT_EQ(s.Query("SELECT COUNT(*) FROM " + t), "3");
       },
       nullptr},
  };
  return cases;
}

struct TStateParam {
  TFlatMode Mode;
  size_t Case;
  size_t Setting;
};

class FlatSessionState : public ServerTest, public ::testing::WithParamInterface<TStateParam> {};

std::vector<TStateParam> StateParams() {
  std::vector<TStateParam> out;
  for (TFlatMode m : {TFlatMode::Direct, TFlatMode::Client, TFlatMode::Embedded})
    for (size_t c = 0; c < StateCases().size(); ++c)
      for (size_t s = 0; s < std::size(Settings); ++s) out.push_back({m, c, s});
  return out;
}

// Runs a case in a mode and setting, ending with a checked statement;
// with Answers, every answer read is noted there.
void RunStateCase(TFlatMode Mode, size_t Case, const TSetting& set,
                  std::vector<std::string>* Answers) {
  const TStateCase& c = StateCases()[Case];
  TDBXFlatLibrary lib(DriverLibraryPath());
  TFlatConnectOptions o;
  o.Mode = Mode;
  if (Mode == TFlatMode::Embedded) {
    NX_REQUIRE_EMBEDDED_DATADIR();
    const std::string dir = ServerEnv::Get().PrivateEmbeddedFolder("state");
    ASSERT_FALSE(dir.empty());
    o.DataDir = dir + "/data";
    o.TmpDir = dir + "/tmp";
    TFlatSession setup(lib.Functions(), o);
    setup.Run(u"CREATE DATABASE IF NOT EXISTS statedb");
    o.Database = "statedb";
  } else {
    const ServerEnv& env = ServerEnv::Get();
    o.Host = env.Host;
    o.Port = env.Port;
    o.User = env.Main.User;
    o.Password = env.Main.Password;
    o.Database = env.Database;
  }
  o.Properties = {{u"Prepared", set.Prepared ? u"True" : u"False"},
                  {u"FetchAll", set.FetchAll ? u"True" : u"False"}};
  TFlatSession session(lib.Functions(), o);
  const std::string prefix =
      std::string("st") + std::to_string(getpid()) + "_" + std::to_string(Case) + "_";
  std::vector<std::string> drop;
  std::string id;
  {
    TSteps steps(lib.Functions(), session, prefix);
    steps.Mode = Mode;
    try {
      id = steps.SessionId();
      steps.Answers = Answers;
      c.Run(steps, set);
      // The last word: the same session answers a new statement right.
      EXPECT_EQ(steps.Query("SELECT CONCAT('fresh', ?)", {Int(1)}), "fresh1");
      EXPECT_EQ(steps.SessionId(), id);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    drop = steps.FDrop;
  }
  for (const std::string& d : drop) {
    try {
      session.Run(U(d));
    } catch (const std::exception&) {
    }
  }
}

TEST_P(FlatSessionState, EndsWithACheckedStatement) {
  const TStateParam& param = GetParam();
  const TStateCase& c = StateCases()[param.Case];
  const TSetting& set = Settings[param.Setting];
  if (c.Skip) {
    if (const char* why = c.Skip(param.Mode, set)) GTEST_SKIP() << why;
  }
  RunStateCase(param.Mode, param.Case, set, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FlatSessionState, ::testing::ValuesIn(StateParams()),
    [](const ::testing::TestParamInfo<TStateParam>& i) {
      return std::string(FlatModeName(i.param.Mode)) + "_" + StateCases()[i.param.Case].Name + "_" +
             Settings[i.param.Setting].Name;
    });

// The Direct engine answers every sequence as the vendor's client library
// does: the same case run in client-library mode (over libmariadb) reads
// the same answers, refusals included.
struct TReferenceParam {
  size_t Case;
  size_t Setting;
};

class FlatSessionStateReference : public ServerTest,
                                  public ::testing::WithParamInterface<TReferenceParam> {};

std::vector<TReferenceParam> ReferenceParams() {
  std::vector<TReferenceParam> out;
  for (size_t c = 0; c < StateCases().size(); ++c)
    for (size_t s = 0; s < std::size(Settings); ++s) out.push_back({c, s});
  return out;
}

TEST_P(FlatSessionStateReference, DirectAnswersAsTheVendorLibrary) {
  const TReferenceParam& param = GetParam();
  const TStateCase& c = StateCases()[param.Case];
  const TSetting& set = Settings[param.Setting];
  if (c.Skip) {
    if (const char* why = c.Skip(TFlatMode::Direct, set)) GTEST_SKIP() << why;
  }
  std::vector<std::string> direct, vendor;
  {
    SCOPED_TRACE("Direct");
    RunStateCase(TFlatMode::Direct, param.Case, set, &direct);
  }
  {
    SCOPED_TRACE("client library");
    RunStateCase(TFlatMode::Client, param.Case, set, &vendor);
  }
  EXPECT_EQ(direct, vendor);
}

INSTANTIATE_TEST_SUITE_P(Sequences, FlatSessionStateReference,
                         ::testing::ValuesIn(ReferenceParams()),
                         [](const ::testing::TestParamInfo<TReferenceParam>& i) {
                           return std::string(StateCases()[i.param.Case].Name) + "_" +
                                  Settings[i.param.Setting].Name;
                         });

// A procedure call's results and output values as the vendor's client
// library reads them from the server, and as the driver hands them out in
// every setting.
class FlatCallReference : public FlatModeTest {};

TEST_P(FlatCallReference, ResultsAndOutputValuesAsTheServerSends) {
  RefClient ref;
  ASSERT_TRUE(ref.connect(ServerEnv::Get())) << ref.lastError();
  const std::string three = Name("ref3");
  const std::string out = Name("refout");
  ASSERT_TRUE(ref.exec("DROP PROCEDURE IF EXISTS " + three)) << ref.lastError();
  ASSERT_TRUE(ref.exec("CREATE PROCEDURE " + three +
                       "() BEGIN SELECT 1; SELECT 2 UNION SELECT 3; SELECT 4; END"))
      << ref.lastError();
  ASSERT_TRUE(ref.exec("DROP PROCEDURE IF EXISTS " + out)) << ref.lastError();
  ASSERT_TRUE(ref.exec("CREATE PROCEDURE " + out +
                       "(IN a INT, OUT b INT, INOUT c INT) "
                       "BEGIN SELECT a + 100; SET b = a * 2; SET c = c + 1; END"))
      << ref.lastError();
  // The vendor library's reading: three result sets; then the procedure's
  // result set and the output values, and the session goes on.
  const auto refThree = ref.preparedResults("CALL " + three + "()");
  ASSERT_TRUE(refThree) << ref.lastError();
  ASSERT_EQ(refThree->size(), 3u);
  const auto refOut = ref.preparedResults("CALL " + out + "(?, ?, ?)", {"21", std::nullopt, "9"});
  ASSERT_TRUE(refOut) << ref.lastError();
  ASSERT_EQ(refOut->size(), 2u);
  ASSERT_EQ(refOut->back().size(), 1u);
  ASSERT_EQ(refOut->back()[0].size(), 2u);
  // A procedure without result sets: the output values are the only result.
  const std::string outOnly = Name("refoutonly");
  ASSERT_TRUE(ref.exec("DROP PROCEDURE IF EXISTS " + outOnly)) << ref.lastError();
  ASSERT_TRUE(
      ref.exec("CREATE PROCEDURE " + outOnly +
               "(IN a INT, OUT b INT, INOUT c INT) BEGIN SET b = a * 2; SET c = c + 1; END"))
      << ref.lastError();
  const auto refOutOnly =
      ref.preparedResults("CALL " + outOnly + "(?, ?, ?)", {"21", std::nullopt, "9"});
  ASSERT_TRUE(refOutOnly) << ref.lastError();
  ASSERT_EQ(refOutOnly->size(), 1u);
  ASSERT_EQ(refOutOnly->back().size(), 1u);
  ASSERT_EQ(refOutOnly->back()[0].size(), 2u);
  const auto fresh = ref.query("SELECT 'fresh'");
  ASSERT_TRUE(fresh) << ref.lastError();

  auto text = [](const TRefRows& Rows) {
    std::string s;
    for (const TRefRow& r : Rows) s += (s.empty() ? "" : ",") + r[0].value_or("NULL");
    return s;
  };
  for (const TSetting& set : Settings) {
    SCOPED_TRACE(set.Name);
    TFlatSession session(F(), With({{u"Prepared", set.Prepared ? u"True" : u"False"},
                                    {u"FetchAll", set.FetchAll ? u"True" : u"False"}}));
    TSteps s(F(), session, "");
    try {
      DBXHandle cmd = s.Command("CALL " + three + "()");
      DBXHandle r = s.Execute(cmd);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(s.Rows(r), text((*refThree)[0]));
      if (!set.FetchAll && !set.Prepared) {
        for (size_t i = 1; i < refThree->size(); ++i) {
          DBXHandle next = s.NextReader(cmd);
          ASSERT_NE(next, nullptr);
          EXPECT_EQ(s.Rows(next), text((*refThree)[i]));
        }
        EXPECT_EQ(s.NextReader(cmd), nullptr);
      }
      s.CloseCommand(cmd);
      EXPECT_EQ(s.Query("SELECT 'fresh'"), (*fresh)[0][0].value_or("NULL"));

      cmd = s.Command(out, {Int(21), OutInt(), InOutInt(9)}, u"Dbx.StoredProcedure");
      r = s.Execute(cmd);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(s.Rows(r), text(refOut->front()));
      s.CloseReader(r);
      EXPECT_EQ(s.OutValue(cmd, 1), refOut->back()[0][0].value_or("NULL"));
      EXPECT_EQ(s.OutValue(cmd, 2), refOut->back()[0][1].value_or("NULL"));
      s.CloseCommand(cmd);
      EXPECT_EQ(s.Query("SELECT 'fresh'"), (*fresh)[0][0].value_or("NULL"));

      // The same calls with markers for the output parameters: the reader is
      // the procedure's result set and the output values arrive, or, for a
      // procedure without result sets, there is no reader.
      {
        cmd = s.Command("CALL " + out + "(?, ?, ?)", {Int(21), OutInt(), InOutInt(9)});
        r = s.Execute(cmd);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(s.Rows(r), text(refOut->front()));
        if (!set.FetchAll && !set.Prepared) {
          EXPECT_EQ(s.NextReader(cmd), nullptr);
        }
        EXPECT_EQ(s.OutValue(cmd, 1), refOut->back()[0][0].value_or("NULL"));
        EXPECT_EQ(s.OutValue(cmd, 2), refOut->back()[0][1].value_or("NULL"));
        s.CloseCommand(cmd);
        cmd = s.Command("CALL " + outOnly + "(?, ?, ?)", {Int(21), OutInt(), InOutInt(9)});
        EXPECT_EQ(s.Execute(cmd), nullptr);
        EXPECT_EQ(s.OutValue(cmd, 1), refOutOnly->back()[0][0].value_or("NULL"));
        EXPECT_EQ(s.OutValue(cmd, 2), refOutOnly->back()[0][1].value_or("NULL"));
        s.CloseCommand(cmd);
        EXPECT_EQ(s.Query("SELECT 'fresh'"), (*fresh)[0][0].value_or("NULL"));
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  ref.exec("DROP PROCEDURE IF EXISTS " + three);
  ref.exec("DROP PROCEDURE IF EXISTS " + out);
  ref.exec("DROP PROCEDURE IF EXISTS " + outOnly);
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatCallReference,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client),
                         ModeTestName);

// ---------------------------------------------------------------------------
// Date and time parameters of prepared statements
// ---------------------------------------------------------------------------

// A date, time or time-stamp parameter of a statement prepared on the
// server: "SELECT ?" answers a column of the parameter's own type with its
// value, and the value the server stores is the one sent (read back by the
// server as text).
class FlatTemporalParameter : public FlatModeTest {};

TEST_P(FlatTemporalParameter, KeepsItsTypeAndValue) {
  constexpr int32_t leapDay = 738945;  // the framework's day number of 2024-02-29
  constexpr int32_t afternoon = (13 * 3600 + 45 * 60 + 30) * 1000 + 250;
  const DBXSQLTimeStamp stamp{2024, 2, 29, 13, 45, 30, 250};
  struct TCase {
    const char* Name;
    int32_t Type;  // the parameter's type, and the column's
    const char* Column;
    std::function<DBXResult(const TDBXFlatFunctions&, DBXHandle)> Bind;
    const char* Expected;
  };
  const TCase cases[] = {
      {"date", 2, "DATE",
       [&](const TDBXFlatFunctions& F, DBXHandle c) { return F.DBXWritableRow_SetDate(c, 0, leapDay); },
       "2024-02-29"},
      {"time", 10, "TIME",
       [&](const TDBXFlatFunctions& F, DBXHandle c) { return F.DBXWritableRow_SetTime(c, 0, afternoon); },
       "13:45:30.250"},
      {"timestamp", 24, "DATETIME",
       [&](const TDBXFlatFunctions& F, DBXHandle c) { return F.DBXWritableRow_SetTimeStamp(c, 0, &stamp); },
       "2024-02-29 13:45:30.250"},
  };
  TFlatSession session(F(), With({{u"Prepared", u"True"}}));
  TSteps s(F(), session, "");
  const std::string t = Name("temporal");
  s.Query("DROP TABLE IF EXISTS " + t);
  s.Query("CREATE TABLE " + t + " (n INT PRIMARY KEY, d DATE, tm TIME(3), ts DATETIME(3))");
  int32_t n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++n;
    for (const std::string& sql :
         {std::string("SELECT ?"), "INSERT INTO " + t + " (n, " +
                                       (c.Type == 2 ? "d" : c.Type == 10 ? "tm" : "ts") +
                                       ") VALUES (" + std::to_string(n) + ", ?)"}) {
      DBXHandle cmd = nullptr;
      ASSERT_EQ(F().DBXConnection_CreateCommand(session.Connection, u"Dbx.SQL", &cmd), DBX_OK);
      const std::u16string text = U(sql);
      ASSERT_EQ(F().DBXCommand_Prepare(cmd, text.c_str(), 1), DBX_OK) << FlatErrorMessage(F(), cmd);
      ASSERT_EQ(F().DBXParameterRow_SetParameterType(cmd, 0, u"", 0, 1, c.Type, 0, 0, 0, 0), DBX_OK);
      ASSERT_EQ(c.Bind(F(), cmd), DBX_OK) << FlatErrorMessage(F(), cmd);
      DBXHandle reader = nullptr;
      ASSERT_EQ(F().DBXCommand_Execute(cmd, &reader), DBX_OK) << FlatErrorMessage(F(), cmd);
      if (reader != nullptr) {
        const std::vector<TFlatColumn> columns = ReadColumns(F(), reader);
        ASSERT_EQ(columns.size(), 1u);
        EXPECT_EQ(columns[0].Type, c.Type);
        ASSERT_EQ(F().DBXReader_Next(reader), DBX_OK) << FlatErrorMessage(F(), reader);
        // (Whether the fraction shows depends on the column the server
        // describes; the stored value below has it.)
        const std::string whole = std::string(c.Expected).substr(0, std::string(c.Expected).find('.'));
        EXPECT_EQ(Show(ReadValue(F(), reader, 0, columns[0])).substr(0, whole.size()), whole);
        F().DBXBase_Close(reader);
      }
      F().DBXBase_Close(cmd);
    }
    const std::string column = c.Type == 2 ? "d" : c.Type == 10 ? "tm" : "ts";
    EXPECT_EQ(s.Query("SELECT CAST(" + column + " AS CHAR) FROM " + t + " WHERE n = " +
                      std::to_string(n)),
              c.Expected);
  }
  s.Query("DROP TABLE " + t);
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatTemporalParameter,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// An all-zero time stamp parameter is the zero date: stored as
// '0000-00-00 00:00:00' where the session's sql_mode takes it (read back as
// the all-zero record, so that it goes in again unchanged), refused with
// the server's error where the mode forbids zero dates. Statements prepared
// on the server and texts with the value inlined alike.
class FlatZeroTimeStamp : public FlatModeTest {};

TEST_P(FlatZeroTimeStamp, IsTheZeroDate) {
  const DBXSQLTimeStamp zero{};
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "Prepared" : "Text");
    TFlatSession session(F(), With({{u"Prepared", prepared ? u"True" : u"False"}}));
    TSteps s(F(), session, "");
    const std::string t = Name("zerots");
    s.Query("DROP TABLE IF EXISTS " + t);
    s.Query("CREATE TABLE " + t + " (n INT PRIMARY KEY, ts DATETIME(3))");
    s.Query("SET SESSION sql_mode = 'STRICT_ALL_TABLES'");
    // Inserts row n with the time stamp; the execute's result.
    auto insert = [&](int32_t n, const DBXSQLTimeStamp& stamp) {
      DBXHandle cmd = nullptr;
      EXPECT_EQ(F().DBXConnection_CreateCommand(session.Connection, u"Dbx.SQL", &cmd), DBX_OK);
      const std::u16string sql = U("INSERT INTO " + t + " (n, ts) VALUES (" + std::to_string(n) + ", ?)");
      EXPECT_EQ(F().DBXCommand_Prepare(cmd, sql.c_str(), 1), DBX_OK) << FlatErrorMessage(F(), cmd);
      EXPECT_EQ(F().DBXParameterRow_SetParameterType(cmd, 0, u"", 0, 1, 24, 0, 0, 0, 0), DBX_OK);
      EXPECT_EQ(F().DBXWritableRow_SetTimeStamp(cmd, 0, &stamp), DBX_OK) << FlatErrorMessage(F(), cmd);
      DBXHandle reader = nullptr;
      const DBXResult r = F().DBXCommand_Execute(cmd, &reader);
      const std::string message = r != DBX_OK ? FlatErrorMessage(F(), cmd) : "";
      F().DBXBase_Close(cmd);
      return std::make_pair(r, message);
    };
    auto stored = [&](int32_t n) {
      return s.Query("SELECT CAST(ts AS CHAR) FROM " + t + " WHERE n = " + std::to_string(n));
    };
    EXPECT_EQ(insert(1, zero).first, DBX_OK);
    EXPECT_EQ(stored(1), "0000-00-00 00:00:00.000");

    // Read back: the all-zero record, not null; written again unchanged.
    DBXHandle cmd = nullptr;
    ASSERT_EQ(F().DBXConnection_CreateCommand(session.Connection, u"Dbx.SQL", &cmd), DBX_OK);
    const std::u16string select = U("SELECT ts FROM " + t + " WHERE n = 1");
    DBXHandle reader = nullptr;
    ASSERT_EQ(F().DBXCommand_ExecuteImmediate(cmd, select.c_str(), &reader), DBX_OK)
        << FlatErrorMessage(F(), cmd);
    ASSERT_EQ(F().DBXReader_Next(reader), DBX_OK) << FlatErrorMessage(F(), reader);
    DBXSQLTimeStamp read{1, 1, 1, 1, 1, 1, 1};
    int32_t isNull = -1;
    ASSERT_EQ(F().DBXRow_GetTimeStamp(reader, 0, &read, &isNull), DBX_OK);
    EXPECT_EQ(isNull, 0);
    EXPECT_EQ(std::make_tuple(read.Year, read.Month, read.Day, read.Hour, read.Minute, read.Second,
                              read.Fractions),
              std::make_tuple(0, 0, 0, 0, 0, 0, 0));
    F().DBXBase_Close(reader);
    F().DBXBase_Close(cmd);
    EXPECT_EQ(insert(2, read).first, DBX_OK);
    EXPECT_EQ(stored(2), "0000-00-00 00:00:00.000");

    // A mode without zero dates: the server's refusal, and the session
    // goes on.
    s.Query("SET SESSION sql_mode = 'TRADITIONAL'");
    const auto refused = insert(3, zero);
    EXPECT_NE(refused.first, DBX_OK);
    EXPECT_NE(refused.second.find("Incorrect datetime value"), std::string::npos) << refused.second;
    EXPECT_EQ(s.Query("SELECT CAST(COUNT(*) AS CHAR) FROM " + t), "2");
    s.Query("DROP TABLE " + t);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatZeroTimeStamp,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// The server's zero date read with the date getter is day 0 of the
// framework's day numbers (day 1 is 1 January of year 1): no day of the
// calendar, as the all-zero time stamp is none; a real date keeps its day
// number. So it reads from text and binary rows, FetchAll on and off, and
// from a procedure's output parameter, and goes in again as it was read:
// the server keeps '0000-00-00'.
class FlatZeroDate : public FlatModeTest {};

TEST_P(FlatZeroDate, IsDayZero) {
  constexpr int32_t realDay = 36161;  // the day number of 0100-01-02
  for (const TSetting& set : Settings) {
    SCOPED_TRACE(set.Name);
    TFlatSession session(F(), With({{u"Prepared", set.Prepared ? u"True" : u"False"},
                                    {u"FetchAll", set.FetchAll ? u"True" : u"False"}}));
    TSteps s(F(), session, "");
    const std::string t = Name("zerodate");
    const std::string p = Name("zerodatep");
    s.Query("SET SESSION sql_mode = ''");
    s.Query("DROP TABLE IF EXISTS " + t);
    s.Query("CREATE TABLE " + t + " (n INT PRIMARY KEY, d DATE, dt DATETIME)");
    s.Query("INSERT INTO " + t + " VALUES (1, '0000-00-00', '0000-00-00 00:00:00'),"
            " (2, '0100-01-02', '0100-01-02 00:00:00')");
    s.Query("DROP PROCEDURE IF EXISTS " + p);
    s.Query("CREATE PROCEDURE " + p + " (OUT z DATE, OUT y DATE)"
            " BEGIN SET z = '0000-00-00'; SET y = '0100-01-02'; END");

    // Rows.
    std::vector<int32_t> days;
    DBXHandle cmd = s.Command("SELECT d, dt FROM " + t + " ORDER BY n");
    DBXHandle reader = s.Execute(cmd);
    ASSERT_NE(reader, nullptr);
    const std::vector<TFlatColumn> columns = ReadColumns(F(), reader);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].Type, 2);
    while (s.Next(reader)) {
      int32_t day = -1;
      int32_t isNull = -1;
      ASSERT_EQ(F().DBXRow_GetDate(reader, 0, &day, &isNull), DBX_OK);
      EXPECT_EQ(isNull, 0);
      days.push_back(day);
      DBXSQLTimeStamp stamp{};
      ASSERT_EQ(F().DBXRow_GetTimeStamp(reader, 1, &stamp, &isNull), DBX_OK);
      EXPECT_EQ(isNull, 0);
      EXPECT_EQ(stamp.Year, days.size() == 1 ? 0 : 100);
    }
    s.CloseReader(reader);
    s.CloseCommand(cmd);
    EXPECT_EQ(days, (std::vector<int32_t>{0, realDay}));

    // Output parameters.
    DBXHandle call = nullptr;
    ASSERT_EQ(F().DBXConnection_CreateCommand(session.Connection, u"Dbx.StoredProcedure", &call),
              DBX_OK);
    const std::u16string name = U(p);
    ASSERT_EQ(F().DBXCommand_Prepare(call, name.c_str(), 2), DBX_OK) << FlatErrorMessage(F(), call);
    for (int32_t i = 0; i < 2; ++i)
      ASSERT_EQ(F().DBXParameterRow_SetParameterType(call, i, i == 0 ? u"z" : u"y", 0, 2, 2, 0, 4,
                                                     0, 0),
                DBX_OK);
    DBXHandle none = nullptr;
    ASSERT_EQ(F().DBXCommand_Execute(call, &none), DBX_OK) << FlatErrorMessage(F(), call);
    if (none != nullptr) F().DBXBase_Close(none);
    std::vector<int32_t> outs;
    for (int32_t i = 0; i < 2; ++i) {
      int32_t day = -1;
      int32_t isNull = -1;
      ASSERT_EQ(F().DBXRow_GetDate(call, i, &day, &isNull), DBX_OK) << FlatErrorMessage(F(), call);
      EXPECT_EQ(isNull, 0);
      outs.push_back(day);
    }
    F().DBXBase_Close(call);
    EXPECT_EQ(outs, (std::vector<int32_t>{0, realDay}));

    // Written back as read.
    DBXHandle insert = s.Command("INSERT INTO " + t + " (n, d) VALUES (?, ?)");
    for (int32_t i = 0; i < 2; ++i) {
      ASSERT_EQ(F().DBXParameterRow_SetParameterType(insert, 0, u"", 0, 1, 6, 0, 4, 0, 0), DBX_OK);
      ASSERT_EQ(F().DBXWritableRow_SetInt32(insert, 0, 3 + i), DBX_OK);
      ASSERT_EQ(F().DBXParameterRow_SetParameterType(insert, 1, u"", 0, 1, 2, 0, 4, 0, 0), DBX_OK);
      ASSERT_EQ(F().DBXWritableRow_SetDate(insert, 1, days.at(static_cast<size_t>(i))), DBX_OK);
      DBXHandle r = s.Execute(insert);
      if (r != nullptr) s.CloseReader(r);
    }
    s.CloseCommand(insert);
    const std::string stored = "SELECT GROUP_CONCAT(CAST(d AS CHAR) ORDER BY n) FROM " + t;
    EXPECT_EQ(s.Query(stored), "0000-00-00,0100-01-02,0000-00-00,0100-01-02");
    if (GetParam() != TFlatMode::Embedded) {
      RefClient ref;
      ASSERT_TRUE(ref.connect(ServerEnv::Get())) << ref.lastError();
      const auto rows = ref.query(stored);
      ASSERT_TRUE(rows && rows->size() == 1 && (*rows)[0].size() == 1 && (*rows)[0][0])
          << ref.lastError();
      EXPECT_EQ(*(*rows)[0][0], "0000-00-00,0100-01-02,0000-00-00,0100-01-02");
    }
    s.Query("DROP PROCEDURE " + p);
    s.Query("DROP TABLE " + t);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatZeroDate,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// ---------------------------------------------------------------------------
// A session ended by the server inside a transaction
// ---------------------------------------------------------------------------

// The server ends the session (KILL CONNECTION from another session) while
// a transaction runs: the transaction's rows are gone, and the commit or
// rollback says so with an error instead of claiming success. The
// transaction is over then, so the connection goes on: the next statement
// runs on a new session, a new transaction commits, and a statement outside
// any transaction is committed as before. Both roads, every mode.
class FlatLostSession : public FlatModeTest {};

TEST_P(FlatLostSession, EndsItsTransaction) {
  const std::string t = Name("lost");
  for (const char* prepared : {"False", "True"})
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string("Prepared=") + prepared + (commit ? " commit" : " rollback"));
      TFlatSession session(F(), With({{u"Prepared", U(prepared)}}));
      TFlatSession other(F(), Options);
      TSteps s(F(), session, "");
      TSteps o(F(), other, "");
      o.Query("DROP TABLE IF EXISTS " + t);
      o.Query("CREATE TABLE " + t + " (id INT PRIMARY KEY) ENGINE=InnoDB");
      DBXHandle tx = nullptr;
      ASSERT_EQ(F().DBXConnection_BeginTransaction(session.Connection, &tx, 2), DBX_OK);
      s.Query("INSERT INTO " + t + " VALUES (1)");
      const std::string id = s.Query("SELECT CONNECTION_ID()");
      o.Query("KILL CONNECTION " + id);
      // Until the server has let the session go (the embedded server ends
      // it at its next call, in this process).
      const std::string gone =
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
      for (int i = 0; GetParam() != TFlatMode::Embedded && i < 500 && o.Query(gone) != "0"; ++i)
        usleep(10000);

      const DBXResult ended = commit ? F().DBXConnection_Commit(session.Connection, tx)
                                     : F().DBXConnection_Rollback(session.Connection, tx);
      EXPECT_NE(ended, DBX_OK);
      EXPECT_FALSE(FlatErrorMessage(F(), session.Connection).empty());

      EXPECT_EQ(s.Query("SELECT 'goes on'"), "goes on");
      DBXHandle tx2 = nullptr;
      ASSERT_EQ(F().DBXConnection_BeginTransaction(session.Connection, &tx2, 2), DBX_OK)
          << FlatErrorMessage(F(), session.Connection);
      s.Query("INSERT INTO " + t + " VALUES (2)");
      EXPECT_EQ(F().DBXConnection_Commit(session.Connection, tx2), DBX_OK)
          << FlatErrorMessage(F(), session.Connection);
      s.Query("INSERT INTO " + t + " VALUES (3)");
      const std::string stored = "SELECT GROUP_CONCAT(id ORDER BY id) FROM " + t;
      EXPECT_EQ(o.Query(stored), "2,3");
      if (GetParam() != TFlatMode::Embedded) {
        RefClient ref;
        ASSERT_TRUE(ref.connect(ServerEnv::Get())) << ref.lastError();
        EXPECT_EQ(ref.query(stored), (TRefRows{{"2,3"}}));
      }
      o.Query("DROP TABLE " + t);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatLostSession,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// ---------------------------------------------------------------------------
// Next readers of a text of several statements
// ---------------------------------------------------------------------------

// Three statements in one text run at once, the first result left partly
// read: with FetchAll off the next readers give the second and third
// results, whether Prepared is on or off (a text run at once is not
// prepared on the server); a command prepared on the server opens no next
// reader. Nothing is lost for the statements after it.
class FlatNextReader : public FlatModeTest {};

TEST_P(FlatNextReader, OfAPartlyReadResult) {
  for (const TSetting& set : Settings) {
    if (set.FetchAll) continue;
    SCOPED_TRACE(set.Name);
    TFlatSession session(F(), With({{u"Prepared", set.Prepared ? u"True" : u"False"},
                                    {u"FetchAll", u"False"}}));
    TSteps s(F(), session, "");
    DBXHandle cmd = nullptr;
    ASSERT_EQ(F().DBXConnection_CreateCommand(session.Connection, u"Dbx.SQL", &cmd), DBX_OK);
    DBXHandle r = nullptr;
    ASSERT_EQ(F().DBXCommand_ExecuteImmediate(
                  cmd, u"SELECT seq FROM seq_1_to_500; SELECT 'two' FROM seq_1_to_300; SELECT 'three'",
                  &r),
              DBX_OK)
        << FlatErrorMessage(F(), cmd);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(s.Row(r), "1");
    DBXHandle next = s.NextReader(cmd);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(s.Row(next), "two");
    DBXHandle third = s.NextReader(cmd);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(s.Rows(third), "three");
    EXPECT_EQ(s.NextReader(cmd), nullptr);
    s.CloseReader(third);
    EXPECT_EQ(F().DBXBase_Close(cmd), DBX_OK);
    EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
    if (set.Prepared) {
      // One statement prepared on the server: its command opens no next
      // reader, before or after its rows are read.
      DBXHandle prepared = s.Command("SELECT seq FROM seq_1_to_500");
      DBXHandle rows = s.Execute(prepared);
      ASSERT_NE(rows, nullptr);
      EXPECT_EQ(s.Row(rows), "1");
      for (int pass = 0; pass < 2; ++pass) {
        DBXHandle none = nullptr;
        EXPECT_EQ(F().DBXCommand_GetNextReader(prepared, &none), DBX_NOTSUPPORTED);
        EXPECT_EQ(FlatErrorMessage(F(), prepared), "Cannot OpenNext if statement is Prepared");
        EXPECT_EQ(none, nullptr);
        if (pass == 0) {
          std::string rest = s.Rows(rows);
          EXPECT_EQ(rest.substr(rest.rfind(',') + 1), "500");
        }
      }
      s.CloseReader(rows);
      s.CloseCommand(prepared);
      EXPECT_EQ(s.Query("SELECT 'fresh'"), "fresh");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatNextReader,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// ---------------------------------------------------------------------------
// The statement time-out
// ---------------------------------------------------------------------------

// A connect time-out given with the connection is also its statements'
// time-out: a statement that answers later fails with a time-out error
// instead of returning its row, in every setting. (The embedded server
// answers in the caller's own thread: it has nothing to wait for.)
class FlatStatementTimeout : public FlatModeTest {};

TEST_P(FlatStatementTimeout, EndsAStatementThatAnswersLater) {
  if (GetParam() == TFlatMode::Embedded) GTEST_SKIP() << "the embedded server has no read to time out";
  for (const TSetting& set : Settings) {
    SCOPED_TRACE(set.Name);
    TFlatSession session(F(), With({{u"Connection Timeout", u"1"},
                                    {u"Prepared", set.Prepared ? u"True" : u"False"},
                                    {u"FetchAll", set.FetchAll ? u"True" : u"False"}}));
    DBXHandle cmd = nullptr;
    ASSERT_EQ(F().DBXConnection_CreateCommand(session.Connection, u"Dbx.SQL", &cmd), DBX_OK);
    ASSERT_EQ(F().DBXCommand_Prepare(cmd, u"SELECT SLEEP(3), 'row'", 0), DBX_OK)
        << FlatErrorMessage(F(), cmd);
    DBXHandle reader = nullptr;
    DBXResult code = F().DBXCommand_Execute(cmd, &reader);
    DBXHandle failed = cmd;
    if (code == DBX_OK && reader != nullptr) {
      failed = reader;
      code = F().DBXReader_Next(reader);
    }
    EXPECT_NE(code, DBX_OK) << "the statement returned its row";
    EXPECT_NE(code, DBX_EOF);
    const std::string message = FlatErrorMessage(F(), failed);
    EXPECT_TRUE(message.find("timeout") != std::string::npos ||
                message.find("Lost connection") != std::string::npos ||
                message.find("timed out") != std::string::npos)
        << message;
    if (reader != nullptr) F().DBXBase_Close(reader);
    F().DBXBase_Close(cmd);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatStatementTimeout,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// ---------------------------------------------------------------------------
// A connection ended under its commands and readers
// ---------------------------------------------------------------------------

// The connection is disconnected or closed while a command of it holds a
// reader partly read. Whatever the framework calls afterwards on the
// reader and the command either answers right or fails with a message;
// closing them afterwards is safe.
struct TEndedCase {
  const char* Name;
  bool Close;  // close the connection handle, else disconnect it
  bool Prepared;
  bool FetchAll;
};

class FlatEndedConnection : public FlatModeTest {};

TEST_P(FlatEndedConnection, CommandsAndReadersAnswerOrFailClearly) {
  const TEndedCase cases[] = {
      {"DisconnectText", false, false, true},
      {"DisconnectPrepared", false, true, true},
      {"DisconnectTextFetchAllOff", false, false, false},
      {"DisconnectPreparedFetchAllOff", false, true, false},
      {"CloseText", true, false, true},
      {"ClosePrepared", true, true, true},
      {"CloseTextFetchAllOff", true, false, false},
      {"ClosePreparedFetchAllOff", true, true, false},
  };
  for (const TEndedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    DBXHandle driver = nullptr;
    const auto driverProperties = DriverProperties(GetParam());
    TFlatPairs dp(driverProperties);
    ASSERT_EQ(F().DBXLoader_GetDriver(dp.Count(), dp.Names.data(), dp.Values.data(), nullptr,
                                      &driver),
              DBX_OK);
    DBXHandle conn = nullptr;
    ASSERT_EQ(F().DBXDriver_CreateConnection(driver, &conn), DBX_OK);
    const auto properties = ConnectProperties(With({{u"Prepared", c.Prepared ? u"True" : u"False"},
                                                    {u"FetchAll", c.FetchAll ? u"True" : u"False"}}));
    TFlatPairs cp(properties);
    ASSERT_EQ(F().DBXConnection_Connect(conn, cp.Count(), cp.Names.data(), cp.Values.data()), DBX_OK)
        << FlatErrorMessage(F(), conn);
    DBXHandle cmd = nullptr;
    ASSERT_EQ(F().DBXConnection_CreateCommand(conn, u"Dbx.SQL", &cmd), DBX_OK);
    const std::u16string sql = u"SELECT seq FROM seq_1_to_1000 WHERE seq > ?";
    ASSERT_EQ(F().DBXCommand_Prepare(cmd, sql.c_str(), 1), DBX_OK) << FlatErrorMessage(F(), cmd);
    ASSERT_EQ(F().DBXParameterRow_SetParameterType(cmd, 0, u"", 0, 1, 6, 0, 4, 0, 0), DBX_OK);
    ASSERT_EQ(F().DBXWritableRow_SetInt32(cmd, 0, 10), DBX_OK);
    DBXHandle reader = nullptr;
    ASSERT_EQ(F().DBXCommand_Execute(cmd, &reader), DBX_OK) << FlatErrorMessage(F(), cmd);
    ASSERT_EQ(F().DBXReader_Next(reader), DBX_OK) << FlatErrorMessage(F(), reader);

    if (c.Close) {
      EXPECT_EQ(F().DBXBase_Close(conn), DBX_OK);
    } else {
      EXPECT_EQ(F().DBXConnection_Disconnect(conn), DBX_OK) << FlatErrorMessage(F(), conn);
    }

    // The rows still to come are 12, 13, ...: a row handed out has its
    // own value, or the call fails with a message.
    for (int32_t expected = 12; expected < 15; ++expected) {
      const DBXResult next = F().DBXReader_Next(reader);
      if (next != DBX_OK) {
        if (next != DBX_EOF) {
          EXPECT_FALSE(FlatErrorMessage(F(), reader).empty()) << next;
        }
        break;
      }
      try {
        EXPECT_EQ(Show(ReadValue(F(), reader, 0, ReadColumns(F(), reader)[0])),
                  std::to_string(expected));
      } catch (const EFlatError& e) {
        EXPECT_FALSE(e.Message.empty()) << e.what();
        break;
      }
    }
    const DBXResult closed = F().DBXBase_Close(reader);
    EXPECT_EQ(closed, DBX_OK) << FlatErrorMessage(F(), reader);
    reader = nullptr;
    const DBXResult again = F().DBXCommand_Execute(cmd, &reader);
    if (again == DBX_OK) {
      // Only a disconnected connection may run it again (it connects anew).
      EXPECT_FALSE(c.Close);
      ASSERT_NE(reader, nullptr);
      ASSERT_EQ(F().DBXReader_Next(reader), DBX_OK) << FlatErrorMessage(F(), reader);
      EXPECT_EQ(Show(ReadValue(F(), reader, 0, ReadColumns(F(), reader)[0])), "11");
      F().DBXBase_Close(reader);
    } else {
      EXPECT_FALSE(FlatErrorMessage(F(), cmd).empty()) << again;
    }
    EXPECT_EQ(F().DBXBase_Close(cmd), DBX_OK);
    if (!c.Close) {
      EXPECT_EQ(F().DBXBase_Close(conn), DBX_OK);
    }
    EXPECT_EQ(F().DBXBase_Close(driver), DBX_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatEndedConnection,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// ---------------------------------------------------------------------------
// The end of a program using the embedded server
// ---------------------------------------------------------------------------

namespace {

// The threads of this process now.
int32_t ThreadCount() {
  int32_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs Body in a child process and waits for it (a minute at most): the
// child's exit status, or a message telling how it ended otherwise. Body
// returns the status the child exits with; it ends by exit, so the exit
// handlers of the libraries run. Just before the child ends (after every
// other exit handler), a child with more threads than it started itself
// (Body's ExtraThreads beside the one that forked) exits with status 5:
// a thread of the embedded server still runs after the libraries' state
// was torn down.
std::string RunChild(const std::function<int()>& Body, int32_t ExtraThreads, int& Status) {
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    // The program ends without the leak check of a sanitizer build: the
    // libraries' exit handlers have run by then, and a test left its
    // objects open on purpose.
    static int exitStatus = 0;
    static int32_t allowedThreads = 0;
    allowedThreads = ThreadCount() + ExtraThreads;
    std::atexit([] {
      // Threads the server told to end may still be on their way out.
      int32_t threads = ThreadCount();
      for (int i = 0; i < 200 && threads > allowedThreads; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        threads = ThreadCount();
      }
      if (exitStatus == 0 && threads > allowedThreads) {
        std::fprintf(stderr, "child: %d threads still run at its end\n", threads);
        exitStatus = 5;
      }
      std::_Exit(exitStatus);
    });
    int status = 0;
    try {
      status = Body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      status = 3;
    }
    exitStatus = status;
    std::exit(status);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1200 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return "the program did not end within a minute";
  }
  if (done != child) return "waitpid failed";
  if (!WIFEXITED(status))
    return "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  Status = WEXITSTATUS(status);
  return "";
}

TFlatConnectOptions EmbeddedExitOptions(const std::string& Dir,
                                        std::vector<std::pair<std::u16string, std::u16string>> Properties) {
  TFlatConnectOptions o;
  o.Mode = TFlatMode::Embedded;
  o.DataDir = Dir + "/data";
  o.TmpDir = Dir + "/tmp";
  o.Properties = std::move(Properties);
  return o;
}

// Executes SQL on a new command of Session and reads the first row of its
// result; the reader is left open.
void OpenReader(const TDBXFlatFunctions& F, TFlatSession& Session, const std::u16string& SQL) {
  DBXHandle cmd = nullptr;
  DBXHandle reader = nullptr;
  Check(F, "DBXConnection_CreateCommand",
        F.DBXConnection_CreateCommand(Session.Connection, u"Dbx.SQL", &cmd), nullptr);
  Check(F, "DBXCommand_ExecuteImmediate", F.DBXCommand_ExecuteImmediate(cmd, SQL.c_str(), &reader),
        cmd);
  Check(F, "DBXReader_Next", F.DBXReader_Next(reader), reader);
}

// A session writing 500 rows to exitdb.t inside a transaction it leaves
// open (with committed rows 1..3 in the table).
TFlatSession* SessionWithAnOpenWrite(const TDBXFlatFunctions& F, const TFlatConnectOptions& Options) {
  auto* session = new TFlatSession(F, Options);
  session->Run(u"CREATE DATABASE IF NOT EXISTS exitdb");
  session->Run(u"CREATE TABLE IF NOT EXISTS exitdb.t (n INT) ENGINE=InnoDB");
  session->Run(u"INSERT INTO exitdb.t VALUES (1), (2), (3)");
  session->Run(u"START TRANSACTION");
  session->Run(u"INSERT INTO exitdb.t SELECT seq + 100 FROM exitdb.seq_1_to_500");
  return session;
}

struct TExitCase {
  const char* Name;
  // Leaves sessions open in the embedded server of Dir; may unload the
  // library. Returns the child's status.
  std::function<int(const std::string& Dir)> Body;
  int32_t ExtraThreads;
};

}  // namespace

// A program that ends while embedded connections still hold unread results,
// statements and transactions with writes exits normally: before the
// server ends (at exit, or when the driver is unloaded) its sessions are
// closed, so no server thread runs while the process's state is torn
// down. The open transactions are rolled back: a new program on the same
// data folder finds only the committed rows. (Each program runs as a child
// process.)
TEST(FlatEmbeddedExit, AProgramEndingWithAnOpenResultExitsCleanly) {
  NX_REQUIRE_EMBEDDED_DATADIR();
  const std::vector<TExitCase> cases = {
      {"TextReaderHalfReadThenUnload",
       [](const std::string& Dir) {
         TDBXFlatLibrary lib(DriverLibraryPath());
         const TFlatConnectOptions o = EmbeddedExitOptions(Dir, {{u"FetchAll", u"False"}});
         TFlatSession* session = SessionWithAnOpenWrite(lib.Functions(), o);  // left open
         OpenReader(lib.Functions(), *session, u"SELECT n FROM exitdb.t");
         lib.Unload();
         return 0;
       },
       0},
      {"TextReaderHalfReadAtExit",
       [](const std::string& Dir) {
         static TDBXFlatLibrary lib(DriverLibraryPath());  // loaded to the end
         const TFlatConnectOptions o = EmbeddedExitOptions(Dir, {{u"FetchAll", u"False"}});
         TFlatSession* session = SessionWithAnOpenWrite(lib.Functions(), o);
         OpenReader(lib.Functions(), *session, u"SELECT n FROM exitdb.t");
         return 0;
       },
       0},
      {"PreparedReaderHalfReadAtExit",
       [](const std::string& Dir) {
         static TDBXFlatLibrary lib(DriverLibraryPath());
         const TFlatConnectOptions o =
             EmbeddedExitOptions(Dir, {{u"FetchAll", u"False"}, {u"Prepared", u"True"}});
         TFlatSession* session = SessionWithAnOpenWrite(lib.Functions(), o);
         OpenReader(lib.Functions(), *session, u"SELECT n FROM exitdb.t WHERE n > 0");
         return 0;
       },
       0},
      {"SeveralConnectionsThenUnload",
       [](const std::string& Dir) {
         TDBXFlatLibrary lib(DriverLibraryPath());
         const TDBXFlatFunctions& F = lib.Functions();
         TFlatSession* writer = SessionWithAnOpenWrite(
             F, EmbeddedExitOptions(Dir, {{u"FetchAll", u"False"}, {u"Prepared", u"True"}}));
         OpenReader(F, *writer, u"SELECT n FROM exitdb.t WHERE n > 0");
         auto* idle = new TFlatSession(F, EmbeddedExitOptions(Dir, {}));
         idle->Run(u"SELECT 1");
         auto* reading = new TFlatSession(F, EmbeddedExitOptions(Dir, {{u"FetchAll", u"True"}}));
         OpenReader(F, *reading, u"SELECT seq FROM exitdb.seq_1_to_500");
         auto* halfRead = new TFlatSession(F, EmbeddedExitOptions(Dir, {{u"FetchAll", u"False"}}));
         OpenReader(F, *halfRead, u"SELECT seq FROM exitdb.seq_1_to_500");
         lib.Unload();
         return 0;
       },
       0},
      {"ConnectionInUseOnAnotherThreadAtExit",
       [](const std::string& Dir) {
         static TDBXFlatLibrary lib(DriverLibraryPath());
         const TDBXFlatFunctions& F = lib.Functions();
         TFlatSession* session = SessionWithAnOpenWrite(F, EmbeddedExitOptions(Dir, {}));
         OpenReader(F, *session, u"SELECT n FROM exitdb.t");
         // A thread running statements on a connection of its own goes on
         // until the program ends (or a statement fails). (Statements
         // without rows: the rows a thread is reading at the end are freed
         // under it.)
         static std::atomic<int> rounds{0};
         const TFlatConnectOptions o = EmbeddedExitOptions(Dir, {});
         std::thread([&F, o] {
           try {
             TFlatSession* busy = new TFlatSession(F, o);
             for (;;) {
               busy->Run(u"DO (SELECT COUNT(*) FROM exitdb.seq_1_to_500 a, exitdb.seq_1_to_50 b)");
               ++rounds;
             }
           } catch (const std::exception&) {
           }
         }).detach();
         while (rounds < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         return 0;
       },
       1},
  };
  for (const TExitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string dir = ServerEnv::Get().PrivateEmbeddedFolder(std::string("exit-") + c.Name);
    ASSERT_FALSE(dir.empty());
    int status = -1;
    std::string how = RunChild([&c, &dir] { return c.Body(dir); }, c.ExtraThreads, status);
    EXPECT_EQ(how, "");
    EXPECT_EQ(status, 0);
    // A new program on the same folder: the committed rows only.
    how = RunChild(
        [&dir] {
          TDBXFlatLibrary lib(DriverLibraryPath());
          TFlatSession session(lib.Functions(), EmbeddedExitOptions(dir, {}));
          const TFlatRun run = session.Run(u"SELECT CAST(COUNT(*) AS CHAR) FROM exitdb.t");
          const std::string count = run.Table.Rows.size() == 1 ? Show(run.Table.Rows[0][0]) : "";
          if (count == "3") return 0;
          std::fprintf(stderr, "child: exitdb.t holds %s rows\n", count.c_str());
          return 4;
        },
        // Only its answer counts here.
        1000, status);
    EXPECT_EQ(how, "");
    EXPECT_EQ(status, 0) << "a new program on the same folder";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

// ---------------------------------------------------------------------------
// Connections opened while others run statements
// ---------------------------------------------------------------------------

// Threads connecting and disconnecting while other threads run a prepared
// "SELECT ? + 1" and fetch its row on connections of their own: every
// execute answers right. (The shared objects of the library learn what the
// vendor library is at every connect; the ones reading it on every execute
// must never see it half written.)
class FlatConcurrent : public FlatModeTest {};

TEST_P(FlatConcurrent, ConnectsWhileOthersExecutePreparedStatements) {
  constexpr int Executors = 6;
  constexpr int Connectors = 3;
  constexpr int Rounds = 150;
  constexpr int MaxConnects = 40;
  const TFlatConnectOptions options = With({{u"Prepared", u"True"}});
  std::atomic<int> running{Executors};
  std::atomic<int> wrong{0};
  std::mutex lock;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& What) {
    ++wrong;
    std::lock_guard<std::mutex> guard(lock);
    if (failures.size() < 5) failures.push_back(What);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < Executors; ++t)
    threads.emplace_back([&, t] {
      try {
        TFlatSession s(F(), options);
        for (int i = 0; i < Rounds; ++i) {
          const int n = t * 1000 + i;
          TFlatRun run = s.Run(u"SELECT ? + 1", {std::to_string(n)});
          if (run.Table.Rows.size() != 1 || Show(run.Table.Rows[0][0]) != std::to_string(n + 1))
            fail("SELECT " + std::to_string(n) + " + 1 gave " +
                 (run.Table.Rows.empty() ? std::string("no row") : Show(run.Table.Rows[0][0])));
        }
      } catch (const std::exception& e) {
        fail(e.what());
      }
      --running;
    });
  for (int t = 0; t < Connectors; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < MaxConnects && running > 0; ++i) {
        try {
          TFlatSession s(F(), options);
          TFlatRun run = s.Run(u"SELECT 1");
          if (run.Table.Rows.size() != 1) fail("a new connection read no row");
        } catch (const std::exception& e) {
          fail(e.what());
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0) << (failures.empty() ? std::string() : failures.front());
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatConcurrent,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

}  // namespace
}  // namespace nx::test
