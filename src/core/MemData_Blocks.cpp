// The block manager of cached records and the string heap of values held
// outside the record buffer.
#include <cstring>
#include <mutex>
#include <new>

#include "core/MemData.h"
#include "core/MemData_Slots.h"

namespace nx {

using memdata_slots::LoadPtr;
using memdata_slots::StorePtr;

namespace {

// Lines named by the assertion failures.
constexpr int AllocItemLine = 9611;
constexpr int FreeItemLine = 9627;
constexpr int FreeBlockItemLine = 9636;
constexpr int ThreadSafetyLine = 9713;
constexpr int DisposeBufLine = 9952;
constexpr int SmallTabLine = 9957;
constexpr int AddRefStrLine = 9988;

// A buffer's header: the 4-byte size field and the 2-byte reference mark.
constexpr int32_t BufHeaderSize = 6;
// Fewer bytes than this cannot take the smallest buffer.
constexpr int32_t MinBufSpace = 8 + BufHeaderSize;
constexpr int32_t MaxSmallSize = SmallSizeClasses * 8;

// The size starts 6 bytes before the buffer and the reference mark 2 bytes before it, so the size
// may lie at an unaligned address; memcpy writes it without needing alignment.
void SetBufSize(uint8_t* Buf, int32_t Size) noexcept {
  std::memcpy(Buf - BufHeaderSize, &Size, sizeof Size);
}
void SetRefMark(uint8_t* Buf, uint16_t Mark) noexcept {
  std::memcpy(Buf - 2, &Mark, sizeof Mark);
}

// A buffer size that a 32-bit size field can hold; larger values cannot be
// allocated.
int32_t CheckedBufSize(int64_t Size) {
  // The limit leaves room for the header, so size plus header still fits in 32 bits. Callers
  // compute the size in 64 bits, so a huge length reaches this test without having wrapped.
  if (Size > INT32_MAX - BufHeaderSize) throw std::bad_alloc();
  return static_cast<int32_t>(Size);
}

// Takes the heap's lock for a scope when the heap has one.
class TOptionalLock {
 public:
  // A null section stands for a heap without thread safety; both ends of the scope then do
  // nothing.
  explicit TOptionalLock(TCriticalSection* CS) : FCS(CS) {
    if (FCS) FCS->Enter();
  }
  ~TOptionalLock() {
    if (FCS) FCS->Leave();
  }
  // A copy would leave the section twice for a single Enter.
  TOptionalLock(const TOptionalLock&) = delete;
  TOptionalLock& operator=(const TOptionalLock&) = delete;

 private:
  TCriticalSection* FCS;
};

}  // namespace

// ---------------------------------------------------------------------------
// TBlockManager
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TBlockManager, TObject)

void TBlockManager::AllocBlock(PBlockHeader& Block, uint16_t ItemCount, bool StandAloneBlock) {
  // Computed in 64 bits because the product can pass the 32-bit limit: 60000 records of 40000
  // bytes need more than 2.4 billion bytes and are refused before anything is allocated. The items
  // themselves are not initialised here; AddFreeBlock does that for its blocks.
  const int64_t size = int64_t{ItemCount} * (int64_t{RecordSize} + int64_t{sizeof(TItemHeader)}) +
                       int64_t{sizeof(TBlockHeader)};
  if (size > INT32_MAX)
    throw Exception(
        Format(SMemoryAllocRows, IntToStr(ItemCount).c_str(), IntToStr(RecordSize).c_str()));
  Block = static_cast<PBlockHeader>(Marshal::AllocHGlobal(size));
  Block->ItemCount = ItemCount;
  Block->UsedItems = 0;
  if (StandAloneBlock) {
    Block->Prev = nullptr;
    Block->Next = nullptr;
  } else {
    // The index entry is made before the block is linked, so a failure here leaves the list as it
    // was and the memory goes straight back.
    try {
      FBlockIndex.emplace(reinterpret_cast<const uint8_t*>(Block), Block);
    } catch (...) {
      Marshal::FreeHGlobal(Block);
      Block = nullptr;
      throw;
    }
    Block->Prev = nullptr;
    Block->Next = FirstBlock;
    if (FirstBlock) FirstBlock->Prev = Block;
    FirstBlock = Block;
  }
}

// Puts a new block in the old one's place in the list and frees the old one. Pointers into the old
// block are dangling afterwards; Block itself is updated for the caller.
void TBlockManager::ReAllocBlock(PBlockHeader& Block, uint16_t ItemCount) {
  PBlockHeader newBlock;
  AllocBlock(newBlock, ItemCount, true);
  const auto listed = FBlockIndex.find(reinterpret_cast<const uint8_t*>(Block));
  if (listed != FBlockIndex.end()) {
    // The new entry goes in before the old one is erased: if it throws, the old block is still
    // listed and indexed. A block that was not in the index stays out of it.
    try {
      FBlockIndex.emplace(reinterpret_cast<const uint8_t*>(newBlock), newBlock);
    } catch (...) {
      Marshal::FreeHGlobal(newBlock);
      throw;
    }
    FBlockIndex.erase(listed);
  }
  newBlock->Prev = Block->Prev;
  newBlock->Next = Block->Next;
  if (newBlock->Prev) newBlock->Prev->Next = newBlock;
  if (newBlock->Next) newBlock->Next->Prev = newBlock;
  if (FirstBlock == Block) FirstBlock = newBlock;
  Marshal::FreeHGlobal(Block);
  Block = newBlock;
}

// A stand-alone block was never indexed or linked, so the caller must pass the same flag it
// allocated the block with.
void TBlockManager::FreeBlock(PBlockHeader Block, bool StandAloneBlock) {
  if (!StandAloneBlock) {
    FBlockIndex.erase(reinterpret_cast<const uint8_t*>(Block));
    if (Block == FirstBlock) {
      FirstBlock = Block->Next;
      if (FirstBlock) FirstBlock->Prev = nullptr;
    } else {
      if (Block->Prev) Block->Prev->Next = Block->Next;
      if (Block->Next) Block->Next->Prev = Block->Prev;
    }
  }
  Marshal::FreeHGlobal(Block);
}

void TBlockManager::FreeAllBlocks() {
  while (FirstBlock) FreeBlock(FirstBlock);
  FirstFree = nullptr;
}

// Compares addresses only and reads nothing at P, so even a stale pointer can be asked about. With
// blocks at 1000 and 5000, P = 4000 finds 5000 as the first later start, steps back to 1000, and
// is then tested against that block's end. An address inside the block header gives null.
PBlockHeader TBlockManager::FindBlock(const void* P) const noexcept {
  const auto* p = static_cast<const uint8_t*>(P);
  // The last block starting at or before P; blocks never overlap.
  auto it = FBlockIndex.upper_bound(p);
  if (it == FBlockIndex.begin()) return nullptr;
  --it;
  PBlockHeader block = it->second;
  const auto* first = reinterpret_cast<const uint8_t*>(BlockItem(block, 0));
  // The end depends on the current RecordSize, which must therefore not change while blocks exist.
  const auto* end =
      first + (sizeof(TItemHeader) + static_cast<size_t>(RecordSize)) * block->ItemCount;
  return p >= first && p < end ? block : nullptr;
}

void TBlockManager::AddFreeBlock() {
  PBlockHeader block;
  AllocBlock(block, DefaultItemCount);
  // Each item is pushed at the head, so a block's items are handed out from the highest index
  // down.
  for (int32_t i = 0; i < DefaultItemCount; ++i) {
    PItemHeader item = BlockItem(block, i);
    item->Prev = nullptr;
    item->Next = FirstFree;
    item->Block = block;
    item->Flag = flFree;
    if (FirstFree) FirstFree->Prev = item;
    FirstFree = item;
  }
  block->UsedItems = 0;
}

// Pops the head of the free list, adding a block when the list is empty. The item's Next still
// points into the free list afterwards, so the caller has to set both links.
void TBlockManager::AllocItem(PItemHeader& Item) {
  if (!FirstFree) AddFreeBlock();
  Item = FirstFree;
  if (Item->Flag != flFree) AssertFailed("Assertion failure", SMemDataSource, AllocItemLine);
  Item->Flag = flUsed;
  FirstFree = Item->Next;
  if (FirstFree) FirstFree->Prev = nullptr;
  ++Item->Block->UsedItems;
}

// The item must already be out of the record list: its links are reused for the free list, or its
// memory vanishes with the block when it was the last one in use.
void TBlockManager::FreeItem(PItemHeader Item) {
  if (Item->Flag != flUsed) AssertFailed("Assertion failure", SMemDataSource, FreeItemLine);
  Item->Flag = flFree;
  PBlockHeader block = Item->Block;
  if (block->UsedItems > 1) {
    Item->Prev = nullptr;
    Item->Next = FirstFree;
    if (FirstFree) FirstFree->Prev = Item;
    FirstFree = Item;
    --block->UsedItems;
    return;
  }
  // The block's last item in use: its free items leave the free list and the
  // block goes back to the heap.
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    PItemHeader other = BlockItem(block, i);
    if (other == Item) continue;
    if (other->Flag != flFree) AssertFailed("Assertion failure", SMemDataSource, FreeBlockItemLine);
    if (other == FirstFree) {
      FirstFree = other->Next;
      if (FirstFree) FirstFree->Prev = nullptr;
    } else {
      if (other->Prev) other->Prev->Next = other->Next;
      if (other->Next) other->Next->Prev = other->Prev;
    }
  }
  FreeBlock(block);
}

// A plain byte copy: references to strings or blobs inside the record are copied as they are, and
// no reference mark changes.
void TBlockManager::PutRecord(PItemHeader Item, const void* Rec) const {
  std::memcpy(GetRecordPtr(Item), Rec, static_cast<size_t>(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader Item, void* Rec) const {
  std::memcpy(Rec, GetRecordPtr(Item), static_cast<size_t>(RecordSize));
}

void TBlockManager::CopyRecord(PItemHeader ItemSrc, PItemHeader ItemDest) const {
  // Memmove also covers the case where both items are the same one.
  std::memmove(GetRecordPtr(ItemDest), GetRecordPtr(ItemSrc), static_cast<size_t>(RecordSize));
}

// ---------------------------------------------------------------------------
// TStringHeap
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TStringHeap, TObject)

TStringHeap::TStringHeap() = default;

TStringHeap::~TStringHeap() {
  Clear();
}

// The lock is created and dropped here without being held, so the setting must change while no
// other thread is using the heap.
void TStringHeap::SetThreadSafety(bool Value) {
  if (Value == FThreadSafety) return;
  if (Value) {
    if (FThreadSafetyCS) AssertFailed("Assertion failure", SMemDataSource, ThreadSafetyLine);
    FThreadSafetyCS = std::make_unique<TCriticalSection>();
  } else {
    FThreadSafetyCS.reset();
  }
  FThreadSafety = Value;
}

// The first 8 bytes of a block link to the block before it, which is how Clear finds them all;
// buffers are cut from the bytes after that.
void TStringHeap::NewBlock() {
  auto* block = static_cast<uint8_t*>(Marshal::AllocHGlobal(StrBlockSize));
  StorePtr(block, FRoot);
  FRoot = block;
  FFree = StrBlockDataSize;
}

// A free buffer stores the link to the next one in its own first bytes. The smallest class has 8
// bytes, enough for a pointer.
void TStringHeap::PushFree(uint8_t* Buf, int32_t SizeClass) noexcept {
  StorePtr(Buf, FSmallTab[SizeClass]);
  FSmallTab[SizeClass] = Buf;
}

void* TStringHeap::NewBuf(int32_t Size) {
  if (Size <= 0) return nullptr;
  TOptionalLock lock(FThreadSafetyCS.get());
  return NewBufLocked(Size);
}

void* TStringHeap::NewBufLocked(int32_t Size) {
  FEmpty = false;
  // Rounds up to units of 8 bytes, and the unit count is the size class: 13 bytes give k = 2, a
  // 16-byte buffer that takes 22 bytes of the block with its header.
  const int32_t k = static_cast<int32_t>((int64_t{Size} + 7) / 8);
  uint8_t* buf;
  if (UseSmallTabs(k)) {
    // A buffer from the free list still has its size field, so only the mark is set.
    if (void* head = FSmallTab[k]) {
      buf = static_cast<uint8_t*>(head);
      FSmallTab[k] = LoadPtr(buf);
      SetRefMark(buf, RefMarkOne);
      return buf;
    }
    const int32_t bytes = k * 8;
    if (!FRoot) {
      NewBlock();
    } else if (FFree < bytes + BufHeaderSize) {
      // The rest of the block becomes a free buffer of its own class.
      const int32_t c = (FFree - BufHeaderSize) / 8;
      // With 30 bytes left and 46 needed, c is 3 and the rest becomes a free 24-byte buffer. At
      // least 14 bytes remain whenever this runs, because smaller rests are used up below, so c is
      // never 0.
      uint8_t* rest = FRoot + 8 + (StrBlockDataSize - FFree) + BufHeaderSize;
      SetBufSize(rest, c * 8);
      SetRefMark(rest, RefMarkFree);
      PushFree(rest, c);
      NewBlock();
    }
    buf = FRoot + 8 + (StrBlockDataSize - FFree) + BufHeaderSize;
    int32_t size = bytes;
    FFree -= bytes + BufHeaderSize;
    if (FFree < MinBufSpace) {
      // Too few bytes left for any buffer: whole units go to this one.
      const int32_t extra = FFree & ~7;
      if (size + extra <= MaxSmallSize) size += extra;
      NewBlock();
    }
    SetBufSize(buf, size);
  } else {
    buf =
        static_cast<uint8_t*>(Marshal::AllocHGlobal(int64_t{Size} + BufHeaderSize)) + BufHeaderSize;
    // The exact size is stored; DisposeBuf rounds it up the same way and so reaches the same
    // choice between free list and system memory.
    SetBufSize(buf, Size);
    // Tells TMemData::FreeData that some buffers lie outside the blocks and have to be disposed of
    // one by one.
    FSysGetMem = true;
  }
  SetRefMark(buf, RefMarkOne);
  return buf;
}

void TStringHeap::DisposeBuf(void* Buf) {
  if (!Buf) return;
  TOptionalLock lock(FThreadSafetyCS.get());
  auto* buf = static_cast<uint8_t*>(Buf);
  const uint16_t mark = RefMark(buf);
  if (mark <= RefMarkFree) AssertFailed(SDisposeBufFailed, SMemDataSource, DisposeBufLine);
  // The mark counts the holders: a buffer passed once to AddRef needs two calls here before it is
  // released.
  SetRefMark(buf, mark - 1);
  if (mark != RefMarkOne) return;
  const int32_t c = static_cast<int32_t>((int64_t{BufSize(buf)} + 7) / 8);
  if (c <= 0) AssertFailed(SSmallTabFailed, SMemDataSource, SmallTabLine);
  if (UseSmallTabs(c))
    PushFree(buf, c);
  else
    Marshal::FreeHGlobal(buf - BufHeaderSize);
}

void TStringHeap::AddRef(void* Buf) {
  if (!Buf) return;
  auto* buf = static_cast<uint8_t*>(Buf);
  const uint16_t mark = RefMark(buf);
  if (mark <= RefMarkFree) AssertFailed(SAddRefStrFailed, SMemDataSource, AddRefStrLine);
  SetRefMark(buf, mark + 1);
}

// Releases the blocks with every buffer in them, whatever their marks. Buffers with an allocation
// of their own are not reached and must be disposed of first.
void TStringHeap::Clear() {
  if (FEmpty) return;
  TOptionalLock lock(FThreadSafetyCS.get());
  while (FRoot) {
    uint8_t* prev = static_cast<uint8_t*>(LoadPtr(FRoot));
    Marshal::FreeHGlobal(FRoot);
    FRoot = prev;
  }
  FFree = StrBlockDataSize;
  // The free lists point into the released blocks and have to go with them.
  std::fill(std::begin(FSmallTab), std::end(FSmallTab), nullptr);
  FEmpty = true;
  FSysGetMem = false;
}

void* TStringHeap::AllocStr(const char* Str, int32_t Len) {
  if (!Str) return nullptr;
  if (Len < 0) Len = static_cast<int32_t>(std::strlen(Str));
  // The terminator makes the size at least 1, so an empty string still gets a buffer and NewBuf
  // does not return null for it.
  auto* buf = static_cast<char*>(NewBuf(CheckedBufSize(int64_t{Len} + 1)));
  std::memcpy(buf, Str, static_cast<size_t>(Len));
  buf[Len] = '\0';
  return buf;
}

// Len returns the trimmed length to the caller. A text of blanks only ends with Len 0 and an empty
// string, while a null Str gives null and leaves Len alone.
void* TStringHeap::AllocTrimmedStr(const char* Str, int32_t& Len) {
  if (!Str) return nullptr;
  if (Len < 0) Len = static_cast<int32_t>(std::strlen(Str));
  while (Len > 0 && (Str[Len - 1] == ' ' || Str[Len - 1] == '\0')) --Len;
  return AllocStr(Str, Len);
}

void* TStringHeap::AllocWideStr(const char16_t* Str, int32_t Len) {
  if (!Str) return nullptr;
  if (Len < 0) Len = static_cast<int32_t>(std::char_traits<char16_t>::length(Str));
  // Len counts UTF-16 units, so 5 units need 12 bytes with the terminator.
  auto* buf = static_cast<char16_t*>(NewBuf(CheckedBufSize(2 * int64_t{Len} + 2)));
  std::memcpy(buf, Str, 2 * static_cast<size_t>(Len));
  buf[Len] = u'\0';
  return buf;
}

void* TStringHeap::AllocTrimmedWideStr(const char16_t* Str, int32_t& Len) {
  if (!Str) return nullptr;
  if (Len < 0) Len = static_cast<int32_t>(std::char_traits<char16_t>::length(Str));
  while (Len > 0 && (Str[Len - 1] == u' ' || Str[Len - 1] == u'\0')) --Len;
  return AllocWideStr(Str, Len);
}

}  // namespace nx
