// Fuzz target: a whole Direct session as a peer answers it, through the
// client interface the access layer calls: the greeting and every reply of
// the authentication exchange (switch requests, more-data packets, the
// caching_sha2 status, the server's public key, the dialog questions), then
// a query whose result set is read row by row, then a prepared statement
// (the prepare reply with its parameter and column descriptions, the
// execution's reply and its binary rows), over plain or compressed frames.
//
// Input: one byte of settings, then every byte the server sends. The bytes
// come from memory: a read past them is the server's hang-up.
//   bit 0  ask for compression          bit 4  run the prepared statement
//   bit 1  empty password               bit 5  unread bytes show as waiting
//   bit 2  TLS wanted (the handler      bit 6  UTF-8 session
//          reports itself secure)       bit 7  answer dialog questions
//   bit 3  read the query's rows
// With NX_FUZZ_TRACE set, each step prints the error it stored (for
// checking what a seed reaches).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlTestCommand.h"

namespace {

using namespace nx;

class TFuzzConnection : public TObject {
 public:
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
  bool Secure = false;
  int32_t Timeout = 0;
};

// The server's bytes from memory; what the client writes is dropped.
class TFuzzHandler : public TNxIOHandler {
 public:
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  bool ShowWaiting = false;

  std::unique_ptr<TObject> Connect(const std::string&, int32_t, THttpOptions*, TProxyOptions*,
                                   TSSLOptions*, TSSHOptions*, TIPVersion) override {
    auto c = std::make_unique<TFuzzConnection>();
    c->Data = Data;
    c->Size = Size;
    return c;
  }
  void Disconnect(TObject*) override {}
  int32_t ReadNoWait(TObject* h, uint8_t* buf, int32_t off, int32_t count) override {
    TFuzzConnection& c = Conn(h);
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), c.Size - c.Pos);
    std::copy_n(c.Data + c.Pos, n, buf + off);
    c.Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(TObject*, const uint8_t*, int32_t, int32_t count) override { return count; }
  bool WaitForData(TObject* h, int32_t) override {
    return ShowWaiting && Conn(h).Pos < Conn(h).Size;
  }
  int32_t GetTimeout(TObject* h) override { return Conn(h).Timeout; }
  void SetTimeout(TObject* h, int32_t v) override { Conn(h).Timeout = v; }
  bool GetIsSecure(TObject* h) override { return Conn(h).Secure; }
  void SetIsSecure(TObject* h, bool v) override { Conn(h).Secure = v; }

 private:
  static TFuzzConnection& Conn(TObject* h) { return *static_cast<TFuzzConnection*>(h); }
};

bool Tracing() {
  static const bool on = std::getenv("NX_FUZZ_TRACE") != nullptr;
  return on;
}

void Trace(const char* step, uint32_t code, const std::u16string& text) {
  if (Tracing())
    std::fprintf(stderr, "%s: %u %s\n", step, code, UnicodeToAnsi(text).c_str());
}
void Trace(TMySQLAPIDirect& api, PMYSQL h, const char* step) {
  Trace(step, api.mysql_errno(h), api.mysql_error(h));
}
void TraceStmt(TMySQLAPIDirect& api, PMYSQL_STMT st, const char* step) {
  Trace(step, api.mysql_stmt_errno(st), api.mysql_stmt_error(st));
}

// Reads every value of the current text row the way the access layer does.
void ReadRow(TMySQLAPIDirect& api, PMYSQL_RES res, PMYSQL_ROW row, uint32_t columns) {
  TLenArr lens(columns);
  api._mysql_fetch_lengths(res, lens);
  for (uint32_t i = 0; i < columns; ++i) {
    if (api._mysql_fetch_value_is_null(row, i)) continue;
    const std::string v = api._mysql_fetch_value_str(row, i);
    if (static_cast<int64_t>(v.size()) != static_cast<int64_t>(lens[i]) && !v.empty()) std::abort();
    char buf[16];
    api._mysql_fetch_value_to_str(row, i, buf, sizeof buf - 1);
  }
}

void RunQuery(TMySQLAPIDirect& api, PMYSQL h, bool readRows) {
  for (int result = 0; result < 4; ++result) {
    const bool failed = result == 0 ? api.mysql_real_query(h, "SELECT 1", 8) != 0
                                    : api.mysql_next_result(h) != 0;
    Trace(api, h, result == 0 ? "query" : "next result");
    if (failed) return;
    PMYSQL_RES res = api.mysql_use_result(h);
    if (res == nullptr) continue;
    const uint32_t columns = api.mysql_num_fields(res);
    for (uint32_t i = 0; i < columns; ++i) api._mysql_fetch_field_direct(res, i, true);
    if (readRows) {
      for (int n = 0; n < 64; ++n) {
        PMYSQL_ROW row = api.mysql_fetch_row(res);
        Trace(api, h, row != nullptr ? "row" : "end of rows");
        if (row == nullptr) break;
        ReadRow(api, res, row, columns);
      }
    }
    api.mysql_free_result(res);
  }
}

void RunStatement(TMySQLAPIDirect& api, PMYSQL h) {
  PMYSQL_STMT st = api.mysql_stmt_init(h);
  const bool prepared = api.mysql_stmt_prepare(st, "SELECT ?", 8) == 0;
  TraceStmt(api, st, "prepare");
  if (prepared) {
    test::TTestCommand command;
    for (uint32_t i = 0; i < std::min<uint32_t>(api.mysql_stmt_param_count(st), 4); ++i)
      command.Add(dcInt32, Variant(static_cast<int32_t>(i)));
    const bool executed = api._mysql_stmt_execute(st, &command, false) == 0;
    TraceStmt(api, st, "execute");
    if (executed && api.mysql_stmt_field_count(st) > 0) {
      TMYSQL_BINDS binds;
      const bool bound = api._mysql_stmt_bind_result(st, binds) == 0;
      TraceStmt(api, st, "bind result");
      if (bound) {
        const uint32_t columns = api.mysql_stmt_field_count(st);
        for (int n = 0; n < 64; ++n) {
          PMYSQL_ROW row = nullptr;
          const int32_t r = api._mysql_stmt_fetch(st, row);
          TraceStmt(api, st, r == 0 ? "binary row" : "end of binary rows");
          if (r != 0 || row == nullptr) break;
          TLenArr lens(columns);
          api._mysql_stmt_fetch_lengths(row, lens);
          for (uint32_t i = 0; i < columns; ++i) api._mysql_stmt_fetch_value_ptr(st, i);
        }
      }
    }
    api.mysql_stmt_free_result(st);
    TraceStmt(api, st, "free result");
  }
  api.mysql_stmt_close(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  TMySQLAPIDirect& api = MyAPIDirect();
  TFuzzHandler handler;
  handler.Data = data + 1;
  handler.Size = size - 1;
  handler.ShowWaiting = (flags & 32) != 0;
  TSSLOptions ssl;
  ssl.Enabled = true;

  PMYSQL h = api.mysql_init(nullptr);
  try {
    api.SetIOHandler(h, &handler);
    api.SetOptions(h, nullptr, nullptr, &ssl);
    api.SetIsUTF8(h, (flags & 64) != 0);
    if (flags & 128)
      api.SetOnDialogAuthPlugin(h, [](const std::u16string& q) { return q + u"!"; });
    if (flags & 4) IntPtrToObj<TMySqlSession>(h)->protocolType = MYSQL_PROTOCOL_SSL;
    const uint32_t clientFlags = (flags & 1) ? CLIENT_COMPRESS : 0;
    const bool connected =
        api.mysql_real_connect(h, u"db.example", u"alice", (flags & 2) ? u"" : u"s3cret-pw",
                               u"shop", 3306, u"", clientFlags) != nullptr;
    Trace(api, h, "connect");
    if (connected) {
      api.mysql_get_server_info(h);
      RunQuery(api, h, (flags & 8) != 0);
      if (flags & 16) RunStatement(api, h);
      api.mysql_ping(h);
      Trace(api, h, "ping");
    }
  } catch (const EAssertionFailed&) {
    std::abort();
  } catch (const Exception& e) {
    if (Tracing()) std::fprintf(stderr, "exception: %s\n", e.Message().c_str());
    // Refused with the library's error (a broken key, a malformed reply
    // outside the engine's own checks).
  }
  api.mysql_close(h);
  return 0;
}
