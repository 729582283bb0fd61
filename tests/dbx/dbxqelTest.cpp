// The MySQL driver and connection objects without a server: options, the
// "Custom String" parser, option texts, errors, the reconnect rule and the
// driver singletons.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "dbx/dbxqel.h"

namespace nx {
namespace {

// A connection in Direct mode, made the way its driver makes it.
class TTestConnection : public TMyConnection {
 public:
  TTestConnection() : TMyConnection(280) {
    Init();
    SetMySQLAPIProp(true, false);
  }
  using TMyConnection::FInConnectError;

  // One property as the connect step passes it.
  TDBXResult Apply(std::u16string_view Name, std::u16string_view Value) {
    TConvertedOption o = ConvertOption(Name, Value);
    EXPECT_TRUE(o.Found) << UnicodeToAnsi(Name);
    return SetOption(o.OptionID, OptionArgument(o.Value));
  }

  TNxIsolationLevel Isolation() {
    Variant v;
    MySQLConnection().GetInternalTransaction()->GetProp(prIsolationLevel, v);
    return static_cast<TNxIsolationLevel>(v.AsInteger());
  }

  Variant Prop(int32_t Id) {
    Variant v;
    MySQLConnection().GetProp(Id, v);
    return v;
  }
};

// ---------------------------------------------------------------------------
// "Custom String"
// ---------------------------------------------------------------------------

struct TCustomCase {
  const char* Case;
  std::u16string Text;
  TDBXResult Result;
  const char* Message;  // the error message kept for the result 9
  std::function<void(TTestConnection&)> Check;
};

class CustomString : public ::testing::TestWithParam<TCustomCase> {};

TEST_P(CustomString, ParsedAndApplied) {
  const TCustomCase& t = GetParam();
  TTestConnection c;
  EXPECT_EQ(c.Apply(u"Custom String", t.Text), t.Result);
  if (t.Result != DBXERR_NONE) {
    EXPECT_EQ(UnicodeToAnsi(c.ErrorMsg()), t.Message);
  }
  if (t.Check) t.Check(c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomString,
    ::testing::Values(
        TCustomCase{"compress_and_tcp", u"Compress=True;Protocol=tcp", DBXERR_NONE, "",
                    [](TTestConnection& c) {
                      EXPECT_TRUE(c.Compress());
                      EXPECT_EQ(c.Protocol(), mpTCP);
                    }},
        TCustomCase{"bad_protocol_keeps_the_pairs_before", u"Compress=True;Protocol=udp",
                    DBXERR_INVALIDPARAM, "Bad parameter value - Protocol=udp",
                    [](TTestConnection& c) {
                      EXPECT_TRUE(c.Compress());
                      EXPECT_EQ(c.Protocol(), mpDefault);
                    }},
        TCustomCase{"keys_and_words_in_any_case",
                    u"compress=1;INTERACTIVE=false;protocol=SSL;ipversion=ipboth", DBXERR_NONE, "",
                    [](TTestConnection& c) {
                      EXPECT_TRUE(c.Compress());
                      EXPECT_FALSE(c.Interactive());
                      EXPECT_EQ(c.Protocol(), mpSSL);
                      EXPECT_EQ(c.IPVersion(), ivIPBoth);
                    }},
        TCustomCase{"missing_name", u" =True", DBXERR_INVALIDPARAM, "Parameter name missing", {}},
        TCustomCase{"missing_value", u"Compress= ;Interactive=True", DBXERR_INVALIDPARAM,
                    "Parameter value missing",
                    [](TTestConnection& c) { EXPECT_FALSE(c.Interactive()); }},
        TCustomCase{"value_at_the_end_missing", u"Interactive=True;Compress=", DBXERR_INVALIDPARAM,
                    "Parameter value missing",
                    [](TTestConnection& c) { EXPECT_TRUE(c.Interactive()); }},
        TCustomCase{"inner_blank_without_quotes",
                    u"Params=--datadir=/a b",
                    DBXERR_INVALIDPARAM,
                    "Invalid character in non-quoted parameter value",
                    {}},
        TCustomCase{"inner_blank_with_quotes", u"Params= \"--datadir=/a b;c\" ;Compress=True",
                    DBXERR_NONE, "",
                    [](TTestConnection& c) {
                      EXPECT_EQ(c.EmbParams(), u"--datadir=/a b;c");
                      EXPECT_TRUE(c.Compress());
                    }},
        TCustomCase{"quotes_then_trimmed_again", u"Params=\" x \"", DBXERR_NONE, "",
                    [](TTestConnection& c) { EXPECT_EQ(c.EmbParams(), u"x"); }},
        TCustomCase{"character_outside_the_allowed_set",
                    u"Params=a<b",
                    DBXERR_INVALIDPARAM,
                    "Invalid character in non-quoted parameter value",
                    {}},
        TCustomCase{"non_ascii_without_quotes",
                    u"Params=caf\u00e9",
                    DBXERR_INVALIDPARAM,
                    "Invalid character in non-quoted parameter value",
                    {}},
        TCustomCase{"unknown_key", u"Compress=True;Bogus=1", DBXERR_INVALIDPARAM,
                    "Parameter name is unknown - Bogus",
                    [](TTestConnection& c) { EXPECT_TRUE(c.Compress()); }},
        TCustomCase{"not_a_boolean",
                    u"Compress=maybe",
                    DBXERR_INVALIDPARAM,
                    "Bad parameter value - Compress=maybe",
                    {}},
        TCustomCase{"tls_switch_not_a_boolean", u"SSLTrustServerCertificate=sure",
                    DBXERR_INVALIDPARAM,
                    "Bad parameter value - SSLTrustServerCertificate=sure", {}},
        TCustomCase{"unknown_ip_version", u"IPVersion=IPv5", DBXERR_INVALIDPARAM,
                    "Bad parameter value - IPVersion=IPv5", {}},
        TCustomCase{"misspelt_key", u"Protocl=ssl", DBXERR_INVALIDPARAM,
                    "Parameter name is unknown - Protocl",
                    [](TTestConnection& c) { EXPECT_EQ(c.Protocol(), mpDefault); }},
        // A last pair of one character is past the scan.
        TCustomCase{"one_trailing_character", u"Compress=True;x", DBXERR_NONE, "",
                    [](TTestConnection& c) { EXPECT_TRUE(c.Compress()); }},
        TCustomCase{"trailing_text_without_value", u"Compress=True;xy", DBXERR_INVALIDPARAM,
                    "Invalid character in non-quoted parameter value",
                    [](TTestConnection& c) { EXPECT_TRUE(c.Compress()); }},
        TCustomCase{"authentication_safety_defaults", u"Compress=False", DBXERR_NONE, "",
                    [](TTestConnection& c) {
                      EXPECT_TRUE(c.Prop(prSecureAuth).AsBoolean());
                      EXPECT_FALSE(c.Prop(prGetServerPublicKey).AsBoolean());
                      EXPECT_EQ(c.Prop(prServerPublicKey).AsString(), "");
                      EXPECT_FALSE(c.Prop(prEnableClearTextPlugin).AsBoolean());
                    }},
        TCustomCase{"authentication_safety_switches",
                    u"SecureAuth=False;GetServerPublicKey=True;ServerPublicKey=/tmp/server-key.pem;"
                    u"EnableClearTextPlugin=True",
                    DBXERR_NONE, "",
                    [](TTestConnection& c) {
                      EXPECT_FALSE(c.Prop(prSecureAuth).AsBoolean());
                      EXPECT_TRUE(c.Prop(prGetServerPublicKey).AsBoolean());
                      EXPECT_EQ(c.Prop(prServerPublicKey).AsString(), "/tmp/server-key.pem");
                      EXPECT_TRUE(c.Prop(prEnableClearTextPlugin).AsBoolean());
                    }},
        TCustomCase{"secure_auth_not_a_boolean", u"SecureAuth=perhaps", DBXERR_INVALIDPARAM,
                    "Bad parameter value - SecureAuth=perhaps",
                    [](TTestConnection& c) { EXPECT_TRUE(c.Prop(prSecureAuth).AsBoolean()); }},
        TCustomCase{"tls_settings",
                    u"SSLCACert=/tmp/ca.pem;SSLCipherList=AES128-SHA;"
                    u"SSLTrustServerCertificate=False",
                    DBXERR_NONE, "",
                    [](TTestConnection& c) {
                      EXPECT_EQ(c.Connection()->SSLOptions().CA, "/tmp/ca.pem");
                      EXPECT_EQ(c.Connection()->SSLOptions().Cipher, "AES128-SHA");
                    }}),
    [](const ::testing::TestParamInfo<TCustomCase>& i) { return std::string(i.param.Case); });

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

TEST(MyConnectionOptions, HostNameAndPort) {
  struct Case {
    std::u16string Host;
    std::u16string HostOut;
    int32_t Port;
  } cases[] = {{u"db.example:3307", u"db.example", 3307},
               {u"db.example:x", u"db.example:x", 3306},
               {u"db.example", u"db.example", 3306},
               {u"db.example:", u"db.example:", 3306}};
  for (const Case& t : cases) {
    TTestConnection c;
    EXPECT_EQ(c.Apply(u"HostName", t.Host), DBXERR_NONE);
    EXPECT_EQ(c.HostName(), t.HostOut);
    EXPECT_EQ(c.Port(), t.Port);
  }
  TTestConnection c;
  EXPECT_EQ(c.Apply(u"Server Port", u"3310"), DBXERR_NONE);
  EXPECT_EQ(c.Port(), 3310);
  EXPECT_THROW(c.Apply(u"Server Port", u"33x"), EConvertError);
  EXPECT_EQ(c.Port(), 3310);
}

TEST(MyConnectionOptions, BCDPrecision) {
  struct Case {
    std::u16string Text;
    int32_t Precision, Scale;
  } cases[] = {{u"20,6", 14, 4}, {u"10", 10, 0}, {u" 8 , 2 ", 8, 2}, {u"", 0, 0}, {u"12,", -1, -1}};
  for (const Case& t : cases) {
    TTestConnection c;
    if (t.Precision < 0) {
      EXPECT_THROW(c.Apply(u"BCDPrecision", t.Text), EConvertError);
      continue;
    }
    EXPECT_EQ(c.Apply(u"BCDPrecision", t.Text), DBXERR_NONE);
    EXPECT_EQ(c.BCDPrecision(), t.Precision);
    EXPECT_EQ(c.BCDScale(), t.Scale);
  }
}

TEST(MyConnectionOptions, IsolationLevelOfTheConnectionsTransactions) {
  struct Case {
    std::u16string Value;
    TNxIsolationLevel Level;
  } cases[] = {{u"ReadCommitted", ilReadCommitted},
               {u"RepeatableRead", ilRepeatableRead},
               {u"DirtyRead", ilReadUnCommitted}};
  for (const Case& t : cases) {
    TTestConnection c;
    c.SetOption(coTransIsolation, xilREPEATABLEREAD);
    EXPECT_EQ(c.Apply(u"KorvelMySQL TransIsolation", t.Value), DBXERR_NONE);
    EXPECT_EQ(c.Isolation(), t.Level);
  }
  TTestConnection c;
  c.SetOption(coTransIsolation, xilREPEATABLEREAD);
  EXPECT_EQ(c.SetOption(coTransIsolation, xilCUSTOM), DBXERR_INVALIDISOLATIONLEVEL);
  EXPECT_EQ(c.Isolation(), ilRepeatableRead);
  try {
    c.Apply(u"TransIsolation", u"Snapshot");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(),
              "Invalid value in ConvertDBXIsoLevelToHalvex 4 (Dbx/MySql/Source/dbxqel, line 380)");
  }
  EXPECT_EQ(c.Isolation(), ilRepeatableRead);
}

TEST(MyConnectionOptions, FlagsAndIgnoredRows) {
  using TFlag = bool (TNxSQLConnection::*)() const noexcept;
  struct Case {
    const char16_t* Name;
    TFlag Flag;
    bool Default;
  } cases[] = {{u"FetchAll", &TNxSQLConnection::FetchAll, true},
               {u"Prepared", &TNxSQLConnection::Prepared, false},
               {u"EnableLargeint", &TNxSQLConnection::EnableLargeint, false},
               {u"UseUnicodeMemo", &TNxSQLConnection::UseUnicodeMemo, true},
               {u"EnableBCD", &TNxSQLConnection::EnableBCD, true},
               {u"LongStrings", &TNxSQLConnection::LongStrings, true},
               {u"TrimFixedChar", &TNxSQLConnection::TrimFixedChar, false},
               {u"Trim Char", &TNxSQLConnection::TrimFixedChar, false},
               {u"TrimVarChar", &TNxSQLConnection::TrimVarChar, false},
               {u"NullForZeroNativeDate", &TNxSQLConnection::NullForZeroNativeDate, true},
               {u"Reconnect", &TNxSQLConnection::Reconnect, true}};
  auto all = [&](TTestConnection& c) {
    std::vector<bool> v;
    for (const Case& t : cases) v.push_back((c.*t.Flag)());
    v.push_back(c.UseQuoteChar());
    v.push_back(c.EnableBoolean());
    v.push_back(c.CLRHostApp());
    return v;
  };
  for (const Case& t : cases) {
    TTestConnection c;
    EXPECT_EQ((c.*t.Flag)(), t.Default) << UnicodeToAnsi(t.Name);
    c.Apply(t.Name, t.Default ? u"False" : u"true");
    EXPECT_EQ((c.*t.Flag)(), !t.Default) << UnicodeToAnsi(t.Name);
  }
  TTestConnection c;
  EXPECT_FALSE(c.UseQuoteChar());
  c.Apply(u"UseQuoteChar", u"True");
  EXPECT_TRUE(c.UseQuoteChar());
  c.Apply(u"EnableBoolean", u"True");
  EXPECT_TRUE(c.EnableBoolean());
  // Rows of other servers' drivers change nothing.
  const std::vector<bool> before = all(c);
  for (const char16_t* name : {u"SkipTransError", u"UnpreparedExecute", u"CursorWithHold",
                               u"DetectParamTypes", u"Direct", u"VendorLib", u"RoleName"})
    EXPECT_EQ(c.Apply(name, u"True"), DBXERR_NONE) << UnicodeToAnsi(name);
  EXPECT_EQ(all(c), before);
  EXPECT_EQ(c.Port(), 3306);
}

TEST(MyConnectionOptions, ValuesReachTheMySQLConnection) {
  TTestConnection c;
  EXPECT_EQ(c.Prop(prConnectionTimeout).AsInteger(), 30);
  EXPECT_FALSE(c.ManualTimeout());
  c.Apply(u"Connection Timeout", u"7");
  EXPECT_EQ(c.Prop(prConnectionTimeout).AsInteger(), 7);
  EXPECT_TRUE(c.ManualTimeout());
  c.Apply(u"AutoCommit", u"False");
  EXPECT_FALSE(c.AutoCommit());
  EXPECT_FALSE(c.Connection()->AutoCommit());
  c.Apply(u"ServerCharSet", u"LATIN1");
  EXPECT_EQ(c.Prop(prCharset).AsString(), "latin1");
  c.Apply(u"Charset", u"cp1251");
  EXPECT_EQ(c.Prop(prCharset).AsString(), "cp1251");
  // A name that could change the SQL it enters is refused.
  EXPECT_THROW(c.Apply(u"Charset", u"x' OR 1"), Exception);
  c.Apply(u"UseUnicode", u"True");
  EXPECT_TRUE(c.Prop(prUseUnicode).AsBoolean());
  for (auto [value, version] :
       {std::pair{u"IPv6", ivIPv6}, {u"ipboth", ivIPBoth}, {u"IPv4", ivIPv4}, {u"v6", ivIPv4}}) {
    c.Apply(u"IPVersion", value);
    EXPECT_EQ(c.IPVersion(), version);
  }
  c.Apply(u"SSLCACert", u"/ca.pem");
  c.Apply(u"SSLCert", u"/cert.pem");
  c.Apply(u"SSLKey", u"/key.pem");
  c.Apply(u"SSLCipherList", u"ECDHE");
  const TSSLOptions& ssl = c.Connection()->SSLOptions();
  EXPECT_EQ(ssl.CA, "/ca.pem");
  EXPECT_EQ(ssl.Cert, "/cert.pem");
  EXPECT_EQ(ssl.Key, "/key.pem");
  EXPECT_EQ(ssl.Cipher, "ECDHE");
  EXPECT_EQ(c.GetQuoteChar(), u'`');
  EXPECT_FALSE(c.IsSupportsParameterMetaData());
}

// ---------------------------------------------------------------------------
// Option texts
// ---------------------------------------------------------------------------

TEST(MyConnectionGetOption, NeverWritesPastTheMaximumLength) {
  TTestConnection c;
  c.Apply(u"UseUnicode", u"True");
  c.MySQLConnection().SetProp(prDatabase, Variant(std::u16string(u"shop")));
  struct Case {
    int32_t Option;
    int32_t MaxLength;
    std::u16string Written;  // up to the terminator
    int32_t Length;          // -1: not set
  } cases[] = {{coUseQuoteChar, 10, u"False", -1}, {coUseQuoteChar, 3, u"Fa", -1},
               {coUseUnicode, 10, u"true", 8},     {coUseUnicode, 1, u"", 0},
               {coDatabase, 5, u"shop", 8},        {coDatabase, 4, u"sho", 6},
               {coServerVersion, 10, u"0.0.0", 10}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.Option);
    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    int32_t length = -1;
    EXPECT_EQ(c.GetOption(t.Option, buffer, t.MaxLength, length), DBXERR_NONE);
    EXPECT_EQ(std::u16string(buffer), t.Written);
    EXPECT_EQ(buffer[t.Written.size() + 1], u'#');
    EXPECT_EQ(length, t.Length);
  }
  // Nothing for a length of 0, an unknown option or no buffer.
  for (auto [option, max] : {std::pair{coUseQuoteChar, 0}, {999, 16}, {coSchemaName, 16}}) {
    char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
    int32_t length = -1;
    EXPECT_EQ(c.GetOption(option, buffer, max, length), DBXERR_NONE);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(length, -1);
  }
  int32_t length = -1;
  EXPECT_EQ(c.GetOption(coDatabase, nullptr, 10, length), DBXERR_NONE);
}

// ---------------------------------------------------------------------------
// Errors, transactions without a session, the reconnect rule
// ---------------------------------------------------------------------------

TEST(MyConnectionErrors, ResultCodesAndMessage) {
  struct Case {
    std::function<void()> Raise;
    TDBXResult Result;
  } cases[] = {{[] { throw EMyError(1045, "Access denied for user 'x'"); }, DBXERR_INVALIDUSRPASS},
               {[] { throw EMyError(2013, "Lost connection"); }, DBXERR_VENDORERROR},
               {[] { throw ENxError(1045, "not from the server"); }, DBXERR_VENDORERROR},
               {[] { throw Exception("plain"); }, DBXERR_VENDORERROR}};
  for (const Case& t : cases) {
    TTestConnection c;
    try {
      t.Raise();
    } catch (const Exception& e) {
      EXPECT_EQ(c.GetError(e), t.Result);
      EXPECT_EQ(UnicodeToAnsi(c.ErrorMsg()), e.Message());
      int32_t len = 0;
      c.getErrorMessageLen(len);
      EXPECT_EQ(static_cast<size_t>(len), e.Message().size());
      std::vector<char16_t> text(static_cast<size_t>(len) + 1, u'#');
      c.getErrorMessage(text.data());
      EXPECT_EQ(std::u16string(text.data()), c.ErrorMsg());
    }
  }
}

TEST(MyConnectionTransactions, FailedStartLeavesTheConnectionsLevel) {
  TTestConnection c;
  c.SetOption(coTransIsolation, xilREPEATABLEREAD);
  TTransactionDesc desc{1, 0, xilDIRTYREAD, 0};
  // No session: the start fails, and the level of the failed start is not
  // left behind for later transactions.
  EXPECT_EQ(c.beginTransaction(desc), DBXERR_VENDORERROR);
  EXPECT_EQ(UnicodeToAnsi(c.ErrorMsg()), SConnectionInTransactionNotActive);
  EXPECT_EQ(c.Isolation(), ilRepeatableRead);
  EXPECT_EQ(c.commit(desc), DBXERR_VENDORERROR);
  EXPECT_EQ(c.rollback(desc), DBXERR_VENDORERROR);
}

TEST(MyConnectionReconnect, WhenTheRuleAsksForIt) {
  struct Case {
    const char* Case;
    bool ReconnectOption;
    bool InConnect;
    int32_t Code;  // 0: not an EMyError
    int32_t Attempt;
    bool Before;
    bool After;
  } cases[] = {
      {"server_gone", true, false, 2006, 0, false, true},
      {"connection_lost", true, false, 2013, 2, false, true},
      {"third_attempt", true, false, 2013, 3, true, false},
      {"other_error", true, false, 1064, 0, true, false},
      {"while_connecting", true, true, 2013, 0, true, false},
      {"option_off_leaves_the_flag", false, false, 2013, 0, true, true},
      {"not_a_server_error_leaves_the_flag", true, false, 0, 0, true, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.Case);
    TTestConnection c;
    c.Apply(u"Reconnect", t.ReconnectOption ? u"True" : u"False");
    c.FInConnectError = t.InConnect;
    bool fail = true, reconnect = t.Before;
    if (t.Code != 0) {
      EMyError e(t.Code, "x");
      c.DoError(e, fail, reconnect, t.Attempt);
    } else {
      Exception e("x");
      c.DoError(e, fail, reconnect, t.Attempt);
    }
    EXPECT_EQ(reconnect, t.After);
    EXPECT_TRUE(fail);
  }
}

TEST(MyConnectionReconnect, OnlyAFailureBeforeSendingMayRunAgain) {
  EXPECT_TRUE(EMyError(2006, "MySQL server has gone away").NeverSent());
  EXPECT_FALSE(EMyError(2013, "Lost connection to MySQL server during query").NeverSent());
  EXPECT_FALSE(EMyError(1927, "Connection was killed").NeverSent());
}

// The server name given to connect: the database when a host name was set,
// else the host, or host/database.
TEST(MyConnectionConnect, HostAndDatabaseSplit) {
  // A port where nothing listens: each connect fails after the split.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);
  const std::u16string port = AnsiToUnicode(IntToStr(ntohs(a.sin_port)));

  struct Case {
    std::u16string HostName;  // the option, empty: not given
    std::u16string ServerName;
    std::u16string Host;
    std::u16string Database;
  } cases[] = {{u"127.0.0.1", u"shop", u"127.0.0.1", u"shop"},
               {u"127.0.0.1", u"a/b", u"127.0.0.1", u"a/b"},
               {u"", u"127.0.0.1/shop/x", u"127.0.0.1", u"shop/x"},
               {u"", u"127.0.0.1", u"127.0.0.1", u""}};
  for (const Case& t : cases) {
    TTestConnection c;
    c.Apply(u"Server Port", port);
    if (!t.HostName.empty()) c.Apply(u"HostName", t.HostName);
    EXPECT_EQ(c.connect(t.ServerName, u"user", u"secret"), DBXERR_VENDORERROR);
    EXPECT_FALSE(c.ErrorMsg().empty());
    EXPECT_FALSE(c.InConnectError());
    EXPECT_EQ(c.Connection()->GetServer(), t.Host);
    EXPECT_EQ(c.Connection()->GetUsername(), u"user");
    EXPECT_EQ(c.Prop(prDatabase).AsUString(), t.Database);
    EXPECT_EQ(c.Prop(prPort).AsInteger(), StrToInt(port));
    EXPECT_TRUE(c.Prop(prDirect).AsBoolean());
    EXPECT_EQ(c.disconnect(), DBXERR_NONE);
    EXPECT_EQ(c.HostName(), u"");
  }
}

// ---------------------------------------------------------------------------
// Drivers
// ---------------------------------------------------------------------------

TNxSQLObject* EntryDriver(decltype(&getSQLDriverMySQL) Entry, const char16_t* VendorLib) {
  void* driver = reinterpret_cast<void*>(1);
  EXPECT_EQ(Entry(VendorLib, nullptr, &driver), 0);
  return static_cast<TNxSQLObject*>(driver);
}

// No driver of the mode left: whatever exists is counted once and freed.
void FreeDriver(TMyDriver* (*Get)()) {
  ReleaseSQLDriver(AcquireSQLDriver([Get] { return Get(); }));
}

TNxSQLDriver* AcquireDirect() {
  return AcquireSQLDriver([] { return GetMySQLDirectDriver(); });
}

TEST(MyDriver, EntryFunctionsHandOutTheirModesDriver) {
  struct Case {
    decltype(&getSQLDriverMySQL) Entry;
    const char16_t* VendorLib;
    TMyDriver* (*Expected)();
  } cases[] = {{getSQLDriverMySQL, u"libmariadb.so.3", GetMySQLDriver},
               {getSQLDriverMySQL, u"C:\\x\\LIBMYSQLD.DLL", GetMySQLEmbeddedDriver},
               {getSQLDriverMySQL, u" /opt/lib/libmysqld.dll ", GetMySQLEmbeddedDriver},
               {getSQLDriverMySQL, u"libmysqld.so", GetMySQLDriver},
               {getSQLDriverMySQL, nullptr, GetMySQLDriver},
               {getSQLDriverMySQLDirect, nullptr, GetMySQLDirectDriver},
               {getSQLDriverMySQLEmbedded, u"libmariadb.so.3", GetMySQLEmbeddedDriver}};
  for (const Case& t : cases) {
    TNxSQLObject* driver = EntryDriver(t.Entry, t.VendorLib);
    EXPECT_EQ(driver, static_cast<TNxSQLObject*>(t.Expected()));
    EXPECT_EQ(driver->ObjectType(), TNxSQLObjectType::otDriver);
    EXPECT_EQ(static_cast<TNxSQLDriver*>(driver)->Refs(), 0);
  }
  EXPECT_TRUE(GetMySQLDirectDriver()->Direct());
  EXPECT_FALSE(GetMySQLDirectDriver()->Embedded());
  EXPECT_TRUE(GetMySQLEmbeddedDriver()->Embedded());
  EXPECT_FALSE(GetMySQLEmbeddedDriver()->Direct());
  EXPECT_FALSE(GetMySQLDriver()->Direct() || GetMySQLDriver()->Embedded());
  for (auto get : {GetMySQLDriver, GetMySQLDirectDriver, GetMySQLEmbeddedDriver}) FreeDriver(get);
}

TEST(MyDriver, ConnectionsTakeTheModeAndVersion) {
  TNxSQLDriver* driver = AcquireDirect();
  driver->SetIdeVer(270);
  std::unique_ptr<TNxSQLConnection> connection = driver->CreateConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->ObjectType(), TNxSQLObjectType::otConnection);
  EXPECT_EQ(connection->IdeVer(), 270);
  auto& my = static_cast<TMyConnection&>(*connection);
  EXPECT_EQ(&my.MySQLConnection(), my.Connection());
  EXPECT_TRUE(my.MySQLConnection().EnableFMTBCD());
  EXPECT_EQ(TNxSQLDriver().CreateConnection(), nullptr);
  connection.reset();
  ReleaseSQLDriver(driver);
}

TEST(MyDriver, HandlesAreCountedAndTheLastFreesTheDriver) {
  FreeDriver(GetMySQLDirectDriver);
  TNxSQLDriver* first = AcquireDirect();
  TNxSQLDriver* second = AcquireDirect();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->Refs(), 2);
  ReleaseSQLDriver(first);
  EXPECT_EQ(static_cast<TNxSQLDriver*>(GetMySQLDirectDriver()), second);
  EXPECT_EQ(second->Refs(), 1);
  ReleaseSQLDriver(second);
  // A new driver now.
  TNxSQLDriver* next = AcquireDirect();
  EXPECT_EQ(next->Refs(), 1);
  ReleaseSQLDriver(next);
}

// Threads that ask for the Direct driver at once get one object; counted
// from all of them, it is freed exactly once.
TEST(MyDriver, ThreadsAskingAtOnceGetOneDriver) {
  FreeDriver(GetMySQLDirectDriver);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<TNxSQLObject*> plain(kThreads), counted(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      plain[i] = EntryDriver(getSQLDriverMySQLDirect, nullptr);
      counted[i] = AcquireDirect();
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(plain[i], plain[0]);
    EXPECT_EQ(counted[i], plain[0]);
  }
  EXPECT_EQ(static_cast<TNxSQLDriver*>(plain[0])->Refs(), kThreads);
  threads.clear();
  ready = 0;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      ReleaseSQLDriver(static_cast<TNxSQLDriver*>(counted[i]));
    });
  for (std::thread& t : threads) t.join();
  TNxSQLDriver* next = AcquireDirect();
  EXPECT_EQ(next->Refs(), 1);
  ReleaseSQLDriver(next);
}

}  // namespace
}  // namespace nx
