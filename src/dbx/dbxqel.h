// The MySQL driver and connection objects: the choice of mode (client
// library, Direct, embedded server), the host, port and database split, the
// MySQL-only options with the "Custom String" parser, the isolation-level
// translation and the reconnect rule; and the three driver entry functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbx/dbexp.h"
#include "mysql/access/MyClasses.h"

namespace nx {

inline constexpr const char* SDbxqelUnit = "Dbx/MySql/Source/dbxqel";
inline constexpr const char* SInvalidDBXIsoLevel = "Invalid value in ConvertDBXIsoLevelToHalvex %d";
// Messages of the "Custom String" parser.
inline constexpr const char* SParamNameMissing = "Parameter name missing";
inline constexpr const char* SInvalidNonQuotedValue = "Invalid character in non-quoted parameter value";
inline constexpr const char* SParamValueMissing = "Parameter value missing";
inline constexpr const char* SBadParamValue = "Bad parameter value - %s=%s";
inline constexpr const char* SParamNameUnknown = "Parameter name is unknown - %s";
// The embedded server's library name for which the plain entry function
// hands out the embedded driver.
inline constexpr std::u16string_view SEmbeddedVendorLib = u"libmysqld.dll";

// A driver of one mode.
class TMyDriver : public TNxSQLDriver {
 public:
  TMyDriver(bool ADirect, bool AEmbedded);
  ~TMyDriver() override;

  std::unique_ptr<TNxSQLConnection> CreateConnection() override;

  bool Direct() const noexcept { return FDirect; }
  bool Embedded() const noexcept { return FEmbedded; }

 private:
  bool FEmbedded;
  bool FDirect;
};

// The process's driver of a mode, created on first use (under DriverLock).
TMyDriver* GetMySQLDriver();
TMyDriver* GetMySQLDirectDriver();
TMyDriver* GetMySQLEmbeddedDriver();

// A connection over one TMySQLConnection.
class TMyConnection : public TNxSQLConnection {
 public:
  explicit TMyConnection(int32_t AIdeVer);
  ~TMyConnection() override;

  // Copies the driver's mode into the connection.
  void SetMySQLAPIProp(bool ADirect, bool AEmbedded);

  TDBXResult GetError(const Exception& E) override;
  void CreateConnection() override;
  char16_t GetQuoteChar() override { return u'`'; }
  std::unique_ptr<TLumenoClient> CreateLumenoClient() override;
  void DoError(Exception& E, bool& Fail, bool& Reconnect, int32_t ReconnectAttempt) override;
  TDBXResult connect(const std::u16string& ServerName, const std::u16string& UserName,
                     const std::u16string& Password) override;
  TDBXResult disconnect() override;
  TDBXResult SetOption(int32_t eConnectOption, int64_t lValue) override;
  TDBXResult GetOption(int32_t eDOption, char16_t* Value, int32_t MaxLength,
                       int32_t& Length) override;
  std::unique_ptr<TNxSQLCommand> CreateCommand() override;
  std::unique_ptr<TNxSQLMetaData> GetMetaData() override;
  void BeforeStartTransaction(TTransactionDesc& TransDesc) override;
  void AfterStartTransaction(TTransactionDesc& TransDesc) override;

  TMySQLConnection& MySQLConnection() const noexcept {
    return static_cast<TMySQLConnection&>(*FConnection);
  }

  bool ManualTimeout() const noexcept { return FManualTimeout; }
  const std::u16string& HostName() const noexcept { return FHostName; }
  int32_t Port() const noexcept { return FPort; }
  bool EnableBoolean() const noexcept { return FEnableBoolean; }
  bool Compress() const noexcept { return FCompress; }
  TMyProtocol Protocol() const noexcept { return FProtocol; }
  TIPVersion IPVersion() const noexcept { return FIPVersion; }
  const std::u16string& EmbParams() const noexcept { return FEmbParams; }
  bool Interactive() const noexcept { return FInteractive; }
  int32_t BCDPrecision() const noexcept { return FBCDPrecision; }
  int32_t BCDScale() const noexcept { return FBCDScale; }

 protected:
  // The "Custom String": name=value pairs separated by ";". Raises at the
  // first faulty pair; the pairs before it stay applied.
  void ParseIniString(std::u16string_view S);
  void ProcessParam(const std::u16string& Name, const std::u16string& Value);

  bool FManualTimeout = false;
  bool FEmbedded = false;
  bool FDirect = false;
  std::u16string FHostName;
  int32_t FPort = 3306;
  bool FEnableBoolean = false;
  bool FCompress = false;
  TMyProtocol FProtocol = mpDefault;
  TIPVersion FIPVersion = ivIPv4;
  std::u16string FEmbParams;
  TNxIsolationLevel FOldIsoLevel = ilReadCommitted;
  bool FInteractive = false;
  int32_t FBCDPrecision = 14;
  int32_t FBCDScale = 4;
  // The fault of the last "Custom String" (empty when it parsed): the
  // connect fails with it.
  std::string FCustomStringError;
};

// The MySQL cursor: a TMySQLRecordSet with MySQL's precision, scale and
// auto-increment answers, the choice between the two BCD types for
// DECIMAL columns, unsigned integers delivered in a type that holds their
// whole range, stored-procedure calls and a function's return value copied
// into its result parameter. Statements keep their "?" markers.
class TMyCursor : public TNxSQLCursor {
 public:
  explicit TMyCursor(int32_t AIdeVer);
  ~TMyCursor() override;

  std::unique_ptr<TMemData> CreateRecordSet() override;
  uint16_t FromDataType(const TFieldDesc& Field, uint16_t& SubType) override;
  uint16_t FromDataType(uint16_t DataType, uint16_t& SubType) override;
  using TMemSQLCursor::FromDataType;
  TDBXResult getColumnLength(int32_t ColumnNumber, int32_t& Length) override;
  TDBXResult getColumnPrecision(int32_t ColumnNumber, int16_t& Precision) override;
  TDBXResult getColumnScale(int32_t ColumnNumber, int16_t& Scale) override;
  TDBXResult isAutoIncrement(int32_t ColumnNumber, int32_t& AutoIncr) override;
  void GetParamData(TParamDesc& Param, std::u16string& TypeName, std::u16string& Value) override;
  void SetSQL(const std::u16string& Value) override;
  void BeforeExecute() override;
  void AfterExecute(bool Success) override;
  TDBXResult Prepare() override;

  TMySQLRecordSet& MyRecordSet() const { return static_cast<TMySQLRecordSet&>(*FRecordSet); }
  int32_t BCDPrecision() const noexcept { return FBCDPrecision; }
  int32_t BCDScale() const noexcept { return FBCDScale; }
  void SetBCD(int32_t Precision, int32_t Scale) noexcept {
    FBCDPrecision = Precision;
    FBCDScale = Scale;
    ForgetColumns();
  }

 protected:
  int32_t ReadValue(int32_t ColumnNumber, const TFieldDesc& Field, bool& IsNull) override;
  bool NeverReachedServer(const Exception& E) override;

  int32_t FBCDPrecision = 14;
  int32_t FBCDScale = 4;
};

// The MySQL command: its cursor is a TMyCursor, and it can step to the next
// result of a statement.
class TMyCommand : public TNxSQLCommand {
 public:
  using TNxSQLCommand::TNxSQLCommand;

  std::unique_ptr<TNxSQLCursor> CreateCursor(TNxSQLConnection* Connection) override;
  TDBXResult getNextCursor(TNxSQLCursor*& Cursor) override;

  TMyCursor& MyCursor() const { return static_cast<TMyCursor&>(*FSQLCursor); }
};

// The MySQL metadata object: runs its questions as statements on the
// connection and copies their results into the in-memory cursor. A
// database named with the object (db.name) is the one asked.
class TMyMetaData : public TNxSQLMetaData {
 public:
  explicit TMyMetaData(TMyConnection* Connection);
  ~TMyMetaData() override;

  void Init() override;
  std::unique_ptr<TParser> CreateParser() override;
  TDBXResult SetOption(int32_t eDOption, const char16_t* Value) override;
  TDBXResult GetOption(int32_t eDOption, void* Value, int32_t MaxLength, int32_t& Length) override;
  TDBXResult getObjectList(int32_t eObjType, TMemSQLCursor*& Cursor) override;
  TDBXResult getTables(const std::u16string& TableName, uint32_t TableType,
                       TMemSQLCursor*& Cursor) override;
  TDBXResult getProcedures(const std::u16string& ProcName, uint32_t ProcType,
                           TMemSQLCursor*& Cursor) override;
  TDBXResult getColumns(const std::u16string& TableName, const std::u16string& ColumnName,
                        uint32_t ColType, TMemSQLCursor*& Cursor) override;
  TDBXResult getProcedureParams(const std::u16string& ProcName, const std::u16string& ParamName,
                                TMemSQLCursor*& Cursor) override;
  TDBXResult getIndices(const std::u16string& TableName, uint32_t IndexType,
                        TMemSQLCursor*& Cursor) override;
  const std::u16string& ErrorMsg() const override { return FSQLCursor->ErrorMsg(); }

  TMyCursor& SQLCursor() const noexcept { return *FSQLCursor; }
  // The server's type name of a column.
  static std::u16string GetFieldTypeName(const TMySQLFieldDesc& Field);

 protected:
  // Result kinds of ExecSQL.
  enum TMetaKind { mkTables, mkProcedures, mkProcedureParams, mkColumns, mkIndexes, mkObjectList };

  // Runs SQL (not for mkProcedureParams) and fills the in-memory cursor
  // with the rows of Kind; Database names the catalog of the rows. Every
  // failure is kept on the query cursor: 65535.
  TDBXResult ExecSQL(const std::u16string& SQL, TMetaKind Kind, TMemSQLCursor*& Cursor,
                     const std::u16string& ObjectName, const std::u16string& Database,
                     const std::u16string& Filter = {});
  // The database a question asks: the one named with the object, else the
  // schema given, else the current one.
  std::u16string DatabaseOf(const std::u16string& Named);
  std::u16string CurrentDatabase();

  TMyConnection* FMyConnection;
  std::unique_ptr<TMyCursor> FSQLCursor;
};

}  // namespace nx

// The driver entry functions: each hands out its mode's driver (created on
// first use) in Driver and returns 0; none counts handles. VendorLib is the
// vendor library's file name; ResourceFile is not read.
extern "C" {
int32_t getSQLDriverMySQL(const char16_t* VendorLib, const char16_t* ResourceFile, void** Driver);
int32_t getSQLDriverMySQLDirect(const char16_t* VendorLib, const char16_t* ResourceFile,
                                void** Driver);
int32_t getSQLDriverMySQLEmbedded(const char16_t* VendorLib, const char16_t* ResourceFile,
                                  void** Driver);
}
