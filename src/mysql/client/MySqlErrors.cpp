// The client error texts and the engine's exception.

#include "mysql/client/MySqlErrors.h"

#include <iterator>

namespace nx {

namespace {

// Indexed by the error number minus 2000.
constexpr const char* ClientErrors[] = {
    "Unknown MySQL error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local MySQL server through socket '%-.64s' (%d)",
    "Can't connect to MySQL server on '%s' (%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown MySQL Server Host '%-.64s' (%d)",
    "MySQL server has gone away",
    "Protocol mismatch. Server Version = %d Client Version = %d",
    "MySQL client run out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.64s via TCP/IP",
    "Error in server handshake",
    "Lost connection to MySQL server during query",
    "Commands out of sync;  You can't run this command now",
    "%-.64s via named pipe",
    "Can't wait for named pipe to host: %s  pipe: %s (%s)",
    "Can't open named pipe to host: %s  pipe: %s (%s)",
    "Can't set state of named pipe to host: %s  pipe: %s (%s)",
    "Can't initialize character set %s (path: %s)",
    "Got packet bigger than 'max_allowed_packet'",
    "Embedded server",
    "Error on SHOW SLAVE STATUS:",
    "Error on SHOW SLAVE HOSTS:",
    "Error connecting to slave:",
    "Error connecting to master:",
    "SSL connection error",
    "Malformed packet",
    "Invalid use of null pointer",
    "Statement not prepared",
    "Not all parameters data supplied",
    "Data truncated",
    "No parameters exists in the statement",
    "Invalid parameter number",
    "Can't send long data for non string or binary data types (parameter: %s)",
    "Using unsupported buffer type: %s  (parameter: %s)",
    "Shared memory (%s)",
    "Can't open shared memory. Request event don't create  (%s)",
    "Can't open shared memory. Answer event don't create  (%s)",
    "Can't open shared memory. File mapping don't create  (%s)",
    "Can't open shared memory. Map of memory don't create  (%s)",
    "Can't open shared memory. File mapping don't create for client (%s)",
    "Can't open shared memory. Map of memory don't create for client (%s)",
    "Can't open shared memory. %s event don't create for client (%s)",
    "Can't open shared memory. Server abandoded and don't sent the answer event (%s)",
    "Can't open shared memory. Can't send the request event to server (%s)",
    "Wrong or unknown protocol",
    "Invalid connection handle",
};
// The bounds 2000 and 2047 give 48 entries, so adding or dropping a text without moving
// CR_MAX_ERROR stops the build. The order of the texts is not checked: a swapped pair would
// compile and report the wrong error.
static_assert(std::size(ClientErrors) == CR_MAX_ERROR - CR_MIN_ERROR + 1);

constexpr const char* SFormatError = "Format '%s' invalid or incompatible with argument";

// Being noreturn, it lets FormatErrorText treat every mismatch as the end of the call.
[[noreturn]] void RaiseFormatError(const std::string& fmt) {
  throw EConvertError(Format(SFormatError, fmt.c_str()));
}

}  // namespace

// The range test guards the array index. 2013 gives index 13, "Lost connection to MySQL server
// during query"; 2049 and 2068 lie past the table and give an empty text, which leaves the message
// to the Msg that Compose receives.
std::string GetError(int32_t ErrorCode) {
  if (ErrorCode < CR_MIN_ERROR || ErrorCode > CR_MAX_ERROR) return std::string();
  return ClientErrors[ErrorCode - CR_MIN_ERROR];
}

// One pass over the template, with next counting the arguments used so far. "Can't connect to
// MySQL server on '%s' (%d)" with {"db", 111} ends in "on 'db' (111)". Arguments left over at the
// end are ignored.
std::string FormatErrorText(const std::string& Template, const TMySqlErrorArgs& Args) {
  std::string r;
  size_t next = 0;
  for (size_t i = 0; i < Template.size(); ++i) {
    const char c = Template[i];
    if (c != '%') {
      r += c;
      continue;
    }
    // An escaped percent sign uses up no argument.
    if (i + 1 < Template.size() && Template[i + 1] == '%') {
      r += '%';
      ++i;
      continue;
    }
    // "%s", "%d" or "%-.64s" (left-justified text cut to 64 characters).
    size_t maxLen = std::string::npos;
    size_t j = i + 1;
    // For a '%' that ends the template, j equals the size, which compare still accepts; the check
    // below then rejects it.
    if (Template.compare(j, 4, "-.64") == 0) {
      maxLen = 64;
      j += 4;
    }
    // Must come before Template[j] and Args[next] are read, as either index may be past the end.
    if (j >= Template.size() || next >= Args.size()) RaiseFormatError(Template);
    const TMySqlErrorArg& arg = Args[next++];
    // The directive and the type held by the variant must agree: an integer for "%s" raises
    // instead of being converted.
    if (Template[j] == 's' && std::holds_alternative<std::string>(arg)) {
      const std::string& s = std::get<std::string>(arg);
      // The cut counts bytes, so it can fall inside a multi-byte character.
      r += maxLen == std::string::npos ? s : s.substr(0, maxLen);
    } else if (Template[j] == 'd' && maxLen == std::string::npos &&
               std::holds_alternative<int64_t>(arg)) {
      r += std::to_string(std::get<int64_t>(arg));
    } else {
      RaiseFormatError(Template);
    }
    // j stands on the conversion letter, and the loop's own increment steps past it.
    i = j;
  }
  return r;
}

EMySqlException::EMySqlException(int32_t ErrorCode) : Exception(std::string()) {
  Compose(ErrorCode, {}, std::string());
}

EMySqlException::EMySqlException(int32_t ErrorCode, const std::string& Msg)
    : Exception(std::string()) {
  Compose(ErrorCode, {}, Msg);
}

// The flag matters beyond the message: TMySqlNet::DropVio keeps the transport for an error marked
// as the server's, such as those ReadError raises.
EMySqlException::EMySqlException(int32_t ErrorCode, const std::string& Msg, bool IsServerError)
    : Exception(std::string()), FIsServerError(IsServerError) {
  Compose(ErrorCode, {}, Msg);
}

EMySqlException::EMySqlException(int32_t ErrorCode, const TMySqlErrorArgs& Args,
                                 const std::string& Msg)
    : Exception(std::string()) {
  Compose(ErrorCode, Args, Msg);
}

void EMySqlException::Compose(int32_t ErrorCode, const TMySqlErrorArgs& Args,
                              const std::string& Msg) {
  std::string text = GetError(ErrorCode);
  // A code outside the table has an empty template, so its Args are ignored. A mismatch raises
  // EConvertError out of the constructor in place of this exception.
  if (!Args.empty()) text = FormatErrorText(text, Args);
  if (!Msg.empty()) {
    // With Msg "timeout", code 2013 gives its table text, a line break and "timeout", while 2003
    // gives "timeout" alone.
    if (ErrorCode == CR_CONN_HOST_ERROR || text.empty())
      text = Msg;
    else
      text += "\r\n" + Msg;
  }
  SetMessage(std::move(text));
  FErrorCode = ErrorCode;
}

}  // namespace nx
