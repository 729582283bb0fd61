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
#include <utility>

#include "core/CLRClasses.h"
#include "crypto/NxSymmetricAlgorithm.h"

namespace nxtest {

// Supplies both sides of a comparison: Encrypt and Decrypt drive the cipher under test, while the
// OpenSsl functions compute the reference result through OpenSSL's EVP interface. Those functions
// first call LoadOpenSslProviders, then fetch the algorithm by name, and report failure with
// std::runtime_error. FromHex and ToHex carry test data between text and bytes, and TestRandom
// supplies inputs that repeat from run to run.
inline nx::TBytes FromHex(std::string_view hex) {
  nx::TBytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  // Holds the first digit of a pair until the second arrives; -1 means that none is waiting.
  int hi = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = nibble(c);
    if (hi < 0) {
      hi = v;
    } else {
      // For "4e", hi is 4 and v is 14, which gives 0x4e.
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  // A digit without a partner is an error: "abc" yields the byte ab and then throws because c is
  // left over.
  if (hi >= 0) throw std::invalid_argument("odd hex length");
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  // Lowercase digits, so expected texts compared with the result must be lowercase too.
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const nx::TBytes& b) { return ToHex(b.data(), b.size()); }

// One buffer call of a cipher, from data to a new buffer.
inline nx::TBytes Encrypt(nx::TSymmetricAlgorithm& c, const nx::TBytes& data) {
  nx::TBytes out(data.size());
  // The output is as long as the input, since no padding is added. Mode and chaining state stay in
  // c, so a second call continues where this one stopped.
  c.EncodeBuffer(data.data(), out.data(), int32_t(data.size()));
  return out;
}
inline nx::TBytes Decrypt(nx::TSymmetricAlgorithm& c, const nx::TBytes& data) {
  nx::TBytes out(data.size());
  c.DecodeBuffer(data.data(), out.data(), int32_t(data.size()));
  return out;
}

// One byte per character with no terminator added; zero bytes inside the view are kept.
inline nx::TBytes Bytes(std::string_view s) { return nx::TBytes(s.begin(), s.end()); }

// Reproducible pseudo-random bytes for the cross-checks.
class TestRandom {
 public:
  explicit TestRandom(uint32_t seed) : FGen(seed) {}
  nx::TBytes Next(size_t n) {
    nx::TBytes b(n);
    // Takes the low 8 bits of one generator step per byte, so the number of bytes drawn decides
    // what later calls return.
    for (auto& x : b) x = uint8_t(FGen());
    return b;
  }
  // Gives 0 to n - 1; n must not be 0.
  uint32_t Below(uint32_t n) { return FGen() % n; }

 private:
  std::mt19937 FGen;
};

// Loads OpenSSL's default and legacy providers once, unloading them at exit.
inline void LoadOpenSslProviders() {
  struct Providers {
    OSSL_PROVIDER* Legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself, so
    // loading only the legacy provider would lose algorithms such as AES and SHA-2.
    OSSL_PROVIDER* Default = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
      if (Legacy) OSSL_PROVIDER_unload(Legacy);
      if (Default) OSSL_PROVIDER_unload(Default);
    }
  };
  static const Providers providers;
  // Tested on every call, as the static is built only once: a failed load is not tried again and
  // keeps throwing.
  if (!providers.Legacy || !providers.Default) throw std::runtime_error("OpenSSL providers missing");
}

// OpenSSL's digest of data by algorithm name.
inline nx::TBytes OpenSslDigest(const char* name, const nx::TBytes& data) {
  LoadOpenSslProviders();
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md) throw std::runtime_error(std::string("OpenSSL has no digest ") + name);
  nx::TBytes out(size_t(EVP_MD_get_size(md)));
  unsigned int len = 0;
  int ok = EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  // Freed before the result is checked, so that the throw below does not leak it.
  EVP_MD_free(md);
  if (!ok) throw std::runtime_error("EVP_Digest failed");
  out.resize(len);
  return out;
}

// OpenSSL's encryption (or decryption) of data by cipher name, without
// padding; the key length is set for ciphers with variable keys.
inline nx::TBytes OpenSslCipher(const char* name, const nx::TBytes& key, const nx::TBytes& iv,
                                const nx::TBytes& data, bool encrypt = true) {
  LoadOpenSslProviders();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (!cipher) throw std::runtime_error(std::string("OpenSSL has no cipher ") + name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The extra 64 bytes leave room for output beyond the input length; the buffer is cut to the
  // real size at the end.
  nx::TBytes out(data.size() + 64);
  int len1 = 0, len2 = 0;
  // The first init names only the cipher, so that the key length can be set before the second init
  // reads the key. With a 4-byte Blowfish key, a single init would read the default 16 bytes. The
  // -1 keeps the direction chosen in the first init.
  bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) &&
            EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) &&
            EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1,
                               nullptr) &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) &&
            EVP_CipherUpdate(ctx, out.data(), &len1, data.data(), int(data.size())) &&
            EVP_CipherFinal_ex(ctx, out.data() + len1, &len2);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error(std::string("OpenSSL cipher failed: ") + name);
  out.resize(size_t(len1 + len2));
  return out;
}

// OpenSSL's AES-GCM encryption: ciphertext and 16-byte tag.
inline std::pair<nx::TBytes, nx::TBytes> OpenSslGcmEncrypt(const nx::TBytes& key, const nx::TBytes& iv,
                                                           const nx::TBytes& aad,
                                                           const nx::TBytes& data) {
  LoadOpenSslProviders();
  // Every length other than 16 or 24 selects AES-256, so any other key must be 32 bytes long, the
  // amount OpenSSL will read.
  const char* name = key.size() == 16 ? "AES-128-GCM" : key.size() == 24 ? "AES-192-GCM" : "AES-256-GCM";
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  nx::TBytes out(data.size() + 16), tag(16);
  int len = 0, len2 = 0;
  // The order is fixed: vector length before the vector itself, additional data (null output)
  // before the plaintext, and the tag only after the final call. The plaintext update overwrites
  // the len left by the additional data, so len + len2 counts ciphertext alone.
  bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) &&
            (aad.empty() || EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size()))) &&
            EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), int(data.size())) &&
            EVP_EncryptFinal_ex(ctx, out.data() + len, &len2) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error("OpenSSL GCM failed");
  out.resize(size_t(len + len2));
  return {out, tag};
}

}  // namespace nxtest
