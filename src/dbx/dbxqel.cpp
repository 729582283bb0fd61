// The MySQL driver and connection objects and the driver entry functions.
#include "dbx/dbxqel.h"

#include "dbx/LumenoClient.h"
#include "mysql/client/MySqlErrors.h"

namespace nx {

namespace {

constexpr int ConvertIsoLevelLine = 380;
// The server's code for a refused login; GetError turns it into the framework's own result.
constexpr int32_t ER_ACCESS_DENIED_ERROR = 1045;
// Given to each server connection when it is created, and in force until coConnectionTimeout
// replaces it.
constexpr int32_t DefaultConnectTimeout = 30;

std::string Ansi(std::u16string_view s) {
  return UnicodeToAnsi(s);
}

// "IPBoth", "IPv6" (any letter case), else IPv4.
TIPVersion IPVersionOf(std::u16string_view Value) {
  if (CompareText(Value, u"IPBoth") == 0) return ivIPBoth;
  if (CompareText(Value, u"IPv6") == 0) return ivIPv6;
  return ivIPv4;
}

// A visible character that an unquoted value may hold.
bool AllowedUnquoted(char16_t c) {
  // The range 33 to 58 runs from "!" to ":", so it takes in digits, "-", "." and "/", but stops
  // just before ";" (59), which ends a value. The double quote (34) is in the range too, yet
  // ParseIniString handles it before asking here. Letters outside ASCII need quotes.
  return (c >= 33 && c <= 58) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         c == u'\\' || c == u'_';
}

// The framework's isolation level as the server connection's.
TNxIsolationLevel FromDBXIsoLevel(uint8_t Level, TNxIsolationLevel Other) {
  // Levels without a counterpart yield Other, so each caller chooses its own fallback.
  switch (Level) {
    case xilREADCOMMITTED: return ilReadCommitted;
    case xilREPEATABLEREAD: return ilRepeatableRead;
    case xilDIRTYREAD: return ilReadUnCommitted;
    default: return Other;
  }
}

// ---------------------------------------------------------------------------
// Driver singletons (guarded by DriverLock)
// ---------------------------------------------------------------------------

TMyDriver* GDrivers[3] = {};

// Embedded wins over direct, so both flags together select slot 2. The TMyDriver constructor
// clears FDirect in that case to match.
int32_t DriverSlot(bool Direct, bool Embedded) {
  return Embedded ? 2 : Direct ? 1 : 0;
}

// Returns the registered driver for the mode or makes one. The new object is not stored here
// because its constructor enters itself in GDrivers. That constructor locks again on the same
// thread, which is why the mutex is recursive. Holding the lock across lookup and creation keeps
// two threads from each making a driver.
TMyDriver* GetDriver(bool Direct, bool Embedded) {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  TMyDriver* driver = GDrivers[DriverSlot(Direct, Embedded)];
  return driver != nullptr ? driver : new TMyDriver(Direct, Embedded);
}

// The handle of a driver is the driver object.
int32_t HandOut(TMyDriver* Driver, void** Out) {
  // The cast comes before the conversion to void*, since a base class part may sit at another
  // address than the whole object. Whoever reads the handle must cast it back to TNxSQLObject*.
  if (Out != nullptr) *Out = static_cast<TNxSQLObject*>(Driver);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMyDriver
// ---------------------------------------------------------------------------

TMyDriver::TMyDriver(bool ADirect, bool AEmbedded) : FEmbedded(AEmbedded), FDirect(ADirect && !AEmbedded) {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  // The newest driver of a mode takes the slot, even if another one already holds it.
  GDrivers[DriverSlot(FDirect, FEmbedded)] = this;
}

TMyDriver::~TMyDriver() {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  TMyDriver*& slot = GDrivers[DriverSlot(FDirect, FEmbedded)];
  // A later driver of the same mode may have taken the slot; clearing it unconditionally would
  // drop that one from the table.
  if (slot == this) slot = nullptr;
  if (FEmbedded) MySQLAPIEmbedded().UnRegisterConnection();
}

std::unique_ptr<TNxSQLConnection> TMyDriver::CreateConnection() {
  auto connection = std::make_unique<TMyConnection>(IdeVer());
  connection->Init();
  // Only stores the mode in the connection. It reaches the server connection when connect sets
  // prDirect and prEmbedded.
  connection->SetMySQLAPIProp(FDirect, FEmbedded);
  return connection;
}

TMyDriver* GetMySQLDriver() {
  return GetDriver(false, false);
}

TMyDriver* GetMySQLDirectDriver() {
  return GetDriver(true, false);
}

TMyDriver* GetMySQLEmbeddedDriver() {
  return GetDriver(false, true);
}

// ---------------------------------------------------------------------------
// TMyConnection
// ---------------------------------------------------------------------------

TMyConnection::TMyConnection(int32_t AIdeVer) : TNxSQLConnection(AIdeVer) {}

TMyConnection::~TMyConnection() = default;

void TMyConnection::CreateConnection() {
  auto connection = std::make_unique<TMySQLConnection>();
  connection->SetProp(prConnectionTimeout, Variant(DefaultConnectTimeout));
  connection->SetProp(prEnableFMTBCD, Variant(true));
  // The handler captures this, so the server connection must not call it after this object is
  // gone. DoError decides there whether a failed call may reconnect.
  connection->SetOnError([this](Exception& E, bool& Fail, bool& Reconnect, int32_t Attempt) {
    DoError(E, Fail, Reconnect, Attempt);
  });
  FConnection = std::move(connection);
}

std::unique_ptr<TLumenoClient> TMyConnection::CreateLumenoClient() {
  return std::make_unique<TMyLumenoClient>();
}

void TMyConnection::SetMySQLAPIProp(bool ADirect, bool AEmbedded) {
  FDirect = ADirect;
  FEmbedded = AEmbedded;
}

TDBXResult TMyConnection::GetError(const Exception& E) {
  // The base runs first, so its own handling of the error takes place in each case; a refused
  // login then only changes the code returned.
  TDBXResult result = TNxSQLConnection::GetError(E);
  const auto* error = dynamic_cast<const EMyError*>(&E);
  if (error != nullptr && error->ErrorCode() == ER_ACCESS_DENIED_ERROR) result = DBXERR_INVALIDUSRPASS;
  return result;
}

void TMyConnection::DoError(Exception& E, bool& /*Fail*/, bool& Reconnect,
                            int32_t ReconnectAttempt) {
  // Both early returns leave Reconnect as the caller set it, so only MySQL errors with FReconnect
  // on are judged here.
  if (!FReconnect) return;
  const auto* error = dynamic_cast<const EMyError*>(&E);
  if (error == nullptr) return;
  const int32_t code = error->ErrorCode();
  // Reconnecting is limited to a lost server and to attempt numbers below 3. It is refused inside
  // a transaction, because a new session would not hold the work already done in the old one.
  Reconnect = !FInConnectError && ReconnectAttempt < 3 &&
              (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST) &&
              !FConnection->GetInternalTransaction()->GetInTransaction();
}

TDBXResult TMyConnection::connect(const std::u16string& ServerName, const std::u16string& UserName,
                                  const std::u16string& Password) {
  TMySQLConnection& mysql = MySQLConnection();
  std::u16string host;
  TDBXResult result = Guarded([&] {
    // A "Custom String" that failed to parse blocks the connect here, before any property is set.
    if (!FCustomStringError.empty()) throw Exception(FCustomStringError);
    // With a host name option set, ServerName is the database. Otherwise it is split at the first
    // slash: "srv/shop" gives host "srv" and database "shop". Without a slash the whole text is
    // the host, and prDatabase is left as it was.
    if (!FHostName.empty()) {
      host = FHostName;
      mysql.SetProp(prDatabase, Variant(ServerName));
    } else if (size_t slash = ServerName.find(u'/'); slash != std::u16string::npos) {
      host = ServerName.substr(0, slash);
      mysql.SetProp(prDatabase, Variant(ServerName.substr(slash + 1)));
    } else {
      host = ServerName;
    }
    // These values wait in fields until now, so the options can be set in any order before
    // connecting, and a change made afterwards takes effect only at the next connect.
    mysql.SetProp(prPort, Variant(FPort));
    mysql.SetProp(prEmbedded, Variant(FEmbedded));
    mysql.SetProp(prDirect, Variant(FDirect));
    mysql.SetProp(prCompress, Variant(FCompress));
    mysql.SetProp(prProtocol, Variant(static_cast<int32_t>(FProtocol)));
    mysql.SetProp(prIPVersion, Variant(static_cast<int32_t>(FIPVersion)));
    mysql.SetProp(prEmbParams, Variant(FEmbParams));
    mysql.SetProp(prInteractive, Variant(FInteractive));
  });
  if (result != DBXERR_NONE) return result;
  return TNxSQLConnection::connect(host, UserName, Password);
}

TDBXResult TMyConnection::disconnect() {
  TDBXResult result = TNxSQLConnection::disconnect();
  // The host is forgotten even when the base reports a failure, so the next connect reads
  // ServerName as a host unless coHostName is set again. FPort is kept.
  FHostName.clear();
  return result;
}

TDBXResult TMyConnection::SetOption(int32_t eConnectOption, int64_t lValue) {
  TMySQLConnection& mysql = MySQLConnection();
  switch (eConnectOption) {
    case coTransIsolation: {
      // Only the low byte of the option counts. The custom level is refused with a result code,
      // while anything above it is reported as a failed assertion.
      const uint8_t level = static_cast<uint8_t>(lValue);
      if (level == xilCUSTOM) return DBXERR_INVALIDISOLATIONLEVEL;
      if (level > xilCUSTOM)
        AssertFailed(Format(SInvalidDBXIsoLevel, level), SDbxqelUnit, ConvertIsoLevelLine);
      mysql.GetInternalTransaction()->SetProp(
          prIsolationLevel, Variant(static_cast<int32_t>(FromDBXIsoLevel(level, ilReadCommitted))));
      break;
    }
    case coHostName: {
      FHostName = OptionText(lValue);
      const size_t colon = FHostName.find(u':');
      int32_t port = 0;
      // "db1:3307" becomes host "db1" and port 3307. If the text after the first colon is not a
      // number, the host stays whole and the port unchanged, so "::1" survives as an address. This
      // and coServerPort write the same field, and the later call wins.
      if (colon != std::u16string::npos && TryStrToInt(FHostName.substr(colon + 1), port)) {
        FHostName.resize(colon);
        FPort = port;
      }
      break;
    }
    case coServerCharSet:
    case coCharset:
      mysql.SetProp(prCharset, Variant(OptionText(lValue)));
      break;
    case coServerPort:
      FPort = StrToInt(OptionText(lValue));
      break;
    case coCustomString:
      // Cleared first, so a text that parses lifts the block left by an earlier bad one. Pairs are
      // applied while parsing, so those ahead of a faulty pair stay in effect.
      FCustomStringError.clear();
      try {
        ParseIniString(OptionText(lValue));
      } catch (const Exception& E) {
        // Kept until the next "Custom String": a connect never goes on
        // without what the text asked for.
        FCustomStringError = E.Message();
        TNxSQLConnection::GetError(E);
        return DBXERR_INVALIDPARAM;
      }
      break;
    case coConnectionTimeout:
      mysql.SetProp(prConnectionTimeout, Variant(static_cast<int32_t>(lValue)));
      FManualTimeout = true;
      break;
    case coIPVersion:
      FIPVersion = IPVersionOf(OptionText(lValue));
      break;
    case coBCDPrecision: {
      // The text is a precision with an optional scale, capped at 14 and 4: "20,6" gives 14 and 4,
      // "10" gives 10 and 0, and an empty text resets both to 0.
      const std::u16string text = OptionText(lValue);
      if (text.empty()) {
        FBCDPrecision = 0;
        FBCDScale = 0;
      } else if (const size_t comma = text.find(u','); comma == std::u16string::npos) {
        FBCDPrecision = StrToInt(Trim(text));
        FBCDScale = 0;
      } else {
        FBCDPrecision = StrToInt(Trim(text.substr(0, comma)));
        FBCDScale = StrToInt(Trim(text.substr(comma + 1)));
      }
      if (FBCDPrecision > 14) FBCDPrecision = 14;
      if (FBCDScale > 4) FBCDScale = 4;
      break;
    }
    case coUseUnicode:
      mysql.SetProp(prUseUnicode, Variant(lValue != 0));
      break;
    case coEnableBoolean:
      // Only the low byte is tested, unlike coUseUnicode, which looks at the whole value.
      FEnableBoolean = static_cast<uint8_t>(lValue) != 0;
      break;
    case coSSLCACert:
      mysql.SetProp(prSSLCA, Variant(OptionText(lValue)));
      break;
    case coSSLCert:
      mysql.SetProp(prSSLCert, Variant(OptionText(lValue)));
      break;
    case coSSLKey:
      mysql.SetProp(prSSLKey, Variant(OptionText(lValue)));
      break;
    case coSSLCipherList:
      mysql.SetProp(prSSLCipher, Variant(OptionText(lValue)));
      break;
    default:
      return TNxSQLConnection::SetOption(eConnectOption, lValue);
  }
  return DBXERR_NONE;
}

TDBXResult TMyConnection::GetOption(int32_t eDOption, char16_t* Value, int32_t MaxLength,
                                    int32_t& Length) {
  if (eDOption != coUseUnicode) return TNxSQLConnection::GetOption(eDOption, Value, MaxLength, Length);
  return Guarded([&] {
    Variant useUnicode;
    // Read back from the server connection, since the setting has no field in this class, and
    // returned as the word "true" or "false".
    FConnection->GetProp(prUseUnicode, useUnicode);
    Length = CopyOptionText(useUnicode.AsBoolean() ? u"true" : u"false", Value, MaxLength);
  });
}

// Applies the requested level to one start only. The present level is saved in FOldIsoLevel and
// AfterStartTransaction puts it back: on a read committed connection, a repeatable read request
// starts at repeatable read, and the property then returns to read committed. The two calls must
// come as a pair around the start.
void TMyConnection::BeforeStartTransaction(TTransactionDesc& TransDesc) {
  const TNxIsolationLevel level = FromDBXIsoLevel(TransDesc.IsolationLevel, FOldIsoLevel);
  TNxTransaction& transaction = *FConnection->GetInternalTransaction();
  Variant current;
  transaction.GetProp(prIsolationLevel, current);
  FOldIsoLevel = static_cast<TNxIsolationLevel>(current.AsInteger());
  transaction.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(level)));
}

void TMyConnection::AfterStartTransaction(TTransactionDesc& /*TransDesc*/) {
  // Without this the level of one transaction would carry over to the next.
  FConnection->GetInternalTransaction()->SetProp(prIsolationLevel,
                                                 Variant(static_cast<int32_t>(FOldIsoLevel)));
}

// ---------------------------------------------------------------------------
// "Custom String"
// ---------------------------------------------------------------------------

void TMyConnection::ParseIniString(std::u16string_view S) {
  // Reads name=value pairs parted by ";" and passes each to ProcessParam as soon as it is
  // complete. In Compress=true;SSLKey="a b" the first "=" is at 8, the value runs from 9 to the
  // ";" at 13, and the next round starts at 14. A name given twice is applied twice, so the last
  // one stands.
  const size_t len = S.size();
  std::u16string name;
  size_t pos = 0;
  // One remaining character cannot hold a pair, so a single blank after the last ";" ends the loop
  // quietly.
  while (pos + 1 < len) {
    size_t start = 0;
    if (const size_t eq = S.find(u'=', pos); eq != std::u16string_view::npos) {
      name = Trim(S.substr(pos, eq - pos));
      if (name.empty()) throw Exception(SParamNameMissing);
      start = eq + 1;
    }
    // Without a further "=" the previous name stays and the value is read
    // from the start of the text.
    bool quoted = false, visible = false, blankAfterVisible = false;
    size_t i = start;
    for (; i < len; ++i) {
      const char16_t c = S[i];
      if (c == u'"') {
        // An opening quote after a gap would begin a second word, as in a "b", so it is refused.
        if (!quoted && blankAfterVisible) throw Exception(SInvalidNonQuotedValue);
        quoted = !quoted;
        visible = true;
        blankAfterVisible = false;
        continue;
      }
      // Inside quotes no character is checked, which lets a quoted value hold blanks, ";" and "=".
      if (quoted) continue;
      if (c == u';') break;
      if (c <= u' ') {
        // Blanks before the value do not count. Blanks after it are allowed only if nothing but
        // ";" or the end follows, so "tr ue" fails at the "u".
        blankAfterVisible = blankAfterVisible || visible;
        continue;
      }
      if (blankAfterVisible || !AllowedUnquoted(c)) throw Exception(SInvalidNonQuotedValue);
      visible = true;
    }
    std::u16string value(Trim(S.substr(start, i - start)));
    // Tested before the quotes are removed: Compress=; is an error, but a pair of quotes with
    // nothing between them passes on an empty value.
    if (value.empty()) throw Exception(SParamValueMissing);
    // The size test keeps a lone quote character from being matched as both ends.
    if (value.size() > 1 && value.front() == u'"' && value.back() == u'"')
      value = std::u16string(Trim(std::u16string_view(value).substr(1, value.size() - 2)));
    ProcessParam(name, value);
    // Always forward, also when the value was read from the start.
    pos = std::max(i + 1, pos + 1);
  }
}

void TMyConnection::ProcessParam(const std::u16string& Name, const std::u16string& Value) {
  TMySQLConnection& mysql = MySQLConnection();
  // Names match in any letter case.
  auto is = [&](std::u16string_view key) { return CompareText(Name, key) == 0; };
  // Builds the exception and leaves the throw to the caller. The converted strings are temporaries
  // that live until Format has returned, so their c_str() pointers stay valid.
  auto badValue = [&]() {
    return Exception(Format(SBadParamValue, Ansi(Name).c_str(), Ansi(Value).c_str()));
  };
  // A value that does not parse names its pair.
  auto boolean = [&]() {
    bool result = false;
    if (!TryStrToBool(Value, result)) throw badValue();
    return result;
  };
  if (is(u"IPVersion")) {
    // Checked here because IPVersionOf turns unknown text into IPv4. The coIPVersion option does
    // without this check and accepts such text.
    if (CompareText(Value, u"IPv4") != 0 && CompareText(Value, u"IPv6") != 0 &&
        CompareText(Value, u"IPBoth") != 0)
      throw badValue();
    FIPVersion = IPVersionOf(Value);
  } else if (is(u"Compress")) {
    // Stored in a field and passed on by connect, while the SSL settings below go to the server
    // connection at once.
    FCompress = boolean();
  } else if (is(u"Interactive")) {
    FInteractive = boolean();
  } else if (is(u"SSLCACert")) {
    mysql.SetProp(prSSLCA, Variant(Value));
  } else if (is(u"SSLCert")) {
    mysql.SetProp(prSSLCert, Variant(Value));
  } else if (is(u"SSLKey")) {
    mysql.SetProp(prSSLKey, Variant(Value));
  } else if (is(u"SSLCipherList")) {
    mysql.SetProp(prSSLCipher, Variant(Value));
  } else if (is(u"SSLIgnoreServerCertificateValidity")) {
    mysql.SetProp(prSSLIgnoreServerCertificateValidity, Variant(boolean()));
  } else if (is(u"SSLIgnoreServerCertificateConstraints")) {
    mysql.SetProp(prSSLIgnoreServerCertificateConstraints, Variant(boolean()));
  } else if (is(u"SSLTrustServerCertificate")) {
    mysql.SetProp(prSSLTrustServerCertificate, Variant(boolean()));
  } else if (is(u"Protocol")) {
    // The position found is cast straight to TMyProtocol, so this order must match the enum's
    // values. "TCP" is lowered to "tcp" and gives 1.
    static constexpr std::u16string_view protocols[] = {u"default", u"tcp", u"pipe", u"memory",
                                                        u"ssl"};
    const std::u16string lower = LowerCase(Value);
    int32_t i = 0;
    while (i < 5 && lower != protocols[i]) ++i;
    if (i == 5) throw badValue();
    FProtocol = static_cast<TMyProtocol>(i);
  } else if (is(u"SecureAuth")) {
    mysql.SetProp(prSecureAuth, Variant(boolean()));
  } else if (is(u"GetServerPublicKey")) {
    mysql.SetProp(prGetServerPublicKey, Variant(boolean()));
  } else if (is(u"ServerPublicKey")) {
    mysql.SetProp(prServerPublicKey, Variant(Value));
  } else if (is(u"EnableClearTextPlugin")) {
    mysql.SetProp(prEnableClearTextPlugin, Variant(boolean()));
  } else if (is(u"Params")) {
    FEmbParams = Value;
  } else {
    // An unknown name is an error rather than being skipped; SetOption turns the exception into
    // DBXERR_INVALIDPARAM and keeps its message for connect.
    throw Exception(Format(SParamNameUnknown, Ansi(Name).c_str()));
  }
}

}  // namespace nx

// ---------------------------------------------------------------------------
// Entry functions
// ---------------------------------------------------------------------------

extern "C" int32_t getSQLDriverMySQL(const char16_t* VendorLib, const char16_t* ResourceFile,
                                     void** Driver) {
  using namespace nx;
  // Picks the driver by the library's file name alone: "C:\lib\X.DLL" is compared as "x.dll". The
  // colon among the separators also covers a drive without a backslash. Only this side is lowered,
  // so SEmbeddedVendorLib has to be in lower case to match. A null name is treated as empty.
  std::u16string_view lib = VendorLib != nullptr ? std::u16string_view(VendorLib) : u"";
  const size_t sep = lib.find_last_of(u"\\/:");
  if (sep != std::u16string_view::npos) lib.remove_prefix(sep + 1);
  if (LowerCase(Trim(lib)) == SEmbeddedVendorLib)
    return getSQLDriverMySQLEmbedded(VendorLib, ResourceFile, Driver);
  return HandOut(GetMySQLDriver(), Driver);
}

// The arguments are ignored because the function called already fixes the mode. Repeated calls
// give the same driver for as long as it stays registered.
extern "C" int32_t getSQLDriverMySQLDirect(const char16_t* /*VendorLib*/,
                                           const char16_t* /*ResourceFile*/, void** Driver) {
  return nx::HandOut(nx::GetMySQLDirectDriver(), Driver);
}

extern "C" int32_t getSQLDriverMySQLEmbedded(const char16_t* /*VendorLib*/,
                                             const char16_t* /*ResourceFile*/, void** Driver) {
  return nx::HandOut(nx::GetMySQLEmbeddedDriver(), Driver);
}
