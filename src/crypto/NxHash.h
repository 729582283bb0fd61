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

using THash_MD2Class = THashSizeClass<16, THashAlgorithmClass>;

// MD2 (RFC 1319, with the published correction of its checksum).
class THash_MD2 : public THashAlgorithm {
  NX_DECLARE_CLASS_META(THash_MD2, THash_MD2Class)

 public:
  THash_MD2() { THash_MD2::Initialize(); }
  ~THash_MD2() override;
  void Initialize() override;

 protected:
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  TBytes HashFinal() override;

 private:
  void Transform(const uint8_t* Block);

  uint32_t FCount = 0;  // bytes hashed; only its position in a block counts
  uint8_t FBuffer[16]{};
  uint8_t FCheckSum[16]{};
  uint8_t X[48]{};
};

// MD5 (RFC 1321): the MD4 engine with the MD5 block transform.
class THash_MD5 : public THash_MD4 {
  NX_DECLARE_CLASS_META(THash_MD5, THash_MD4Class)

 protected:
  void Transform(const uint8_t* Block) override;
};

using THash_SHA2_224Class = THashSizeClass<28, THash_SHA2_256Class>;

// SHA-224 (FIPS 180-4): SHA-256 with its own initial values, cut to 28 bytes.
class THash_SHA2_224 : public THash_SHA2_256 {
  NX_DECLARE_CLASS_META(THash_SHA2_224, THash_SHA2_224Class)

 public:
  THash_SHA2_224() { THash_SHA2_224::Initialize(); }
  void Initialize() override;
};

using THash_SHA2_512Class = THashSizeClass<64, THashAlgorithmClass>;

// SHA-512 (FIPS 180-4): 128-byte blocks, 64-bit big-endian words.
class THash_SHA2_512 : public THashAlgorithm {
  NX_DECLARE_CLASS_META(THash_SHA2_512, THash_SHA2_512Class)

 public:
  THash_SHA2_512() { THash_SHA2_512::Initialize(); }
  ~THash_SHA2_512() override;
  void Initialize() override;

 protected:
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  TBytes HashFinal() override;
  void Transform(const uint8_t* Block);

  uint8_t FBuffer[128]{};
  uint64_t FDigest[8]{};
  uint64_t FCount = 0;  // bytes hashed since Initialize
};

using THash_SHA2_384Class = THashSizeClass<48, THash_SHA2_512Class>;

// SHA-384 (FIPS 180-4): SHA-512 with its own initial values, cut to 48 bytes.
class THash_SHA2_384 : public THash_SHA2_512 {
  NX_DECLARE_CLASS_META(THash_SHA2_384, THash_SHA2_384Class)

 public:
  THash_SHA2_384() { THash_SHA2_384::Initialize(); }
  void Initialize() override;
};

using THash_Blake2bClass = THashSizeClass<64, THashAlgorithmClass>;

// BLAKE2b (RFC 7693), digests of 1 to 64 bytes (64 after construction),
// optionally keyed.
class THash_Blake2b : public THashAlgorithm {
  NX_DECLARE_CLASS_META(THash_Blake2b, THash_Blake2bClass)

 public:
  THash_Blake2b() { THash_Blake2b::Initialize(); }
  ~THash_Blake2b() override;
  // Starts a new unkeyed message of the current digest length.
  void Initialize() override;
  // Sets the digest length (1 to 64 bytes) and starts a new message; another
  // length raises "Invalid input arguments" and changes nothing.
  void InitSize(int32_t AHashSize);
  // Starts a new message keyed with Key (at most 64 bytes, else "Invalid
  // input arguments"); an empty key changes nothing. Initialize and
  // ComputeHash drop the key.
  void SetKey(const TBytes& Key);
  // The digest length InitSize set (the class method gives 64).
  int32_t Get_HashSize() override { return FHashSize; }

 protected:
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  TBytes HashFinal() override;

 private:
  void Compress(bool Last);

  int32_t FHashSize = 64;
  uint64_t FCount = 0;        // bytes compressed so far, counting the block at hand
  uint8_t FBuffer[128]{};
  int32_t FBufferLength = 0;  // bytes in FBuffer, not yet compressed
  uint64_t FDigest[8]{};
  uint64_t FIV[8]{};
};

}  // namespace nx
