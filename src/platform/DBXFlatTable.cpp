/*
 * Opens a driver library and fills a table with one typed pointer for each function the flat
 * header lists, so that calls go through the table. Construction either fills every slot or
 * throws, and the pointers are usable until the library is unloaded.
 */
#include "platform/DBXFlatTable.h"

#include <dlfcn.h>

namespace nx {

TDBXFlatLibrary::TDBXFlatLibrary(const std::string& FileName) : FFileName(FileName) {
  FHandle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* reason = dlerror();
    throw Exception(Format(SErrDriverLibraryLoad, FileName.c_str(), reason ? reason : ""));
  }
  try {
    auto resolve = [&](auto& Slot, const char* Name) {
      void* sym = dlsym(FHandle, Name);
      if (sym == nullptr) throw Exception(Format(SErrDriverLibraryEntry, FFileName.c_str(), Name));
      Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(sym);
    };
#define NX_DBX_FLAT_RESOLVE(name) resolve(FFunctions.name, #name);
    DBX_FLAT_FUNCTIONS(NX_DBX_FLAT_RESOLVE)
    DBX_ENTRY_FUNCTIONS(NX_DBX_FLAT_RESOLVE)
#undef NX_DBX_FLAT_RESOLVE
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the library is closed
    // here.
    Unload();
    throw;
  }
}

TDBXFlatLibrary::~TDBXFlatLibrary() {
  Unload();
}

void TDBXFlatLibrary::Unload() noexcept {
  if (FHandle != nullptr) dlclose(FHandle);
  FHandle = nullptr;
  FFunctions = TDBXFlatFunctions();
}

}  // namespace nx
