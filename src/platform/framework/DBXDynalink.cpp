#include "platform/framework/DBXDynalink.h"

#include <vector>

namespace nx {

NX_DEFINE_CLASS(TDBXDynalinkDriverLoader, TDBXDriverLoader)
NX_DEFINE_CLASS_META(TDBXDynalinkDriverNative, TDBXDriver, TDBXDriverClass)

// ---------------------------------------------------------------------------
// TDBXDynalinkDriverLoader
// ---------------------------------------------------------------------------

namespace {
const TDBXFlatFunctions NoFunctions{};
const std::string NoLibrary;
}  // namespace

TDBXDynalinkDriverLoader::~TDBXDynalinkDriverLoader() {
  if (FDriver != nullptr) FLibrary->Functions().DBXBase_Close(FDriver);
}

const TDBXFlatFunctions& TDBXDynalinkDriverLoader::Functions() const noexcept {
  return FLibrary ? FLibrary->Functions() : NoFunctions;
}

const std::string& TDBXDynalinkDriverLoader::GetLibraryName() const noexcept {
  return FLibrary ? FLibrary->FileName() : NoLibrary;
}

void TDBXDynalinkDriverLoader::Load(const TDBXProperties& driverProperties) {
  if (FLibrary) throw TDBXError(Format(SDriverAlreadyLoaded, FLibrary->FileName().c_str()));
  const std::string fileName = UnicodeToAnsi(driverProperties.GetValue(TDBXPropertyNames::LibraryName));
  if (fileName.empty()) throw TDBXError(SDriverLibraryNotNamed);
  std::unique_ptr<TDBXFlatLibrary> library;
  try {
    library = std::make_unique<TDBXFlatLibrary>(fileName);
  } catch (const Exception& e) {
    throw TDBXError(e.Message());
  }

  // Every property, as parallel arrays of zero-terminated texts.
  const int32_t count = driverProperties.Count();
  std::vector<const char16_t*> names, values;
  names.reserve(static_cast<size_t>(count));
  values.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    names.push_back(driverProperties.Names(i).c_str());
    values.push_back(driverProperties.Values(i).c_str());
  }
  const TDBXFlatFunctions& f = library->Functions();
  DBXHandle driver = nullptr;
  const DBXResult result =
      f.DBXLoader_GetDriver(count, names.data(), values.data(), nullptr, &driver);
  if (result != DBX_OK || driver == nullptr) {
    // A driver handle keeps no message of its own; the library's text is
    // used when it gives one.
    std::string message;
    if (driver != nullptr) {
      int32_t length = 0;
      if (f.DBXBase_GetErrorMessageLength(driver, &length) == DBX_OK && length > 0) {
        std::u16string text(static_cast<size_t>(length) + 1, u'\0');
        if (f.DBXBase_GetErrorMessage(driver, text.data()) == DBX_OK)
          message = UnicodeToAnsi(text.c_str());
      }
      f.DBXBase_Close(driver);
    }
    if (message.empty())
      message = Format(SDriverNotLoaded, fileName.c_str(),
                       UnicodeToAnsi(driverProperties.GetValue(TDBXPropertyNames::GetDriverFunc)).c_str(),
                       static_cast<int>(result));
    throw TDBXError(result, message);
  }
  FLibrary = std::move(library);
  FDriver = driver;
}

// ---------------------------------------------------------------------------
// TDBXDynalinkDriverNative
// ---------------------------------------------------------------------------

void TDBXDynalinkDriverNative::InitDynalink(const TClassInfo& driverLoaderClass,
                                            std::unique_ptr<TDBXProperties> driverProperties) {
  if (!driverLoaderClass.InheritsFrom(TDBXDriverLoader::StaticClass()))
    throw EConvertError("Invalid class typecast: " + driverLoaderClass.ClassName() + " is not a " +
                        TDBXDriverLoader::StaticClass().ClassName());
  FDriverLoaderClass = &driverLoaderClass;
  SetDriverProperties(std::move(driverProperties));
}

std::shared_ptr<TDBXDynalinkDriverLoader> TDBXDynalinkDriverNative::GetLoader() {
  std::lock_guard lock(FLoaderLock);
  if (FLoader) return FLoader;
  if (FDriverLoaderClass == nullptr ||
      !FDriverLoaderClass->InheritsFrom(TDBXDynalinkDriverLoader::StaticClass()))
    throw TDBXError(Format(SNoDynalinkLoader,
                           FDriverLoaderClass ? FDriverLoaderClass->ClassName().c_str() : "nil"));
  std::shared_ptr<TDBXDynalinkDriverLoader> loader =
      FDriverLoaderClass->CreateAs<TDBXDynalinkDriverLoader>();
  const TDBXProperties empty;
  const TDBXProperties* properties = GetDriverProperties();
  loader->Load(properties ? *properties : empty);
  FLoader = std::move(loader);
  return FLoader;
}

}  // namespace nx
