// The in-memory record store: data-type codes, field descriptors, object
// types, the record store with its record layout and field access, the block
// manager that holds cached records, the string heap of out-of-record
// values, shared objects and large values (blobs).
#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CLRClasses.h"
#include "core/MemUtils.h"
#include "core/NxParser.h"
#include "core/NxTypes.h"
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

inline constexpr const char* SMemoryAllocRows =
    "Memory can't be allocated for %s rows, size of %s each";
inline constexpr const char* SInvalidSharedObject = "Invalid SharedObject";
inline constexpr const char* SInvalidBlob = "Invalid BLOB";
inline constexpr const char* SBlobNotCached = "Blob must be in cached mode";
inline constexpr const char* SInvalidBlobPosition = "Invalid BLOB position";
inline constexpr const char* SDisposeBufFailed = "DisposeBuf failed";
inline constexpr const char* SSmallTabFailed = "SmallTab in DisposeBuf failed";
inline constexpr const char* SAddRefStrFailed = "AddRefStr failed";
inline constexpr const char* SFieldNotBlob = "Field is not BLOB";
inline constexpr const char* SIllegalFilter = "Illegal filter expression";
inline constexpr const char* SIllegalConstraint = "Illegal constraint expression";
inline constexpr const char* SIllegalAggregate = "Illegal aggregate expression";
inline constexpr const char* SIllegalInternalCalc = "Illegal internal calc expression";
inline constexpr const char* SCannotConvertType = "Cannot convert type";
inline constexpr const char* SInvalidVType = "Invalid VType";
inline constexpr const char* SInvalidDataSize = "Invalid data size";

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

// A set of the values of a small enumeration: one bit per value
// (bit = 1 shl ordinal).
template <class E>
class TSmallSet {
 public:
  constexpr TSmallSet() noexcept = default;
  constexpr TSmallSet(std::initializer_list<E> Items) noexcept {
    for (E e : Items) Include(e);
  }
  constexpr bool Contains(E e) const noexcept { return (FBits >> static_cast<unsigned>(e)) & 1u; }
  constexpr TSmallSet& Include(E e) noexcept {
    FBits |= static_cast<uint32_t>(1u << static_cast<unsigned>(e));
    return *this;
  }
  constexpr TSmallSet& Exclude(E e) noexcept {
    FBits &= ~static_cast<uint32_t>(1u << static_cast<unsigned>(e));
    return *this;
  }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr uint32_t Bits() const noexcept { return FBits; }
  constexpr TSmallSet operator+(TSmallSet Other) const noexcept {
    TSmallSet r;
    r.FBits = FBits | Other.FBits;
    return r;
  }
  constexpr TSmallSet operator-(TSmallSet Other) const noexcept {
    TSmallSet r;
    r.FBits = FBits & ~Other.FBits;
    return r;
  }
  constexpr bool operator==(const TSmallSet&) const noexcept = default;

 private:
  uint32_t FBits = 0;
};

// The record states that the cached-updates filter lets through.
using TItemTypes = TSmallSet<TItemStatus>;

// Options of value comparison: case-insensitive text, value 1 a key that
// must start value 2, value 1 contained in value 2 (result 0 or 1), text
// by code unit values, nulls after all other values.
enum TCompareOption : uint8_t {
  coCaseInsensitive,
  coPartialKey,
  coPartialCompare,
  coOrdinalCompare,
  coInvertNullOrder
};
using TCompareOptions = TSmallSet<TCompareOption>;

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

  // The block of the block list whose items span the address P, or nullptr
  // (stand-alone blocks are not on the list). O(log blocks).
  PBlockHeader FindBlock(const void* P) const noexcept;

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

 private:
  // The blocks of the block list by start address, kept in step with it.
  std::map<const uint8_t*, PBlockHeader, std::less<>> FBlockIndex;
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
  void SetValue(Variant Value) { FValue = std::move(Value); }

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

// ---------------------------------------------------------------------------
// Field descriptors
// ---------------------------------------------------------------------------

inline constexpr const char* SFieldNotFound = "Field %s not found";
inline constexpr const char* SAttributeNotFound = "Attribute %s not found";

// Field names compare without regard to letter case, in the user's locale.
inline int32_t CompareNames(std::u16string_view a, std::u16string_view b) {
  return AnsiStrICompWS(std::u16string(a).c_str(), std::u16string(b).c_str());
}

class TData;
class TFieldDesc;
class TObjectType;
class TCondition;
class TFilter;
class TExpressionNode;
class TFieldConstraint;

// The form of a date or time outside the record slot.
enum TDateFormat : uint8_t { dfMSecs, dfDateTime, dfTime, dfDate };

// How a sort column compares text: by the locale with or without case, or
// by code units.
enum TSortType : uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };

// The class object of the record stores: the class-level operations that
// size the slot of a data-type code and classify the codes. A record-store
// class that widens them derives its own class object from this one.
class TDataClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;

  // Bytes of a value of the code in a record buffer (DataLen: the field's
  // Length).
  virtual int32_t GetBufferSize(uint16_t DataType, int32_t DataLen) const;
  // Between the slot's date-time double at Buf and the outside form at Date.
  virtual void GetDateFromBuf(const void* Buf, void* Date, bool HasParent,
                              TDateFormat Format) const;
  virtual void PutDateToBuf(void* Buf, const void* Date, bool HasParent, TDateFormat Format) const;
  virtual bool IsBlobDataType(uint16_t DataType) const;
  virtual bool IsObjectDataType(uint16_t /*DataType*/) const { return false; }
  virtual bool IsSharedObjectDataType(uint16_t DataType) const {
    return IsBlobDataType(DataType) || IsObjectDataType(DataType);
  }
  virtual bool IsComplexDataType(uint16_t DataType) const;
  virtual bool HasValueLen(uint16_t DataType) const;
};
using TRecordSetClass = const TDataClass*;

enum TFieldDescKind : uint8_t { fdkData, fdkCached, fdkCalculated, fdkInternalCalc };

// The class object of the field descriptors: their virtual constructor.
class TFieldDescClass : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;
  std::unique_ptr<TFieldDesc> Create(TRecordSetClass RecordSetClass) const;
};
using TFieldDescType = const TFieldDescClass*;

// The description of one result column: its data-type code, its slot in the
// record buffer and its attributes.
class TFieldDesc : public TObject {
  NX_DECLARE_CLASS_META(TFieldDesc, TFieldDescClass)
  friend class TFieldDescClass;

 public:
  TFieldDesc() = default;
  explicit TFieldDesc(TRecordSetClass RecordSetClass) : FRecordSetClass(RecordSetClass) {}
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;
  ~TFieldDesc() override;

  virtual int32_t GetMapLength() const { return FLength; }
  virtual uint16_t GetMapDataType() const { return FDataType; }
  // Stores the code and the record-store class's classification of it.
  virtual void SetDataType(uint16_t Value);
  virtual void SetSubDataType(uint16_t Value) { FSubDataType = Value; }
  // Names, type, sizes, offsets, Required and FieldNo, then the source's
  // derived flags; nothing else.
  virtual void Assign(const TFieldDesc& FieldDesc);

  TRecordSetClass RecordSetClass() const noexcept { return FRecordSetClass; }
  uint16_t DataType() const noexcept { return FDataType; }
  uint16_t SubDataType() const noexcept { return FSubDataType; }
  uint16_t MapDataType() const { return GetMapDataType(); }
  int32_t MapLength() const { return GetMapLength(); }
  TObjectType* ObjectType() const noexcept { return FObjectType; }
  void SetObjectType(TObjectType* Value);
  TFieldDesc* ParentField() const noexcept { return FParentField; }
  void SetParentField(TFieldDesc* Value) noexcept {
    FParentField = Value;
    FHasParent = Value != nullptr;
  }
  bool Updateable() const noexcept { return FUpdateable; }
  void SetUpdateable(bool Value) noexcept { FUpdateable = Value; }
  TFieldConstraint* CustomConstraint() const noexcept { return FCustomConstraint; }
  void SetCustomConstraint(TFieldConstraint* Value) noexcept { FCustomConstraint = Value; }
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const std::u16string& ActualName() const noexcept { return FActualName; }
  void SetActualName(std::u16string Value) { FActualName = std::move(Value); }
  uint16_t Length() const noexcept { return FLength; }
  void SetLength(uint16_t Value) noexcept { FLength = Value; }
  uint16_t Scale() const noexcept { return FScale; }
  void SetScale(uint16_t Value) noexcept { FScale = Value; }
  uint16_t FieldNo() const noexcept { return FFieldNo; }
  void SetFieldNo(uint16_t Value) noexcept { FFieldNo = Value; }
  int32_t ActualFieldNo() const noexcept { return FActualFieldNo; }
  void SetActualFieldNo(int32_t Value) noexcept { FActualFieldNo = Value; }
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t Value) noexcept { FSize = Value; }
  int32_t Offset() const noexcept { return FOffset; }
  void SetOffset(int32_t Value) noexcept { FOffset = Value; }
  int32_t DataOffset() const noexcept { return FDataOffset; }
  void SetDataOffset(int32_t Value) noexcept { FDataOffset = Value; }
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  bool IsKey() const noexcept { return FIsKey; }
  void SetIsKey(bool Value) noexcept { FIsKey = Value; }
  bool Fixed() const noexcept { return FFixed; }
  void SetFixed(bool Value) noexcept { FFixed = Value; }
  bool Hidden() const noexcept { return FHidden; }
  void SetHidden(bool Value) noexcept { FHidden = Value; }
  bool HiddenObject() const noexcept { return FHiddenObject; }
  void SetHiddenObject(bool Value) noexcept { FHiddenObject = Value; }
  void* Handle() const noexcept { return FHandle; }
  void SetHandle(void* Value) noexcept { FHandle = Value; }
  bool Reserved() const noexcept { return FReserved; }
  void SetReserved(bool Value) noexcept { FReserved = Value; }
  TFieldDescKind FieldDescKind() const noexcept { return FFieldDescKind; }
  void SetFieldDescKind(TFieldDescKind Value) noexcept { FFieldDescKind = Value; }
  bool IsAutoIncrement() const noexcept { return FIsAutoIncrement; }
  void SetIsAutoIncrement(bool Value) noexcept { FIsAutoIncrement = Value; }
  bool IsBlob() const noexcept { return FIsBlob; }
  bool IsObject() const noexcept { return FIsObject; }
  bool IsSharedObject() const noexcept { return FIsSharedObject; }
  bool IsComplex() const noexcept { return FIsComplex; }
  bool HasValueLen() const noexcept { return FHasValueLen; }
  bool HasParent() const noexcept { return FHasParent; }

 protected:
  TRecordSetClass FRecordSetClass = nullptr;
  uint16_t FDataType = dcUnknown;
  uint16_t FSubDataType = 0;
  TObjectType* FObjectType = nullptr;
  TFieldDesc* FParentField = nullptr;
  bool FUpdateable = true;
  TFieldConstraint* FCustomConstraint = nullptr;
  std::u16string FName;
  std::u16string FActualName;
  uint16_t FLength = 0;
  uint16_t FScale = 0;
  uint16_t FFieldNo = 0;
  int32_t FActualFieldNo = -1;
  int32_t FSize = 0;
  int32_t FOffset = 0;
  int32_t FDataOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FIsKey = false;
  bool FFixed = false;
  bool FHidden = false;
  bool FHiddenObject = false;
  void* FHandle = nullptr;
  bool FReserved = false;
  TFieldDescKind FFieldDescKind = fdkData;
  bool FIsAutoIncrement = false;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasValueLen = false;
  bool FHasParent = false;
};

// The descriptors of a record store, owned, in creation (and layout) order.
class TFieldDescs : public TNxObjectList {
  NX_DECLARE_CLASS(TFieldDescs)

 public:
  TFieldDescs() = default;
  ~TFieldDescs() override = default;

  TFieldDesc* GetItems(int32_t Index) const { return static_cast<TFieldDesc*>(Get(Index)); }
  TFieldDesc* Items(int32_t Index) const { return GetItems(Index); }
  TFieldDesc* operator[](int32_t Index) const { return GetItems(Index); }
  // A top-level field by Name; else a child field by Name or any field by
  // ActualName (letter case ignored); nil when none.
  TFieldDesc* FindField(std::u16string_view Name) const;
  // FindField, raising Exception "Field %s not found" for nil.
  TFieldDesc* FieldByName(std::u16string_view Name) const;
  TFieldDesc* FieldByActualFieldNo(int32_t ActualFieldNo) const;
};

// ---------------------------------------------------------------------------
// Object types
// ---------------------------------------------------------------------------

// One attribute of an object type.
class TAttribute : public TObject {
  NX_DECLARE_CLASS(TAttribute)

 public:
  TAttribute() = default;
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;
  ~TAttribute() override;

  virtual std::u16string GetActualName() const { return FName; }
  virtual void SetActualName(std::u16string /*Value*/) {}

  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  uint16_t DataType() const noexcept { return FDataType; }
  void SetDataType(uint16_t Value) noexcept { FDataType = Value; }
  uint16_t SubDataType() const noexcept { return FSubDataType; }
  void SetSubDataType(uint16_t Value) noexcept { FSubDataType = Value; }
  uint16_t Length() const noexcept { return FLength; }
  void SetLength(uint16_t Value) noexcept { FLength = Value; }
  uint16_t Scale() const noexcept { return FScale; }
  void SetScale(uint16_t Value) noexcept { FScale = Value; }
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t Value) noexcept { FSize = Value; }
  int32_t DataSize() const noexcept { return FDataSize; }
  void SetDataSize(int32_t Value) noexcept { FDataSize = Value; }
  int32_t Offset() const noexcept { return FOffset; }
  void SetOffset(int32_t Value) noexcept { FOffset = Value; }
  int32_t IndicatorOffset() const noexcept { return FIndicatorOffset; }
  void SetIndicatorOffset(int32_t Value) noexcept { FIndicatorOffset = Value; }
  uint16_t AttributeNo() const noexcept { return FAttributeNo; }
  void SetAttributeNo(uint16_t Value) noexcept { FAttributeNo = Value; }
  TObjectType* ObjectType() const noexcept { return FObjectType; }
  void SetObjectType(TObjectType* Value);
  TObjectType* Owner() const noexcept { return FOwner; }
  void SetOwner(TObjectType* Value) noexcept { FOwner = Value; }
  bool Fixed() const noexcept { return FFixed; }
  void SetFixed(bool Value) noexcept { FFixed = Value; }

 protected:
  std::u16string FName;
  uint16_t FDataType = dcUnknown;
  uint16_t FSubDataType = 0;
  uint16_t FLength = 0;
  uint16_t FScale = 0;
  int32_t FSize = 0;
  int32_t FDataSize = 0;
  int32_t FOffset = 0;
  int32_t FIndicatorOffset = 0;
  uint16_t FAttributeNo = 0;
  TObjectType* FObjectType = nullptr;
  TObjectType* FOwner = nullptr;
  bool FFixed = false;
};

// One step of a parsed attribute path; the links of a chain own each other:
// freeing any link frees the whole chain.
class TAttributeChain : public TObject {
  NX_DECLARE_CLASS(TAttributeChain)

 public:
  // Appended after Prev when Prev is given. Index: the element index of an
  // array step, -1 for a named step.
  TAttributeChain(TAttribute* Attribute, TAttributeChain* Prev, int32_t Index);
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;
  ~TAttributeChain() override;

  TAttributeChain* First() noexcept;
  TAttributeChain* Last() noexcept;
  // The path from this link to the end: ADDR.STREET, PHONES[2].NUMBER.
  std::u16string GetAsString() const;
  std::u16string AsString() const { return GetAsString(); }

  TAttribute* Attribute() const noexcept { return FAttribute; }
  int32_t Index() const noexcept { return FIndex; }
  TAttributeChain* Prev() const noexcept { return FPrev; }
  TAttributeChain* Next() const noexcept { return FNext; }

 private:
  TAttribute* FAttribute;
  int32_t FIndex;
  TAttributeChain* FPrev = nullptr;
  TAttributeChain* FNext = nullptr;
};

// A named, reference-counted list of attributes describing structured values.
class TObjectType : public TSharedObject {
  NX_DECLARE_CLASS(TObjectType)

 public:
  TObjectType() = default;
  ~TObjectType() override;

  // The attribute at the end of an attribute path (ADDR.STREET,
  // PHONES[2].NUMBER), or nil when the path does not resolve.
  virtual TAttribute* FindAttribute(std::u16string_view Name) const;
  // FindAttribute, raising Exception "Attribute %s not found" for nil.
  TAttribute* GetAttribute(std::u16string_view Name) const;
  // The first link of the parsed path (the caller frees the chain).
  std::unique_ptr<TAttributeChain> GetAttributeChain(std::u16string_view Name) const;

  void ClearAttributes() { FAttributes.Clear(); }
  // Appends an attribute, owned by the type from then on.
  TAttribute* AddAttribute(std::unique_ptr<TAttribute> Attribute);
  TAttribute* GetAttributes(int32_t Index) const { return FAttributes.ItemAs<TAttribute>(Index); }
  TAttribute* Attributes(int32_t Index) const { return GetAttributes(Index); }
  int32_t GetAttributeCount() const noexcept { return FAttributes.Count(); }
  int32_t AttributeCount() const noexcept { return GetAttributeCount(); }

  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  uint16_t DataType() const noexcept { return FDataType; }
  void SetDataType(uint16_t Value) noexcept { FDataType = Value; }
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t Value) noexcept { FSize = Value; }

 protected:
  // The last link of the parsed path, or nil (a partial chain is freed).
  TAttributeChain* ParseAttribute(std::u16string_view Name) const;

  std::u16string FName;
  uint16_t FDataType = dcUnknown;
  int32_t FSize = 0;
  TNxObjectList FAttributes;
};

// Makes Holder hold one reference to Value (nil allowed), giving back the
// one it held; nothing changes when it holds Value already.
void HoldObjectType(TObjectType*& Holder, TObjectType* Value);

// ---------------------------------------------------------------------------
// Record store
// ---------------------------------------------------------------------------

// One entry of a record cache's index field list.
class TSortColumn : public TObject {
  NX_DECLARE_CLASS(TSortColumn)

 public:
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
  bool UseForRangeStart = false;
  bool UseForRangeEnd = false;
};

// A caller-supplied record test of the filter.
using TFilterFunc = std::function<bool(void* RecBuf)>;

// The separator between a duplicate field name and its number.
inline constexpr const char16_t* AliasSeparator = u"_";

// The object value in the slot of a structured (object-typed) field: the
// record store reads, writes and tests its child fields by attribute path
// (ADDR.STREET, PHONES[2]) through it. A buffer handed out with
// NativeBuffer False was allocated with Marshal::AllocHGlobal and is freed by
// the caller.
//
// The base holds one reference to its object type. Its reading gives no
// value (a nil buffer, blank), its writing does nothing, and the null tests
// raise the abstract-method error: a subclass gives them meaning.
class TDBObject : public TSharedObject {
  NX_DECLARE_CLASS(TDBObject)

 public:
  TDBObject() = default;
  ~TDBObject() override;

  virtual void SetObjectType(TObjectType* Value);
  virtual bool GetIsNull() const;
  // AttrLen is left as it was.
  virtual void GetAttributeValue(std::u16string_view Name, void*& AttrBuf, uint16_t& AttrLen,
                                 bool& IsBlank, bool& NativeBuffer);
  virtual void SetAttributeValue(std::u16string_view /*Name*/, const void* /*ValuePtr*/,
                                 uint16_t /*ValueLen*/) {}
  virtual bool Supported() const { return true; }
  virtual bool GetAttributeIsNull(std::u16string_view Name);

  TObjectType* ObjectType() const noexcept { return FObjectType; }
  bool IsNull() const { return GetIsNull(); }

 protected:
  TObjectType* FObjectType = nullptr;
};

using TOnModifyRecord = std::function<void()>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* Buffer, void* Source)>;

// What a cached update does to its origin, and sets of those.
enum TUpdateRecKind : uint8_t { ukUpdate, ukInsert, ukDelete };
using TUpdateRecKinds = std::bitset<3>;
// Raised for each record that cached updates apply; the handler sets Action.
using TOnApplyRecord =
    std::function<void(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem)>;

// A set of data-type codes 0 to 255.
using TFieldTypeSet = std::bitset<256>;

// A position in a record store. The record store itself uses only Order
// (the record number, -1 for no record); the record cache adds the item and
// the filling of the cache it belongs to.
struct TRecBookmark {
  int32_t RefreshIteration = 0;
  PItemHeader Item = nullptr;
  int32_t Order = -1;
};
using PRecBookmark = TRecBookmark*;

// Text copy that turns lone line feeds into CR LF pairs, stopping at a zero
// character or when Dest is full; Dest holds DestLen + 1 characters and gets
// a zero after the copy. Returns the characters written.
int32_t ExpandLineBreaks(const char* Source, int32_t SourceLen, char* Dest, int32_t DestLen);
int32_t ExpandLineBreaksW(const char16_t* Source, int32_t SourceLen, char16_t* Dest,
                          int32_t DestLen);
// Value rounded to Scale decimals, halves away from zero (unchanged when it
// already has no more decimals, or is too large or too small to round).
double SetScale(double Value, int32_t Scale);

// The record store: the field descriptors, the layout of a record buffer
// computed from them, and reading and writing of single field values in
// such buffers. It holds no records itself: subclasses store and navigate
// them.
//
// A record buffer: the data slots of the data fields in list order (a UTF-16
// text slot at an even offset), one null-indicator byte per descriptor (1:
// null), a pad byte to an even size; buffers that carry calculated fields
// have their slots and indicators after that.
//
// The constructor creates the store's own data objects; a subclass creates
// its additional ones in its own constructor. A subclass whose InternalClose
// or FreeData must run on destruction calls Close in its own destructor.
class TData : public TObject {
  NX_DECLARE_CLASS_META(TData, TDataClass)

 public:
  TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;
  ~TData() override;

  virtual void SetTrimFixedChar(bool Value) { FTrimFixedChar = Value; }
  virtual void SetTrimVarChar(bool Value) { FTrimVarChar = Value; }

 protected:
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool /*DisableInitFields*/) {}
  virtual void InternalClose() {}

 public:
  virtual void InitData();
  virtual void FreeData() { InitData(); }

 protected:
  virtual void CreateDataObjects();
  virtual void FreeDataObjects();
  virtual void CheckFetched(void* /*RecBuf*/, const TFieldDesc* /*Field*/) {}

 public:
  virtual void InitRecordSize();

 protected:
  virtual void CreateFieldDescs() {}

 public:
  virtual std::u16string GetArrayFieldName(const TObjectType* ObjectType, int32_t ItemIndex) const;
  virtual int32_t GetIndicatorItemSize() const { return 1; }
  virtual int32_t GetIndicatorSize() const { return GetIndicatorItemSize() * FFields->Count(); }
  // Reads a child field through the object value of its root field.
  virtual void* GetChildField(const TFieldDesc* Field, void* RecBuf, uint16_t& DataLen,
                              bool& IsBlank, bool& NativeBuffer);
  virtual bool GetChildFieldIsNull(const TFieldDesc* Field, void* RecBuf);
  virtual bool GetEOF() const { return FEOF; }
  virtual bool GetBOF() const { return FBOF; }
  virtual int32_t GetRecordCount() const { return FRecordCount; }
  virtual int32_t GetRecordNo() const { return -1; }
  virtual void SetRecordNo(int32_t /*Value*/) {}
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool IsFullReopen() const { return true; }
  virtual void Reopen();
  // True makes text values leave the store with CR LF line ends.
  virtual bool NeedConvertEOL() const { return false; }
  virtual TFieldDescType GetFieldDescType() const { return &TFieldDesc::StaticClass(); }
  virtual void InitFields();
  virtual void ExplicitInitFields() { InitFields(); }
  virtual void ClearFields();

 protected:
  virtual void InternalInitFieldDescs();

 public:
  // Reads a field into Dest in the field-data format; DestLen receives the
  // value length, IsBlank whether the field is null.
  virtual void GetField(const TFieldDesc* Field, void* RecBuf, void* Dest, uint16_t& DestLen,
                        bool NeedConvert, bool& IsBlank);
  virtual void GetFieldData(const TFieldDesc* Field, void* DataBuf, uint16_t& DataLen, void* Dest,
                            bool NeedConvert);
  virtual void* GetMappedDataBuf(const TFieldDesc* FieldDesc, void* DataBuf, uint16_t& DataLen,
                                 uint16_t& DataType, bool& HasParent, bool& IsFixed,
                                 bool& NativeBuffer);
  // Writes a value given in the field-data format; ValuePtr nil makes the
  // field null.
  virtual void PutField(const TFieldDesc* Field, void* RecBuf, void* ValuePtr, uint16_t ValueLen,
                        bool NeedConvert, bool IsDatabaseValue = false);
  virtual void PutFieldData(const TFieldDesc* Field, void* DataBuf, void* DataLenPtr,
                            void* ValuePtr, uint16_t ValueLen, bool NeedConvert,
                            bool IsDatabaseValue);
  virtual bool GetNull(const TFieldDesc* Field, void* RecBuf);
  // GetNull answered in place where a field (not a child) holds a value by
  // its indicator, the answer of GetNull without the call; every other case
  // asks GetNull.
  bool IsNull(const TFieldDesc* Field, void* RecBuf) {
    if (!Field->HasParent() && *IndicatorPtr(Field, RecBuf) != 1) return false;
    return GetNull(Field, RecBuf);
  }
  virtual void SetNull(const TFieldDesc* Field, void* RecBuf, bool Value);
  virtual bool GetChanged(const TFieldDesc* /*Field*/, void* /*RecBuf*/) { return false; }
  virtual void SetChanged(const TFieldDesc* /*Field*/, void* /*RecBuf*/, bool /*Value*/) {}

  // Record access, supplied by the stores that hold records.
  virtual void GetRecord(void* RecBuf) = 0;
  virtual void GetNextRecord(void* RecBuf) = 0;
  virtual void GetPriorRecord(void* RecBuf) = 0;
  virtual void PutRecord(void* RecBuf) = 0;
  virtual void AppendRecord(void* RecBuf) = 0;
  virtual void InsertRecord(void* RecBuf) = 0;
  virtual void UpdateRecord(void* RecBuf) = 0;
  virtual void DeleteRecord() = 0;

  // Field values as variants (every data-type code; a code without a
  // conversion raises EConvertError "Cannot convert type"). UseRollback reads
  // a blob as it was before the current edit.
  virtual void GetFieldAsVariant(const TFieldDesc* Field, void* RecBuf, Variant& Value,
                                 bool UseRollback = false);
  virtual void GetDataAsVariant(const void* DataBuf, uint16_t DataLen, uint16_t DataType,
                                uint16_t SubDataType, bool HasParent, bool IsFixed,
                                Variant& Value, bool UseRollback);
  // As GetFieldAsVariant through GetMappedFieldBuf; FlatRecBuf reads the heap
  // codes as their in-record twins.
  virtual void GetMappedFieldAsVariant(const TFieldDesc* Field, void* RecBuf, Variant& Value,
                                       bool UseRollback = false, bool FlatRecBuf = false);
  virtual void GetMappedDataAsVariant(const TFieldDesc* Field, void* DataBuf, uint16_t DataLen,
                                      Variant& Value, bool UseRollback = false,
                                      bool FlatRecBuf = false);
  // Null or Empty makes the field null; any other value is converted into
  // the slot and the field becomes not null. The field is marked changed.
  // IsDatabaseValue: the value comes from the server and is not rounded to
  // the field's scale.
  virtual void PutFieldAsVariant(const TFieldDesc* Field, void* RecBuf, const Variant& Value,
                                 bool IsDatabaseValue = false);
  // Converts Value into the slot format of DataType; Len limits texts and
  // byte values, Scale rounds floating-point values. A value that does not
  // fit the code raises; nothing is stored then.
  virtual void PutDataAsVariant(void* DataBuf, uint16_t* DataLenPtr, uint16_t DataType,
                                uint16_t Len, uint16_t Scale, bool HasParent,
                                const Variant& Value, bool IsDatabaseValue);

  // Whether some field's data-type code is in the set.
  bool HasFields(const TFieldTypeSet& FieldTypes) const;
  // True for a store whose columns depend on parameter values.
  virtual bool FieldListDependsOnParams() const { return false; }

  // Record buffers: RecordSize bytes, uninitialised. FreeRecBuf does not
  // release the complex values in the buffer (FreeComplexFields does).
  void* AllocRecBuf() const;
  void FreeRecBuf(void* RecBuf) const noexcept;
  // Zeroes a buffer with complex fields (every reference nil) and sets every
  // field that is not calculated null.
  virtual void InitRecord(void* RecBuf);
  void AppendBlankRecord();

  // Editing: RecBuf is the caller's edit buffer, read with GetRecord. Edit
  // gives the stored record private copies of the buffer's heap and variant
  // values; Post stores the buffer, commits its blobs and releases the old
  // record's values; Cancel drops the blobs' changes and releases the
  // buffer's values.
  virtual void EditRecord(void* RecBuf);
  virtual void PostRecord(void* RecBuf);
  virtual void CancelRecord(void* RecBuf);

  // Complex values (heap texts and bytes, blobs, variants) of a record
  // buffer. A buffer owns the references in it; a clone's buffers own none.
  // WithBlob False leaves blob fields alone.
  void CreateComplexFields(void* RecBuf, bool WithBlob);
  virtual void CreateComplexField(void* RecBuf, const TFieldDesc* Field);
  // One more reference to every complex value of a buffer copied byte for
  // byte; CreateBlob creates the objects that are missing.
  virtual void AddRefComplexFields(void* RecBuf, bool CreateBlob = false);
  void FreeComplexFields(void* RecBuf, bool WithBlob);
  virtual void FreeComplexField(void* RecBuf, const TFieldDesc* Field);
  // Private copies of the source's heap values and variants (not blobs).
  void CopyComplexFields(void* SourceRecBuf, void* DestRecBuf, bool WithBlob);
  virtual void CopyComplexField(void* SourceRecBuf, void* DestRecBuf, const TFieldDesc* Field);
  virtual void AddRef(void* /*RecBuf*/) {}
  virtual void ReleaseRef(void* /*RecBuf*/, bool /*IsResync*/, bool /*WithBlob*/) {}

  // Navigation and bookmarks; the record cache overrides them.
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(PRecBookmark Bookmark);
  virtual void SetToBookmark(PRecBookmark Bookmark);
  virtual bool BookmarkValid(PRecBookmark Bookmark);
  virtual int32_t CompareBookmarks(PRecBookmark Bookmark1, PRecBookmark Bookmark2);
  virtual bool NeedGetRecordAfterGotoBookmark() { return false; }

  // Cached updates; nothing to do in a store without a cache.
  virtual bool GetUpdatesPending() { return false; }
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasUpdatedOrDeletedRecords() { return false; }
  virtual void SetCacheRecBuf(void* /*NewBuf*/, void* /*OldBuf*/) {}
  virtual void ApplyUpdates(const TUpdateRecKinds& /*UpdateRecKinds*/) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void GetOldRecord(void* /*RecBuf*/) {}
  virtual void ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem);
  void DoAfterApplyUpdates();

  bool UpdatesPending() { return GetUpdatesPending(); }
  void SetOnAppend(TOnModifyRecord Value) { FOnAppend = std::move(Value); }
  void SetOnDelete(TOnModifyRecord Value) { FOnDelete = std::move(Value); }
  void SetOnUpdate(TOnModifyRecord Value) { FOnUpdate = std::move(Value); }
  void SetOnApplyRecord(TOnApplyRecord Value) { FOnApplyRecord = std::move(Value); }
  void SetOnCacheChanged(TOnModifyRecord Value) { FOnCacheChanged = std::move(Value); }
  void SetOnCacheApplied(TOnModifyRecord Value) { FOnCacheApplied = std::move(Value); }
  void SetOnCacheCanceled(TOnModifyRecord Value) { FOnCacheCanceled = std::move(Value); }
  void SetAfterApplyUpdates(TOnModifyRecord Value) { FAfterApplyUpdates = std::move(Value); }

 protected:
  // Raise OnAppend, OnDelete and OnUpdate, which write a change to the
  // record's origin.
  virtual void InternalAppend(void* /*RecBuf*/) {
    if (FOnAppend) FOnAppend();
  }
  virtual void InternalDelete() {
    if (FOnDelete) FOnDelete();
  }
  virtual void InternalUpdate(void* /*RecBuf*/) {
    if (FOnUpdate) FOnUpdate();
  }
  virtual void InternalCacheChanged() {
    if (FOnCacheChanged) FOnCacheChanged();
  }
  virtual void InternalCacheApplied() {
    if (FOnCacheApplied) FOnCacheApplied();
  }
  virtual void InternalCacheCanceled() {
    if (FOnCacheCanceled) FOnCacheCanceled();
  }

 public:

  void Open();
  void Close();
  void InitCalcDataSize();
  // A new descriptor of GetFieldDescType classified by this store's class.
  std::unique_ptr<TFieldDesc> CreateFieldDesc() const;
  TFieldDesc* FindField(std::u16string_view Name) const { return FFields->FindField(Name); }
  TFieldDesc* FieldByName(std::u16string_view Name) const { return FFields->FieldByName(Name); }
  static bool IsEqualDataType(const TFieldDesc* Field1, const TFieldDesc* Field2);

  // The value's address in the slot; DataLenPtr receives the address of the
  // value length, or nil for a code without one.
  void* GetDataBuf(void* RecBuf, const TFieldDesc* FieldDesc, void*& DataLenPtr) const;
  void* GetFieldBuf(void* RecBuf, const TFieldDesc* FieldDesc, uint16_t& DataLen, bool& IsBlank,
                    bool& NativeBuffer);
  void* GetMappedFieldBuf(void* RecBuf, const TFieldDesc* FieldDesc, uint16_t& DataLen,
                          uint16_t& DataType, bool& HasParent, bool& IsFixed, bool& IsBlank,
                          bool& NativeBuffer);
  bool GetNullByBlob(const TFieldDesc* Field, void* RecBuf);
  // The root field of a child field and the attribute path below it.
  void GetChildFieldInfo(const TFieldDesc* Field, const TFieldDesc*& RootField,
                         std::u16string& AttrName) const;
  void PutChildField(const TFieldDesc* Field, void* RecBuf, const void* ValuePtr,
                     uint16_t ValueLen);
  // The object reference in a field's slot.
  static TSharedObject* GetObjectRef(const TFieldDesc* Field, const void* RecBuf) noexcept {
    TSharedObject* obj;
    std::memcpy(&obj, static_cast<const uint8_t*>(RecBuf) + Field->DataOffset(), sizeof obj);
    return obj;
  }
  static void SetObjectRef(const TFieldDesc* Field, void* RecBuf, TSharedObject* Obj) noexcept {
    std::memcpy(static_cast<uint8_t*>(RecBuf) + Field->DataOffset(), &Obj, sizeof Obj);
  }

  // Blobs reached through a field's slot. Positions, counts and sizes are
  // in the caller's measure: bytes of UTF-16 text with TrueUnicode, bytes
  // of 8-bit text otherwise; FromRollback reads or sizes the blob's saved
  // state. The field forms raise Exception "Field is not BLOB" for a field
  // that is not a blob.
  TSharedObject* InternalGetObject(const TFieldDesc* Field, void* RecBuf);
  static TSharedObject* InternalGetObject(const void* DataBuf) noexcept {
    TSharedObject* obj;
    std::memcpy(&obj, DataBuf, sizeof obj);
    return obj;
  }
  TBlob* GetBlob(const TFieldDesc* Field, void* RecBuf);
  // Stores the reference only: no reference count changes.
  void SetBlob(const TFieldDesc* Field, void* RecBuf, TBlob* Blob);
  uint32_t ReadBlob(TBlob* Blob, uint32_t Position, uint32_t Count, void* Dest, bool FromRollback,
                    bool TrueUnicode);
  uint32_t ReadBlob(const TFieldDesc* Field, void* RecBuf, uint32_t Position, uint32_t Count,
                    void* Dest, bool FromRollback, bool TrueUnicode);
  void WriteBlob(TBlob* Blob, uint32_t Position, uint32_t Count, const void* Source,
                 bool TrueUnicode);
  // Also marks the field not null.
  void WriteBlob(const TFieldDesc* Field, void* RecBuf, uint32_t Position, uint32_t Count,
                 const void* Source, bool TrueUnicode);
  // The size applied, in the blob's own measure.
  uint32_t TruncateBlob(TBlob* Blob, uint32_t Size, bool TrueUnicode);
  // Truncating to 0 marks the field null.
  uint32_t TruncateBlob(const TFieldDesc* Field, void* RecBuf, uint32_t Size, bool TrueUnicode);
  uint32_t GetBlobSize(TBlob* Blob, bool FromRollback, bool TrueUnicode);
  // 0 for a null field.
  uint32_t GetBlobSize(const TFieldDesc* Field, void* RecBuf, bool FromRollback, bool TrueUnicode);
  void SetBlobSize(TBlob* Blob, uint32_t NewSize, bool FromRollback, bool TrueUnicode);
  // Also marks the field not null.
  void SetBlobSize(const TFieldDesc* Field, void* RecBuf, uint32_t NewSize, bool FromRollback,
                   bool TrueUnicode);

  // The filter text; an open store rebuilds its filter tree at once (a
  // syntax error propagates and leaves the text without a tree). A clone
  // shares its source's filter and ignores the setter.
  std::u16string GetFilterText() const;
  virtual void SetFilterText(const std::u16string& Value);
  std::u16string FilterText() const { return GetFilterText(); }
  // The filter's tree, or nil.
  TExpressionNode* GetFilterExpression() const noexcept;
  TExpressionNode* FilterExpression() const noexcept { return GetFilterExpression(); }
  TFilter* FilterCondition() const noexcept { return FFilterCondition.get(); }
  virtual void SetFilterItemTypes(TItemTypes Value) { FFilterItemTypes = Value; }
  TItemTypes FilterItemTypes() const noexcept { return FFilterItemTypes; }
  bool FilterCaseInsensitive() const noexcept { return FFilterCaseInsensitive; }
  void SetFilterCaseInsensitive(bool Value) noexcept { FFilterCaseInsensitive = Value; }
  bool FilterNoPartialCompare() const noexcept { return FFilterNoPartialCompare; }
  void SetFilterNoPartialCompare(bool Value) noexcept { FFilterNoPartialCompare = Value; }
  // Record and field constraints (owned; shared with clones).
  TNxObjectList& Constraints() const noexcept { return *FConstraints; }
  TNxObjectList& FieldConstraints() const noexcept { return *FFieldConstraints; }

  // Comparison of field values: negative when value 1 sorts first, 0 when
  // equal, positive when it sorts last. A value is the address of its bytes
  // in the record layout (for codes 2, 4, 30, 31-34: of the slot holding the
  // reference), its length (characters of text, bytes of binary data, 0
  // where a code has none) and its data-type code. Value 2 is a field's.
  virtual int32_t InternalCompareFieldValue(const void* ValuePtr1, int32_t ValueLen1,
                                            uint16_t ValueType1, const void* ValuePtr2,
                                            int32_t ValueLen2, uint16_t ValueType2, bool HasParent,
                                            bool IsFixed, TCompareOptions Options);
  // The given value against FieldDesc's value in RecBuf; nulls are the
  // caller's business.
  int32_t CompareFieldValue(const void* ValuePtr, uint16_t ValueLen, uint16_t ValueType,
                            const TFieldDesc* FieldDesc, void* RecBuf, TCompareOptions Options,
                            bool Mapped);
  // FieldDesc in RecBuf1 against RecBuf2; a null sorts first (last with
  // coInvertNullOrder).
  int32_t CompareFields(void* RecBuf1, void* RecBuf2, const TFieldDesc* FieldDesc,
                        TCompareOptions Options, bool Mapped);

  // Text and byte comparisons under the options; the locale comparisons
  // go through the user's collation.
  static int32_t InternalAnsiStrComp(const char* Str1, const char* Str2, TCompareOptions Options);
  static int32_t InternalAnsiCompareText(std::string_view S1, std::string_view S2,
                                         TCompareOptions Options);
  static int32_t InternalWStrComp(const std::u16string& S1, const std::u16string& S2,
                                  TCompareOptions Options);
  // Only the first Length (S1) characters of S2 count.
  static int32_t InternalWStrLComp(const std::u16string& S1, const std::u16string& S2,
                                   TCompareOptions Options);
  static int32_t CompareStrValues(const std::string& S1, const std::string& S2,
                                  TCompareOptions Options);
  static int32_t CompareWideStrValues(const std::u16string& S1, const std::u16string& S2,
                                      TCompareOptions Options);
  static int32_t CompareBinValues(const void* Value1, int32_t Len1, const void* Value2,
                                  int32_t Len2, TCompareOptions Options);

  // The comparison options of a sort column.
  virtual TCompareOptions GetSortOptions(const TSortColumn& SortColumn) const;

  // Evaluation of an expression tree over ExpressionRecBuf (a field
  // constraint reads the value being written instead of its field). Null
  // results are False unless a calculated field was null; CalcFieldUsed
  // turns True when a calculated field was read.
  Variant Eval(TExpressionNode* Node);
  Variant Eval(TExpressionNode* Node, bool& CalcFieldUsed);
  Variant Eval(TExpressionNode* Node, const TFieldDesc* ConstraintField, void* ValuePtr,
               uint16_t ValueLen);
  Variant Eval(TExpressionNode* Node, const TFieldDesc* ConstraintField, void* ValuePtr,
               uint16_t ValueLen, bool& CalcFieldUsed);
  // Raises the constraint's message when the value fails it.
  void CheckConstraint(const TFieldDesc* Field, void* RecBuf, void* ValuePtr, uint16_t ValueLen,
                       TFieldConstraint* FieldConstraint);
  // Raises the message of the first record constraint that RecBuf fails.
  void CheckConstraints(void* RecBuf, const TNxObjectList* Constraints);
  // Whether some filter hides records: cached updates, a filter function
  // or a filter expression.
  bool Filtered() const;
  // The filter changed: records are judged again (in a record cache).
  virtual void FilterUpdated() {}
  virtual void SetExpressionRecBuf(void* /*RecBuf*/) {}
  void* GetExpressionRecBuf() const noexcept { return ExpressionRecBuf; }
  void StartSearch() noexcept { FRecordSearch = true; }
  void EndSearch() noexcept { FRecordSearch = false; }
  void SetFilterFunc(TFilterFunc Value) { FFilterFunc = std::move(Value); }
  void SetFilterMDFunc(TFilterFunc Value) { FFilterMDFunc = std::move(Value); }
  void SetFilterRangeFunc(TFilterFunc Value) { FFilterRangeFunc = std::move(Value); }

  // Cached updates: switching them off cancels the pending ones; either
  // way deleted records are hidden.
  bool CachedUpdates() const noexcept { return FCachedUpdates; }
  void SetCachedUpdates(bool Value);
  bool LocalUpdate() const noexcept { return FLocalUpdate; }
  void SetLocalUpdate(bool Value) noexcept { FLocalUpdate = Value; }
  bool InCacheProcessing() const noexcept { return FInCacheProcessing; }
  void* NewCacheRecBuf() const noexcept { return FNewCacheRecBuf; }
  void* OldCacheRecBuf() const noexcept { return FOldCacheRecBuf; }

  // Clones: stores that share this one's field list, string heap,
  // constraints, filter and record layout.
  bool GetCloned() const noexcept { return FSourceData != nullptr; }
  bool Cloned() const noexcept { return GetCloned(); }
  TData* SourceData() const noexcept { return FSourceData; }
  // Closes this store, then (for a Source) shares Source's data objects.
  virtual void BindData(TData* Source);
  // Back to data objects of its own (empty); nothing for a store that is
  // not a clone.
  virtual void UnbindData();
  // Hands this store's data objects to Dest, which owns them from then on;
  // this store gets fresh ones.
  void MoveData(TData& Dest);
  void AddClonedData(TData* Item);
  void RemoveClonedData(TData* Item);
  int32_t ClonedDataCount() const noexcept {
    return FClonedDataList ? static_cast<int32_t>(FClonedDataList->size()) : 0;
  }
  void UpdateClonedData();
  void NotifyClonedData();
  // Closes the clones, last first, through their OnClose event when it is
  // assigned, else through Close; under the clone section.
  void CloseClonedData();
  // Enters the clone section and returns it (the caller leaves it); nil
  // when there are no clones.
  TCriticalSection* AcquireCloneSection();
  void SetOnClose(TOnModifyRecord Value) { FOnClose = std::move(Value); }

 protected:
  virtual void InternalUpdateClonedData();
  virtual void InternalNotifyClonedData() { InternalUpdateClonedData(); }

 private:
  int32_t CompareStrFieldValues(const void* ValuePtr1, int32_t ValueLen1, const void* ValuePtr2,
                                int32_t ValueLen2, uint16_t ValueType2, bool HasParent, bool Trim,
                                TCompareOptions Options);
  int32_t CompareWideStrFieldValues(const void* ValuePtr1, int32_t ValueLen1,
                                    const void* ValuePtr2, int32_t ValueLen2,
                                    uint16_t ValueType2, bool HasParent, bool Trim,
                                    TCompareOptions Options);

 public:
  bool Active() const noexcept { return FActive; }
  bool Prepared() const noexcept { return FPrepared; }
  bool Bof() const { return GetBOF(); }
  bool Eof() const { return GetEOF(); }
  void SetEof(bool Value) noexcept { FEOF = Value; }
  int32_t RecordSize() const noexcept { return FRecordSize; }
  int32_t CalcRecordSize() const noexcept { return FCalcRecordSize; }
  int32_t DataSize() const noexcept { return FDataSize; }
  int32_t CalcDataSize() const noexcept { return FCalcDataSize; }
  TStringHeap* StringHeap() const noexcept { return FStringHeap.get(); }
  int32_t RecordCount() const { return GetRecordCount(); }
  int32_t RecordNo() const { return GetRecordNo(); }
  TFieldDescs& Fields() const noexcept { return *FFields; }
  bool AutoInitFields() const noexcept { return FAutoInitFields; }
  void SetAutoInitFields(bool Value) noexcept { FAutoInitFields = Value; }
  bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
  bool TrimVarChar() const noexcept { return FTrimVarChar; }
  bool SetEmptyStrToNull() const noexcept { return FSetEmptyStrToNull; }
  void SetSetEmptyStrToNull(bool Value) noexcept { FSetEmptyStrToNull = Value; }
  bool RequireEmptyStrToNull() const noexcept { return FRequireEmptyStrToNull; }
  bool HasBlobFields() const noexcept { return FHasBlobFields; }
  bool HasComplexFields() const noexcept { return FHasComplexFields; }
  void SetOnFieldsChanged(TOnFieldsChanged Value) { FOnFieldsChanged = std::move(Value); }
  void SetOnGetCachedFields(TOnGetCachedFields Value) { FOnGetCachedFields = std::move(Value); }
  void SetOnGetCachedBuffer(TOnGetCachedBuffer Value) { FOnGetCachedBuffer = std::move(Value); }

 protected:
  // Gives duplicate and empty top-level names numbered aliases.
  void InitAliases();
  void CheckHasBlobFields();
  void CheckHasComplexFields();
  // The null-indicator byte of a field that is not a child.
  uint8_t* IndicatorPtr(const TFieldDesc* Field, void* RecBuf) const noexcept {
    const int32_t ofs = Field->FieldDescKind() == fdkCalculated
                            ? FRecordSize + FCalcDataSize + Field->ActualFieldNo() - 1
                            : FDataSize + Field->FieldNo() - 1;
    return static_cast<uint8_t*>(RecBuf) + ofs;
  }

  bool FActive = false;
  bool FPrepared = false;
  bool FAutoInitFields = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  TOnFieldsChanged FOnFieldsChanged;
  bool FHasBlobFields = false;
  bool FHasComplexFields = false;
  TOnGetCachedFields FOnGetCachedFields;
  TOnGetCachedBuffer FOnGetCachedBuffer;
  int32_t FDataSize = 0;
  int32_t FRecordSize = 0;
  int32_t FCalcDataSize = 0;
  int32_t FCalcRecordSize = 0;
  std::shared_ptr<TStringHeap> FStringHeap;
  bool FSetEmptyStrToNull = false;
  bool FRequireEmptyStrToNull = false;
  int32_t FRecordNoOffset = 0;
  int32_t FRecordCount = 0;
  bool FBOF = true;
  bool FEOF = true;
  std::shared_ptr<TFieldDescs> FFields;
  // Set while a posted record is compared with its previous state.
  bool FFilterUseRollBack = false;
  TOnModifyRecord FOnAppend;
  TOnModifyRecord FOnDelete;
  TOnModifyRecord FOnUpdate;
  TOnApplyRecord FOnApplyRecord;
  TOnModifyRecord FOnCacheChanged;
  TOnModifyRecord FOnCacheApplied;
  TOnModifyRecord FOnCacheCanceled;
  TOnModifyRecord FAfterApplyUpdates;

  // Filters and constraints.
  bool FFilterCaseInsensitive = false;
  bool FFilterNoPartialCompare = false;
  TItemTypes FFilterItemTypes;
  std::shared_ptr<TNxObjectList> FConstraints;
  std::shared_ptr<TNxObjectList> FFieldConstraints;
  std::shared_ptr<TFilter> FFilterCondition;

  TFilterFunc FFilterFunc;
  TFilterFunc FFilterMDFunc;
  TFilterFunc FFilterRangeFunc;
  bool FRecordSearch = false;
  void* ExpressionRecBuf = nullptr;

  // Cached updates.
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  bool FInCacheProcessing = false;
  void* FNewCacheRecBuf = nullptr;
  void* FOldCacheRecBuf = nullptr;

  // Clones.
  TOnModifyRecord FOnClose;
  TData* FSourceData = nullptr;
  std::unique_ptr<std::vector<TData*>> FClonedDataList;
  std::unique_ptr<TCriticalSection> FCloneSection;
};

// ---------------------------------------------------------------------------
// Filter and constraint expressions
// ---------------------------------------------------------------------------

// Token codes of the filter language (symbols 1 to 15, keywords 16 to 39).
constexpr int32_t flEqual = 1;
constexpr int32_t flMore = 2;
constexpr int32_t flLess = 3;
constexpr int32_t flMoreEqual = 4;
constexpr int32_t flLessEqual = 5;
constexpr int32_t flNoEqual = 6;
constexpr int32_t flLeftParen = 7;
constexpr int32_t flListParen = 8;  // a "(" after IN: set by the parser only
constexpr int32_t flRightParen = 9;
constexpr int32_t flMinus = 10;
constexpr int32_t flPlus = 11;
constexpr int32_t flMul = 12;
constexpr int32_t flDiv = 13;
constexpr int32_t flLeftBracket = 14;
constexpr int32_t flRightBracket = 15;
constexpr int32_t flAND = 16;
constexpr int32_t flFALSE = 17;
constexpr int32_t flIS = 18;
constexpr int32_t flLIKE = 19;
constexpr int32_t flNOT = 20;
constexpr int32_t flNULL = 21;
constexpr int32_t flOR = 22;
constexpr int32_t flTRUE = 23;
constexpr int32_t flIN = 24;
constexpr int32_t flLOWER = 25;
constexpr int32_t flUPPER = 26;
constexpr int32_t flBETWEEN = 27;
constexpr int32_t flYEAR = 28;
constexpr int32_t flMONTH = 29;
constexpr int32_t flDAY = 30;
constexpr int32_t flHOUR = 31;
constexpr int32_t flMINUTE = 32;
constexpr int32_t flSECOND = 33;
constexpr int32_t flGETDATE = 34;
constexpr int32_t flDATE = 35;
constexpr int32_t flTIME = 36;
constexpr int32_t flTRIM = 37;
constexpr int32_t flTRIMLEFT = 38;
constexpr int32_t flTRIMRIGHT = 39;

// The shared lexeme tables of the filter language, built once.
TLexemList& FilterSymbolTable();
TLexemList& FilterKeywordTable();

// The lexer of filter and constraint texts: the filter tables, and string
// literals in single or double quotes in which a pair of single quotes
// stands for one (the lexeme keeps the pair).
class TBoolParser : public TParser {
  NX_DECLARE_CLASS_META(TBoolParser, TParserClass)

 public:
  TBoolParser() = default;

  void InitParser() override;
  bool IsStringQuote(char16_t ch) override;
  void ToRightQuote(char16_t RightQuote) override;

  // While set, quote characters are ordinary symbols.
  bool OmitStringQuote() const noexcept { return FOmitStringQuote; }
  void SetOmitStringQuote(bool Value) noexcept { FOmitStringQuote = Value; }

 protected:
  bool FOmitStringQuote = false;
};

enum TExpressionType : uint8_t {
  ntUnknown,
  ntEqual,
  ntMore,
  ntLess,
  ntMoreEqual,
  ntLessEqual,
  ntNoEqual,
  ntAnd,
  ntOr,
  ntNot,
  ntField,
  ntValue,
  ntTrue,
  ntFalse,
  ntLike,
  ntNotLike,
  ntIn,
  ntNotIn,
  ntLower,
  ntUpper,
  ntBetween,
  ntNotBetween,
  ntYear,
  ntMonth,
  ntDay,
  ntHour,
  ntMinute,
  ntSecond,
  ntDate,
  ntTime,
  ntTrim,
  ntTrimLeft,
  ntTrimRight,
  ntPlus,
  ntMinus,
  ntMul,
  ntDiv,
  ntMatch,
  ntGlob,
  ntRegExp,
  ntIsNull,
  ntIsNotNull
};

// One node of a parsed expression. A function (LOWER, YEAR, TRIM ...) hangs
// below the ntField or ntValue node of its argument as its LeftOperand; an
// IN list is an ntValue holding a variant array. Nodes are owned by the
// condition's allocation chain, not by their parents (BETWEEN shares a
// subtree).
class TExpressionNode : public TObject {
  NX_DECLARE_CLASS(TExpressionNode)

 public:
  TExpressionNode* NextAlloc = nullptr;
  TExpressionType NodeType = ntUnknown;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TExpressionNode* NextOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;
  // On the root: some field of the tree is calculated.
  bool UseCalculatedFields = false;
};

// A parsed filter or constraint text over the fields of a record store.
class TCondition : public TObject {
  NX_DECLARE_CLASS(TCondition)

 public:
  TCondition(TData* Data, std::u16string Text);
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;
  ~TCondition() override;

  // Raises the syntax error of the condition's kind; does not return.
  [[noreturn]] virtual void ExpressionError();
  // The field named in the text, or nil.
  virtual TFieldDesc* GetField(std::u16string_view FieldName);
  // Parses the text into a new tree (nothing for a blank text); after a
  // failure there is no tree.
  virtual void CreateExpression();
  virtual void FreeExpression();

  TData* Data() const noexcept { return FData; }
  void SetData(TData* Value) noexcept { FData = Value; }
  TExpressionNode* Expression() const noexcept { return FExpression; }
  const std::u16string& Text() const noexcept { return FText; }
  void SetText(std::u16string Value) { FText = std::move(Value); }

 protected:
  TData* FData;
  TExpressionNode* FExpression = nullptr;
  TExpressionNode* FFirstAlloc = nullptr;
  std::unique_ptr<TBoolParser> FParser;
  int32_t FCode = TokenEnd;
  std::u16string FStrLexem;
  std::u16string FText;

 private:
  TExpressionNode* AllocNode(TExpressionType NodeType = ntUnknown);
  void Advance();
  TExpressionNode* OrExpr();
  TExpressionNode* AndExpr();
  TExpressionNode* CompareExpr();
  TExpressionNode* BetweenExpr(TExpressionNode* Node, bool NotBetween);
  TExpressionNode* MathExpr();
  TExpressionNode* TermExpr();
  TExpressionNode* Argument();
  void InExpr(TExpressionNode* Node);
  TExpressionNode* FunctionExpr();
  TFieldDesc* ParseFieldName();
  TFieldDesc* ParseBracketedFieldName();
  TFieldDesc* FindFieldOrRaise(const std::u16string& Name);
};

// The record filter of a store ("Illegal filter expression").
class TFilter : public TCondition {
  NX_DECLARE_CLASS(TFilter)

 public:
  using TCondition::TCondition;
  [[noreturn]] void ExpressionError() override;
};

// The expression of an aggregate ("Illegal aggregate expression").
class TAggregateExpression : public TCondition {
  NX_DECLARE_CLASS(TAggregateExpression)

 public:
  using TCondition::TCondition;
  [[noreturn]] void ExpressionError() override;
};

// The expression of an internally calculated field ("Illegal internal calc
// expression").
class TInternalCalcExpression : public TCondition {
  NX_DECLARE_CLASS(TInternalCalcExpression)

 public:
  using TCondition::TCondition;
  [[noreturn]] void ExpressionError() override;
};

// A record constraint that raises its own message when a record fails it
// ("Illegal constraint expression" for a syntax error).
class TConstraint : public TCondition {
  NX_DECLARE_CLASS(TConstraint)

 public:
  TConstraint(TData* Data, std::u16string Text, std::u16string ConstraintErrorMessage,
              bool UseCreateExpression);

  [[noreturn]] void ExpressionError() override;
  void CreateExpression() override;
  void FreeExpression() override;
  // Raises Exception with the error message.
  [[noreturn]] void ConstraintError() const;

  const std::u16string& ErrorMessage() const noexcept { return FErrorMessage; }
  const std::u16string& Alias() const noexcept { return FAlias; }
  // The constraint names a field other than its own.
  bool ComplexConstraint() const noexcept { return FComplexConstraint; }

 protected:
  std::u16string FErrorMessage;
  std::u16string FAlias;
  bool FComplexConstraint = false;
};

// A constraint guarding one field. Its text may name the field under any
// one name that is not a field of the store (its alias); naming another
// field of the store makes it complex.
class TFieldConstraint : public TConstraint {
  NX_DECLARE_CLASS(TFieldConstraint)

 public:
  TFieldConstraint(TData* Data, std::u16string Text, std::u16string ConstraintErrorMessage,
                   TFieldDesc* Field, bool UseCreateExpression);

  TFieldDesc* GetField(std::u16string_view FieldName) override;
  TFieldDesc* Field() const noexcept { return FField; }

 protected:
  TFieldDesc* FField;
};

// ---------------------------------------------------------------------------
// In-memory record cache
// ---------------------------------------------------------------------------

inline constexpr const char* SInvalidIndexFieldNames = "Invalid IndexFieldNames format!";

// One changed record of the cached-update list.
class TCacheItem : public TObject {
  NX_DECLARE_CLASS(TCacheItem)

 public:
  PItemHeader Item = nullptr;
  PItemHeader Restore = nullptr;
  TCacheItem* Next = nullptr;
};

// The code of a value held in place for a code whose value lives in the
// string heap (the type a flat buffer or a parameter carries it as).
constexpr uint16_t FlatDataType(uint16_t DataType) noexcept {
  switch (DataType) {
    case dcAnsiTextRef:
      return dcAnsiText;
    case dcWideTextRef:
      return dcWideText;
    case dcVarBytesRef:
      return dcVarBytes;
    default:
      return DataType;
  }
}

// The number of the current filling of any record cache; every filling
// gets a number no other one had.
int32_t NextRefreshIteration() noexcept;

// The record store that holds every record in an item of its block
// manager, linked in display order, with record numbers, bookmarks,
// filtering, sorting by index field names and cached updates.
class TMemData : public TData {
  NX_DECLARE_CLASS_META(TMemData, TDataClass)

 public:
  TMemData();
  ~TMemData() override;

  void InitData() override;
  void FreeData() override;
  void InitFields() override;
  void ClearFields() override;
  void Reopen() override;
  void BindData(TData* Source) override;
  void UnbindData() override;

  // Items.
  virtual void InitItem(PItemHeader Item);
  PItemHeader InsertItem();
  PItemHeader AppendItem();
  virtual void DeleteItem(PItemHeader Item);
  PItemHeader GetFirstItem() const noexcept { return FirstItem; }
  PItemHeader GetLastItem() const noexcept { return LastItem; }
  PItemHeader GetCurrentItem() const noexcept { return CurrentItem; }
  // False for an item that is not in use.
  bool SetToItem(PItemHeader Item);
  void UpdateCachedBuffer(PItemHeader FItem, PItemHeader LItem);
  void InitFetchedItems(PItemHeader FItem, bool NoCountData, bool FetchBack);
  TBlockManager& BlockManager() const noexcept { return *BlockMan; }

  // Position and reading.
  bool GetBOF() const override { return CurrentItem == nullptr && FBOF; }
  bool GetEOF() const override { return CurrentItem == nullptr && FEOF; }
  void SetToBegin() override;
  void SetToEnd() override;
  void GetRecord(void* RecBuf) override;
  void GetNextRecord(void* RecBuf) override;
  void GetPriorRecord(void* RecBuf) override;
  int32_t GetRecordNo() const override;
  void SetRecordNo(int32_t Value) override;
  void SetExpressionRecBuf(void* RecBuf) override;

  // Bookmarks. A bookmark of an earlier filling, or of a record that was
  // deleted since, positions by its record number.
  void GetBookmark(PRecBookmark Bookmark) override;
  void SetToBookmark(PRecBookmark Bookmark) override;
  bool BookmarkValid(PRecBookmark Bookmark) override;
  int32_t CompareBookmarks(PRecBookmark Bookmark1, PRecBookmark Bookmark2) override;
  int32_t GetRefreshIteration() const noexcept { return FRefreshIteration; }

  // Changing records.
  void PutRecord(void* RecBuf) override;
  void AppendRecord(void* RecBuf) override;
  void InsertRecord(void* RecBuf) override;
  void UpdateRecord(void* RecBuf) override;
  void DeleteRecord() override;
  void PostRecord(void* RecBuf) override;
  void AddRecord(void* RecBuf);
  void RemoveRecord();

  // Filter.
  bool OmitRecord(PItemHeader Item);
  void ClearItemsOmittedStatus();
  void FilterUpdated() override;
  void SetFilterItemTypes(TItemTypes Value) override;

  // More rows from a source; none here.
  virtual bool Fetch(bool /*FetchBack*/ = false) { return false; }
  virtual bool IsSupportedDataType(uint16_t /*DataType*/) { return false; }
  virtual bool IsSpecificType(const TFieldDesc* /*Field*/, uint16_t& DataType,
                              std::u16string& TypeName, int32_t& Len, int32_t& Scale) {
    DataType = dcUnknown;
    TypeName.clear();
    Len = -1;
    Scale = -1;
    return false;
  }

  // Sorting by index field names: entries separated by ";" or ",", each a
  // field name (identifier, number, quoted or bracketed) with at most one
  // of ASC, DESC and one of CS, CIS, BIN.
  const std::u16string& IndexFieldNames() const noexcept { return FIndexFieldNames; }
  virtual void SetIndexFieldNames(const std::u16string& Value);
  void UpdateIndexFields();
  void ClearIndexFields();
  virtual void CheckIndexFields() {}
  virtual void SetSortDefaults(TSortColumn& SortColumn);
  TSortColumn* GetIndexField(int32_t Index) const { return FIndexFields->ItemAs<TSortColumn>(Index); }
  int32_t GetIndexFieldCount() const noexcept { return FIndexFields->Count(); }
  int32_t CompareRecords(void* RecBuf1, void* RecBuf2);
  virtual void SortItems();
  // Moves the current item towards the front (Dir < 0) or the end (Dir > 0)
  // past the neighbours it sorts before or after.
  void MoveSortedRecord(int32_t Dir);

  int32_t RowsFetched() const noexcept { return FRowsFetched; }

  // Cached updates (with CachedUpdates on and LocalUpdate off): changed
  // records keep their old values and are listed in the order of their
  // first change until the owner applies (ApplyRecord for each), commits,
  // cancels or restores them.
  void ApplyUpdates(const TUpdateRecKinds& UpdateRecKinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  bool GetUpdatesPending() override;
  bool HasUpdatedOrDeletedRecords() override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  void SetCacheRecBuf(void* NewBuf, void* OldBuf) override;
  void GetOldRecord(void* RecBuf) override;
  // Takes the record as it now is at its origin: its change is forgotten.
  void RefreshRecord(void* RecBuf);
  void AddCacheItem(TCacheItem* CacheItem);
  void RemoveItemFromCache(PItemHeader Item);
  void FreeCachedItem(TCacheItem* CacheItem);
  // Gives an updated record its old values back.
  void RollbackItem(PItemHeader Item);
  void RevertItem(PItemHeader Item);

 protected:
  void CreateDataObjects() override;
  void FreeDataObjects() override;
  void InternalUpdateClonedData() override;

  // Renumbers after a change: Mode 0 after inserting Item, 1 after a
  // removal (Item the new current item), 2 the whole list.
  void ReorderItems(PItemHeader Item, int32_t Mode);
  // Whether Item is an item of this cache that is in use; reads nothing
  // that is not the cache's own memory.
  bool IsLiveItem(PItemHeader Item) const noexcept;

  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  TCacheItem* Cache = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  int32_t FRefreshIteration = 0;
  std::shared_ptr<TNxObjectList> FIndexFields;
  std::u16string FIndexFieldNames;
  int32_t FRowsFetched = 0;
  bool FOrderSaved = false;
  std::shared_ptr<TBlockManager> BlockMan;

 private:
  int32_t CompareByRecBuf(PItemHeader Item1, PItemHeader Item2);
  static int32_t CompareBySavedOrder(PItemHeader Item1, PItemHeader Item2) noexcept;
  void Exchange(PItemHeader Item1, PItemHeader Item2) noexcept;
  void MoveItemSorted(PItemHeader Item, int32_t Dir);
  // A work buffer for a record with its calculated part.
  void* CalcBuffer(void*& Buf);
  void FreeCalcBuffers() noexcept;

  // One sort column of two records, as CompareRecords compares it (without
  // the column's direction); CalcFilled tells whether the calculated-field
  // work buffers already hold the two records.
  int32_t CompareColumn(const TSortColumn& Column, void* RecBuf1, void* RecBuf2,
                        bool& CalcFilled);
  // Orders the list by the sort columns: each record's key of each column
  // that has keys is made once, and the records are ordered as
  // CompareRecords with a stable sort would order them.
  void SortByIndexFields();
  // Orders the list as CompareBySavedOrder with a stable sort would.
  void SortBySavedOrder();
  // Links Items into the list in their order.
  void RelinkItems(const std::vector<PItemHeader>& Items) noexcept;
  void CommitRecordBlobs(void* RecBuf);

  void AppendCacheEntry(PItemHeader Item);
  TCacheItem* UnlinkCacheEntry(PItemHeader Item);
  void FreeCacheEntries();
  // An item that holds a copy of Source's values (with their own
  // references) and is in no list: a rollback or restore item.
  PItemHeader NewSideItem(PItemHeader Source);
  void FreeSideItem(PItemHeader Item);
  void CacheUpdate(PItemHeader Item);
  void CacheDelete();
  bool IsLastOfStatus(const TCacheItem* Entry) const noexcept;
  bool IsCacheEntry(const TCacheItem* Entry) const noexcept;
  void ApplyEntry(TCacheItem* Entry, const TUpdateRecKinds& UpdateRecKinds, void* NewBuf,
                  void* OldBuf, bool& Resort, TUpdateRecAction& Action);

  void* FCalcRecBuf = nullptr;
  void* FCalcRecBuf2 = nullptr;
  // Counts entries taken out of the cache list.
  uint32_t FCacheRemovals = 0;
};

}  // namespace nx
