// Sorting the record cache through sort keys: each record's value of a
// sort column becomes, once, a string of bytes whose byte order is the
// order in which the column's comparison puts the values, so that sorting
// compares bytes instead of reading, converting and collating both values
// at every step. Columns whose comparison no key can follow (calculated
// fields, dates compared with a tolerance, variants, blobs, a value that
// compares equal to everything) are compared as CompareRecords does.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/MemData.h"
#include "core/MemData_Slots.h"
#include "platform/SysUtils_SortKey.h"

namespace nx {

using memdata_slots::FollowRef;
using memdata_slots::LoadAs;

namespace {

void AppendBigEndian(uint64_t v, int Bytes, std::string& Key) {
  for (int i = Bytes - 1; i >= 0; --i) Key.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

template <class T>
void AppendSigned(T v, std::string& Key) {
  constexpr int bytes = sizeof(T);
  const uint64_t bits =
      static_cast<uint64_t>(static_cast<int64_t>(v)) ^ (uint64_t{1} << (8 * bytes - 1));
  AppendBigEndian(bits, bytes, Key);
}

template <class T>
void AppendUnsigned(T v, std::string& Key) {
  AppendBigEndian(static_cast<uint64_t>(v), sizeof(T), Key);
}

// A floating-point value in the order of <, with -0 equal to 0; False for
// NaN, which compares equal to every value and so has no place in an order.
template <class TFloat, class TBits>
bool AppendFloat(TFloat v, std::string& Key) {
  if (std::isnan(v)) return false;
  if (v == 0) v = 0;
  TBits bits;
  std::memcpy(&bits, &v, sizeof bits);
  constexpr TBits sign = TBits{1} << (8 * sizeof(TBits) - 1);
  bits = (bits & sign) ? static_cast<TBits>(~bits) : static_cast<TBits>(bits | sign);
  AppendBigEndian(bits, sizeof(TBits), Key);
  return true;
}

void AppendUtf16CodeUnits(std::u16string_view s, std::string& Key) {
  for (char16_t c : s) {
    Key.push_back(static_cast<char>(c >> 8));
    Key.push_back(static_cast<char>(c & 0xFF));
  }
}

// The collators of one sort: made on first use, one per strength.
class TKeyMakers {
 public:
  const TLocaleSortKeyMaker& Get(bool IgnoreCase) {
    std::unique_ptr<TLocaleSortKeyMaker>& m = FMakers[IgnoreCase ? 1 : 0];
    if (!m) m = std::make_unique<TLocaleSortKeyMaker>(IgnoreCase);
    return *m;
  }

 private:
  std::unique_ptr<TLocaleSortKeyMaker> FMakers[2];
};

// The keys of one sort column, one after another in record order, and
// then their ranks: equal keys have one rank, and ranks follow the keys'
// order.
struct TColumnKeys {
  const TSortColumn* Column = nullptr;
  bool Descending = false;
  bool Keyed = false;
  std::string Bytes;
  std::vector<size_t> Ends;  // the end of record i's key; it starts at the end of i - 1
  std::vector<uint32_t> Ranks;

  std::string_view KeyOf(uint32_t i) const noexcept {
    const size_t from = i == 0 ? 0 : Ends[i - 1];
    return std::string_view(Bytes).substr(from, Ends[i] - from);
  }
};

int32_t CompareKeys(std::string_view a, std::string_view b) noexcept {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Turns the keys into ranks: the distinct keys are sorted once, so that a
// sort with many equal values compares numbers only.
void RankKeys(TColumnKeys& Keys) {
  const auto count = static_cast<uint32_t>(Keys.Ends.size());
  std::unordered_map<std::string_view, uint32_t> groups;
  std::vector<std::string_view> distinct;
  std::vector<uint32_t> groupOf(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view key = Keys.KeyOf(i);
    const auto [it, added] = groups.try_emplace(key, static_cast<uint32_t>(distinct.size()));
    if (added) distinct.push_back(key);
    groupOf[i] = it->second;
  }
  std::unordered_map<std::string_view, uint32_t>().swap(groups);
  std::vector<uint32_t> order(distinct.size());
  for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&distinct](uint32_t a, uint32_t b) {
    return CompareKeys(distinct[a], distinct[b]) < 0;
  });
  std::vector<uint32_t> rankOf(distinct.size());
  for (uint32_t r = 0; r < order.size(); ++r) rankOf[order[r]] = r;
  Keys.Ranks.resize(count);
  for (uint32_t i = 0; i < count; ++i) Keys.Ranks[i] = rankOf[groupOf[i]];
  std::string().swap(Keys.Bytes);
  std::vector<size_t>().swap(Keys.Ends);
}

int32_t CompareRanks(uint32_t a, uint32_t b) noexcept {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A record in a sort: its number in the list and the number that orders
// it first (the first column's rank, or its place by saved order).
struct TSortEntry {
  uint64_t Key;
  uint32_t Index;
};

// Appends the key of a non-null value of Field (not a child field, not a
// calculated one) in RecBuf: the key of value a sorts before that of value b
// exactly when InternalCompareFieldValue of a against b is negative, under
// Options without partial comparison. False when the value or its field's
// kind has no such key.
bool AppendValueKey(const TData& Data, const TFieldDesc* Field, void* RecBuf,
                    TCompareOptions Options, TKeyMakers& Makers, std::string& Key) {
  auto* rec = static_cast<uint8_t*>(RecBuf);
  const void* value = rec + Field->DataOffset();
  const int32_t len = Field->HasValueLen() ? LoadAs<uint16_t>(rec + Field->Offset()) : 0;
  const bool trim = Field->Fixed() ? Data.TrimFixedChar() : Data.TrimVarChar();
  const bool ordinal = Options.Contains(coOrdinalCompare);
  const bool ignoreCase = Options.Contains(coCaseInsensitive);
  auto localeKey = [&](std::string_view text, bool caseless) {
    return Makers.Get(caseless).Append(AnsiToUnicode(text), Key);
  };
  switch (Field->DataType()) {
    case dcAnsiText:
    case dcAnsiTextRef: {
      const auto* p = static_cast<const char*>(
          Field->DataType() == dcAnsiTextRef ? FollowRef(value) : value);
      // Zero-terminated texts, or their trimmed counted forms.
      std::string trimmed;
      std::string_view text;
      if (trim) {
        trimmed = StrTrimmed(p, len);
        text = trimmed;
      } else {
        text = p;
      }
      if (ordinal) {
        Key.append(text);
        return true;
      }
      return localeKey(text, ignoreCase);
    }
    case dcGuidText: {
      const std::string_view text = static_cast<const char*>(value);
      if (ordinal) {
        Key.append(text);
        return true;
      }
      return localeKey(text, true);
    }
    case dcWideText:
    case dcWideTextRef: {
      const auto* p = static_cast<const char16_t*>(
          Field->DataType() == dcWideTextRef ? FollowRef(value) : value);
      std::u16string text;
      if (trim) {
        text = StrTrimmedW(p, len);
      } else if (len <= 0) {
        // Read zero-terminated as the first value and counted as the
        // second: the same only when empty both ways.
        if (p[0] != 0) return false;
      } else {
        text.assign(p, static_cast<size_t>(len));
      }
      if (ordinal) {
        AppendUtf16CodeUnits(text, Key);
        return true;
      }
      // The locale comparison reads the texts zero-terminated.
      return Makers.Get(ignoreCase).Append(std::u16string_view(text.c_str()), Key);
    }
    case dcInt8: AppendSigned(LoadAs<int8_t>(value), Key); return true;
    case dcInt16: AppendSigned(LoadAs<int16_t>(value), Key); return true;
    case dcInt32: AppendSigned(LoadAs<int32_t>(value), Key); return true;
    case dcInt64: AppendSigned(LoadAs<int64_t>(value), Key); return true;
    case dcUInt8: AppendUnsigned(LoadAs<uint8_t>(value), Key); return true;
    case dcUInt16: AppendUnsigned(LoadAs<uint16_t>(value), Key); return true;
    case dcUInt32: AppendUnsigned(LoadAs<uint32_t>(value), Key); return true;
    case dcUInt64: AppendUnsigned(LoadAs<uint64_t>(value), Key); return true;
    case dcSingle: return AppendFloat<float, uint32_t>(LoadAs<float>(value), Key);
    case dcDouble:
    case dcMoney: return AppendFloat<double, uint64_t>(LoadAs<double>(value), Key);
    case dcCurrency: {
      const int64_t c = LoadAs<int64_t>(value);
      AppendSigned(static_cast<int64_t>(std::llround(static_cast<double>(c) / 10000.0 * 10000.0)),
                   Key);
      return true;
    }
    case dcBoolean: Key.push_back(LoadAs<uint16_t>(value) != 0 ? 1 : 0); return true;
    case dcFixedBytes: {
      // Trailing zero bytes never decide between two fixed-length values.
      const auto* p = static_cast<const char*>(value);
      int32_t n = len;
      while (n > 0 && p[n - 1] == 0) --n;
      Key.append(p, static_cast<size_t>(n));
      return true;
    }
    case dcVarBytes:
    case dcVarBytesRef: {
      const auto* p = static_cast<const char*>(
          Field->DataType() == dcVarBytesRef ? FollowRef(value) : value);
      Key.append(p, static_cast<size_t>(len));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void TMemData::SortByIndexFields() {
  std::vector<PItemHeader> items;
  for (PItemHeader item = FirstItem; item; item = item->Next) items.push_back(item);
  const auto count = static_cast<uint32_t>(items.size());

  // Keys: a null is one byte below (with coInvertNullOrder above) every
  // value's marker byte.
  std::vector<TColumnKeys> columns(static_cast<size_t>(GetIndexFieldCount()));
  TKeyMakers makers;
  for (int32_t c = 0; c < GetIndexFieldCount(); ++c) {
    TColumnKeys& keys = columns[static_cast<size_t>(c)];
    const TSortColumn& column = *GetIndexField(c);
    keys.Column = &column;
    keys.Descending = column.DescendingOrder;
    const TFieldDesc* field = column.FieldDesc;
    const TCompareOptions options = GetSortOptions(column);
    if (field->HasParent() || field->FieldDescKind() == fdkCalculated ||
        options.Contains(coPartialKey) || options.Contains(coPartialCompare))
      continue;
    const char nullMarker = options.Contains(coInvertNullOrder) ? 2 : 0;
    keys.Keyed = true;
    keys.Ends.reserve(count);
    keys.Bytes.reserve(static_cast<size_t>(count) * 16);
    for (PItemHeader item : items) {
      void* rec = TBlockManager::GetRecordPtr(item);
      if (GetNull(field, rec)) {
        keys.Bytes.push_back(nullMarker);
      } else {
        keys.Bytes.push_back(1);
        if (!AppendValueKey(*this, field, rec, options, makers, keys.Bytes)) {
          keys.Keyed = false;
          break;
        }
      }
      keys.Ends.push_back(keys.Bytes.size());
    }
    if (keys.Keyed) {
      RankKeys(keys);
    } else {
      std::string().swap(keys.Bytes);
      std::vector<size_t>().swap(keys.Ends);
    }
  }

  std::vector<TSortEntry> entries(count);
  const bool firstKeyed = !columns.empty() && columns[0].Keyed;
  for (uint32_t i = 0; i < count; ++i)
    entries[i] = {firstKeyed ? columns[0].Ranks[i] : 0, i};

  auto compare = [&](uint32_t a, uint32_t b) {
    bool calcFilled = false;
    for (const TColumnKeys& keys : columns) {
      const int32_t r = keys.Keyed
                            ? CompareRanks(keys.Ranks[a], keys.Ranks[b])
                            : CompareColumn(*keys.Column, TBlockManager::GetRecordPtr(items[a]),
                                            TBlockManager::GetRecordPtr(items[b]), calcFilled);
      if (r != 0) return keys.Descending ? -r : r;
    }
    return 0;
  };
  const bool descending = firstKeyed && columns[0].Descending;
  const bool firstDecides = firstKeyed && columns.size() == 1;
  std::stable_sort(entries.begin(), entries.end(), [&](const TSortEntry& a, const TSortEntry& b) {
    if (a.Key != b.Key) return descending ? a.Key > b.Key : a.Key < b.Key;
    return !firstDecides && compare(a.Index, b.Index) < 0;
  });

  // Relinked only now: a comparison that fails leaves the list as it was.
  std::vector<PItemHeader> sorted(count);
  for (uint32_t i = 0; i < count; ++i) sorted[i] = items[entries[i].Index];
  RelinkItems(sorted);
}

void TMemData::SortBySavedOrder() {
  // Items with a saved order first, by it; then the others, the larger
  // value first: the order of CompareBySavedOrder as one number.
  std::vector<TSortEntry> entries;
  std::vector<PItemHeader> items;
  for (PItemHeader item = FirstItem; item; item = item->Next) {
    const int64_t a = item->SavedOrder;
    const uint64_t key =
        a > 0 ? static_cast<uint64_t>(a) : (uint64_t{1} << 32) + static_cast<uint64_t>(-a);
    entries.push_back({key, static_cast<uint32_t>(items.size())});
    items.push_back(item);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TSortEntry& a, const TSortEntry& b) { return a.Key < b.Key; });
  std::vector<PItemHeader> sorted(items.size());
  for (size_t i = 0; i < entries.size(); ++i) sorted[i] = items[entries[i].Index];
  RelinkItems(sorted);
}

}  // namespace nx
