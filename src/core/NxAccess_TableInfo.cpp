// Table, column and field info of the access layer.
#include <algorithm>

#include "core/NxAccess.h"

namespace nx {

// ---------------------------------------------------------------------------
// TNxTableInfo
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS_META(TNxTableInfo, TObject, TTableInfoClassInfo)

std::unique_ptr<TNxTableInfo> TTableInfoClassInfo::Create(TNxTablesInfo* Owner) const {
  std::unique_ptr<TNxTableInfo> info = CreateAs<TNxTableInfo>();
  // The back pointer lets the setters tell the list to refresh its lookup indexes; with a null
  // owner they just store the value.
  info->FOwner = Owner;
  return info;
}

void TNxTableInfo::SetTableName(std::u16string Value) {
  // Stored before the notification, because the owner reads the name back while rebuilding its
  // index.
  FTableName = std::move(Value);
  if (FOwner) FOwner->TableNameChanged();
}

void TNxTableInfo::SetTableAlias(std::u16string Value) {
  FTableAlias = std::move(Value);
  if (FOwner) FOwner->TableAliasChanged();
}

// ---------------------------------------------------------------------------
// TNxTablesInfo
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxTablesInfo, TObject)

TNxTablesInfo::~TNxTablesInfo() {
  Clear();
}

void TNxTablesInfo::EndUpdate() {
  // Lowered before Changed, which rebuilds nothing while the count is above zero. With two nested
  // updates the first EndUpdate leaves 1 and is skipped; the second reaches 0 and refreshes both
  // indexes.
  --FUpdateCount;
  Changed();
}

TNxTableInfo* TNxTablesInfo::Add() {
  std::unique_ptr<TNxTableInfo> info = FTableInfoClass->Create(this);
  // The count before the append is the new entry's zero-based position. The lookup indexes are not
  // touched here; setting the name or alias rebuilds them.
  info->SetIndex(GetCount());
  FList.push_back(std::move(info));
  return FList.back().get();
}

void TNxTablesInfo::Clear() {
  if (FList.empty()) return;
  FList.clear();
  // The indexes hold raw pointers to the entries just destroyed, so outside an update they are
  // emptied here as well.
  Changed();
}

void TNxTablesInfo::Changed() {
  TableNameChanged();
  TableAliasChanged();
}

bool TNxTablesInfo::SameName(std::u16string_view a, std::u16string_view b) const {
  return FCaseSensitive ? a == b : CompareText(a, b) == 0;
}

void TNxTablesInfo::SortIndex(TIndex& Index) const {
  // Lookup searches with the same comparison, so the two must change together. Stability keeps
  // equal names in list order when an index is rebuilt.
  std::stable_sort(Index.begin(), Index.end(), [this](const auto& a, const auto& b) {
    return FCaseSensitive ? a.first < b.first : CompareText(a.first, b.first) < 0;
  });
}

void TNxTablesInfo::TableNameChanged() {
  if (FUpdateCount > 0) return;
  FTableNameList.clear();
  for (const auto& info : FList) FTableNameList.emplace_back(info->TableName(), info.get());
  SortIndex(FTableNameList);
}

void TNxTablesInfo::TableAliasChanged() {
  if (FUpdateCount > 0) return;
  FTableAliasList.clear();
  for (const auto& info : FList) FTableAliasList.emplace_back(info->TableAlias(), info.get());
  SortIndex(FTableAliasList);
}

void TNxTablesInfo::SetCaseSensitive(bool Value) {
  // The sort order depends on this flag, so both indexes are sorted again to keep the binary
  // search valid.
  FCaseSensitive = Value;
  SortIndex(FTableNameList);
  SortIndex(FTableAliasList);
}

int32_t TNxTablesInfo::Lookup(const TIndex& Index, std::u16string_view Key,
                              const std::u16string& (TNxTableInfo::*Field)() const) const {
  // During an update the indexes may be stale, so the list itself is scanned from the front.
  if (FUpdateCount > 0) {
    for (const auto& info : FList)
      if (SameName(((*info).*Field)(), Key)) return info->Index();
    return -1;
  }
  auto it = std::lower_bound(Index.begin(), Index.end(), Key, [this](const auto& e, auto k) {
    return FCaseSensitive ? std::u16string_view(e.first) < k : CompareText(e.first, k) < 0;
  });
  // lower_bound gives the first entry not below the key, which need not match: with A and C
  // indexed, B lands on C and must yield -1.
  if (it == Index.end() || !SameName(it->first, Key)) return -1;
  return it->second->Index();
}

int32_t TNxTablesInfo::IndexByName(std::u16string_view TableName) const {
  return Lookup(FTableNameList, TableName, &TNxTableInfo::TableName);
}

int32_t TNxTablesInfo::IndexByAlias(std::u16string_view TableAlias) const {
  return Lookup(FTableAliasList, TableAlias, &TNxTableInfo::TableAlias);
}

int32_t TNxTablesInfo::IndexOf(const TNxTableInfo* TableInfo) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FList[static_cast<size_t>(i)].get() == TableInfo) return i;
  return -1;
}

TNxTableInfo* TNxTablesInfo::FindByName(std::u16string_view TableName) const {
  const int32_t i = IndexByName(TableName);
  // The lookup returns the entry's stored index, so it is checked against the list bounds before
  // serving as a position.
  return i >= 0 && i < GetCount() ? FList[static_cast<size_t>(i)].get() : nullptr;
}

TNxTableInfo* TNxTablesInfo::FindByNameAndAlias(std::u16string_view TableName,
                                                std::u16string_view TableAlias,
                                                bool StrictCheckTableAlias) const {
  // List order decides: without strict checking, an entry with the right name and no alias wins
  // over a later one whose alias matches exactly.
  for (const auto& info : FList)
    if (SameName(info->TableName(), TableName) &&
        (SameName(info->TableAlias(), TableAlias) ||
         (!StrictCheckTableAlias && info->TableAlias().empty())))
      return info.get();
  return nullptr;
}

TNxTableInfo* TNxTablesInfo::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw Exception(Format(SListIndexError, Index));
  return FList[static_cast<size_t>(Index)].get();
}

void TNxTablesInfo::SetItem(int32_t Index, TNxTableInfo* Value) {
  // An index out of range is ignored here, whereas GetItem throws.
  if (Index < 0 || Index >= GetCount()) return;
  auto& slot = FList[static_cast<size_t>(Index)];
  if (slot.get() == Value) return;
  // The replaced entry is not freed: it goes back to its holder.
  (void)slot.release();
  slot.reset(Value);
}

// ---------------------------------------------------------------------------
// Columns and field descriptors
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxColumnInfo, TObject)
NX_DEFINE_CLASS(TNxColumnsInfo, TNxObjectList)
NX_DEFINE_CLASS_META(TNxFieldDesc, TFieldDesc, TFieldDescClass)

void TNxFieldDesc::SetFieldReadOnly(bool AReadOnly, const TNxTableInfo* ATableInfo) {
  if (FFieldDescKind != fdkData) return;
  // A descriptor without a table counts as belonging to another one, even when ATableInfo is null
  // too.
  const bool otherTable = !FTableInfo || FTableInfo != ATableInfo;
  if (AReadOnly) {
    if (otherTable) FReadOnly = true;
  } else {
    // Applies whichever table the field belongs to, but only fields of other tables also lose
    // FRequired.
    FReadOnly = false;
    if (otherTable) FRequired = false;
  }
}

std::u16string TNxFieldDesc::ActualNameQuoted(const TSQLInfo& SQLInfo, bool QuoteNames) {
  std::u16string& cached = FActualNameQuoted[QuoteNames ? 1 : 0];
  // Slot 1 is for forced quoting, slot 0 for quoting where needed. A filled slot is returned
  // whatever SQLInfo is passed, so code that changes FActualName has to empty both.
  if (cached.empty())
    cached =
        QuoteNames || SQLInfo.QuotesNeeded(FActualName) ? SQLInfo.Quote(FActualName) : FActualName;
  return cached;
}

}  // namespace nx
