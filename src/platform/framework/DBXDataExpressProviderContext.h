// Framework stand-in: the provider context of the metadata readers and
// writers over an open connection of a driver library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/DBXConnection.h"
#include "platform/framework/DBXMetaDataReader.h"

namespace nx {

inline constexpr const char* SParameterWithoutValue = "No value is given for the parameter %s";
inline constexpr const char* SColumnTypeNotReadable = "Column %s has the type %d, which cannot be read";

// SQL text whose named parameters became "?" markers: the text and the
// name of each marker, in order (a name repeats where the text repeats it).
struct TDBXMarkedSql {
  std::u16string Sql;
  std::vector<std::u16string> Names;
};

// Turns each ":NAME" (letters, digits, "_" and "$") into "?". Quoted texts
// ('…', "…", with backslash escapes and doubled quotes), quoted names
// (`…`) and comments ("-- " and "#" to the end of the line, "/* … */")
// are left alone, as is a ":" not followed by a name (":=").
TDBXMarkedSql MarkNamedParameters(std::u16string_view sql);

class TDBXDataExpressProviderContext : public TDBXProviderContext {
 public:
  explicit TDBXDataExpressProviderContext(TDBXConnection& connection) noexcept
      : FConnection(connection) {}

  // Runs sql with every named parameter bound, at each of its places, to
  // the value of the same name (ignoring ASCII letter case) as a wide
  // string; nullopt binds NULL. The rows are read into a table held in
  // memory (integers and Booleans as such, everything else as text); null
  // when the statement gives no rows. Raises TDBXError for a failure of the
  // library and for a parameter without a value.
  TDBXTablePtr ExecuteQuery(const std::u16string& sql,
                            const std::vector<std::u16string>& parameterNames,
                            const std::vector<TDBXParameterValue>& parameterValues) override;
  std::u16string GetVendorProperty(const std::u16string& name) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

  TDBXConnection& GetConnection() const noexcept { return FConnection; }

 private:
  TDBXConnection& FConnection;
};

}  // namespace nx
