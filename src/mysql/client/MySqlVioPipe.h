// The named-pipe transport of the Direct engine. Named pipes to a MySQL
// server exist on Windows only; elsewhere the class is a stub whose Connect
// raises 2046 "Wrong or unknown protocol", and the session treats the pipe
// protocol as an unknown one.
#pragma once

#include <cstdint>
#include <string>

#include "transport/NxVio.h"

namespace nx {

inline constexpr const char* SDefaultPipeName = "MySQL";
// Tries to open a busy pipe.
constexpr int32_t MyPipeOpenAttempts = 100;

// The path of a named pipe: "\\host\pipe\name"; an empty name gives
// "MySQL", an empty host or "localhost" (in any case) gives ".".
std::string PipePath(const std::string& HostName, const std::string& PipeName);

class TMySqlVioPipe : public TNxVio {
 public:
  TMySqlVioPipe(std::string HostName, int32_t Port, std::string UnixSocket);
  ~TMySqlVioPipe() override;

  int32_t GetTimeout() override { return Ftimeout; }
  void SetTimeout(int32_t Value) override { Ftimeout = Value; }
  int32_t GetReceiveTimeout() override { return Ftimeout; }
  void SetReceiveTimeout(int32_t Value) override { Ftimeout = Value; }
  void Connect() override;
  void Close() override;
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;

 private:
  void* FPipe;  // the invalid handle value until connected
  std::string Fhostname;
  int32_t Fport;
  std::string Funix_socket;
  int32_t Ftimeout = 0;
};

}  // namespace nx
