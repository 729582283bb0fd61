// Framework stand-in: the dynalink drivers, whose work is done by a driver
// library that a loader class opens by the file name in the driver's
// properties.
#pragma once

#include <memory>

#include "platform/framework/DBXCommon.h"

namespace nx {

// Loads a driver library named by "LibraryName" and obtains its driver
// through "DBXLoader_GetDriver".
class TDBXDynalinkDriverLoader : public TDBXDriverLoader {
  NX_DECLARE_CLASS(TDBXDynalinkDriverLoader)
};

// A driver whose connections live in a driver library reached through its
// loader class.
class TDBXDynalinkDriverNative : public TDBXDriver {
  NX_DECLARE_CLASS_META(TDBXDynalinkDriverNative, TDBXDriverClass)

 public:
  // The loader class the driver was initialised with; null before.
  const TClassInfo* DriverLoaderClass() const noexcept { return FDriverLoaderClass; }

 protected:
  explicit TDBXDynalinkDriverNative(const TDBXDriverDef& DBXDriverDef) : TDBXDriver(DBXDriverDef) {}
  // The rest of the construction: the loader class (a TDBXDriverLoader;
  // EConvertError otherwise) and the driver's properties, which the driver
  // owns from here on.
  void InitDynalink(const TClassInfo& driverLoaderClass,
                    std::unique_ptr<TDBXProperties> driverProperties);

 private:
  const TClassInfo* FDriverLoaderClass = nullptr;
};

}  // namespace nx
