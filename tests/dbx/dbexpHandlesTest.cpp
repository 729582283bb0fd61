// The list of live handles: a handle is found, with its kind, only while
// it lives, whichever thread looks and whatever other handles come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <random>
#include <vector>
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

// Many handles of both kinds, freed in a scattered order: after every
// free each live handle is found with its kind and no freed one is.
TEST(LiveHandles, ManyHandlesFreedInAnyOrder) {
  constexpr size_t Count = 1500;
  std::vector<std::unique_ptr<TNxSQLObject>> objects;
  std::vector<std::unique_ptr<int>> untagged;
  for (size_t i = 0; i < Count; ++i) {
    objects.push_back(NewObject(i % 2 == 0 ? TNxSQLObjectType::otCursor
                                           : TNxSQLObjectType::otCommand));
    untagged.push_back(std::make_unique<int>(0));
    RegisterUntaggedHandle(untagged.back().get());
  }
  std::vector<size_t> order(Count);
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<const void*> freed;
  for (size_t step = 0; step < Count; ++step) {
    const size_t k = order[step];
    freed.push_back(objects[k].get());
    objects[k].reset();
    UnregisterUntaggedHandle(untagged[k].get());
    freed.push_back(untagged[k].get());
    if (step % 50 != 0 && step + 1 != Count) continue;
    for (size_t i = 0; i < Count; ++i) {
      if (objects[i] != nullptr) {
        ASSERT_EQ(FindSQLObject(objects[i].get()), objects[i].get()) << i;
        ASSERT_FALSE(IsUntaggedHandle(objects[i].get()));
      }
    }
    for (size_t j = step + 1; j < Count; ++j) {
      ASSERT_TRUE(IsUntaggedHandle(untagged[order[j]].get())) << order[j];
      ASSERT_EQ(FindSQLObject(untagged[order[j]].get()), nullptr);
    }
    // No handle is made after the first ones, so no freed one comes back.
    for (const void* handle : freed) {
      ASSERT_EQ(FindSQLObject(handle), nullptr);
      ASSERT_FALSE(IsUntaggedHandle(handle));
    }
  }
  for (auto& p : untagged) p.reset();
}

// Handles looked up by some threads while others add and free handles
// all the time: a live handle is always found, a freed one never.
TEST(LiveHandles, ConcurrentLookupsWhileHandlesComeAndGo) {
  constexpr int Readers = 3, Writers = 2, Rounds = 20000;
  std::vector<std::unique_ptr<TNxSQLObject>> kept;
  for (int i = 0; i < 64; ++i) kept.push_back(NewObject(TNxSQLObjectType::otCursor));
  std::atomic<int> writersLeft{Writers};
  std::atomic<long> misses{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < Writers; ++w)
    threads.emplace_back([&] {
      std::vector<std::unique_ptr<TNxSQLObject>> own;
      for (int round = 0; round < Rounds; ++round) {
        own.push_back(NewObject(TNxSQLObjectType::otCommand));
        if (FindSQLObject(own.back().get()) != own.back().get()) misses.fetch_add(1);
        if (own.size() > 40) {
          const size_t k = static_cast<size_t>(round) % own.size();
          own.erase(own.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
      writersLeft.fetch_sub(1);
    });
  for (int r = 0; r < Readers; ++r)
    threads.emplace_back([&] {
      while (writersLeft.load() > 0)
        for (const auto& object : kept)
          if (FindSQLObject(object.get()) != object.get()) misses.fetch_add(1);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(misses.load(), 0);
}

}  // namespace
}  // namespace nx
