// Connections to the test server the way the framework makes them: through
// the driver registry, with the package's driver classes and the driver
// library of this build.
#pragma once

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
// embedded server on this process's copy of the bootstrapped data folder),
// with "DriverName" first and extraProperties last (a name given again
// replaces the earlier value).
TDBXProperties RegistryConnectionProperties(std::u16string_view driverName,
                                            const TPropertyPairs& extraProperties = {});

// Opens a connection of driverName ("KorvelMySQL", "KorvelMySQLDirect" or
// "KorvelMySQLEmbedded") through the driver registry. The driver's
// "LibraryName" becomes the driver library of this build and, for
// "KorvelMySQL", "VendorLib" the machine's libmariadb.so.3. The package's
// drivers are registered for the call when the registry does not know them
// and unregistered again afterwards (the connection keeps its library).
std::unique_ptr<nx::TDBXConnection> OpenRegistryConnection(std::u16string_view driverName,
                                                           TPropertyPairs extraProperties = {});

}  // namespace nx::test
