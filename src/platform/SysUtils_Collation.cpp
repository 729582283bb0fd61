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

namespace nx {

namespace {

using TCollatorPtr = std::unique_ptr<UCollator, decltype(&ucol_close)>;

// A locale's two collators: tertiary strength (case counts) and secondary
// strength (case ignored, accents count), both with punctuation and symbols
// not ignorable. Made once per locale and kept until exit; each thread
// compares with clones of its own.
struct TCollation {
  std::string Locale;
  TCollatorPtr Strength[2] = {{nullptr, ucol_close}, {nullptr, ucol_close}};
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
std::atomic<const TCollation*> gCurrent{nullptr};

// Under gLock.
const TCollation* CollationOf(const std::string& locale) {
  for (const auto& c : gCollations)
    if (c->Locale == locale) return c.get();
  auto c = std::make_unique<TCollation>();
  c->Locale = locale;
  c->Strength[0] = OpenCollator(locale, UCOL_TERTIARY);
  c->Strength[1] = OpenCollator(locale, UCOL_SECONDARY);
  gCollations.push_back(std::move(c));
  return gCollations.back().get();
}

const TCollation* CurrentCollation() {
  const TCollation* c = gCurrent.load(std::memory_order_acquire);
  if (c != nullptr) return c;
  std::lock_guard<std::mutex> guard(gLock);
  c = gCurrent.load(std::memory_order_acquire);
  if (c == nullptr) {
    c = CollationOf(EnvironmentLocale());
    gCurrent.store(c, std::memory_order_release);
  }
  return c;
}

// This thread's clone of the current collator of a strength, or nil when
// ICU cannot open one.
UCollator* ThreadCollator(bool ignoreCase) {
  struct TClones {
    const TCollation* Source = nullptr;
    TCollatorPtr Strength[2] = {{nullptr, ucol_close}, {nullptr, ucol_close}};
  };
  thread_local TClones clones;
  const TCollation* current = CurrentCollation();
  if (clones.Source != current) {
    for (int k = 0; k < 2; ++k) {
      UErrorCode status = U_ZERO_ERROR;
      clones.Strength[k].reset(
          current->Strength[k] ? ucol_clone(current->Strength[k].get(), &status) : nullptr);
      if (U_FAILURE(status)) clones.Strength[k].reset();
    }
    clones.Source = current;
  }
  return clones.Strength[ignoreCase ? 1 : 0].get();
}

}  // namespace

void SetCollationLocale(const char* locale) {
  std::lock_guard<std::mutex> guard(gLock);
  gCurrent.store(CollationOf(locale != nullptr ? std::string(locale) : EnvironmentLocale()),
                 std::memory_order_release);
}

int32_t LocaleCompare(std::u16string_view S1, std::u16string_view S2, bool ignoreCase) {
  UCollator* coll = ThreadCollator(ignoreCase);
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

int32_t AnsiCompareStr(std::string_view S1, std::string_view S2) {
  return LocaleCompare(AnsiToUnicode(S1), AnsiToUnicode(S2), false);
}

int32_t AnsiCompareText(std::string_view S1, std::string_view S2) {
  return LocaleCompare(AnsiToUnicode(S1), AnsiToUnicode(S2), true);
}

}  // namespace nx
