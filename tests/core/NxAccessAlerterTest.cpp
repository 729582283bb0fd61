/*
 * Checks the alerter class by itself: it holds a connection, a transaction and event names,
 * accepts one property, and raises an abstract error for sending, starting and stopping. The
 * connection is a fake, so no server is needed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/NxAccessFakes.h"

namespace nx::test {
namespace {

TEST(NxAlerter, NewAlerter) {
  TNxAlerter a;
  EXPECT_FALSE(a.IsActive());
  EXPECT_EQ(a.EventNames().Count(), 0);
  EXPECT_EQ(a.Connection(), nullptr);
  TFakeConnection c;
  a.SetConnection(&c);
  a.SetTransaction(c.GetInternalTransaction());
  EXPECT_EQ(a.Connection(), &c);
  EXPECT_EQ(a.Transaction(), c.GetInternalTransaction());
  a.EventNames().Add("ev1");
  EXPECT_EQ(a.EventNames()[0], "ev1");
}

TEST(NxAlerter, PropsAcceptOnlyAutoCommit) {
  TNxAlerter a;
  EXPECT_TRUE(a.SetProp(prAutoCommit, Variant(true)));
  // Reading fails even for prAutoCommit, which SetProp accepts above.
  struct Case {
    const char* What;
    std::function<void()> Call;
    int32_t Prop;
  } cases[] = {
      {"set 1", [&] { a.SetProp(prUsername, Variant(u"x")); }, 1},
      {"set 1001", [&] { a.SetProp(1001, Variant(true)); }, 1001},
      {"get 5", [&] { Variant v; a.GetProp(prAutoCommit, v); }, 5},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.What);
    try {
      tc.Call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      // Only the property number and the unit name are compared, so the line number inside the
      // message is free to differ.
      const std::string head = std::to_string(tc.Prop) + " (Orvo/Common/Source/NxAccess, line ";
      EXPECT_EQ(e.Message().substr(0, head.size()), head);
      EXPECT_EQ(e.Message().back(), ')');
    }
  }
}

TEST(NxAlerter, ServerOperationsAreAbstract) {
  TNxAlerter a;
  EXPECT_THROW(a.SendEvent(u"e", u"m"), EAbstractError);
  EXPECT_THROW(a.Start(), EAbstractError);
  EXPECT_THROW(a.Stop(), EAbstractError);
  // The failed Start must not leave the alerter marked active.
  EXPECT_FALSE(a.IsActive());
}

}  // namespace
}  // namespace nx::test
