// A scripted client interface for the MySQL access tests: a server version,
// replies and errors per SQL text or per call, and a record of every text
// and option it was given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mysql/client/MySqlApi.h"

namespace nx::test {

class TFakeMySQLAPI : public TMySQLAPI {
 public:
  using TRow = std::vector<std::optional<std::string>>;

  // One result of a statement: an error, or a count and (with Fields above
  // 0) rows.
  struct TReply {
    uint32_t Errno = 0;
    std::string Error;
    int64_t Affected = 0;
    uint32_t Fields = 0;
    std::vector<TRow> Rows;
  };

  static TReply Err(uint32_t Errno, std::string Error) {
    TReply r;
    r.Errno = Errno;
    r.Error = std::move(Error);
    return r;
  }
  static TReply Ok(int64_t Affected) {
    TReply r;
    r.Affected = Affected;
    return r;
  }
  static TReply Result(uint32_t Fields, std::vector<TRow> Rows = {}) {
    TReply r;
    r.Fields = Fields;
    r.Rows = std::move(Rows);
    return r;
  }

  struct TError {
    uint32_t Errno;
    std::string Error;
  };

  std::string ClientInfo = "10.11.6";
  std::string ServerVersion = "10.11.6-MariaDB";
  uint32_t ThreadId = 42;
  uint32_t ServerStatus = 2;
  uint32_t WarningCount = 0;
  // The session-state report of character_set_client: a "SET NAMES 'x'"
  // text sets it; none while empty or when ReportsCharset is off (a
  // server or library without session-state tracking).
  bool ReportsCharset = true;
  std::string ClientCharset;
  // The results of each text (a multi-statement text has several); a text
  // without an entry answers OK with no rows.
  std::map<std::string, std::vector<TReply>> Replies;
  // Failures of single calls by name ("mysql_real_connect", "mysql_init",
  // "mysql_stmt_prepare", "mysql_ping", ...).
  std::map<std::string, TError> FailCalls;

  // What the interface was given: "query <text>", "prepare <text>",
  // "execute", "option <n> <value>", "connect <host> <user> <db> <port>
  // <flags>", "ssl <key> <cert> <ca>", "close", "ping", "select_db <db>".
  std::vector<std::string> Calls;
  // The texts of "query" and "prepare" calls only.
  std::vector<std::string> SQL;
  int32_t OpenHandles = 0;

  bool mysql_isservererror(PMYSQL) override { return true; }
  bool mysql_stmt_isservererror(PMYSQL_STMT) override { return true; }
  std::u16string mysql_get_client_info() override;
  PMYSQL mysql_init(PMYSQL pmysql) override;
  int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t& arg) override;
  int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, const std::u16string& arg) override;
  int32_t mysql_ssl_set(PMYSQL pmysql, const std::u16string& key, const std::u16string& cert,
                        const std::u16string& ca, const std::u16string& capath,
                        const std::u16string& cipher) override;
  PMYSQL mysql_real_connect(PMYSQL pmysql, const std::u16string& host, const std::u16string& user,
                            const std::u16string& passwd, const std::u16string& db, uint32_t port,
                            const std::u16string& unix_socket, uint32_t clientflag) override;
  void mysql_close(PMYSQL pmysql) override;
  int32_t mysql_select_db(PMYSQL pmysql, const std::u16string& db) override;
  int32_t mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) override;
  int32_t mysql_ping(PMYSQL pmysql) override;
  std::u16string mysql_get_server_info(PMYSQL pmysql) override;
  uint32_t mysql_errno(PMYSQL pmysql) override;
  std::u16string mysql_error(PMYSQL pmysql) override;
  uint32_t mysql_thread_id(PMYSQL pmysql) override;
  uint32_t mysql_warning_count(PMYSQL pmysql) override;
  int64_t mysql_affected_rows(PMYSQL pmysql) override;
  int64_t mysql_insert_id(PMYSQL pmysql) override;
  uint32_t mysql_field_count(PMYSQL pmysql) override;
  PMYSQL_RES mysql_use_result(PMYSQL pmysql) override;
  void mysql_free_result(PMYSQL_RES pres) override;
  PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres) override;
  uint8_t mysql_more_results(PMYSQL pmysql) override;
  int32_t mysql_next_result(PMYSQL pmysql) override;
  // Columns of a result: text columns named "c0", "c1", ... long enough
  // for their longest value.
  uint32_t mysql_num_fields(PMYSQL_RES pres) override;
  TMYSQL_FIELD _mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr, bool Unicode) override;
  void _mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& Lens) override;
  void* _mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr, int32_t& Off,
                               int32_t Len) override;
  bool _mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) override;
  std::string _mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) override;
  uint32_t _mysql_server_status(PMYSQL pmysql) override;
  bool _mysql_session_charset(PMYSQL pmysql, std::string& Charset) override;

  PMYSQL_STMT mysql_stmt_init(PMYSQL pmysql) override;
  int32_t mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) override;
  int32_t _mysql_stmt_execute(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode) override;
  int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt) override;
  uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt) override;
  PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
  uint8_t mysql_stmt_close(PMYSQL_STMT pstmt) override;
  uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt) override;
  std::u16string mysql_stmt_error(PMYSQL_STMT pstmt) override;

  // The texts sent with mysql_real_query, in order.
  std::vector<std::string> Queries() const;

 private:
  struct TResult {
    uint32_t Fields = 0;
    std::vector<TRow> Rows;
    size_t Next = 0;
  };
  struct TSession {
    uint32_t Errno = 0;
    std::string Error;
    std::vector<TReply> Pending;  // results not yet reached
    TReply Current;
    bool HasCurrent = false;
  };
  struct TStmt {
    TSession* Session;
    std::string Text;
    uint32_t Errno = 0;
    std::string Error;
    TReply Current;
  };

  bool Fails(const std::string& Call, uint32_t& Errno, std::string& Error);
  void Enter(TSession& s, const TReply& r);
  std::vector<std::unique_ptr<TSession>> FSessions;
  std::vector<std::unique_ptr<TStmt>> FStmts;
  std::vector<std::unique_ptr<TResult>> FResults;
};

}  // namespace nx::test
