// The ANSI code page switched for a scope: the previous one comes back when
// the scope ends, whatever ends it.
#pragma once

#include <cstdint>

#include "platform/SysUtils.h"

namespace nx::test {

class TScopedCodePage {
 public:
  explicit TScopedCodePage(uint32_t codePage) : FSaved(GetACP()) { SetACP(codePage); }
  ~TScopedCodePage() { SetACP(FSaved); }
  TScopedCodePage(const TScopedCodePage&) = delete;
  TScopedCodePage& operator=(const TScopedCodePage&) = delete;

 private:
  uint32_t FSaved;
};

}  // namespace nx::test
