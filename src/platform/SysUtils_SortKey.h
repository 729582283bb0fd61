// Sort keys of the locale comparison (SysUtils.h, LocaleCompare): for
// ordering many texts, each text's key is made once and keys are compared
// as bytes. Kept beside SysUtils.h, which nearly every file includes, for
// the few that sort.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nx {

// Two texts' keys, compared byte by byte (a key that is the start of the
// other sorts first), stand in the order LocaleCompare gives the texts, and
// are equal for texts it finds equal. A maker holds one collator of the
// current locale while it lives; it is not Available when the system cannot
// compare (LocaleCompare gives -2 then).
class TLocaleSortKeyMaker {
 public:
  explicit TLocaleSortKeyMaker(bool ignoreCase);
  ~TLocaleSortKeyMaker();
  TLocaleSortKeyMaker(const TLocaleSortKeyMaker&) = delete;
  TLocaleSortKeyMaker& operator=(const TLocaleSortKeyMaker&) = delete;

  bool Available() const noexcept;
  // Appends S's key to Key; False (Key as it was) when S has none.
  bool Append(std::u16string_view S, std::string& Key) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace nx
