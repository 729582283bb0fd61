// Windows integrated authentication: the client side of a single sign-on
// exchange through the system's security packages. Only Windows has them;
// elsewhere every step reports EOPNOTSUPP ("Operation not supported").
#pragma once

#include <cstdint>
#include <string>

#include "core/CLRClasses.h"
#include "platform/Classes.h"

namespace nx {

enum TSecurityProvider : uint8_t { spNegotiate, spKerberos, spNTLM };

// The security interface's records with their Windows layout.
struct TSecHandle {
  uintptr_t dwLower;
  uintptr_t dwUpper;
};
struct TSecBuffer {
  uint32_t cbBuffer;
  uint32_t BufferType;
  void* pvBuffer;
};
struct TSecBufferDesc {
  uint32_t ulVersion;
  uint32_t cBuffers;
  TSecBuffer* pBuffers;
};
static_assert(sizeof(TSecHandle) == 2 * sizeof(void*));
static_assert(sizeof(TSecBuffer) == 8 + sizeof(void*));
static_assert(sizeof(TSecBufferDesc) == 8 + sizeof(void*));

// One exchange: Initialize, StartAuthentication (first token to send), then
// FinishAuthentication on the server's answer (second token). Every step
// returns 0 on success or a status code; none raises.
class TNxNTLMAuth : public TObject {
  NX_DECLARE_CLASS(TNxNTLMAuth)

 public:
  TNxNTLMAuth() = default;
  ~TNxNTLMAuth() override;

  virtual int32_t LoadSecurityFunctions();
  virtual int32_t Initialize();
  int32_t StartAuthentication(TBytes& AuthData);
  int32_t FinishAuthentication(const TBytes& InAuthData, TBytes& OutAuthData);
  bool GetUserName(uint8_t NameFormat, char16_t* lpNameBuffer, uint32_t& lpnSize);
  void ReleaseHandles();

  static std::string GetPackageName(TSecurityProvider Provider);
  std::string GetUsedProtocolName() const { return GetPackageName(FUsedPackage); }

 private:
  TSecurityProvider FUsedPackage = spNTLM;
  uint32_t FMaxMessageLen = 0;
  TSecHandle FCredNegotiate{};
  TSecHandle FSslCtxHandle{};
};

}  // namespace nx
