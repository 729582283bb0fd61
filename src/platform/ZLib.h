// Run-time library stand-in: the exceptions and messages of the zlib unit.
#pragma once

#include "platform/SysUtils.h"

namespace nx {

// Message of a negative zlib result code.
inline constexpr const char* SZLibError = "Error";
// Message of a stream that stopped before its end without a zlib error.
inline constexpr const char* SZLibTargetBufferTooSmall =
    "ZLib error: target buffer may be too small";

// Any zlib failure.
class EZLibError : public Exception {
 public:
  using Exception::Exception;
};

// A negative result code of a deflate call.
class EZCompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

// A negative result code of an inflate call.
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

}  // namespace nx
