/*
 * Implements the base classes the rest of the program builds on: streams over memory and files,
 * run-time class objects, a list of untyped pointers and a list of strings with attached objects.
 * The stream helpers that copy or insist on full buffers are written on top of Read, Write and
 * Seek, which the concrete streams supply. TList sends its removals through Delete or Extract so
 * that Notify hears of them, while TStringList keeps order, duplicates and ownership of objects
 * under flags that its methods check. Both lists sort through one merge sort that works on a copy
 * or on indexes, so the list itself changes only after the last comparison.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nx {

namespace {

// Stable bottom-up merge sort of trivially copyable items. Whatever less
// answers, it reads and writes only inside the range (std::stable_sort's
// insertion step is unguarded and walks off the front when the compare
// function contradicts itself), and every pass leaves a whole permutation
// behind, so a compare function that throws loses no item.
template <class T, class Less>
void GuardedMergeSort(std::vector<T>& items, Less less) {
  // Items are copied between the two buffers and not moved, so the source run stays intact while a
  // pass is under way.
  static_assert(std::is_trivially_copyable_v<T>);
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<T> merged(n);
  // Runs double in each pass. Five items are merged as 2+2+1, then 4+1, then 5, after which width
  // is 8 and the loop ends.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped to n. With n = 5, width = 2 and lo = 4, mid and hi are both 5, so
      // the lone last item is simply copied over.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(mid + width, n);
      // An item of the right run goes first only when it is strictly less than the left one. Equal
      // items therefore keep their order, which makes the sort stable.
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) merged[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) merged[k++] = items[i++];
      while (j < hi) merged[k++] = items[j++];
    }
    // Swapped only once the pass is complete; the former contents become the scratch space of the
    // next pass.
    items.swap(merged);
  }
}

}  // namespace

// Measures by seeking to the end and then puts the position back, so it needs a stream that can
// seek.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

// Turns a short read into an exception. The bytes that did arrive have been consumed by then, and
// a count of zero or less does nothing.
void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 means the whole source from its start, not nothing; any other count copies from the
// source's current position. A source that ends early throws from ReadBuffer, with the earlier
// chunks already written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  int64_t result = count;
  // 0xF000 is 61440, so the buffer holds at most 61441 bytes: a count of 100000 is copied as 61441
  // and then 38559.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 0xF000)) + 1);
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buf.size())));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return result;
}

// ---------------------------------------------------------------------------

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  // A position before the start (Seek accepts any) reads nothing.
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  // FSize is the length of the stream, while FData may be larger as spare capacity, so FSize is
  // the limit.
  int64_t n = std::min<int64_t>(count, FSize - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  // The last test keeps FPosition + count from overflowing. A refused write returns 0 and leaves
  // the stream unchanged.
  if (count <= 0 || FPosition < 0 || FPosition > INT64_MAX - count) return 0;
  const int64_t end = FPosition + count;
  if (end > static_cast<int64_t>(FData.size())) {
    // Grows by at least a quarter so that many small writes do not resize each time: from 1000
    // bytes, an end of 1100 gives 1250 and an end of 2000 gives 2000.
    size_t cap = std::max<size_t>(static_cast<size_t>(end), FData.size() + FData.size() / 4);
    FData.resize(cap);
  }
  // A gap between the old end and the position reads as zero bytes, not as
  // what a shrunken stream held there before.
  if (FPosition > FSize)
    std::memset(FData.data() + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  // Overwriting inside the stream leaves its length alone.
  if (end > FSize) FSize = end;
  return count;
}

// The position is not checked here. Read answers 0 outside the data, and Write refuses a negative
// position and fills the gap after one beyond the end.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      FPosition = offset;
      break;
    case TSeekOrigin::soCurrent:
      FPosition += offset;
      break;
    case TSeekOrigin::soEnd:
      FPosition = FSize + offset;
      break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(newSize));
  // Growing shows zero bytes, not what the buffer held before a shrink.
  if (newSize > FSize) std::memset(FData.data() + FSize, 0, static_cast<size_t>(newSize - FSize));
  // Shrinking only lowers the length; FData keeps its bytes until Clear releases them. That is why
  // growing again has to zero the range first.
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FSize = 0;
  FPosition = 0;
}

}  // namespace nx

// ---------------------------------------------------------------------------
// Class objects
// ---------------------------------------------------------------------------

namespace nx {

// A class counts as inheriting from itself. Classes are compared by address, so each needs exactly
// one TClassInfo object.
bool TClassInfo::InheritsFrom(const TClassInfo& cls) const noexcept {
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &cls) return true;
  return false;
}

// A class registered without a factory cannot be instantiated and throws instead of returning
// null.
std::unique_ptr<TObject> TClassInfo::Create() const {
  if (!FFactory) throw EAbstractError("Cannot create an instance of the class " + FName);
  return FFactory();
}

const TClassInfo& TObject::StaticClass() noexcept {
  // Built on the first call, so it is ready even when other static objects ask for it during
  // start-up. The null parent ends the walk in InheritsFrom.
  static const TClassInfo info("TObject", nullptr, NxFactoryOf<TObject>());
  return info;
}

// ---------------------------------------------------------------------------
// TFileStream
// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName) {
  // All bits of fmCreate must be set. Creating then ignores the access bits and opens for reading
  // and writing.
  if ((mode & fmCreate) == fmCreate) {
    // O_TRUNC empties a file that already exists. O_CLOEXEC keeps the handle out of programs
    // started with exec, and the process's umask narrows the 0666.
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError(
          Format(SFCreateErrorEx, fileName.c_str(), SysErrorMessage(errno).c_str()));
    return;
  }
  int flags;
  // Only the low two bits choose the access; the higher ones have no effect here, and a value that
  // is not listed opens read-only.
  switch (mode & 0x0003) {
    case fmOpenWrite:
      flags = O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      flags = O_RDONLY;
      break;
  }
  // O_CREAT is absent, so a missing file is an error on this path.
  FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0)
    throw EFOpenError(Format(SFOpenErrorEx, fileName.c_str(), SysErrorMessage(errno).c_str()));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t done = 0;
  // The system may deliver fewer bytes than asked for, so reading goes on until the count is met,
  // the file ends or an error occurs. The last two both show as a short count, which ReadBuffer
  // turns into an exception. A call interrupted by a signal is repeated.
  while (done < count) {
    ssize_t n =
        ::read(FHandle, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, static_cast<const uint8_t*>(buffer) + done,
                        static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A failure part of the way through returns the number of bytes already written, not -1.
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError("Cannot change the size of file \"" + FFileName + "\"");
  // ftruncate does not move the file position. It is pulled back here, as TMemoryStream does, so
  // that a later write leaves no gap.
  if (GetPosition() > newSize) SetPosition(newSize);
}

// ---------------------------------------------------------------------------
// TList
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TList, TObject)

TList::~TList() {
  // A derived class's part is already gone at this point, so its Notify is not reached. A subclass
  // that acts on removals has to clear the list in its own destructor.
  Clear();
}

void TList::Error(const char* msg, int32_t data) {
  throw EListError(Format(msg, data));
}

void TList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) Error(SListIndexError, index);
}

int32_t TList::Add(void* item) {
  FList.push_back(item);
  // Null entries are allowed but are not announced, here and in the other methods.
  if (item) Notify(item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int32_t index, void* item) {
  // An index equal to Count() is accepted and appends.
  if (index < 0 || index > Count()) Error(SListIndexError, index);
  FList.insert(FList.begin() + index, item);
  if (item) Notify(item, lnAdded);
}

void TList::Delete(int32_t index) {
  CheckIndex(index);
  void* item = FList[static_cast<size_t>(index)];
  // Erased before the notification, so Notify sees the list without the item.
  FList.erase(FList.begin() + index);
  if (item) Notify(item, lnDeleted);
}

int32_t TList::Remove(void* item) {
  int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

// Removes the first match like Remove, but announces lnExtracted instead of lnDeleted, so a
// subclass that frees deleted items can tell the two apart.
void* TList::Extract(void* item) {
  int32_t index = IndexOf(item);
  if (index < 0) return nullptr;
  FList.erase(FList.begin() + index);
  if (item) Notify(item, lnExtracted);
  return item;
}

void TList::Clear() {
  // Goes through SetCount so that each non-null item is announced as deleted.
  SetCount(0);
  FList.shrink_to_fit();
}

// Compares pointers only; searching for null finds the first empty slot.
int32_t TList::IndexOf(const void* item) const noexcept {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == item) return static_cast<int32_t>(i);
  return -1;
}

void TList::Exchange(int32_t index1, int32_t index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
}

// newIndex is the item's place after the move: in a, b, c, d, Move(0, 2) gives b, c, a, d. Both
// indexes are checked before anything changes, and no notification is sent.
void TList::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  void* item = FList[static_cast<size_t>(curIndex)];
  FList.erase(FList.begin() + curIndex);
  FList.insert(FList.begin() + newIndex, item);
}

void TList::Pack() {
  std::erase(FList, nullptr);
}

void TList::Sort(const TListSortCompare& compare) {
  // An inconsistent compare function gives an odd order but never reads
  // outside the list.
  std::vector<void*> items = FList;
  // Sorts the copy, so a compare function that throws leaves the list in its old order.
  GuardedMergeSort(items, [&compare](void* a, void* b) { return compare(a, b) < 0; });
  FList.swap(items);
}

void TList::Put(int32_t index, void* item) {
  CheckIndex(index);
  void* old = FList[static_cast<size_t>(index)];
  // Storing the same pointer again sends nothing; otherwise a subclass could free an item that
  // stays in the list.
  if (old == item) return;
  FList[static_cast<size_t>(index)] = item;
  if (old) Notify(old, lnDeleted);
  if (item) Notify(item, lnAdded);
}

void TList::SetCount(int32_t newCount) {
  if (newCount < 0) Error(SListCountError, newCount);
  if (newCount > Count()) {
    FList.resize(static_cast<size_t>(newCount), nullptr);
    return;
  }
  // One at a time from the end, so that a notification sees a consistent list.
  for (int32_t i = Count() - 1; i >= newCount; --i) {
    // A notification may itself have removed items, leaving i beyond the end; such indexes are
    // skipped.
    if (i >= Count()) continue;
    Delete(i);
  }
}

// Only makes room. reserve does not shrink, so a smaller value that still covers Count() has no
// effect.
void TList::SetCapacity(int32_t newCapacity) {
  if (newCapacity < Count()) Error(SListIndexError, newCapacity);
  FList.reserve(static_cast<size_t>(newCapacity));
}

void TList::Notify(void*, TListNotification) {}

// ---------------------------------------------------------------------------
// TPersistent
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TPersistent, TObject)

void TPersistent::Assign(const TPersistent* source) {
  // AssignError throws, so the null source is not used below.
  if (!source) AssignError(nullptr);
  // The source is asked to copy itself into this object. If its class does not override AssignTo,
  // the default ends in an error that names both classes.
  source->AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
  dest.AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
  const std::string sourceName = source ? source->ClassName() : std::string("nil");
  throw EConvertError(Format(SAssignError, sourceName.c_str(), ClassName().c_str()));
}

// ---------------------------------------------------------------------------
// TStringList
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TStringList, TPersistent)

TStringList::~TStringList() {
  // Free owned objects without calling virtuals of a destroyed subclass.
  if (FOwnsObjects)
    for (auto& item : FItems) delete std::exchange(item.FObject, nullptr);
}

void TStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, index));
}

// Searching, sorting and name lookup all compare through here, so they agree on case. Find depends
// on that agreement.
int32_t TStringList::CompareStrings(std::string_view s1, std::string_view s2) const {
  return FCaseSensitive ? CompareStr(s1, s2) : CompareText(s1, s2);
}

// The index is not checked, so callers must pass one from 0 to Count().
void TStringList::InsertItem(int32_t index, std::string s, TObject* obj) {
  FItems.insert(FItems.begin() + index, TStringItem{std::move(s), obj});
  Changed();
}

int32_t TStringList::AddObject(std::string s, TObject* obj) {
  int32_t index;
  if (!FSorted) {
    index = Count();
  } else if (Find(s, index)) {
    switch (FDuplicates) {
      case dupIgnore:
        // The object is not stored in this case and remains the caller's.
        return index;
      case dupError:
        throw EListError(SDuplicateString);
      case dupAccept:
        break;
    }
  }
  InsertItem(index, std::move(s), obj);
  return index;
}

void TStringList::CheckSharedObjects(const TStringList& source) const {
  // Two lists would free the same objects.
  if (FOwnsObjects && &source != this)
    for (const auto& item : source.FItems)
      if (item.FObject) throw EListError(SOwnedObjectsError);
}

void TStringList::AddStrings(const TStringList& strings) {
  // Adding a list to itself doubles its entries (and would hand an owned
  // object to two entries): refused like any source holding objects.
  if (FOwnsObjects)
    for (const auto& item : strings.FItems)
      if (item.FObject) throw EListError(SOwnedObjectsError);
  // The entries as they are now: adding to itself must not chase its tail.
  const int32_t count = strings.Count();
  for (int32_t i = 0; i < count; ++i) AddObject(strings.Strings(i), strings.Objects(i));
}

void TStringList::InsertObject(int32_t index, std::string s, TObject* obj) {
  // A position chosen by the caller could break the order that Find relies on.
  if (FSorted) throw EListError(SSortedListError);
  if (index < 0 || index > Count()) throw EListError(Format(SListIndexError, index));
  InsertItem(index, std::move(s), obj);
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index);
  TObject* obj = FItems[static_cast<size_t>(index)].FObject;
  // The entry goes before its object is freed, so a destructor that looks at the list does not
  // meet a dead pointer.
  FItems.erase(FItems.begin() + index);
  if (FOwnsObjects) delete obj;
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  std::vector<TStringItem> items;
  // Emptied first for the same reason: destructors that run below see an empty list.
  items.swap(FItems);
  if (FOwnsObjects)
    for (auto& item : items) delete item.FObject;
  Changed();
}

void TStringList::Exchange(int32_t index1, int32_t index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
  Changed();
}

// The list must be sorted by the current comparison. index receives the place of the first equal
// entry or, when there is none, the place to insert: in a, b, b, c, searching b gives 1 and bb
// gives 3.
bool TStringList::Find(std::string_view s, int32_t& index) const {
  // Lower bound: the first entry not less than s.
  int32_t lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t c = CompareStrings(FItems[static_cast<size_t>(mid)].FString, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // The search goes on to the left after a match, so that it ends on the first of several
      // equal entries.
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

int32_t TStringList::IndexOf(std::string_view s) const {
  if (FSorted) {
    int32_t index;
    return Find(s, index) ? index : -1;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[static_cast<size_t>(i)].FString, s) == 0) return i;
  return -1;
}

int32_t TStringList::IndexOfObject(const TObject* obj) const noexcept {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].FObject == obj) return static_cast<int32_t>(i);
  return -1;
}

void TStringList::SortBy(
    const std::function<int32_t(const TStringList&, int32_t, int32_t)>& compare) {
  // Sort a permutation, then apply it: compare sees the list unchanged, and
  // the list stays whole when compare throws.
  std::vector<int32_t> order(FItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  GuardedMergeSort(order, [&](int32_t a, int32_t b) { return compare(*this, a, b) < 0; });
  std::vector<TStringItem> items;
  // Room is reserved before any string is moved out, so the loop below cannot fail for lack of
  // memory with the list half emptied.
  items.reserve(FItems.size());
  for (int32_t i : order) items.push_back(std::move(FItems[static_cast<size_t>(i)]));
  FItems.swap(items);
  Changed();
}

void TStringList::Sort() {
  // Calls SortBy and not CustomSort, which refuses a sorted list: SetCaseSensitive sorts again
  // while FSorted is set.
  SortBy([](const TStringList& list, int32_t a, int32_t b) {
    return list.CompareStrings(list.FItems[static_cast<size_t>(a)].FString,
                               list.FItems[static_cast<size_t>(b)].FString);
  });
}

void TStringList::CustomSort(
    const std::function<int32_t(const TStringList&, int32_t, int32_t)>& compare) {
  if (FSorted) throw EListError(SSortedListError);
  SortBy(compare);
}

const std::string& TStringList::Strings(int32_t index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].FString;
}

void TStringList::PutString(int32_t index, std::string s) {
  if (FSorted) throw EListError(SSortedListError);
  CheckIndex(index);
  FItems[static_cast<size_t>(index)].FString = std::move(s);
  Changed();
}

TObject* TStringList::Objects(int32_t index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].FObject;
}

void TStringList::PutObject(int32_t index, TObject* obj) {
  CheckIndex(index);
  TObject*& slot = FItems[static_cast<size_t>(index)].FObject;
  // Putting back the object already there must not free it.
  if (FOwnsObjects && slot != obj) delete slot;
  slot = obj;
}

std::string TStringList::Names(int32_t index) const {
  const std::string& s = Strings(index);
  size_t p = s.find('=');
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int32_t index) const {
  const std::string& s = Strings(index);
  size_t p = s.find('=');
  // The first equals sign separates name and value: a=b=c has the name a and the value b=c. An
  // entry without one gives an empty string here and in Names.
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int32_t TStringList::IndexOfName(std::string_view name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    std::string_view s = FItems[static_cast<size_t>(i)].FString;
    size_t p = s.find('=');
    if (p != std::string_view::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

// A missing name and an entry with nothing after the equals sign both give an empty string;
// IndexOfName tells them apart.
std::string TStringList::Values(std::string_view name) const {
  int32_t i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  int32_t i = IndexOfName(name);
  // Setting an empty value removes the entry instead of storing "name=".
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // Built before Delete runs, so name and value may refer to text inside this list.
  std::string entry = std::string(name) + "=" + std::string(value);
  if (i < 0) {
    Add(std::move(entry));
  } else if (FSorted) {
    // PutString refuses sorted lists, so the entry is taken out and added again at the place its
    // new text belongs.
    Delete(i);
    Add(std::move(entry));
  } else {
    PutString(i, std::move(entry));
  }
}

std::string TStringList::Text() const {
  std::string r;
  for (const auto& item : FItems) {
    r += item.FString;
    // Each entry ends with a line break, the last one included.
    r += '\n';
  }
  return r;
}

void TStringList::SetText(std::string_view text) {
  // The old entries are gone before text is read, so text must not refer to a string of this list.
  Clear();
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find_first_of("\r\n", p);
    if (e == std::string_view::npos) e = text.size();
    Add(std::string(text.substr(p, e - p)));
    p = e;
    // CR, LF and CR LF each end one line: "a\r\n\r\nb" gives a, an empty entry and b. A break at
    // the very end adds no empty entry.
    if (p < text.size() && text[p] == '\r') ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  }
}

void TStringList::SetSorted(bool value) {
  if (value == FSorted) return;
  // Sorted before the flag is set, so the flag stays off if sorting throws. Switching it off
  // leaves the order as it is.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  // Set before sorting because CompareStrings reads it; the old order may be wrong under the new
  // rule.
  FCaseSensitive = value;
  if (FSorted) Sort();
}

void TStringList::Assign(const TPersistent* source) {
  if (source && source->InheritsFrom(TStringList::StaticClass())) {
    // Without this test, Clear would empty the source before it is copied.
    if (source == this) return;
    const auto& src = static_cast<const TStringList&>(*source);
    // Checked before Clear, so a refused source leaves the old entries in place.
    CheckSharedObjects(src);
    Clear();
    // Entries go through AddObject, so this list's own sorting and duplicate rules apply; the
    // source's settings are not taken over.
    for (const auto& item : src.FItems) AddObject(item.FString, item.FObject);
    return;
  }
  TPersistent::Assign(source);
}

// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TInterfacedObject, TObject)

}  // namespace nx
