// The TLS settings that a connection keeps and hands to its transport.
#pragma once

#include <string>

#include "platform/Classes.h"

namespace nx {

// TLS settings.
class TSSLOptions : public TPersistent {
  NX_DECLARE_CLASS(TSSLOptions)

 public:
  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  bool TrustSelfSignedCertificate = false;
  bool ForceUseTrustServerCertificate = false;
  std::string ServerCertDN;
  std::string IdentityDNSName;

  void AssignTo(TPersistent& Dest) const override;
  // Compares all thirteen settings; false for null.
  bool Equals(const TSSLOptions* Other) const;
};

}  // namespace nx
