// Fuzz target: column definitions and text rows of a result set as a peer
// sends them. Every offset and length handed out must lie inside the row.
#include <cstdint>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  const std::span<const uint8_t> payload(data, size);
  for (int form = 0; form < 3; ++form) {
    try {
      DecodeFieldInfo(payload, form == 0, form == 1);
    } catch (const EMySqlException&) {
    } catch (const ArgumentException&) {
    }
  }
  for (const int32_t columns : {1, 3, 7}) {
    TMySqlBinds binds(columns);
    try {
      DecodeTextRow(payload, binds);
      for (const TMySqlBind& b : binds.Items)
        if (b.Offset < 0 || b.Length < 0 || static_cast<size_t>(b.Offset) + b.Length > size)
          __builtin_trap();
    } catch (const EMySqlException&) {
    } catch (const ArgumentException&) {
    }
  }
  return 0;
}
