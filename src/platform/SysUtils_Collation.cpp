// Locale comparison of texts through ICU's collator.

#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/SysUtils_SortKey.h"

namespace nx {

namespace {

using TCollatorPtr = std::unique_ptr<UCollator, decltype(&ucol_close)>;

// A locale's two collators: tertiary strength (case counts) and secondary
// strength (case ignored, accents count), both with punctuation and symbols
// not ignorable. Made once per locale and kept until exit (or until the
// library is unloaded). A comparison works on a clone taken from the pool of
// its strength and given back afterwards, so that threads never share one;
// no thread-local object is left behind, which would keep a library that
// carries this code from unloading cleanly.
struct TCollation {
  std::string Locale;
  TCollatorPtr Strength[2] = {{nullptr, ucol_close}, {nullptr, ucol_close}};
  std::mutex PoolLock;
  std::vector<TCollatorPtr> Pool[2];
};

TCollatorPtr OpenCollator(const std::string& locale, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  TCollatorPtr c(ucol_open(locale.c_str(), &status), ucol_close);
  if (U_FAILURE(status)) return {nullptr, ucol_close};
  ucol_setStrength(c.get(), strength);
  ucol_setAttribute(c.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (U_FAILURE(status)) return {nullptr, ucol_close};
  return c;
}

// The environment's collation setting as an ICU locale: "de_DE.UTF-8" gives
// "de_DE"; C and POSIX give "" (the root collation).
std::string EnvironmentLocale() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    std::string name(v);
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") name.clear();
    return name;
  }
  return {};
}

std::mutex gLock;
std::vector<std::unique_ptr<TCollation>> gCollations;  // every locale used so far
std::atomic<TCollation*> gCurrent{nullptr};

// Under gLock.
TCollation* CollationOf(const std::string& locale) {
  for (const auto& c : gCollations)
    if (c->Locale == locale) return c.get();
  auto c = std::make_unique<TCollation>();
  c->Locale = locale;
  c->Strength[0] = OpenCollator(locale, UCOL_TERTIARY);
  c->Strength[1] = OpenCollator(locale, UCOL_SECONDARY);
  gCollations.push_back(std::move(c));
  return gCollations.back().get();
}

TCollation* CurrentCollation() {
  TCollation* c = gCurrent.load(std::memory_order_acquire);
  if (c != nullptr) return c;
  std::lock_guard<std::mutex> guard(gLock);
  c = gCurrent.load(std::memory_order_acquire);
  if (c == nullptr) {
    c = CollationOf(EnvironmentLocale());
    gCurrent.store(c, std::memory_order_release);
  }
  return c;
}

// A clone of the current collator of a strength, taken from its pool (or
// made) and given back when it goes out of scope; nil when ICU cannot open
// one.
class TPooledCollator {
 public:
  explicit TPooledCollator(bool ignoreCase)
      : FSource(CurrentCollation()), FStrength(ignoreCase ? 1 : 0) {
    {
      std::lock_guard<std::mutex> guard(FSource->PoolLock);
      std::vector<TCollatorPtr>& pool = FSource->Pool[FStrength];
      if (!pool.empty()) {
        FCollator = std::move(pool.back());
        pool.pop_back();
        return;
      }
    }
    if (UCollator* source = FSource->Strength[FStrength].get()) {
      UErrorCode status = U_ZERO_ERROR;
      FCollator.reset(ucol_clone(source, &status));
      if (U_FAILURE(status)) FCollator.reset();
    }
  }
  ~TPooledCollator() {
    if (!FCollator) return;
    std::lock_guard<std::mutex> guard(FSource->PoolLock);
    FSource->Pool[FStrength].push_back(std::move(FCollator));
  }
  TPooledCollator(const TPooledCollator&) = delete;
  TPooledCollator& operator=(const TPooledCollator&) = delete;

  UCollator* Get() const noexcept { return FCollator.get(); }

 private:
  TCollation* FSource;
  int FStrength;
  TCollatorPtr FCollator{nullptr, ucol_close};
};

}  // namespace

void SetCollationLocale(const char* locale) {
  std::lock_guard<std::mutex> guard(gLock);
  gCurrent.store(CollationOf(locale != nullptr ? std::string(locale) : EnvironmentLocale()),
                 std::memory_order_release);
}

int32_t LocaleCompare(std::u16string_view S1, std::u16string_view S2, bool ignoreCase) {
  TPooledCollator pooled(ignoreCase);
  UCollator* coll = pooled.Get();
  if (coll == nullptr) return -2;
  // Segment by segment between zero characters.
  size_t i = 0, j = 0;
  for (;;) {
    const size_t endA = std::min(S1.find(u'\0', i), S1.size());
    const size_t endB = std::min(S2.find(u'\0', j), S2.size());
    if (endA - i > INT32_MAX || endB - j > INT32_MAX) return -2;
    const UCollationResult r = ucol_strcoll(coll, S1.data() + i, static_cast<int32_t>(endA - i),
                                            S2.data() + j, static_cast<int32_t>(endB - j));
    if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    const bool doneA = endA >= S1.size(), doneB = endB >= S2.size();
    if (doneA || doneB) return doneA == doneB ? 0 : (doneA ? -1 : 1);
    i = endA + 1;
    j = endB + 1;
  }
}

struct TLocaleSortKeyMaker::TImpl {
  explicit TImpl(bool ignoreCase) : Pooled(ignoreCase) {}
  TPooledCollator Pooled;
};

TLocaleSortKeyMaker::TLocaleSortKeyMaker(bool ignoreCase)
    : FImpl(std::make_unique<TImpl>(ignoreCase)) {}

TLocaleSortKeyMaker::~TLocaleSortKeyMaker() = default;

bool TLocaleSortKeyMaker::Available() const noexcept {
  return FImpl->Pooled.Get() != nullptr;
}

bool TLocaleSortKeyMaker::Append(std::u16string_view S, std::string& Key) const {
  UCollator* coll = FImpl->Pooled.Get();
  if (coll == nullptr) return false;
  // LocaleCompare compares segment by segment between zero characters. A
  // segment's key ends in its only zero byte, so the keys of the segments
  // one after another compare as the segments do in turn, and a text that
  // runs out first has the shorter key.
  const size_t start = Key.size();
  size_t i = 0;
  for (;;) {
    const size_t end = std::min(S.find(u'\0', i), S.size());
    if (end - i > INT32_MAX) {
      Key.resize(start);
      return false;
    }
    const auto len = static_cast<int32_t>(end - i);
    const size_t at = Key.size();
    size_t room = 3 * static_cast<size_t>(len) + 16;
    for (;;) {
      Key.resize(at + room);
      const int32_t n = ucol_getSortKey(coll, S.data() + i, len,
                                        reinterpret_cast<uint8_t*>(Key.data() + at),
                                        static_cast<int32_t>(std::min<size_t>(room, INT32_MAX)));
      if (n <= 0) {
        Key.resize(start);
        return false;
      }
      if (static_cast<size_t>(n) <= room) {
        Key.resize(at + static_cast<size_t>(n));
        break;
      }
      room = static_cast<size_t>(n);
    }
    if (end >= S.size()) return true;
    i = end + 1;
  }
}

int32_t AnsiCompareStr(std::string_view S1, std::string_view S2) {
  return LocaleCompare(AnsiToUnicode(S1), AnsiToUnicode(S2), false);
}

int32_t AnsiCompareText(std::string_view S1, std::string_view S2) {
  return LocaleCompare(AnsiToUnicode(S1), AnsiToUnicode(S2), true);
}

}  // namespace nx
