/*
 * Implements a pointer list that frees the objects it drops, and two lists of key/value pairs, one
 * with integer values and one with text values. Both pair lists look keys up through Find, which
 * in a sorted list also yields the insert position on a miss; Add depends on that position. Sort
 * puts a list into sorted mode for the rest of its life, and Clear does not undo it. The text list
 * counts open updates in FUpdateCount and notifies only while the count is zero, so a bulk change
 * ends in one notification.
 */
#include "core/NxTypes.h"

#include <algorithm>

#include "core/NxFunctions.h"

namespace nx {

// ---------------------------------------------------------------------------
// TNxObjectList
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxObjectList, TList)

TNxObjectList::~TNxObjectList() {
  Clear();
}

void TNxObjectList::Notify(void* item, TListNotification action) {
  // Only lnDeleted frees the object; an extracted one stays alive for the caller. The cast is
  // valid only if the void pointer was made from a TObject pointer, which the typed overloads
  // ensure.
  if (action == lnDeleted && item) delete static_cast<TObject*>(item);
  TList::Notify(item, action);
}

// ---------------------------------------------------------------------------
// TIntValueStringList
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TIntValueStringList, TObject)

TIntValueStringList::~TIntValueStringList() {
  // ListChanged would not reach a subclass from here; the base one is empty.
  FCodeStrings.clear();
}

int32_t TIntValueStringList::CmpIntValueStrings(const TIntValueItem& item1,
                                                const TIntValueItem& item2) noexcept {
  return CompareText(item1.Key, item2.Key);
}

void TIntValueStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(SListIndexError, index));
}

bool TIntValueStringList::Find(std::u16string_view key, int32_t& index) const {
  index = -1;
  // Looking for D among A, C, E: mid 1 is C, so lo becomes 2; mid 2 is E, so hi becomes 1 and the
  // loop ends with lo = 2, the place where D belongs.
  if (FSorted) {
    int32_t lo = 0;
    int32_t hi = GetCount() - 1;
    bool found = false;
    while (hi >= lo) {
      // Both bounds are non-negative and below 2^31, so the sum fits unsigned.
      int32_t mid =
          static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
      int32_t c = CompareText(FCodeStrings[static_cast<size_t>(mid)]->Key, key);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (c == 0) {
          // index is read from lo after the loop, so the hit must be stored there. The search
          // stops at the first hit, which among equal keys need not be the first of them.
          lo = mid;
          found = true;
          break;
        }
      }
    }
    index = lo;
    return found;
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (CompareText(FCodeStrings[static_cast<size_t>(i)]->Key, key) == 0) {
      index = i;
      return true;
    }
  }
  return false;
}

int32_t TIntValueStringList::Add(std::u16string key, int32_t value) {
  int32_t index;
  if (FSorted) {
    // A miss leaves the sorted insert position in index; a hit raises before anything has changed.
    if (Find(key, index)) throw Exception(Format(SDuplicateKeyFmt, Utf8Encode(key).c_str()));
  } else {
    index = GetCount();
  }
  Insert(index, std::move(key), value);
  return index;
}

void TIntValueStringList::Insert(int32_t index, std::u16string key, int32_t value) {
  // index may equal the count, which appends; CheckIndex would refuse that, so it is not used
  // here.
  if (index < 0 || index > GetCount()) throw EListError(Format(SListIndexError, index));
  auto item = std::make_unique<TIntValueItem>(TIntValueItem{std::move(key), value});
  FCodeStrings.insert(FCodeStrings.begin() + index, std::move(item));
  ListChanged();
}

void TIntValueStringList::Delete(int32_t index) {
  CheckIndex(index);
  FCodeStrings.erase(FCodeStrings.begin() + index);
  ListChanged();
}

void TIntValueStringList::Clear() {
  FCodeStrings.clear();
  ListChanged();
}

void TIntValueStringList::Sort() {
  // Duplicates collected while the list was unsorted survive the sort; only later calls of Add
  // refuse them.
  std::stable_sort(
      FCodeStrings.begin(), FCodeStrings.end(),
      [](const std::unique_ptr<TIntValueItem>& a, const std::unique_ptr<TIntValueItem>& b) {
        return CmpIntValueStrings(*a, *b) < 0;
      });
  FSorted = true;
  ListChanged();
}

int32_t TIntValueStringList::IndexOf(std::u16string_view key) const {
  int32_t index;
  return Find(key, index) ? index : -1;
}

bool TIntValueStringList::TryGetValue(std::u16string_view key, int32_t& value) const {
  int32_t index;
  if (Find(key, index)) {
    value = FCodeStrings[static_cast<size_t>(index)]->Value;
    return true;
  }
  value = 0;
  return false;
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
  if (&source == this) return;
  // ListChanged runs once for Clear and once for each Add, so assigning three pairs calls it four
  // times.
  Clear();
  for (const auto& item : source.FCodeStrings) Add(item->Key, item->Value);
}

const std::u16string& TIntValueStringList::GetKey(int32_t index) const {
  CheckIndex(index);
  // Each pair has its own heap allocation, so this reference survives inserts and sorting, which
  // move only the pointers. It ends when the pair is deleted.
  return FCodeStrings[static_cast<size_t>(index)]->Key;
}

int32_t TIntValueStringList::GetValue(int32_t index) const {
  CheckIndex(index);
  return FCodeStrings[static_cast<size_t>(index)]->Value;
}

void TIntValueStringList::SetValue(int32_t index, int32_t value) {
  CheckIndex(index);
  FCodeStrings[static_cast<size_t>(index)]->Value = value;
}

// ---------------------------------------------------------------------------
// TStrValueStringList
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TStrValueStringList, TPersistent)

TStrValueStringList::~TStrValueStringList() {
  ++FUpdateCount;  // no notifications while going away
  FStrValueStrings.clear();
}

void TStrValueStringList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, Index));
}

void TStrValueStringList::Changed() {
  if (FUpdateCount == 0) DoUpdate();
}

void TStrValueStringList::DoUpdate() {
  if (FOnUpdate) FOnUpdate(this);
}

void TStrValueStringList::EndUpdate() {
  // With two updates open, the first EndUpdate lowers the count to 1 and stays silent; the second
  // reaches 0 and notifies. A surplus call keeps the count at 0 but still notifies, and no check
  // is made whether anything changed.
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

bool TStrValueStringList::Find(std::u16string_view Key, int32_t& Index) const {
  if (FSorted) {
    int32_t lo = 0;
    int32_t hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t c = CompareText(FStrValueStrings[static_cast<size_t>(mid)].Key, Key);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        // The search goes on to the left after a hit, so lo ends at the first of equal keys. With
        // B, B, B, C and key B: mid 1 hits, hi becomes 0; mid 0 hits, hi becomes -1; the index is
        // 0.
        if (c == 0) found = true;
      }
    }
    Index = lo;
    return found;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (CompareText(FStrValueStrings[static_cast<size_t>(i)].Key, Key) == 0) {
      Index = i;
      return true;
    }
  Index = -1;
  return false;
}

int32_t TStrValueStringList::Add(std::u16string Key, std::u16string Value) {
  int32_t index = Count();
  // In an unsorted list Find is not called and index keeps the count, so the pair is appended.
  if (FSorted && Find(Key, index))
    throw Exception(Format(SDuplicateKeyFmt, Utf8Encode(Key).c_str()));
  Insert(index, std::move(Key), std::move(Value));
  return index;
}

void TStrValueStringList::Insert(int32_t Index, std::u16string Key, std::u16string Value) {
  if (Index < 0 || Index > Count()) throw EListError(Format(SListIndexError, Index));
  // Runs before the strings are moved from, so an override still sees both texts, and an exception
  // from it leaves the list unchanged.
  BeforeInsert(Key, Value);
  FStrValueStrings.insert(FStrValueStrings.begin() + Index,
                          TStrValueItem{std::move(Key), std::move(Value)});
  Changed();
}

void TStrValueStringList::Delete(int32_t Index) {
  CheckIndex(Index);
  FStrValueStrings.erase(FStrValueStrings.begin() + Index);
  Changed();
}

void TStrValueStringList::Clear() {
  FStrValueStrings.clear();
  Changed();
}

void TStrValueStringList::Remove(std::u16string_view Key) {
  int32_t index;
  if (Find(Key, index)) Delete(index);
}

int32_t TStrValueStringList::IndexOf(std::u16string_view Key) const {
  int32_t index;
  // The result of Find has to be tested: on a miss in a sorted list, index holds an insert
  // position, not -1.
  return Find(Key, index) ? index : -1;
}

bool TStrValueStringList::TryGetValue(std::u16string_view Key, std::u16string& Value) const {
  int32_t index;
  if (Find(Key, index)) {
    Value = FStrValueStrings[static_cast<size_t>(index)].Value;
    return true;
  }
  Value.clear();
  return false;
}

const std::u16string& TStrValueStringList::GetKey(int32_t Index) const {
  CheckIndex(Index);
  // The pairs lie directly in the vector, so an insert or delete can invalidate this reference;
  // copy the text to keep it across changes.
  return FStrValueStrings[static_cast<size_t>(Index)].Key;
}

const std::u16string& TStrValueStringList::GetValue(int32_t Index) const {
  CheckIndex(Index);
  return FStrValueStrings[static_cast<size_t>(Index)].Value;
}

void TStrValueStringList::SetValue(int32_t Index, std::u16string Value) {
  CheckIndex(Index);
  FStrValueStrings[static_cast<size_t>(Index)].Value = std::move(Value);
  Changed();
}

std::u16string TStrValueStringList::GetName(std::u16string_view Key) const {
  std::u16string value;
  TryGetValue(Key, value);
  // A missing key and a key with an empty value look the same here; TryGetValue tells them apart.
  return value;
}

void TStrValueStringList::SetName(std::u16string_view Key, std::u16string Value) {
  int32_t index;
  if (Find(Key, index))
    SetValue(index, std::move(Value));
  else
    // A sorted list takes the key at its sorted place, where lookups find it.
    Insert(FSorted ? index : Count(), std::u16string(Key), std::move(Value));
}

void TStrValueStringList::Sort() {
  std::stable_sort(FStrValueStrings.begin(), FStrValueStrings.end(),
                   [](const TStrValueItem& a, const TStrValueItem& b) {
                     return CompareText(a.Key, b.Key) < 0;
                   });
  FSorted = true;
  Changed();
}

void TStrValueStringList::AddStrings(const TStringList& Strings) {
  // If Add raises on a duplicate in a sorted list, the pairs added before it remain and the
  // closing EndUpdate still notifies.
  WithinUpdate([&] {
    for (int32_t i = 0; i < Strings.Count(); ++i)
      Add(AnsiToUnicode(Strings.Names(i)), AnsiToUnicode(Strings.ValueFromIndex(i)));
  });
}

void TStrValueStringList::AddStrings(const TStrValueStringList& Strings) {
  // A copy, so that adding a list to itself adds each pair once.
  const std::vector<TStrValueItem> items = Strings.FStrValueStrings;
  WithinUpdate([&] {
    for (const TStrValueItem& item : items) Add(item.Key, item.Value);
  });
}

void TStrValueStringList::AssignTo(TPersistent& Dest) const {
  auto* list = dynamic_cast<TStrValueStringList*>(&Dest);
  if (!list) {
    TPersistent::AssignTo(Dest);
    return;
  }
  // Without this test, Clear would empty the source before AddStrings copies it.
  if (list == this) return;
  // This outer update encloses the one AddStrings opens, so the count runs 1, 2, 1, 0 and the
  // target notifies once. The target keeps its own sorted mode.
  list->WithinUpdate([&] {
    list->Clear();
    list->AddStrings(*this);
  });
}

}  // namespace nx
