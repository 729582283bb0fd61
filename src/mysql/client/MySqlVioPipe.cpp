// The named-pipe transport (Windows) and its stub elsewhere.

#include "mysql/client/MySqlVioPipe.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>

#include "mysql/client/MySqlErrors.h"
#include "platform/SysUtils.h"

namespace nx {

namespace {

#ifdef _WIN32
// The Windows invalid handle is not null, so tests for an open pipe compare with InvalidPipe and
// never with nullptr.
const HANDLE InvalidPipe = INVALID_HANDLE_VALUE;
#else
void* const InvalidPipe = nullptr;
#endif

}  // namespace

std::string PipePath(const std::string& HostName, const std::string& PipeName) {
  const std::string name = PipeName.empty() ? std::string(SDefaultPipeName) : PipeName;
  const std::string host = HostName.empty() || SameText(HostName, "localhost") ? "." : HostName;
  return "\\\\" + host + "\\pipe\\" + name;
}

TMySqlVioPipe::TMySqlVioPipe(std::string HostName, int32_t Port, std::string UnixSocket)
    : FPipe(InvalidPipe), Fhostname(std::move(HostName)), Fport(Port),
      Funix_socket(std::move(UnixSocket)) {}

TMySqlVioPipe::~TMySqlVioPipe() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

#ifdef _WIN32

void TMySqlVioPipe::Connect() {
  TryConnect();
  // Serves the error messages only; PipePath applies the same default to the path.
  const std::string name = Funix_socket.empty() ? std::string(SDefaultPipeName) : Funix_socket;
  const std::string path = PipePath(Fhostname, Funix_socket);
  HANDLE h = INVALID_HANDLE_VALUE;
  // Another client can take the freed pipe between the wait and the next open, so a successful
  // wait leads to a new attempt, not to a connection.
  for (int32_t i = 0; i < MyPipeOpenAttempts; ++i) {
    h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE)
      h = CreateFileA(path.c_str(), 0x120183, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    // Read before any other system call can replace it; it describes the second open, since that
    // one ran last.
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY)
      throw EMySqlException(CR_NAMEDPIPEOPEN_ERROR, {Fhostname, path, name},
                            SysErrorMessage(static_cast<int>(error)));
    // Seconds become milliseconds: 15 waits up to 15000. A timeout of 0 selects the default wait
    // set by the pipe's server.
    if (!WaitNamedPipeA(path.c_str(), static_cast<DWORD>(Ftimeout) * 1000))
      throw EMySqlException(CR_NAMEDPIPEWAIT_ERROR, {Fhostname, path, name}, std::string());
  }
  // Reached without a handle only when every attempt found the pipe busy although each wait
  // succeeded.
  if (h == INVALID_HANDLE_VALUE)
    throw EMySqlException(CR_NAMEDPIPEOPEN_ERROR, {Fhostname, path, name}, std::string());
  DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
  if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
    // FPipe does not hold the handle yet, so neither Close nor the destructor would release it.
    CloseHandle(h);
    throw EMySqlException(CR_NAMEDPIPESETSTATE_ERROR, {Fhostname, path, name}, std::string());
  }
  FPipe = h;
}

void TMySqlVioPipe::Close() {
  if (FPipe != InvalidPipe) {
    CloseHandle(FPipe);
    // Resetting the handle lets Close run again, as the destructor does after an explicit Close.
    FPipe = InvalidPipe;
  }
}

int32_t TMySqlVioPipe::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  DWORD read = 0;
  // May return fewer bytes than Count; a failed read gives 0 as well.
  if (!ReadFile(FPipe, Buffer + Offset, static_cast<DWORD>(Count), &read, nullptr)) return 0;
  return static_cast<int32_t>(read);
}

int32_t TMySqlVioPipe::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  DWORD written = 0;
  // One call writes at most 65535 bytes, so the caller must go on from the returned count: of
  // 100000 bytes, at least 34465 remain.
  if (!WriteFile(FPipe, Buffer + Offset, static_cast<DWORD>(std::min(Count, 65535)), &written,
                 nullptr))
    return 0;
  return static_cast<int32_t>(written);
}

#else

// Named pipes of a MySQL server are a Windows service.
void TMySqlVioPipe::Connect() { throw EMySqlException(CR_WRONG_PROTOCOL); }
void TMySqlVioPipe::Close() {}
int32_t TMySqlVioPipe::ReadNoWait(uint8_t*, int32_t, int32_t) { return 0; }
int32_t TMySqlVioPipe::WriteNoWait(const uint8_t*, int32_t, int32_t) { return 0; }

#endif

}  // namespace nx
