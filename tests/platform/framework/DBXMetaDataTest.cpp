/*
 * Registers small test classes with the class registry, the command factory and the writer
 * factory, then looks them up under names in differing case. These registrations are shared by the
 * whole process, so the tests remove what they add; an entry left behind would break later checks
 * that a name is absent. Classes of the wrong kind must be refused and leave no entry.
 */
#include <gtest/gtest.h>

#include "platform/framework/DBXMetaData.h"

namespace nx {

class TTestReader : public TDBXMetaDataReader {
  NX_DECLARE_CLASS(TTestReader)
};

class TTestCommandFactory : public TDBXMetaDataCommandFactory {
  NX_DECLARE_CLASS(TTestCommandFactory)

 public:
  std::unique_ptr<TDBXMetaDataReader> CreateMetaDataReader() override {
    return std::make_unique<TTestReader>();
  }
};

class TTestWriter : public TDBXMetaDataWriter {
  NX_DECLARE_CLASS(TTestWriter)
};

class TOtherWriter : public TDBXMetaDataWriter {
  NX_DECLARE_CLASS(TOtherWriter)
};

NX_DEFINE_CLASS(TTestReader, TDBXMetaDataReader)
NX_DEFINE_CLASS(TTestCommandFactory, TDBXMetaDataCommandFactory)
NX_DEFINE_CLASS(TTestWriter, TDBXMetaDataWriter)
NX_DEFINE_CLASS(TOtherWriter, TDBXMetaDataWriter)

namespace {

TEST(ClassRegistry, FindsClassesByNameIgnoringCase) {
  TClassRegistry& r = TClassRegistry::GetClassRegistry();
  // Both calls must give the same object, or a class registered through one reference would not be
  // found through another.
  EXPECT_EQ(&r, &TClassRegistry::GetClassRegistry());
  r.RegisterClass("TTestWriter", TTestWriter::StaticClass());
  EXPECT_EQ(r.FindClass("ttestwriter"), &TTestWriter::StaticClass());
  // The names differ only in case, so this replaces the entry instead of adding a second, and one
  // removal below is enough to empty it.
  r.RegisterClass("TTESTWRITER", TOtherWriter::StaticClass());  // replaces
  EXPECT_EQ(r.FindClass("TTestWriter"), &TOtherWriter::StaticClass());
  r.UnregisterClass("TTestWriter");
  EXPECT_EQ(r.FindClass("TTestWriter"), nullptr);
  r.UnregisterClass("TTestWriter");  // absent: nothing happens
}

TEST(MetaDataCommandFactory, RegisteredUnderItsClassNameAndCreatesReaders) {
  TDBXMetaDataCommandFactory::RegisterMetaDataCommandFactory(TTestCommandFactory::StaticClass());
  // Registration was given no name: the key is the class's own name.
  const TClassInfo* cls = TClassRegistry::GetClassRegistry().FindClass("TTestCommandFactory");
  ASSERT_EQ(cls, &TTestCommandFactory::StaticClass());
  // The factory is created from the class information alone, as for a caller that knows only the
  // name.
  auto factory = cls->CreateAs<TDBXMetaDataCommandFactory>();
  EXPECT_EQ(factory->CreateMetaDataReader()->ClassName(), "TTestReader");

  TDBXMetaDataCommandFactory::UnRegisterMetaDataCommandFactory(TTestCommandFactory::StaticClass());
  EXPECT_EQ(TClassRegistry::GetClassRegistry().FindClass("TTestCommandFactory"), nullptr);

  // Only factories are accepted.
  EXPECT_THROW(TDBXMetaDataCommandFactory::RegisterMetaDataCommandFactory(TTestWriter::StaticClass()),
               EConvertError);
  // This also relies on TTestWriter not being registered by another test.
  EXPECT_EQ(TClassRegistry::GetClassRegistry().FindClass("TTestWriter"), nullptr);
}

TEST(MetaDataWriterFactory, WritersByProductName) {
  TDBXMetaDataWriterFactory::RegisterWriter(u"TestProduct", TTestWriter::StaticClass());
  EXPECT_EQ(TDBXMetaDataWriterFactory::FindWriterClass(u"TESTPRODUCT"), &TTestWriter::StaticClass());
  EXPECT_EQ(TDBXMetaDataWriterFactory::FindWriterClass(u"Other"), nullptr);

  // Removing with another class leaves the registration alone.
  TDBXMetaDataWriterFactory::UnRegisterWriter(u"TestProduct", TOtherWriter::StaticClass());
  // Removal needs both the product name, in any case, and the class registered for it.
  EXPECT_EQ(TDBXMetaDataWriterFactory::FindWriterClass(u"TestProduct"), &TTestWriter::StaticClass());
  TDBXMetaDataWriterFactory::UnRegisterWriter(u"testproduct", TTestWriter::StaticClass());
  EXPECT_EQ(TDBXMetaDataWriterFactory::FindWriterClass(u"TestProduct"), nullptr);

  EXPECT_THROW(TDBXMetaDataWriterFactory::RegisterWriter(u"Bad", TTestReader::StaticClass()),
               EConvertError);
  // The refusal must come before anything is stored under the name.
  EXPECT_EQ(TDBXMetaDataWriterFactory::FindWriterClass(u"Bad"), nullptr);
}

}  // namespace
}  // namespace nx
