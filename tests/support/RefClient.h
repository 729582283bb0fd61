// A small reference client for the tests: the vendor's client library
// (libmariadb.so.3) loaded at run time with RTLD_LOCAL. Tests use it to set up
// data and to check the driver's results against what the vendor's own client
// sees. Nothing links against the vendor library and no mysql_* name is
// declared or exported here; the functions are reached through pointers.
//
// Errors are kept the way the vendor's API keeps them: a call returns false
// (or an empty optional, or -1) and errorNumber()/errorText() tell why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nx::test {

struct ServerEnv;
class RefLibrary;

// Client-side TLS settings; empty paths are not passed on.
struct TRefTls {
  std::string CA;
  std::string Cert;
  std::string Key;
  bool VerifyServerCert = true;
};

using TRefRow = std::vector<std::optional<std::string>>;  // nullopt = SQL NULL
using TRefRows = std::vector<TRefRow>;

class RefClient {
 public:
  // Loads the vendor library on first use; throws std::runtime_error when it
  // cannot be loaded or lacks a function.
  RefClient();
  ~RefClient();
  RefClient(const RefClient&) = delete;
  RefClient& operator=(const RefClient&) = delete;

  // Connects over TCP; with tls set the connection must be encrypted.
  bool connect(const std::string& host, unsigned port, const std::string& user,
               const std::string& password, const std::string& db,
               const std::optional<TRefTls>& tls = std::nullopt);
  // Connects through a unix socket.
  bool connectSocket(const std::string& socket, const std::string& user,
                     const std::string& password, const std::string& db);
  // Connects as the test server's main user to the test database over TCP.
  bool connect(const ServerEnv& env);
  bool connected() const { return FMySql != nullptr && FConnected; }
  void close();

  // Runs a statement; a result set, if any, is read and dropped.
  bool exec(const std::string& sql);
  // Runs a statement and returns its rows (empty for a statement without a
  // result set); nullopt on error.
  std::optional<TRefRows> query(const std::string& sql);
  // Runs a statement and hands the column descriptions of its result (the
  // library's MYSQL_FIELD array, count records) to visit while the result
  // is alive. False on error or when the statement returns no result set.
  bool describe(const std::string& sql,
                const std::function<void(const void* fields, unsigned count)>& visit);
  // Prepares the statement on the server and returns its parameter count,
  // or -1 on error.
  int paramCount(const std::string& sql);
  // Prepares the statement on the server, executes it with params bound as
  // text (nullopt binds NULL; a marker of an output parameter takes any
  // value) and returns the rows of every result set of the execution, in
  // order (a procedure call's result sets, then its output parameters);
  // nullopt on error. The session is ready for a new statement afterwards.
  std::optional<std::vector<TRefRows>> preparedResults(
      const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
  // Rows affected by the last statement.
  uint64_t affectedRows();

  unsigned errorNumber() const { return FErrno; }
  const std::string& errorText() const { return FError; }
  // "1045: Access denied ...", for test messages.
  std::string lastError() const;

  // The file name of the vendor library that is loaded.
  static const char* LibraryName();

 private:
  bool DoConnect(const char* host, unsigned port, const char* socket, const std::string& user,
                 const std::string& password, const std::string& db,
                 const std::optional<TRefTls>& tls);
  bool Fail();  // takes the error of the connection handle; returns false
  void SetError(unsigned number, std::string text);

  std::shared_ptr<RefLibrary> FLib;
  void* FMySql = nullptr;  // MYSQL*
  bool FConnected = false;
  unsigned FErrno = 0;
  std::string FError;
};

}  // namespace nx::test
