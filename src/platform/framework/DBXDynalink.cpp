/*
 * Loads a driver library when its loader is first asked for and keeps it with its driver handle
 * for the connections that share the loader. GetLoader creates the loader under a lock and calls
 * Load, which opens the library and requests the driver handle. The helpers at the top translate
 * between the flat functions and the framework: error texts into strings, property lists into
 * parallel arrays.
 */
#include "platform/framework/DBXDynalink.h"

namespace nx {

NX_DEFINE_CLASS(TDBXDynalinkDriverLoader, TDBXDriverLoader)
NX_DEFINE_CLASS_META(TDBXDynalinkDriverNative, TDBXDriver, TDBXDriverClass)

std::u16string GetDBXErrorMessage(const TDBXFlatFunctions& functions, DBXHandle handle) {
  // No handle, a failed call and a length of 0 all give an empty text, which the callers take as
  // the sign to word the error themselves.
  int32_t length = 0;
  if (handle == nullptr || functions.DBXBase_GetErrorMessageLength(handle, &length) != DBX_OK ||
      length <= 0)
    return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  if (functions.DBXBase_GetErrorMessage(handle, text.data()) != DBX_OK) return {};
  // Cut at the first zero, so neither the extra unit nor a terminator counted in length stays in
  // the text.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

// The entries point at the strings of properties, which must stay alive and unchanged while the
// arrays are in use.
TDBXPropertyArrays::TDBXPropertyArrays(const TDBXProperties& properties) {
  const auto count = static_cast<size_t>(properties.Count());
  Names.reserve(count);
  Values.reserve(count);
  for (int32_t i = 0; i < properties.Count(); ++i) {
    Names.push_back(properties.Names(i).c_str());
    Values.push_back(properties.Values(i).c_str());
  }
}

// ---------------------------------------------------------------------------
// TDBXDynalinkDriverLoader
// ---------------------------------------------------------------------------

namespace {
// The getters below return references and cannot raise, so they need objects to refer to before a
// library is loaded.
const TDBXFlatFunctions NoFunctions{};
const std::string NoLibrary;
}  // namespace

TDBXDynalinkDriverLoader::~TDBXDynalinkDriverLoader() {
  // The driver handle must be closed while the library is loaded. FLibrary is released after this
  // body, and Load sets both members together.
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
  // Library and driver are held in locals until both are there, so a failed Load leaves the loader
  // unloaded.
  std::unique_ptr<TDBXFlatLibrary> library;
  try {
    library = std::make_unique<TDBXFlatLibrary>(fileName);
  } catch (const Exception& e) {
    throw TDBXError(e.Message());
  }

  const TDBXPropertyArrays arrays(driverProperties);
  const TDBXFlatFunctions& f = library->Functions();
  DBXHandle driver = nullptr;
  const DBXResult result =
      f.DBXLoader_GetDriver(arrays.Count(), arrays.Names.data(), arrays.Values.data(), nullptr, &driver);
  if (result != DBX_OK || driver == nullptr) {
    // A driver handle keeps no message of its own; the library's text is
    // used when it gives one.
    std::string message = UnicodeToAnsi(GetDBXErrorMessage(f, driver));
    // Closed after its message has been read and before library goes out of scope, since the close
    // function lives in that library.
    if (driver != nullptr) f.DBXBase_Close(driver);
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
  // Just the address is kept, so the class info must outlive the driver. Any TDBXDriverLoader
  // class passes here, while GetLoader insists on a dynalink one.
  FDriverLoaderClass = &driverLoaderClass;
  SetDriverProperties(std::move(driverProperties));
}

std::shared_ptr<TDBXDynalinkDriverLoader> TDBXDynalinkDriverNative::GetLoader() {
  // Held during the load as well, so callers arriving together wait and then share one loader.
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
  // Set after Load has succeeded. If Load raises, FLoader stays empty and the next call starts
  // again with a new loader.
  FLoader = std::move(loader);
  return FLoader;
}

}  // namespace nx
