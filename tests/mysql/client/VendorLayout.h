// The vendor's record layouts as its headers declare them (VendorLayout.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nx::test {

struct TVendorMember {
  std::string Name;  // "RECORD.member"
  size_t Offset;
  size_t Size;
};
struct TVendorRecord {
  std::string Name;
  size_t Size;
};

std::vector<TVendorMember> VendorMembers();
std::vector<TVendorRecord> VendorRecords();
// The client version the vendor library reports (mysql_get_client_info).
std::string VendorClientVersion();

}  // namespace nx::test
