// The TLS settings of a connection.
#include "core/NxSSLOptions.h"

namespace nx {

// Copies and compares the TLS settings of a connection field by field. AssignTo and Equals each
// name every setting by hand, so a new setting has to be added to both, or copies lose it and
// changes to it go unnoticed.
NX_DEFINE_CLASS(TSSLOptions, TPersistent)

void TSSLOptions::AssignTo(TPersistent& Dest) const {
  // The cast below is valid only for this very class, so a destination with another class name is
  // left to the base method.
  if (Dest.ClassName() != StaticClass().ClassName()) return TPersistent::AssignTo(Dest);
  auto& d = static_cast<TSSLOptions&>(Dest);
  d.Enabled = Enabled;
  d.CA = CA;
  d.Cert = Cert;
  d.Key = Key;
  d.Cipher = Cipher;
  d.IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  d.IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  d.IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  d.TrustServerCertificate = TrustServerCertificate;
  d.TrustSelfSignedCertificate = TrustSelfSignedCertificate;
  d.ForceUseTrustServerCertificate = ForceUseTrustServerCertificate;
  d.ServerCertDN = ServerCertDN;
  d.IdentityDNSName = IdentityDNSName;
}

// The null test comes first because the operands after it read through Other. Strings must match
// exactly, including case.
bool TSSLOptions::Equals(const TSSLOptions* Other) const {
  return Other != nullptr && Enabled == Other->Enabled && CA == Other->CA &&
         Cert == Other->Cert && Key == Other->Key && Cipher == Other->Cipher &&
         IgnoreServerCertificateValidity == Other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == Other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == Other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == Other->TrustServerCertificate &&
         TrustSelfSignedCertificate == Other->TrustSelfSignedCertificate &&
         ForceUseTrustServerCertificate == Other->ForceUseTrustServerCertificate &&
         ServerCertDN == Other->ServerCertDN && IdentityDNSName == Other->IdentityDNSName;
}

}  // namespace nx
