// Framework stand-in: the SQL-connection layer's list of driver names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nx {

// Records a driver name for the SQL-connection layer; a name already
// recorded (ignoring ASCII letter case) is recorded once.
void RegisterDriver(std::u16string_view driverName);
// The recorded names, in the order they were first recorded.
std::vector<std::u16string> GetRegisteredDrivers();

}  // namespace nx
