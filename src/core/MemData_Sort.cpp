// Sorting of the record cache by index field names: parsing the list into
// sort columns, comparing records by them, sorting the list by relinking
// its items and restoring the fetch order.
#include <algorithm>
#include <vector>

#include "core/MemData.h"

namespace nx {

NX_DEFINE_CLASS(TSortColumn, TObject)

// ---------------------------------------------------------------------------
// Index field names
// ---------------------------------------------------------------------------

void TMemData::SetIndexFieldNames(const std::u16string& Value) {
  // Assigning the text already set does nothing, so the list is neither parsed nor sorted again.
  if (Value == FIndexFieldNames) return;
  FIndexFieldNames = Value;
  // An active store parses the names and reorders its records at once. A store that is only
  // prepared parses them without sorting.
  if (FActive) {
    UpdateIndexFields();
    SortItems();
  } else if (FPrepared) {
    UpdateIndexFields();
  }
}

void TMemData::SetSortDefaults(TSortColumn& SortColumn) {
  SortColumn.DescendingOrder = false;
  SortColumn.SortType = stCaseSensitive;
}

// CompareColumn and SortByIndexFields both take their options from here, so direct comparisons and
// sort keys follow the same rules. Case-sensitive order is the empty set.
TCompareOptions TData::GetSortOptions(const TSortColumn& SortColumn) const {
  switch (SortColumn.SortType) {
    case stCaseInsensitive: return {coCaseInsensitive};
    case stBinary: return {coOrdinalCompare};
    default: return {};
  }
}

void TMemData::ClearIndexFields() {
  FreeCalcBuffers();
  FIndexFields->Clear();
}

// Replaces the sort columns by those the text names. The old ones go first, so a blank text leaves
// no columns, and SortItems then falls back to the saved order.
void TMemData::UpdateIndexFields() {
  ClearIndexFields();
  bool blank = true;
  for (char16_t c : FIndexFieldNames)
    if (c > u' ') blank = false;
  if (blank) return;
  CheckIndexFields();

  // For example, "Name CIS DESC; [Order Date], Id" gives three columns: Name descending without
  // regard to case, then Order Date and Id, both ascending and case-sensitive.
  std::unique_ptr<TBoolParser> parser = NewParser<TBoolParser>(FIndexFieldNames);
  parser->SetQuotedString(true);
  std::u16string lexem;
  int32_t code = parser->GetNext(lexem);
  auto next = [&] { code = parser->GetNext(lexem); };
  auto isSeparator = [&] { return lexem == u";" || lexem == u","; };
  auto formatError = [] { throw Exception(SInvalidIndexFieldNames); };

  // Each pass reads one column. Separators in a row are skipped first, so "A;;B" gives two
  // columns.
  for (;;) {
    while (code != TokenEnd && isSeparator()) next();
    if (code == TokenEnd) break;

    std::u16string name;
    if (code == TokenIdent || code == TokenNumber || code == TokenString) {
      name = lexem;
      next();
    } else if (code == flLeftBracket) {
      // Blanks belong to a bracketed name, so the parser must return them before the first lexeme
      // inside the brackets is read. The setting is put back before the lexeme after the closing
      // bracket is read, and also when the parser throws.
      parser->SetOmitBlank(false);
      try {
        next();
        while (code != flRightBracket && code != TokenEnd) {
          name += lexem;
          next();
        }
      } catch (...) {
        parser->SetOmitBlank(true);
        throw;
      }
      parser->SetOmitBlank(true);
      next();
    } else {
      formatError();
    }

    TFieldDesc* field = FFields->FindField(name);
    // The name is looked up as written first. A second lookup without the surrounding quotes
    // follows only when that finds nothing.
    if (!field && name.size() >= 2 &&
        ((name.front() == u'\'' && name.back() == u'\'' && name.size() > 2) ||
         (name.front() == u'"' && name.back() == u'"')))
      field = FFields->FindField(name.substr(1, name.size() - 2));
    if (!field) throw Exception(Format(SFieldNotFound, UnicodeToAnsi(name).c_str()));

    auto column = std::make_unique<TSortColumn>();
    column->FieldDesc = field;
    SetSortDefaults(*column);
    TSortColumn* col = column.get();
    FIndexFields->Add(column.release());

    bool direction = false;
    bool comparison = false;
    // The words after a name may come in either order, but at most one may give a direction and
    // one a comparison: "Name ASC DESC" raises.
    while (code != TokenEnd && !isSeparator()) {
      if (code != TokenIdent) formatError();
      const std::u16string word = UpperCase(lexem);
      if (word == u"ASC" || word == u"DESC") {
        if (direction) formatError();
        direction = true;
        col->DescendingOrder = word == u"DESC";
      } else if (word == u"CS" || word == u"CIS" || word == u"BIN") {
        if (comparison) formatError();
        comparison = true;
        col->SortType = word == u"CS" ? stCaseSensitive
                                      : (word == u"CIS" ? stCaseInsensitive : stBinary);
      } else {
        formatError();
      }
      next();
    }
  }
}

// ---------------------------------------------------------------------------
// Comparing and sorting
// ---------------------------------------------------------------------------

int32_t TMemData::CompareColumn(const TSortColumn& Column, void* RecBuf1, void* RecBuf2,
                                bool& CalcFilled) {
  const TFieldDesc* field = Column.FieldDesc;
  void* buf1 = RecBuf1;
  void* buf2 = RecBuf2;
  if (field->FieldDescKind() == fdkCalculated) {
    // Calculated values come from the owner; without it they are equal.
    if (!FOnGetCachedBuffer) return 0;
    // The owner fills both buffers for the first calculated column of a pair, and later columns of
    // the same pair reuse them. The caller must therefore pass a CalcFilled that starts as false
    // for each new pair.
    buf1 = CalcBuffer(FCalcRecBuf);
    buf2 = CalcBuffer(FCalcRecBuf2);
    if (!CalcFilled) {
      CalcFilled = true;
      FOnGetCachedBuffer(buf1, RecBuf1);
      FOnGetCachedBuffer(buf2, RecBuf2);
    }
  }
  return CompareFields(buf1, buf2, field, GetSortOptions(Column), false);
}

// The first column that differs decides, with its sign turned for a descending column. 0 means
// equal in all columns.
int32_t TMemData::CompareRecords(void* RecBuf1, void* RecBuf2) {
  bool calcFilled = false;
  for (int32_t i = 0; i < GetIndexFieldCount(); ++i) {
    const TSortColumn& column = *GetIndexField(i);
    const int32_t r = CompareColumn(column, RecBuf1, RecBuf2, calcFilled);
    if (r != 0) return column.DescendingOrder ? -r : r;
  }
  return 0;
}

int32_t TMemData::CompareByRecBuf(PItemHeader Item1, PItemHeader Item2) {
  return CompareRecords(TBlockManager::GetRecordPtr(Item1), TBlockManager::GetRecordPtr(Item2));
}

// Positive orders come first, ascending, then the rest, descending: 5, 0, 3, -1 becomes 3, 5, 0,
// -1. SortBySavedOrder builds the same order as a single number.
int32_t TMemData::CompareBySavedOrder(PItemHeader Item1, PItemHeader Item2) noexcept {
  const int32_t a = Item1->SavedOrder;
  const int32_t b = Item2->SavedOrder;
  if (a == b) return 0;
  if (a > b) return b > 0 ? 1 : -1;
  return a <= 0 ? 1 : -1;
}

// Swaps two items' places by their links; the records stay where they are in memory. Item1 must
// come before Item2 in the list: the branch for neighbours tests that order alone, and the other
// branch needs a Next of Item1 and a Prev of Item2.
void TMemData::Exchange(PItemHeader Item1, PItemHeader Item2) noexcept {
  if (Item1 == Item2) return;
  PItemHeader p1 = Item1->Prev;
  PItemHeader n1 = Item1->Next;
  PItemHeader p2 = Item2->Prev;
  PItemHeader n2 = Item2->Next;
  if (n1 == Item2) {
    Item2->Prev = p1;
    Item2->Next = Item1;
    Item1->Prev = Item2;
    Item1->Next = n2;
  } else {
    Item2->Prev = p1;
    Item2->Next = n1;
    n1->Prev = Item2;
    Item1->Prev = p2;
    Item1->Next = n2;
    p2->Next = Item1;
  }
  // An item without an outer neighbour has become an end of the list, so FirstItem or LastItem
  // must follow.
  if (p1)
    p1->Next = Item2;
  else
    FirstItem = Item2;
  if (n2)
    n2->Prev = Item1;
  else
    LastItem = Item1;
}

// Moves one item whose values changed to its place among items that are already in order, towards
// the front for a negative Dir and towards the end for a positive one. Equal records stop it, so
// it does not pass them.
void TMemData::MoveItemSorted(PItemHeader Item, int32_t Dir) {
  if (!Item || Dir == 0) return;
  void* rec = TBlockManager::GetRecordPtr(Item);
  if (Dir < 0) {
    while (Item->Prev && CompareRecords(rec, TBlockManager::GetRecordPtr(Item->Prev)) < 0)
      Exchange(Item->Prev, Item);
  } else {
    while (Item->Next && CompareRecords(rec, TBlockManager::GetRecordPtr(Item->Next)) > 0)
      Exchange(Item, Item->Next);
  }
}

void TMemData::MoveSortedRecord(int32_t Dir) {
  MoveItemSorted(CurrentItem, Dir);
}

// Items must not be empty, because its front and back become the list's ends. It must hold the
// whole list, since an item left out would drop from it.
void TMemData::RelinkItems(const std::vector<PItemHeader>& Items) noexcept {
  PItemHeader prev = nullptr;
  for (PItemHeader item : Items) {
    item->Prev = prev;
    if (prev) prev->Next = item;
    prev = item;
  }
  FirstItem = Items.front();
  LastItem = Items.back();
  // The last item still carries the link from its former place.
  LastItem->Next = nullptr;
}

// Without sort columns the saved order is restored once: the cleared FOrderSaved makes the next
// such call return at once.
void TMemData::SortItems() {
  if ((GetIndexFieldCount() == 0 && !FOrderSaved) || !FirstItem) return;
  if (GetIndexFieldCount() > 0) {
    SortByIndexFields();
    ReorderItems(nullptr, 2);
  } else {
    SortBySavedOrder();
    ReorderItems(nullptr, 2);
    FOrderSaved = false;
  }
}

}  // namespace nx
