// The in-memory record store: data-type codes, the block manager that holds
// cached records, the string heap of out-of-record values, shared objects
// and large values (blobs).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/CLRClasses.h"
#include "platform/Classes.h"
#include "platform/SyncObjs.h"
#include "platform/Variants.h"

namespace nx {

// Source file named by this module's assertion failures.
inline constexpr const char* SMemDataSource = "Orvo/Common/Source/MemData";

// ---------------------------------------------------------------------------
// Data-type codes. Codes 41 and above behave like dcUnknown.
// ---------------------------------------------------------------------------
constexpr uint16_t dcUnknown = 0;              // no type
constexpr uint16_t dcAnsiText = 1;             // 8-bit text held in the record
constexpr uint16_t dcAnsiTextRef = 2;          // 8-bit text held in the string heap
constexpr uint16_t dcWideText = 3;             // UTF-16 text held in the record
constexpr uint16_t dcWideTextRef = 4;          // UTF-16 text held in the string heap
constexpr uint16_t dcReserved5 = 5;            // reserved text kind, not convertible
constexpr uint16_t dcReserved6 = 6;            // reserved text kind, not convertible
constexpr uint16_t dcInt8 = 7;                 // signed 8-bit integer in a 16-bit slot
constexpr uint16_t dcInt16 = 8;                // signed 16-bit integer
constexpr uint16_t dcInt32 = 9;                // signed 32-bit integer
constexpr uint16_t dcInt64 = 10;               // signed 64-bit integer
constexpr uint16_t dcUInt8 = 11;               // unsigned 8-bit integer in a 16-bit slot
constexpr uint16_t dcUInt16 = 12;              // unsigned 16-bit integer
constexpr uint16_t dcUInt32 = 13;              // unsigned 32-bit integer
constexpr uint16_t dcUInt64 = 14;              // unsigned 64-bit integer
constexpr uint16_t dcSingle = 15;              // 32-bit floating point
constexpr uint16_t dcDouble = 16;              // 64-bit floating point
constexpr uint16_t dcExtended = 17;            // platform extended floating point
constexpr uint16_t dcMoney = 18;               // double reported with the money subtype
constexpr uint16_t dcCurrency = 19;            // int64 scaled by 10 000
constexpr uint16_t dcFmtBcd = 20;              // 34-byte TBcd record
constexpr uint16_t dcDate = 21;                // date as a date-time double
constexpr uint16_t dcTime = 22;                // time of day as a date-time double
constexpr uint16_t dcDateTime = 23;            // date and time as a date-time double
constexpr uint16_t dcSqlTimeStamp = 24;        // TSQLTimeStamp record
constexpr uint16_t dcSqlTimeStampOffset = 25;  // TSQLTimeStampOffset record
constexpr uint16_t dcBoolean = 26;             // Boolean in a 16-bit slot
constexpr uint16_t dcFixedBytes = 27;          // fixed-length bytes held in the record
constexpr uint16_t dcVarBytes = 28;            // variable-length bytes held in the record
constexpr uint16_t dcReserved29 = 29;          // reserved, not convertible
constexpr uint16_t dcVarBytesRef = 30;         // variable-length bytes in the string heap
constexpr uint16_t dcBlob = 31;                // binary large value (TBlob)
constexpr uint16_t dcMemo = 32;                // 8-bit text large value (TBlob)
constexpr uint16_t dcWideMemo = 33;            // UTF-16 text large value (Unicode TBlob)
constexpr uint16_t dcVariant = 34;             // any variant value (TVariantObject)
constexpr uint16_t dcObject = 35;              // structured value described by an object type
constexpr uint16_t dcReference = 36;           // reference to a structured value
constexpr uint16_t dcArray = 37;               // array; elements are child fields
constexpr uint16_t dcNestedTable = 38;         // nested table
constexpr uint16_t dcGuidText = 39;            // GUID as 38 characters of 8-bit text
constexpr uint16_t dcCursor = 40;              // cursor (a result set as a value)

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

inline constexpr const char* SMemoryAllocRows = "Memory can't be allocated for %s rows, size of %s each";
inline constexpr const char* SInvalidSharedObject = "Invalid SharedObject";
inline constexpr const char* SInvalidBlob = "Invalid BLOB";
inline constexpr const char* SBlobNotCached = "Blob must be in cached mode";
inline constexpr const char* SInvalidBlobPosition = "Invalid BLOB position";
inline constexpr const char* SDisposeBufFailed = "DisposeBuf failed";
inline constexpr const char* SSmallTabFailed = "SmallTab in DisposeBuf failed";
inline constexpr const char* SAddRefStrFailed = "AddRefStr failed";

// ---------------------------------------------------------------------------
// Block manager
// ---------------------------------------------------------------------------

enum TItemStatus : uint8_t { isUnmodified, isUpdated, isAppended, isDeleted };
enum TUpdateRecAction : uint8_t {
  urFail,
  urAbort,
  urSkip,
  urRetry,
  urApplied,
  urNone,
  urSuspended
};
enum TItemFilterState : uint8_t { fsNotChecked, fsNotOmitted, fsOmitted };

// Item flags: free items and items in use.
constexpr uint8_t flFree = 0xDD;
constexpr uint8_t flUsed = 0xEE;

struct TBlockHeader;
struct TItemHeader;
using PBlockHeader = TBlockHeader*;
using PItemHeader = TItemHeader*;

#pragma pack(push, 1)
// A block: this header, then ItemCount items back to back.
struct TBlockHeader {
  uint16_t ItemCount;
  uint16_t UsedItems;
  PBlockHeader Prev;
  PBlockHeader Next;
};

// An item: this header, then RecordSize bytes of record. The block manager
// sets Block, Prev, Next and Flag; the record cache owns the rest.
struct TItemHeader {
  PBlockHeader Block;
  PItemHeader Prev;
  PItemHeader Next;
  PItemHeader Rollback;
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  int32_t Order;
  int32_t SavedOrder;
  uint8_t Flag;
  TItemFilterState FilterResult;
};
#pragma pack(pop)

// Hands out items (an item header and one record) carved from blocks of many
// items. A block goes back to the heap as soon as its last item is freed.
class TBlockManager : public TObject {
  NX_DECLARE_CLASS(TBlockManager)

 public:
  TBlockManager() = default;
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;
  ~TBlockManager() override { FreeAllBlocks(); }

  // A block for ItemCount items, contents uninitialised. A stand-alone block
  // is not put on the block list. Raises Exception "Memory can't be
  // allocated for %s rows, size of %s each" when the block would pass
  // 2147483647 bytes; nothing is allocated then.
  void AllocBlock(PBlockHeader& Block, uint16_t ItemCount, bool StandAloneBlock = false);
  // A new block for ItemCount items replaces Block; only the header (links)
  // is carried over.
  void ReAllocBlock(PBlockHeader& Block, uint16_t ItemCount);
  void FreeBlock(PBlockHeader Block, bool StandAloneBlock = false);
  void FreeAllBlocks();
  // A block of DefaultItemCount items, all put on the free list.
  void AddFreeBlock();

  void AllocItem(PItemHeader& Item);
  void FreeItem(PItemHeader Item);

  void PutRecord(PItemHeader Item, const void* Rec) const;
  void GetRecord(PItemHeader Item, void* Rec) const;
  static uint8_t* GetRecordPtr(PItemHeader Item) noexcept {
    return reinterpret_cast<uint8_t*>(Item) + sizeof(TItemHeader);
  }
  void CopyRecord(PItemHeader ItemSrc, PItemHeader ItemDest) const;

  // The Index-th item of a block (0-based).
  PItemHeader BlockItem(PBlockHeader Block, int32_t Index) const noexcept {
    return reinterpret_cast<PItemHeader>(
        reinterpret_cast<uint8_t*>(Block) + sizeof(TBlockHeader) +
        static_cast<size_t>(Index) * (sizeof(TItemHeader) + static_cast<size_t>(RecordSize)));
  }

  int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  uint16_t DefaultItemCount = 25;
};

// ---------------------------------------------------------------------------
// String heap
// ---------------------------------------------------------------------------

constexpr int32_t StrBlockSize = 16384;
constexpr int32_t StrBlockDataSize = StrBlockSize - 8;
// Size classes of 8 bytes each; larger buffers get memory of their own.
constexpr int32_t SmallSizeClasses = 250;
// Reference marks: a free buffer, and a buffer with one reference.
constexpr uint16_t RefMarkFree = 100;
constexpr uint16_t RefMarkOne = 101;

// Reference-counted buffers for values held outside the record buffer.
// A buffer is a 4-byte size field, a 2-byte reference mark, then the data;
// the address handed out is that of the data. Small buffers (up to 2000
// bytes, in 8-byte size classes) are carved from 16 KB blocks and dropped
// all at once by Clear; larger ones get memory of their own and are freed by
// DisposeBuf only.
class TStringHeap : public TObject {
  NX_DECLARE_CLASS(TStringHeap)

 public:
  TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;
  ~TStringHeap() override;

  // A buffer with one reference; nullptr for Size <= 0.
  void* NewBuf(int32_t Size);
  void DisposeBuf(void* Buf);
  void AddRef(void* Buf);
  void Clear();

  // Len + 1 bytes: Len bytes of Str and a zero byte (Len < 0: up to Str's
  // zero byte). nullptr for a nil Str.
  void* AllocStr(const char* Str, int32_t Len = -1);
  // As AllocStr without trailing blanks and zeros; Len becomes the bytes kept.
  void* AllocTrimmedStr(const char* Str, int32_t& Len);
  // 2 * Len + 2 bytes: Len UTF-16 units and a zero unit.
  void* AllocWideStr(const char16_t* Str, int32_t Len = -1);
  void* AllocTrimmedWideStr(const char16_t* Str, int32_t& Len);

  static bool UseSmallTabs(int32_t k) noexcept { return k <= SmallSizeClasses; }

  bool Empty() const noexcept { return FEmpty; }
  bool SysGetMem() const noexcept { return FSysGetMem; }
  bool ThreadSafety() const noexcept { return FThreadSafety; }
  void SetThreadSafety(bool Value);

  // The header fields of a buffer handed out by NewBuf.
  static int32_t BufSize(const void* Buf) noexcept {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(Buf) - 6, sizeof v);
    return v;
  }
  static uint16_t RefMark(const void* Buf) noexcept {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(Buf) - 2, sizeof v);
    return v;
  }

 private:
  void* NewBufLocked(int32_t Size);
  // A new current block whose link is the old one.
  void NewBlock();
  void PushFree(uint8_t* Buf, int32_t SizeClass) noexcept;

  void* FSmallTab[SmallSizeClasses + 1] = {};  // index = size class
  int32_t FFree = StrBlockDataSize;
  uint8_t* FRoot = nullptr;
  bool FEmpty = true;
  bool FSysGetMem = false;
  bool FThreadSafety = false;
  std::unique_ptr<TCriticalSection> FThreadSafetyCS;
};

// ---------------------------------------------------------------------------
// Shared objects
// ---------------------------------------------------------------------------

// Reference-counted base of the values that record slots and parameters hold
// by reference (blobs, variant holders, object types). The count is 1 after
// construction and is a plain counter: one thread uses an object at a time.
// Hold such objects in TRefPtr (created with NewShared).
//
// In a variant (by reference, 0x4000) an object holds one reference of the
// variant's own: ToVariant hands the caller's reference over to the
// variant, FromVariant adds none, and the variant gives it back when it is
// cleared or destroyed.
class TSharedObject : public TRefCounted {
  NX_DECLARE_CLASS(TSharedObject)

 public:
  TSharedObject() = default;
  ~TSharedObject() override { FRefCount = 0; }

  int32_t RefCount() const noexcept { return FRefCount; }
  void AddRef() override { ++FRefCount; }
  void Release() override { Free(); }
  // Destroys the object when this is its last reference, else drops one.
  // A count of 0 or less is an assertion failure and frees nothing.
  void Free();
  // Raises Exception "Invalid SharedObject" when the count is 0.
  void CheckValid() const;
  void* GetGCHandle() noexcept;
  void* GCHandle() const noexcept { return FGCHandle; }

  // A by-reference variant holding Obj; takes over the caller's reference.
  static Variant ToVariant(TSharedObject* Obj);
  // The object of a by-reference variant (no reference added); nullptr for
  // empty, null and nil. A variant of another kind is an assertion failure;
  // an object that is not a shared object raises "Invalid SharedObject".
  static TSharedObject* FromVariant(const Variant& Source);

  // Closes outside resources; nothing here.
  virtual void Disconnect() {}

 protected:
  int32_t FRefCount = 1;
  void* FGCHandle = nullptr;
};

// A new shared object, its construction reference adopted by the pointer.
template <class T, class... TArgs>
TRefPtr<T> NewShared(TArgs&&... Args) {
  return TRefPtr<T>::Adopt(new T(std::forward<TArgs>(Args)...));
}

// Holder of one variant value.
class TVariantObject : public TSharedObject {
  NX_DECLARE_CLASS(TVariantObject)

 public:
  TVariantObject() = default;
  const Variant& Value() const noexcept { return FValue; }
  void SetValue(const Variant& Value) { FValue = Value; }

 private:
  Variant FValue;
};

// ---------------------------------------------------------------------------
// Blob content
// ---------------------------------------------------------------------------

struct TPieceHeader;
using PPieceHeader = TPieceHeader*;

#pragma pack(push, 1)
// A piece: this header, then Size bytes of data of which Used are content.
struct TPieceHeader {
  int32_t Blob;  // owner tag; 0 while the piece is in no chain
  int32_t Size;
  int32_t Used;
  PPieceHeader Prev;
  PPieceHeader Next;
};
#pragma pack(pop)

// Pieces of these sizes take exactly 64 KB and 1088 KB of memory.
constexpr int32_t DefaultPieceSize = 65536 - static_cast<int32_t>(sizeof(TPieceHeader));
constexpr int32_t DefaultLargePieceSize = 1114112 - static_cast<int32_t>(sizeof(TPieceHeader));

inline uint8_t* PieceData(PPieceHeader Piece) noexcept {
  return reinterpret_cast<uint8_t*>(Piece) + sizeof(TPieceHeader);
}

// The content of a large value: the concatenation of the Used bytes of a
// chain of pieces. Positions and counts are byte counts.
class TNxBlobData : public TSharedObject {
  NX_DECLARE_CLASS(TNxBlobData)

 public:
  TNxBlobData();
  ~TNxBlobData() override;

  virtual uint32_t GetSize() const;
  virtual void SetSize(uint32_t Value);
  virtual void Clear();
  virtual void Truncate(uint32_t NewSize);
  // Bytes copied to Dest from Position; Count 0 reads to the end.
  virtual uint32_t Read(uint32_t Position, uint32_t Count, void* Dest) const;
  // Overwrites in place and appends; a Position beyond the end appends.
  virtual void Write(uint32_t Position, uint32_t Count, const void* Source);

  uint32_t GetDataSize() const { return GetSize(); }
  bool IsEmpty() const noexcept { return FFirstPiece == nullptr || FFirstPiece->Used == 0; }
  bool IsNull() const noexcept { return FIsNull && IsEmpty(); }

  // Trims every piece to its content; empty pieces go.
  void Compress();
  // Packs the content into pieces of at least MinPieceSize bytes (0: one).
  void Defrag(int32_t MinPieceSize = 0);
  // Dest gets this chain's pieces (and null state); this chain continues
  // with one compact copy of the content.
  void CopyTo(TNxBlobData& Dest);

  // Line ends: LF to CR LF and back, over bytes or UTF-16 units.
  void AddCRString();
  void RemoveCRString();
  void AddCRUnicode();
  void RemoveCRUnicode();

  // Sizes and positions between UTF-16 content and its 8-bit (ANSI) form.
  uint32_t GetSizeAnsi() const;
  uint32_t GetSizeUni() const;
  uint32_t TranslatePositionToAnsi(uint32_t Position) const;
  uint32_t TranslatePositionToUni(uint32_t Position) const;

  // Piece primitives.
  static void AllocPiece(PPieceHeader& Piece, int32_t Size);
  void ReallocPiece(PPieceHeader& Piece, int32_t NewSize);
  void FreePiece(PPieceHeader Piece);
  void AppendPiece(PPieceHeader Piece);
  void DeletePiece(PPieceHeader Piece);
  void CompressPiece(PPieceHeader& Piece);

  PPieceHeader FirstPiece() const noexcept { return FFirstPiece; }
  int32_t PieceSize() const noexcept { return FPieceSize; }
  void SetPieceSize(int32_t Value) noexcept { FPieceSize = Value; }
  int32_t LargePieceSize() const noexcept { return FLargePieceSize; }
  void SetLargePieceSize(int32_t Value) noexcept { FLargePieceSize = Value; }
  int32_t Tag() const noexcept { return FTag; }

 private:
  friend class TBlob;
  template <class TUnit, bool IsAdd, bool LastCRToPair>
  void ConvertLineEnds();
  // Links Piece after Last, the chain's last piece (nil: the chain is empty).
  void AppendAfter(PPieceHeader Last, PPieceHeader Piece) noexcept;
  // Frees every piece of a chain that is not (or no longer) this chain.
  static void FreeChain(PPieceHeader Piece) noexcept;

  PPieceHeader FFirstPiece = nullptr;
  int32_t FPieceSize = DefaultPieceSize;
  int32_t FLargePieceSize = DefaultLargePieceSize;
  int32_t FTag;
  bool FIsNull = true;
};

// ---------------------------------------------------------------------------
// Blobs
// ---------------------------------------------------------------------------

// A large value: content that several blobs may share, a Unicode flag, and
// an optional rollback copy of the content for cached editing.
class TBlob : public TSharedObject {
  NX_DECLARE_CLASS(TBlob)

 public:
  // The content object is a TNxBlobData; a subclass that keeps its content
  // in another class installs it with SetData in its own constructor.
  explicit TBlob(bool IsUnicode = false);
  ~TBlob() override;

  // Raises Exception "Invalid BLOB" for a blob that is being destroyed.
  void CheckValid() const;

  // A blob of this kind with the same Unicode flag: empty, sharing the
  // current content (CloneData) or sharing the rollback content.
  TRefPtr<TBlob> Clone(bool FromRollback = false, bool CloneData = true);
  void CloneBlobData(TBlob& Blob) { SetData(Blob.GetData()); }
  TNxBlobData* GetData() const noexcept { return FData.Get(); }
  void SetData(TNxBlobData* Value);
  PPieceHeader FirstPiece() const noexcept { return FData->FirstPiece(); }

  virtual TRefPtr<TBlob> CreateClone() const;
  virtual TRefPtr<TNxBlobData> CreateBlobData() const;
  // Loads content on demand in a subclass; nothing here.
  virtual void CheckValue() {}
  virtual void SaveToRollback();
  virtual uint32_t GetSize() const { return FData->GetSize(); }
  virtual void SetSize(uint32_t Value) { FData->SetSize(Value); }
  virtual void SetIsUnicode(bool Value);
  virtual uint32_t GetSizeAnsi();
  virtual uint32_t GetSizeUni();
  virtual void FreeBlob() {}
  virtual uint32_t Read(uint32_t Position, uint32_t Count, void* Dest);
  virtual void Write(uint32_t Position, uint32_t Count, const void* Source);
  virtual void Clear();
  virtual void Truncate(uint32_t NewSize);
  virtual void Defrag(int32_t MinPieceSize = 0) { FData->Defrag(MinPieceSize); }
  virtual void LoadFromStream(TStream& Stream);
  virtual void SaveToStream(TStream& Stream);
  virtual void Commit();
  virtual void Cancel();

  bool IsEmpty();
  bool IsNull();
  void Compress() { FData->Compress(); }
  void AddCR();
  void RemoveCR();
  uint32_t TranslatePositionToAnsi(uint32_t Position);
  uint32_t TranslatePositionToUni(uint32_t Position);

  void EnableRollback() noexcept { FNeedRollback = true; }
  bool RollbackEnabled() const noexcept { return FNeedRollback; }
  bool CanRollback() const noexcept { return static_cast<bool>(FRollback); }
  bool GetUseRollback() const noexcept { return static_cast<bool>(FStoredData); }
  void SetUseRollback(bool Value);
  bool UseRollback() const noexcept { return GetUseRollback(); }

  std::u16string AsWideString();
  void SetAsWideString(std::u16string_view Value);
  std::string AsAnsiString();
  void SetAsAnsiString(std::string_view Value);
  std::u16string AsString() { return AsWideString(); }
  void SetAsString(std::u16string_view Value) { SetAsWideString(Value); }
  TBytes AsBytes();
  void SetAsBytes(const void* Value, uint32_t Count);
  void SetAsBytes(const TBytes& Value) {
    SetAsBytes(Value.data(), static_cast<uint32_t>(Value.size()));
  }

  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  // Clear, Source's Unicode flag, then Source's content.
  void Assign(TBlob& Source);

  bool IsUnicode() const noexcept { return FIsUnicode; }
  uint32_t Size() const { return GetSize(); }
  int32_t PieceSize() const noexcept { return FData->PieceSize(); }
  void SetPieceSize(int32_t Value) noexcept { FData->SetPieceSize(Value); }
  int32_t LargePieceSize() const noexcept {
    return std::max(FData->LargePieceSize(), FData->PieceSize());
  }
  void SetLargePieceSize(int32_t Value) noexcept { FData->SetLargePieceSize(Value); }
  uint8_t Test() const noexcept { return FTest; }

 protected:
  // Saves the rollback before the first change, when rollback is enabled.
  void SaveRollbackWhenDue() {
    if (FNeedRollback && !FRollback) SaveToRollback();
  }

  TRefPtr<TNxBlobData> FData;
  TRefPtr<TNxBlobData> FRollback;
  TRefPtr<TNxBlobData> FStoredData;
  bool FIsUnicode;
  bool FNeedRollback = false;
  uint8_t FTest = BlobTestValid;

 private:
  static constexpr uint8_t BlobTestValid = 221;
};

// The blob class of the record store's blob fields.
class TCompressedBlob : public TBlob {
  NX_DECLARE_CLASS(TCompressedBlob)

 public:
  using TBlob::TBlob;
};

}  // namespace nx
