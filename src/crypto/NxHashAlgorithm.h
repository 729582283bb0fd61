// Base class of the message digests.
#pragma once

#include <cstdint>

#include "core/CLRClasses.h"
#include "crypto/NxCryptoTransformIntf.h"
#include "platform/Classes.h"

namespace nx {

// Class object of the digests: the class method GetHashSize.
class THashAlgorithmClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;
  // Digest size in bytes; 0 in the base.
  virtual int32_t GetHashSize() const noexcept { return 0; }
  std::unique_ptr<class THashAlgorithm> Create() const;
};

// Class object of a digest whose size is Size bytes.
template <int32_t Size, class ParentMeta>
class THashSizeClass : public ParentMeta {
 public:
  using ParentMeta::ParentMeta;
  int32_t GetHashSize() const noexcept override { return Size; }
};

// A message digest. Data goes in through TransformBlock and
// TransformFinalBlock (the caller calls Initialize before reusing the object
// after a final block) or ComputeHash (which reinitialises by itself).
class THashAlgorithm : public TInterfacedObject, public IHashTransform {
  NX_DECLARE_CLASS_META(THashAlgorithm, THashAlgorithmClass)

 public:
  THashAlgorithm() = default;
  ~THashAlgorithm() override;

  int32_t AddRef() noexcept override { return TInterfacedObject::AddRef(); }
  int32_t Release() noexcept override { return TInterfacedObject::Release(); }

  TBytes ComputeHash(const TBytes& Buffer) override;
  TBytes ComputeHash(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;

  void TransformBlock(const TBytes& Data, int32_t Offset, int32_t Count);
  // Hashes the input and copies it to OutputBuffer + OutputOffset when that
  // is another place; returns InputCount.
  int32_t TransformBlock(const uint8_t* InputBuffer, int32_t InputOffset, int32_t InputCount,
                         uint8_t* OutputBuffer, int32_t OutputOffset);
  void TransformFinalBlock(const TBytes& InputBuffer, int32_t InputOffset, int32_t InputCount);
  void TransformFinalBlock(const uint8_t* InputBuffer, int32_t InputCount);

  // The digest size of this object.
  int32_t Get_HashSize() override { return MetaClass().GetHashSize(); }
  int32_t HashSize() { return Get_HashSize(); }
  // The last digest produced.
  const TBytes& Hash() const noexcept { return FHashBlock; }

  // Starts a new message.
  virtual void Initialize() = 0;

 protected:
  // Absorbs Count bytes from Data + Offset; nothing for null Data or Count <= 0.
  virtual void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) = 0;
  // Pads, finishes and returns the digest.
  virtual TBytes HashFinal() = 0;

  TBytes FHashBlock;
  uint32_t FState = 0;  // 1 after TransformBlock, 0 after a final block

 private:
  // FHashBlock = HashFinal, the previous digest wiped.
  void Finish();
};

}  // namespace nx
