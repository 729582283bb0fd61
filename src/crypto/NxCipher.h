// The block ciphers of the cipher family.
#pragma once

#include <cstdint>

#include "crypto/NxSymmetricAlgorithm.h"

namespace nx {

using TCipher_BlowfishClass = TCipherContextClass<8, 4168, 32, 448, 8>;

// Blowfish: 8-byte blocks read as two big-endian words, keys of 4 to 56
// bytes. The key schedule holds the four S-boxes (words 0..1023) and the
// P-array (words 1024..1041).
class TCipher_Blowfish : public TSymmetricAlgorithm {
  NX_DECLARE_CLASS_META(TCipher_Blowfish, TCipher_BlowfishClass)

 public:
  TCipher_Blowfish() : TSymmetricAlgorithm(StaticClass()) {}
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;
};

using TCipher_RijndaelClass = TCipherContextClass<16, 480, 128, 256, 64>;

// Rijndael with a 16-byte block: AES (FIPS-197) with keys of 16, 24 or 32
// bytes. The key schedule holds the encryption round keys (words 0..59) and
// those of the equivalent inverse cipher (words 60..119).
class TCipher_Rijndael : public TSymmetricAlgorithm {
  NX_DECLARE_CLASS_META(TCipher_Rijndael, TCipher_RijndaelClass)

 public:
  TCipher_Rijndael() : TSymmetricAlgorithm(StaticClass()) {}
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;
  int32_t Rounds() const noexcept { return FRounds; }

 private:
  void BuildEncodeKey(const uint8_t* Key, int32_t KeyLength);
  void BuildDecodeKey();

  int32_t FRounds = 0;
};

// Blowfish with the block read as two little-endian words; the key schedule
// is the standard one. InitEx gives the steps of the Eksblowfish (bcrypt)
// key schedule.
class TCipher_BlowfishLE : public TSymmetricAlgorithm {
  NX_DECLARE_CLASS_META(TCipher_BlowfishLE, TCipher_BlowfishClass)

 public:
  TCipher_BlowfishLE() : TSymmetricAlgorithm(StaticClass()) {}
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;
  // The key expansion over the current state: the P-array xored with the key
  // (any non-empty length), then the state re-encrypted from a zero block.
  void InitEx(const TBytes& Key);
  // The same with a salt (a non-empty multiple of 4 bytes, else "Invalid
  // Initialization Vector") mixed into the running block. An unkeyed object
  // starts from the initial state and is keyed afterwards.
  void InitEx(const TBytes& Key, const TBytes& Salt);

 private:
  void CheckExpansionKey(const TBytes& Key) const;
};

using TCipher_1DESClass = TCipherContextClass<8, 256, 64, 64, 0>;

// DES (FIPS 46-3): 8-byte keys, parity bits ignored. The key schedule holds
// the encryption round keys (words 0..31) and the decryption ones (32..63).
class TCipher_1DES : public TSymmetricAlgorithm {
  NX_DECLARE_CLASS_META(TCipher_1DES, TCipher_1DESClass)

 public:
  TCipher_1DES() : TSymmetricAlgorithm(StaticClass()) {}
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;

 protected:
  explicit TCipher_1DES(const TSymmetricAlgorithmClass& Class) : TSymmetricAlgorithm(Class) {}
};

using TCipher_3DESClass = TCipherContextClass<8, 768, 128, 192, 64, TCipher_1DESClass>;

// Triple DES (EDE) with keys K1 K2 K3 of 24 bytes, or K1 K2 of 16 bytes
// (K3 = K1).
class TCipher_3DES : public TCipher_1DES {
  NX_DECLARE_CLASS_META(TCipher_3DES, TCipher_3DESClass)

 public:
  TCipher_3DES() : TCipher_1DES(StaticClass()) {}
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;
};

using TCipher_Cast128Class = TCipherContextClass<8, 128, 40, 128, 8>;

// CAST-128 (RFC 2144): keys of 5 to 16 bytes; 12 rounds for keys up to 10
// bytes, 16 above.
class TCipher_Cast128 : public TSymmetricAlgorithm {
  NX_DECLARE_CLASS_META(TCipher_Cast128, TCipher_Cast128Class)

 public:
  TCipher_Cast128() : TSymmetricAlgorithm(StaticClass()) {}
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;
  uint8_t Rounds() const noexcept { return FRounds; }

 private:
  uint8_t FRounds = 16;
};

inline constexpr const char* SInvalidEffectiveKeySize = "Invalid effective key size %d: must be 0 to 1024 bits";

using TCipher_RC2Class = TCipherContextClass<8, 128, 8, 1024, 8>;

// RC2 (RFC 2268): keys of 1 to 128 bytes and an effective key size in bits.
class TCipher_RC2 : public TSymmetricAlgorithm {
  NX_DECLARE_CLASS_META(TCipher_RC2, TCipher_RC2Class)

 public:
  TCipher_RC2() : TSymmetricAlgorithm(StaticClass()) {}
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;
  // 0 (as after construction) makes the next key set it to the key's length
  // in bits; a value set here, or by an earlier key, is kept.
  int32_t EffectiveKeySize() const noexcept { return FEffectiveKeySize; }
  void SetEffectiveKeySize(int32_t Value);

 private:
  uint16_t KeyWord(int32_t Index) const noexcept;

  int32_t FEffectiveKeySize = 0;
};

using TCipher_RC4Class = TCipherContextClass<32, 512, 40, 2048, 8>;

// RC4, a stream cipher: it works in ECB mode only (set by the constructor),
// and encrypting and decrypting are the same operation, byte by byte, the
// keystream carrying on from call to call. Done (and so CodeBuffer) rewinds
// the keystream to its start: encrypting two messages across a Done reuses
// the keystream, which reveals the xor of the two plaintexts.
class TCipher_RC4 : public TSymmetricAlgorithm {
  NX_DECLARE_CLASS_META(TCipher_RC4, TCipher_RC4Class)

 public:
  TCipher_RC4();
  void Init(const TBytes& Key, const uint8_t* IV) override;
  void Encode(uint8_t* Block, int32_t Offset) override;
  void Decode(uint8_t* Block, int32_t Offset) override;
  void Done() override;
  int32_t Get_OutputBlockSize() const override { return 1; }

 protected:
  void CodeECBTail(uint8_t* Data, int32_t Count) override;

 private:
  void RestoreState() noexcept;

  uint8_t FI = 0, FJ = 0;    // working indices
  uint8_t FSI = 0, FSJ = 0;  // saved indices
};

}  // namespace nx
