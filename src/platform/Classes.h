// Run-time library stand-in: the object base with class references, streams,
// lists, persistent objects and reference-counted objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/SysUtils.h"

namespace nx {

// ---------------------------------------------------------------------------
// Objects and class references
//
// Every class of the library's object hierarchy derives from TObject and
// names itself with NX_DECLARE_CLASS in its body and NX_DEFINE_CLASS in one
// source file. Its class object (TClassInfo) carries the name, the parent's
// class object and a factory; a class reference is a pointer to it (TClass).
//
// Class methods that subclasses override ("virtual class methods") live on a
// class-object type derived from TClassInfo (the metaclass). A class declares
// it with NX_DECLARE_CLASS_META / NX_DEFINE_CLASS_META; a subclass that
// overrides a class method derives its own metaclass from the parent's, one
// that doesn't names the parent's metaclass. The instance reaches its class
// methods through MetaClass(), a class reference through its metaclass type.
// ---------------------------------------------------------------------------

class TObject;

class TClassInfo {
 public:
  using TFactory = std::unique_ptr<TObject> (*)();

  TClassInfo(const char* name, const TClassInfo* parent, TFactory factory) noexcept
      : FName(name), FParent(parent), FFactory(factory) {}
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;
  virtual ~TClassInfo() = default;

  const std::string& ClassName() const noexcept { return FName; }
  const TClassInfo* ClassParent() const noexcept { return FParent; }
  // True when this class is cls or one of its descendants.
  bool InheritsFrom(const TClassInfo& cls) const noexcept;
  // True when the class can be created through its class reference (it is
  // not abstract and has a public default constructor).
  bool CanCreate() const noexcept { return FFactory != nullptr; }
  // A new instance; raises EAbstractError for a class that cannot be created.
  std::unique_ptr<TObject> Create() const;
  template <class T>
  std::unique_ptr<T> CreateAs() const;

 private:
  std::string FName;
  const TClassInfo* FParent;
  TFactory FFactory;
};

using TClass = const TClassInfo*;

class TObject {
 public:
  using TMetaClass = TClassInfo;

  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  static const TClassInfo& StaticClass() noexcept;
  virtual const TClassInfo& ClassType() const noexcept { return StaticClass(); }
  const TClassInfo& MetaClass() const noexcept { return ClassType(); }
  const std::string& ClassName() const noexcept { return ClassType().ClassName(); }
  bool InheritsFrom(const TClassInfo& cls) const noexcept { return ClassType().InheritsFrom(cls); }
};

template <class T>
std::unique_ptr<T> TClassInfo::CreateAs() const {
  static_assert(std::is_base_of_v<TObject, T>);
  if (!InheritsFrom(T::StaticClass()))
    throw EConvertError("Invalid class typecast: " + FName + " is not a " +
                        T::StaticClass().ClassName());
  return std::unique_ptr<T>(static_cast<T*>(Create().release()));
}

// The factory of a class: null for abstract classes and classes without a
// public default constructor.
template <class T>
TClassInfo::TFactory NxFactoryOf() noexcept {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
    return []() -> std::unique_ptr<TObject> { return std::make_unique<T>(); };
  else
    return nullptr;
}

// The class object of Self. A metaclass whose class methods include a
// constructor taking arguments (a "virtual constructor" with parameters)
// offers a constructor that also takes std::type_identity<Self>, and learns
// there how to construct Self; every other metaclass is built from name,
// parent and factory.
template <class Self, class Meta>
Meta NxMakeClassInfo(const char* name, const TClassInfo* parent) {
  if constexpr (std::is_constructible_v<Meta, const char*, const TClassInfo*, TClassInfo::TFactory,
                                        std::type_identity<Self>>)
    return Meta(name, parent, NxFactoryOf<Self>(), std::type_identity<Self>{});
  else
    return Meta(name, parent, NxFactoryOf<Self>());
}

}  // namespace nx

#define NX_DECLARE_CLASS_META(Self, Meta)                      \
 public:                                                       \
  using TMetaClass = Meta;                                     \
  static const Meta& StaticClass() noexcept;                   \
  const ::nx::TClassInfo& ClassType() const noexcept override; \
  const Meta& MetaClass() const noexcept {                     \
    return static_cast<const Meta&>(ClassType());              \
  }                                                            \
                                                               \
 private:

#define NX_DECLARE_CLASS(Self) NX_DECLARE_CLASS_META(Self, ::nx::TClassInfo)

#define NX_DEFINE_CLASS_META(Self, Parent, Meta)                                      \
  static_assert(std::is_base_of_v<Parent, Self>, #Self " must derive from " #Parent); \
  static_assert(std::is_base_of_v<typename Parent::TMetaClass, Meta>,                 \
                "the metaclass of " #Self " must derive from its parent's");          \
  const Meta& Self::StaticClass() noexcept {                                          \
    static const Meta info =                                                          \
        ::nx::NxMakeClassInfo<Self, Meta>(#Self, &Parent::StaticClass());             \
    return info;                                                                      \
  }                                                                                   \
  const ::nx::TClassInfo& Self::ClassType() const noexcept {                          \
    return StaticClass();                                                             \
  }

#define NX_DEFINE_CLASS(Self, Parent) NX_DEFINE_CLASS_META(Self, Parent, ::nx::TClassInfo)

namespace nx {

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Abstract byte stream.
class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes; returns the number read (fewer at the end).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes count bytes; returns the number written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Read or write exactly count bytes, raising EReadError/EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from source (all of it from its start when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// Growable stream over memory it owns.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void Clear();
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }

 private:
  std::vector<uint8_t> FData;  // capacity; FSize bytes of it are content
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// File stream modes. fmCreate creates (or truncates) the file for reading
// and writing; the share flags are accepted and ignored here.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

inline constexpr const char* SFCreateErrorEx = "Cannot create file \"%s\". %s";
inline constexpr const char* SFOpenErrorEx = "Cannot open file \"%s\". %s";

// Stream over a file it opens and closes.
class TFileStream : public TStream {
 public:
  // Raises EFCreateError or EFOpenError with the system's reason.
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;  // raises EStreamError on failure

  const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

// ---------------------------------------------------------------------------
// Pointer list
// ---------------------------------------------------------------------------

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SListCountError = "List count out of bounds (%d)";

// Compare function of Sort: negative, zero or positive.
using TListSortCompare = std::function<int32_t(void* item1, void* item2)>;

// List of untyped pointers. Every insertion of a non-null item calls Notify
// with lnAdded, every removal of a non-null item calls it with lnDeleted
// (Delete, Remove, Clear, shrinking Count, replacing through Put) or
// lnExtracted (Extract), after the item has left the list.
//
// The destructor clears the list, but C++ does not dispatch to a subclass's
// Notify from a base destructor: a subclass whose Notify must see the
// deletions calls Clear in its own destructor.
class TList : public TObject {
  NX_DECLARE_CLASS(TList)

 public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  ~TList() override;

  int32_t Add(void* item);
  void Insert(int32_t index, void* item);
  void Delete(int32_t index);
  // Deletes the first occurrence; returns its former index or -1.
  int32_t Remove(void* item);
  // Takes the first occurrence out without deleting it; returns it, or null
  // when the item is not in the list.
  void* Extract(void* item);
  void Clear();
  int32_t IndexOf(const void* item) const noexcept;
  void Exchange(int32_t index1, int32_t index2);
  void Move(int32_t curIndex, int32_t newIndex);
  // Removes the null items.
  void Pack();
  // Sorts with compare. The sort is stable: items that compare equal keep
  // their order.
  void Sort(const TListSortCompare& compare);

  void* Get(int32_t index) const {
    if (static_cast<uint32_t>(index) >= FList.size()) Error(SListIndexError, index);
    return FList[static_cast<size_t>(index)];
  }
  void Put(int32_t index, void* item);
  void* Items(int32_t index) const { return Get(index); }
  void* operator[](int32_t index) const { return Get(index); }
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }

  int32_t Count() const noexcept { return static_cast<int32_t>(FList.size()); }
  // Growing appends null items; shrinking deletes from the end.
  void SetCount(int32_t newCount);
  int32_t Capacity() const noexcept { return static_cast<int32_t>(FList.capacity()); }
  void SetCapacity(int32_t newCapacity);

  void* const* List() const noexcept { return FList.data(); }

 protected:
  virtual void Notify(void* item, TListNotification action);
  [[noreturn]] static void Error(const char* msg, int32_t data);

 private:
  void CheckIndex(int32_t index) const;
  std::vector<void*> FList;
};

// ---------------------------------------------------------------------------
// Persistent objects
// ---------------------------------------------------------------------------

inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";

// An object that can copy another one's content. Assign asks the source to
// AssignTo this object; when neither side knows the other, EConvertError
// "Cannot assign a <source class> to a <destination class>" is raised.
class TPersistent : public TObject {
  NX_DECLARE_CLASS(TPersistent)

 public:
  // source may be null ("nil" in the message).
  virtual void Assign(const TPersistent* source);
  virtual void AssignTo(TPersistent& dest) const;

 protected:
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

enum TDuplicates { dupIgnore, dupAccept, dupError };

inline constexpr const char* SDuplicateString = "String list does not allow duplicates";
inline constexpr const char* SSortedListError = "Operation not allowed on sorted list";
inline constexpr const char* SOwnedObjectsError =
    "Cannot copy objects into a string list that owns its objects";

// List of strings with an associated object each. Comparison is CompareText
// (ASCII case-insensitive) unless CaseSensitive is set. A sorted list keeps
// its order on Add and handles duplicates by Duplicates. The list frees the
// objects only when OwnsObjects is set.
class TStringList : public TPersistent {
  NX_DECLARE_CLASS(TStringList)

 public:
  TStringList() = default;
  explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  ~TStringList() override;

  int32_t Add(std::string s) { return AddObject(std::move(s), nullptr); }
  // Sorted list: the insert position keeping the order; a duplicate gives the
  // existing index (dupIgnore), raises EListError (dupError) or is added
  // (dupAccept). Unsorted: appended.
  int32_t AddObject(std::string s, TObject* obj);
  // Refused like Assign when this list owns its objects and strings holds
  // any (also when strings is this list). Adds the entries strings has at
  // the call.
  void AddStrings(const TStringList& strings);
  // Raises EListError on a sorted list.
  void Insert(int32_t index, std::string s) { InsertObject(index, std::move(s), nullptr); }
  void InsertObject(int32_t index, std::string s, TObject* obj);
  void Delete(int32_t index);
  void Clear();
  void Exchange(int32_t index1, int32_t index2);

  // Binary search of a sorted list: True and the first equal entry's index,
  // or False and the insert position.
  bool Find(std::string_view s, int32_t& index) const;
  // Sorted: through Find; unsorted: the first equal entry; -1 when missing.
  int32_t IndexOf(std::string_view s) const;
  int32_t IndexOfObject(const TObject* obj) const noexcept;
  // Both sorts are stable: entries that compare equal keep their order (and
  // their objects).
  void Sort();
  void CustomSort(const std::function<int32_t(const TStringList&, int32_t, int32_t)>& compare);

  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  const std::string& Strings(int32_t index) const;
  const std::string& operator[](int32_t index) const { return Strings(index); }
  void PutString(int32_t index, std::string s);
  TObject* Objects(int32_t index) const;
  // A list that owns its objects frees the object that obj replaces.
  void PutObject(int32_t index, TObject* obj);

  // name=value entries
  std::string Names(int32_t index) const;
  std::string ValueFromIndex(int32_t index) const;
  std::string Values(std::string_view name) const;
  // Sets the value of name; an empty value deletes the entry.
  void SetValues(std::string_view name, std::string_view value);
  int32_t IndexOfName(std::string_view name) const;

  // The entries joined by line breaks ("\n" after each); SetText splits at
  // "\n", "\r\n" or "\r".
  std::string Text() const;
  void SetText(std::string_view text);

  bool Sorted() const noexcept { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates value) noexcept { FDuplicates = value; }
  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool value) noexcept { FOwnsObjects = value; }

  // Copies strings and objects (not the ownership) of another TStringList.
  // A list that owns its objects refuses (EListError) a source holding any,
  // as both lists would free them.
  void Assign(const TPersistent* source) override;

 protected:
  virtual int32_t CompareStrings(std::string_view s1, std::string_view s2) const;
  virtual void Changed() {}

 private:
  struct TStringItem {
    std::string FString;
    TObject* FObject;
  };
  void CheckIndex(int32_t index) const;
  void CheckSharedObjects(const TStringList& source) const;
  void SortBy(const std::function<int32_t(const TStringList&, int32_t, int32_t)>& compare);
  void InsertItem(int32_t index, std::string s, TObject* obj);
  std::vector<TStringItem> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TDuplicates FDuplicates = dupIgnore;
};

// ---------------------------------------------------------------------------
// Reference-counted objects
// ---------------------------------------------------------------------------

// Object with an atomic reference count that frees itself when the count
// drops to 0. The count starts at 0; hold instances in TRefPtr.
class TInterfacedObject : public TObject {
  NX_DECLARE_CLASS(TInterfacedObject)

 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  int32_t AddRef() noexcept { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() noexcept {
    int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }
  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> FRefCount{0};
};

// Intrusive smart pointer for any type with AddRef and Release.
template <class T>
class TRefPtr {
 public:
  TRefPtr() noexcept = default;
  TRefPtr(std::nullptr_t) noexcept {}
  // Takes a new reference.
  explicit TRefPtr(T* p) noexcept : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  // Adopts a reference the caller already holds (no AddRef).
  static TRefPtr Adopt(T* p) noexcept {
    TRefPtr r;
    r.FPtr = p;
    return r;
  }
  TRefPtr(const TRefPtr& o) noexcept : TRefPtr(o.FPtr) {}
  TRefPtr(TRefPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRefPtr(const TRefPtr<U>& o) noexcept : TRefPtr(o.Get()) {}
  ~TRefPtr() { Reset(); }
  TRefPtr& operator=(TRefPtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }

  void Reset() noexcept {
    if (T* p = std::exchange(FPtr, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(FPtr, nullptr); }
  T* Get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  friend bool operator==(const TRefPtr& a, const TRefPtr& b) noexcept { return a.FPtr == b.FPtr; }

 private:
  T* FPtr = nullptr;
};

}  // namespace nx
