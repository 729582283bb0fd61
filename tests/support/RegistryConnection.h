// Connections to the test server the way the framework makes them: through
// the driver registry, with the package's driver classes and the driver
// library of this build.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/DBXConnection.h"

namespace nx::test {

using TPropertyPairs = std::vector<std::pair<std::u16string, std::u16string>>;

// The connection properties for the test server of ServerEnv (its host and
// port, database, main user and password; for "KorvelMySQLEmbedded" the
// embedded server on this process's copy of the bootstrapped data folder,
// as root without a database),
// with "DriverName" first and extraProperties last (a name given again
// replaces the earlier value).
TDBXProperties RegistryConnectionProperties(std::u16string_view driverName,
                                            const TPropertyPairs& extraProperties = {});

// Opens a connection of driverName ("KorvelMySQL", "KorvelMySQLDirect" or
// "KorvelMySQLEmbedded") through the driver registry. The driver's
// "LibraryName" becomes the driver library of this build and, for
// "KorvelMySQL", "VendorLib" the machine's libmariadb.so.3; then
// editDriverProperties, when given, may change the driver's properties
// further before its library is loaded. The package's drivers are
// registered for the call when the registry does not know them and
// unregistered again afterwards (the connection keeps its library, and the
// library stays loaded for the rest of the process: the embedded server
// starts once per process).
std::unique_ptr<nx::TDBXConnection> OpenRegistryConnection(
    std::u16string_view driverName, TPropertyPairs extraProperties = {},
    const std::function<void(TDBXProperties&)>& editDriverProperties = {});

}  // namespace nx::test
