#include "RefClient.h"

#include "ServerEnv.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace nx::test {

namespace {

constexpr const char* SRefLibraryName = "libmariadb.so.3";

// Option numbers of the vendor's enum mysql_option (mysql.h of Connector/C 3.3).
constexpr int MYSQL_OPT_CONNECT_TIMEOUT_ = 0;
constexpr int MYSQL_SET_CHARSET_NAME_ = 7;
constexpr int MYSQL_OPT_PROTOCOL_ = 9;
constexpr int MYSQL_OPT_READ_TIMEOUT_ = 11;
constexpr int MYSQL_OPT_WRITE_TIMEOUT_ = 12;
constexpr int MYSQL_OPT_SSL_VERIFY_SERVER_CERT_ = 21;
// enum mysql_protocol_type
constexpr unsigned MYSQL_PROTOCOL_TCP_ = 1;
constexpr unsigned MYSQL_PROTOCOL_SOCKET_ = 2;

constexpr unsigned kConnectTimeoutSec = 10;
constexpr unsigned kReadWriteTimeoutSec = 120;

// The vendor's MYSQL_BIND (mariadb_stmt.h of Connector/C 3.3, 64-bit).
struct TRefBind {
  unsigned long* length;
  char* is_null;
  void* buffer;
  char* error;
  unsigned char* row_ptr;
  void* store_param_func;
  void* fetch_result;
  void* skip_result;
  unsigned long buffer_length;
  unsigned long offset;
  unsigned long length_value;
  unsigned flags;
  unsigned pack_length;
  int buffer_type;
  char error_value;
  char is_unsigned;
  char long_data_used;
  char is_null_value;
  void* extension;
};
static_assert(sizeof(TRefBind) == 112);
// enum enum_field_types: MYSQL_TYPE_STRING.
constexpr int MYSQL_TYPE_STRING_ = 254;
// mysql_stmt_fetch: no more rows, value truncated.
constexpr int MYSQL_NO_DATA_ = 100;
constexpr int MYSQL_DATA_TRUNCATED_ = 101;
// The room for one value read by preparedResults.
constexpr unsigned long kValueRoom = 65536;

// Error numbers for failures of this client itself (the vendor's range for
// client errors starts at 2000).
constexpr unsigned kClientError = 2000;

}  // namespace

// The vendor library, loaded once per process and released at exit. The
// function types are written from the vendor's documented C API; handles are
// opaque pointers.
class RefLibrary {
 public:
  using TInit = void* (*)(void*);
  using TOptions = int (*)(void*, int, const void*);
  using TSslSet = int (*)(void*, const char*, const char*, const char*, const char*, const char*);
  using TRealConnect = void* (*)(void*, const char*, const char*, const char*, const char*,
                                 unsigned, const char*, unsigned long);
  using TQuery = int (*)(void*, const char*);
  using TRealQuery = int (*)(void*, const char*, unsigned long);
  using TStoreResult = void* (*)(void*);
  using TFetchRow = char** (*)(void*);
  using TNumFields = unsigned (*)(void*);
  using TFetchFields = void* (*)(void*);
  using TFieldCount = unsigned (*)(void*);
  using TFetchLengths = unsigned long* (*)(void*);
  using TFreeResult = void (*)(void*);
  using TError = const char* (*)(void*);
  using TErrno = unsigned (*)(void*);
  using TClose = void (*)(void*);
  using TStmtInit = void* (*)(void*);
  using TStmtPrepare = int (*)(void*, const char*, unsigned long);
  using TStmtParamCount = unsigned long (*)(void*);
  using TStmtClose = char (*)(void*);
  using TStmtErrno = unsigned (*)(void*);
  using TStmtError = const char* (*)(void*);
  using TAffectedRows = unsigned long long (*)(void*);
  using TStmtExecute = int (*)(void*);
  using TStmtBind = char (*)(void*, void*);
  using TStmtFetch = int (*)(void*);
  using TStmtFieldCount = unsigned (*)(void*);
  using TStmtNextResult = int (*)(void*);
  using TServerInit = int (*)(int, char**, char**);
  using TServerEnd = void (*)();

  TInit mysql_init_ = nullptr;
  TOptions mysql_options_ = nullptr;
  TSslSet mysql_ssl_set_ = nullptr;
  TRealConnect mysql_real_connect_ = nullptr;
  TQuery mysql_query_ = nullptr;
  TRealQuery mysql_real_query_ = nullptr;
  TStoreResult mysql_store_result_ = nullptr;
  TFetchRow mysql_fetch_row_ = nullptr;
  TNumFields mysql_num_fields_ = nullptr;
  TFetchFields mysql_fetch_fields_ = nullptr;
  TFieldCount mysql_field_count_ = nullptr;
  TFetchLengths mysql_fetch_lengths_ = nullptr;
  TFreeResult mysql_free_result_ = nullptr;
  TError mysql_error_ = nullptr;
  TErrno mysql_errno_ = nullptr;
  TClose mysql_close_ = nullptr;
  TStmtInit mysql_stmt_init_ = nullptr;
  TStmtPrepare mysql_stmt_prepare_ = nullptr;
  TStmtParamCount mysql_stmt_param_count_ = nullptr;
  TStmtClose mysql_stmt_close_ = nullptr;
  TStmtErrno mysql_stmt_errno_ = nullptr;
  TStmtError mysql_stmt_error_ = nullptr;
  TAffectedRows mysql_affected_rows_ = nullptr;
  TStmtExecute mysql_stmt_execute_ = nullptr;
  TStmtBind mysql_stmt_bind_param_ = nullptr;
  TStmtBind mysql_stmt_bind_result_ = nullptr;
  TStmtFetch mysql_stmt_fetch_ = nullptr;
  TStmtFieldCount mysql_stmt_field_count_ = nullptr;
  TStmtNextResult mysql_stmt_next_result_ = nullptr;
  TServerInit mysql_server_init_ = nullptr;
  TServerEnd mysql_server_end_ = nullptr;

  RefLibrary() {
    FHandle = dlopen(SRefLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
      const char* why = dlerror();
      throw std::runtime_error(std::string("cannot load ") + SRefLibraryName + ": " +
                               (why ? why : "unknown error"));
    }
    try {
      Bind(mysql_init_, "mysql_init");
      Bind(mysql_options_, "mysql_options");
      Bind(mysql_ssl_set_, "mysql_ssl_set");
      Bind(mysql_real_connect_, "mysql_real_connect");
      Bind(mysql_query_, "mysql_query");
      Bind(mysql_real_query_, "mysql_real_query");
      Bind(mysql_store_result_, "mysql_store_result");
      Bind(mysql_fetch_row_, "mysql_fetch_row");
      Bind(mysql_num_fields_, "mysql_num_fields");
      Bind(mysql_fetch_fields_, "mysql_fetch_fields");
      Bind(mysql_field_count_, "mysql_field_count");
      Bind(mysql_fetch_lengths_, "mysql_fetch_lengths");
      Bind(mysql_free_result_, "mysql_free_result");
      Bind(mysql_error_, "mysql_error");
      Bind(mysql_errno_, "mysql_errno");
      Bind(mysql_close_, "mysql_close");
      Bind(mysql_stmt_init_, "mysql_stmt_init");
      Bind(mysql_stmt_prepare_, "mysql_stmt_prepare");
      Bind(mysql_stmt_param_count_, "mysql_stmt_param_count");
      Bind(mysql_stmt_close_, "mysql_stmt_close");
      Bind(mysql_stmt_errno_, "mysql_stmt_errno");
      Bind(mysql_stmt_error_, "mysql_stmt_error");
      Bind(mysql_affected_rows_, "mysql_affected_rows");
      Bind(mysql_stmt_execute_, "mysql_stmt_execute");
      Bind(mysql_stmt_bind_param_, "mysql_stmt_bind_param");
      Bind(mysql_stmt_bind_result_, "mysql_stmt_bind_result");
      Bind(mysql_stmt_fetch_, "mysql_stmt_fetch");
      Bind(mysql_stmt_field_count_, "mysql_stmt_field_count");
      Bind(mysql_stmt_next_result_, "mysql_stmt_next_result");
      Bind(mysql_server_init_, "mysql_server_init");
      Bind(mysql_server_end_, "mysql_server_end");
      // The library's global set-up is not thread-safe; do it once, here.
      if (mysql_server_init_(0, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string(SRefLibraryName) + ": mysql_server_init failed");
    } catch (...) {
      dlclose(FHandle);
      throw;
    }
  }

  ~RefLibrary() {
    mysql_server_end_();
    dlclose(FHandle);
  }

  RefLibrary(const RefLibrary&) = delete;
  RefLibrary& operator=(const RefLibrary&) = delete;

  static std::shared_ptr<RefLibrary> Instance() {
    static std::mutex lock;
    static std::shared_ptr<RefLibrary> instance;  // released at process exit
    std::lock_guard<std::mutex> guard(lock);
    if (!instance) instance = std::make_shared<RefLibrary>();
    return instance;
  }

 private:
  template <typename F>
  void Bind(F& fn, const char* name) {
    void* sym = dlsym(FHandle, name);
    if (!sym)
      throw std::runtime_error(std::string(SRefLibraryName) + " lacks the function " + name);
    fn = reinterpret_cast<F>(sym);
  }

  void* FHandle = nullptr;
};

namespace {

// Owns a MYSQL_RES*.
class TResultGuard {
 public:
  TResultGuard(RefLibrary& lib, void* res) : FLib(lib), FRes(res) {}
  ~TResultGuard() {
    if (FRes) FLib.mysql_free_result_(FRes);
  }
  TResultGuard(const TResultGuard&) = delete;
  TResultGuard& operator=(const TResultGuard&) = delete;
  void* get() const { return FRes; }

 private:
  RefLibrary& FLib;
  void* FRes;
};

// Owns a MYSQL_STMT*.
class TStmtGuard {
 public:
  TStmtGuard(RefLibrary& lib, void* stmt) : FLib(lib), FStmt(stmt) {}
  ~TStmtGuard() {
    if (FStmt) FLib.mysql_stmt_close_(FStmt);
  }
  TStmtGuard(const TStmtGuard&) = delete;
  TStmtGuard& operator=(const TStmtGuard&) = delete;
  void* get() const { return FStmt; }

 private:
  RefLibrary& FLib;
  void* FStmt;
};

const char* NullIfEmpty(const std::string& s) {
  return s.empty() ? nullptr : s.c_str();
}

}  // namespace

RefClient::RefClient() : FLib(RefLibrary::Instance()) {}

RefClient::~RefClient() {
  close();
}

const char* RefClient::LibraryName() {
  return SRefLibraryName;
}

void RefClient::close() {
  if (FMySql) {
    FLib->mysql_close_(FMySql);
    FMySql = nullptr;
  }
  FConnected = false;
}

void RefClient::SetError(unsigned number, std::string text) {
  FErrno = number;
  FError = std::move(text);
}

bool RefClient::Fail() {
  if (FMySql) {
    const char* text = FLib->mysql_error_(FMySql);
    SetError(FLib->mysql_errno_(FMySql), text ? text : "");
  } else {
    SetError(kClientError, "not connected");
  }
  return false;
}

std::string RefClient::lastError() const {
  return std::to_string(FErrno) + ": " + FError;
}

bool RefClient::connect(const std::string& host, unsigned port, const std::string& user,
                        const std::string& password, const std::string& db,
                        const std::optional<TRefTls>& tls) {
  return DoConnect(host.c_str(), port, nullptr, user, password, db, tls);
}

bool RefClient::connectSocket(const std::string& socket, const std::string& user,
                              const std::string& password, const std::string& db) {
  return DoConnect("localhost", 0, socket.c_str(), user, password, db, std::nullopt);
}

bool RefClient::connect(const ServerEnv& env) {
  return connect(env.Host, env.Port, env.Main.User, env.Main.Password, env.Database);
}

bool RefClient::DoConnect(const char* host, unsigned port, const char* socket,
                          const std::string& user, const std::string& password,
                          const std::string& db, const std::optional<TRefTls>& tls) {
  close();
  SetError(0, "");
  FMySql = FLib->mysql_init_(nullptr);
  if (!FMySql) {
    SetError(kClientError, "mysql_init failed (out of memory)");
    return false;
  }
  const unsigned connectTimeout = kConnectTimeoutSec;
  const unsigned ioTimeout = kReadWriteTimeoutSec;
  FLib->mysql_options_(FMySql, MYSQL_OPT_CONNECT_TIMEOUT_, &connectTimeout);
  FLib->mysql_options_(FMySql, MYSQL_OPT_READ_TIMEOUT_, &ioTimeout);
  FLib->mysql_options_(FMySql, MYSQL_OPT_WRITE_TIMEOUT_, &ioTimeout);
  FLib->mysql_options_(FMySql, MYSQL_SET_CHARSET_NAME_, "utf8mb4");
  // "localhost" would otherwise mean the library's default socket.
  const unsigned protocol = socket ? MYSQL_PROTOCOL_SOCKET_ : MYSQL_PROTOCOL_TCP_;
  FLib->mysql_options_(FMySql, MYSQL_OPT_PROTOCOL_, &protocol);
  if (tls) {
    FLib->mysql_ssl_set_(FMySql, NullIfEmpty(tls->Key), NullIfEmpty(tls->Cert),
                         NullIfEmpty(tls->CA), nullptr, nullptr);
    const char verify = tls->VerifyServerCert ? 1 : 0;  // my_bool
    FLib->mysql_options_(FMySql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT_, &verify);
  }
  if (!FLib->mysql_real_connect_(FMySql, host, user.c_str(), password.c_str(), NullIfEmpty(db),
                                 port, socket, 0)) {
    Fail();
    close();
    return false;
  }
  FConnected = true;
  return true;
}

std::optional<TRefRows> RefClient::query(const std::string& sql) {
  if (!connected()) {
    SetError(kClientError, "not connected");
    return std::nullopt;
  }
  SetError(0, "");
  if (FLib->mysql_real_query_(FMySql, sql.data(), sql.size()) != 0) {
    Fail();
    return std::nullopt;
  }
  TResultGuard res(*FLib, FLib->mysql_store_result_(FMySql));
  TRefRows rows;
  if (!res.get()) {
    if (FLib->mysql_field_count_(FMySql) != 0) {  // a result set was due
      Fail();
      return std::nullopt;
    }
    return rows;
  }
  const unsigned fields = FLib->mysql_num_fields_(res.get());
  while (char** row = FLib->mysql_fetch_row_(res.get())) {
    const unsigned long* lengths = FLib->mysql_fetch_lengths_(res.get());
    TRefRow out;
    out.reserve(fields);
    for (unsigned i = 0; i < fields; ++i) {
      if (row[i])
        out.emplace_back(std::string(row[i], lengths[i]));
      else
        out.emplace_back(std::nullopt);
    }
    rows.push_back(std::move(out));
  }
  if (FLib->mysql_errno_(FMySql) != 0) {  // the fetch broke off
    Fail();
    return std::nullopt;
  }
  return rows;
}

bool RefClient::describe(const std::string& sql,
                         const std::function<void(const void* fields, unsigned count)>& visit) {
  if (!connected()) {
    SetError(kClientError, "not connected");
    return false;
  }
  SetError(0, "");
  if (FLib->mysql_real_query_(FMySql, sql.data(), sql.size()) != 0) return Fail();
  TResultGuard res(*FLib, FLib->mysql_store_result_(FMySql));
  if (!res.get()) {
    if (FLib->mysql_field_count_(FMySql) != 0) return Fail();
    SetError(kClientError, "the statement returned no result set");
    return false;
  }
  visit(FLib->mysql_fetch_fields_(res.get()), FLib->mysql_num_fields_(res.get()));
  return true;
}

bool RefClient::exec(const std::string& sql) {
  return query(sql).has_value();
}

int RefClient::paramCount(const std::string& sql) {
  if (!connected()) {
    SetError(kClientError, "not connected");
    return -1;
  }
  SetError(0, "");
  TStmtGuard stmt(*FLib, FLib->mysql_stmt_init_(FMySql));
  if (!stmt.get()) {
    Fail();
    return -1;
  }
  if (FLib->mysql_stmt_prepare_(stmt.get(), sql.data(), sql.size()) != 0) {
    const char* text = FLib->mysql_stmt_error_(stmt.get());
    SetError(FLib->mysql_stmt_errno_(stmt.get()), text ? text : "");
    return -1;
  }
  return static_cast<int>(FLib->mysql_stmt_param_count_(stmt.get()));
}

std::optional<std::vector<TRefRows>> RefClient::preparedResults(
    const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  if (!connected()) {
    SetError(kClientError, "not connected");
    return std::nullopt;
  }
  SetError(0, "");
  TStmtGuard stmt(*FLib, FLib->mysql_stmt_init_(FMySql));
  if (!stmt.get()) {
    Fail();
    return std::nullopt;
  }
  auto stmtFail = [&]() -> std::optional<std::vector<TRefRows>> {
    const char* text = FLib->mysql_stmt_error_(stmt.get());
    SetError(FLib->mysql_stmt_errno_(stmt.get()), text ? text : "");
    return std::nullopt;
  };
  if (FLib->mysql_stmt_prepare_(stmt.get(), sql.data(), sql.size()) != 0) return stmtFail();
  std::vector<TRefBind> in(params.size());
  std::vector<unsigned long> inLengths(params.size());
  std::vector<char> inNulls(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    in[i] = TRefBind{};
    in[i].buffer_type = MYSQL_TYPE_STRING_;
    inNulls[i] = params[i] ? 0 : 1;
    in[i].is_null = &inNulls[i];
    if (params[i]) {
      in[i].buffer = const_cast<char*>(params[i]->data());
      in[i].buffer_length = inLengths[i] = params[i]->size();
      in[i].length = &inLengths[i];
    }
  }
  if (!in.empty() && FLib->mysql_stmt_bind_param_(stmt.get(), in.data()) != 0) return stmtFail();
  if (FLib->mysql_stmt_execute_(stmt.get()) != 0) return stmtFail();
  std::vector<TRefRows> results;
  for (;;) {
    const unsigned columns = FLib->mysql_stmt_field_count_(stmt.get());
    if (columns > 0) {
      std::vector<TRefBind> out(columns);
      std::vector<std::string> buffers(columns, std::string(kValueRoom, '\0'));
      std::vector<unsigned long> lengths(columns);
      std::vector<char> nulls(columns);
      for (unsigned i = 0; i < columns; ++i) {
        out[i] = TRefBind{};
        out[i].buffer_type = MYSQL_TYPE_STRING_;
        out[i].buffer = buffers[i].data();
        out[i].buffer_length = kValueRoom;
        out[i].length = &lengths[i];
        out[i].is_null = &nulls[i];
      }
      if (FLib->mysql_stmt_bind_result_(stmt.get(), out.data()) != 0) return stmtFail();
      TRefRows rows;
      int r;
      while ((r = FLib->mysql_stmt_fetch_(stmt.get())) == 0 || r == MYSQL_DATA_TRUNCATED_) {
        TRefRow row;
        for (unsigned i = 0; i < columns; ++i) {
          if (nulls[i] != 0)
            row.emplace_back(std::nullopt);
          else
            row.emplace_back(buffers[i].substr(0, std::min(lengths[i], kValueRoom)));
        }
        rows.push_back(std::move(row));
      }
      if (r != MYSQL_NO_DATA_) return stmtFail();
      results.push_back(std::move(rows));
    }
    const int next = FLib->mysql_stmt_next_result_(stmt.get());
    if (next < 0) break;
    if (next > 0) return stmtFail();
  }
  return results;
}

uint64_t RefClient::affectedRows() {
  return connected() ? FLib->mysql_affected_rows_(FMySql) : 0;
}

}  // namespace nx::test
