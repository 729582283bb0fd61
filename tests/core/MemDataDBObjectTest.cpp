/*
 * Checks what a bare TDBObject answers without any derived class, and how it counts references to
 * its object type.
 */
#include <gtest/gtest.h>

#include "core/MemData.h"

namespace nx {
namespace {

TEST(DBObject, BaseOperations) {
  TRefPtr<TDBObject> obj = NewShared<TDBObject>();
  EXPECT_TRUE(obj->Supported());
  EXPECT_THROW(obj->IsNull(), EAbstractError);
  EXPECT_THROW(obj->GetAttributeIsNull(u"A"), EAbstractError);
  int marker = 0;
  void* buf = &marker;
  uint16_t len = 7;
  bool blank = false, native = false;
  obj->GetAttributeValue(u"A", buf, len, blank, native);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 7);  // left as it was
  EXPECT_TRUE(blank);
  EXPECT_TRUE(native);
  obj->SetAttributeValue(u"A", &marker, 1);  // nothing to write into
}

TEST(DBObject, HoldsOneReferenceToItsObjectType) {
  TRefPtr<TObjectType> t1 = NewShared<TObjectType>();
  TRefPtr<TObjectType> t2 = NewShared<TObjectType>();
  {
    TRefPtr<TDBObject> obj = NewShared<TDBObject>();
    obj->SetObjectType(t1.Get());
    // The repeated set must not add a reference: t1 stays at 2, one held by the test and one by
    // obj. Switching to t2 gives t1 back, and the end of the scope releases t2.
    obj->SetObjectType(t1.Get());
    EXPECT_EQ(t1->RefCount(), 2);
    obj->SetObjectType(t2.Get());
    EXPECT_EQ(t1->RefCount(), 1);
    EXPECT_EQ(t2->RefCount(), 2);
    EXPECT_EQ(obj->ObjectType(), t2.Get());
  }
  EXPECT_EQ(t2->RefCount(), 1);
}

}  // namespace
}  // namespace nx
