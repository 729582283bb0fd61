/*
 * Checks the metadata beneath a record store: slot sizes and flags of data-type codes, field
 * descriptors, name lookups, and object types with their attribute paths. A descriptor is built
 * for a record-store class, and that class decides whether a code counts as a blob or an object,
 * so a test subclass with wider rules shows which answers are copied and which are worked out. The
 * reference-count tests hold each object type in a shared pointer of their own, so a count of one
 * means that nobody else holds it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataTestUtil.h"

namespace nx {
namespace {

using namespace memdata_test;

// ---------------------------------------------------------------------------
// Data-type codes
// ---------------------------------------------------------------------------

TEST(DataTypeCodes, SlotSizesAndFlagsOfEveryCode) {
  // One row per code: 41 named ones, then the numbers 41 and 1000, which must fall back to the
  // plain 8-byte slot with no flags.
  struct TCode {
    uint16_t code;
    // Only the in-record kinds grow with the length. At 20, ANSI text takes 20 + 3 = 23 bytes,
    // wide text 2 * 20 + 4 = 44, and byte fields 20 + 2 = 22. The Ref kinds stay at 10, and
    // dcGuidText gives 41 in spite of the length.
    int32_t slot;  // with Length 20
    // The complex codes are the three Ref kinds, the three blob kinds and dcVariant. Reserved
    // codes 5 and 6 have a value length although their slot is the default 8 bytes.
    bool len, complex, blob;
  };
  // clang-format off
  const TCode codes[] = {
      {dcUnknown, 8, false, false, false},      {dcAnsiText, 23, true, false, false},
      {dcAnsiTextRef, 10, true, true, false},   {dcWideText, 44, true, false, false},
      {dcWideTextRef, 10, true, true, false},   {dcReserved5, 8, true, false, false},
      {dcReserved6, 8, true, false, false},     {dcInt8, 2, false, false, false},
      {dcInt16, 2, false, false, false},        {dcInt32, 4, false, false, false},
      {dcInt64, 8, false, false, false},        {dcUInt8, 2, false, false, false},
      {dcUInt16, 2, false, false, false},       {dcUInt32, 4, false, false, false},
      {dcUInt64, 8, false, false, false},       {dcSingle, 4, false, false, false},
      {dcDouble, 8, false, false, false},       {dcExtended, 8, false, false, false},
      {dcMoney, 8, false, false, false},        {dcCurrency, 8, false, false, false},
      {dcFmtBcd, 34, false, false, false},      {dcDate, 8, false, false, false},
      {dcTime, 8, false, false, false},         {dcDateTime, 8, false, false, false},
      {dcSqlTimeStamp, 16, false, false, false},{dcSqlTimeStampOffset, 20, false, false, false},
      {dcBoolean, 2, false, false, false},      {dcFixedBytes, 22, true, false, false},
      {dcVarBytes, 22, true, false, false},     {dcReserved29, 8, false, false, false},
      {dcVarBytesRef, 10, true, true, false},   {dcBlob, 8, false, true, true},
      {dcMemo, 8, false, true, true},           {dcWideMemo, 8, false, true, true},
      {dcVariant, 8, false, true, false},       {dcObject, 8, false, false, false},
      {dcReference, 8, false, false, false},    {dcArray, 8, false, false, false},
      {dcNestedTable, 8, false, false, false},  {dcGuidText, 41, true, false, false},
      {dcCursor, 8, false, false, false},       {41, 8, false, false, false},
      {1000, 8, false, false, false},
  };
  // clang-format on
  ASSERT_EQ(std::size(codes), 43u);
  const TDataClass& cls = TData::StaticClass();
  for (const TCode& c : codes) {
    // The code is streamed as a number so that a failure names its row.
    EXPECT_EQ(cls.GetBufferSize(c.code, 20), c.slot) << c.code;
    TFieldDesc desc(&cls);
    desc.SetDataType(c.code);
    EXPECT_EQ(desc.HasValueLen(), c.len) << c.code;
    EXPECT_EQ(desc.IsComplex(), c.complex) << c.code;
    EXPECT_EQ(desc.IsBlob(), c.blob) << c.code;
    // A shared object is a blob or an object. TData's class regards none of these codes as an
    // object, so the blob column serves for both checks.
    EXPECT_EQ(desc.IsSharedObject(), c.blob) << c.code;
    // This holds even for dcObject; it takes a class that overrides IsObjectDataType to change it.
    EXPECT_FALSE(desc.IsObject()) << c.code;
  }
  // Lengths matter only to the in-record kinds.
  EXPECT_EQ(cls.GetBufferSize(dcAnsiText, 4), 7);
  // Two characters of two bytes and 4 bytes more make 8.
  EXPECT_EQ(cls.GetBufferSize(dcWideText, 2), 8);
  EXPECT_EQ(cls.GetBufferSize(dcFixedBytes, 16), 18);
  // The length is ignored here, as it is for the integer below.
  EXPECT_EQ(cls.GetBufferSize(dcFmtBcd, 100), 34);
  EXPECT_EQ(cls.GetBufferSize(dcInt8, 100), 2);
}

// A record-store class that counts code 30 as a blob and 35 as an object.
class TWideningClass : public TDataClass {
 public:
  using TDataClass::TDataClass;
  // Adds one code and leaves the rest to the base class, so dcBlob and the memo kinds remain
  // blobs.
  bool IsBlobDataType(uint16_t DataType) const override {
    return DataType == dcVarBytesRef || TDataClass::IsBlobDataType(DataType);
  }
  // Replaces the base answer entirely: dcObject is the only object code for this class.
  bool IsObjectDataType(uint16_t DataType) const override { return DataType == dcObject; }
};

TEST(FieldDesc, DefaultsAndClassificationByTheRecordStoreClass) {
  // Static, so that it outlives the descriptors that keep a pointer to it.
  static const TWideningClass widening("TWideningData", &TData::StaticClass(), nullptr);
  TFieldDesc fresh(&TData::StaticClass());
  EXPECT_TRUE(fresh.Updateable());
  // -1 stands for a number that has not been set.
  EXPECT_EQ(fresh.ActualFieldNo(), -1);
  EXPECT_EQ(fresh.FieldDescKind(), fdkData);
  EXPECT_FALSE(fresh.IsBlob() || fresh.IsObject() || fresh.IsSharedObject() || fresh.IsComplex() ||
               fresh.HasValueLen());

  TFieldDesc wide(&widening);
  // The class is consulted when the type is set. Being an object then also makes the field shared
  // and complex.
  wide.SetDataType(dcObject);
  EXPECT_TRUE(wide.IsObject());
  EXPECT_TRUE(wide.IsSharedObject());
  EXPECT_TRUE(wide.IsComplex());

  // Assign keeps the source's classification.
  TFieldDesc source(&widening);
  source.SetName(u"B");
  source.SetActualName(u"b_col");
  source.SetDataType(dcVarBytesRef);
  source.SetLength(30);
  source.SetSize(10);
  source.SetOffset(4);
  source.SetDataOffset(6);
  source.SetRequired(true);
  source.SetFieldNo(3);
  source.SetReadOnly(true);
  source.SetHidden(true);
  source.SetActualFieldNo(7);
  // The target belongs to TData's class, under which dcVarBytesRef is not a blob. IsBlob can
  // therefore be true below only if Assign copies the flag instead of working it out again.
  TFieldDesc target(&TData::StaticClass());
  target.Assign(source);
  EXPECT_TRUE(target.IsBlob());
  EXPECT_TRUE(target.HasValueLen());
  EXPECT_EQ(target.Name(), u"B");
  EXPECT_EQ(target.ActualName(), u"b_col");
  EXPECT_EQ(target.Length(), 30);
  EXPECT_EQ(target.DataOffset(), 6);
  EXPECT_EQ(target.FieldNo(), 3);
  EXPECT_TRUE(target.Required());
  // Read-only, hidden and the actual field number are not carried over: the source had true, true
  // and 7, while the target keeps its defaults.
  EXPECT_FALSE(target.ReadOnly());
  EXPECT_FALSE(target.Hidden());
  EXPECT_EQ(target.ActualFieldNo(), -1);

  // The virtual constructor of the descriptor classes.
  std::unique_ptr<TFieldDesc> made = TFieldDesc::StaticClass().Create(&widening);
  // The class passed to Create must end up as the new descriptor's record-store class.
  EXPECT_EQ(made->RecordSetClass(), &widening);
}

TEST(FieldDesc, HoldsOneReferenceOnItsObjectType) {
  auto type = NewShared<TObjectType>();
  auto other = NewShared<TObjectType>();
  {
    TFieldDesc desc(&TData::StaticClass());
    desc.SetObjectType(type.Get());
    // Setting the same type again must not add a reference: the count stays at 2, one for the test
    // and one for the descriptor.
    desc.SetObjectType(type.Get());
    EXPECT_EQ(type->RefCount(), 2);
    // Switching types gives back the old reference and takes one on the new type.
    desc.SetObjectType(other.Get());
    EXPECT_EQ(type->RefCount(), 1);
    EXPECT_EQ(other->RefCount(), 2);
    TFieldDesc child(&TData::StaticClass());
    child.SetParentField(&desc);
    EXPECT_TRUE(child.HasParent());
    child.SetParentField(nullptr);
    EXPECT_FALSE(child.HasParent());
  }
  // The descriptor is gone at the end of the block and must have given back its reference.
  EXPECT_EQ(other->RefCount(), 1);
}

TEST(FieldDescs, Lookups) {
  TFieldDescs fields;
  // Builds a field, puts it in the list and returns its pointer, so that lookups can be compared
  // by identity.
  auto add = [&](const char16_t* name, const char16_t* actual, TFieldDesc* parent, int32_t no) {
    auto* f = new TFieldDesc(&TData::StaticClass());
    f->SetName(name);
    f->SetActualName(actual);
    f->SetParentField(parent);
    f->SetActualFieldNo(no);
    fields.Add(f);
    return f;
  };
  TFieldDesc* person = add(u"PERSON", u"PERSON", nullptr, 1);
  // A child named like a top-level field and placed before it, so a plain first match would return
  // the wrong one.
  TFieldDesc* childName = add(u"name", u"name", person, 2);
  TFieldDesc* top = add(u"NAME", u"NAME", nullptr, 3);
  TFieldDesc* aliased = add(u"ID_1", u"ID", nullptr, 4);
  // Lookups have to step over an empty entry.
  fields.Add(nullptr);
  struct TCase {
    const char16_t* name;
    TFieldDesc* found;
  };
  // Case is ignored and a top-level field wins over a child: even the exact spelling of the child
  // finds NAME. ID_1 answers to its actual name ID as well.
  const TCase cases[] = {{u"name", top},       {u"NAME", top},     {u"Name", top},
                         {u"id", aliased},     {u"id_1", aliased}, {u"person", person},
                         {u"nobody", nullptr}, {u"", nullptr}};
  for (const TCase& c : cases)
    EXPECT_EQ(fields.FindField(c.name), c.found) << UnicodeToAnsi(c.name);
  fields.Remove(top);
  // The child is found only now that no top-level field has the name.
  EXPECT_EQ(fields.FindField(u"NAME"), childName);
  EXPECT_EQ(fields.FieldByActualFieldNo(4), aliased);
  EXPECT_EQ(fields.FieldByActualFieldNo(9), nullptr);
  // The message repeats the name as it was asked for.
  EXPECT_EQ(ErrorOf([&] { fields.FieldByName(u"missing"); }), "Field missing not found");
  EXPECT_EQ(fields.FieldByName(u"Person"), person);
}

// ---------------------------------------------------------------------------
// Object types and attribute paths
// ---------------------------------------------------------------------------

TAttribute* AddAttr(TObjectType& type, const char16_t* name, uint16_t code,
                    TObjectType* objectType = nullptr) {
  auto attr = std::make_unique<TAttribute>();
  attr->SetName(name);
  attr->SetDataType(code);
  // A null type is allowed and leaves the attribute without one, which the LOOSE case depends on.
  attr->SetObjectType(objectType);
  // The object type takes over the attribute and hands back the pointer that the tests compare
  // with.
  return type.AddAttribute(std::move(attr));
}

TEST(ObjectType, AttributePaths) {
  auto addr = NewShared<TObjectType>();
  TAttribute* street = AddAttr(*addr, u"STREET", dcAnsiText);
  auto phone = NewShared<TObjectType>();
  TAttribute* number = AddAttr(*phone, u"NUMBER", dcAnsiText);
  auto phones = NewShared<TObjectType>();
  // A collection type describes its items through a single attribute. PHONES[2] therefore leads to
  // ELEMENT, and NUMBER is looked up in the type of ELEMENT.
  TAttribute* element = AddAttr(*phones, u"ELEMENT", dcObject, phone.Get());
  auto person = NewShared<TObjectType>();
  TAttribute* id = AddAttr(*person, u"ID", dcInt32);
  AddAttr(*person, u"ADDR", dcObject, addr.Get());
  TAttribute* phonesAttr = AddAttr(*person, u"Phones", dcArray, phones.Get());
  AddAttr(*person, u"LOOSE", dcObject);  // structured, but without a type
  EXPECT_EQ(person->AttributeCount(), 4);
  // One reference belongs to the test and one to the ADDR attribute.
  EXPECT_EQ(addr->RefCount(), 2);

  struct TCase {
    const char16_t* path;
    // Null means that the path must not resolve, without an exception.
    TAttribute* found;
  };
  // Case and leading blanks are ignored. A path fails if it ends in a dot, has a bad or unclosed
  // index, or goes on below an attribute that has no object type.
  const TCase cases[] = {
      {u"addr.street", street},
      {u"  ADDR.STREET", street},
      {u"id", id},
      {u"ID.X", nullptr},
      {u"ADDR.", nullptr},
      {u"ADDR", person->Attributes(1)},
      {u"PHONES[2].NUMBER", number},
      {u"phones[2]", element},
      {u"PHONES", phonesAttr},
      {u"PHONES[x]", nullptr},
      {u"PHONES[2", nullptr},
      {u"LOOSE.A", nullptr},
      {u"NOPE", nullptr},
      {u"ADDR.NOPE", nullptr},
      {u"", nullptr},
  };
  for (const TCase& c : cases) {
    const std::u16string p = c.path;
    EXPECT_EQ(person->FindAttribute(p), c.found) << UnicodeToAnsi(p);
  }

  // The path gives three links: Phones, then ELEMENT with index 2, then NUMBER.
  std::unique_ptr<TAttributeChain> chain = person->GetAttributeChain(u"PHONES[2].NUMBER");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->Attribute(), phonesAttr);
  // -1 marks a link without an index; the 2 belongs to the element link, not to Phones.
  EXPECT_EQ(chain->Index(), -1);
  EXPECT_EQ(chain->Next()->Attribute(), element);
  EXPECT_EQ(chain->Next()->Index(), 2);
  EXPECT_EQ(chain->Last()->Attribute(), number);
  EXPECT_EQ(chain->Last()->First(), chain.get());
  // The text uses the declared spelling and leaves out ELEMENT, whose index is written straight
  // after Phones.
  EXPECT_EQ(chain->AsString(), u"Phones[2].NUMBER");
  EXPECT_EQ(person->GetAttributeChain(u"addr.street")->AsString(), u"ADDR.STREET");

  EXPECT_EQ(person->GetAttribute(u"ID"), id);
  // The message gives the whole path, not just the part that failed.
  EXPECT_EQ(ErrorOf([&] { person->GetAttribute(u"ADDR.ZIP"); }), "Attribute ADDR.ZIP not found");
  EXPECT_EQ(ErrorOf([&] { person->GetAttributeChain(u"X"); }), "Attribute X not found");
}

TEST(ObjectType, FreeingAnyLinkFreesTheChain) {
  auto type = NewShared<TObjectType>();
  TAttribute* a = AddAttr(*type, u"A", dcInt32);
  auto* first = new TAttributeChain(a, nullptr, -1);
  // Passing the previous link to the constructor also joins the new one behind it, so the chain
  // can be followed in both directions.
  auto* middle = new TAttributeChain(a, first, 1);
  new TAttributeChain(a, middle, -1);
  // Last goes from the first link to the third, whose predecessor is the middle one.
  EXPECT_EQ(first->Last()->Prev(), middle);
  delete middle;  // the leak checker sees the other two go as well
}

TEST(ObjectType, AttributeHoldsOneReferenceOnItsType) {
  auto inner = NewShared<TObjectType>();
  {
    TAttribute attr;
    attr.SetObjectType(inner.Get());
    // As with field descriptors, setting the same type twice counts once.
    attr.SetObjectType(inner.Get());
    EXPECT_EQ(inner->RefCount(), 2);
    EXPECT_EQ(attr.GetActualName(), u"");
  }
  // Destroying the attribute gives its reference back.
  EXPECT_EQ(inner->RefCount(), 1);
}

}  // namespace
}  // namespace nx
