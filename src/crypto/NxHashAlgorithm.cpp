/*
 * Drives a digest through the virtual steps of the concrete class: HashCore absorbs bytes,
 * HashFinal pads and returns the digest, Initialize starts a message. Input comes in pieces
 * through TransformBlock and TransformFinalBlock, or whole through ComputeHash; both endings go
 * through Finish, which stores the result in FHashBlock.
 */
#include "crypto/NxHashAlgorithm.h"

#include <cstring>

#include "crypto/NxDECUtil.h"

namespace nx {

NX_DEFINE_CLASS_META(THashAlgorithm, TInterfacedObject, THashAlgorithmClass)

std::unique_ptr<THashAlgorithm> THashAlgorithmClass::Create() const {
  return CreateAs<THashAlgorithm>();
}

THashAlgorithm::~THashAlgorithm() { ProtectBuffer(FHashBlock.data(), FHashBlock.size()); }

void THashAlgorithm::Finish() {
  TBytes digest = HashFinal();
  // Wiped before the move below can release the old storage; HashFinal runs first, so if it
  // throws, the old digest stays.
  ProtectBuffer(FHashBlock.data(), FHashBlock.size());
  FHashBlock = std::move(digest);
}

TBytes THashAlgorithm::ComputeHash(const TBytes& Buffer) {
  return ComputeHash(Buffer.data(), 0, static_cast<int32_t>(Buffer.size()));
}

TBytes THashAlgorithm::ComputeHash(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  HashCore(Buffer, Offset, Count);
  Finish();
  // An override of Initialize must leave FHashBlock alone, as it is returned next.
  Initialize();
  return FHashBlock;
}

void THashAlgorithm::TransformBlock(const TBytes& Data, int32_t Offset, int32_t Count) {
  CheckArrayRange(Data.size(), Offset, Count);
  FState = 1;
  HashCore(Data.data(), Offset, Count);
}

int32_t THashAlgorithm::TransformBlock(const uint8_t* InputBuffer, int32_t InputOffset,
                                       int32_t InputCount, uint8_t* OutputBuffer,
                                       int32_t OutputOffset) {
  FState = 1;
  HashCore(InputBuffer, InputOffset, InputCount);
  // memmove allows overlap, such as 16 bytes going from offset 0 to offset 4 of one buffer.
  if (OutputBuffer != nullptr && InputCount > 0 &&
      (OutputBuffer != InputBuffer || OutputOffset != InputOffset))
    std::memmove(OutputBuffer + OutputOffset, InputBuffer + InputOffset, size_t(InputCount));
  return InputCount;
}

void THashAlgorithm::TransformFinalBlock(const TBytes& InputBuffer, int32_t InputOffset,
                                         int32_t InputCount) {
  CheckArrayRange(InputBuffer.size(), InputOffset, InputCount);
  HashCore(InputBuffer.data(), InputOffset, InputCount);
  Finish();
  FState = 0;
}

void THashAlgorithm::TransformFinalBlock(const uint8_t* InputBuffer, int32_t InputCount) {
  HashCore(InputBuffer, 0, InputCount);
  Finish();
  FState = 0;
}

}  // namespace nx
