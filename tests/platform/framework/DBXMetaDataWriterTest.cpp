/*
 * Tests tables that remember how their rows were changed, the copying of a cursor into such a
 * table, and the creation of writers by product name. The writer used here installs its own reader
 * when opened, and that reader supplies the quotes for the SQL names the writer builds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/framework/DBXMetaData.h"
#include "platform/framework/DBXMetaDataWriter.h"

namespace nx {
namespace {

TDBXWritableValue S(std::u16string s) {
  TDBXWritableValue v;
  v.SetString(std::move(s));
  return v;
}

// Gives the first column of the listed rows, in the order of the list, so that the result of
// RowsIn can be compared as text.
std::vector<std::string> Names(const TDBXStorageTable& t, const std::vector<int32_t>& rows) {
  std::vector<std::string> names;
  for (int32_t i : rows) names.push_back(UnicodeToAnsi(t.Row(i).GetString(0)));
  return names;
}

TEST(StorageTable, KeepsRowStatesAndPreviousRows) {
  TDBXStorageTable t(u"T", {{u"Name", TDBXDataTypes::WideStringType, 10}});
  t.AddRow({S(u"a")});
  t.AddRow({S(u"b")});
  t.AddRow({S(u"c")});
  // AddRow gives unchanged rows, whereas InsertRow marks the row as inserted and returns its
  // index.
  const int32_t d = t.InsertRow({S(u"d")});
  t.SetString(0, 0, u"a2");
  // The second edit must not replace the saved original, which stays "a" and does not become "a2".
  t.SetString(0, 0, u"a3");
  t.DeleteRow(1);
  // Editing an inserted row leaves it inserted, and it has no original row.
  t.SetString(d, 0, u"d2");

  EXPECT_EQ(Names(t, t.RowsIn(TDBXRowState::rsUpdated)), std::vector<std::string>{"a3"});
  EXPECT_EQ(Names(t, t.RowsIn(TDBXRowState::rsDeleted)), std::vector<std::string>{"b"});
  EXPECT_EQ(Names(t, t.RowsIn(TDBXRowState::rsUnchanged)), std::vector<std::string>{"c"});
  EXPECT_EQ(Names(t, t.RowsIn(TDBXRowState::rsInserted)), std::vector<std::string>{"d2"});
  EXPECT_EQ(UnicodeToAnsi(t.Row(0).GetOriginalString(0)), "a");
  EXPECT_EQ(t.Row(d).GetOriginalRow(), nullptr);
  // Row 1 is deleted but still present, and refuses edits.
  EXPECT_THROW(t.SetString(1, 0, u"x"), EDBXMetaDataError);

  // A deleted insert leaves no trace.
  t.DeleteRow(d);
  // The deleted "b" still counts, the removed insert does not: four rows become three.
  EXPECT_EQ(t.RowCount(), 3);

  // Accepting drops the deleted row and makes the current values the new originals, so "a3" takes
  // the place of "a".
  t.AcceptChanges();
  ASSERT_EQ(t.RowCount(), 2);
  EXPECT_EQ(t.Row(0).GetState(), TDBXRowState::rsUnchanged);
  EXPECT_EQ(UnicodeToAnsi(t.Row(0).GetOriginalString(0)), "a3");

  std::vector<std::string> read;
  // First places the cursor before the first row; Next has to be called before a value can be
  // read.
  t.First();
  while (t.Next()) read.push_back(UnicodeToAnsi(t.GetValue(0).GetString()));
  EXPECT_EQ(read, (std::vector<std::string>{"a3", "c"}));
  // Past the last row there is no current row to read from.
  EXPECT_THROW(t.GetValue(0), EDBXMetaDataError);
}

TEST(StorageTable, MakeStorageCopiesACursorAsUnchangedRows) {
  TDBXMemoryTable cursor(u"Tables", TDBXMetaDataCollectionColumns::Get(u"Tables"));
  cursor.AddRow({S(u"db"), {}, S(u"t")});
  TDBXStorageTablePtr s = TDBXBaseMetaDataWriter::MakeStorage(cursor);
  EXPECT_EQ(UnicodeToAnsi(s->GetDBXTableName()), "Tables");
  ASSERT_EQ(s->RowCount(), 1);
  EXPECT_EQ(s->Row(0).GetState(), TDBXRowState::rsUnchanged);
  EXPECT_TRUE(s->Row(0).Value(1).IsNull());
  EXPECT_EQ(UnicodeToAnsi(s->Row(0).GetOriginalString(2)), "t");
  // Copying reads the cursor to its end, so it has no rows left afterwards.
  EXPECT_FALSE(cursor.Next());
}

// A reader that quotes with back-quotes.
class TQuotingReader : public TDBXBaseMetaDataReader {
 public:
  std::u16string GetSqlIdentifierQuotePrefix() const override { return u"`"; }
  std::u16string GetSqlIdentifierQuoteSuffix() const override { return u"`"; }
  std::u16string GetSqlIdentifierQuoteChar() const override { return u"`"; }
};

class TOpenedWriter : public TDBXBaseMetaDataWriter {
  NX_DECLARE_CLASS(TOpenedWriter)
 public:
  // The reader exists only once Open has run, so finding one below shows that CreateWriter opened
  // the writer.
  void Open() override { SetMetaDataReader(std::make_unique<TQuotingReader>()); }
  bool IsCatalogsSupported() override { return true; }
  bool IsSchemasSupported() override { return false; }
};
NX_DEFINE_CLASS(TOpenedWriter, TDBXBaseMetaDataWriter)

TEST(WriterFactory, CreatesAnOpenedWriterOfTheProduct) {
  TDBXMetaDataWriterFactory::RegisterWriter(u"TestProduct", TOpenedWriter::StaticClass());
  std::unique_ptr<TDBXMetaDataWriter> w = TDBXMetaDataWriterFactory::CreateWriter(u"testproduct");
  ASSERT_NE(w, nullptr);
  auto* writer = dynamic_cast<TDBXBaseMetaDataWriter*>(w.get());
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(writer->GetMetaDataReader(), nullptr);
  EXPECT_EQ(UnicodeToAnsi(writer->MakeSqlIdentifier(u"a`b")), "`a``b`");
  // This writer supports catalogs but no schemas, so "s" is left out.
  EXPECT_EQ(UnicodeToAnsi(writer->MakeSqlObjectName(u"db", u"s", u"t")), "`db`.`t`");
  // An empty catalog is dropped together with its dot.
  EXPECT_EQ(UnicodeToAnsi(writer->MakeSqlObjectName(u"", u"s", u"t")), "`t`");
  TDBXMetaDataWriterFactory::UnRegisterWriter(u"TestProduct", TOpenedWriter::StaticClass());
  // An unknown product gives a null pointer, not an exception.
  EXPECT_EQ(TDBXMetaDataWriterFactory::CreateWriter(u"TestProduct"), nullptr);
}

}  // namespace
}  // namespace nx
