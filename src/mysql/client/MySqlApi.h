// The MySQL client interface: one C-API-shaped abstract class through which
// the MySQL access classes reach a server, whichever engine serves it (the
// vendor's client library, its embedded server, or the Direct engine).
//
// Operations report server and protocol failures the way the vendor's C API
// does: a non-zero number or a nil handle, with number, text and origin kept
// on the handle for mysql_errno, mysql_error and mysql_isservererror.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/CLRClasses.h"
#include "mysql/client/MyCall.h"
#include "platform/Classes.h"
#include "platform/Variants.h"

namespace nx {

class TNxCommand;

// Texts raised by the interface.
inline constexpr const char* SInvalidClientVersion = "Invalid client version";
inline constexpr const char* SInvalidInternalFieldType = "Invalid internal field type $%X (%d)";
// Source named by the interface's assertion failures.
inline constexpr const char* SMySqlApiSource = "MySqlApi";

class TMySQLAPI : public TObject {
  NX_DECLARE_CLASS(TMySQLAPI)

 public:
  TMySQLAPI() = default;
  ~TMySQLAPI() override = default;
  TMySQLAPI(const TMySQLAPI&) = delete;
  TMySQLAPI& operator=(const TMySQLAPI&) = delete;

  // Every operation that a class does not provide raises EAbstractError
  // ("Abstract Error").
  virtual uint32_t mysql_num_fields(PMYSQL_RES pres);
  virtual void* mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr);
  virtual uint32_t mysql_field_count(PMYSQL pmysql);
  virtual int64_t mysql_affected_rows(PMYSQL pmysql);
  virtual int64_t mysql_insert_id(PMYSQL pmysql);
  virtual uint32_t mysql_warning_count(PMYSQL pmysql);
  virtual uint32_t mysql_errno(PMYSQL pmysql);
  virtual std::u16string mysql_error(PMYSQL pmysql);
  virtual bool mysql_isservererror(PMYSQL pmysql) = 0;
  virtual std::u16string mysql_info(PMYSQL pmysql);
  virtual uint32_t mysql_thread_id(PMYSQL pmysql);
  virtual std::u16string mysql_character_set_name(PMYSQL pmysql);
  virtual PMYSQL mysql_init(PMYSQL pmysql);
  // Base: does nothing and returns 0.
  virtual int32_t mysql_ssl_set(PMYSQL pmysql, const std::u16string& key,
                                const std::u16string& cert, const std::u16string& ca,
                                const std::u16string& capath, const std::u16string& cipher);
  virtual PMYSQL mysql_real_connect(PMYSQL pmysql, const std::u16string& host,
                                    const std::u16string& user, const std::u16string& passwd,
                                    const std::u16string& db, uint32_t port,
                                    const std::u16string& unix_socket, uint32_t clientflag);
  virtual void mysql_close(PMYSQL pmysql);
  virtual int32_t mysql_select_db(PMYSQL pmysql, const std::u16string& db);
  // length bytes of 8-bit SQL text.
  virtual int32_t mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length);
  virtual int32_t mysql_kill(PMYSQL pmysql, uint32_t pid);
  virtual int32_t mysql_ping(PMYSQL pmysql);
  virtual std::u16string mysql_get_server_info(PMYSQL pmysql);
  virtual std::u16string mysql_get_client_info();
  virtual std::u16string mysql_get_host_info(PMYSQL pmysql);
  virtual PMYSQL_RES mysql_use_result(PMYSQL pmysql);
  virtual int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t& arg);
  virtual int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, const std::u16string& arg);
  virtual void mysql_free_result(PMYSQL_RES pres);
  virtual PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres);
  // The library's length cells of the current row.
  virtual TMyCULong* mysql_fetch_lengths(PMYSQL_RES pres);
  virtual int32_t mysql_server_init(int32_t argc, char** argv, char** groups);
  virtual void mysql_server_end();
  virtual PMYSQL_STMT mysql_stmt_init(PMYSQL pmysql);
  virtual int32_t mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length);
  virtual int32_t mysql_stmt_execute(PMYSQL_STMT pstmt);
  virtual uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt);
  // bnd: an array of the loaded library's bind records.
  virtual uint8_t mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnd);
  virtual uint8_t mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnd);
  virtual uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt);
  virtual uint8_t mysql_stmt_close(PMYSQL_STMT pstmt);
  virtual uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt);
  virtual uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt);
  virtual std::u16string mysql_stmt_error(PMYSQL_STMT pstmt);
  virtual bool mysql_stmt_isservererror(PMYSQL_STMT pstmt) = 0;
  virtual int32_t mysql_stmt_fetch(PMYSQL_STMT pstmt);
  virtual int32_t mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, uint32_t column,
                                          uint32_t offset);
  virtual uint8_t mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t param_number,
                                            const void* data, uint32_t length);
  virtual PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt);
  virtual PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt);
  virtual int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt);
  virtual uint8_t mysql_more_results(PMYSQL pmysql);
  // 0: the next result is ready, -1: no more results, else an error number.
  virtual int32_t mysql_next_result(PMYSQL pmysql);
  // The next result of a prepared statement's execution (the further
  // results of a procedure call, its output parameters among them): what is
  // left of the current one is read away first. 0: the next result is ready
  // (mysql_stmt_field_count tells whether it has rows), -1: no more results,
  // else an error number.
  virtual int32_t mysql_stmt_next_result(PMYSQL_STMT pstmt);

  // The library behind the interface. Base: always loaded, nothing to do.
  virtual bool LoadedMySQLLib();
  virtual void LoadMySQLLib();
  virtual void FreeMySQLLib();
  // Makes the interface usable and reads the client version and the record
  // generation of the library (FClientVer, FClientStructVer). Client
  // versions 3, 4, 5, 6 and 10 are known; any other raises "Invalid client
  // version".
  virtual void CheckMySQLLib();

  // Rows and values. The base works on the vendor's rows (an array of
  // zero-terminated value pointers, nil for NULL); the Direct engine works
  // on its own.
  virtual PMYSQL_ROW _mysql_read_row(PMYSQL_RES pres, int32_t Index);
  virtual int32_t _mysql_fetch_options(PMYSQL_RES pres, TMySqlFecthOption option, int32_t arg);
  virtual TMYSQL_FIELD _mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr,
                                                 bool Unicode);
  virtual void _mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& Lens);
  virtual bool _mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr);
  virtual void* _mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW row, uint32_t fieldnr);
  virtual void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, TBytes& Buff,
                                          int32_t Off, int32_t Len);
  virtual void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                          int32_t Len);
  // At most Len bytes, then a zero byte (pBuff holds Len + 1 bytes).
  virtual void _mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, char* pBuff,
                                         int32_t Len);
  virtual void* _mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr, int32_t& Off,
                                       int32_t Len);
  virtual std::string _mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr);
  virtual int32_t _mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& row);
  virtual int32_t _mysql_stmt_execute(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode);
  // As _mysql_stmt_execute, with the texts in code page CodePage where it is
  // not 0 (the session's client character set differs from the one chosen
  // at connect). An interface that binds no texts itself ignores it.
  virtual int32_t _mysql_stmt_execute_cp(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode,
                                         uint32_t CodePage);
  // The records converted to the loaded library's bind layout.
  virtual uint8_t _mysql_stmt_bind_param(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds);
  virtual uint8_t _mysql_stmt_bind_result(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds);
  virtual int32_t _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds, uint32_t column,
                                           uint32_t offset);
  virtual void _mysql_stmt_fetch_lengths(PMYSQL_ROW prow, TLenArr& Lens);
  virtual void* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, uint32_t fieldnr);

  // The server-status flags of the connection's last reply; 0 when the
  // interface cannot tell.
  virtual uint32_t _mysql_server_status(PMYSQL pmysql);
  // The session receives the server's reports of session-state changes
  // (the server offers them and this interface reads them).
  virtual bool _mysql_session_track(PMYSQL pmysql);
  // The session's character_set_client as the server last reported it;
  // false while no report has arrived (or the interface reads none).
  virtual bool _mysql_session_charset(PMYSQL pmysql, std::string& Charset);
  // character_set_results likewise.
  virtual bool _mysql_session_results_charset(PMYSQL pmysql, std::string& Charset);

  // Read and write time-outs of a connection (libraries of 4.1 and later and
  // the Direct engine); 0 means one year.
  void SetTimeout(PMYSQL pmysql, int32_t Timeout);

  // A pointer to element index of bnds in the loaded library's bind layout.
  // With the 5.0.3 layout the records are converted into scratch, which the
  // caller keeps until the library call returns; each call has its own, so
  // connections binding at the same time never share one.
  void* PinBinds(TMYSQL_BINDS& bnds, int32_t index, TMYSQL_BINDS503& scratch);

  const std::u16string& ClientVer() const noexcept { return FClientVer; }
  TClientStructVer ClientStructVer() const noexcept { return FClientStructVer; }

 protected:
  // Keeps the client version and record generation; a value already known
  // is not written again.
  void SetClientVersion(const std::u16string& Ver, TClientStructVer StructVer);

  std::u16string FClientVer;
  TClientStructVer FClientStructVer = cvDirect;
};

// The protocol's column type for a data-type code; a code without one is an
// assertion failure "Invalid internal field type $%X (%d)".
TMySqlFieldType ConvertInternalTypeMySQLFormat(uint16_t DataType);

// The decimal text, with "." as separator, of a currency (data-type code
// dcCurrency) or BCD parameter value.
std::string BCDParamDescToStr(const Variant& Value, uint16_t DataType);

// Parameters of server-prepared statements in the binary format, shared by
// the Direct engine and the vendor libraries' binding. A value arrives as
// its literal in SQL text would store it.
//
// The content a parameter value of data type DataType stands for: the
// value of a variant object (dcVariant), else the value itself.
const Variant& StmtParamContent(uint16_t DataType, const Variant& Value);
// The data type the value is sent as: for dcVariant the kind of its
// content (a content without one raises "Invalid internal field type"),
// else DataType.
uint16_t StmtParamDataType(uint16_t DataType, const Variant& Value);
// The protocol type a data type is sent as (after StmtParamDataType): byte
// types as BLOB, so that the server takes them as binary and converts
// nothing; unsigned 64-bit as LONGLONG with the unsigned flag; the SQL time
// stamp as DATETIME. Codes the binary format has no encoding for raise
// EMySqlException "Invalid internal field type $%X (%d)".
TMySqlFieldType StmtParamFieldType(uint16_t DataType);
bool StmtParamUnsigned(uint16_t DataType) noexcept;
// The record a date (dcDate), time (dcTime) or date-time (dcDateTime,
// dcSqlTimeStamp) parameter is sent as, holding what its literal holds: a
// time of any length and sign (days, then hours below 24), the zero date
// for MyZeroDate, every field taken from one count of milliseconds so that
// rounding carries.
MYSQL_TIME ParamToMYSQL_TIME(uint16_t DataType, TDateTime Value);
// The date-time of a date, time or date-time parameter's value: the zero
// date for an all-zero SQL time stamp (the server's zero date as the
// framework gives and reads it), else the value as a date-time.
TDateTime ParamDateTime(const Variant& Value);

}  // namespace nx

namespace nx {

// ---------------------------------------------------------------------------
// The vendor's libraries
// ---------------------------------------------------------------------------

// Counts the calls under way into a loaded library, so that the library's
// state can be torn down when none runs. Once closed, a call from another
// thread than the one that closed it waits for good (the process is
// ending), and one from the closing thread raises an exception.
class TLibraryCallGate {
 public:
  // Held for the length of one call; a call made while one is held on the
  // same thread passes without a check.
  class TPass {
   public:
    explicit TPass(TLibraryCallGate& Gate);
    ~TPass();
    TPass(const TPass&) = delete;
    TPass& operator=(const TPass&) = delete;

   private:
    TLibraryCallGate& FGate;
  };

  // Closes the gate, then waits up to Wait for the calls of other threads
  // under way; false when one still runs then.
  bool Close(std::chrono::milliseconds Wait);

 private:
  std::mutex FLock;
  std::condition_variable FIdle;
  int32_t FCalls = 0;
  bool FClosed = false;
  std::thread::id FCloser;
};

inline constexpr const char* SEmbeddedServerEnded =
    "The embedded server has ended (the program is ending or the driver was unloaded)";

inline constexpr const char* SClientNotLinked =
    "MySQL API function is not linked. You should update MySQL client library (";
inline constexpr const char* SEmbeddedNotLinked =
    "MySQL API function is not linked. You should update MySQL Embedded Server library (";
inline constexpr const char* SClientLibNotLoaded =
    "MySQL client library couldn't be loaded. Please place %s file to system folder or to the "
    "folder with executable unit of main program.";
inline constexpr const char* SServerInitFailed = "A call to an mysql_server_init failed";
inline constexpr const char* SSecondEmbeddedServer =
    "Cannot run second Embedded server instance for single data folder. Please see details in "
    "Halvex help or MySQL Reference manual";

// Stands in for a function the loaded library lacks: raises the "not
// linked" error naming the library.
using TNotLinkProc = void (*)(const std::string& LibraryName);
[[noreturn]] void NotLinkClient(const std::string& LibraryName);
[[noreturn]] void NotLinkEmbedded(const std::string& LibraryName);

// The vendor's client library, loaded by file name at the first
// CheckMySQLLib (RTLD_LOCAL: its mysql_* names never mix with another
// library's). Every function is bound by name; one the library lacks fails
// only when it is called, with the "not linked" error.
class TMySQLAPIClient : public TMySQLAPI {
  NX_DECLARE_CLASS(TMySQLAPIClient)

 public:
  TMySQLAPIClient() = default;
  ~TMySQLAPIClient() override;

  uint32_t mysql_num_fields(PMYSQL_RES pres) override;
  void* mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr) override;
  uint32_t mysql_field_count(PMYSQL pmysql) override;
  int64_t mysql_affected_rows(PMYSQL pmysql) override;
  int64_t mysql_insert_id(PMYSQL pmysql) override;
  uint32_t mysql_warning_count(PMYSQL pmysql) override;
  uint32_t mysql_errno(PMYSQL pmysql) override;
  std::u16string mysql_error(PMYSQL pmysql) override;
  bool mysql_isservererror(PMYSQL) override { return true; }
  std::u16string mysql_info(PMYSQL pmysql) override;
  uint32_t mysql_thread_id(PMYSQL pmysql) override;
  std::u16string mysql_character_set_name(PMYSQL pmysql) override;
  PMYSQL mysql_init(PMYSQL pmysql) override;
  // With a CA the library also verifies the server's certificate and name.
  int32_t mysql_ssl_set(PMYSQL pmysql, const std::u16string& key, const std::u16string& cert,
                        const std::u16string& ca, const std::u16string& capath,
                        const std::u16string& cipher) override;
  PMYSQL mysql_real_connect(PMYSQL pmysql, const std::u16string& host, const std::u16string& user,
                            const std::u16string& passwd, const std::u16string& db, uint32_t port,
                            const std::u16string& unix_socket, uint32_t clientflag) override;
  void mysql_close(PMYSQL pmysql) override;
  int32_t mysql_select_db(PMYSQL pmysql, const std::u16string& db) override;
  int32_t mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) override;
  int32_t mysql_kill(PMYSQL pmysql, uint32_t pid) override;
  int32_t mysql_ping(PMYSQL pmysql) override;
  std::u16string mysql_get_server_info(PMYSQL pmysql) override;
  // MariaDB's Connector/C reports its own release (3.x) there; the client
  // version whose records it uses comes from mariadb_get_info.
  std::u16string mysql_get_client_info() override;
  std::u16string mysql_get_host_info(PMYSQL pmysql) override;
  PMYSQL_RES mysql_use_result(PMYSQL pmysql) override;
  int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t& arg) override;
  int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, const std::u16string& arg) override;
  void mysql_free_result(PMYSQL_RES pres) override;
  PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres) override;
  TMyCULong* mysql_fetch_lengths(PMYSQL_RES pres) override;
  int32_t mysql_server_init(int32_t argc, char** argv, char** groups) override;
  void mysql_server_end() override;
  PMYSQL_STMT mysql_stmt_init(PMYSQL pmysql) override;
  int32_t mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) override;
  int32_t mysql_stmt_execute(PMYSQL_STMT pstmt) override;
  uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnd) override;
  uint8_t mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnd) override;
  uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_close(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
  uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt) override;
  std::u16string mysql_stmt_error(PMYSQL_STMT pstmt) override;
  bool mysql_stmt_isservererror(PMYSQL_STMT) override { return true; }
  int32_t mysql_stmt_fetch(PMYSQL_STMT pstmt) override;
  int32_t mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, uint32_t column,
                                  uint32_t offset) override;
  uint8_t mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t param_number, const void* data,
                                    uint32_t length) override;
  PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt) override;
  PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt) override;
  int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt) override;
  uint8_t mysql_more_results(PMYSQL pmysql) override;
  int32_t mysql_next_result(PMYSQL pmysql) override;
  int32_t mysql_stmt_next_result(PMYSQL_STMT pstmt) override;
  // Binds the parameter values of Command (from its second parameter on
  // when the first is the result) and executes. Texts go as UTF-8 when
  // Unicode is set.
  int32_t _mysql_stmt_execute(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode) override;
  int32_t _mysql_stmt_execute_cp(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode,
                                 uint32_t CodePage) override;
  // Read from the library's connection record.
  uint32_t _mysql_server_status(PMYSQL pmysql) override;
  // The library reads session-state reports (MariaDB's Connector/C and
  // MySQL 5.7 and later) and the server offers them; each call that reads
  // a reply keeps the character set the reply reports.
  bool _mysql_session_track(PMYSQL pmysql) override;
  bool _mysql_session_charset(PMYSQL pmysql, std::string& Charset) override;
  bool _mysql_session_results_charset(PMYSQL pmysql, std::string& Charset) override;

  bool LoadedMySQLLib() override { return hMySQLLib != nullptr; }
  void LoadMySQLLib() override;
  void FreeMySQLLib() override;
  // Loads the library (an EOSError naming it when it cannot be loaded),
  // then reads its version.
  void CheckMySQLLib() override;

  // The file name reported in messages, and the first name tried.
  virtual std::string GetLibraryName();
  // The names tried in order: GetLibraryName, then the name the system's
  // packages give the same library.
  virtual std::vector<std::string> GetLibraryNames();
  virtual TNotLinkProc GetNotLinkProc();

  // The system's error code of the last load attempt (0 on this platform).
  uint32_t FLastError = 0;

 protected:
  void* hMySQLLib = nullptr;
  // Guards loading, freeing and the embedded server's state.
  std::recursive_mutex FLibLock;
  // The dynamic loader's text for the last failed load.
  std::string FLoadError;

  // The entry points, in the vendor's C signatures; nil when not bound.
  unsigned (*Client_mysql_num_fields)(void*) = nullptr;
  void* (*Client_mysql_fetch_field_direct)(void*, unsigned) = nullptr;
  unsigned (*Client_mysql_field_count)(void*) = nullptr;
  unsigned long long (*Client_mysql_affected_rows)(void*) = nullptr;
  unsigned long long (*Client_mysql_insert_id)(void*) = nullptr;
  unsigned (*Client_mysql_warning_count)(void*) = nullptr;
  unsigned (*Client_mysql_errno)(void*) = nullptr;
  const char* (*Client_mysql_error)(void*) = nullptr;
  const char* (*Client_mysql_info)(void*) = nullptr;
  unsigned long (*Client_mysql_thread_id)(void*) = nullptr;
  const char* (*Client_mysql_character_set_name)(void*) = nullptr;
  void* (*Client_mysql_init)(void*) = nullptr;
  int (*Client_mysql_ssl_set)(void*, const char*, const char*, const char*, const char*,
                              const char*) = nullptr;
  void* (*Client_mysql_real_connect)(void*, const char*, const char*, const char*, const char*,
                                     unsigned, const char*, unsigned long) = nullptr;
  void (*Client_mysql_close)(void*) = nullptr;
  int (*Client_mysql_select_db)(void*, const char*) = nullptr;
  int (*Client_mysql_real_query)(void*, const char*, unsigned long) = nullptr;
  int (*Client_mysql_kill)(void*, unsigned long) = nullptr;
  int (*Client_mysql_ping)(void*) = nullptr;
  const char* (*Client_mysql_get_server_info)(void*) = nullptr;
  const char* (*Client_mysql_get_client_info)() = nullptr;
  const char* (*Client_mysql_get_host_info)(void*) = nullptr;
  void* (*Client_mysql_use_result)(void*) = nullptr;
  int (*Client_mysql_options)(void*, int, const void*) = nullptr;
  int (*Client_mysql_options2)(void*, int, const void*) = nullptr;
  void (*Client_mysql_free_result)(void*) = nullptr;
  void* (*Client_mysql_fetch_row)(void*) = nullptr;
  unsigned long* (*Client_mysql_fetch_lengths)(void*) = nullptr;
  int (*Client_mysql_server_init)(int, char**, char**) = nullptr;
  void (*Client_mysql_server_end)() = nullptr;
  void (*Client_mysql_thread_end)() = nullptr;
  char (*Client_mysql_thread_init)() = nullptr;
  void* (*Client_mysql_stmt_init)(void*) = nullptr;
  int (*Client_mysql_stmt_prepare)(void*, const char*, unsigned long) = nullptr;
  int (*Client_mysql_stmt_execute)(void*) = nullptr;
  unsigned long (*Client_mysql_stmt_param_count)(void*) = nullptr;
  char (*Client_mysql_stmt_bind_param)(void*, void*) = nullptr;
  char (*Client_mysql_stmt_bind_result)(void*, void*) = nullptr;
  unsigned (*Client_mysql_stmt_field_count)(void*) = nullptr;
  char (*Client_mysql_stmt_close)(void*) = nullptr;
  char (*Client_mysql_stmt_free_result)(void*) = nullptr;
  int (*Client_mysql_stmt_store_result)(void*) = nullptr;
  unsigned (*Client_mysql_stmt_errno)(void*) = nullptr;
  const char* (*Client_mysql_stmt_error)(void*) = nullptr;
  int (*Client_mysql_fetch)(void*) = nullptr;
  int (*Client_mysql_fetch_column)(void*, void*, unsigned, unsigned long) = nullptr;
  char (*Client_mysql_stmt_send_long_data)(void*, unsigned, const char*, unsigned long) = nullptr;
  void* (*Client_mysql_stmt_result_metadata)(void*) = nullptr;
  void* (*Client_mysql_stmt_param_metadata)(void*) = nullptr;
  unsigned long long (*Client_mysql_stmt_affected_rows)(void*) = nullptr;
  char (*Client_mysql_more_results)(void*) = nullptr;
  int (*Client_mysql_next_result)(void*) = nullptr;
  int (*Client_mysql_stmt_next_result)(void*) = nullptr;
  // Only in MariaDB's Connector/C; never stands in by a stub.
  char (*Client_mariadb_get_info)(void*, int, void*) = nullptr;
  // Optional: without them the library reads no session-state reports.
  int (*Client_mysql_session_track_get_first)(void*, int, const char**, size_t*) = nullptr;
  int (*Client_mysql_session_track_get_next)(void*, int, const char**, size_t*) = nullptr;

  // Keeps the character_set_client the last reply on pmysql reported.
  void TrackSession(PMYSQL pmysql);
  // The connection a prepared statement runs on.
  PMYSQL StmtSession(PMYSQL_STMT pstmt);

  // Calls held at FCallGate where one is set.
  TLibraryCallGate* FCallGate = nullptr;

  // An entry point with the gate its calls pass.
  template <class R, class... A>
  struct TEntryCall {
    R (*Fn)(A...);
    TLibraryCallGate* Gate;
    R operator()(A... Args) const {
      if (Gate == nullptr) return Fn(Args...);
      TLibraryCallGate::TPass pass(*Gate);
      return Fn(Args...);
    }
  };

  // fn, or the not-linked routine when the library lacks it.
  template <class R, class... A>
  TEntryCall<R, A...> Entry(R (*fn)(A...)) {
    if (fn == nullptr) GetNotLinkProc()(GetLibraryName());
    return {fn, FCallGate};
  }

 private:
  void BindAll();
  void ClearEntries() noexcept;

  // Per connection: the reported character_set_client and
  // character_set_results; per prepared statement: its connection.
  std::mutex FTrackLock;
  std::map<PMYSQL, std::string> FClientCharsets;
  std::map<PMYSQL, std::string> FResultsCharsets;
  std::map<PMYSQL_STMT, PMYSQL> FStmtSessions;
};

// The vendor's embedded-server library: a server inside this process,
// started with the parameters of SetParams at the first check.
//
// The library cannot start a second server in one process (a start after
// mysql_server_end crashes), so the server, once started, runs until the
// process ends or this library is unloaded: a check with the same
// parameters joins it, also after its last connection closed, and one with
// other parameters is refused. The server is ended only with no session
// left in it: the connections still open then (with their statements and
// unread results) are closed first, their transactions rolled back.
class TMySQLAPIEmbedded : public TMySQLAPIClient {
  NX_DECLARE_CLASS(TMySQLAPIEmbedded)

 public:
  TMySQLAPIEmbedded() { FCallGate = &FGate; }
  ~TMySQLAPIEmbedded() override;

  // The connections, statements and unbuffered results opened here are
  // kept until they are closed or freed, so that the server's end can
  // close what is still open; after the end, closing or freeing one does
  // nothing.
  PMYSQL mysql_init(PMYSQL pmysql) override;
  void mysql_close(PMYSQL pmysql) override;
  PMYSQL_RES mysql_use_result(PMYSQL pmysql) override;
  void mysql_free_result(PMYSQL_RES pres) override;
  PMYSQL_STMT mysql_stmt_init(PMYSQL pmysql) override;
  uint8_t mysql_stmt_close(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
  // The rows of the execution are taken off the session at once: the
  // embedded server keeps them in the session until then, and any other
  // call there, even one it refuses, throws them away.
  int32_t mysql_stmt_execute(PMYSQL_STMT pstmt) override;

  // Joins the running server, or loads the library and starts one.
  void LoadMySQLLib() override;
  // Releases one connection; the server keeps running.
  void FreeMySQLLib() override;

  std::string GetLibraryName() override;
  std::vector<std::string> GetLibraryNames() override;
  TNotLinkProc GetNotLinkProc() override;

  // The server's start parameters, one per line; blank lines and lines
  // starting with "#" are left out.
  void SetParams(const TStringList& Value);
  void UnRegisterConnection();
  void RegisterOnLogEvent(const TMyLogEvent&) {}
  void UnRegisterOnLogEvent(const TMyLogEvent&) {}
  void RegisterOnLogErrorEvent(const TMyLogEvent&) {}
  void UnRegisterOnLogErrorEvent(const TMyLogEvent&) {}

  int32_t ClientsCount() const noexcept { return FClientsCount; }
  bool ServerInited() const noexcept { return FServerInited; }
  // Ends the running server for good (at exit or unload): the calls under
  // way on other threads are waited for (a while: if one still runs the
  // server is left running), every later call is held, the connections
  // still open are closed, then the server ends.
  void EndServer();

 protected:
  TStringList FParams;
  std::string FCurrentParams;  // cleaned parameter text of the running server
  bool FServerInited = false;
  bool FServerStarted = false;  // a server ran in the library
  int32_t FClientsCount = 0;
  std::string FStartError;  // why the start failed; later checks report it again

 private:
  // FParams without blank and "#" lines, as text.
  std::string CleanParams() const;
  void StartServer(const std::string& params);
  // Frees the unbuffered results, closes the statements, then closes the
  // connections still open.
  void CloseOpenSessions();
  // The server's end closed or freed the handle (or, for one not kept
  // here such as a statement's metadata, let it go): closing or freeing it
  // again does nothing.
  bool ClosedAtEnd(const void* Handle);

  TLibraryCallGate FGate;
  std::mutex FOpenLock;
  std::set<PMYSQL> FOpenSessions;
  std::map<PMYSQL_STMT, PMYSQL> FOpenStmts;
  std::map<PMYSQL_RES, PMYSQL> FOpenResults;
  bool FSessionsClosed = false;  // the server's end closed what was open
};

// The process-wide instances of the two modes.
TMySQLAPIClient& MySQLAPIClient();
TMySQLAPIEmbedded& MySQLAPIEmbedded();

}  // namespace nx
