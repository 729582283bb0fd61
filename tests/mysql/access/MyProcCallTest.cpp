// Calls of stored routines: the CREATE text reader, parameter descriptions,
// the call texts, and reading the routine from a scripted server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"
#include "support/mysql/FakeMySqlApi.h"

namespace nx {
namespace {

using test::TFakeMySQLAPI;

// Narrow text lets failure messages and SCOPED_TRACE show the strings in readable form.
std::string A(const std::u16string& s) {
  return UnicodeToAnsi(s);
}

TEST(MyProcCall, CreateTextReader) {
  struct Case {
    const char16_t* Text;
    const char16_t* Params;
    const char16_t* Returns;
  } cases[] = {
      {u"CREATE DEFINER=`root`@`localhost` PROCEDURE `p`(IN a INT, OUT b VARCHAR(20))\nBEGIN END",
       u"IN a INT, OUT b VARCHAR(20)", u""},
      // Parentheses in a quoted DEFINER, a string or a comment do not count.
      {u"CREATE DEFINER=`a(b`@`%` PROCEDURE `p`(IN x INT) BEGIN END", u"IN x INT", u""},
      {u"CREATE DEFINER='a(b'@'%' PROCEDURE p(x INT) SELECT 1", u"x INT", u""},
      {u"CREATE /* ( */ PROCEDURE p /* (y INT) */ (a INT) SELECT '('", u"a INT", u""},
      {u"CREATE PROCEDURE `db`.`p(`(a INT) SELECT 1", u"a INT", u""},
      {u"CREATE PROCEDURE p(a DECIMAL(10,2), b ENUM(')', '(')) BEGIN END",
       u"a DECIMAL(10,2), b ENUM(')', '(')", u""},
      {u"CREATE PROCEDURE p() BEGIN END", u"", u""},
      {u"CREATE PROCEDURE p(a INT", u"", u""},
      {u"CREATE FUNCTION `f`(x TINYINT(1)) RETURNS int(11)\nRETURN x", u"x TINYINT(1)",
       u"INT(11)"},
      {u"CREATE FUNCTION f() RETURNS decimal(10, 2) DETERMINISTIC RETURN 1", u"",
       u"DECIMAL(10, 2)"},
      {u"CREATE FUNCTION f(a INT) RETURNS bigint(20) unsigned RETURN a", u"a INT",
       u"BIGINT(20) UNSIGNED"},
      {u"CREATE FUNCTION f(a TEXT) RETURNS varchar(20) CHARSET utf8mb4 COLLATE utf8mb4_bin "
       u"RETURN a",
       u"a TEXT", u"VARCHAR(20)"},
      {u"CREATE FUNCTION f(a INT) RETURNS int RETURN a", u"a INT", u"INT"},
      // A "(" only after RETURNS is no parameter list.
      {u"CREATE FUNCTION f RETURNS int(11) RETURN 1", u"", u"INT(11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Text));
    // Params is the text between the outer parentheses exactly as written, while Returns is put in
    // upper case and cut after the type: "varchar(20) CHARSET utf8mb4" gives VARCHAR(20), but
    // UNSIGNED stays because it changes the type. A list that is never closed gives empty Params,
    // not a partial list.
    TMyParamBlockResult r = ParseRoutineCreateText(c.Text);
    EXPECT_EQ(A(r.Params), A(c.Params));
    EXPECT_EQ(A(r.Returns), A(c.Returns));
  }
}

// A command on a connection that never connects describes and builds
// calls offline (its literals escape with backslashes).
class ProcCallOffline : public ::testing::Test {
 protected:
  void SetUp() override { Cmd.SetConnection(&Conn); }

  // The outcome goes to two places: the returned entries, which keep the declared type text, and
  // the descriptors left in Cmd.Params(). Tests that describe several declarations and look at the
  // descriptors call ClearParams in between.
  TParamInfos Describe(const std::u16string& text, bool isResult = false) {
    TParamInfos infos;
    Cmd.DescribeParams(text, isResult, infos, &Cmd.Params());
    return infos;
  }

  // Declared before Cmd, so it is destroyed after the command that was given its address.
  TMySQLConnection Conn;
  TMySQLCommand Cmd;
};

TEST_F(ProcCallOffline, ParameterTypes) {
  struct Case {
    const char16_t* Text;
    bool EnableBoolean;
    // Unsigned integers get a wider type where the signed one of the same width could not hold
    // them: SMALLINT UNSIGNED reaches 65535 and becomes dcInt32, INT UNSIGNED becomes dcInt64, and
    // BIGINT UNSIGNED, which no signed 64-bit integer holds, becomes dcFmtBcd. MEDIUMINT UNSIGNED
    // has 24 bits and stays dcInt32.
    uint16_t DataType;
    // The type name in upper case without its length. Only DECIMAL and NUMERIC keep their digits
    // here, with blanks removed, because the output SELECT repeats them inside a CAST.
    const char16_t* ParamType;
    // YEAR counts as unsigned although its declaration does not say so.
    bool Unsigned;
    // The first number in the parentheses, so the precision 30 for DECIMAL(30,10), or -1 when
    // there is none. The quoted values of ENUM and SET are not sizes, even when they look like
    // numbers, as in SET('1', '2').
    int32_t Size;
    int32_t DescriptorSize;  // of text parameters; 0 otherwise
  } cases[] = {
      {u"a BIT", true, dcBoolean, u"BIT", false, -1, 0},
      {u"a BIT(1)", true, dcBoolean, u"BIT", false, 1, 0},
      {u"a BIT(8)", true, dcInt64, u"BIT", false, 8, 0},
      {u"a TINYINT(1)", true, dcBoolean, u"TINYINT", false, 1, 0},
      {u"a TINYINT(1)", false, dcInt8, u"TINYINT", false, 1, 0},
      {u"a TINYINT(1) UNSIGNED", true, dcBoolean, u"TINYINT", true, 1, 0},
      {u"a TINYINT(4) UNSIGNED", true, dcInt16, u"TINYINT", true, 4, 0},
      {u"a BOOLEAN", true, dcInt8, u"BOOLEAN", false, -1, 0},
      {u"a SMALLINT", true, dcInt16, u"SMALLINT", false, -1, 0},
      {u"a SMALLINT UNSIGNED", true, dcInt32, u"SMALLINT", true, -1, 0},
      {u"a MEDIUMINT UNSIGNED", true, dcInt32, u"MEDIUMINT", true, -1, 0},
      {u"a int(10) unsigned", true, dcInt64, u"INT", true, 10, 0},
      {u"a INTEGER", true, dcInt32, u"INTEGER", false, -1, 0},
      {u"a BIGINT(20)", true, dcInt64, u"BIGINT", false, 20, 0},
      {u"a BIGINT(20) UNSIGNED", true, dcFmtBcd, u"BIGINT", true, 20, 0},
      {u"a DECIMAL(30,10)", true, dcFmtBcd, u"DECIMAL(30,10)", false, 30, 0},
      {u"a numeric ( 5 , 2 ) unsigned", true, dcFmtBcd, u"NUMERIC(5,2)", true, 5, 0},
      {u"a DECIMAL", true, dcFmtBcd, u"DECIMAL", false, -1, 0},
      {u"a DOUBLE", true, dcDouble, u"DOUBLE", false, -1, 0},
      {u"a FLOAT", true, dcDouble, u"FLOAT", false, -1, 0},
      {u"a YEAR", true, dcUInt16, u"YEAR", true, -1, 0},
      {u"a VARCHAR(20) CHARSET utf8mb4", true, dcAnsiText, u"VARCHAR", false, 20, 20},
      {u"a CHAR(3)", true, dcAnsiText, u"CHAR", false, 3, 3},
      {u"a ENUM('x(1)', 'y')", true, dcAnsiText, u"ENUM", false, -1, 0},
      {u"a SET('1', '2')", true, dcAnsiText, u"SET", false, -1, 0},
      {u"a DATE", true, dcDate, u"DATE", false, -1, 0},
      {u"a TIME(3)", true, dcTime, u"TIME", false, 3, 0},
      {u"a DATETIME(6)", true, dcDateTime, u"DATETIME", false, 6, 0},
      {u"a TIMESTAMP", true, dcDateTime, u"TIMESTAMP", false, -1, 0},
      {u"a BINARY(16)", true, dcFixedBytes, u"BINARY", false, 16, 0},
      {u"a VARBINARY(8)", true, dcVarBytes, u"VARBINARY", false, 8, 0},
      {u"a LONGBLOB", true, dcBlob, u"LONGBLOB", false, -1, 0},
      {u"a POINT", true, dcBlob, u"POINT", false, -1, 0},
      {u"a MEDIUMTEXT", true, dcMemo, u"MEDIUMTEXT", false, -1, 0},
      {u"a JSON", true, dcMemo, u"JSON", false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Text));
    Cmd.ClearParams();
    // The switch matters for TINYINT(1), which is dcBoolean with it and dcInt8 without. The word
    // BOOLEAN gives dcInt8 even when it is on.
    Cmd.SetEnableBoolean(c.EnableBoolean);
    TParamInfos infos = Describe(c.Text);
    ASSERT_EQ(infos.size(), 1u);
    ASSERT_EQ(Cmd.Params().Count(), 1);
    TParamDesc* p = Cmd.Params()[0];
    EXPECT_EQ(p->GetDataType(), c.DataType);
    EXPECT_EQ(A(infos[0].ParamType), A(c.ParamType));
    EXPECT_EQ(infos[0].Unsigned, c.Unsigned);
    EXPECT_EQ(infos[0].Size, c.Size);
    EXPECT_EQ(p->GetSize(), c.DescriptorSize);
    EXPECT_EQ(A(p->GetName()), "a");
    EXPECT_EQ(p->GetParamType(), pdInput);
  }
}

TEST_F(ProcCallOffline, UseUnicodeTextTypes) {
  // The switch sits on the connection, yet it changes what the command describes: character types
  // turn into their wide counterparts, and the LONGBLOB stays dcBlob since it holds bytes.
  Conn.SetProp(prUseUnicode, Variant(true));
  TParamInfos infos = Describe(u"a VARCHAR(20), b TEXT, c LONGBLOB, d CHAR(2)");
  ASSERT_EQ(Cmd.Params().Count(), 4);
  EXPECT_EQ(Cmd.Params()[0]->GetDataType(), dcWideText);
  EXPECT_EQ(Cmd.Params()[0]->GetSize(), 20);
  EXPECT_EQ(Cmd.Params()[1]->GetDataType(), dcWideMemo);
  EXPECT_EQ(Cmd.Params()[2]->GetDataType(), dcBlob);
  EXPECT_EQ(Cmd.Params()[3]->GetDataType(), dcWideText);
}

TEST_F(ProcCallOffline, NamesAndDirections) {
  // A parameter without a direction word is an input, and words such as status or a quoted SET are
  // still taken as names. In the last one the outer back quotes delimit the name and each doubled
  // pair inside stands for one, which leaves `q`.
  TParamInfos infos = Describe(
      u"IN a INT, OUT `my param` INT, INOUT $x INT, status INT, `SET` INT, /* c */ out b INT, "
      u"INOUT `c``d` DECIMAL(10,3), ```q``` INT");
  std::vector<std::string> names;
  std::vector<TParamDirection> dirs;
  for (const TParamInfo& i : infos) {
    names.push_back(A(i.Name));
    dirs.push_back(i.Direction);
  }
  // A back quote inside a quoted name is written twice.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "my param", "$x", "status", "SET", "b", "c`d",
                                             "`q`"}));
  EXPECT_EQ(dirs, (std::vector<TParamDirection>{pdInput, pdOutput, pdInputOutput, pdInput,
                                                 pdInput, pdOutput, pdInputOutput, pdInput}));
  // The result of a function: named "Result" in the descriptor only.
  Cmd.ClearParams();
  // With the result flag the text is a bare type, so no name or direction is looked for in front
  // of it.
  TParamInfos result = Describe(u"INT(11)", true);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].Direction, pdResult);
  EXPECT_EQ(result[0].Name, u"");
  EXPECT_EQ(Cmd.Params()[0]->GetName(), u"Result");
  EXPECT_EQ(Cmd.Params()[0]->GetDataType(), dcInt32);
  // Without a descriptor list only the entries are filled.
  Cmd.ClearParams();
  TParamInfos only;
  // Passing no descriptor list must leave the command's own parameters alone, so a caller can
  // inspect a declaration without side effects.
  Cmd.DescribeParams(u"a INT, b INT", false, only, nullptr);
  EXPECT_EQ(only.size(), 2u);
  EXPECT_EQ(Cmd.Params().Count(), 0);
}

TEST_F(ProcCallOffline, FaultyDeclarations) {
  try {
    Describe(u"IN a SERIAL, b INT");
    FAIL() << "described";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown column type \"SERIAL\" in \"IN a SERIAL, b INT\"");
  }
  // The message starts with the token that did not fit, then the declaration and the name read so
  // far. For "IN 5 INT" the name is still empty because 5 cannot be one; for "IN a" the text ended
  // before a type, so the token is empty and the message begins with a blank.
  struct Case {
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {u"IN 5 INT", "5 in IN 5 INT, Name = "},
      {u"IN a 'x'", "x in IN a 'x', Name = a"},
      {u"IN a", " in IN a, Name = a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Text));
    try {
      Describe(c.Text);
      ADD_FAILURE() << "described";
    } catch (const EAssertionFailed& e) {
      // rfind with position 0 is a prefix test, so whatever the assertion adds behind this text
      // does not matter.
      EXPECT_EQ(e.Message().rfind(c.Message, 0), 0u) << e.Message();
    }
  }
}

TEST_F(ProcCallOffline, PartsOfTheRoutineNameAreIdentifiers) {
  struct Case {
    // The name is split at full stops outside quotes, each part is unquoted, and quotes are put
    // back only where a part needs them. So "q" and `p` come out bare, `db 2` stays quoted, and
    // text with blanks, parentheses or semicolons becomes one quoted identifier with its inner
    // back quotes doubled.
    const char16_t* Name;
    bool QuoteNames;
    const char* Call;
  } cases[] = {
      {u"p", false, "CALL p()"},
      {u"p", true, "CALL p()"},
      {u"db2.p", true, "CALL db2.p()"},
      {u"`db 2`.`p`", false, "CALL `db 2`.p()"},
      {u"\"q\"", false, "CALL q()"},
      {u"p(); DROP TABLE t; --", false, "CALL `p(); DROP TABLE t; --`()"},
      {u"p(); DROP TABLE t; --", true, "CALL `p(); DROP TABLE t; --`()"},
      {u"`a``b`", false, "CALL `a``b`()"},
      {u"x`; DROP TABLE t", false, "CALL `x``; DROP TABLE t`()"},
      // The back quote makes the full stop part of the name.
      {u"d.p` (1); --", false, "CALL `d.p`` (1); --`()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Name));
    Cmd.SetProp(prQuoteNames, Variant(c.QuoteNames));
    TParamInfos none;
    std::u16string sql, user;
    // With no parameters there are no markers to name, so the text sent and the text shown to the
    // user must be identical.
    Cmd.CreateProcCallByParams(c.Name, false, none, sql, user);
    EXPECT_EQ(A(sql), c.Call);
    EXPECT_EQ(A(user), c.Call);
  }
}

TEST_F(ProcCallOffline, OutputVariablesAreIdentifiersAndAliasesLiterals) {
  TParamInfos infos = Describe(u"OUT `o; ut` INT, INOUT `it's` TEXT");
  // A name given by the caller is quoted the same way.
  TParamDesc* own = Cmd.AddParam();
  // This descriptor has no entry in infos, so its declared type is unknown and its variable is
  // selected without a CAST. It still takes its place as the third argument, after the described
  // ones.
  own->SetName(u"x`y\\");
  own->SetParamType(pdOutput);
  std::u16string sql, user;
  // The steps have to run in this order: SET gives the INOUT variable its value, CALL uses and
  // changes the variables, and SELECT reads them back. The OUT parameter gets no SET. In an alias
  // the quote and backslash are escaped as in any string, while the same characters in the
  // variable name are covered by back quotes.
  Cmd.CreateProcCallByParams(u"p", false, infos, sql, user);
  EXPECT_EQ(A(sql),
            "SET @`it's` = ?; CALL p(@`o; ut`, @`it's`, @`x``y\\`); SELECT CAST(@`o; ut` AS "
            "SIGNED) AS '@o; ut', @`it's` AS '@it\\'s', @`x``y\\` AS '@x`y\\\\'");
  EXPECT_EQ(A(user),
            "SET @`it's` = :it's; CALL p(@`o; ut`, @`it's`, @`x``y\\`); SELECT CAST(@`o; ut` AS "
            "SIGNED) AS '@o; ut', @`it's` AS '@it\\'s', @`x``y\\` AS '@x`y\\\\'");
}

TEST_F(ProcCallOffline, OutputSelectItems) {
  struct Case {
    const char16_t* Declaration;
    // The item reads the value back as the declared type, since a user variable does not keep that
    // type itself. Text needs no CAST, and TIMESTAMP has none because it is not a type that CAST
    // accepts.
    const char* Item;
  } cases[] = {
      {u"OUT v INT", "CAST(@v AS SIGNED)"},
      {u"OUT v BIGINT UNSIGNED", "CAST(@v AS UNSIGNED)"},
      {u"OUT v TINYINT(1)", "CAST(@v AS SIGNED)"},
      {u"OUT v YEAR", "CAST(@v AS UNSIGNED)"},
      {u"OUT v BIT(8)", "CAST(@v AS UNSIGNED)"},
      {u"OUT v BIT(1)", "@v"},
      {u"OUT v DATE", "CAST(@v AS DATE)"},
      {u"OUT v TIME", "CAST(@v AS TIME)"},
      {u"OUT v DATETIME", "CAST(@v AS DATETIME)"},
      // Fractions of a second are kept to the declared number of digits.
      {u"OUT v TIME(3)", "CAST(@v AS TIME(3))"},
      {u"OUT v DATETIME(6)", "CAST(@v AS DATETIME(6))"},
      {u"OUT v DATETIME(0)", "CAST(@v AS DATETIME)"},
      {u"OUT v TIMESTAMP", "@v"},
      {u"OUT v TIMESTAMP(6)", "@v"},
      {u"OUT v MEDIUMBLOB", "CAST(@v AS BINARY)"},
      {u"OUT v DECIMAL(30,10)", "CAST(@v AS DECIMAL(30,10))"},
      {u"OUT v NUMERIC", "CAST(@v AS NUMERIC)"},
      {u"OUT v VARCHAR(5)", "@v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Declaration));
    Cmd.ClearParams();
    TParamInfos infos = Describe(c.Declaration);
    std::u16string sql, user;
    Cmd.CreateProcCallByParams(u"p", false, infos, sql, user);
    EXPECT_EQ(A(sql), "CALL p(@v); SELECT " + std::string(c.Item) + " AS '@v'");
  }
}

// ---------------------------------------------------------------------------
// Against a scripted server
// ---------------------------------------------------------------------------

class ProcCallFake : public ::testing::Test {
 protected:
  // The version, API and database are set before connecting. The database is the reason why the
  // expected statements name test.p. Clearing the calls afterwards drops whatever the connection
  // sent for itself, so Queries() lists only what the test caused.
  void Connect(const char* version = "10.11.6-MariaDB") {
    Api.ServerVersion = version;
    Conn.SetMySQLAPI(&Api);
    Conn.SetProp(prDatabase, Variant(std::u16string(u"test")));
    Conn.Connect(u"");
    Api.Calls.clear();
    Cmd.SetConnection(&Conn);
  }

  // Mirrors the answer of SHOW CREATE PROCEDURE as far as the reader needs it: one row whose third
  // column holds the CREATE text.
  static TFakeMySQLAPI::TReply Create(const std::string& text) {
    return TFakeMySQLAPI::Result(3, {{std::string("r"), std::string("mode"), text}});
  }

  // Each line is name, direction, data type and size as numbers. So "b 2 1 20" is the output
  // parameter b of a text type with size 20, and a direction of 4 marks the result of a function.
  std::vector<std::string> ParamSummary() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < Cmd.Params().Count(); ++i) {
      TParamDesc* p = Cmd.Params()[i];
      out.push_back(A(p->GetName()) + " " + IntToStr(p->GetParamType()) + " " +
                    IntToStr(p->GetDataType()) + " " + IntToStr(p->GetSize()));
    }
    return out;
  }

  // Declared first so that it outlives the connection, which was given its address.
  TFakeMySQLAPI Api;
  TMySQLConnection Conn;
  TMySQLCommand Cmd;
};

TEST_F(ProcCallFake, ProcedureWithInputOutputAndInOut) {
  Connect();
  Api.Replies["SHOW CREATE PROCEDURE test.p"] = {
      Create("CREATE DEFINER=`root`@`localhost` PROCEDURE `p`(IN a INT, OUT b VARCHAR(20), INOUT "
             "c DECIMAL(10,2))\nBEGIN END")};
  // An input is passed as a marker, an output as a variable, and an INOUT through a variable that
  // SET fills first. The markers therefore do not follow the declaration: the first ? belongs to c
  // and the second to a, while the descriptors stay in the order a, b, c.
  std::u16string user = Cmd.CreateProcCall(u"p", true, false);
  EXPECT_EQ(A(Cmd.SQL()),
            "SET @c = ?; CALL p(?, @b, @c); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c'");
  EXPECT_EQ(A(user),
            "SET @c = :c; CALL p(:a, @b, @c); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS "
            "'@c'");
  EXPECT_EQ(user, Cmd.UserSQL());
  EXPECT_EQ(ParamSummary(), (std::vector<std::string>{"a 1 9 0", "b 2 1 20", "c 3 20 0"}));
  // One statement is enough, as the routine was found as a procedure. It is qualified with the
  // current database although the call itself keeps the bare name.
  EXPECT_EQ(Api.Queries(), std::vector<std::string>{"SHOW CREATE PROCEDURE test.p"});

  TParamInfos infos;
  Cmd.DescribeParams(u"IN a INT, OUT b VARCHAR(20), INOUT c DECIMAL(10,2)", false, infos, nullptr);
  ASSERT_EQ(infos.size(), 3u);
  // The entries carry the size for numbers too, 10 being the precision of c, whereas the
  // descriptors checked above have size 0 for everything but text.
  EXPECT_EQ(infos[0].Size, -1);
  EXPECT_EQ(infos[1].Size, 20);
  EXPECT_EQ(infos[2].Size, 10);
}

TEST_F(ProcCallFake, FunctionAfterNoSuchProcedure) {
  Connect();
  Api.Replies["SHOW CREATE PROCEDURE test.f"] = {
      TFakeMySQLAPI::Err(1305, "PROCEDURE test.f does not exist")};
  Api.Replies["SHOW CREATE FUNCTION test.f"] = {
      Create("CREATE DEFINER=`u`@`%` FUNCTION `f`(x TINYINT(1)) RETURNS int(11)\nRETURN x")};
  // Error 1305 means that no such routine exists, so the same name is tried as a function. The
  // result comes first among the descriptors but has no marker: the only ? in the call belongs to
  // x.
  std::u16string user = Cmd.CreateProcCall(u"f", true, false);
  EXPECT_EQ(A(Cmd.SQL()), "SELECT f(?)");
  EXPECT_EQ(A(user), "SELECT f(:x)");
  EXPECT_EQ(ParamSummary(), (std::vector<std::string>{"Result 4 9 0", "x 1 26 0"}));
  EXPECT_EQ(Api.Queries(), (std::vector<std::string>{"SHOW CREATE PROCEDURE test.f",
                                                     "SHOW CREATE FUNCTION test.f"}));
}

TEST_F(ProcCallFake, OtherDatabaseAndServerErrors) {
  Connect();
  Api.Replies["SHOW CREATE PROCEDURE db2.p"] = {Create("CREATE PROCEDURE p(a INT) BEGIN END")};
  Cmd.CreateProcCall(u"db2.p", true, false);
  EXPECT_EQ(A(Cmd.SQL()), "CALL db2.p(?)");
  Api.Replies["SHOW CREATE PROCEDURE `my db`.`p q`"] = {Create("CREATE PROCEDURE x() BEGIN END")};
  Cmd.CreateProcCall(u"`my db`.`p q`", true, false);
  EXPECT_EQ(A(Cmd.SQL()), "CALL `my db`.`p q`()");

  struct Case {
    const char* Name;
    std::vector<TFakeMySQLAPI::TReply> Procedure, Function;
    int32_t Code;
    // Only 1305 leads to a second question. Error 1370 says nothing about the kind of routine, so
    // it is reported at once after one statement; when both lookups give 1305, the caller gets
    // that error after two.
    size_t Queries;
  } cases[] = {
      {"denied", {TFakeMySQLAPI::Err(1370, "execute command denied")}, {}, 1370, 1},
      {"neither", {TFakeMySQLAPI::Err(1305, "no procedure")},
       {TFakeMySQLAPI::Err(1305, "no function")}, 1305, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Api.Replies["SHOW CREATE PROCEDURE test.r"] = c.Procedure;
    Api.Replies["SHOW CREATE FUNCTION test.r"] = c.Function;
    Api.Calls.clear();
    try {
      Cmd.CreateProcCall(u"r", true, false);
      ADD_FAILURE() << "no error";
    } catch (const EMyError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
    }
    EXPECT_EQ(Api.Queries().size(), c.Queries);
  }
}

TEST_F(ProcCallFake, NothingIsReadWithoutDescribeAndParameters) {
  Connect();
  // Without a request to describe and without descriptors that need names there is nothing to
  // learn from the server, so the call is built from the name alone.
  EXPECT_EQ(A(Cmd.CreateProcCall(u"p", false, false)), "CALL p()");
  EXPECT_EQ(A(Cmd.SQL()), "CALL p()");
  EXPECT_TRUE(Api.Calls.empty());
}

TEST_F(ProcCallFake, KeptDescriptorsGetTheDeclaredNames) {
  Connect();
  Api.Replies["SHOW CREATE PROCEDURE test.p"] = {
      Create("CREATE PROCEDURE p(IN a INT, OUT b INT) BEGIN END")};
  TParamDesc* in = Cmd.AddParam();
  in->SetParamType(pdInput);
  TParamDesc* out = Cmd.AddParam();
  out->SetParamType(pdOutput);
  // Describing is off, yet the declaration is read because the descriptors have no names to build
  // the variables and user text from. The existing objects are filled in place, so in and out
  // remain usable.
  Cmd.CreateProcCall(u"p", false, false);
  EXPECT_EQ(A(Cmd.SQL()), "CALL p(?, @b); SELECT CAST(@b AS SIGNED) AS '@b'");
  EXPECT_EQ(A(Cmd.UserSQL()), "CALL p(:a, @b); SELECT CAST(@b AS SIGNED) AS '@b'");
  EXPECT_EQ(A(in->GetName()), "a");
  EXPECT_EQ(A(out->GetName()), "b");
  // More descriptors than the routine declares.
  Cmd.AddParam();
  // Three descriptors against two declared parameters leave one without a name to take, which is
  // refused instead of building a call with a wrong number of arguments.
  EXPECT_THROW(Cmd.CreateProcCall(u"p", false, false), EAssertionFailed);
}

TEST_F(ProcCallFake, CatalogTableOnEarlyFiveZeroServers) {
  Connect("5.0.2-alpha");
  const std::string head = "SELECT type, returns, param_list FROM mysql.proc WHERE name = 'f'";
  // An empty result for the exact database name makes the command ask again with both sides in
  // lower case, so a database written in another case is still found.
  Api.Replies[head + " AND db = 'test'"] = {TFakeMySQLAPI::Result(3)};
  Api.Replies[head + " AND LOWER(db) = LOWER('test')"] = {TFakeMySQLAPI::Result(
      3, {{std::string("FUNCTION"), std::string("int(11)"), std::string("x tinyint(1)")}})};
  bool isFunction = false;
  std::u16string params, returns;
  Cmd.GetSPParams(u"f", isFunction, params, returns);
  EXPECT_TRUE(isFunction);
  EXPECT_EQ(A(params), "x tinyint(1)");
  // The catalog's type text is handed over as stored, in lower case, and the description below
  // still yields the same descriptors as the SHOW CREATE way.
  EXPECT_EQ(A(returns), "int(11)");
  EXPECT_EQ(Api.Queries(), (std::vector<std::string>{head + " AND db = 'test'",
                                                     head + " AND LOWER(db) = LOWER('test')"}));
  Cmd.CreateProcCall(u"f", true, false);
  EXPECT_EQ(A(Cmd.SQL()), "SELECT f(?)");
  EXPECT_EQ(ParamSummary(), (std::vector<std::string>{"Result 4 9 0", "x 1 26 0"}));

  // Names reach the catalog query as string literals of the session's mode.
  struct Case {
    uint32_t Status;
    const char* Query;
  } cases[] = {
      {2, "SELECT type, returns, param_list FROM mysql.proc WHERE name = 'o\\'k\\\\' AND db = "
          "'d\\\"x'"},
      {2 | SERVER_STATUS_NO_BACKSLASH_ESCAPES,
       "SELECT type, returns, param_list FROM mysql.proc WHERE name = 'o''k\\' AND db = 'd\"x'"},
  };
  for (const Case& c : cases) {
    // The status changes on an open connection, so quoting must follow what the server reports at
    // the time and not what held at connect. The argument splits at its full stop into the
    // database d"x and the routine o'k\. With escapes that routine is written 'o\'k\\', without
    // them the quote is doubled and the backslash stays single.
    Api.ServerStatus = c.Status;
    Api.Calls.clear();
    Cmd.GetSPParams(u"d\"x.o'k\\", isFunction, params, returns);
    ASSERT_FALSE(Api.Queries().empty());
    EXPECT_EQ(Api.Queries()[0], c.Query);
    // Both variables still hold the values of the routine found earlier when the first case
    // starts, so this also shows that a lookup without a match resets them.
    EXPECT_FALSE(isFunction);
    EXPECT_TRUE(params.empty());
  }
}

TEST_F(ProcCallFake, VersionsAndModesChooseTheWay) {
  struct Case {
    // 5.0.4 is the first version asked with SHOW CREATE; 5.0.3 still reads the catalog table. The
    // embedded server reads the catalog even at 10.11. The 4.1.22 row is embedded as well and
    // sends nothing, so a server too old for stored routines is sorted out before the choice of
    // way.
    const char* Version;
    bool Embedded;
    const char* FirstQuery;  // nullptr: nothing sent
  } cases[] = {
      {"5.0.0", false, "SELECT type"},
      {"5.0.3-beta", false, "SELECT type"},
      {"5.0.4", false, "SHOW CREATE PROCEDURE"},
      {"5.1.73", false, "SHOW CREATE PROCEDURE"},
      {"10.11.6-MariaDB", true, "SELECT type"},
      {"4.1.22", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    // Each case needs its own API and connection, because version and mode are settled before
    // connecting. The API again comes first so that it is destroyed last.
    TFakeMySQLAPI api;
    api.ServerVersion = c.Version;
    TMySQLConnection conn;
    conn.SetProp(prEmbedded, Variant(c.Embedded));
    conn.SetMySQLAPI(&api);
    conn.Connect(u"");
    api.Calls.clear();
    TMySQLCommand cmd;
    cmd.SetConnection(&conn);
    bool isFunction;
    std::u16string params, returns;
    cmd.GetSPParams(u"p", isFunction, params, returns);
    if (c.FirstQuery == nullptr) {
      EXPECT_TRUE(api.Queries().empty());
    } else {
      ASSERT_FALSE(api.Queries().empty());
      EXPECT_EQ(api.Queries()[0].rfind(c.FirstQuery, 0), 0u) << api.Queries()[0];
    }
  }
}

}  // namespace
}  // namespace nx
