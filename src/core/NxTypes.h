// Base types of the library: its exception with a numeric code, a list that
// owns its items, lists of (text key, integer or text value) pairs that can
// be kept sorted, shared array types and the asynchronous-result interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Variants.h"

namespace nx {

// ---------------------------------------------------------------------------
// ENxError
// ---------------------------------------------------------------------------

// The access layer's exception: a message and an integer error code.
class ENxError : public Exception {
 public:
  ENxError(int32_t errorCode, std::string msg) : Exception(std::move(msg)), FErrorCode(errorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 protected:
  int32_t FErrorCode;
};

// ---------------------------------------------------------------------------
// TNxObjectList
// ---------------------------------------------------------------------------

// A list of objects that it owns: an item the list deletes (Delete, Remove,
// Clear, SetCount, replacement through Put, destruction) is freed; an item
// taken out with Extract is handed back alive. Items are stored as TObject
// pointers; add them through the typed overloads below.
class TNxObjectList : public TList {
  NX_DECLARE_CLASS(TNxObjectList)

 public:
  TNxObjectList() = default;
  // Clears here, where Notify still dispatches to this class.
  ~TNxObjectList() override;

  int32_t Add(TObject* item) { return TList::Add(item); }
  void Insert(int32_t index, TObject* item) { TList::Insert(index, item); }
  // Replacing an item frees the old one.
  void Put(int32_t index, TObject* item) { TList::Put(index, item); }
  int32_t Remove(TObject* item) { return TList::Remove(item); }
  TObject* Extract(TObject* item) { return static_cast<TObject*>(TList::Extract(item)); }
  int32_t IndexOf(const TObject* item) const noexcept { return TList::IndexOf(item); }
  TObject* Items(int32_t index) const { return static_cast<TObject*>(Get(index)); }
  TObject* operator[](int32_t index) const { return Items(index); }
  template <class T>
  T* ItemAs(int32_t index) const {
    return static_cast<T*>(Items(index));
  }

 protected:
  void Notify(void* item, TListNotification action) override;
};

// ---------------------------------------------------------------------------
// TIntValueStringList
// ---------------------------------------------------------------------------

// "String "<key>" is already in the list"
inline constexpr const char* SDuplicateKeyFmt = "String \"%s\" is already in the list";

// List of (key, value) pairs. Keys compare with CompareText (ASCII letters
// case-insensitive, every other character ordinal). Unsorted until Sort has
// run; from then on Add keeps the order and refuses duplicate keys.
class TIntValueStringList : public TObject {
  NX_DECLARE_CLASS(TIntValueStringList)

 public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  ~TIntValueStringList() override;

  // Returns the index of the new pair. Sorted list: raises Exception
  // "String "<key>" is already in the list" when the key is present (the list
  // is unchanged), else inserts at the position that keeps the order.
  // Unsorted list: appends, without a duplicate check.
  int32_t Add(std::u16string key, int32_t value);
  // Inserts at index without regard to the sort order.
  void Insert(int32_t index, std::u16string key, int32_t value);
  void Delete(int32_t index);
  void Clear();
  // Sorts by key (the order of equal keys is not specified); the list is
  // sorted from then on.
  void Sort();
  // The index of key, or -1.
  int32_t IndexOf(std::u16string_view key) const;
  // value is 0 when the key is missing.
  bool TryGetValue(std::u16string_view key, int32_t& value) const;
  // Clear, then Add of every pair of source in its order (the sorted state is
  // not copied).
  void Assign(const TIntValueStringList& source);

  const std::u16string& GetKey(int32_t index) const;
  int32_t GetValue(int32_t index) const;
  // Does not call ListChanged.
  void SetValue(int32_t index, int32_t value);
  int32_t GetCount() const noexcept { return static_cast<int32_t>(FCodeStrings.size()); }

  const std::u16string& Keys(int32_t index) const { return GetKey(index); }
  int32_t Values(int32_t index) const { return GetValue(index); }
  int32_t Count() const noexcept { return GetCount(); }
  bool Sorted() const noexcept { return FSorted; }

 protected:
  // Called after every change of the list's content; subclasses rebuild data
  // derived from the list here.
  virtual void ListChanged() {}
  // Sorted: binary search; True with the key's index, or False with the
  // position where key would be inserted. Unsorted: linear scan; False
  // leaves index at -1.
  bool Find(std::u16string_view key, int32_t& index) const;

 private:
  struct TIntValueItem {
    std::u16string Key;
    int32_t Value;
  };
  static int32_t CmpIntValueStrings(const TIntValueItem& item1,
                                    const TIntValueItem& item2) noexcept;
  void CheckIndex(int32_t index) const;

  std::vector<std::unique_ptr<TIntValueItem>> FCodeStrings;
  bool FSorted = false;
};

// ---------------------------------------------------------------------------
// TStrValueStringList
// ---------------------------------------------------------------------------

// List of (key, value) text pairs. Keys compare with CompareText (ASCII
// letters case-insensitive, every other character ordinal). Unsorted until
// Sort has run; from then on lookups search binary, Add and SetName keep the
// order and Add refuses duplicate keys. Every change calls OnUpdate, held
// back while an update is open.
class TStrValueStringList : public TPersistent {
  NX_DECLARE_CLASS(TStrValueStringList)

 public:
  using TNotifyEvent = std::function<void(TObject* Sender)>;

  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  ~TStrValueStringList() override;

  // Refills another TStrValueStringList with this list's pairs; any other
  // target is refused as TPersistent refuses it.
  void AssignTo(TPersistent& Dest) const override;
  // The value of Key, empty when absent.
  virtual std::u16string GetName(std::u16string_view Key) const;
  // Replaces the value of Key, or inserts the pair (at its sorted place in
  // a sorted list, else at the end).
  virtual void SetName(std::u16string_view Key, std::u16string Value);

  // Sorted: raises Exception "String "<key>" is already in the list" when
  // Key is present (the list is unchanged), else inserts at the sorted
  // place. Unsorted: appends. Returns the index of the new pair.
  int32_t Add(std::u16string Key, std::u16string Value);
  // Inserts at Index without regard to order or duplicates.
  void Insert(int32_t Index, std::u16string Key, std::u16string Value);
  void Delete(int32_t Index);
  void Clear();
  // Deletes the first pair with Key, if any.
  void Remove(std::u16string_view Key);
  // The index of the first pair with Key, or -1.
  int32_t IndexOf(std::u16string_view Key) const;
  // Value is empty when the key is missing.
  bool TryGetValue(std::u16string_view Key, std::u16string& Value) const;
  const std::u16string& GetKey(int32_t Index) const;
  const std::u16string& GetValue(int32_t Index) const;
  void SetValue(int32_t Index, std::u16string Value);
  // Sorts by key (equal keys keep their order); sorted from then on.
  void Sort();
  // Adds each name=value line (a line without "=" gives an empty key and
  // value), or each pair of another list, within one update.
  void AddStrings(const TStringList& Strings);
  void AddStrings(const TStrValueStringList& Strings);

  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();

  int32_t Count() const noexcept { return static_cast<int32_t>(FStrValueStrings.size()); }
  bool Sorted() const noexcept { return FSorted; }
  void SetOnUpdate(TNotifyEvent Value) { FOnUpdate = std::move(Value); }

 protected:
  // Called with each pair before it is inserted; nothing here.
  virtual void BeforeInsert(const std::u16string& /*Key*/, const std::u16string& /*Value*/) {}
  virtual void DoUpdate();

 private:
  struct TStrValueItem {
    std::u16string Key;
    std::u16string Value;
  };
  // Sorted: the first pair with Key or the insert position; unsorted: the
  // first pair with Key or -1.
  bool Find(std::u16string_view Key, int32_t& Index) const;
  void CheckIndex(int32_t Index) const;
  void Changed();
  // Runs Body within one update (closed also when Body raises).
  template <class F>
  void WithinUpdate(F&& Body) {
    BeginUpdate();
    try {
      Body();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

  std::vector<TStrValueItem> FStrValueStrings;
  bool FSorted = false;
  int32_t FUpdateCount = 0;
  TNotifyEvent FOnUpdate;
};

// ---------------------------------------------------------------------------
// Messages shared by several modules
// ---------------------------------------------------------------------------

// Base64 streams (a nil stream or the same stream twice), big integers and
// the cryptographic helpers for arguments out of range.
inline constexpr const char* SInvalidInputArgs = "Invalid input arguments";

// ---------------------------------------------------------------------------
// Shared array types
// ---------------------------------------------------------------------------

using TVariantArray = std::vector<Variant>;
using PVariantArray = TVariantArray*;
using TIntArr = std::vector<int32_t>;
using TLongWordArr = std::vector<uint32_t>;
using TCardinalArray = std::vector<uint32_t>;

// ---------------------------------------------------------------------------
// Asynchronous operations
// ---------------------------------------------------------------------------

// The result of an asynchronous operation, handed to its completion callback.
class IWvAsyncResult {
 public:
  virtual ~IWvAsyncResult() = default;
  virtual TObject* AsyncState() const = 0;
  virtual bool CompletedSynchronously() const = 0;
  virtual bool IsCompleted() const = 0;
};

// Completion callback of an asynchronous operation.
using AsyncCallback = std::function<void(IWvAsyncResult* asyncResult)>;

}  // namespace nx
