#include "platform/framework/DBXDynalink.h"

namespace nx {

NX_DEFINE_CLASS(TDBXDynalinkDriverLoader, TDBXDriverLoader)
NX_DEFINE_CLASS_META(TDBXDynalinkDriverNative, TDBXDriver, TDBXDriverClass)

void TDBXDynalinkDriverNative::InitDynalink(const TClassInfo& driverLoaderClass,
                                            std::unique_ptr<TDBXProperties> driverProperties) {
  if (!driverLoaderClass.InheritsFrom(TDBXDriverLoader::StaticClass()))
    throw EConvertError("Invalid class typecast: " + driverLoaderClass.ClassName() + " is not a " +
                        TDBXDriverLoader::StaticClass().ClassName());
  FDriverLoaderClass = &driverLoaderClass;
  SetDriverProperties(std::move(driverProperties));
}

}  // namespace nx
