// The message digests: the MD4-style block engine and its SHA members.
#pragma once

#include <cstdint>

#include "crypto/NxHashAlgorithm.h"

namespace nx {

using THash_MD4Class = THashSizeClass<16, THashAlgorithmClass>;

// MD4 (RFC 1320), and the 64-byte block engine of MD5, SHA-1 and SHA-256:
// buffering, padding with the bit length, output of the state words.
class THash_MD4 : public THashAlgorithm {
  NX_DECLARE_CLASS_META(THash_MD4, THash_MD4Class)

 public:
  THash_MD4() { THash_MD4::Initialize(); }
  ~THash_MD4() override;
  void Initialize() override;

 protected:
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  TBytes HashFinal() override;
  // Compresses one 64-byte block into FDigest.
  virtual void Transform(const uint8_t* Block);
  // Pads the buffered bytes with the little-endian bit length.
  virtual void Done();

  uint64_t FCount = 0;     // bytes hashed since Initialize
  uint8_t FBuffer[64]{};   // the partial block
  uint32_t FDigest[8]{};   // the chaining state
};

// The big-endian form of the engine: big-endian bit length, and the digest
// read as big-endian words.
class THash_SHA : public THash_MD4 {
  NX_DECLARE_CLASS_META(THash_SHA, THash_MD4Class)

 protected:
  void Done() override;
};

using THash_SHA1Class = THashSizeClass<20, THash_MD4Class>;

// SHA-1 (FIPS 180-4).
class THash_SHA1 : public THash_SHA {
  NX_DECLARE_CLASS_META(THash_SHA1, THash_SHA1Class)

 public:
  THash_SHA1() { THash_SHA1::Initialize(); }
  void Initialize() override;

 protected:
  void Transform(const uint8_t* Block) override;

  // The one-bit rotation of the message schedule; without it this would be
  // SHA-0.
  bool FRotate = true;
};

using THash_SHA2_256Class = THashSizeClass<32, THash_MD4Class>;

// SHA-256 (FIPS 180-4).
class THash_SHA2_256 : public THash_SHA {
  NX_DECLARE_CLASS_META(THash_SHA2_256, THash_SHA2_256Class)

 public:
  THash_SHA2_256() { THash_SHA2_256::Initialize(); }
  void Initialize() override;

 protected:
  void Transform(const uint8_t* Block) override;
};

}  // namespace nx
