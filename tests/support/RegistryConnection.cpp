#include "support/RegistryConnection.h"

#include <stdexcept>

#include <dlfcn.h>

#include "package/DbxKorvelMySql.h"
#include "platform/SysUtils.h"
#include "support/FlatHarness.h"
#include "support/ServerEnv.h"

namespace nx::test {

namespace {

constexpr std::u16string_view SClientVendorLib = u"libmariadb.so.3";

// This process's copy of the embedded data folder, made once: one embedded
// server per process.
const std::string& EmbeddedFolder() {
  static const std::string folder = ServerEnv::Get().PrivateEmbeddedFolder("registry-embedded");
  if (folder.empty()) throw std::runtime_error("cannot copy the embedded data folder");
  return folder;
}

}  // namespace

TDBXProperties RegistryConnectionProperties(std::u16string_view driverName,
                                            const TPropertyPairs& extraProperties) {
  const ServerEnv& env = ServerEnv::Get();
  TFlatConnectOptions options;
  if (CompareText(driverName, SKorvelMySQLEmbedded) == 0) {
    // The bootstrapped data folder has the system databases only.
    options.Mode = TFlatMode::Embedded;
    options.DataDir = EmbeddedFolder() + "/data";
    options.TmpDir = EmbeddedFolder() + "/tmp";
  } else {
    options.Mode = CompareText(driverName, SKorvelMySQLDirect) == 0 ? TFlatMode::Direct
                                                                     : TFlatMode::Client;
    options.Database = env.Database;
    options.Host = env.Host;
    options.Port = env.Port;
    options.User = env.Main.User;
    options.Password = env.Main.Password;
  }
  TDBXProperties properties;
  properties.SetValue(SDriverNameProperty, driverName);
  for (const auto& [name, value] : ConnectProperties(options)) properties.SetValue(name, value);
  for (const auto& [name, value] : extraProperties) properties.SetValue(name, value);
  return properties;
}

std::unique_ptr<nx::TDBXConnection> OpenRegistryConnection(
    std::u16string_view driverName, TPropertyPairs extraProperties,
    const std::function<void(TDBXProperties&)>& editDriverProperties) {
  const TDBXProperties properties = RegistryConnectionProperties(driverName, extraProperties);
  const bool registered = TDBXDriverRegistry::GetDriverClass(driverName) != nullptr;
  if (!registered) RegisterKorvelMySQLDrivers(KorvelMySQLBuild);
  struct TRestore {
    bool Registered;
    ~TRestore() {
      if (!Registered) UnregisterKorvelMySQLDrivers(KorvelMySQLBuild);
    }
  } restore{registered};
  TDBXProperties& driverProperties =
      *TDBXDriverRegistry::GetDriver(driverName)->GetDriverProperties();
  driverProperties.SetValue(TDBXPropertyNames::LibraryName, AnsiToUnicode(DriverLibraryPath()));
  if (CompareText(driverName, SKorvelMySQL) == 0)
    driverProperties.SetValue(TDBXPropertyNames::VendorLib, SClientVendorLib);
  if (editDriverProperties) editDriverProperties(driverProperties);
  // The driver library stays loaded to the end of the process, whichever
  // loaders come and go.
  [[maybe_unused]] static void* const pinned =
      dlopen(DriverLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  return TDBXConnection::Open(properties);
}

}  // namespace nx::test
