// The MySQL client interface: one C-API-shaped abstract class through which
// the MySQL access classes reach a server, whichever engine serves it (the
// vendor's client library, its embedded server, or the Direct engine).
//
// Operations report server and protocol failures the way the vendor's C API
// does: a non-zero number or a nil handle, with number, text and origin kept
// on the handle for mysql_errno, mysql_error and mysql_isservererror.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/CLRClasses.h"
#include "mysql/client/MyCall.h"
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
  // The records converted to the loaded library's bind layout.
  virtual uint8_t _mysql_stmt_bind_param(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds);
  virtual uint8_t _mysql_stmt_bind_result(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds);
  virtual int32_t _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, TMYSQL_BINDS& bnds, uint32_t column,
                                           uint32_t offset);
  virtual void _mysql_stmt_fetch_lengths(PMYSQL_ROW prow, TLenArr& Lens);
  virtual void* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, uint32_t fieldnr);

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
  std::u16string FClientVer;
  TClientStructVer FClientStructVer = cvDirect;
};

// The protocol's column type for a data-type code; a code without one is an
// assertion failure "Invalid internal field type $%X (%d)".
TMySqlFieldType ConvertInternalTypeMySQLFormat(uint16_t DataType);

// The decimal text, with "." as separator, of a currency (data-type code
// dcCurrency) or BCD parameter value.
std::string BCDParamDescToStr(const Variant& Value, uint16_t DataType);

}  // namespace nx
