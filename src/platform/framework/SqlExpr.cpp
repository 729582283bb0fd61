/*
 * Keeps one process-wide list of driver names behind a mutex, which both functions take for their
 * whole run.
 */
#include "platform/framework/SqlExpr.h"

#include <algorithm>
#include <mutex>

#include "platform/SysUtils.h"

namespace nx {

namespace {
struct TDriverNames {
  std::mutex Lock;
  std::vector<std::u16string> Names;
};
TDriverNames& DriverNames() {
  // Built on first use, so a static initializer elsewhere can register a driver before this file's
  // own statics are set up.
  static TDriverNames names;
  return names;
}
}  // namespace

void RegisterDriver(std::u16string_view driverName) {
  TDriverNames& d = DriverNames();
  std::lock_guard lock(d.Lock);
  if (std::none_of(d.Names.begin(), d.Names.end(),
                   [&](const std::u16string& n) { return CompareText(n, driverName) == 0; }))
    d.Names.emplace_back(driverName);
}

std::vector<std::u16string> GetRegisteredDrivers() {
  TDriverNames& d = DriverNames();
  std::lock_guard lock(d.Lock);
  return d.Names;
}

}  // namespace nx
