// The connection-option table: the names of the connection properties the
// framework hands over, each with its option id and the way its value text
// becomes a typed value. The table is shared with the drivers for other
// servers: a MySQL connection acts on some of its rows and ignores the rest.
//
// The table is built once, before the first lookup, and is read-only
// afterwards: lookups from any thread need no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Variants.h"

namespace nx {

// How a value text is converted.
enum TOptionType : uint8_t { otString = 0, otInteger = 1, otBoolean = 2, otCustom = 3 };

// A converter of a value text into an integer variant (rows of type
// otCustom only).
using TConvertValueFunc = Variant (*)(std::u16string_view Value);

// One row of the table.
class TOption {
 public:
  TOption(TOptionType AOptionType, int32_t AOptionID, bool APartialCompare,
          TConvertValueFunc AConvertValueFunc)
      : OptionType(AOptionType),
        OptionID(AOptionID),
        PartialCompare(APartialCompare),
        ConvertValueFunc(AConvertValueFunc) {}

  TOptionType OptionType;
  int32_t OptionID;
  // The row also matches every name that contains the row's name
  // (case-sensitive).
  bool PartialCompare;
  TConvertValueFunc ConvertValueFunc;
};

// Option ids (below 100 the framework's own numbering).
constexpr int32_t coAutoCommit = 0;
constexpr int32_t coTransIsolation = 6;
constexpr int32_t coServerVersion = 8;
constexpr int32_t coTraceCallback = 9;
constexpr int32_t coHostName = 10;
constexpr int32_t coDatabase = 11;
constexpr int32_t coTraceCallbackHandle = 12;
constexpr int32_t coServerCharSet = 15;
constexpr int32_t coServerPort = 23;
constexpr int32_t coTrimChar = 25;
constexpr int32_t coSchemaName = 28;
constexpr int32_t coCustomString = 31;
constexpr int32_t coConnectionTimeout = 32;
constexpr int32_t coLongStrings = 101;
constexpr int32_t coEnableBCD = 102;
constexpr int32_t coTrimFixedChar = 103;
constexpr int32_t coVendorLib = 104;
constexpr int32_t coReconnect = 106;
constexpr int32_t coLumenoHost = 107;
constexpr int32_t coLumenoPort = 108;
constexpr int32_t coEnableLargeint = 109;
constexpr int32_t coIPVersion = 110;
constexpr int32_t coTrimVarChar = 111;
constexpr int32_t coNullForZeroNativeDate = 112;
constexpr int32_t coUseQuoteChar = 202;
constexpr int32_t coCharset = 204;
constexpr int32_t coBCDPrecision = 208;
constexpr int32_t coUseUnicode = 209;
constexpr int32_t coUseUnicodeMemo = 210;
constexpr int32_t coFetchAll = 301;
constexpr int32_t coPrepared = 302;
constexpr int32_t coParamPrefix = 303;
constexpr int32_t coEnableBoolean = 304;
constexpr int32_t coIsSQLAzureEdition = 310;
constexpr int32_t coSSLCACert = 505;
constexpr int32_t coSSLCert = 506;
constexpr int32_t coSSLKey = 507;
constexpr int32_t coSSLCipherList = 508;
constexpr int32_t coDirect = 609;

// The framework's isolation levels.
enum TTransIsolationLevel : uint8_t {
  xilREADCOMMITTED = 0,
  xilREPEATABLEREAD = 1,
  xilDIRTYREAD = 2,
  xilCUSTOM = 3,
  xilSNAPSHOT = 4
};

// The converters of the otCustom rows. Each lower-cases A-Z and compares
// the whole text (no trimming); a text it does not list gives its default.
Variant IsolationValueConvertFunc(std::u16string_view Value);
Variant EncryptionAlgorithmValueConvertFunc(std::u16string_view Value);
Variant LockingModeConvertFunc(std::u16string_view Value);
Variant SynchronousConvertFunc(std::u16string_view Value);
Variant JournalModeConvertFunc(std::u16string_view Value);

// The rows in lookup order.
using TOptionTable = std::vector<std::pair<std::u16string, TOption>>;
const TOptionTable& SupportOptions();

// The result of a lookup. Found tells a row with id 0 ("AutoCommit") apart
// from a name the table does not hold (id 0, value the byte 0).
struct TConvertedOption {
  bool Found = false;
  int32_t OptionID = 0;
  Variant Value;
};

// The row of Name (the first in table order whose name Name contains, for a
// partial-match row, or equals ignoring the case of A-Z) and Value converted
// by the row's type. A string row gives the text itself; an integer row that
// is no integer raises EConvertError.
TConvertedOption ConvertOption(std::u16string_view Name, std::u16string_view Value);

// The 64-bit form in which a converted value reaches a connection's option
// entry: a UTF-16 text variant gives the address of its zero-terminated UTF-16
// text (valid while Value is unchanged), any other value its integer.
int64_t OptionArgument(const Variant& Value);

// The zero-terminated UTF-16 text an option argument of a string row points
// to (empty for 0).
std::u16string OptionText(int64_t Value);

}  // namespace nx
