// Framework stand-in: the dynalink drivers, whose work is done by a driver
// library that a loader class opens by the file name in the driver's
// properties.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DBXFlatTable.h"
#include "platform/framework/DBXCommon.h"

namespace nx {

inline constexpr const char* SDriverLibraryNotNamed = "The driver properties name no LibraryName";
inline constexpr const char* SDriverNotLoaded = "%s gave no driver for %s (result %d)";
inline constexpr const char* SNoDynalinkLoader = "%s is not a dynalink driver loader";
inline constexpr const char* SDriverAlreadyLoaded = "The driver library %s is already loaded";

// The message the driver library keeps on handle (UTF-16, as the library
// gives it); empty when it keeps none or handle is null.
std::u16string GetDBXErrorMessage(const TDBXFlatFunctions& functions, DBXHandle handle);

// A property set as the parallel name and value arrays of the flat
// functions (valid while the set lives and is not changed).
struct TDBXPropertyArrays {
  explicit TDBXPropertyArrays(const TDBXProperties& properties);
  int32_t Count() const noexcept { return static_cast<int32_t>(Names.size()); }
  std::vector<const char16_t*> Names;
  std::vector<const char16_t*> Values;
};

// Loads a driver library named by "LibraryName" and obtains its driver
// through "DBXLoader_GetDriver". The loader is shared by its driver and the
// connections opened on it: the last owner gives the driver handle back and
// closes the library.
class TDBXDynalinkDriverLoader : public TDBXDriverLoader {
  NX_DECLARE_CLASS(TDBXDynalinkDriverLoader)

 public:
  TDBXDynalinkDriverLoader() = default;
  ~TDBXDynalinkDriverLoader() override;
  TDBXDynalinkDriverLoader(const TDBXDynalinkDriverLoader&) = delete;
  TDBXDynalinkDriverLoader& operator=(const TDBXDynalinkDriverLoader&) = delete;

  // Opens the library and passes every driver property (names and values,
  // in their order) to its DBXLoader_GetDriver. Raises TDBXError when the
  // library cannot be loaded or gives no driver; the loader then stays
  // unloaded. A loaded loader raises TDBXError.
  virtual void Load(const TDBXProperties& driverProperties);

  bool IsLoaded() const noexcept { return FDriver != nullptr; }
  // The library's flat functions; empty before Load.
  const TDBXFlatFunctions& Functions() const noexcept;
  DBXHandle GetDriverHandle() const noexcept { return FDriver; }
  // The file the library was loaded from; empty before Load.
  const std::string& GetLibraryName() const noexcept;

 private:
  std::unique_ptr<TDBXFlatLibrary> FLibrary;
  DBXHandle FDriver = nullptr;
};

// A driver whose connections live in a driver library reached through its
// loader class.
class TDBXDynalinkDriverNative : public TDBXDriver {
  NX_DECLARE_CLASS_META(TDBXDynalinkDriverNative, TDBXDriverClass)

 public:
  // The loader class the driver was initialised with; null before.
  const TClassInfo* DriverLoaderClass() const noexcept { return FDriverLoaderClass; }

  // The driver's loader, loaded on the first call with the driver
  // properties as they are then (so a caller may still change
  // "LibraryName" or "VendorLib" after getting the driver). A failed load
  // raises TDBXError and is tried again by the next call. Safe to call
  // from several threads.
  std::shared_ptr<TDBXDynalinkDriverLoader> GetLoader();

 protected:
  explicit TDBXDynalinkDriverNative(const TDBXDriverDef& DBXDriverDef) : TDBXDriver(DBXDriverDef) {}
  // The rest of the construction: the loader class (a TDBXDriverLoader;
  // EConvertError otherwise) and the driver's properties, which the driver
  // owns from here on.
  void InitDynalink(const TClassInfo& driverLoaderClass,
                    std::unique_ptr<TDBXProperties> driverProperties);

 private:
  const TClassInfo* FDriverLoaderClass = nullptr;
  std::mutex FLoaderLock;
  std::shared_ptr<TDBXDynalinkDriverLoader> FLoader;
};

}  // namespace nx
