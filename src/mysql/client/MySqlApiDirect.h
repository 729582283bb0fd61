// The client interface over the Direct engine: each operation checks its
// handle, clears the stored error, calls the session, result set or
// statement behind the handle, and turns an engine exception into the
// stored error number, text and origin and a failure result, the way the
// vendor's C API reports failures.
//
// Handles: connection = TMySqlSession, result = TMySqlResultSet, statement
// = TMySqlStmt, row = the TMySqlBinds of a result set (the same object for
// every row of a result).
//
// The class is final: a caller that holds the Direct interface itself calls
// its row accessors, which are defined below, without a virtual call.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "mysql/client/MySqlApi.h"
#include "mysql/client/MySqlResultSet.h"
#include "transport/NxVio.h"

namespace nx {

inline constexpr const char* SDirectClientInfo = "8.0.0 Direct";
inline constexpr const char* SMySqlApiDirectSource = "MySqlApiDirect";
inline constexpr const char* SMySqlStatus = "mysql.status = ";

class TMySQLAPIDirect final : public TMySQLAPI {
  NX_DECLARE_CLASS(TMySQLAPIDirect)

 public:
  TMySQLAPIDirect() = default;
  ~TMySQLAPIDirect() override = default;

  uint32_t mysql_num_fields(PMYSQL_RES pres) override;
  uint32_t mysql_field_count(PMYSQL pmysql) override;
  int64_t mysql_affected_rows(PMYSQL pmysql) override;
  int64_t mysql_insert_id(PMYSQL pmysql) override;
  uint32_t mysql_warning_count(PMYSQL pmysql) override;
  uint32_t mysql_errno(PMYSQL pmysql) override;
  std::u16string mysql_error(PMYSQL pmysql) override;
  bool mysql_isservererror(PMYSQL pmysql) override;
  std::u16string mysql_info(PMYSQL pmysql) override;
  uint32_t mysql_thread_id(PMYSQL pmysql) override;
  std::u16string mysql_character_set_name(PMYSQL pmysql) override;
  PMYSQL mysql_init(PMYSQL pmysql) override;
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
  std::u16string mysql_get_client_info() override;
  std::u16string mysql_get_host_info(PMYSQL pmysql) override;
  PMYSQL_RES mysql_use_result(PMYSQL pmysql) override;
  // 0 connect time-out, 2 named pipe, 8 local files (non-zero enables),
  // 9 protocol, 11 and 12 command time-out; others are ignored.
  int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t& arg) override;
  // 7 character set; others are ignored.
  int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, const std::u16string& arg) override;
  void mysql_free_result(PMYSQL_RES pres) override;
  PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres) override;
  TMyCULong* mysql_fetch_lengths(PMYSQL_RES pres) override;
  int32_t mysql_server_init(int32_t argc, char** argv, char** groups) override;
  void mysql_server_end() override;
  PMYSQL_STMT mysql_stmt_init(PMYSQL pmysql) override;
  int32_t mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) override;
  uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt) override;
  uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_close(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
  uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt) override;
  std::u16string mysql_stmt_error(PMYSQL_STMT pstmt) override;
  bool mysql_stmt_isservererror(PMYSQL_STMT pstmt) override;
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

  void CheckMySQLLib() override;
  // The session's status of the last reply.
  uint32_t _mysql_server_status(PMYSQL pmysql) override;
  // Session-state tracking as negotiated at connect, and its reports.
  bool _mysql_session_track(PMYSQL pmysql) override;
  bool _mysql_session_charset(PMYSQL pmysql, std::string& Charset) override;
  bool _mysql_session_results_charset(PMYSQL pmysql, std::string& Charset) override;

  PMYSQL_ROW _mysql_read_row(PMYSQL_RES pres, int32_t Index) override;
  int32_t _mysql_fetch_options(PMYSQL_RES pres, TMySqlFecthOption option, int32_t arg) override;
  TMYSQL_FIELD _mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr, bool Unicode) override;
  void _mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& Lens) override;
  bool _mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) override;
  void* _mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW row, uint32_t fieldnr) override;
  // The value's bytes, at most its length, when its offset and Len are not
  // 0.
  void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, TBytes& Buff, int32_t Off,
                                  int32_t Len) override;
  void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                  int32_t Len) override;
  void _mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, char* pBuff,
                                 int32_t Len) override;
  void* _mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr, int32_t& Off,
                               int32_t Len) override;
  std::string _mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) override;
  int32_t _mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& row) override;
  int32_t _mysql_stmt_execute(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode) override;
  int32_t _mysql_stmt_execute_cp(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode,
                                 uint32_t CodePage) override;
  uint8_t _mysql_stmt_bind_result(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds) override;
  int32_t _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds, uint32_t column,
                                   uint32_t offset) override;
  void _mysql_stmt_fetch_lengths(PMYSQL_ROW prow, TLenArr& Lens) override;
  void* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, uint32_t fieldnr) override;

  // Settings the vendor's API has no option for; the objects are referenced,
  // not copied.
  void SetIOHandler(PMYSQL pmysql, TNxIOHandler* IOHandler);
  void SetOptions(PMYSQL pmysql, THttpOptions* HttpOptions, TProxyOptions* ProxyOptions,
                  TSSLOptions* SSLOptions);
  void SetIPVersion(PMYSQL pmysql, TIPVersion IPVersion);
  void SetOnDialogAuthPlugin(PMYSQL pmysql, TMyDialogAuthPluginEvent OnDialogAuthPlugin);
  void SetIsUTF8(PMYSQL pmysql, bool Value);
  void SetUtf8AsMb4(PMYSQL pmysql, bool Value);
  // Right after the login, in place of SET NAMES with Charset: Adopted when
  // the handshake already set the session up as it would (the session's
  // AdoptHandshakeCharset). 0, or non-zero with the session's error.
  int32_t AdoptHandshakeCharset(PMYSQL pmysql, const std::string& Charset, bool& Adopted);

  // The lock that orders the sending of queries and whole prepare exchanges
  // of every Direct connection of the process.
  std::mutex& QueryLock() noexcept { return FQueryBufferCS; }

 private:
  // The assertion failure of a handle or column that does not exist.
  [[noreturn]] static void AssertLine(int Line);
  static TMySqlResultSet* ResultOf(PMYSQL_RES pres, int Line) {
    if (pres == nullptr) AssertLine(Line);
    return IntPtrToObj<TMySqlResultSet>(pres);
  }
  static TMySqlBinds* RowOf(PMYSQL_ROW row, int Line) {
    if (row == nullptr) AssertLine(Line);
    return IntPtrToObj<TMySqlBinds>(row);
  }
  static const TMySqlBind& ItemOf(PMYSQL_ROW row, uint32_t fieldnr, int Line) {
    const TMySqlBinds* binds = RowOf(row, Line);
    if (fieldnr >= binds->Items.size()) AssertLine(Line);
    return binds->Items[fieldnr];
  }

  std::mutex FQueryBufferCS;
};

// ---------------------------------------------------------------------------
// Row accessors
// ---------------------------------------------------------------------------

inline uint32_t TMySQLAPIDirect::mysql_num_fields(PMYSQL_RES pres) {
  return static_cast<uint32_t>(ResultOf(pres, __LINE__)->ffieldCount);
}

inline void TMySQLAPIDirect::_mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& Lens) {
  const TMySqlResultSet* rs = ResultOf(pres, __LINE__);
  const size_t n = static_cast<size_t>(rs->ffieldCount);
  const std::vector<TMySqlBind>& items = rs->FBinds->Items;
  if (Lens.size() < n || items.size() < n) AssertLine(__LINE__);
  for (size_t i = 0; i < n; ++i) Lens[i] = items[i].Length;
}

inline bool TMySQLAPIDirect::_mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) {
  return ItemOf(row, fieldnr, __LINE__).IsNull;
}

inline void* TMySQLAPIDirect::_mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW row,
                                                     uint32_t fieldnr) {
  const TMySqlBind& b = ItemOf(row, fieldnr, __LINE__);
  if (b.Offset == 0) return nullptr;
  TMySqlResultSet* rs = ResultOf(pres, __LINE__);
  uint8_t* data = rs->FGCHandleData != nullptr ? rs->FGCHandleData : rs->GCHandleData();
  return data + b.Offset;
}

inline void* TMySQLAPIDirect::_mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr,
                                                     int32_t& Off, int32_t) {
  Off = ItemOf(row, fieldnr, __LINE__).Offset;
  return RowOf(row, __LINE__)->Buffer;
}

inline void TMySQLAPIDirect::_mysql_stmt_fetch_lengths(PMYSQL_ROW prow, TLenArr& Lens) {
  const std::vector<TMySqlBind>& items = RowOf(prow, __LINE__)->Items;
  if (Lens.size() < items.size()) AssertLine(__LINE__);
  for (size_t i = 0; i < items.size(); ++i) Lens[i] = items[i].Length;
}

// The process-wide Direct interface.
TMySQLAPIDirect& MyAPIDirect();

}  // namespace nx
