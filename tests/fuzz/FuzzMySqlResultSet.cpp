// Fuzz target: column definitions, text rows and binary rows of a result
// set, and the reply to a prepare, as a peer sends them. Every offset and
// length handed out must lie inside the row.
#include <cstdint>
#include <vector>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlStmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  const std::span<const uint8_t> payload(data, size);
  for (int form = 0; form < 3; ++form) {
    try {
      DecodeFieldInfo(payload, form == 0, form == 1);
    } catch (const EMySqlException&) {
    } catch (const ArgumentException&) {
    }
  }
  // Binary rows of columns of every size class: 1, 2, 4, 8 bytes and
  // length-prefixed.
  TMySqlFieldInfos fields(9);
  const TMySqlFieldType types[] = {FIELD_TYPE_TINY,   FIELD_TYPE_SHORT,      FIELD_TYPE_LONG,
                                   FIELD_TYPE_DOUBLE, FIELD_TYPE_VAR_STRING, FIELD_TYPE_INT24,
                                   FIELD_TYPE_BLOB,   FIELD_TYPE_LONGLONG,   FIELD_TYPE_DATETIME};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].MyType = types[i];
  std::vector<int8_t> widths;
  for (const TMySqlFieldInfo& f : fields) widths.push_back(BinaryWidth(f.MyType));
  // A binary row decodes the same by the descriptions and by the table of
  // sizes a result keeps: the same places, or a refusal by both.
  for (const int32_t columns : {1, 3, 7, 9}) {
    TMySqlBinds byField(columns), byWidth(columns);
    bool fieldRefused = false, widthRefused = false;
    try {
      DecodeBinaryRow(payload, fields, byField);
    } catch (const EMySqlException&) {
      fieldRefused = true;
    }
    try {
      DecodeBinaryRow(payload, widths, byWidth);
    } catch (const EMySqlException&) {
      widthRefused = true;
    }
    if (fieldRefused != widthRefused) __builtin_trap();
    if (!fieldRefused)
      for (int32_t i = 0; i < columns; ++i) {
        const TMySqlBind& a = byField.Items[static_cast<size_t>(i)];
        const TMySqlBind& b = byWidth.Items[static_cast<size_t>(i)];
        if (a.IsNull != b.IsNull || a.Offset != b.Offset || a.Length != b.Length) __builtin_trap();
      }
  }
  for (const int32_t columns : {1, 3, 7, 9}) {
    for (const bool binary : {false, true}) {
      TMySqlBinds binds(columns);
      try {
        if (binary) {
          DecodeBinaryRow(payload, fields, binds);
        } else {
          DecodeTextRow(payload, binds);
        }
        for (const TMySqlBind& b : binds.Items)
          if (b.Offset < 0 || b.Length < 0 || static_cast<size_t>(b.Offset) + b.Length > size)
            __builtin_trap();
      } catch (const EMySqlException&) {
      } catch (const ArgumentException&) {
      }
    }
  }
  try {
    const TMyPrepareOk ok = DecodePrepareOk(payload);
    if (ok.Columns < 0 || ok.Columns > 65535 || ok.Params < 0 || ok.Params > 65535) __builtin_trap();
  } catch (const EMySqlException&) {
  }
  return 0;
}
