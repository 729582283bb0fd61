// The server session of a connection across batches and transactions, in
// Direct, client-library and embedded mode: a batch inside a transaction
// the session opened by SQL joins it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mysql/access/MyAccessServer.h"
#include "support/RefClient.h"
#include "support/mysql/ConnectionScalar.h"

namespace nx {
namespace {

using test::Scalar;

std::u16string U(const std::string& s) {
  return AnsiToUnicode(s);
}

class MySessionState : public test::AccessServerTest {
 protected:
  void Run(const std::string& SQL) { test::Exec(Conn, U(SQL)); }

  // A batch INSERT of Rows rows (First, First + 1, ...) into Table.
  void Batch(const std::string& Table, int32_t First, int32_t Rows) {
    TMySQLCommand cmd;
    cmd.SetConnection(&Conn);
    cmd.SetSQL(U("INSERT INTO " + Table + " (n) VALUES (:n)"));
    TParamDesc* p = cmd.Params()[0];
    p->SetDataType(dcInt32);
    p->SetArraySize(Rows);
    for (int32_t r = 0; r < Rows; ++r) p->SetItemValue(r, Variant(int32_t{First + r}));
    cmd.ExecuteBatch(Rows, 0);
  }
};

// How the transaction is opened by SQL and how it ends.
struct TSqlTransaction {
  const char* Name;
  const char* Open;    // before the first write
  bool WriteFirst;     // a write before the batch (autocommit off opens on it)
  const char* End;
  const char* After;   // restores the session
  int Kept;            // rows after the end: 0 rolled back, else all
};

TEST_P(MySessionState, ABatchInsideATransactionOpenedBySqlJoinsIt) {
  const TSqlTransaction cases[] = {
      {"start_transaction_rollback", "START TRANSACTION", false, "ROLLBACK", "", 0},
      {"start_transaction_commit", "START TRANSACTION", true, "COMMIT", "", 1},
      {"autocommit_off_rollback", "SET autocommit = 0", true, "ROLLBACK", "SET autocommit = 1", 0},
      {"begin_rollback", "BEGIN", true, "ROLLBACK", "", 0},
  };
  const std::string t = UnicodeToAnsi(Object("TABLE", "st_batch"));
  Run("CREATE TABLE " + t + " (n INT PRIMARY KEY) ENGINE=InnoDB");
  for (const TSqlTransaction& c : cases) {
    SCOPED_TRACE(c.Name);
    Run("DELETE FROM " + t);
    Run(c.Open);
    if (c.WriteFirst) Run("INSERT INTO " + t + " (n) VALUES (-1)");
    try {
      Batch(t, 0, 5);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    const int before = c.WriteFirst ? 6 : 5;
    EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + t), std::to_string(before));
    // Still the transaction SQL opened: the batch did not end it.
    EXPECT_EQ(Scalar(Conn, "SELECT @@in_transaction"), "1");
    Run(c.End);
    if (*c.After != 0) Run(c.After);
    EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + t), std::to_string(c.Kept ? before : 0));
    if (GetParam() != test::amEmbedded) {
      // What another session sees, through the vendor's client.
      test::RefClient ref;
      ASSERT_TRUE(ref.connect(Env())) << ref.lastError();
      auto rows = ref.query("SELECT COUNT(*) FROM " + t);
      ASSERT_TRUE(rows && !rows->empty() && (*rows)[0][0]);
      EXPECT_EQ(*(*rows)[0][0], std::to_string(c.Kept ? before : 0));
    }
  }
  EXPECT_EQ(Scalar(Conn, "SELECT 'fresh'"), "fresh");
}

// A failing batch inside a transaction opened by SQL takes back its own
// rows only; the transaction and the rows before it stay.
TEST_P(MySessionState, AFailingBatchInsideASqlTransactionLeavesTheTransaction) {
  const std::string t = UnicodeToAnsi(Object("TABLE", "st_batchfail"));
  Run("CREATE TABLE " + t + " (n INT PRIMARY KEY) ENGINE=InnoDB");
  Run("START TRANSACTION");
  Run("INSERT INTO " + t + " (n) VALUES (3)");
  EXPECT_THROW(Batch(t, 0, 5), EMyError);
  EXPECT_EQ(Scalar(Conn, "SELECT @@in_transaction"), "1");
  EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + t), "1");
  Run("COMMIT");
  EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + t), "1");
  // Outside any transaction the batch runs in one of its own.
  Batch(t, 10, 5);
  EXPECT_EQ(Scalar(Conn, "SELECT @@in_transaction"), "0");
  EXPECT_EQ(Scalar(Conn, "SELECT COUNT(*) FROM " + t), "6");
}

INSTANTIATE_TEST_SUITE_P(Modes, MySessionState,
                         ::testing::Values(test::amDirect, test::amClient, test::amEmbedded),
                         [](const auto& info) { return test::AccessModeName(info.param); });

}  // namespace
}  // namespace nx
