#pragma once

// NX_TEST_ASAN: the program is built with AddressSanitizer (g++ names it
// __SANITIZE_ADDRESS__, clang only through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define NX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NX_TEST_ASAN 1
#endif
#endif
