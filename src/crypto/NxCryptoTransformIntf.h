// The transform interfaces of the hash and cipher families.
#pragma once

#include <cstdint>

#include "core/CLRClasses.h"

namespace nx {

// Reference-counting base of the transform interfaces. The implementing
// objects are TInterfacedObject descendants: hold them in TRefPtr, or in a
// unique_ptr when nobody takes an interface reference to them.
class ITransformBase {
 public:
  virtual int32_t AddRef() noexcept = 0;
  virtual int32_t Release() noexcept = 0;

 protected:
  ~ITransformBase() = default;
};

// A message digest.
class IHashTransform : public ITransformBase {
 public:
  // {2FA7F01B-FBAF-4357-A302-596DA966CD45}
  static constexpr const char* IID = "{2FA7F01B-FBAF-4357-A302-596DA966CD45}";

  // The digest of Buffer; the object is ready for the next message.
  virtual TBytes ComputeHash(const TBytes& Buffer) = 0;
  // The digest of Count bytes from Buffer + Offset.
  virtual TBytes ComputeHash(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Get_HashSize() = 0;

 protected:
  ~IHashTransform() = default;
};

// A cipher driven buffer by buffer, as an encryptor or a decryptor.
class ICryptoTransform : public ITransformBase {
 public:
  // Transforms Count bytes of Data from Offset in place.
  virtual void TransformBlock(TBytes& Data, int32_t Offset, int32_t Count) = 0;
  // Transforms InputCount bytes from InputBuffer + InputOffset to
  // OutputBuffer + OutputOffset; returns InputCount.
  virtual int32_t TransformBlock(const uint8_t* InputBuffer, int32_t InputOffset, int32_t InputCount,
                                 uint8_t* OutputBuffer, int32_t OutputOffset) = 0;
  // The last piece of a message, in place.
  virtual void TransformFinalBlock(TBytes& InputBuffer, int32_t InputOffset, int32_t InputCount) = 0;
  virtual void SetIV(const uint8_t* Value, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Get_OutputBlockSize() const = 0;

 protected:
  ~ICryptoTransform() = default;
};

// Raises ArgumentException unless Offset and Count lie within an array of
// Size bytes.
void CheckArrayRange(size_t Size, int32_t Offset, int32_t Count);

}  // namespace nx
