// The server's RSA public key as the SHA-256 authentication plug-ins receive
// it (PEM text of a SubjectPublicKeyInfo), and encryption with it: RSAES-OAEP
// with SHA-1 or RSAES-PKCS1-v1_5.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NxTypes.h"

namespace nx {

class TBigInteger;

inline constexpr const char* SKeyIsBroken = "Key is broken";
inline constexpr const char* SUnexpectedEndOfData = "Unexpected end of data packet";
inline constexpr const char* SMessageTooLong =
    "An error occurred when encrypting data: Message too long";
inline constexpr const char* SPublicKeyBegin = "-----BEGIN PUBLIC KEY-----";
inline constexpr const char* SPublicKeyEnd = "-----END PUBLIC KEY-----";

enum THashAlgorithmType : uint8_t {
  haNone,
  haSHA1,
  haSHA2_256,
  haSHA2_512,
  haSHA2_224,
  haSHA2_384,
  haMD5,
  haMD4,
  haMD2,
};

// Padding schemes of TRSAKey::Encrypt.
constexpr int32_t RSA_PKCS1_PADDING = 0;
constexpr int32_t RSA_OAEP_PADDING = 1;

// Reads a DER structure. Reading past the end raises Exception "Unexpected
// end of data packet".
class TDataReader {
 public:
  explicit TDataReader(TBytes Data);

  uint8_t ReadByte();
  uint8_t PeekByte();
  // Two bytes, the first one high.
  int32_t ReadInt16();
  TBytes Read(int32_t Count);

 private:
  void Need(int32_t Count) const;

  TBytes FData;
  int32_t FOffset = 0;
  int32_t FCount = 0;
};

class TRSAKey {
 public:
  TRSAKey();
  ~TRSAKey();
  TRSAKey(const TRSAKey&) = delete;
  TRSAKey& operator=(const TRSAKey&) = delete;

  // The lines of a PEM public key: the begin marker, Base64 lines, the end
  // marker. Anything else raises Exception "Key is broken".
  void ImportFrom(const std::vector<std::string>& Lines);
  // Encrypts with the public key (RSA_OAEP_PADDING or RSA_PKCS1_PADDING);
  // the result has the modulus's byte length. Too much data raises
  // "An error occurred when encrypting data: Message too long", another
  // padding "Invalid input arguments".
  TBytes Encrypt(const TBytes& Data, int32_t Padding);

  int32_t KeySize() const;  // bytes of the modulus

 private:
  TBytes EmptyStrHash();

  THashAlgorithmType FHashAlgorithm = haSHA1;
  THashAlgorithmType FMaskGenHashAlgorithm = haSHA1;
  TBytes FEmptyStrHash;
  std::unique_ptr<TBigInteger> FRSAPublicExponent;
  std::unique_ptr<TBigInteger> FRSAPublicModulus;
};

// Splits a PEM text into lines (LF or CRLF; no empty last line after a final
// line break).
std::vector<std::string> SplitKeyLines(const std::string& Text);

}  // namespace nx
