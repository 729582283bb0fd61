// The client interface over the vendor's embedded-server library.
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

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
// library's own exit handlers, so it runs before them: at process exit, or
// when this library is unloaded.
void EndRunningServer() {
  if (GRunningServer != nullptr) GRunningServer->EndServer();
}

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
  // Sessions still open (a program ending with a connection, a result or a
  // transaction of it alive) keep the server: ending it under them aborts
  // the process. The process ends it with them.
  if (FClientsCount > 0) return;
  FServerInited = false;
  if (GRunningServer == this) GRunningServer = nullptr;
  SetThreadEndEntry(nullptr);
  mysql_server_end();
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
  return TMySQLAPIClient::mysql_init(pmysql);
}

void TMySQLAPIEmbedded::mysql_close(PMYSQL pmysql) {
  TMySQLAPIClient::mysql_close(pmysql);
  UnRegisterConnection();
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
