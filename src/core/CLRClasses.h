// Classes in the manner of a managed runtime's library: unmanaged memory,
// string builders, byte buffers, the memory stream and text encodings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace nx {

using TBytes = std::vector<uint8_t>;

// ===== memory, builders, buffers, stream (begin) =====
// ===== memory, builders, buffers, stream (end) =====

// ===== encodings (begin) =====
// ===== encodings (end) =====

}  // namespace nx
