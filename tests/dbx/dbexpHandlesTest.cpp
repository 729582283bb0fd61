// The list of live handles: a handle found once (and remembered by the
// thread that found it) is found again only while it lives.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>

#include "dbx/dbexp.h"

namespace nx {
namespace {

std::unique_ptr<TNxSQLObject> NewObject(TNxSQLObjectType Kind) {
  return std::make_unique<TNxSQLObject>(Kind, DefaultIdeVer);
}

TEST(LiveHandles, FreedObjectIsNoHandleAfterItWasFound) {
  auto object = NewObject(TNxSQLObjectType::otCursor);
  const void* handle = object.get();
  EXPECT_EQ(FindSQLObject(handle), object.get());
  EXPECT_EQ(FindSQLObject(handle), object.get());
  object.reset();
  EXPECT_EQ(FindSQLObject(handle), nullptr);
  EXPECT_EQ(FindSQLObject(nullptr), nullptr);
}

TEST(LiveHandles, ObjectFreedByAnotherThread) {
  auto object = NewObject(TNxSQLObjectType::otCommand);
  const void* handle = object.get();
  ASSERT_EQ(FindSQLObject(handle), object.get());
  std::thread([&] {
    EXPECT_EQ(FindSQLObject(handle), object.get());
    object.reset();
  }).join();
  EXPECT_EQ(FindSQLObject(handle), nullptr);
}

// A new object at the address of a freed one is found with its own kind.
TEST(LiveHandles, AddressTakenOverByAnotherObject) {
  alignas(TNxSQLObject) unsigned char storage[sizeof(TNxSQLObject)];
  auto* first = new (storage) TNxSQLObject(TNxSQLObjectType::otCommand, DefaultIdeVer);
  ASSERT_EQ(FindSQLObject(storage), first);
  EXPECT_EQ(FindSQLObject(storage)->ObjectType(), TNxSQLObjectType::otCommand);
  first->~TNxSQLObject();
  EXPECT_EQ(FindSQLObject(storage), nullptr);
  auto* second = new (storage) TNxSQLObject(TNxSQLObjectType::otCursor, DefaultIdeVer);
  ASSERT_EQ(FindSQLObject(storage), second);
  EXPECT_EQ(FindSQLObject(storage)->ObjectType(), TNxSQLObjectType::otCursor);
  second->~TNxSQLObject();
  EXPECT_EQ(FindSQLObject(storage), nullptr);
}

TEST(LiveHandles, UntaggedHandleWhileRegistered) {
  int transaction = 0;
  EXPECT_FALSE(IsUntaggedHandle(&transaction));
  RegisterUntaggedHandle(&transaction);
  EXPECT_TRUE(IsUntaggedHandle(&transaction));
  EXPECT_TRUE(IsUntaggedHandle(&transaction));
  EXPECT_EQ(FindSQLObject(&transaction), nullptr);
  UnregisterUntaggedHandle(&transaction);
  EXPECT_FALSE(IsUntaggedHandle(&transaction));
}

}  // namespace
}  // namespace nx
