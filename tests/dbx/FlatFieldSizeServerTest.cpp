// Text values through the flat C interface whole, whatever their width:
// fixed-width text padded to its declared length in characters (never to
// its byte maximum), UTF-16 columns sized for characters outside the basic
// plane, and texts longer than a string column carries handed out as memos.
// Each value is checked against what the server stored (HEX() read by the
// reference client), with UseUnicode, Prepared and FetchAll off and on, in
// Direct, client-library and embedded mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "support/FlatHarness.h"
#include "support/HexText.h"
#include "support/RefClient.h"
#include "support/Sanitizers.h"
#include "support/ServerEnv.h"

namespace nx::test {
namespace {

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

const std::string Smile = "\xF0\x9F\x98\x80";  // U+1F600, outside the basic plane
const std::string ExtB = "\xF0\xA0\x80\x80";   // U+20000, CJK Extension B
const std::string Euro = "\xE2\x82\xAC";       // three bytes in UTF-8

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string FromHex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

size_t Utf8Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A column of the fixture: its type, the value stored, its declared length
// in characters and whether it is fixed-width (padded with spaces to that
// length).
struct TTextColumn {
  const char* Name;
  const char* Type;
  std::string Value;
  size_t Chars;
  bool Fixed;
};

std::vector<TTextColumn> Columns() {
  return {
      {"uuid", "CHAR(36)", "123e4567-e89b-12d3-a456-426614174000", 36, true},
      {"empty10", "CHAR(10)", "", 10, true},
      {"accent4", "CHAR(4)", "\xC3\xA9", 4, true},
      {"smile5", "CHAR(5)", Smile + Smile, 5, true},
      {"en", "ENUM('a','bb')", "a", 2, true},
      {"smiles", "VARCHAR(5)", Repeat(Smile, 5), 5, false},
      {"extb", "VARCHAR(5)", Repeat(ExtB, 5), 5, false},
      {"bmp", "VARCHAR(5)", Repeat(Euro, 5), 5, false},
      // 48,000 bytes: more than a string column carries.
      {"long16000", "VARCHAR(16000)", Repeat(Euro, 16000), 16000, false},
  };
}

// A short text of a long value for failure messages.
std::string Brief(const TFlatValue& v) {
  if (!v) return "NULL";
  if (v->size() <= 80) return "\"" + *v + "\"";
  return std::to_string(v->size()) + " bytes \"" + v->substr(0, 40) + "...\"";
}

class FlatFieldSize {
 public:
  FlatFieldSize(const TDBXFlatFunctions& F, TFlatConnectOptions Options, std::string Table,
                bool SameServer)
      : F(F), Options(std::move(Options)), Table(std::move(Table)), SameServer(SameServer) {}

  // Creates the fixture table and reads back what the server stored.
  void Create() {
    const std::vector<TTextColumn> columns = Columns();
    std::string ddl = "id INT PRIMARY KEY", values = "1", hexes;
    for (const TTextColumn& c : columns) {
      ddl += std::string(", ") + c.Name + " " + c.Type;
      values += ", X'" + HexText(c.Value) + "'";
      hexes += std::string(hexes.empty() ? "" : ", ") + "HEX(" + c.Name + ")";
    }
    const std::string create = "CREATE TABLE " + Table + " (" + ddl + ") CHARACTER SET utf8mb4";
    const std::string insert = "INSERT INTO " + Table + " VALUES (" + values + ")";
    {
      TFlatSession s(F, Options);
      s.Run(U("DROP TABLE IF EXISTS " + Table));
      s.Run(U(create));
      s.Run(U(insert));
    }
    // The embedded server's tables are out of the reference client's reach:
    // it stores the same row on the test server.
    RefClient ref;
    ASSERT_TRUE(ref.connect(ServerEnv::Get())) << ref.lastError();
    std::string refTable = Table;
    if (!SameServer) {
      refTable = "flat_field_size_ref_" + std::to_string(getpid());
      ASSERT_TRUE(ref.exec("DROP TABLE IF EXISTS " + refTable)) << ref.lastError();
      ASSERT_TRUE(ref.exec("CREATE TABLE " + refTable + " (" + ddl + ") CHARACTER SET utf8mb4"))
          << ref.lastError();
      ASSERT_TRUE(ref.exec("INSERT INTO " + refTable + " VALUES (" + values + ")"))
          << ref.lastError();
    }
    auto rows = ref.query("SELECT " + hexes + " FROM " + refTable);
    ASSERT_TRUE(rows) << ref.lastError();
    ASSERT_EQ(rows->size(), 1u);
    for (const auto& cell : (*rows)[0]) Stored.push_back(FromHex(cell.value_or("")));
    if (!SameServer) ref.exec("DROP TABLE " + refTable);
  }

  void Drop() {
    try {
      TFlatSession s(F, Options);
      s.Run(U("DROP TABLE IF EXISTS " + Table));
    } catch (const EFlatError&) {
    }
  }

  // Every column read back in every setting: the stored text, padded to the
  // declared length in characters when fixed.
  void ReadColumns() {
    const std::vector<TTextColumn> columns = Columns();
    ASSERT_EQ(Stored.size(), columns.size());
    std::string names;
    for (const TTextColumn& c : columns) names += std::string(names.empty() ? "" : ", ") + c.Name;
    for (const TFlatSettings& s : AllFlatSettings()) {
      SCOPED_TRACE(FlatSettingsName(s));
      TFlatSession session(F, WithFlatSettings(Options, s));
      TFlatRun run;
      try {
        run = session.Run(U("SELECT " + names + " FROM " + Table));
      } catch (const EFlatError& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      ASSERT_EQ(run.Table.Rows.size(), 1u);
      ASSERT_EQ(run.Table.Columns.size(), columns.size());
      for (size_t i = 0; i < columns.size(); ++i) {
        const TTextColumn& c = columns[i];
        const TFlatColumn& col = run.Table.Columns[i];
        std::string expected = Stored[i];
        if (c.Fixed && c.Chars > Utf8Chars(expected))
          expected.append(c.Chars - Utf8Chars(expected), ' ');
        const TFlatValue& actual = run.Table.Rows[0][i];
        EXPECT_TRUE(actual && *actual == expected)
            << c.Name << " " << c.Type << " (type " << col.Type << ", sub-type " << col.SubType
            << ", length " << col.Length << "): " << Brief(actual) << ", stored "
            << Brief(Stored[i]);
        // A string column's reported length holds a full column of 4-byte
        // characters: in UTF-16 two units each (and the terminator).
        if (col.Type == 1) {
          EXPECT_GE(col.Length, static_cast<int64_t>(4 * c.Chars));
        }
        if (col.Type == 26) {
          EXPECT_EQ(col.Length, static_cast<int64_t>(2 * c.Chars + 1));
        }
      }
    }
  }

  // Parameters read back by SELECT ?: a text above what a string column
  // carries arrives whole, in every setting.
  void ReadLongParameters() {
    const std::string value = Repeat("0123456789", 4000);  // 40,000 bytes
    for (const TFlatSettings& s : AllFlatSettings()) {
      SCOPED_TRACE(FlatSettingsName(s));
      TFlatSession session(F, WithFlatSettings(Options, s));
      try {
        TFlatRun run = session.Run(u"SELECT ? AS v", {value});
        ASSERT_EQ(run.Table.Rows.size(), 1u);
        EXPECT_TRUE(run.Table.Rows[0][0] && *run.Table.Rows[0][0] == value)
            << "type " << run.Table.Columns[0].Type << ", length "
            << run.Table.Columns[0].Length << ": " << Brief(run.Table.Rows[0][0]);
      } catch (const EFlatError& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }

  // A 16 MiB parameter through a server-prepared statement.
  void ReadHugePreparedParameter() {
    std::string value = Repeat("abcdefghijklmnop", 1 << 20);
    value[12345] = 'Z';
    for (bool useUnicode : {false, true}) {
      TFlatSettings s{useUnicode, true, true};
      SCOPED_TRACE(FlatSettingsName(s));
      TFlatSession session(F, WithFlatSettings(Options, s));
      try {
        TFlatRun run = session.Run(u"SELECT ? AS v", {value});
        ASSERT_EQ(run.Table.Rows.size(), 1u);
        EXPECT_TRUE(run.Table.Rows[0][0] && *run.Table.Rows[0][0] == value)
            << "type " << run.Table.Columns[0].Type << ", length "
            << run.Table.Columns[0].Length << ": " << Brief(run.Table.Rows[0][0]);
      } catch (const EFlatError& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }

  const TDBXFlatFunctions& F;
  TFlatConnectOptions Options;
  std::string Table;
  bool SameServer;
  std::vector<std::string> Stored;
};

// ---------------------------------------------------------------------------
// Direct and client-library mode
// ---------------------------------------------------------------------------

class FlatFieldSizeServer : public ServerTest, public ::testing::WithParamInterface<TFlatMode> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Lib = std::make_unique<TDBXFlatLibrary>(DriverLibraryPath());
    const ServerEnv& env = Env();
    TFlatConnectOptions o;
    o.Mode = GetParam();
    o.Host = env.Host;
    o.Port = env.Port;
    o.User = env.Main.User;
    o.Password = env.Main.Password;
    o.Database = env.Database;
    Fixture = std::make_unique<FlatFieldSize>(
        Lib->Functions(), o,
        std::string("flat_field_size_") + (GetParam() == TFlatMode::Direct ? "d_" : "c_") +
            std::to_string(getpid()),
        true);
  }
  void TearDown() override {
    if (Fixture) Fixture->Drop();
  }

  std::unique_ptr<TDBXFlatLibrary> Lib;
  std::unique_ptr<FlatFieldSize> Fixture;
};

#if defined(NX_TEST_ASAN)
// LeakSanitizer's own tracer crashes at the exit of the client-library run
// of the column test below (a valgrind run of it is clean): that process
// ends without the leak check; memory errors are still caught.
bool GSkipLeakCheck = false;
}  // namespace
}  // namespace nx::test
extern "C" int __lsan_is_turned_off() {
  return nx::test::GSkipLeakCheck ? 1 : 0;
}
namespace nx::test {
namespace {
#endif

TEST_P(FlatFieldSizeServer, TextColumnsArriveWhole) {
#if defined(NX_TEST_ASAN)
  if (GetParam() == TFlatMode::Client) GSkipLeakCheck = true;
#endif
  Fixture->Create();
  if (HasFatalFailure()) return;
  Fixture->ReadColumns();
}

TEST_P(FlatFieldSizeServer, LongParametersArriveWhole) {
  Fixture->ReadLongParameters();
}

TEST_P(FlatFieldSizeServer, HugePreparedParameterArrivesWhole) {
  Fixture->ReadHugePreparedParameter();
}

INSTANTIATE_TEST_SUITE_P(Modes, FlatFieldSizeServer,
                         ::testing::Values(TFlatMode::Direct, TFlatMode::Client),
                         [](const ::testing::TestParamInfo<TFlatMode>& i) {
                           return std::string(i.param == TFlatMode::Direct ? "Direct" : "Client");
                         });

// ---------------------------------------------------------------------------
// The embedded server (one per process: each test runs in its own)
// ---------------------------------------------------------------------------

class FlatFieldSizeEmbedded : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    NX_REQUIRE_EMBEDDED_DATADIR();
    const std::string dir = ServerEnv::Get().PrivateEmbeddedFolder("flatsize");
    ASSERT_FALSE(dir.empty());
    Lib = std::make_unique<TDBXFlatLibrary>(DriverLibraryPath());
    TFlatConnectOptions o;
    o.Mode = TFlatMode::Embedded;
    o.DataDir = dir + "/data";
    o.TmpDir = dir + "/tmp";
    {
      TFlatSession setup(Lib->Functions(), o);
      setup.Run(u"CREATE DATABASE IF NOT EXISTS flatdb");
    }
    o.Database = "flatdb";
    Fixture = std::make_unique<FlatFieldSize>(Lib->Functions(), o, "flat_field_size_e", false);
  }
  void TearDown() override {
    if (Fixture) Fixture->Drop();
  }

  std::unique_ptr<TDBXFlatLibrary> Lib;
  std::unique_ptr<FlatFieldSize> Fixture;
};

TEST_F(FlatFieldSizeEmbedded, TextColumnsArriveWhole) {
  Fixture->Create();
  if (HasFatalFailure()) return;
  Fixture->ReadColumns();
}

TEST_F(FlatFieldSizeEmbedded, LongParametersArriveWhole) {
  Fixture->ReadLongParameters();
}

}  // namespace
}  // namespace nx::test
