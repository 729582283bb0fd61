// Errors of the Direct protocol engine: one exception class carrying the
// error number and whether the server reported it, and the client error
// texts numbered as the vendor's client library numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/SysUtils.h"

namespace nx {

// Client error numbers used by the engine.
constexpr int32_t CR_MIN_ERROR = 2000;
constexpr int32_t CR_MAX_ERROR = 2047;
constexpr int32_t CR_UNKNOWN_ERROR = 2000;
constexpr int32_t CR_CONN_HOST_ERROR = 2003;
constexpr int32_t CR_SERVER_GONE_ERROR = 2006;
constexpr int32_t CR_VERSION_ERROR = 2007;
constexpr int32_t CR_SERVER_HANDSHAKE_ERR = 2012;
constexpr int32_t CR_SERVER_LOST = 2013;
constexpr int32_t CR_COMMANDS_OUT_OF_SYNC = 2014;
constexpr int32_t CR_NAMEDPIPEWAIT_ERROR = 2016;
constexpr int32_t CR_NAMEDPIPEOPEN_ERROR = 2017;
constexpr int32_t CR_NAMEDPIPESETSTATE_ERROR = 2018;
constexpr int32_t CR_NET_PACKET_TOO_LARGE = 2020;
constexpr int32_t CR_SSL_CONNECTION_ERROR = 2026;
constexpr int32_t CR_MALFORMED_PACKET = 2027;
constexpr int32_t CR_NULL_POINTER = 2028;
constexpr int32_t CR_NO_PREPARE_STMT = 2029;
constexpr int32_t CR_PARAMS_NOT_BOUND = 2030;
constexpr int32_t CR_INVALID_PARAMETER_NO = 2033;
constexpr int32_t CR_WRONG_PROTOCOL = 2046;
constexpr int32_t CR_INVALID_CONN_HANDLE = 2047;
// A local file the client did not name (beyond the client error table).
constexpr int32_t CR_LOAD_DATA_LOCAL_INFILE_REJECTED = 2068;
inline constexpr const char* SLoadDataLocalInfileRejected =
    "LOAD DATA LOCAL INFILE file request rejected due to restrictions on access.";
// Old (pre-4.1) password scramble asked for while secure auth is on.
constexpr int32_t CR_SECURE_AUTH = 2049;
inline constexpr const char* SSecureAuthRefused =
    "Connection using old (pre-4.1.1) authentication protocol refused (client option "
    "'secure_auth' enabled)";
// Numbers the packet layer raises beside the client errors.
constexpr int32_t ER_NET_PACKETS_OUT_OF_ORDER = 1156;
constexpr int32_t ER_NET_UNCOMPRESS_ERROR = 1157;

// The table text of a client error number, empty for any other number.
std::string GetError(int32_t ErrorCode);

// A value for a client error template: text or integer.
using TMySqlErrorArg = std::variant<std::string, int64_t>;
using TMySqlErrorArgs = std::vector<TMySqlErrorArg>;

// Fills a client error template ("%s", "%d", "%-.64s" and "%%"). A
// directive without a matching argument raises EConvertError.
std::string FormatErrorText(const std::string& Template, const TMySqlErrorArgs& Args);

class EMySqlException : public Exception {
 public:
  // Plain message: ErrorCode 0, not a server error.
  explicit EMySqlException(std::string Msg) : Exception(std::move(Msg)) {}
  // The table text of the code.
  explicit EMySqlException(int32_t ErrorCode);
  // The table text, then Msg (see Compose).
  EMySqlException(int32_t ErrorCode, const std::string& Msg);
  EMySqlException(int32_t ErrorCode, const std::string& Msg, bool IsServerError);
  EMySqlException(int32_t ErrorCode, const TMySqlErrorArgs& Args, const std::string& Msg);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  bool IsServerError() const noexcept { return FIsServerError; }

 private:
  // Message: the table text of the code, formatted with Args when there are
  // any; a non-empty Msg replaces it for code 2003 or an empty text, and is
  // otherwise added on a line of its own.
  void Compose(int32_t ErrorCode, const TMySqlErrorArgs& Args, const std::string& Msg);

  int32_t FErrorCode = 0;
  bool FIsServerError = false;
};

}  // namespace nx
