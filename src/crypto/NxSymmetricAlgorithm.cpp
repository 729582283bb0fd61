/*
 * Implements what the block ciphers share: keying, the vector, the ECB, CBC, CTR and GCM modes and
 * the transform interface, built on a derived cipher's Encode and Decode of one block. Setting a
 * key wipes the old state and zeroes the vector, so the IV is set after the key and before buffers
 * are coded. The public buffer methods copy the source to the destination and work there in place,
 * dispatching on the mode. CBC carries its state between calls in the feedback block, CTR and GCM
 * in the vector, which serves as their counter.
 */
#include "crypto/NxSymmetricAlgorithm.h"

#include <algorithm>
#include <cstring>

#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(TSymmetricAlgorithm, TInterfacedObject, TSymmetricAlgorithmClass)

void TSymmetricAlgorithmClass::GetContext(int32_t& BufSize, int32_t& UserSize,
                                          TKeySizes& KeySizes) const {
  BufSize = 0;
  UserSize = 0;
  KeySizes.MinSize = KeySizes.MaxSize = KeySizes.SkipSize = 0;
}

std::unique_ptr<TSymmetricAlgorithm> TSymmetricAlgorithmClass::Create() const {
  return CreateAs<TSymmetricAlgorithm>();
}

// ---------------------------------------------------------------------------
// Construction, keys and vectors
// ---------------------------------------------------------------------------

TSymmetricAlgorithm::TSymmetricAlgorithm(const TSymmetricAlgorithmClass& Class)
    : FLegalKeySizes(std::make_unique<TKeySizes>()) {
  Class.GetContext(FBlockSize, FUserSize, *FLegalKeySizes);
  FKeySize = FLegalKeySizes->MaxSize / 8;
  FIntSize = FBlockSize / 4;
  for (TBytes* b : {&FBuffer, &FFeedback, &FVector, &FTag, &FGHASH}) b->assign(size_t(FBlockSize), 0);
  FUser.assign((size_t(FUserSize) + 3) / 4, 0);
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() { TSymmetricAlgorithm::Protect(); }

bool TSymmetricAlgorithm::ValidKeySize(int32_t BitLength) const noexcept {
  const TKeySizes& k = *FLegalKeySizes;
  // A step of 0 allows the smallest length only.
  if (k.SkipSize <= 0) return BitLength == k.MinSize;
  // The 64-bit counter cannot overflow while stepping. With lengths 128 to 256 in steps of 64, 200
  // is refused: the loop tries 128 and 192, then stops at 256.
  for (int64_t len = k.MinSize; len <= k.MaxSize && len <= BitLength; len += k.SkipSize)
    if (len == BitLength) return true;
  return false;
}

// Passes the object's own vector as the IV. InitBegin has zeroed it by the time InitEnd sees it,
// and InitEnd recognises the pointer and skips the copy.
void TSymmetricAlgorithm::SetKey(const TBytes& Value) { Init(Value, FVector.data()); }

void TSymmetricAlgorithm::InitBegin(int32_t Size) {
  FInitialized = false;
  // The old key is wiped before the new size is checked, so a refused key leaves the object
  // unkeyed.
  Protect();
  // The upper limit on Size keeps Size * 8 from overflowing.
  if (Size < 0 || Size > INT32_MAX / 8 || !ValidKeySize(Size * 8))
    throw Exception(Format(SInvalidKeySize, ClassName().c_str(), FLegalKeySizes->MinSize / 8,
                           FLegalKeySizes->MaxSize / 8));
  FKeySize = Size;
}

void TSymmetricAlgorithm::InitEnd(const uint8_t* IV) {
  if (IV == nullptr)
    Encode(FVector.data(), 0);  // zero after Protect: the vector is E(0)
  else if (IV != FVector.data())
    std::memcpy(FVector.data(), IV, FVector.size());
  FFeedback = FVector;
  // Must precede InitGCM, which refuses to run on an object that is not initialised.
  FInitialized = true;
  FGcmMessageDone = false;
  if (FMode == cmGCM) InitGCM();
}

// In GCM mode the vector is derived here and not in SetMode, so the mode has to be chosen before
// the IV. In the other modes a Count below the block size replaces only the leading bytes; the
// rest stay as they were, which is zero straight after SetKey.
void TSymmetricAlgorithm::SetIV(const uint8_t* Value, int32_t Offset, int32_t Count) {
  if (Get_OutputBlockSize() == 1 && Count == 0) return;
  if (Count <= 0 || Count > FBlockSize || Value == nullptr) throw Exception(SInvalidIV);
  const uint8_t* iv = Value + Offset;
  if (FMode != cmGCM) {
    std::memcpy(FVector.data(), iv, size_t(Count));
  } else if (Count == 12) {
    // J0 = IV || 1
    std::memcpy(FVector.data(), iv, 12);
    PutUInt32BE(FVector.data() + 12, 1);
  } else {
    // J0 = GHASH(IV padded to a block || its bit length)
    CheckInitialized();
    // Count is at most 16, so the padded IV is a single GHASH block. The hash key depends on the
    // cipher key, hence the check above. An 8-byte IV puts 64 into the length block.
    std::fill(FVector.begin(), FVector.end(), 0);
    XORBuffers(FVector.data(), 0, iv, Count);
    GcmMulH(FVector.data());
    uint8_t len[16]{};
    PutUInt64BE(len + 8, uint64_t(Count) * 8);
    XORBuffers(FVector.data(), 0, len, 16);
    GcmMulH(FVector.data());
  }
  FFeedback = FVector;
  FGcmMessageDone = false;
}

void TSymmetricAlgorithm::SetIV(const TBytes& Value) {
  SetIV(Value.data(), 0, static_cast<int32_t>(Value.size()));
}

void TSymmetricAlgorithm::ClearIV() noexcept {
  for (TBytes* b : {&FVector, &FFeedback, &FTag, &FGHASH}) ProtectBuffer(b->data(), b->size());
}

void TSymmetricAlgorithm::GenerateKey() {
  TBytes key(static_cast<size_t>(FKeySize));
  FillRandomBytes(key.data(), key.size());
  try {
    SetKey(key);
  } catch (...) {
    ProtectBuffer(key.data(), key.size());
    throw;
  }
  ProtectBuffer(key.data(), key.size());
}

void TSymmetricAlgorithm::GenerateIV() {
  // In GCM mode this is a 16-byte IV, which takes the GHASH path in SetIV and so needs the key to
  // be set.
  TBytes iv(static_cast<size_t>(FBlockSize));
  FillRandomBytes(iv.data(), iv.size());
  SetIV(iv);
}

// In CTR mode the vector itself has advanced, so this does not rewind the counter; only CBC
// returns to its starting point.
void TSymmetricAlgorithm::Done() {
  if (FVector != FFeedback) {
    FBuffer = FFeedback;
    FFeedback = FVector;
  }
}

// Buffers are overwritten in place and keep their sizes, so the object can be keyed again. Mode,
// AAD and received tag are left alone.
void TSymmetricAlgorithm::Protect() noexcept {
  FInitialized = false;
  for (TBytes* b : {&FVector, &FFeedback, &FBuffer, &FTag, &FGHASH})
    ProtectBuffer(b->data(), b->size());
  ProtectBuffer(FUser.data(), FUser.size() * sizeof(uint32_t));
  ProtectBuffer(FGcmPreCalc, sizeof(FGcmPreCalc));
}

void TSymmetricAlgorithm::CheckInitialized() const {
  if (!FInitialized) throw Exception(Format(SNotInitialized, ClassName().c_str()));
}

// ---------------------------------------------------------------------------
// Mode and tag
// ---------------------------------------------------------------------------

void TSymmetricAlgorithm::SetMode(TCipherMode Value) {
  if (Value == FMode) return;
  if (Value != cmECB && Get_OutputBlockSize() == 1)
    throw Exception(Format(SStreamCipherECBOnly, ClassName().c_str()));
  if (Value == cmGCM) {
    if (FBlockSize != 16) throw Exception(SGCMBlockSize);
    if (FInitialized) InitGCM();
  }
  FMode = Value;
}

TBytes TSymmetricAlgorithm::GetTag() const {
  if (FMode != cmGCM) throw Exception(SGCMModeRequired);
  return FTag;
}

// The length is not checked here; GCM decryption refuses a tag that is not 16 bytes, including a
// cleared one.
void TSymmetricAlgorithm::SetReceivedTag(const uint8_t* Value, int32_t Offset, int32_t Count) {
  if (Count <= 0 || Value == nullptr)
    FReceivedTag.clear();
  else
    FReceivedTag.assign(Value + Offset, Value + Offset + Count);
}

void TSymmetricAlgorithm::SetReceivedTag(const TBytes& Value) { FReceivedTag = Value; }

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

namespace {
void CheckDataSize(int32_t DataSize) {
  if (DataSize < 0) throw Exception(Format(SInvalidDataSize, DataSize));
}
}  // namespace

void TSymmetricAlgorithm::EncodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
  CheckDataSize(DataSize);
  if (Source != Dest && DataSize > 0) std::memmove(Dest, Source, size_t(DataSize));
  InternalEncodeBuffer(static_cast<uint8_t*>(Dest), DataSize);
}

void TSymmetricAlgorithm::EncodeBuffer(const uint8_t* Source, int32_t SrcOffset, int32_t DataSize,
                                       uint8_t* Dest, int32_t DstOffset) {
  EncodeBuffer(Source + SrcOffset, Dest + DstOffset, DataSize);
}

void TSymmetricAlgorithm::DecodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
  CheckDataSize(DataSize);
  if (Source != Dest && DataSize > 0) std::memmove(Dest, Source, size_t(DataSize));
  InternalDecodeBuffer(static_cast<uint8_t*>(Dest), DataSize);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t* Source, int32_t SrcOffset, int32_t DataSize,
                                       uint8_t* Dest, int32_t DstOffset) {
  DecodeBuffer(Source + SrcOffset, Dest + DstOffset, DataSize);
}

void TSymmetricAlgorithm::CodeBuffer(void* Buffer, int32_t BufferSize) {
  EncodeBuffer(Buffer, Buffer, BufferSize);
  Done();
}

// A block cipher refuses a tail in ECB mode before it changes anything (its
// encryption could not be decrypted); a stream cipher codes its tail itself.
void TSymmetricAlgorithm::CheckECBSize(int32_t Size) const {
  if (Size % FBlockSize != 0 && Get_OutputBlockSize() != 1)
    throw Exception(Format(SECBWholeBlocks, FBlockSize));
}

void TSymmetricAlgorithm::CodeECBTail(uint8_t*, int32_t) {
  throw Exception(Format(SECBWholeBlocks, FBlockSize));
}

// Encrypts and decrypts alike, as both XOR the data with the encrypted counter. A started block
// uses up one counter value and its unused keystream is dropped: with 16-byte blocks a 20-byte
// call advances the counter by 2. Splitting a message between calls therefore gives the same
// result only at block boundaries.
void TSymmetricAlgorithm::CodeCTR(uint8_t* Data, int32_t Size) {
  const int32_t n = FBlockSize;
  for (int32_t pos = 0; pos < Size; pos += n) {
    std::memcpy(FBuffer.data(), FVector.data(), size_t(n));
    Encode(FBuffer.data(), 0);
    XORBuffers(Data + pos, 0, FBuffer.data(), std::min(n, Size - pos));
    // Bytes 1 .. n-1 of the vector count big-endian; byte 0 stays.
    for (int32_t i = n - 1; i >= 1 && ++FVector[size_t(i)] == 0; --i) {
    }
  }
}

// A CBC tail is xored with the encryption of the chaining block, in both
// directions.
void TSymmetricAlgorithm::CodeCBCTail(uint8_t* Tail, int32_t Count) {
  FBuffer = FFeedback;
  Encode(FBuffer.data(), 0);
  XORBuffers(Tail, 0, FBuffer.data(), Count);
  // The next chaining block does not depend on the tail's data, so encryption and decryption reach
  // the same state.
  XORBuffers(FFeedback.data(), 0, FBuffer.data(), FBlockSize);
}

// The GCM keystream: the counter (the last 32 bits of the vector, big-endian,
// wrapping) is incremented before each block.
void TSymmetricAlgorithm::CodeGCM(uint8_t* Data, int32_t Size) {
  for (int32_t pos = 0; pos < Size; pos += 16) {
    // ProcessGcmAAD must already have used the vector for the tag. After a 12-byte IV the counter
    // stands at 1, so the first data block uses 2.
    PutUInt32BE(FVector.data() + 12, GetUInt32BE(FVector.data() + 12) + 1);
    std::memcpy(FBuffer.data(), FVector.data(), 16);
    Encode(FBuffer.data(), 0);
    XORBuffers(Data + pos, 0, FBuffer.data(), std::min(16, Size - pos));
  }
}

void TSymmetricAlgorithm::InternalEncodeBuffer(uint8_t* Data, int32_t Size) {
  CheckInitialized();
  const int32_t n = FBlockSize;
  const int32_t whole = Size - Size % n;
  switch (FMode) {
    case cmECB:
      CheckECBSize(Size);
      for (int32_t pos = 0; pos < whole; pos += n) Encode(Data + pos, 0);
      if (whole < Size) CodeECBTail(Data + whole, Size - whole);
      break;
    case cmCBC: {
      // Points at the previous ciphertext block, first the feedback block and then inside Data,
      // which saves a copy per block; only the last one is stored for the next call.
      const uint8_t* chain = FFeedback.data();
      for (int32_t pos = 0; pos < whole; pos += n) {
        XORBuffers(Data + pos, 0, chain, n);
        Encode(Data + pos, 0);
        chain = Data + pos;
      }
      if (whole > 0) std::memcpy(FFeedback.data(), chain, size_t(n));
      if (whole < Size) CodeCBCTail(Data + whole, Size - whole);
      break;
    }
    case cmCTR:
      CodeCTR(Data, Size);
      break;
    case cmGCM:
      if (FGcmMessageDone) throw Exception(SGCMNewIVRequired);
      // The order matters: ProcessGcmAAD needs the vector before CodeGCM advances it, and the hash
      // covers ciphertext, so hashing follows the encryption here and precedes the decryption in
      // InternalDecodeBuffer.
      ProcessGcmAAD();
      CodeGCM(Data, Size);
      GcmHashBytes(Data, Size);
      ProcessGcmLengths(Size);
      FGcmMessageDone = true;
      break;
  }
}

void TSymmetricAlgorithm::InternalDecodeBuffer(uint8_t* Data, int32_t Size) {
  CheckInitialized();
  const int32_t n = FBlockSize;
  const int32_t whole = Size - Size % n;
  switch (FMode) {
    case cmECB:
      CheckECBSize(Size);
      for (int32_t pos = 0; pos < whole; pos += n) Decode(Data + pos, 0);
      if (whole < Size) CodeECBTail(Data + whole, Size - whole);
      break;
    case cmCBC:
      for (int32_t pos = 0; pos < whole; pos += n) {
        // Decode overwrites the ciphertext, which the next block needs for chaining, so it is
        // saved first.
        std::memcpy(FBuffer.data(), Data + pos, size_t(n));
        Decode(Data + pos, 0);
        XORBuffers(Data + pos, 0, FFeedback.data(), n);
        std::memcpy(FFeedback.data(), FBuffer.data(), size_t(n));
      }
      if (whole < Size) CodeCBCTail(Data + whole, Size - whole);
      break;
    case cmCTR:
      CodeCTR(Data, Size);
      break;
    case cmGCM: {
      // The tag is checked before anything is decrypted: a forged message
      // yields no plaintext, and its buffer is wiped.
      ProcessGcmAAD();
      GcmHashBytes(Data, Size);
      ProcessGcmLengths(Size);
      if (FReceivedTag.size() != 16 || !ConstantTimeEqual(FReceivedTag.data(), FTag.data(), 16)) {
        ProtectBuffer(Data, size_t(Size));
        throw Exception(SEncryptedDataCorrupt);
      }
      CodeGCM(Data, Size);
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// GCM
// ---------------------------------------------------------------------------

namespace {
// Reduction of the four bits shifted out of a product, in its top 16 bits.
constexpr uint64_t GcmLast4[16] = {0x0000, 0x1C20, 0x3840, 0x2460, 0x7080, 0x6CA0, 0x48C0, 0x54E0,
                                   0xE100, 0xFD20, 0xD940, 0xC560, 0x9180, 0x8DA0, 0xA9C0, 0xB5E0};
}  // namespace

void TSymmetricAlgorithm::InitGCM() {
  CheckInitialized();
  uint8_t h[16]{};
  Encode(h, 0);
  uint64_t vh = GetUInt64BE(h), vl = GetUInt64BE(h + 8);
  ProtectBuffer(h, sizeof(h));
  // Shoup's table: entry i holds i * H, the bits of i read most significant
  // first (entry 8 is H itself).
  auto& t = FGcmPreCalc;
  t[0][0] = t[0][1] = 0;
  t[8][0] = vh;
  t[8][1] = vl;
  // In GCM's bit order a right shift multiplies by x, and a bit that falls out is folded back by
  // the 0xE1 constant. This fills entries 4, 2 and 1 with H times x, x^2 and x^3.
  for (int i = 4; i > 0; i >>= 1) {
    uint64_t r = (vl & 1) ? 0xE100000000000000ull : 0;
    vl = (vh << 63) | (vl >> 1);
    vh = (vh >> 1) ^ r;
    t[i][0] = vh;
    t[i][1] = vl;
  }
  // Products are additive, so the rest are XORs of entries already filled: entry 6 is entry 4 XOR
  // entry 2.
  for (int i = 2; i <= 8; i *= 2)
    for (int j = 1; j < i; ++j) {
      t[i + j][0] = t[i][0] ^ t[j][0];
      t[i + j][1] = t[i][1] ^ t[j][1];
    }
}

// Takes the block's nibbles from the highest power of x down, which is from the last byte to the
// first and low nibble before high. Between nibbles the sum is multiplied by x^4, and the four
// bits shifted out are reduced through GcmLast4.
void TSymmetricAlgorithm::GcmMulH(uint8_t* Block) const noexcept {
  const auto& t = FGcmPreCalc;
  uint64_t zh = 0, zl = 0;
  bool first = true;
  for (int i = 15; i >= 0; --i) {
    for (int nibble : {Block[i] & 0xF, Block[i] >> 4}) {
      if (!first) {
        uint8_t rem = uint8_t(zl & 0xF);
        zl = (zh << 60) | (zl >> 4);
        zh = (zh >> 4) ^ (GcmLast4[rem] << 48);
      }
      first = false;
      zh ^= t[nibble][0];
      zl ^= t[nibble][1];
    }
  }
  PutUInt64BE(Block, zh);
  PutUInt64BE(Block + 8, zl);
}

// XORing only the bytes present pads a short last block with zeros, so AAD and data are each
// padded on their own. FGHASH carries over between calls.
void TSymmetricAlgorithm::GcmHashBytes(const uint8_t* Data, int32_t Size) {
  for (int32_t pos = 0; pos < Size; pos += 16) {
    XORBuffers(FGHASH.data(), 0, Data + pos, std::min(16, Size - pos));
    GcmMulH(FGHASH.data());
  }
}

// Starts a message: FTag temporarily holds the encrypted pre-counter block, which
// ProcessGcmLengths later XORs with the finished hash to form the tag.
void TSymmetricAlgorithm::ProcessGcmAAD() {
  FTag = FVector;
  Encode(FTag.data(), 0);
  std::fill(FGHASH.begin(), FGHASH.end(), 0);
  GcmHashBytes(FAAD.data(), static_cast<int32_t>(FAAD.size()));
}

void TSymmetricAlgorithm::ProcessGcmLengths(int32_t Size) {
  uint8_t len[16];
  // Lengths are in bits: 20 bytes of AAD and 32 of data give 160 and 256.
  PutUInt64BE(len, uint64_t(FAAD.size()) * 8);
  PutUInt64BE(len + 8, uint64_t(Size) * 8);
  XORBuffers(FGHASH.data(), 0, len, 16);
  GcmMulH(FGHASH.data());
  XORBuffers(FTag.data(), 0, FGHASH.data(), 16);
}

// ---------------------------------------------------------------------------
// The transform face
// ---------------------------------------------------------------------------

ICryptoTransform* TSymmetricAlgorithm::CreateEncryptor() {
  // The cast selects the overload with offsets. Encryptor and decryptor are the same object, so a
  // later CreateDecryptor also switches an interface obtained earlier.
  FTransformBlockMethod = static_cast<TTransformBlockMethod>(&TSymmetricAlgorithm::EncodeBuffer);
  return this;
}

ICryptoTransform* TSymmetricAlgorithm::CreateDecryptor() {
  FTransformBlockMethod = static_cast<TTransformBlockMethod>(&TSymmetricAlgorithm::DecodeBuffer);
  return this;
}

void TSymmetricAlgorithm::CheckTransformMethod() const {
  if (FTransformBlockMethod == nullptr) throw Exception(SNoTransformMethod);
}

void TSymmetricAlgorithm::TransformBlock(TBytes& Data, int32_t Offset, int32_t Count) {
  CheckArrayRange(Data.size(), Offset, Count);
  CheckTransformMethod();
  (this->*FTransformBlockMethod)(Data.data(), Offset, Count, Data.data(), Offset);
}

int32_t TSymmetricAlgorithm::TransformBlock(const uint8_t* InputBuffer, int32_t InputOffset,
                                            int32_t InputCount, uint8_t* OutputBuffer,
                                            int32_t OutputOffset) {
  CheckTransformMethod();
  (this->*FTransformBlockMethod)(InputBuffer, InputOffset, InputCount, OutputBuffer, OutputOffset);
  return InputCount;
}

void TSymmetricAlgorithm::TransformFinalBlock(TBytes& InputBuffer, int32_t InputOffset,
                                              int32_t InputCount) {
  // No padding is added and the chaining state is not reset; the final block is coded like the
  // others.
  TransformBlock(InputBuffer, InputOffset, InputCount);
}

}  // namespace nx
