// The connection-option table and its value converters.
#include "dbx/DriverOptions.h"

#include <initializer_list>

#include "platform/SysUtils.h"

namespace nx {

namespace {

// Value's index in Names, or Default when it is none of them.
int32_t IndexOfText(std::u16string_view Value, std::initializer_list<std::u16string_view> Names,
                    int32_t Default) {
  // The comparison below is exact, so a text in Names that holds a capital A-Z could never match.
  // With the isolation list "DirtyRead" becomes "dirtyread" and gives 1, while " dirtyread" with
  // its leading space gives Default.
  const std::u16string lower = LowerCase(Value);  // A-Z only
  int32_t i = 0;
  for (std::u16string_view name : Names) {
    if (lower == name) return i;
    ++i;
  }
  return Default;
}

// Copies the static rows, in their order, into the vector that ConvertOption walks. Ids are
// neither sorted nor unique ("CommandTimeout" and "Command Timeout" both carry 306), so an id
// cannot serve as an index into the table.
TOptionTable BuildSupportOptions() {
  struct Row {
    const char16_t* Name;
    int32_t Id;
    TOptionType Type;
  };
  // Rows whose name, id and type are all the converter needs.
  static const Row rows[] = {
      {u"HostName", 10, otString},
      {u"RoleName", 3, otString},
      {u"WaitOnLocks", 4, otBoolean},
      {u"CommitRetain", 5, otBoolean},
      {u"AutoCommit", 0, otBoolean},
      {u"BlockingMode", 1, otBoolean},
      {u"ServerCharSet", 15, otString},
      {u"TransIsolation", 6, otCustom},
      {u"SqlDialect", 16, otInteger},
      {u"OS Authentication", 20, otBoolean},
      {u"Server Port", 23, otString},
      {u"Multiple Transaction", 22, otBoolean},
      {u"Trim Char", 25, otBoolean},
      {u"Custom String", 31, otString},
      {u"Connection Timeout", 32, otInteger},
      {u"VendorLib", 104, otString},
      {u"VendorLibOSx", 105, otString},
      {u"LongStrings", 101, otBoolean},
      {u"EnableBCD", 102, otBoolean},
      {u"Reconnect", 106, otBoolean},
      {u"LumenoHost", 107, otString},
      {u"LumenoPort", 108, otInteger},
      {u"EnableLargeint", 109, otBoolean},
      {u"IPVersion", 110, otString},
      {u"InternalName", 201, otString},
      {u"UseQuoteChar", 202, otBoolean},
      {u"FetchAll", 301, otBoolean},
      {u"CharLength", 203, otInteger},
      {u"Prepared", 302, otBoolean},
      {u"ParamPrefix", 303, otBoolean},
      {u"TrimFixedChar", 103, otBoolean},
      {u"TrimVarChar", 111, otBoolean},
      {u"Charset", 204, otString},
      {u"IntegerPrecision", 205, otInteger},
      {u"SmallIntPrecision", 206, otInteger},
      {u"FloatPrecision", 207, otInteger},
      {u"BCDPrecision", 208, otString},
      {u"UnknownNumberScale", 217, otInteger},
      {u"EnableBoolean", 304, otBoolean},
      {u"UseUnicode", 209, otBoolean},
      {u"UseUnicodeMemo", 210, otBoolean},
      {u"UnicodeEnvironment", 211, otBoolean},
      {u"UseDateParams", 212, otBoolean},
      {u"ClobAsWideMemo", 213, otBoolean},
      {u"UnicodeClobParams", 214, otBoolean},
      {u"HomeName", 215, otString},
      {u"UnicodeAsNational", 216, otBoolean},
      {u"CommandTimeout", 306, otInteger},
      {u"Command Timeout", 306, otInteger},
      {u"RequiredFields", 307, otString},
      {u"OptimizedNumerics", 401, otBoolean},
      {u"BooleanDomainFields", 402, otBoolean},
      {u"LockTimeout", 403, otInteger},
      {u"ForceUsingDefaultPort", 404, otBoolean},
      {u"ForceUnloadClientLibrary", 405, otBoolean},
      {u"WireCompression", 406, otBoolean},
      {u"UseSSL", 407, otBoolean},
      {u"SSLServerPublicFile", 408, otString},
      {u"SSLServerPublicPath", 409, otString},
      {u"SSLClientCertFile", 410, otString},
      {u"SSLClientPassPhraseFile", 411, otString},
      {u"SSLClientPassPhrase", 412, otString},
      {u"SchemaName", 28, otString},
      {u"OIDAsLargeObject", 501, otBoolean},
      {u"ExtendedFieldsInfo", 502, otBoolean},
      {u"UnknownAsString", 503, otBoolean},
      {u"SSLMode", 504, otString},
      {u"SSLCACert", 505, otString},
      {u"SSLCert", 506, otString},
      {u"SSLKey", 507, otString},
      {u"SSLCipherList", 508, otString},
      {u"UnpreparedExecute", 509, otBoolean},
      {u"DetectParamTypes", 510, otBoolean},
      {u"CursorWithHold", 511, otBoolean},
      {u"SkipTransError", 512, otBoolean},
      {u"ProtocolVersion", 513, otString},
      {u"ApplicationName", 514, otString},
      {u"UuidWithBraces", 515, otBoolean},
      {u"MultipleConnections", 516, otBoolean},
      {u"ASCIIDataBase", 601, otBoolean},
      {u"BusyTimeout", 602, otInteger},
      {u"EnableSharedCache", 603, otBoolean},
      {u"EncryptionKey", 604, otString},
      {u"NewEncryptionKey", 605, otString},
      {u"ReadUncommitted", 606, otBoolean},
      {u"DeferredBlobRead", 607, otBoolean},
      {u"DeferredArrayRead", 608, otBoolean},
      {u"Direct", 609, otBoolean},
      {u"ForceCreateDatabase", 610, otBoolean},
      {u"EncryptionAlgorithm", 611, otCustom},
      {u"ForeignKeys", 612, otBoolean},
      {u"DateFormat", 613, otString},
      {u"TimeFormat", 614, otString},
      {u"EnableLoadExtension", 615, otBoolean},
      {u"NullForZeroNativeDate", 112, otBoolean},
      {u"AttachDBFileName", 311, otString},
      {u"UseDescribeParams", 312, otBoolean},
      {u"LockingMode", 616, otCustom},
      {u"Synchronous", 617, otCustom},
      {u"JournalMode", 618, otCustom},
      {u"IntegerAsLargeInt", 619, otBoolean},
      {u"MultipleActiveResultSets", 313, otBoolean},
      {u"MultiSubnetFailover", 314, otBoolean},
      {u"ApplicationIntent", 315, otString},
      {u"MSAuthentication", 316, otString},
  };
  TOptionTable table;
  table.reserve(std::size(rows));
  for (const Row& r : rows) {
    TConvertValueFunc convert = nullptr;
    // The five ids here are exactly the rows of type otCustom. ConvertOption calls the converter
    // of such a row without a null check, so a new otCustom row needs its own case; rows of other
    // types keep the null pointer, which is not read for them.
    switch (r.Id) {
      case 6: convert = IsolationValueConvertFunc; break;
      case 611: convert = EncryptionAlgorithmValueConvertFunc; break;
      case 616: convert = LockingModeConvertFunc; break;
      case 617: convert = SynchronousConvertFunc; break;
      case 618: convert = JournalModeConvertFunc; break;
      default: break;
    }
    // Only the isolation row matches partially, so a name with a prefix, such as "MySQL
    // TransIsolation", still finds id 6. Making another row partial would let it capture longer
    // names that belong to rows further down.
    table.emplace_back(r.Name, TOption(r.Type, r.Id, r.Id == coTransIsolation, convert));
  }
  return table;
}

// The table exists from library load on, so that no lookup builds it.
[[maybe_unused]] const TOptionTable& LoadedSupportOptions = SupportOptions();

}  // namespace

// The position in the list is not the level's number: "snapshot" is found at 2 but its level is 4,
// and "dirtyread" at 1 is level 2. The switch does that mapping, so the list and the cases have to
// change together. The text "readcommitted" is not listed and arrives at its level through the
// default.
Variant IsolationValueConvertFunc(std::u16string_view Value) {
  // The framework's levels: read committed unless the text names another.
  switch (IndexOfText(Value, {u"repeatableread", u"dirtyread", u"snapshot"}, -1)) {
    case 0: return Variant(int32_t{xilREPEATABLEREAD});
    case 1: return Variant(int32_t{xilDIRTYREAD});
    case 2: return Variant(int32_t{xilSNAPSHOT});
    default: return Variant(int32_t{xilREADCOMMITTED});
  }
}

// The result is the position in the list, so reordering the names changes the values: "AES256"
// gives 4. An unlisted or empty text gives 7, one past the last position, and so stays distinct
// from every listed name.
Variant EncryptionAlgorithmValueConvertFunc(std::u16string_view Value) {
  return Variant(IndexOfText(
      Value, {u"tripledes", u"blowfish", u"aes128", u"aes192", u"aes256", u"cast128", u"rc4"}, 7));
}

Variant LockingModeConvertFunc(std::u16string_view Value) {
  // Only "normal" gives 0; any other text, the empty one included, gives 1.
  return Variant(IndexOfText(Value, {u"normal"}, 1));
}

Variant SynchronousConvertFunc(std::u16string_view Value) {
  // The positions run from 0 for "off" to 3 for "extra". The default is also 0, so a misspelt text
  // cannot be told from "off" in the result.
  return Variant(IndexOfText(Value, {u"off", u"normal", u"full", u"extra"}, 0));
}

Variant JournalModeConvertFunc(std::u16string_view Value) {
  // "WAL" gives 4 and "off" gives 5. The default 6 lies outside the list, so an unknown text is
  // not mistaken for "off".
  return Variant(
      IndexOfText(Value, {u"delete", u"truncate", u"persist", u"memory", u"wal", u"off"}, 6));
}

const TOptionTable& SupportOptions() {
  // A function-local static is built by the first caller while other threads wait for it. It also
  // makes the call valid during static initialisation, where LoadedSupportOptions makes it.
  static const TOptionTable table = BuildSupportOptions();
  return table;
}

// Walks the table from the top and stops at the first match, then converts by that row's type. For
// "commandtimeout" with " 30 " the row "CommandTimeout" matches without regard to case, giving id
// 306 and the integer 30. An unknown name leaves the initial result: not found, id 0, byte 0.
TConvertedOption ConvertOption(std::u16string_view Name, std::u16string_view Value) {
  TConvertedOption result;
  result.Value = Variant(uint8_t{0});
  for (const auto& [rowName, option] : SupportOptions()) {
    // The containment test runs from Name to rowName: the given name may be longer than the row's,
    // not shorter. An empty Name matches nothing, as no row has an empty name.
    const bool found = (option.PartialCompare && Name.find(rowName) != std::u16string_view::npos) ||
                       CompareText(Name, rowName) == 0;
    if (!found) continue;
    result.Found = true;
    result.OptionID = option.OptionID;
    switch (option.OptionType) {
      case otString:
        result.Value = Variant(Value);
        break;
      case otInteger:
        result.Value = Variant(StrToInt(Trim(Value)));
        break;
      case otBoolean:
        // Only "true", in any case and with surrounding blanks, gives 1. Texts such as "1", "yes"
        // or an empty one give 0 and raise no error.
        result.Value = Variant(int32_t{UpperCase(Trim(Value)) == u"TRUE" ? 1 : 0});
        break;
      case otCustom:
        result.Value = option.ConvertValueFunc(Value);
        break;
    }
    // The breaks inside the switch leave only the switch; this one ends the walk, so that a later
    // row cannot overwrite the first match.
    break;
  }
  return result;
}

// The text is not copied: the result points into Value, which has to stay alive until the receiver
// has read it through OptionText.
int64_t OptionArgument(const Variant& Value) {
  if (VarType(Value) == varUString) return static_cast<int64_t>(reinterpret_cast<intptr_t>(Value.DataPtr()));
  return Value.AsInt64();
}

std::u16string OptionText(int64_t Value) {
  const auto* text = reinterpret_cast<const char16_t*>(static_cast<intptr_t>(Value));
  // The copy makes the result independent of the variant behind the address, and it ends at the
  // first zero character. Any value but 0 is read as an address, so the argument of an integer or
  // boolean row must not be passed here.
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace nx
