// Text values whole after the application changes the session's character
// set with a statement of its own (SET NAMES): parameters sent inlined and
// server-prepared, statement text, and values read back (their text and the
// size of their columns), with UseUnicode, Prepared and FetchAll off and
// on, in Direct, client-library and embedded mode. What the server stored
// is read as HEX() by the reference client (the embedded server: by a
// connection of its own in the configured settings). A SET NAMES back to
// utf8mb4 restores the configured behaviour.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dbx/FlatServerScenarios.h"
#include "platform/SysUtils.h"
#include "support/FlatHarness.h"
#include "support/HexText.h"
#include "support/RefClient.h"
#include "support/ServerEnv.h"

namespace nx::test {
namespace {

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

// A character set the application switches to, a text it can carry, and
// that text's bytes in the set (what HEX() of a literal gives).
struct TCharsetCase {
  const char* Charset;
  std::string Text;  // UTF-8
  std::string InSet;
  std::string Alias;  // a column name in the set
};

std::vector<TCharsetCase> Cases() {
  return {
      // MySQL's latin1 is Windows-1252: the euro sign is 0x80.
      {"latin1", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80", "caf\xC3\xA9"},
      {"koi8r", "\xD0\x96\xD0\xB0", "\xF6\xC1", "\xD0\x96\xD0\xB0"},
      {"cp1251", "\xD0\x96\xD0\xB0", "\xC6\xE0", "\xD0\x96\xD0\xB0"},
      {"utf8mb4", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9"},
  };
}

class FlatSessionCharset : public TFlatModeFixture {
 protected:
  FlatSessionCharset() : TFlatModeFixture("charset", "charsetdb") {}

  void SetUp() override {
    TFlatModeFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam() != TFlatMode::Embedded) {
      ASSERT_TRUE(Ref.connect(Env())) << Ref.lastError();
    }
    Table = std::string("flat_session_charset_") + FlatModeName(GetParam()) + "_" +
            std::to_string(getpid());
    TFlatSession s(F(), Options);
    s.Run(U("DROP TABLE IF EXISTS " + Table));
    s.Run(
        U("CREATE TABLE " + Table + " (id INT PRIMARY KEY, v VARCHAR(20)) CHARACTER SET utf8mb4"));
  }

  void TearDown() override {
    if (!Lib || Table.empty()) return;
    try {
      TFlatSession s(F(), Options);
      s.Run(U("DROP TABLE IF EXISTS " + Table));
    } catch (const EFlatError&) {
    }
  }

  // HEX() of the stored value of row Id, read outside the session under
  // test.
  std::string StoredHex(int32_t Id) {
    const std::string sql = "SELECT HEX(v) FROM " + Table + " WHERE id = " + std::to_string(Id);
    if (GetParam() == TFlatMode::Embedded) {
      TFlatSession s(F(), Options);
      const TFlatRun run = s.Run(U(sql));
      if (run.Table.Rows.size() != 1 || !run.Table.Rows[0][0]) return "(no row)";
      return *run.Table.Rows[0][0];
    }
    auto rows = Ref.query(sql);
    if (!rows || rows->size() != 1 || !(*rows)[0][0]) return "(no row) " + Ref.lastError();
    return *(*rows)[0][0];
  }

  // In the session's current set: a parameter stored, the stored value
  // read back with its HEX(), and a literal of the statement text with its
  // HEX().
  void CheckRoads(TFlatSession& Session, const TCharsetCase& c, int32_t Id) {
    SCOPED_TRACE("row " + std::to_string(Id));
    Session.Run(U("INSERT INTO " + Table + " VALUES (?, ?)"), {std::to_string(Id), c.Text});
    EXPECT_EQ(StoredHex(Id), HexText(c.Text)) << "stored from a parameter";

    TFlatRun run =
        Session.Run(U("SELECT v, HEX(v) FROM " + Table + " WHERE id = ?"), {std::to_string(Id)});
    ASSERT_EQ(run.Table.Rows.size(), 1u);
    EXPECT_EQ(run.Table.Rows[0][0].value_or("NULL"), c.Text) << "read back";
    EXPECT_EQ(run.Table.Rows[0][1].value_or("NULL"), HexText(c.Text)) << "HEX() read back";

    run = Session.Run(U("SELECT HEX('" + c.Text + "'), '" + c.Text + "' AS `" + c.Alias + "`"));
    ASSERT_EQ(run.Table.Rows.size(), 1u);
    ASSERT_EQ(run.Table.Columns.size(), 2u);
    EXPECT_EQ(run.Table.Columns[1].Name, c.Alias) << "column name";
    EXPECT_EQ(run.Table.Rows[0][0].value_or("NULL"), HexText(c.InSet)) << "literal's bytes";
    EXPECT_EQ(run.Table.Rows[0][1].value_or("NULL"), c.Text) << "literal read back";
  }

  RefClient Ref;
  std::string Table;
};

TEST_P(FlatSessionCharset, ValuesArriveWholeAfterSetNames) {
  // The ways the statement is written: plainly, and in the executable
  // comments that dump files begin with (the server runs their body).
  const struct TForm {
    const char* Before;
    const char* After;
    bool EveryCharset;
  } forms[] = {
      {"SET NAMES ", "", true},
      {"/*!40101 SET NAMES ", " */", false},
      {"/*M!100100 SET NAMES ", " */", false},
      {"/* set */ /*!SET NAMES ", "*/", false},
  };
  int32_t id = 0;
  for (const TFlatSettings& s : AllFlatSettings()) {
    for (const TForm& form : forms) {
      for (const TCharsetCase& c : Cases()) {
        if (!form.EveryCharset && std::string(c.Charset) != "latin1") continue;
        const std::string setNames = form.Before + std::string(c.Charset) + form.After;
        SCOPED_TRACE(FlatSettingsName(s) + " " + setNames);
        try {
          TFlatSession session(F(), WithFlatSettings(Options, s));
          session.Run(U(setNames));
          CheckRoads(session, c, ++id);
          // Back to the configured set: everything as before.
          session.Run(u"SET NAMES utf8mb4");
          CheckRoads(session, Cases().back(), ++id);
        } catch (const EFlatError& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatSessionCharset,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client,
                                           TFlatMode::Embedded),
                         [](const ::testing::TestParamInfo<TFlatMode>& i) {
                           return std::string(FlatModeName(i.param));
                         });

}  // namespace
}  // namespace nx::test
