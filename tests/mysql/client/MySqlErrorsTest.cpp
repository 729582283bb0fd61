/*
 * Checks how an error number, its arguments and a detail text become the message of an
 * EMySqlException. The number lookup is probed at its edges, then a parameterized suite sends
 * code, arguments and detail through one constructor and compares the whole text. Further tests
 * cover the other constructors and call FormatErrorText directly with arguments that do not fit.
 */
#include <gtest/gtest.h>

#include "mysql/client/MySqlErrors.h"

namespace nx {
namespace {

TEST(MySqlErrors, TableBounds) {
  // Just outside 2000 to 2047 the result is empty; the generic text is the entry of 2000 itself,
  // not a fallback.
  EXPECT_EQ(GetError(1999), "");
  EXPECT_EQ(GetError(2048), "");
  EXPECT_EQ(GetError(0), "");
  EXPECT_EQ(GetError(2000), "Unknown MySQL error");
  EXPECT_EQ(GetError(2014), "Commands out of sync;  You can't run this command now");
  EXPECT_EQ(GetError(2020), "Got packet bigger than 'max_allowed_packet'");
  EXPECT_EQ(GetError(2047), "Invalid connection handle");
}

struct TComposeCase {
  const char* name;
  int32_t code;
  TMySqlErrorArgs args;
  // Detail text. With none, not even the line break is added; for 2003 it replaces the table text
  // instead of following it.
  std::string msg;
  std::string expected;
};

class ComposeCases : public testing::TestWithParam<TComposeCase> {};

TEST_P(ComposeCases, MessageFromTableArgumentsAndDetail) {
  const TComposeCase& c = GetParam();
  const EMySqlException e(c.code, c.args, c.msg);
  EXPECT_EQ(e.Message(), c.expected);
  EXPECT_EQ(e.ErrorCode(), c.code);
  EXPECT_FALSE(e.IsServerError());
}

// For 2011 the 70 letters shrink to 64 while the tail stays, so the cut applies to the argument
// and not to the message. 1156 and 1157 have no table text, which leaves the detail alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeCases,
    testing::Values(
        TComposeCase{"lost_with_detail", 2013, {}, "x",
                     "Lost connection to MySQL server during query\r\nx"},
        TComposeCase{"lost_without_detail", 2013, {}, "",
                     "Lost connection to MySQL server during query"},
        TComposeCase{"connect_failure_takes_transport_text", 2003, {std::string("h"), int64_t{10061}},
                     "refused", "refused"},
        TComposeCase{"connect_failure_without_transport_text", 2003,
                     {std::string("h"), int64_t{10061}}, "",
                     "Can't connect to MySQL server on 'h' (10061)"},
        TComposeCase{"long_text_cut_to_64", 2011, {std::string(70, 'a')}, "",
                     std::string(64, 'a') + " via TCP/IP"},
        TComposeCase{"two_integers", 2007, {int64_t{9}, int64_t{10}}, "",
                     "Protocol mismatch. Server Version = 9 Client Version = 10"},
        TComposeCase{"server_number_without_text", 1157, {}, "", ""},
        TComposeCase{"server_number_takes_detail_alone", 1156, {}, "out of order",
                     "out of order"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(MySqlErrors, ServerErrorKeepsItsTextAlone) {
  // The flag decides IsServerError, not the number: 1156 in the cases above is built without it
  // and stays a client error.
  const EMySqlException e(1064, "You have an error in your SQL syntax", true);
  EXPECT_EQ(e.Message(), "You have an error in your SQL syntax");
  EXPECT_EQ(e.ErrorCode(), 1064);
  EXPECT_TRUE(e.IsServerError());
}

TEST(MySqlErrors, OtherConstructors) {
  const EMySqlException byCode(2006);
  EXPECT_EQ(byCode.Message(), "MySQL server has gone away");
  EXPECT_EQ(byCode.ErrorCode(), 2006);
  EXPECT_FALSE(byCode.IsServerError());

  const EMySqlException withDetail(2014, "mysql.status = 2");
  EXPECT_EQ(withDetail.Message(),
            "Commands out of sync;  You can't run this command now\r\nmysql.status = 2");

  const EMySqlException plain("Unsupported auth method: x");
  EXPECT_EQ(plain.ErrorCode(), 0);
  EXPECT_FALSE(plain.IsServerError());
  EXPECT_STREQ(plain.what(), "Unsupported auth method: x");
}

TEST(MySqlErrors, ArgumentsThatDoNotMatchTheTemplateAreRefused) {
  // One mismatch per line: too few arguments, text for an integer, an integer for text, and a
  // precision on an integer.
  EXPECT_THROW(FormatErrorText("%s and %s", {std::string("one")}), EConvertError);
  EXPECT_THROW(FormatErrorText("%d", {std::string("text")}), EConvertError);
  EXPECT_THROW(FormatErrorText("%s", {int64_t{1}}), EConvertError);
  EXPECT_THROW(FormatErrorText("%-.64d", {int64_t{1}}), EConvertError);
  EXPECT_EQ(FormatErrorText("100%% %s", {std::string("sure")}), "100% sure");
}

}  // namespace
}  // namespace nx
