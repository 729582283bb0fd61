// Helpers of the crypto tests: hex texts, reproducible random bytes and
// OpenSSL's providers (the legacy one holds MD4, Blowfish and the other old
// algorithms).
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/CLRClasses.h"

namespace nxtest {

inline nx::TBytes FromHex(std::string_view hex) {
  nx::TBytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  int hi = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = nibble(c);
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex length");
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const nx::TBytes& b) { return ToHex(b.data(), b.size()); }

inline nx::TBytes Bytes(std::string_view s) { return nx::TBytes(s.begin(), s.end()); }

// Reproducible pseudo-random bytes for the cross-checks.
class TestRandom {
 public:
  explicit TestRandom(uint32_t seed) : FGen(seed) {}
  nx::TBytes Next(size_t n) {
    nx::TBytes b(n);
    for (auto& x : b) x = uint8_t(FGen());
    return b;
  }
  uint32_t Below(uint32_t n) { return FGen() % n; }

 private:
  std::mt19937 FGen;
};

// Loads OpenSSL's default and legacy providers once.
inline void LoadOpenSslProviders() {
  static const bool loaded = [] {
    if (!OSSL_PROVIDER_load(nullptr, "legacy")) throw std::runtime_error("no OpenSSL legacy provider");
    if (!OSSL_PROVIDER_load(nullptr, "default")) throw std::runtime_error("no OpenSSL default provider");
    return true;
  }();
  (void)loaded;
}

// OpenSSL's digest of data by algorithm name.
inline nx::TBytes OpenSslDigest(const char* name, const nx::TBytes& data) {
  LoadOpenSslProviders();
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md) throw std::runtime_error(std::string("OpenSSL has no digest ") + name);
  nx::TBytes out(size_t(EVP_MD_get_size(md)));
  unsigned int len = 0;
  int ok = EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  EVP_MD_free(md);
  if (!ok) throw std::runtime_error("EVP_Digest failed");
  out.resize(len);
  return out;
}

}  // namespace nxtest
