// The TLS transport: a TCP transport that its owner switches to TLS once the
// plain part of the protocol is done, over an OpenSSL loaded at run time.
#pragma once

#include <cstdint>
#include <string>

#include "transport/NxVioTcp.h"

namespace nx {

inline constexpr const char* SNxVioTcpSSLSource = "Orvo/Common/Source/NxVioTcpSSL";

inline constexpr const char* SSSLNotLinked =
    "SSL function is not linked. You should update SSL client library.";
inline constexpr const char* SSSLLoadError =
    "OpenSSL client library couldn't be loaded. Please place libssl.so file to system folder "
    "(included to LD_LIBRARY_PATH) or to the folder with executable unit of main program.";
inline constexpr const char* SSSLInitFailed = "SSL library initialization failed";
// A failed handshake; the TLS library's reason, when it gives one, follows
// on a line of its own.
inline constexpr const char* SSSLHandshakeFailed =
    "SSL_do_handshake = %d\r\nSSL_get_error(..., r2) = %d\r\nr2 = %d";
inline constexpr const char* SSSLNewFailure = "SSL_new failure";
inline constexpr const char* SSSLPeerCertificateFailure = "SSL_get_peer_certificate failure";
inline constexpr const char* SSSLCannotLoadCA = "Cannot load the CA certificates from '%s'";
inline constexpr const char* SSSLCannotLoadCert = "Cannot load the client certificate '%s'";
inline constexpr const char* SSSLCannotLoadKey =
    "Cannot load the client key '%s' or it does not match the client certificate";
inline constexpr const char* SSSLKeyMismatch =
    "The client key does not match the client certificate";
inline constexpr const char* SSSLCipherListUnusable =
    "The cipher list '%s' names no cipher that can be used";

// The TLS library's objects, opaque here.
struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct ssl_session_st;
struct x509_st;
struct x509_store_ctx_st;
struct x509_name_st;
struct x509_verify_param_st;
struct evp_md_st;

// The functions bound from the TLS library. Each one the library lacks is a
// stub that raises "SSL function is not linked. ..." when called.
struct TSSLFunctions {
  int (*SSL_write)(ssl_st*, const void*, int);
  int (*SSL_read)(ssl_st*, void*, int);
  int (*SSL_get_error)(const ssl_st*, int);
  // Decrypted bytes that the TLS object holds and has not handed out yet.
  int (*SSL_pending)(const ssl_st*);
  void (*SSL_free)(ssl_st*);
  void (*SSL_load_error_strings)();
  const ssl_method_st* (*TLS_client_method)();
  int (*SSL_library_init)();
  int (*OPENSSL_init_ssl)(uint64_t, const void*);
  ssl_ctx_st* (*SSL_CTX_new)(const ssl_method_st*);
  int (*SSL_CTX_set_cipher_list)(ssl_ctx_st*, const char*);
  // TLS 1.3 suites and the ciphers a connection may offer (1.1.1 and
  // later).
  int (*SSL_CTX_set_ciphersuites)(ssl_ctx_st*, const char*);
  void* (*SSL_get1_supported_ciphers)(ssl_st*);
  int (*OPENSSL_sk_num)(const void*);
  void (*OPENSSL_sk_free)(void*);
  void (*SSL_CTX_free)(ssl_ctx_st*);
  // A further reference to a context (1.1.0 on).
  int (*SSL_CTX_up_ref)(ssl_ctx_st*);
  ssl_st* (*SSL_new)(ssl_ctx_st*);
  int (*SSL_clear)(ssl_st*);
  long (*SSL_SESSION_set_timeout)(ssl_session_st*, long);
  ssl_session_st* (*SSL_get_session)(const ssl_st*);
  int (*SSL_set_fd)(ssl_st*, int);
  void (*SSL_set_connect_state)(ssl_st*);
  int (*SSL_do_handshake)(ssl_st*);
  x509_st* (*SSL_get_peer_certificate)(const ssl_st*);
  void (*SSL_CTX_set_verify)(ssl_ctx_st*, int, int (*)(int, x509_store_ctx_st*));
  int (*SSL_CTX_load_verify_locations)(ssl_ctx_st*, const char*, const char*);
  int (*SSL_CTX_set_default_verify_paths)(ssl_ctx_st*);
  int (*SSL_CTX_use_certificate_file)(ssl_ctx_st*, const char*, int);
  int (*SSL_CTX_use_PrivateKey_file)(ssl_ctx_st*, const char*, int);
  int (*SSL_CTX_check_private_key)(const ssl_ctx_st*);
  long (*SSL_CTX_ctrl)(ssl_ctx_st*, int, long, void*);
  // Host checks, server name indication and error texts.
  long (*SSL_ctrl)(ssl_st*, int, long, void*);
  x509_verify_param_st* (*SSL_get0_param)(ssl_st*);
  int (*X509_VERIFY_PARAM_set1_host)(x509_verify_param_st*, const char*, size_t);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(x509_verify_param_st*, const char*);
  void (*ERR_clear_error)();
  unsigned long (*ERR_get_error)();
  void (*ERR_error_string_n)(unsigned long, char*, size_t);
  const char* (*ERR_reason_error_string)(unsigned long);
  long (*SSL_get_verify_result)(const ssl_st*);
  const char* (*X509_verify_cert_error_string)(long);
  // Crypto functions, the last six for callers outside the transport.
  void (*OPENSSL_add_all_algorithms_noconf)();
  x509_name_st* (*X509_get_subject_name)(const x509_st*);
  char* (*X509_NAME_oneline)(const x509_name_st*, char*, int);
  int (*X509_STORE_CTX_get_error_depth)(const x509_store_ctx_st*);
  int (*X509_STORE_CTX_get_error)(const x509_store_ctx_st*);
  x509_st* (*X509_STORE_CTX_get_current_cert)(const x509_store_ctx_st*);
  x509_name_st* (*X509_get_issuer_name)(const x509_st*);
  void (*X509_free)(x509_st*);
  int (*X509_digest)(const x509_st*, const evp_md_st*, unsigned char*, unsigned int*);
  int (*X509_get_signature_nid)(const x509_st*);
  int (*OBJ_find_sigid_algs)(int, int*, int*);
  const char* (*OBJ_nid2sn)(int);
  const evp_md_st* (*EVP_get_digestbyname)(const char*);
};

// Loads the TLS library once (under the module lock) and binds its
// functions. Unless Silent, a failure raises EOSError with the load message
// and, when the loader gives one, its reason on a second line.
void InitSSLLib(bool Silent);
bool LoadedSSLLib();
// The bound functions; valid once the library is loaded.
const TSSLFunctions& SSLFunctions();
// True when the loaded library initialises itself (no explicit start-up).
bool SSLNewAPI();
// The library file the next load tries; empty (the default) tries
// "libssl.so" and then the versioned names of the 3.x, 1.1 and 1.0 releases.
void SetSSLLibraryName(const std::string& Name);
// Forgets the loaded library, so that the next load starts afresh.
void UnloadSSLLib();
// Raises "The cipher list '%s' names no cipher that can be used" when a
// connection given the (non-blank) list would have no cipher to offer.
void CheckSSLCipherList(const std::string& List);

// The protocol versions a cipher list governs: TLS 1.3 when it names TLS 1.3
// suites, TLS 1.2 and earlier when it names their ciphers. A connection
// given the list offers only those versions (the other's defaults would
// replace the list). Both for a blank list; neither for one that names
// nothing usable.
struct TSSLCipherListVersions {
  bool Tls13 = true;
  bool Tls12 = true;
};
TSSLCipherListVersions SSLCipherListVersions(const std::string& List);

// The two parts of a TLS client set-up.
struct st_VioSSLConnectorFd {
  ssl_ctx_st* ssl_context_ = nullptr;
  const ssl_method_st* ssl_method_ = nullptr;
};

// Connects like the TCP transport (always directly, never through a proxy)
// and exchanges plain bytes until SetisSecure(true) runs the TLS handshake
// on the open socket.
//
// With a CA file or folder the server's certificate chain is verified
// against it alone and the certificate must name the host (or its IP
// address) unless IgnoreServerCertificateConstraints is set; without either,
// the connection is encrypted and the server is not verified.
class TNxVioTcpSSL : public TNxVioTcp {
  NX_DECLARE_CLASS(TNxVioTcpSSL)

 public:
  // Raises the load error when no TLS library can be loaded.
  TNxVioTcpSSL(std::string hostname, int32_t port, std::string SSL_key, std::string SSL_cert,
               std::string SSL_ca, std::string SSL_capath, std::string SSL_cipher,
               TIPVersion IPVersion);
  ~TNxVioTcpSSL() override;

  // A new connection starts plain again.
  bool TryConnect() override;
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  // Over TLS, data that the TLS library has already decrypted is waiting
  // data too, though the socket shows nothing; GetAvailable gives its
  // count, or 1 for a record still encrypted on the socket.
  bool WaitForData(int32_t MillisecondsTimeout) override;
  int32_t GetAvailable() override;

  bool GetisSecure() const noexcept { return FisSecure; }
  // Runs the handshake; only true is accepted, and only on an open socket.
  // A failed handshake raises and leaves the connection plain.
  void SetisSecure(bool Value);

  bool GetIgnoreServerCertificateConstraints() const noexcept {
    return FIgnoreServerCertificateConstraints;
  }
  void SetIgnoreServerCertificateConstraints(bool Value) noexcept {
    FIgnoreServerCertificateConstraints = Value;
  }

  // The server's certificate; the caller frees it with X509_free.
  x509_st* GetPeerCertificate();

 private:
  void new_VioSSLConnectorFd();
  void FreeSSL() noexcept;
  int32_t Transfer(bool Reading, uint8_t* Buffer, int32_t Count);
  // Decrypted bytes waiting inside the TLS object (0 when plain).
  int32_t PendingPlaintext() const;

  bool FisSecure = false;
  bool FIgnoreServerCertificateConstraints = false;
  std::string FSSL_key;
  std::string FSSL_cert;
  std::string FSSL_ca;
  std::string FSSL_capath;
  std::string FSSL_cipher;
  st_VioSSLConnectorFd Fnewcon;
  ssl_st* Fssl_arg = nullptr;
};

}  // namespace nx
