// Helpers shared by the record-store tests.
#pragma once

#include <string>

#include "platform/SysUtils.h"

namespace nx::memdata_test {

// A copy of a header field: the block and piece headers are packed, so their
// pointer fields may not be bound to references.
template <class T>
T Val(T v) {
  return v;
}

// The message of the EAssertionFailed that f raises.
template <class F>
std::string AssertionOf(F&& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "(no assertion)";
}

// The message of the Exception that f raises.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace nx::memdata_test
