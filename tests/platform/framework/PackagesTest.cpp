/*
 * Checks that loading a package fails with a clear EPackageError, both for an absent file and for
 * a library without the package entry point.
 */
#include <gtest/gtest.h>

#include "platform/framework/Packages.h"

namespace nx {
namespace {

TEST(PackageLoader, MissingFileIsAClearError) {
  try {
    LoadPackage("/nonexistent/bplNothing.so");
    FAIL();
  } catch (const EPackageError& e) {
    // Searching at position 0 compares just the beginning, as the text after the line break may
    // vary.
    EXPECT_EQ(e.Message().rfind("Can't load package /nonexistent/bplNothing.so.\n", 0), 0u)
        << e.Message();
  }
}

TEST(PackageLoader, LibraryWithoutEntryPointsIsRefused) {
  // Any shared library that is no package.
  try {
    LoadPackage("libz.so.1");
    FAIL();
  } catch (const EPackageError& e) {
    EXPECT_EQ(e.Message(), "Package libz.so.1 has no entry point GetPackageInfoTable");
  }
}

}  // namespace
}  // namespace nx
