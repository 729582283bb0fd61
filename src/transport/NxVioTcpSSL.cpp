#include "transport/NxVioTcpSSL.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/NxFunctions.h"

namespace nx {

// ---------------------------------------------------------------------------
// Library binding
// ---------------------------------------------------------------------------

namespace {

// A stand-in for a function the library lacks: raises when called.
template <class F>
struct TNotLink;
template <class R, class... A>
struct TNotLink<R (*)(A...)> {
  static R Stub(A...) { throw Exception(SSSLNotLinked); }
};

template <class F>
bool IsNotLinked(F proc) {
  return proc == &TNotLink<F>::Stub;
}

template <class F>
void AssignProc(void* Handle, F& Proc, const char* Name) {
  void* p = Handle != nullptr ? dlsym(Handle, Name) : nullptr;
  Proc = p != nullptr ? reinterpret_cast<F>(p) : &TNotLink<F>::Stub;
}

// Binds Name when the first name was missing.
template <class F>
void AssignFallback(void* Handle, F& Proc, const char* Name) {
  if (IsNotLinked(Proc)) AssignProc(Handle, Proc, Name);
}

const char* const DefaultSSLLibNames[] = {"libssl.so", "libssl.so.3", "libssl.so.1.1",
                                          "libssl.so.1.0.0", "libssl.so.10"};

// A client context made for a set of TLS settings, with the identity of
// each file it read (FileStamps): a file that changes makes a new context.
struct TSSLCachedContext {
  std::string Settings;
  std::string Files;
  ssl_ctx_st* Ctx = nullptr;
};

// Contexts kept for reuse, the last used first: making one and loading its
// CA file costs as much as a good part of the handshake. A context is
// never changed once made, and the library lets any number of
// connections use it at once.
constexpr size_t MaxCachedContexts = 8;
// A file changed less than this long ago is read anew for each context.
constexpr time_t SettledFileSeconds = 2;

struct TSSLModule {
  std::mutex Lock;
  std::string LibName;  // empty: the default list
  void* Handle = nullptr;
  bool NewAPI = false;
  bool AlgorithmsAdded = false;
  bool ErrorStringsLoaded = false;
  TSSLFunctions Functions{};
};

TSSLModule& Module();

struct TSSLContextCache {
  std::mutex Lock;
  std::vector<TSSLCachedContext> Items;
  ~TSSLContextCache();
  // Drops the cache's references (a connection still using a context
  // keeps its own).
  void Clear() noexcept;
};

std::atomic<TSSLContextCache*> GContextCache{nullptr};

// Made when the first context goes in, after the TLS library has started
// up: it is then freed before the library cleans up at the end of the
// process (and when this library is unloaded).
TSSLContextCache& ContextCache() {
  static TSSLContextCache cache;
  GContextCache.store(&cache);
  return cache;
}

TSSLModule& Module() {
  static TSSLModule m;
  return m;
}

TSSLContextCache::~TSSLContextCache() {
  GContextCache.store(nullptr);
  Clear();
}

void TSSLContextCache::Clear() noexcept {
  const TSSLFunctions& f = Module().Functions;
  if (f.SSL_CTX_free != nullptr)
    for (TSSLCachedContext& c : Items) f.SSL_CTX_free(c.Ctx);
  Items.clear();
}

void BindFunctions(void* h, TSSLFunctions& f) {
  AssignProc(h, f.SSL_write, "SSL_write");
  AssignProc(h, f.SSL_read, "SSL_read");
  AssignProc(h, f.SSL_get_error, "SSL_get_error");
  AssignProc(h, f.SSL_pending, "SSL_pending");
  AssignProc(h, f.SSL_free, "SSL_free");
  AssignProc(h, f.SSL_load_error_strings, "SSL_load_error_strings");
  AssignProc(h, f.TLS_client_method, "TLS_client_method");
  AssignFallback(h, f.TLS_client_method, "SSLv23_client_method");
  AssignProc(h, f.SSL_library_init, "SSL_library_init");
  AssignProc(h, f.OPENSSL_init_ssl, "OPENSSL_init_ssl");
  AssignProc(h, f.SSL_CTX_new, "SSL_CTX_new");
  AssignProc(h, f.SSL_CTX_set_cipher_list, "SSL_CTX_set_cipher_list");
  AssignProc(h, f.SSL_CTX_set_ciphersuites, "SSL_CTX_set_ciphersuites");
  AssignProc(h, f.SSL_get1_supported_ciphers, "SSL_get1_supported_ciphers");
  AssignProc(h, f.OPENSSL_sk_num, "OPENSSL_sk_num");
  AssignProc(h, f.OPENSSL_sk_free, "OPENSSL_sk_free");
  AssignProc(h, f.SSL_CTX_free, "SSL_CTX_free");
  AssignProc(h, f.SSL_CTX_up_ref, "SSL_CTX_up_ref");
  AssignProc(h, f.SSL_new, "SSL_new");
  AssignProc(h, f.SSL_clear, "SSL_clear");
  AssignProc(h, f.SSL_SESSION_set_timeout, "SSL_SESSION_set_timeout");
  AssignProc(h, f.SSL_get_session, "SSL_get_session");
  AssignProc(h, f.SSL_set_fd, "SSL_set_fd");
  AssignProc(h, f.SSL_set_connect_state, "SSL_set_connect_state");
  AssignProc(h, f.SSL_do_handshake, "SSL_do_handshake");
  AssignProc(h, f.SSL_get_peer_certificate, "SSL_get_peer_certificate");
  AssignFallback(h, f.SSL_get_peer_certificate, "SSL_get1_peer_certificate");
  AssignProc(h, f.SSL_CTX_set_verify, "SSL_CTX_set_verify");
  AssignProc(h, f.SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations");
  AssignProc(h, f.SSL_CTX_set_default_verify_paths, "SSL_CTX_set_default_verify_paths");
  AssignProc(h, f.SSL_CTX_use_certificate_file, "SSL_CTX_use_certificate_file");
  AssignProc(h, f.SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file");
  AssignProc(h, f.SSL_CTX_check_private_key, "SSL_CTX_check_private_key");
  AssignProc(h, f.SSL_CTX_ctrl, "SSL_CTX_ctrl");
  AssignProc(h, f.SSL_ctrl, "SSL_ctrl");
  AssignProc(h, f.SSL_get0_param, "SSL_get0_param");
  AssignProc(h, f.X509_VERIFY_PARAM_set1_host, "X509_VERIFY_PARAM_set1_host");
  AssignProc(h, f.X509_VERIFY_PARAM_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
  AssignProc(h, f.ERR_clear_error, "ERR_clear_error");
  AssignProc(h, f.ERR_get_error, "ERR_get_error");
  AssignProc(h, f.ERR_error_string_n, "ERR_error_string_n");
  AssignProc(h, f.ERR_reason_error_string, "ERR_reason_error_string");
  AssignProc(h, f.SSL_get_verify_result, "SSL_get_verify_result");
  AssignProc(h, f.X509_verify_cert_error_string, "X509_verify_cert_error_string");
  // The crypto library is a dependency of the TLS library, so its
  // functions are found through the same handle.
  AssignProc(h, f.OPENSSL_add_all_algorithms_noconf, "OPENSSL_add_all_algorithms_noconf");
  AssignFallback(h, f.OPENSSL_add_all_algorithms_noconf, "OpenSSL_add_all_algorithms");
  AssignProc(h, f.X509_get_subject_name, "X509_get_subject_name");
  AssignProc(h, f.X509_NAME_oneline, "X509_NAME_oneline");
  AssignProc(h, f.X509_STORE_CTX_get_error_depth, "X509_STORE_CTX_get_error_depth");
  AssignProc(h, f.X509_STORE_CTX_get_error, "X509_STORE_CTX_get_error");
  AssignProc(h, f.X509_STORE_CTX_get_current_cert, "X509_STORE_CTX_get_current_cert");
  AssignProc(h, f.X509_get_issuer_name, "X509_get_issuer_name");
  AssignProc(h, f.X509_free, "X509_free");
  AssignProc(h, f.X509_digest, "X509_digest");
  AssignProc(h, f.X509_get_signature_nid, "X509_get_signature_nid");
  AssignProc(h, f.OBJ_find_sigid_algs, "OBJ_find_sigid_algs");
  AssignProc(h, f.OBJ_nid2sn, "OBJ_nid2sn");
  AssignProc(h, f.EVP_get_digestbyname, "EVP_get_digestbyname");
}

void LoadSSLLib(TSSLModule& m, bool Silent) {
  std::string reason;
  int code = 0;
  auto tryLoad = [&](const char* name) {
    m.Handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (m.Handle == nullptr) {
      code = errno;
      const char* e = dlerror();
      reason = e != nullptr ? e : "";
    }
    return m.Handle != nullptr;
  };
  if (!m.LibName.empty()) {
    tryLoad(m.LibName.c_str());
  } else {
    for (const char* name : DefaultSSLLibNames)
      if (tryLoad(name)) break;
  }
  if (m.Handle == nullptr) {
    if (Silent) return;
    std::string msg = SSSLLoadError;
    if (!reason.empty()) msg += "\n" + reason;
    throw EOSError(msg, code);
  }
  BindFunctions(m.Handle, m.Functions);
  m.NewAPI = IsNotLinked(m.Functions.OPENSSL_add_all_algorithms_noconf);
}

// Blocks SIGPIPE for the calling thread while the TLS library writes to the
// socket (it uses plain write calls) and takes back a SIGPIPE that the call
// raised, so that a reset peer never signals the host process. No handler is
// installed.
class TSigPipeGuard {
 public:
  TSigPipeGuard() noexcept {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &FOld);
    sigset_t pending;
    sigpending(&pending);
    FOwn = !sigismember(&FOld, SIGPIPE) && !sigismember(&pending, SIGPIPE);
  }
  ~TSigPipeGuard() {
    if (FOwn) {
      int saved = errno;
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        timespec zero{};
        while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
      pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
      errno = saved;
    }
  }
  TSigPipeGuard(const TSigPipeGuard&) = delete;
  TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

 private:
  sigset_t FOld;
  bool FOwn;
};

constexpr int SSL_ERROR_WANT_READ_ = 2;
constexpr int SSL_ERROR_WANT_WRITE_ = 3;
constexpr int SSL_ERROR_SYSCALL_ = 5;
constexpr int SSL_ERROR_ZERO_RETURN_ = 6;
constexpr int SSL_VERIFY_NONE_ = 0;
constexpr int SSL_VERIFY_PEER_ = 1;
constexpr int SSL_FILETYPE_PEM_ = 1;
constexpr int SSL_CTRL_SET_TLSEXT_HOSTNAME_ = 55;
constexpr long TLSEXT_NAMETYPE_host_name_ = 0;
constexpr int SSL_CTRL_SET_MIN_PROTO_VERSION_ = 123;
constexpr int SSL_CTRL_SET_MAX_PROTO_VERSION_ = 124;
constexpr long TLS1_2_VERSION_ = 0x0303;
constexpr long TLS1_3_VERSION_ = 0x0304;
constexpr int ReadWriteAttempts = 10;

// The TLS library's reason for a failed handshake, read from its error
// queue and the certificate check before the queue is cleared: "certificate
// verify failed: hostname mismatch", for example. Empty when it gives none.
std::string HandshakeFailureReason(const TSSLFunctions& f, const ssl_st* Ssl) {
  std::string reason;
  if (const unsigned long err = f.ERR_get_error(); err != 0) {
    const char* text = IsNotLinked(f.ERR_reason_error_string) ? nullptr : f.ERR_reason_error_string(err);
    if (text != nullptr) {
      reason = text;
    } else {
      char buf[256] = "";
      f.ERR_error_string_n(err, buf, sizeof buf);
      reason = buf;
    }
  }
  if (!IsNotLinked(f.SSL_get_verify_result) && !IsNotLinked(f.X509_verify_cert_error_string)) {
    const long verify = f.SSL_get_verify_result(Ssl);
    if (verify != 0) {
      const char* text = f.X509_verify_cert_error_string(verify);
      if (text != nullptr && *text != '\0') reason += (reason.empty() ? "" : ": ") + std::string(text);
    }
  }
  return reason;
}

// Returns the library's verdict on each certificate of the server's chain
// unchanged: with verification on, any failure ends the handshake.
int vio_verify_callback(int PreverifyOk, x509_store_ctx_st*) { return PreverifyOk; }

bool IsIPAddress(const std::string& Host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, Host.c_str(), &a4) == 1 || inet_pton(AF_INET6, Host.c_str(), &a6) == 1;
}

}  // namespace

void InitSSLLib(bool Silent) {
  TSSLModule& m = Module();
  std::lock_guard lock(m.Lock);
  if (m.Handle == nullptr) LoadSSLLib(m, Silent);
}

bool LoadedSSLLib() {
  TSSLModule& m = Module();
  std::lock_guard lock(m.Lock);
  return m.Handle != nullptr;
}

const TSSLFunctions& SSLFunctions() { return Module().Functions; }

bool SSLNewAPI() { return Module().NewAPI; }

void SetSSLLibraryName(const std::string& Name) {
  TSSLModule& m = Module();
  std::lock_guard lock(m.Lock);
  m.LibName = Name;
}

void UnloadSSLLib() {
  TSSLModule& m = Module();
  std::lock_guard lock(m.Lock);
  if (TSSLContextCache* cache = GContextCache.load()) {
    std::lock_guard contexts(cache->Lock);
    cache->Clear();
  }
  if (m.Handle != nullptr) dlclose(m.Handle);
  m.Handle = nullptr;
  m.NewAPI = false;
  m.AlgorithmsAdded = false;
  m.ErrorStringsLoaded = false;
  m.Functions = TSSLFunctions{};
}

// ---------------------------------------------------------------------------
// TNxVioTcpSSL
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxVioTcpSSL, TNxVioTcp)

TNxVioTcpSSL::TNxVioTcpSSL(std::string hostname, int32_t port, std::string SSL_key,
                           std::string SSL_cert, std::string SSL_ca, std::string SSL_capath,
                           std::string SSL_cipher, TIPVersion IPVersion)
    : TNxVioTcp(std::move(hostname), port, IPVersion),
      FSSL_key(std::move(SSL_key)),
      FSSL_cert(std::move(SSL_cert)),
      FSSL_ca(std::move(SSL_ca)),
      FSSL_capath(std::move(SSL_capath)),
      FSSL_cipher(std::move(SSL_cipher)) {
  InitSSLLib(false);
}

TNxVioTcpSSL::~TNxVioTcpSSL() {
  CloseQuietly();
  FreeSSL();
  if (Fnewcon.ssl_context_ != nullptr) SSLFunctions().SSL_CTX_free(Fnewcon.ssl_context_);
}

void TNxVioTcpSSL::FreeSSL() noexcept {
  if (Fssl_arg != nullptr) SSLFunctions().SSL_free(Fssl_arg);
  Fssl_arg = nullptr;
  FisSecure = false;
}

bool TNxVioTcpSSL::TryConnect() {
  FreeSSL();
  return TNxVioTcp::TryConnect();
}

namespace {

// A given list governs every protocol version it can: TLS 1.3 suites, the
// ciphers of TLS 1.2 and earlier, or both. A version it names nothing of is
// not offered (its defaults would replace the list), and a list that names
// nothing at all fails.
TSSLCipherListVersions ApplyCipherList(ssl_ctx_st* ctx, const std::string& List) {
  const TSSLFunctions& f = SSLFunctions();
  const char* list = List.c_str();
  const bool tls13 =
      !IsNotLinked(f.SSL_CTX_set_ciphersuites) && f.SSL_CTX_set_ciphersuites(ctx, list) == 1;
  const bool tls12 = f.SSL_CTX_set_cipher_list(ctx, list) == 1;
  f.ERR_clear_error();
  if (!tls13 && !tls12) throw Exception(Format(SSSLCipherListUnusable, list));
  if (!tls13 && !IsNotLinked(f.SSL_CTX_set_ciphersuites))
    f.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION_, TLS1_2_VERSION_, nullptr);
  if (!tls12) f.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION_, TLS1_3_VERSION_, nullptr);
  // A library without TLS 1.3 suites has no TLS 1.3 to limit.
  return {tls13 || IsNotLinked(f.SSL_CTX_set_ciphersuites), tls12};
}

// Ciphers of the list that the library refuses (too weak for its security
// level, without encryption) leave nothing to offer.
void CheckCipherOffered(ssl_st* ssl, const std::string& List) {
  const TSSLFunctions& f = SSLFunctions();
  if (IsNotLinked(f.SSL_get1_supported_ciphers)) return;
  void* offered = f.SSL_get1_supported_ciphers(ssl);
  const int count = offered != nullptr ? f.OPENSSL_sk_num(offered) : 0;
  if (offered != nullptr) f.OPENSSL_sk_free(offered);
  if (count <= 0) throw Exception(Format(SSSLCipherListUnusable, List.c_str()));
}

}  // namespace

namespace {

// Applies the list to a fresh client context and checks that something is
// left to offer.
TSSLCipherListVersions TryCipherList(const std::string& List) {
  InitSSLLib(false);
  const TSSLFunctions& f = SSLFunctions();
  std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> ctx(f.SSL_CTX_new(f.TLS_client_method()),
                                                         f.SSL_CTX_free);
  if (!ctx) throw Exception(SSSLNewFailure);
  const TSSLCipherListVersions versions = ApplyCipherList(ctx.get(), List);
  std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl(f.SSL_new(ctx.get()), f.SSL_free);
  if (!ssl) throw Exception(SSSLNewFailure);
  CheckCipherOffered(ssl.get(), List);
  return versions;
}

}  // namespace

void CheckSSLCipherList(const std::string& List) {
  if (IsBlankText(List)) return;
  TryCipherList(List);
}

TSSLCipherListVersions SSLCipherListVersions(const std::string& List) {
  if (IsBlankText(List)) return {};
  try {
    return TryCipherList(List);
  } catch (const Exception&) {
    return {false, false};
  }
}

namespace {

// The identity of the files a context reads: device, inode, size and the
// time of the last change to each (which no one can set back). False when
// one cannot be stated, or changed too lately for a later change to show
// in that time (the file system's clock ticks coarsely): the context is
// then made anew, and fails as it would.
bool FileStamps(std::initializer_list<const std::string*> Names, std::string& Stamps) {
  Stamps.clear();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  for (const std::string* name : Names) {
    if (name->empty()) {
      Stamps += '-';
      continue;
    }
    struct stat st {};
    if (stat(name->c_str(), &st) != 0) return false;
    if (st.st_ctim.tv_sec + SettledFileSeconds > now.tv_sec) return false;
    Stamps += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
              std::to_string(st.st_size) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
              std::to_string(st.st_ctim.tv_nsec) + ':' + std::to_string(st.st_mtim.tv_sec) +
              '.' + std::to_string(st.st_mtim.tv_nsec) + ';';
  }
  return true;
}

}  // namespace

void TNxVioTcpSSL::new_VioSSLConnectorFd() {
  const TSSLFunctions& f = SSLFunctions();
  TSSLModule& m = Module();
  if (Fnewcon.ssl_context_ != nullptr) f.SSL_CTX_free(Fnewcon.ssl_context_);
  Fnewcon = st_VioSSLConnectorFd{};

  // A context made before for the same settings and files serves again.
  const bool cacheable = m.NewAPI && !IsNotLinked(f.SSL_CTX_up_ref);
  std::string settings, files;
  if (cacheable) {
    for (const std::string* part : {&FSSL_cipher, &FSSL_ca, &FSSL_capath, &FSSL_cert, &FSSL_key}) {
      settings += *part;
      settings += '\0';
    }
    if (!FileStamps({&FSSL_ca, &FSSL_capath, &FSSL_cert, &FSSL_key}, files)) settings.clear();
    if (TSSLContextCache* cache = GContextCache.load(); cache != nullptr && !settings.empty()) {
      std::lock_guard lock(cache->Lock);
      for (auto it = cache->Items.begin(); it != cache->Items.end(); ++it) {
        if (it->Settings != settings) continue;
        if (it->Files != files) {
          f.SSL_CTX_free(it->Ctx);
          cache->Items.erase(it);
          break;
        }
        f.SSL_CTX_up_ref(it->Ctx);
        Fnewcon.ssl_method_ = f.TLS_client_method();
        Fnewcon.ssl_context_ = it->Ctx;
        std::rotate(cache->Items.begin(), it, it + 1);
        return;
      }
    }
  }

  if (!m.NewAPI) {
    int r = IsNotLinked(f.SSL_library_init) ? f.OPENSSL_init_ssl(0, nullptr) : f.SSL_library_init();
    if (r == 0) throw Exception(SSSLInitFailed);
    if (!m.AlgorithmsAdded) {
      f.OPENSSL_add_all_algorithms_noconf();
      m.AlgorithmsAdded = true;
    }
    if (!m.ErrorStringsLoaded) {
      f.SSL_load_error_strings();
      m.ErrorStringsLoaded = true;
    }
  }
  Fnewcon.ssl_method_ = f.TLS_client_method();
  ssl_ctx_st* ctx = f.SSL_CTX_new(Fnewcon.ssl_method_);
  if (ctx == nullptr) AssertFailed("Assertion failure", SNxVioTcpSSLSource, __LINE__);
  Fnewcon.ssl_context_ = ctx;

  if (!IsBlankText(FSSL_cipher)) ApplyCipherList(ctx, FSSL_cipher);
  bool verify = !FSSL_ca.empty() || !FSSL_capath.empty();
  f.SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER_ : SSL_VERIFY_NONE_, vio_verify_callback);

  if (!FSSL_cert.empty()) {
    if (f.SSL_CTX_use_certificate_file(ctx, FSSL_cert.c_str(), SSL_FILETYPE_PEM_) != 1)
      throw Exception(Format(SSSLCannotLoadCert, FSSL_cert.c_str()));
    const std::string& key = FSSL_key.empty() ? FSSL_cert : FSSL_key;
    if (f.SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM_) != 1)
      throw Exception(Format(SSSLCannotLoadKey, key.c_str()));
    if (f.SSL_CTX_check_private_key(ctx) != 1) throw Exception(SSSLKeyMismatch);
  }

  // Only the given CA file or folder is trusted; the system's store is
  // never added.
  if (verify &&
      f.SSL_CTX_load_verify_locations(ctx, FSSL_ca.empty() ? nullptr : FSSL_ca.c_str(),
                                      FSSL_capath.empty() ? nullptr : FSSL_capath.c_str()) != 1)
    throw Exception(Format(SSSLCannotLoadCA, (FSSL_ca.empty() ? FSSL_capath : FSSL_ca).c_str()));

  if (cacheable && !settings.empty()) {
    TSSLContextCache& cache = ContextCache();
    std::lock_guard lock(cache.Lock);
    f.SSL_CTX_up_ref(ctx);
    cache.Items.insert(cache.Items.begin(), TSSLCachedContext{settings, files, ctx});
    if (cache.Items.size() > MaxCachedContexts) {
      f.SSL_CTX_free(cache.Items.back().Ctx);
      cache.Items.pop_back();
    }
  }
}

void TNxVioTcpSSL::SetisSecure(bool Value) {
  NX_ASSERT(Value, SNxVioTcpSSLSource);
  TSocketRef s = SocketRef();
  NX_ASSERT(s != nullptr, SNxVioTcpSSLSource);
  const TSSLFunctions& f = SSLFunctions();
  FreeSSL();
  f.ERR_clear_error();
  new_VioSSLConnectorFd();
  Fssl_arg = f.SSL_new(Fnewcon.ssl_context_);
  if (Fssl_arg == nullptr) AssertFailed(SSSLNewFailure, SNxVioTcpSSLSource, __LINE__);
  try {
    f.SSL_clear(Fssl_arg);
    if (ssl_session_st* session = f.SSL_get_session(Fssl_arg))
      f.SSL_SESSION_set_timeout(session, GetTimeout());
    f.SSL_set_fd(Fssl_arg, s->Fd());
    const std::string& host = GetHost();
    bool isIP = IsIPAddress(host);
    if (!host.empty() && !isIP)
      f.SSL_ctrl(Fssl_arg, SSL_CTRL_SET_TLSEXT_HOSTNAME_, TLSEXT_NAMETYPE_host_name_,
                 const_cast<char*>(host.c_str()));
    bool verify = !FSSL_ca.empty() || !FSSL_capath.empty();
    if (verify && !FIgnoreServerCertificateConstraints) {
      x509_verify_param_st* param = f.SSL_get0_param(Fssl_arg);
      int ok = isIP ? f.X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                    : f.X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
      if (ok != 1) AssertFailed("Assertion failure", SNxVioTcpSSLSource, __LINE__);
    }
    if (!IsBlankText(FSSL_cipher)) CheckCipherOffered(Fssl_arg, FSSL_cipher);
    f.SSL_set_connect_state(Fssl_arg);
    int r;
    {
      TSigPipeGuard guard;
      r = f.SSL_do_handshake(Fssl_arg);
    }
    if (r != 1) {
      int e = f.SSL_get_error(Fssl_arg, r);
      std::string message = Format(SSSLHandshakeFailed, r, e, r);
      if (const std::string reason = HandshakeFailureReason(f, Fssl_arg); !reason.empty())
        message += "\r\n" + reason;
      f.ERR_clear_error();
      throw Exception(message);
    }
  } catch (...) {
    FreeSSL();
    throw;
  }
  FisSecure = true;
}

x509_st* TNxVioTcpSSL::GetPeerCertificate() {
  if (Fssl_arg == nullptr) AssertFailed(SSSLPeerCertificateFailure, SNxVioTcpSSLSource, __LINE__);
  return SSLFunctions().SSL_get_peer_certificate(Fssl_arg);
}

int32_t TNxVioTcpSSL::Transfer(bool Reading, uint8_t* Buffer, int32_t Count) {
  // The reference keeps the descriptor the TLS object uses from being
  // released by a close on another thread while the call runs.
  TSocketRef s = RequireSocket();
  ClearLastError();
  if (Count <= 0) return 0;
  const TSSLFunctions& f = SSLFunctions();
  const int wantRetry = Reading ? SSL_ERROR_WANT_READ_ : SSL_ERROR_WANT_WRITE_;
  for (int attempt = 0; attempt < ReadWriteAttempts; ++attempt) {
    f.ERR_clear_error();
    int r;
    int sysErr;
    {
      TSigPipeGuard guard;
      errno = 0;
      r = Reading ? f.SSL_read(Fssl_arg, Buffer, Count) : f.SSL_write(Fssl_arg, Buffer, Count);
      sysErr = errno;
    }
    if (r > 0) return r;
    int e = f.SSL_get_error(Fssl_arg, r);
    const char* fmt = Reading ? SReadDataError : SWriteDataError;
    if (e == wantRetry) {
      // On a blocking socket the library asks to repeat only after the
      // socket's time-out expired: that is a failure, not a retry.
      if (sysErr != EAGAIN && sysErr != EWOULDBLOCK) continue;
      SetLastError(FormatSocketError(fmt, sysErr), sysErr);
    } else if (e == SSL_ERROR_SYSCALL_ && sysErr != 0) {
      SetLastError(FormatSocketError(fmt, sysErr), sysErr);
    } else if (e != SSL_ERROR_ZERO_RETURN_ && e != SSL_ERROR_SYSCALL_) {
      char text[256] = "";
      if (unsigned long err = f.ERR_get_error()) f.ERR_error_string_n(err, text, sizeof text);
      SetLastError(Format(fmt, text, e, static_cast<unsigned>(e)), e);
      f.ERR_clear_error();
    }
    return 0;
  }
  return 0;
}

int32_t TNxVioTcpSSL::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (!FisSecure) return TNxVioTcp::ReadNoWait(Buffer, Offset, Count);
  return Transfer(true, Buffer + Offset, Count);
}

int32_t TNxVioTcpSSL::PendingPlaintext() const {
  if (!FisSecure || Fssl_arg == nullptr) return 0;
  const TSSLFunctions& f = SSLFunctions();
  if (IsNotLinked(f.SSL_pending)) return 0;
  return std::max(f.SSL_pending(Fssl_arg), 0);
}

bool TNxVioTcpSSL::WaitForData(int32_t MillisecondsTimeout) {
  if (PendingPlaintext() > 0) return true;
  return TNxVioTcp::WaitForData(MillisecondsTimeout);
}

int32_t TNxVioTcpSSL::GetAvailable() {
  if (!FisSecure) return TNxVioTcp::GetAvailable();
  if (const int32_t n = PendingPlaintext(); n > 0) return n;
  return TNxVioTcp::GetAvailable() > 0 ? 1 : 0;
}

int32_t TNxVioTcpSSL::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (!FisSecure) return TNxVioTcp::WriteNoWait(Buffer, Offset, Count);
  return Transfer(false, const_cast<uint8_t*>(Buffer) + Offset, Count);
}

}  // namespace nx
