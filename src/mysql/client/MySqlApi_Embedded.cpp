// The client interface over the vendor's embedded-server library.
#include <errno.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "mysql/client/MySqlApi.h"

namespace nx {

NX_DEFINE_CLASS(TMySQLAPIEmbedded, TMySQLAPIClient)

namespace {

constexpr const char* SEmbeddedLibraryName = "libmysqld.so";
// The name Debian's runtime package gives the same library.
constexpr const char* SEmbeddedLibrarySystemName = "libmariadbd.so.19";
constexpr const char* SDataDirOption = "--datadir=";
constexpr const char* SNoDataDir = "The data folder %s does not exist";

// The line from its first character that is not a blank or control
// character.
std::string_view FromFirstNonBlank(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ') ++i;
  return line.substr(i);
}

bool IsCommentOrBlank(const std::string& line) {
  const std::string_view t = FromFirstNonBlank(line);
  return t.empty() || t[0] == '#';
}

// The library crashes on a data folder that does not exist: refuse the
// start before the library sees it.
void CheckDataFolders(const TStringList& lines) {
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const std::string_view line = FromFirstNonBlank(lines[i]);
    if (!line.starts_with(SDataDirOption)) continue;
    const std::string dir(line.substr(std::char_traits<char>::length(SDataDirOption)));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw Exception(std::string(SServerInitFailed) + "\r\n" + Format(SNoDataDir, dir.c_str()));
  }
}

// The instance whose server runs.
TMySQLAPIEmbedded* GRunningServer = nullptr;

// Ends the running server. Registered when the server starts, after the
// library's own exit handlers (those of its load and of its start), so it
// runs before them: at process exit, or when this library is unloaded.
void EndRunningServer() {
  if (GRunningServer != nullptr) GRunningServer->EndServer();
}

// How long the server's end waits for calls under way on other threads.
constexpr std::chrono::seconds EndCallsWait{5};

// The passes the thread holds (calls nested in a call of this interface).
thread_local int32_t GPassDepth = 0;

// The server keeps state for each thread that opens a connection, and only
// mysql_thread_end frees it. Application threads never call that, so a
// thread that opened a connection ends its state when it exits, while a
// server runs (the entry is set only then).
std::mutex GThreadEndLock;
void (*GThreadEndEntry)() = nullptr;

void SetThreadEndEntry(void (*entry)()) {
  std::lock_guard<std::mutex> guard(GThreadEndLock);
  GThreadEndEntry = entry;
}

struct TThreadEnd {
  bool Used = false;
  ~TThreadEnd() {
    if (!Used) return;
    std::lock_guard<std::mutex> guard(GThreadEndLock);
    if (GThreadEndEntry != nullptr) GThreadEndEntry();
  }
};
thread_local TThreadEnd GThreadEnd;

}  // namespace

TLibraryCallGate::TPass::TPass(TLibraryCallGate& Gate) : FGate(Gate) {
  if (GPassDepth == 0) {
    std::unique_lock<std::mutex> lock(Gate.FLock);
    if (Gate.FClosed) {
      if (std::this_thread::get_id() == Gate.FCloser) throw Exception(SEmbeddedServerEnded);
      lock.unlock();
      // Never woken, and never destroyed (a condition variable's
      // destruction waits for its waiters).
      static auto* never = new std::condition_variable;
      static auto* neverLock = new std::mutex;
      std::unique_lock<std::mutex> wait(*neverLock);
      for (;;) never->wait(wait);
    }
    ++Gate.FCalls;
  }
  ++GPassDepth;
}

TLibraryCallGate::TPass::~TPass() {
  if (--GPassDepth > 0) return;
  std::lock_guard<std::mutex> guard(FGate.FLock);
  if (--FGate.FCalls == 0) FGate.FIdle.notify_all();
}

bool TLibraryCallGate::Close(std::chrono::milliseconds Wait) {
  std::unique_lock<std::mutex> lock(FLock);
  FClosed = true;
  FCloser = std::this_thread::get_id();
  const int32_t own = GPassDepth > 0 ? 1 : 0;
  return FIdle.wait_for(lock, Wait, [this, own] { return FCalls <= own; });
}

TMySQLAPIEmbedded::~TMySQLAPIEmbedded() {
  std::lock_guard<std::recursive_mutex> guard(FLibLock);
  EndServer();
  // A library that ran (or tried to run) a server stays mapped: its exit
  // handlers run later.
  if (FServerStarted || !FStartError.empty()) hMySQLLib = nullptr;
  TMySQLAPIClient::FreeMySQLLib();
}

void TMySQLAPIEmbedded::EndServer() {
  std::lock_guard<std::recursive_mutex> guard(FLibLock);
  if (!FServerInited) return;
  FServerInited = false;
  if (GRunningServer == this) GRunningServer = nullptr;
  // A call still running on another thread after the wait keeps the
  // server: ending it under the call would crash it.
  if (!FGate.Close(EndCallsWait)) return;
  // Sessions still open (a program ending with a connection, a result or a
  // transaction of it alive) are closed first: ending the server under them
  // aborts the process, and leaving it running lets its threads work on
  // while the process's state is torn down.
  CloseOpenSessions();
  SetThreadEndEntry(nullptr);
  if (Client_mysql_server_end != nullptr) Client_mysql_server_end();
}

void TMySQLAPIEmbedded::CloseOpenSessions() {
  std::lock_guard<std::mutex> guard(FOpenLock);
  FSessionsClosed = true;
  // At process exit this thread's server state has already been ended.
  if (Client_mysql_thread_init != nullptr) Client_mysql_thread_init();
  if (Client_mysql_free_result != nullptr)
    for (const auto& [result, session] : FOpenResults) Client_mysql_free_result(result);
  if (Client_mysql_stmt_close != nullptr)
    for (const auto& [stmt, session] : FOpenStmts) Client_mysql_stmt_close(stmt);
  if (Client_mysql_close != nullptr)
    for (PMYSQL session : FOpenSessions) Client_mysql_close(session);
  FOpenResults.clear();
  FOpenStmts.clear();
  FOpenSessions.clear();
}

bool TMySQLAPIEmbedded::ClosedAtEnd(const void* Handle) {
  std::lock_guard<std::mutex> guard(FOpenLock);
  if (!FSessionsClosed) return false;
  void* h = const_cast<void*>(Handle);
  return !FOpenSessions.contains(h) && !FOpenStmts.contains(h) && !FOpenResults.contains(h);
}

std::string TMySQLAPIEmbedded::GetLibraryName() {
  return SEmbeddedLibraryName;
}

std::vector<std::string> TMySQLAPIEmbedded::GetLibraryNames() {
  return {GetLibraryName(), SEmbeddedLibrarySystemName};
}

TNotLinkProc TMySQLAPIEmbedded::GetNotLinkProc() {
  return NotLinkEmbedded;
}

void TMySQLAPIEmbedded::SetParams(const TStringList& Value) {
  std::lock_guard<std::recursive_mutex> guard(FLibLock);
  FParams.SetText(Value.Text());
}

std::string TMySQLAPIEmbedded::CleanParams() const {
  std::string text;
  for (int32_t i = 0; i < FParams.Count(); ++i)
    if (!IsCommentOrBlank(FParams[i])) text += FParams[i] + "\n";
  return text;
}

void TMySQLAPIEmbedded::LoadMySQLLib() {
  std::lock_guard<std::recursive_mutex> guard(FLibLock);
  const std::string params = CleanParams();
  if (FServerInited) {
    // One server per process: join it with its own parameters only.
    if (params != FCurrentParams) throw Exception(SSecondEmbeddedServer);
    ++FClientsCount;
    return;
  }
  if (!FStartError.empty()) throw Exception(FStartError);
  CheckDataFolders(FParams);
  TMySQLAPIClient::LoadMySQLLib();
  if (!LoadedMySQLLib()) return;  // the caller's check reports it
  ++FClientsCount;
  try {
    StartServer(params);
  } catch (...) {
    --FClientsCount;
    throw;
  }
}

void TMySQLAPIEmbedded::StartServer(const std::string& params) {
  TStringList lines;
  lines.SetText(params);
  // Arguments and groups as the library reads them, each text in its own
  // zero-terminated block.
  std::vector<std::string> args{"ignored"};
  for (int32_t i = 0; i < lines.Count(); ++i) args.push_back(lines[i]);
  std::vector<std::string> groupNames{"embedded", "server", program_invocation_short_name};
  std::vector<std::unique_ptr<char[]>> blocks;
  auto block = [&blocks](const std::string& s) {
    blocks.push_back(std::make_unique<char[]>(s.size() + 1));
    std::copy(s.begin(), s.end(), blocks.back().get());
    blocks.back()[s.size()] = '\0';
    return blocks.back().get();
  };
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(block(a));
  argv.push_back(nullptr);
  std::vector<char*> groups;
  for (const std::string& g : groupNames) groups.push_back(block(g));
  groups.push_back(nullptr);

  int32_t res = 0;
  std::string cause;
  try {
    res = mysql_server_init(static_cast<int32_t>(args.size()), argv.data(), groups.data());
  } catch (const std::exception& e) {
    res = -1;
    cause = e.what();
  }
  if (res != 0) {
    // A failed start cannot be undone and retried in this process.
    FStartError = SServerInitFailed;
    if (!cause.empty()) FStartError += "\r\n" + cause;
    throw Exception(FStartError);
  }
  FServerInited = true;
  FServerStarted = true;
  FCurrentParams = params;
  GRunningServer = this;
  SetThreadEndEntry(Client_mysql_thread_end);
  std::atexit(EndRunningServer);
}

void TMySQLAPIEmbedded::UnRegisterConnection() {
  std::lock_guard<std::recursive_mutex> guard(FLibLock);
  if (FClientsCount > 0) --FClientsCount;
}

void TMySQLAPIEmbedded::FreeMySQLLib() {
  if (LoadedMySQLLib()) UnRegisterConnection();
}

PMYSQL TMySQLAPIEmbedded::mysql_init(PMYSQL pmysql) {
  GThreadEnd.Used = true;
  TLibraryCallGate::TPass pass(FGate);
  PMYSQL session = TMySQLAPIClient::mysql_init(pmysql);
  if (session != nullptr) {
    std::lock_guard<std::mutex> guard(FOpenLock);
    FOpenSessions.insert(session);
  }
  return session;
}

void TMySQLAPIEmbedded::mysql_close(PMYSQL pmysql) {
  if (ClosedAtEnd(pmysql)) return;
  {
    TLibraryCallGate::TPass pass(FGate);
    {
      // The library lets go of the connection's statements itself; its
      // results are freed before.
      std::lock_guard<std::mutex> guard(FOpenLock);
      FOpenSessions.erase(pmysql);
      std::erase_if(FOpenStmts, [pmysql](const auto& e) { return e.second == pmysql; });
      std::erase_if(FOpenResults, [pmysql](const auto& e) { return e.second == pmysql; });
    }
    TMySQLAPIClient::mysql_close(pmysql);
  }
  UnRegisterConnection();
}

PMYSQL_RES TMySQLAPIEmbedded::mysql_use_result(PMYSQL pmysql) {
  TLibraryCallGate::TPass pass(FGate);
  PMYSQL_RES result = TMySQLAPIClient::mysql_use_result(pmysql);
  if (result != nullptr) {
    std::lock_guard<std::mutex> guard(FOpenLock);
    FOpenResults[result] = pmysql;
  }
  return result;
}

void TMySQLAPIEmbedded::mysql_free_result(PMYSQL_RES pres) {
  if (ClosedAtEnd(pres)) return;
  TLibraryCallGate::TPass pass(FGate);
  {
    std::lock_guard<std::mutex> guard(FOpenLock);
    FOpenResults.erase(pres);
  }
  TMySQLAPIClient::mysql_free_result(pres);
}

PMYSQL_STMT TMySQLAPIEmbedded::mysql_stmt_init(PMYSQL pmysql) {
  TLibraryCallGate::TPass pass(FGate);
  PMYSQL_STMT stmt = TMySQLAPIClient::mysql_stmt_init(pmysql);
  if (stmt != nullptr) {
    std::lock_guard<std::mutex> guard(FOpenLock);
    FOpenStmts[stmt] = pmysql;
  }
  return stmt;
}

uint8_t TMySQLAPIEmbedded::mysql_stmt_close(PMYSQL_STMT pstmt) {
  if (ClosedAtEnd(pstmt)) return 0;
  TLibraryCallGate::TPass pass(FGate);
  {
    std::lock_guard<std::mutex> guard(FOpenLock);
    FOpenStmts.erase(pstmt);
  }
  return TMySQLAPIClient::mysql_stmt_close(pstmt);
}

uint8_t TMySQLAPIEmbedded::mysql_stmt_free_result(PMYSQL_STMT pstmt) {
  if (ClosedAtEnd(pstmt)) return 0;
  return TMySQLAPIClient::mysql_stmt_free_result(pstmt);
}

int32_t TMySQLAPIEmbedded::mysql_stmt_execute(PMYSQL_STMT pstmt) {
  const int32_t r = TMySQLAPIClient::mysql_stmt_execute(pstmt);
  if (r != 0 || mysql_stmt_field_count(pstmt) == 0) return r;
  return Entry(Client_mysql_stmt_store_result)(pstmt);
}

TMySQLAPIEmbedded& MySQLAPIEmbedded() {
  static TMySQLAPIEmbedded instance;
  return instance;
}

}  // namespace nx
