// Shared objects, the piece chain of large values and blobs.
#include <cstring>

#include "core/MemData.h"

namespace nx {

namespace {

constexpr int SharedFreeLine = 10018;
constexpr int FromVariantLine = 10046;
constexpr int WriteOffsetLine = 10310;
constexpr int DefragNextLine = 10398;
constexpr int AllocPieceLine = 11034;
constexpr int DeletePieceLine = 11098;
constexpr int UseRollbackDataLine = 11417;
constexpr int NilDataLine = 11418;

// Content is moved between blobs in chunks of this size by Assign.
constexpr uint32_t AssignChunkSize = 65536;

// The owner tag of a chain: its address with the upper and lower halves
// combined, never 0 (which marks a piece outside any chain).
int32_t ChainTag(const void* Owner) noexcept {
  // Both halves count because 64-bit addresses can differ in either: 0x00007F1234567890 gives
  // 0x34567890 xor 0x00007F12 = 0x34560782. Where pointers have 32 bits the upper half is 0 and
  // the tag is the address itself.
  const auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Owner));
  const auto tag = static_cast<int32_t>(static_cast<uint32_t>(a ^ (a >> 32)));
  return tag != 0 ? tag : 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSharedObject
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TSharedObject, TRefCounted)

void TSharedObject::Free() {
  if (FRefCount <= 0)
    AssertFailed(ClassName() + ".Free RefCount = " + IntToStr(FRefCount), SMemDataSource,
                 SharedFreeLine);
  // The last reference deletes the object instead of counting down to 0, so no member may be
  // touched after this branch.
  if (FRefCount == 1)
    delete this;
  else
    --FRefCount;
}

void TSharedObject::CheckValid() const {
  if (FRefCount == 0) throw Exception(SInvalidSharedObject);
}

void* TSharedObject::GetGCHandle() noexcept {
  // The object serves as its own handle, set on first use. No reference is taken, so the handle
  // does not keep the object alive.
  if (!FGCHandle) FGCHandle = this;
  return FGCHandle;
}

Variant TSharedObject::ToVariant(TSharedObject* Obj) {
  // Decrementing directly instead of calling Free is enough here: the variant's reference and the
  // caller's make the count at least 2, so it cannot reach 0. A null Obj is passed on to the
  // variant as it is.
  Variant v = Variant::FromObject(Obj);
  // The variant took a reference of its own; the caller's is handed over.
  if (Obj) --Obj->FRefCount;
  return v;
}

// Empty and null variants give nullptr, as does an object variant holding no object. Any other
// variant type trips the assertion, and an object of a class outside TSharedObject raises the
// exception.
TSharedObject* TSharedObject::FromVariant(const Variant& Source) {
  const TVarType t = Source.VarType();
  if (t == varEmpty || t == varNull) return nullptr;
  if (t != varByRef) AssertFailed("Assertion failure", SMemDataSource, FromVariantLine);
  TRefCounted* obj = Source.AsObject();
  if (!obj) return nullptr;
  auto* shared = dynamic_cast<TSharedObject*>(obj);
  if (!shared) throw Exception(SInvalidSharedObject);
  return shared;
}

NX_DEFINE_CLASS(TVariantObject, TSharedObject)

// ---------------------------------------------------------------------------
// TNxBlobData: pieces
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxBlobData, TSharedObject)

TNxBlobData::TNxBlobData() : FTag(ChainTag(this)) {}

TNxBlobData::~TNxBlobData() {
  FreeChain(FFirstPiece);
}

void TNxBlobData::FreeChain(PPieceHeader Piece) noexcept {
  // The successor is read before the block is freed, since the link lives inside that block.
  // Nothing is unlinked, so the caller must drop its own pointer to the chain.
  while (Piece) {
    PPieceHeader next = Piece->Next;
    Marshal::FreeHGlobal(Piece);
    Piece = next;
  }
}

void TNxBlobData::AllocPiece(PPieceHeader& Piece, int32_t Size) {
  if (Size <= 0) AssertFailed("Assertion failure", SMemDataSource, AllocPieceLine);
  // Header and content share one block. The sum is formed in 64 bits so that a Size near the
  // 32-bit limit does not overflow when the header is added.
  Piece = static_cast<PPieceHeader>(
      Marshal::AllocHGlobal(int64_t{Size} + int64_t{sizeof(TPieceHeader)}));
  // A new piece belongs to no chain and has no content; its bytes are uninitialized until a caller
  // fills them and sets Used.
  Piece->Blob = 0;
  Piece->Size = Size;
  Piece->Used = 0;
  Piece->Prev = nullptr;
  Piece->Next = nullptr;
}

// Resizing may move the block, so the caller's pointer is updated through the reference and any
// other copy of it becomes stale. Size 0 frees the piece and leaves the pointer null.
void TNxBlobData::ReallocPiece(PPieceHeader& Piece, int32_t NewSize) {
  if (NewSize == 0) {
    FreePiece(Piece);
    Piece = nullptr;
    return;
  }
  if (NewSize == Piece->Size) return;
  auto* p = static_cast<PPieceHeader>(
      Marshal::ReallocHGlobal(Piece, int64_t{NewSize} + int64_t{sizeof(TPieceHeader)}));
  p->Size = NewSize;
  if (p->Used > NewSize) p->Used = NewSize;
  // A piece in a chain is still pointed to at its old address by its neighbours, or by FFirstPiece
  // when it has no predecessor. Those links must follow the move before the chain is walked again.
  if (p->Blob != 0) {
    if (p->Prev)
      p->Prev->Next = p;
    else
      FFirstPiece = p;
    if (p->Next) p->Next->Prev = p;
  }
  Piece = p;
}

void TNxBlobData::FreePiece(PPieceHeader Piece) {
  // A piece still in a chain is unlinked first, so the chain never keeps a pointer to freed
  // memory.
  if (Piece->Blob != 0) DeletePiece(Piece);
  Marshal::FreeHGlobal(Piece);
}

void TNxBlobData::AppendPiece(PPieceHeader Piece) {
  PPieceHeader last = FFirstPiece;
  while (last && last->Next) last = last->Next;
  AppendAfter(last, Piece);
}

void TNxBlobData::AppendAfter(PPieceHeader Last, PPieceHeader Piece) noexcept {
  // The tag marks the piece as a member of this chain; DeletePiece refuses a piece carrying
  // another tag. Last must be the current tail, or null for an empty chain, because Next is cut
  // here.
  Piece->Blob = FTag;
  Piece->Prev = Last;
  Piece->Next = nullptr;
  if (Last)
    Last->Next = Piece;
  else
    FFirstPiece = Piece;
}

void TNxBlobData::DeletePiece(PPieceHeader Piece) {
  if (Piece->Blob != FTag) AssertFailed("Assertion failure", SMemDataSource, DeletePieceLine);
  if (Piece->Prev)
    Piece->Prev->Next = Piece->Next;
  else
    FFirstPiece = Piece->Next;
  if (Piece->Next) Piece->Next->Prev = Piece->Prev;
  Piece->Prev = nullptr;
  Piece->Next = nullptr;
  Piece->Blob = 0;
}

void TNxBlobData::CompressPiece(PPieceHeader& Piece) {
  // An empty piece has Used 0, so this frees it and sets the caller's pointer to null.
  if (Piece->Used < Piece->Size) ReallocPiece(Piece, Piece->Used);
}

// ---------------------------------------------------------------------------
// TNxBlobData: content
// ---------------------------------------------------------------------------

uint32_t TNxBlobData::GetSize() const {
  uint32_t size = 0;
  // The length is not stored but summed over the pieces on each call. Only Used counts; spare room
  // does not.
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) size += static_cast<uint32_t>(p->Used);
  return size;
}

void TNxBlobData::SetSize(uint32_t Value) {
  const uint32_t size = GetSize();
  if (Value < size) {
    Truncate(Value);
  } else if (Value > size) {
    PPieceHeader piece;
    AllocPiece(piece, static_cast<int32_t>(Value - size));
    // Growth adds one piece of exactly the missing length. It is zeroed because Used then declares
    // all of it content; growing from 100 to 160 appends 60 zero bytes.
    std::memset(PieceData(piece), 0, Value - size);
    piece->Used = piece->Size;
    AppendPiece(piece);
  }
}

void TNxBlobData::Clear() {
  Truncate(0);
  FIsNull = true;
}

void TNxBlobData::Truncate(uint32_t NewSize) {
  if (NewSize == 0) {
    // Only a cut to 0 releases memory. The null flag is left alone, which is what separates this
    // from Clear.
    FreeChain(std::exchange(FFirstPiece, nullptr));
    return;
  }
  uint64_t start = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
    // The old length is kept because start must advance by the original layout after Used is cut.
    // Pieces of 100, 100 and 100 bytes truncated to 150 become 100, 50 and 0, all still allocated.
    const int32_t used = p->Used;
    if (start + static_cast<uint64_t>(used) > NewSize)
      p->Used = start < NewSize ? static_cast<int32_t>(NewSize - start) : 0;
    start += static_cast<uint64_t>(used);
  }
}

uint32_t TNxBlobData::Read(uint32_t Position, uint32_t Count, void* Dest) const {
  if (!FFirstPiece) return 0;
  const uint32_t size = GetSize();
  if (Position > size) return 0;
  // A Count of 0 means everything up to the end. Comparing with size - Position instead of adding
  // Position and Count avoids 32-bit overflow, and the check above keeps the subtraction from
  // going below 0.
  if (Count == 0 || Count > size - Position) Count = size - Position;
  auto* dst = static_cast<uint8_t*>(Dest);
  const uint64_t end = uint64_t{Position} + Count;
  uint64_t start = 0;
  uint64_t pos = Position;
  for (PPieceHeader p = FFirstPiece; p && pos < end; p = p->Next) {
    const uint64_t pieceEnd = start + static_cast<uint64_t>(p->Used);
    // Pieces wholly before pos are skipped. With pieces of 100 and 50 bytes, reading 30 bytes at
    // 90 takes 10 from the first and 20 from the second.
    if (pos < pieceEnd) {
      const uint64_t n = std::min(pieceEnd, end) - pos;
      std::memcpy(dst, PieceData(p) + (pos - start), n);
      dst += n;
      pos += n;
    }
    start = pieceEnd;
  }
  return static_cast<uint32_t>(pos - Position);
}

void TNxBlobData::Write(uint32_t Position, uint32_t Count, const void* Source) {
  // Even a write of no bytes ends the null state, so an empty value can be told from a null one.
  FIsNull = false;
  if (Count == 0) return;
  const uint32_t size = GetSize();
  // A position behind the end is pulled back to it, so a write never leaves a gap of undefined
  // bytes.
  if (Position > size) Position = size;
  // Pieces up to the last one with content cover only their content, so
  // that content is overwritten in place and never shifted; from that piece
  // on a piece's spare room takes new bytes.
  PPieceHeader lastWithContent = nullptr;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next)
    if (p->Used > 0) lastWithContent = p;
  bool spareRoomUsable = lastWithContent == nullptr;

  const auto* src = static_cast<const uint8_t*>(Source);
  const uint64_t end = uint64_t{Position} + Count;
  uint64_t pos = Position;
  uint64_t start = 0;
  PPieceHeader piece = FFirstPiece;
  PPieceHeader last = nullptr;
  while (pos < end) {
    if (!piece) {
      // New pieces are no larger than the write's Count, so a small write gets no spare room,
      // while a write above the piece limit is spread over several pieces.
      AllocPiece(piece, static_cast<int32_t>(
                            std::min<int64_t>(Count, std::max(FLargePieceSize, FPieceSize))));
      AppendAfter(last, piece);
      spareRoomUsable = true;
    }
    if (piece == lastWithContent) spareRoomUsable = true;
    // Take two pieces of size 100 holding 60 and 40 bytes, and 50 bytes written at 80. The first
    // covers only its 60 and is skipped; in the second the offset is 20, all 50 fit, and Used
    // grows to 70, for a total of 130.
    const uint64_t cover = static_cast<uint64_t>(spareRoomUsable ? piece->Size : piece->Used);
    if (pos < start + cover) {
      const uint64_t d = pos - start;
      if (d > static_cast<uint64_t>(piece->Used))
        AssertFailed("Assertion failure", SMemDataSource, WriteOffsetLine);
      const uint64_t n = std::min(end - pos, cover - d);
      std::memcpy(PieceData(piece) + d, src, n);
      src += n;
      pos += n;
      if (d + n > static_cast<uint64_t>(piece->Used)) piece->Used = static_cast<int32_t>(d + n);
    }
    start += static_cast<uint64_t>(piece->Used);
    last = piece;
    piece = piece->Next;
  }
}

void TNxBlobData::Compress() {
  PPieceHeader piece = FFirstPiece;
  while (piece) {
    // The successor is fetched first because CompressPiece may free this piece or move it.
    PPieceHeader next = piece->Next;
    CompressPiece(piece);
    piece = next;
  }
}

void TNxBlobData::Defrag(int32_t MinPieceSize) {
  if (!FFirstPiece) return;
  int64_t rest = GetSize();
  int64_t minSize = MinPieceSize;
  // A minimum of 0, or one above the content length, asks for a single piece holding everything.
  if (minSize == 0 || minSize > rest) minSize = rest;

  PPieceHeader piece = FFirstPiece;
  while (piece) {
    if (piece->Used == 0) {
      PPieceHeader next = piece->Next;
      FreePiece(piece);
      piece = next;
      continue;
    }
    // A piece below the minimum is accepted when it holds all the remaining content, since nothing
    // behind it could fill it up.
    if (piece->Used >= minSize || piece->Used == rest) {
      rest -= piece->Used;
      piece = piece->Next;
      continue;
    }
    // The first piece too small while more content follows: the content
    // behind it moves forward into it and the pieces after it.
    PPieceHeader dest = piece;
    // Used is below minSize here, so resizing cannot cut content even where the piece was
    // allocated larger. With a minimum of 25, contents of 10, 20 and 30 bytes end up as 25, 25 and
    // 10.
    ReallocPiece(dest, static_cast<int32_t>(minSize));
    int32_t written = dest->Used;
    for (PPieceHeader src = dest->Next; src; src = src->Next) {
      const int32_t srcUsed = src->Used;
      int32_t srcOfs = 0;
      while (srcOfs < srcUsed) {
        if (written == dest->Size) {
          dest->Used = written;
          PPieceHeader next = dest->Next;
          if (!next) AssertFailed("Assertion failure", SMemDataSource, DefragNextLine);
          if (next->Size < minSize) {
            // The next target can be the very piece being read. If resizing moves it, src must
            // follow, or the rest of its content would be read from the old block.
            const bool isSource = next == src;
            ReallocPiece(next, static_cast<int32_t>(minSize));
            if (isSource) src = next;
          }
          dest = next;
          written = 0;
        }
        const int32_t n = std::min(srcUsed - srcOfs, dest->Size - written);
        // Source and target can be the same piece, with its tail moving to its front, so the
        // ranges may overlap and memcpy would not do.
        std::memmove(PieceData(dest) + written, PieceData(src) + srcOfs, static_cast<size_t>(n));
        written += n;
        srcOfs += n;
      }
    }
    dest->Used = written;
    while (dest->Next) FreePiece(dest->Next);
    return;
  }
}

void TNxBlobData::CopyTo(TNxBlobData& Dest) {
  // Dest receives the existing pieces and this object keeps a new copy packed into one piece. Dest
  // must be a different object, since its content is dropped first.
  Dest.Truncate(0);
  Dest.FIsNull = FIsNull;
  if (!FFirstPiece) return;
  PPieceHeader copy = nullptr;
  if (const uint32_t size = GetSize(); size > 0) {
    // The copy is built before the pieces are handed over, so a failed allocation leaves this
    // object's content in place.
    AllocPiece(copy, static_cast<int32_t>(size));
    Read(0, size, PieceData(copy));
    copy->Used = copy->Size;
  }
  // The pieces need the new owner's tag, or Dest's later DeletePiece calls would fail their check.
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) p->Blob = Dest.FTag;
  Dest.FFirstPiece = std::exchange(FFirstPiece, nullptr);
  if (copy) AppendPiece(copy);
}

// ---------------------------------------------------------------------------
// TBlob
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TBlob, TSharedObject)

TBlob::TBlob(bool IsUnicode) : FData(TBlob::CreateBlobData()), FIsUnicode(IsUnicode) {}

TBlob::~TBlob() {
  FTest = 0;
}

void TBlob::CheckValid() const {
  if (FTest != BlobTestValid) throw Exception(SInvalidBlob);
}

TRefPtr<TBlob> TBlob::CreateClone() const {
  return NewShared<TBlob>(FIsUnicode);
}

TRefPtr<TNxBlobData> TBlob::CreateBlobData() const {
  return NewShared<TNxBlobData>();
}

TRefPtr<TBlob> TBlob::Clone(bool FromRollback, bool CloneData) {
  TRefPtr<TBlob> clone = CreateClone();
  // FromRollback takes precedence over CloneData; with neither set the clone stays empty. The
  // switch is put back to its earlier state on both paths, so an exception does not leave this
  // blob showing its rollback content.
  if (FromRollback) {
    const bool wasOn = GetUseRollback();
    SetUseRollback(true);
    try {
      clone->CloneBlobData(*this);
    } catch (...) {
      SetUseRollback(wasOn);
      throw;
    }
    SetUseRollback(wasOn);
  } else if (CloneData) {
    clone->CloneBlobData(*this);
  }
  return clone;
}

void TBlob::SetData(TNxBlobData* Value) {
  if (Value == FData.Get()) return;
  if (GetUseRollback()) AssertFailed("Assertion failure", SMemDataSource, UseRollbackDataLine);
  if (!Value) AssertFailed("Assertion failure", SMemDataSource, NilDataLine);
  FData = TRefPtr<TNxBlobData>(Value);
}

void TBlob::SaveToRollback() {
  if (!FNeedRollback) throw Exception(SBlobNotCached);
  FRollback = CreateBlobData();
  // The rollback gets the original pieces and FData goes on with the packed copy, so later changes
  // do not touch the saved content.
  FData->CopyTo(*FRollback);
}

uint32_t TBlob::Read(uint32_t Position, uint32_t Count, void* Dest) {
  CheckValid();
  CheckValue();
  return FData->Read(Position, Count, Dest);
}

void TBlob::Write(uint32_t Position, uint32_t Count, const void* Source) {
  CheckValid();
  SaveRollbackWhenDue();
  FData->Write(Position, Count, Source);
}

void TBlob::Clear() {
  // A blob that is already null has no value to save for rollback; only pieces left in it are
  // released.
  if (IsNull()) {
    if (FData->FirstPiece()) FData->Clear();
    return;
  }
  SaveRollbackWhenDue();
  FData->Clear();
}

void TBlob::Truncate(uint32_t NewSize) {
  SaveRollbackWhenDue();
  FData->Truncate(NewSize);
}

bool TBlob::IsEmpty() {
  CheckValue();
  return FData->IsEmpty();
}

bool TBlob::IsNull() {
  CheckValue();
  return FData->IsNull();
}

void TBlob::AddCR() {
  CheckValid();
  CheckValue();
  SaveRollbackWhenDue();
  if (FIsUnicode)
    FData->AddCRUnicode();
  else
    FData->AddCRString();
}

void TBlob::RemoveCR() {
  CheckValid();
  CheckValue();
  SaveRollbackWhenDue();
  if (FIsUnicode)
    FData->RemoveCRUnicode();
  else
    FData->RemoveCRString();
}

void TBlob::Commit() {
  FRollback.Reset();
}

void TBlob::Cancel() {
  if (!FRollback) return;
  // The move also empties FRollback, so a second Cancel does nothing. Without a saved rollback the
  // current content stays.
  FData = std::move(FRollback);
}

void TBlob::SetUseRollback(bool Value) {
  if (Value) {
    // Switching on twice must do nothing, or the rollback data would replace the live data parked
    // in FStoredData. Without a rollback the switch stays off and callers see the current content.
    if (GetUseRollback() || !FRollback) return;
    FStoredData = std::move(FData);
    FData = FRollback;
  } else if (GetUseRollback()) {
    FData = std::move(FStoredData);
  }
}

NX_DEFINE_CLASS(TCompressedBlob, TBlob)

// ---------------------------------------------------------------------------
// TBlob: streams, files and copies
// ---------------------------------------------------------------------------

void TBlob::LoadFromStream(TStream& Stream) {
  // Clearing comes before the size check, so an empty stream leaves the blob null.
  Clear();
  const int64_t size = Stream.GetSize();
  if (size == 0) return;
  Stream.SetPosition(0);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::max(PieceSize(), 1)));
  uint32_t pos = 0;
  for (;;) {
    const int32_t n = Stream.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
    if (n <= 0) break;
    Write(pos, static_cast<uint32_t>(n), chunk.data());
    pos += static_cast<uint32_t>(n);
  }
}

void TBlob::SaveToStream(TStream& Stream) {
  Stream.SetSize(0);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::max(PieceSize(), 1)));
  uint32_t pos = 0;
  for (;;) {
    // The chunk has at least one byte because a Count of 0 would make Read deliver everything up
    // to the end into an empty buffer.
    const uint32_t n = Read(pos, static_cast<uint32_t>(chunk.size()), chunk.data());
    if (n == 0) break;
    Stream.WriteBuffer(chunk.data(), static_cast<int32_t>(n));
    pos += n;
  }
}

void TBlob::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TBlob::SaveToFile(const std::string& FileName) {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

void TBlob::Assign(TBlob& Source) {
  // Assigning a blob to itself must stop here, since Clear would destroy the content before it is
  // read.
  if (&Source == this) return;
  Clear();
  SetIsUnicode(Source.IsUnicode());
  std::vector<uint8_t> chunk(AssignChunkSize);
  uint32_t pos = 0;
  for (;;) {
    const uint32_t n = Source.Read(pos, AssignChunkSize, chunk.data());
    if (n == 0) break;
    Write(pos, n, chunk.data());
    pos += n;
  }
}

}  // namespace nx
