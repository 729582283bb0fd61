#include "transport/NxSspi.h"

#include <cerrno>

namespace nx {

NX_DEFINE_CLASS(TNxNTLMAuth, TObject)

// This build has no security packages of the Windows kind: each step
// reports "Operation not supported" and produces no token.
constexpr int32_t SspiNotSupported = EOPNOTSUPP;

TNxNTLMAuth::~TNxNTLMAuth() { ReleaseHandles(); }

void TNxNTLMAuth::ReleaseHandles() {
  FCredNegotiate = {};
  FSslCtxHandle = {};
}

int32_t TNxNTLMAuth::LoadSecurityFunctions() { return SspiNotSupported; }

int32_t TNxNTLMAuth::Initialize() {
  FMaxMessageLen = 0;
  return LoadSecurityFunctions();
}

int32_t TNxNTLMAuth::StartAuthentication(TBytes& AuthData) {
  AuthData.clear();
  return SspiNotSupported;
}

int32_t TNxNTLMAuth::FinishAuthentication(const TBytes&, TBytes& OutAuthData) {
  OutAuthData.clear();
  return SspiNotSupported;
}

bool TNxNTLMAuth::GetUserName(uint8_t, char16_t*, uint32_t&) {
  errno = SspiNotSupported;
  return false;
}

std::string TNxNTLMAuth::GetPackageName(TSecurityProvider Provider) {
  switch (Provider) {
    case spNegotiate:
      return "negotiate";
    case spKerberos:
      return "kerberos";
    default:
      return "ntlm";
  }
}

}  // namespace nx
