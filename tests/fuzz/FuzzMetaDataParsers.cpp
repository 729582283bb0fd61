// Fuzz target: the metadata reader's parsers over texts a server returns
// (type texts of SHOW COLUMNS, CREATE PROCEDURE and CREATE FUNCTION texts,
// CREATE TABLE texts). Every parse must end, and the foreign-key search must
// move forward.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package/DbxKorvelMySqlMetaDataReader.h"
#include "platform/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  using Reader = TDBXKorvelMySqlCustomMetaDataReader;
  const std::u16string text =
      AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(data), size));
  TDBXKorvelMySqlMetaDataReader reader;
  try {
    Reader::TMySqlColumnType type;
    reader.ParseType(text, type);
  } catch (const EConvertError&) {
    // a length beyond 32 bits
  }
  for (const char16_t* kind : {u"PROCEDURE", u"FUNCTION"}) {
    Reader::TMySqlParameters params;
    try {
      reader.ParseProcedure(text, kind, params);
    } catch (const EConvertError&) {
    }
    if (params.size() > text.size() + 1) std::abort();
  }
  reader.ParseProcedureDefiner(text);
  Reader::TMySqlForeignKey key;
  int32_t at = 0;
  for (int32_t keys = 0; (at = reader.ParseCreateTableForNextForeignKey(text, at, key)) >= 0;
       ++keys) {
    if (at > static_cast<int32_t>(text.size()) || keys > static_cast<int32_t>(text.size()))
      std::abort();
    if (key.FConstraintName.empty() && key.FKeyColumns.empty()) std::abort();
  }
  return 0;
}
