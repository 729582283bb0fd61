// Statements as applications write them, driven through the flat C
// interface in Direct, client-library and embedded mode, on the text road
// (values written into the SQL) and the server-prepared road: files of the
// client machine that a statement asks the server to read, and parameter
// markers next to comments and string literals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbx/FlatServerScenarios.h"
#include "platform/SysUtils.h"
#include "support/HexText.h"
#include "support/RefClient.h"

namespace nx::test {
namespace {

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// A connection of the library in the mode of the test's parameter; the
// embedded server runs on a data folder of this process's own.
class FlatTextModeTest : public TFlatModeFixture {
 protected:
  FlatTextModeTest() : TFlatModeFixture("text", "textdb") {}

  // A name of this test's own (processes of the other modes run side by
  // side on the same database).
  std::string Name(const std::string& Base) const {
    return "tx_" + Base + "_" + FlatModeName(GetParam()) + "_" + std::to_string(getpid());
  }

  // The one value of a one-row, one-column query, run by the reference
  // client on the server (nullopt for the embedded server, which lives in
  // this process only).
  std::optional<std::string> ServerValue(const std::string& SQL) {
    if (GetParam() == TFlatMode::Embedded) return std::nullopt;
    RefClient ref;
    if (!ref.connect(ServerEnv::Get())) {
      ADD_FAILURE() << "reference client: " << ref.errorText();
      return std::nullopt;
    }
    auto rows = ref.query(SQL);
    if (!rows || rows->size() != 1 || (*rows)[0].size() != 1 || !(*rows)[0][0]) {
      ADD_FAILURE() << SQL << ": " << ref.errorText();
      return std::nullopt;
    }
    return *(*rows)[0][0];
  }
};

std::string ModeTestName(const ::testing::TestParamInfo<TFlatMode>& i) {
  return FlatModeName(i.param);
}

// Runs SQL on a new command of the session; the result code, and the
// command's message when it failed.
std::pair<DBXResult, std::string> Attempt(const TDBXFlatFunctions& F, TFlatSession& S,
                                          const std::string& SQL) {
  DBXHandle cmd = nullptr;
  EXPECT_EQ(F.DBXConnection_CreateCommand(S.Connection, u"Dbx.SQL", &cmd), DBX_OK);
  const std::u16string sql = U(SQL);
  DBXHandle reader = nullptr;
  const DBXResult r = F.DBXCommand_ExecuteImmediate(cmd, sql.c_str(), &reader);
  std::string message = r == DBX_OK ? std::string() : FlatErrorMessage(F, cmd);
  if (reader != nullptr) F.DBXBase_Close(reader);
  F.DBXBase_Close(cmd);
  return {r, message};
}

// ---------------------------------------------------------------------------
// Files of the client machine
// ---------------------------------------------------------------------------

// A statement naming a file of the client machine (LOAD DATA LOCAL INFILE,
// with the server's local_infile on) is refused in every mode and setting:
// the library never hands a file of the application's machine to whatever
// the server asks for. The table stays empty on the server, and the
// connection goes on.
class FlatLocalFile : public FlatTextModeTest {};

TEST_P(FlatLocalFile, IsNeverReadForTheServer) {
  const std::string table = Name("local");
  const std::string file = "/tmp/" + table + ".txt";
  {
    std::ofstream out(file);
    out << "1\tone\n2\ttwo\n";
  }
  struct TRemove {
    std::string Path;
    ~TRemove() { std::remove(Path.c_str()); }
  } remove{file};
  for (const char* prepared : {"False", "True"}) {
    SCOPED_TRACE(std::string("Prepared=") + prepared);
    TFlatSession s(F(), With({{u"Prepared", U(prepared)}}));
    s.Run(U("DROP TABLE IF EXISTS " + table));
    s.Run(U("CREATE TABLE " + table + " (id INT PRIMARY KEY, v VARCHAR(10))"));
    for (const std::string& sql :
         {"LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE " + table,
          "LOAD DATA LOW_PRIORITY LOCAL INFILE '" + file + "' REPLACE INTO TABLE " + table,
          "LOAD XML LOCAL INFILE '" + file + "' INTO TABLE " + table}) {
      SCOPED_TRACE(sql);
      const auto [code, message] = Attempt(F(), s, sql);
      EXPECT_NE(code, DBX_OK);
      EXPECT_FALSE(message.empty());
      TFlatRun count = s.Run(U("SELECT COUNT(*) FROM " + table));
      ASSERT_EQ(count.Table.Rows.size(), 1u);
      EXPECT_EQ(Show(count.Table.Rows[0][0]), "0");
    }
    if (auto stored = ServerValue("SELECT COUNT(*) FROM " + table)) {
      EXPECT_EQ(*stored, "0");
    }
    s.Run(U("DROP TABLE " + table));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatLocalFile,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// ---------------------------------------------------------------------------
// Markers next to comments and string literals
// ---------------------------------------------------------------------------

// A "?" is a parameter exactly where the server reads one: not inside a
// comment or a string literal, and a string ends where the session's
// backslash mode ends it. Each statement gives the same row on the text
// road and on the server-prepared road, in every setting; a value never
// becomes SQL of its own.
class FlatMarkers : public FlatTextModeTest {};

TEST_P(FlatMarkers, AreFoundWhereTheServerReadsThem) {
  const std::string noBackslashes =
      "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
  const std::string injected = "' UNION SELECT 'a', 'b', 'c' -- ";
  struct TCase {
    std::string Setup;
    std::string SQL;
    std::vector<std::string> Params;
    std::vector<std::string> Row;
  };
  const TCase cases[] = {
      {"", "SELECT 'it''s ?', ?", {"v"}, {"it's ?", "v"}},
      {"", "SELECT 'a\\'?', ?", {"v"}, {"a'?", "v"}},
      {"", "SELECT ? -- ?\n", {"v"}, {"v"}},
      {"", "SELECT ?, 1 # ?\n", {"v"}, {"v", "1"}},
      {"", "SELECT /* ? */ ?", {"v"}, {"v"}},
      {"", "SELECT 5--?", {"3"}, {"8"}},
      {noBackslashes, "SELECT 'a\\', ?", {"v"}, {"a\\", "v"}},
      {noBackslashes, "SELECT \"b\\\", ?", {"v"}, {"b\\", "v"}},
      {noBackslashes, "SELECT 'x\\', '?', ?", {injected}, {"x\\", "?", injected}},
      {noBackslashes, "SELECT 'it''s\\', ?", {"v"}, {"it's\\", "v"}},
      // The server runs the body of an executable comment (one without a
      // version, or with one it has reached) as SQL; one with a version
      // beyond the server's stays a comment.
      {"", "SELECT /*! ? + */ 1", {"3"}, {"4"}},
      {"", "SELECT /*!50000 ? + */ 1", {"3"}, {"4"}},
      {"", "SELECT /*M!100000 ? + */ 1", {"3"}, {"4"}},
      {"", "SELECT ?/*!, ?*/", {"a", "b"}, {"a", "b"}},
      {"", "SELECT ? /*M!999999 , ? */", {"v"}, {"v"}},
      {"", "SELECT ? /*!999999 , ? */", {"v"}, {"v"}},
      {"", "SELECT /*! 'it''s ?', */ ?", {"v"}, {"it's ?", "v"}},
      {"", "SELECT ?/* ? */", {"v"}, {"v"}},
      {noBackslashes, "SELECT /*!'a\\', */ ?", {"v"}, {"a\\", "v"}},
  };
  for (const TFlatSettings& set : AllFlatSettings()) {
    SCOPED_TRACE(FlatSettingsName(set));
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.SQL);
      TFlatSession s(F(), WithFlatSettings(Options, set));
      if (!c.Setup.empty()) s.Run(U(c.Setup));
      std::vector<TFlatValue> params(c.Params.begin(), c.Params.end());
      TFlatRun run;
      try {
        run = s.Run(U(c.SQL), params);
      } catch (const EFlatError& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      ASSERT_EQ(run.Table.Rows.size(), 1u);
      std::vector<std::string> row;
      for (const TFlatValue& v : run.Table.Rows[0]) row.push_back(Show(v));
      EXPECT_EQ(row, c.Row);
    }
  }
  // What the server stores from such a statement is the value itself.
  const std::string table = Name("markers");
  TFlatSession s(F(), Options);
  s.Run(U("DROP TABLE IF EXISTS " + table));
  s.Run(U("CREATE TABLE " + table + " (id INT PRIMARY KEY, a VARCHAR(10), b VARCHAR(60))"));
  for (const char* prepared : {"False", "True"}) {
    SCOPED_TRACE(std::string("Prepared=") + prepared);
    TFlatSession w(F(), With({{u"Prepared", U(prepared)}}));
    w.Run(U(noBackslashes));
    w.Run(U("DELETE FROM " + table));
    w.Run(U("INSERT INTO " + table + " VALUES (1, 'x\\', ?)"), {injected});
    TFlatRun stored = s.Run(U("SELECT COUNT(*), HEX(MAX(a)), MAX(b) FROM " + table));
    ASSERT_EQ(stored.Table.Rows.size(), 1u);
    EXPECT_EQ(Show(stored.Table.Rows[0][0]), "1");
    EXPECT_EQ(Show(stored.Table.Rows[0][1]), "785C");
    EXPECT_EQ(Show(stored.Table.Rows[0][2]), injected);
    if (auto hex = ServerValue("SELECT HEX(b) FROM " + table)) {
      std::string expected;
      for (unsigned char ch : injected) expected += Format("%02X", ch);
      EXPECT_EQ(*hex, expected);
    }
  }
  s.Run(U("DROP TABLE " + table));
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatMarkers,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

// ---------------------------------------------------------------------------
// Text computed from a parameter
// ---------------------------------------------------------------------------

// A column computed from a parameter: the server describes a statement
// prepared on it before the value is known, so the length (or the type) it
// gives the column at the prepare may not hold the value an execution
// returns; the execution reports the columns again. Each value read is the
// whole value, as the server itself computes it on the same road, in every
// mode and setting, also when the same prepared command runs again with
// values of other lengths, and the connection goes on.
class FlatComputedText : public FlatTextModeTest {};

TEST_P(FlatComputedText, IsReadWhole) {
  struct TCase {
    const char* SQL;
    size_t Column;
    // The same expression with the value written in, for the server.
    const char* ServerSQL;
    // The server gives a parameter's column in VALUES no length at the
    // prepare and returns it empty when the statement is prepared on it.
    bool EmptyWhenPrepared = false;
  };
  const TCase cases[] = {
      {"SELECT CONCAT(?, 'x')", 0, "SELECT HEX(CONCAT('%', 'x'))"},
      {"SELECT UPPER(?)", 0, "SELECT HEX(UPPER('%'))"},
      {"SELECT REPEAT(?, 3)", 0, "SELECT HEX(REPEAT('%', 3))"},
      {"SELECT COALESCE(?, 'abc')", 0, "SELECT HEX(COALESCE('%', 'abc'))"},
      {"SELECT CONCAT('[', ?, ']') UNION ALL SELECT 'x'", 0, "SELECT HEX(CONCAT('[', '%', ']'))"},
      {"SELECT 1, ?", 1, "SELECT HEX('%')"},
      {"VALUES (1, ?)", 1, "SELECT HEX('%')", true},
  };
  // Shorter and longer than what the prepare may have described, one after
  // the other on the same command.
  const char* const values[] = {"ab", "hello world", "abcdefghijklmnopqrstuvwxyz",
                                "ab\xC3\xA9", "q"};
  for (const TFlatSettings& set : AllFlatSettings()) {
    SCOPED_TRACE(FlatSettingsName(set));
    TFlatSession s(F(), WithFlatSettings(Options, set));
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.SQL);
      DBXHandle cmd = nullptr;
      ASSERT_EQ(F().DBXConnection_CreateCommand(s.Connection, u"Dbx.SQL", &cmd), DBX_OK);
      const std::u16string sql = U(c.SQL);
      ASSERT_EQ(F().DBXCommand_Prepare(cmd, sql.c_str(), 1), DBX_OK) << FlatErrorMessage(F(), cmd);
      for (const char* v : values) {
        SCOPED_TRACE(v);
        const std::u16string value = U(v);
        ASSERT_EQ(F().DBXParameterRow_SetParameterType(cmd, 0, u"", 0, 1, 26, 0,
                                                       static_cast<int64_t>(value.size()), 0, 0),
                  DBX_OK);
        ASSERT_EQ(F().DBXWritableRow_SetWideString(cmd, 0, value.c_str(),
                                                   static_cast<int64_t>(value.size())),
                  DBX_OK);
        DBXHandle reader = nullptr;
        ASSERT_EQ(F().DBXCommand_Execute(cmd, &reader), DBX_OK) << FlatErrorMessage(F(), cmd);
        ASSERT_NE(reader, nullptr);
        std::string expected = v;
        const std::string text = c.SQL;
        if (text.find("CONCAT(?") != std::string::npos) expected += "x";
        if (text.find("UPPER") != std::string::npos) {
          for (char& ch : expected)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
          if (const size_t e = expected.find("\xC3\xA9"); e != std::string::npos)
            expected.replace(e, 2, "\xC3\x89");
        }
        if (text.find("REPEAT") != std::string::npos) expected = expected + expected + expected;
        if (text.find("'['") != std::string::npos) expected = "[" + expected + "]";
        if (c.EmptyWhenPrepared && set.Prepared) expected.clear();
        try {
          TFlatTable t = ReadAll(F(), reader);
          ASSERT_FALSE(t.Rows.empty());
          ASSERT_GT(t.Rows[0].size(), c.Column);
          const std::string got = Show(t.Rows[0][c.Column]);
          EXPECT_EQ(got, expected);
          // What the server computes: on the text road from the value
          // written in, on the prepared road from the reference client's
          // own execution of the prepared statement.
          if (GetParam() != TFlatMode::Embedded && set.Prepared) {
            RefClient ref;
            ASSERT_TRUE(ref.connect(ServerEnv::Get())) << ref.errorText();
            auto results = ref.preparedResults(c.SQL, {std::string(v)});
            ASSERT_TRUE(results && !results->empty() && !(*results)[0].empty()) << ref.errorText();
            const auto& cell = (*results)[0][0].at(c.Column);
            ASSERT_TRUE(cell.has_value());
            EXPECT_EQ(HexText(got), HexText(*cell));
          } else {
            std::string check = c.ServerSQL;
            check.replace(check.find('%'), 1, v);
            if (auto server = ServerValue(check)) {
              EXPECT_EQ(HexText(got), *server);
            }
          }
        } catch (const EFlatError& e) {
          ADD_FAILURE() << e.what();
        }
        F().DBXBase_Close(reader);
      }
      F().DBXBase_Close(cmd);
      TFlatRun fresh = s.Run(u"SELECT 'fresh'");
      ASSERT_EQ(fresh.Table.Rows.size(), 1u);
      EXPECT_EQ(Show(fresh.Table.Rows[0][0]), "fresh");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatComputedText,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         ModeTestName);

}  // namespace
}  // namespace nx::test
