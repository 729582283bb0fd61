// Scenarios of the flat C interface against a server, run in each mode:
// the driver library opened by file name and driven as the framework
// drives it (through the harness in tests/support).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/FlatHarness.h"
#include "support/ServerEnv.h"

namespace nx::test {

// One connection of the library in a mode, with a name prefix for the
// objects a scenario creates in Database.
struct TFlatScene {
  const TDBXFlatFunctions& F;
  TFlatSession& Session;
  TFlatConnectOptions Options;
  std::string Database;
  std::string Prefix;

  // Runs SQL; a failure fails the test (and raises).
  TFlatRun Exec(const std::string& SQL, const std::vector<TFlatValue>& Params = {});
  // A new command handle of Session (closed by the caller).
  DBXHandle NewCommand(const char16_t* Type = u"Dbx.SQL");
};

// The library's calls with their edge cases, wrong handle kinds and
// transactions (Options gives a second connection of the same kind).
void RunFlatCalls(TFlatScene& Scene);
// A prepare-bind-execute-read-close round per column type.
void RunTypeRounds(TFlatScene& Scene);
// Every metadata verb on a fixture schema, in both backslash modes.
void RunMetaDataVerbs(TFlatScene& Scene);
// One command handle prepared again and again with other texts, with
// "Prepared" off and on: every execute runs the text prepared last.
void RunRePrepares(TFlatScene& Scene);

// A text of the harness as the test shows it.
std::string Show(const TFlatValue& Value);

// Base fixture: the library opened and a connection in the mode of the
// test's parameter, to the test server's database or, for the embedded
// server, to EmbeddedDatabase on a data folder of this process's own (made
// under Tag). A derived SetUp returns when IsSkipped() or HasFatalFailure().
class TFlatModeFixture : public ServerTest, public ::testing::WithParamInterface<TFlatMode> {
 protected:
  TFlatModeFixture(std::string Tag, std::string EmbeddedDatabase)
      : FTag(std::move(Tag)), FEmbeddedDatabase(std::move(EmbeddedDatabase)) {}

  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Lib = std::make_unique<TDBXFlatLibrary>(DriverLibraryPath());
    if (GetParam() == TFlatMode::Embedded) NX_REQUIRE_EMBEDDED_DATADIR();
    const std::optional<TFlatConnectOptions> options =
        FlatServerTestOptions(F(), GetParam(), FTag, FEmbeddedDatabase);
    ASSERT_TRUE(options.has_value());
    Options = *options;
  }

  const TDBXFlatFunctions& F() { return Lib->Functions(); }

  // Options with further connection properties.
  TFlatConnectOptions With(std::vector<std::pair<std::u16string, std::u16string>> Extra) const {
    TFlatConnectOptions o = Options;
    o.Properties.insert(o.Properties.end(), Extra.begin(), Extra.end());
    return o;
  }

  std::unique_ptr<TDBXFlatLibrary> Lib;
  TFlatConnectOptions Options;

 private:
  std::string FTag;
  std::string FEmbeddedDatabase;
};

}  // namespace nx::test
