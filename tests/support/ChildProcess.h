// A piece of a test run in a forked child process, for what depends on
// process-wide state that must start fresh (the SQL monitor, an embedded
// server) or on what happens when a process exits.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace nx::test {

// Runs Body in a child process, which ends with exit(Body's result) so that
// the process-wide finalisation runs as at any process exit. A Body that
// raises ends the child with 101.
class TChild {
 public:
  explicit TChild(const std::function<int()>& Body) {
    FPid = fork();
    if (FPid == 0) {
      int rc = 100;
      try {
        rc = Body();
      } catch (...) {
        rc = 101;
      }
      exit(rc);
    }
  }
  ~TChild() {
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // The exit code, or -1 when the child did not end in TimeoutMs (it is
  // killed then).
  int Wait(int TimeoutMs) {
    for (int waited = 0; waited <= TimeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FReaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t FPid = -1;
  bool FReaped = false;
};

// The threads of the calling process, or those of them named Name.
inline int ThreadCount(const char* Name = nullptr) {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (Name != nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != Name) continue;
      }
      ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace nx::test
