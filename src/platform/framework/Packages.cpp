/*
 * Ties a shared library's start-up and shutdown to the lifetime of one object, using the dynamic
 * loader to open it and find its entry points.
 */
#include "platform/framework/Packages.h"

#include <dlfcn.h>

namespace nx {

void TPackageModule::TCloser::operator()(void* handle) const noexcept {
  dlclose(handle);
}

TPackageModule::TPackageModule(const std::string& fileName) {
  // RTLD_NOW makes an unresolved symbol fail here, not at a later call; RTLD_LOCAL keeps the
  // package's symbols from resolving those of libraries loaded later.
  FHandle.reset(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!FHandle) {
    const char* reason = dlerror();
    throw EPackageError(Format(SErrPackageLoad, fileName.c_str(), reason ? reason : ""));
  }
  auto entry = [&](const char* name) {
    void* sym = dlsym(FHandle.get(), name);
    if (!sym) throw EPackageError(Format(SErrPackageEntry, fileName.c_str(), name));
    return sym;
  };
  auto getInfo = reinterpret_cast<TGetPackageInfoTableProc>(entry(SPackageInfoTableEntry));
  auto initialize = reinterpret_cast<TPackageInitProc>(entry(SPackageInitializeEntry));
  FFinalize = reinterpret_cast<TPackageInitProc>(entry(SPackageFinalizeEntry));
  FInfo = getInfo();
  if (!FInfo) throw EPackageError(Format(SErrPackageEntry, fileName.c_str(), SPackageInfoTableEntry));
  initialize();
}

TPackageModule::~TPackageModule() {
  // The destructor body runs before FHandle is destroyed, so the library is still open during
  // Finalize.
  FFinalize();
}

}  // namespace nx
