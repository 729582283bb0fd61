// The framework side of the driver library, for tests and the demonstration
// program: the library opened by file name through the table of flat
// functions, a connection in one of the three modes, statements run with
// text parameters, and every result value read with the getter of its
// column's reported type and shown as text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/DBXFlatTable.h"

namespace nx::test {

// The driver library of this build.
std::string DriverLibraryPath();

enum class TFlatMode { Direct, Client, Embedded };
// "Direct", "Client" or "Embedded".
const char* FlatModeName(TFlatMode Mode);

// Where and how to connect. Embedded: the server runs in the process on
// DataDir (with TmpDir for its temporary files); the others reach Host:Port.
struct TFlatConnectOptions {
  TFlatMode Mode = TFlatMode::Embedded;
  std::string Host;
  int32_t Port = 0;
  std::string User;
  std::string Password;
  std::string Database;
  std::string DataDir;
  std::string TmpDir;
  // Further connection properties, after the ones above.
  std::vector<std::pair<std::u16string, std::u16string>> Properties;
};

// A connection in Mode for a server test: to the test server's database, or
// for the embedded server to EmbeddedDatabase (created) on a data folder of
// this process's own, made under Tag. Nothing when the folder cannot be made.
std::optional<TFlatConnectOptions> FlatServerTestOptions(const TDBXFlatFunctions& F, TFlatMode Mode,
                                                         const std::string& Tag,
                                                         const std::string& EmbeddedDatabase);

// The three connection properties most behaviour depends on.
struct TFlatSettings {
  bool UseUnicode;
  bool Prepared;
  bool FetchAll;
};
// "UseUnicode=True Prepared=False FetchAll=True".
std::string FlatSettingsName(const TFlatSettings& Settings);
// Each of the eight combinations.
std::vector<TFlatSettings> AllFlatSettings();
// Options with the three properties added.
TFlatConnectOptions WithFlatSettings(TFlatConnectOptions Options, const TFlatSettings& Settings);

// A failed flat call: its result code and the handle's message.
class EFlatError : public std::runtime_error {
 public:
  EFlatError(const std::string& Call, int32_t Code, const std::string& Message);
  int32_t Code;
  std::string Message;
};

// A result value as text; nullopt for a null.
using TFlatValue = std::optional<std::string>;

struct TFlatColumn {
  std::string Name;
  int32_t Type = 0;
  int32_t SubType = 0;
  int64_t Length = 0;
  int64_t Precision = 0;
  int32_t Scale = 0;
  int32_t Flags = 0;
};

struct TFlatTable {
  std::vector<TFlatColumn> Columns;
  std::vector<std::vector<TFlatValue>> Rows;
};

// The outcome of one statement: its rows when it gave a reader, else the
// rows it affected.
struct TFlatRun {
  bool HasReader = false;
  TFlatTable Table;
  int64_t RowsAffected = 0;
};

// The message kept on a handle.
std::string FlatErrorMessage(const TDBXFlatFunctions& F, DBXHandle Handle);

// The column descriptions of a reader.
std::vector<TFlatColumn> ReadColumns(const TDBXFlatFunctions& F, DBXHandle Reader);
// One value of the current row, read with the getter of Column's type.
TFlatValue ReadValue(const TDBXFlatFunctions& F, DBXHandle Reader, int32_t Ordinal,
                     const TFlatColumn& Column);
// Every remaining row of a reader (the reader is not closed).
TFlatTable ReadAll(const TDBXFlatFunctions& F, DBXHandle Reader);

// The table as text: a header, a rule and one line per row ("NULL" for
// nulls), columns padded to their widest value.
std::string FormatTable(const TFlatTable& Table);

// A driver handle and one connection on it. Raises EFlatError on failure;
// the destructor closes the connection and the driver handle.
class TFlatSession {
 public:
  TFlatSession(const TDBXFlatFunctions& F, const TFlatConnectOptions& Options);
  ~TFlatSession();
  TFlatSession(const TFlatSession&) = delete;
  TFlatSession& operator=(const TFlatSession&) = delete;

  // Runs SQL with its "?" markers bound in order to Params (as wide
  // strings; nullopt binds a null).
  TFlatRun Run(const std::u16string& SQL, const std::vector<TFlatValue>& Params = {});

  const TDBXFlatFunctions& F;
  DBXHandle Driver = nullptr;
  DBXHandle Connection = nullptr;
};

// The connection properties the session passes (the password among them).
std::vector<std::pair<std::u16string, std::u16string>> ConnectProperties(
    const TFlatConnectOptions& Options);
// The driver properties of a mode.
std::vector<std::pair<std::u16string, std::u16string>> DriverProperties(TFlatMode Mode);

// Passes name/value pairs to a flat function taking parallel arrays (the
// pairs must outlive it).
struct TFlatPairs {
  explicit TFlatPairs(const std::vector<std::pair<std::u16string, std::u16string>>& Pairs);
  std::vector<const char16_t*> Names;
  std::vector<const char16_t*> Values;
  int32_t Count() const { return static_cast<int32_t>(Names.size()); }
};

// Raises EFlatError when Code is not 0 (the message read from Handle).
void Check(const TDBXFlatFunctions& F, const char* Call, DBXResult Code, DBXHandle Handle);

}  // namespace nx::test
