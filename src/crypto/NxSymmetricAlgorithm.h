// Base class of the block ciphers: key-length check, initialisation vector
// and chaining state, the ECB, CBC, CTR and GCM modes, buffer encryption and
// the ICryptoTransform face.
#pragma once

#include <cstdint>
#include <memory>

#include "core/CLRClasses.h"
#include "core/NxTypes.h"
#include "crypto/NxCryptoTransformIntf.h"
#include "platform/Classes.h"

namespace nx {

// Message texts of the cipher family.
inline constexpr const char* SInvalidKeySize =
    "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes";
inline constexpr const char* SNotInitialized = "%s is not initialized. Set Key first";
inline constexpr const char* SGCMBlockSize =
    "GCM supports only symmetric block ciphers whose block size is 128 bits";
inline constexpr const char* SInvalidIV = "Invalid Initialization Vector";
inline constexpr const char* SGCMModeRequired = "GCM mode must be used";
inline constexpr const char* SEncryptedDataCorrupt = "Encrypted data is corrupt";
inline constexpr const char* SECBWholeBlocks = "ECB mode needs data in whole blocks of %d bytes";
inline constexpr const char* SGCMNewIVRequired =
    "GCM mode needs a new Initialization Vector for every message";
inline constexpr const char* SNoTransformMethod =
    "No transform chosen: call CreateEncryptor or CreateDecryptor first";
inline constexpr const char* SInvalidDataSize = "Invalid data size %d";
inline constexpr const char* SStreamCipherECBOnly = "%s works only in ECB mode";

// Legal key lengths in bits: MinSize, MinSize + SkipSize, ... up to MaxSize.
class TKeySizes : public TObject {
 public:
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t SkipSize = 0;
};

enum TCipherMode : uint8_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmGCM = 3 };
enum TPaddingMode : uint8_t { pmNone = 0, pmPKCS7 = 1, pmZeros = 2 };

class TSymmetricAlgorithm;

// Class object of the ciphers: the class method GetContext.
class TSymmetricAlgorithmClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;
  // Block size and key-schedule size in bytes, legal key lengths in bits.
  virtual void GetContext(int32_t& BufSize, int32_t& UserSize, TKeySizes& KeySizes) const;
  std::unique_ptr<TSymmetricAlgorithm> Create() const;
};

// Class object of a cipher with the given sizes.
template <int32_t BufSize, int32_t UserSize, int32_t MinBits, int32_t MaxBits, int32_t SkipBits,
          class ParentMeta = TSymmetricAlgorithmClass>
class TCipherContextClass : public ParentMeta {
 public:
  using ParentMeta::ParentMeta;
  void GetContext(int32_t& Buf, int32_t& User, TKeySizes& KeySizes) const override {
    Buf = BufSize;
    User = UserSize;
    KeySizes.MinSize = MinBits;
    KeySizes.MaxSize = MaxBits;
    KeySizes.SkipSize = SkipBits;
  }
};

// A cipher adds its sizes (class object), key schedule (Init) and the
// transformation of one block (Encode, Decode). One object is used by one
// thread at a time. The key schedule, the vectors and the work blocks are
// wiped before every new key and at destruction.
class TSymmetricAlgorithm : public TInterfacedObject, public ICryptoTransform {
  NX_DECLARE_CLASS_META(TSymmetricAlgorithm, TSymmetricAlgorithmClass)

 public:
  ~TSymmetricAlgorithm() override;

  int32_t AddRef() noexcept override { return TInterfacedObject::AddRef(); }
  int32_t Release() noexcept override { return TInterfacedObject::Release(); }

  // Keys and vectors ---------------------------------------------------------

  // True when BitLength is one of the cipher's legal key lengths.
  bool ValidKeySize(int32_t BitLength) const noexcept;
  // Sets the key; the vector becomes all zero, so set the IV after the key.
  void SetKey(const TBytes& Value);
  // Sets Count bytes of vector from Value + Offset (in GCM mode: derives the
  // pre-counter block from them).
  void SetIV(const uint8_t* Value, int32_t Offset, int32_t Count) override;
  void SetIV(const TBytes& Value);
  // Zeroes vector, chaining block, tag and GHASH state.
  void ClearIV() noexcept;
  // A random key of KeySize bytes (and a random vector of BlockSize bytes)
  // from the operating system's random source.
  virtual void GenerateKey();
  virtual void GenerateIV();
  // Restarts CBC chaining at the vector.
  virtual void Done();
  // Wipes the key schedule, the vectors and the work blocks; not keyed after.
  virtual void Protect() noexcept;

  // Modes and GCM ------------------------------------------------------------

  TCipherMode Mode() const noexcept { return FMode; }
  void SetMode(TCipherMode Value);
  TPaddingMode Padding() const noexcept { return FPadding; }
  void SetPadding(TPaddingMode Value) noexcept { FPadding = Value; }
  const TBytes& AAD() const noexcept { return FAAD; }
  void SetAAD(const TBytes& Value) { FAAD = Value; }
  // The authentication tag of the last GCM operation.
  TBytes GetTag() const;
  TBytes Tag() const { return GetTag(); }
  // The tag that the next GCM decryption must match.
  void SetReceivedTag(const uint8_t* Value, int32_t Offset, int32_t Count);
  void SetReceivedTag(const TBytes& Value);

  // Properties ---------------------------------------------------------------

  bool Initialized() const noexcept { return FInitialized; }
  int32_t KeySize() const noexcept { return FKeySize; }
  int32_t BlockSize() const noexcept { return FBlockSize; }
  const TKeySizes& LegalKeySizes() const noexcept { return *FLegalKeySizes; }

  // Buffers ------------------------------------------------------------------

  // Copies DataSize bytes from Source to Dest (when they differ) and
  // encrypts or decrypts them there. The chaining state carries on to the
  // next call; in GCM mode every call is one message over AAD and the data.
  void EncodeBuffer(const void* Source, void* Dest, int32_t DataSize);
  void EncodeBuffer(const uint8_t* Source, int32_t SrcOffset, int32_t DataSize, uint8_t* Dest,
                    int32_t DstOffset);
  void DecodeBuffer(const void* Source, void* Dest, int32_t DataSize);
  void DecodeBuffer(const uint8_t* Source, int32_t SrcOffset, int32_t DataSize, uint8_t* Dest,
                    int32_t DstOffset);
  // Encrypts in place, then Done.
  void CodeBuffer(void* Buffer, int32_t BufferSize);

  // The transform face -------------------------------------------------------

  // Make this object an encryptor or a decryptor (whichever was asked last)
  // and return its own transform interface; it lives as long as the object.
  ICryptoTransform* CreateEncryptor();
  ICryptoTransform* CreateDecryptor();
  void TransformBlock(TBytes& Data, int32_t Offset, int32_t Count) override;
  int32_t TransformBlock(const uint8_t* InputBuffer, int32_t InputOffset, int32_t InputCount,
                         uint8_t* OutputBuffer, int32_t OutputOffset) override;
  void TransformFinalBlock(TBytes& InputBuffer, int32_t InputOffset, int32_t InputCount) override;
  int32_t Get_OutputBlockSize() const override { return FBlockSize; }

  // The cipher ---------------------------------------------------------------

  // Builds the key schedule from Key: InitBegin, the schedule, InitEnd(IV).
  // IV is BlockSize bytes, or null for the encryption of the zero block.
  virtual void Init(const TBytes& Key, const uint8_t* IV) = 0;
  // Encrypt or decrypt one block in place at Block + 4 * Offset.
  virtual void Encode(uint8_t* Block, int32_t Offset) = 0;
  virtual void Decode(uint8_t* Block, int32_t Offset) = 0;

 protected:
  // Sizes from the cipher's class object; a cipher passes its own.
  explicit TSymmetricAlgorithm(const TSymmetricAlgorithmClass& Class);

  // Wipes the state and checks a key of Size bytes.
  void InitBegin(int32_t Size);
  // Takes the vector and completes the keying.
  void InitEnd(const uint8_t* IV);
  // Codes the tail shorter than a block in ECB mode; only a stream cipher
  // (output block size 1) gets here, and it must override this.
  virtual void CodeECBTail(uint8_t* Data, int32_t Count);
  void CheckECBSize(int32_t Size) const;
  void CheckInitialized() const;

  void InitGCM();
  // Block = Block * H in GF(2^128).
  void GcmMulH(uint8_t* Block) const noexcept;

  using TTransformBlockMethod = void (TSymmetricAlgorithm::*)(const uint8_t*, int32_t, int32_t,
                                                              uint8_t*, int32_t);
  TTransformBlockMethod FTransformBlockMethod = nullptr;
  TCipherMode FMode = cmCBC;
  TPaddingMode FPadding = pmNone;
  std::unique_ptr<TKeySizes> FLegalKeySizes;
  int32_t FIntSize = 0;   // block size in 32-bit words
  TBytes FBuffer;         // work block
  TBytes FFeedback;       // chaining block
  TBytes FVector;         // vector; the counter in CTR and GCM
  TBytes FTag;            // GCM tag
  TBytes FGHASH;          // GHASH accumulator
  TBytes FAAD;
  TBytes FReceivedTag;
  bool FInitialized = false;
  bool FGcmMessageDone = false;    // a GCM message was encrypted since the last IV
  uint64_t FGcmPreCalc[16][2]{};   // i * H for the 4-bit values i: high, low half
  TCardinalArray FUser;            // the key schedule, FUserSize bytes
  int32_t FUserSize = 0;
  int32_t FKeySize = 0;
  int32_t FBlockSize = 0;

 private:
  void InternalEncodeBuffer(uint8_t* Data, int32_t Size);
  void InternalDecodeBuffer(uint8_t* Data, int32_t Size);
  void CodeCBCTail(uint8_t* Tail, int32_t Count);
  void CodeCTR(uint8_t* Data, int32_t Size);
  void CodeGCM(uint8_t* Data, int32_t Size);
  void ProcessGcmAAD();
  void GcmHashBytes(const uint8_t* Data, int32_t Size);
  void ProcessGcmLengths(int32_t Size);
  void CheckTransformMethod() const;
};

}  // namespace nx
