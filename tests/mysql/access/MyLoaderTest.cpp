// The MySQL bulk loader against a scripted client interface: the exact
// statements it sends when rows meet the statement limit, and a row whose
// value has no literal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"
#include "support/mysql/FakeMySqlApi.h"

namespace nx {
namespace {

using test::TFakeMySQLAPI;

class MyLoaderFake : public ::testing::Test {
 protected:
  void SetUp() override {
    Api.ServerVersion = "10.11.6-MariaDB";
    Conn.SetMySQLAPI(&Api);
    Conn.Connect(u"");
    Loader.SetConnection(&Conn);
    Loader.SetTableName(u"t");
  }

  void Column(const char16_t* Name, uint16_t DataType) {
    auto* column = new TNxLoaderColumn();
    column->SetName(Name);
    column->SetDataType(DataType);
    Loader.Columns().Add(column);
  }

  // Prepares the loader and forgets what was sent before.
  void Prepared() {
    Loader.Prepare();
    Api.SQL.clear();
  }

  TFakeMySQLAPI Api;
  TMySQLConnection Conn;
  TMySQLLoader Loader;
};

// A statement takes the next row while head, rows, separators, that row's
// values and a margin of 10 bytes stay within 163840 bytes: the second row
// joins the first up to that limit, and one byte more sends the first row
// on its own.
TEST_F(MyLoaderFake, TheStatementLimitCountsTheNextRowsValuesAndTenBytes) {
  const std::string head = "INSERT INTO t (a) VALUES ";
  const std::string first(100, 'x');
  // The statement after the first row: head + "('" + 100 bytes + "')".
  const size_t afterFirst = head.size() + first.size() + 4;
  // The second row's values text is its bytes and the two quotes.
  const size_t fits = MyLoaderBufferSize - 10 - afterFirst - 2;
  const struct {
    const char* Name;
    size_t SecondLength;
    bool SecondJoinsFirst;
  } cases[] = {{"exactly at the limit", fits, true}, {"one byte over", fits + 1, false}};
  Column(u"a", dcAnsiTextRef);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Prepared();
    const std::string second(c.SecondLength, 'y');
    Loader.PutColumnData(0, 1, Variant(first));
    Loader.PutColumnData(0, 2, Variant(second));
    Loader.PutColumnData(0, 3, Variant(std::string("z")));
    Loader.DoLoad();
    Loader.Finish();
    // A full statement leaves the third row to the next one; otherwise the
    // third row joins the second.
    const std::vector<std::string> expected =
        c.SecondJoinsFirst
            ? std::vector<std::string>{head + "('" + first + "'), ('" + second + "')",
                                       head + "('z')"}
            : std::vector<std::string>{head + "('" + first + "')",
                                       head + "('" + second + "'), ('z')"};
    ASSERT_EQ(Api.SQL.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(Api.SQL[i].size(), expected[i].size()) << "statement " << i;
      EXPECT_TRUE(Api.SQL[i] == expected[i]) << "statement " << i;
    }
  }
}

// A value that has no literal fails the call that completes its row and
// leaves nothing of that row in the statement; the caller puts a good
// value for the same row and carries on.
TEST_F(MyLoaderFake, ARowWithoutALiteralLeavesTheStatementWhole) {
  Column(u"id", dcInt32);
  Column(u"d", dcDouble);
  for (int32_t rowsPerQuery : {0, 1}) {
    SCOPED_TRACE(rowsPerQuery);
    Loader.SetProp(prRowsPerQuery, Variant(rowsPerQuery));
    Prepared();
    Loader.PutColumnData(0, 1, Variant(int32_t{1}));
    Loader.PutColumnData(1, 1, Variant(0.5));
    Loader.PutColumnData(0, 2, Variant(int32_t{2}));
    Loader.PutColumnData(1, 2, Variant(std::nan("")));
    EXPECT_THROW(Loader.PutColumnData(0, 3, Variant(int32_t{3})), EConvertError);
    Loader.PutColumnData(1, 2, Variant(2.5));
    Loader.PutColumnData(0, 3, Variant(int32_t{3}));
    Loader.PutColumnData(1, 3, Variant(3.5));
    Loader.DoLoad();
    Loader.Finish();
    const std::string head = "INSERT INTO t (id, d) VALUES ";
    const std::vector<std::string> expected =
        rowsPerQuery == 0
            ? std::vector<std::string>{head + "(1, 0.5), (2, 2.5), (3, 3.5)"}
            : std::vector<std::string>{head + "(1, 0.5)", head + "(2, 2.5)", head + "(3, 3.5)"};
    EXPECT_EQ(Api.SQL, expected);
  }
}

}  // namespace
}  // namespace nx
