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

}  // namespace nx
