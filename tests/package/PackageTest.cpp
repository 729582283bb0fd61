/*
 * Checks a package through the handles LoadPackage returns: first its info table, then the driver
 * registrations that come and go with its loads. The registry is shared by the whole process, so
 * the lifetimes of the handles decide which names are found. They appear with the first load, stay
 * while a handle is left and go with the last one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "package/DbxKorvelMySql.h"
#include "platform/framework/Packages.h"

namespace nx {
namespace {

bool Registered(std::u16string_view name) {
  return TDBXDriverRegistry::GetDriverClass(name) != nullptr;
}

TEST(Package, DescribesItself) {
  auto package = LoadPackage(NX_PACKAGE_FILE);
  const TPackageInfoTable& info = package->Info();
  EXPECT_STREQ(info.Name, "DBXKorvelMySqlDriver280");
  // The info table holds plain arrays with separate counts, so the count marks the end of the
  // range.
  std::vector<std::string> contains(info.Contains, info.Contains + info.ContainsCount);
  EXPECT_NE(std::find(contains.begin(), contains.end(), "DbxKorvelMySql"), contains.end());
  std::vector<std::string> needs(info.Requires, info.Requires + info.RequiresCount);
  EXPECT_NE(std::find(needs.begin(), needs.end(), "DbxCommonDriver280"), needs.end());
}

TEST(Package, StartsOncePerLoadAndUnregistersAtTheLastUnload) {
  // Names already registered would make the checks after the load prove nothing.
  for (std::u16string_view name : KorvelMySQLDriverNames) ASSERT_FALSE(Registered(name));

  auto first = LoadPackage(NX_PACKAGE_FILE);
  for (std::u16string_view name : KorvelMySQLDriverNames) EXPECT_TRUE(Registered(name));
  TDBXDriver* direct = TDBXDriverRegistry::GetDriver(u"KorvelMySQLDirect");
  EXPECT_EQ(direct->GetDriverProperties()->GetValue(u"VendorLib"), u"not used");

  // A start-up that ran again would bring this name back.
  TDBXDriverRegistry::UnloadDriver(u"KorvelMySQL");
  auto second = LoadPackage(NX_PACKAGE_FILE);
  EXPECT_FALSE(Registered(u"KorvelMySQL"));
  EXPECT_TRUE(Registered(u"KorvelMySQLDirect"));

  second.reset();  // not the last load: nothing is shut down
  EXPECT_TRUE(Registered(u"KorvelMySQLDirect"));
  // The same pointer shows that the driver object itself survived, not just its name.
  EXPECT_EQ(TDBXDriverRegistry::GetDriver(u"KorvelMySQLDirect"), direct);

  first.reset();
  for (std::u16string_view name : KorvelMySQLDriverNames) EXPECT_FALSE(Registered(name));

  // Loaded again, it starts again.
  auto third = LoadPackage(NX_PACKAGE_FILE);
  for (std::u16string_view name : KorvelMySQLDriverNames) EXPECT_TRUE(Registered(name));
}

}  // namespace
}  // namespace nx
