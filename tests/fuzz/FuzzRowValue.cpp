// Fuzz target: one column value of a text row or of a server-prepared
// statement's binary row, read into a record slot of each kind of field.
// The first byte picks the field, the second the options; the rest is the
// value. Reading either succeeds or fails with the library's exception;
// nothing is read or written outside the value, the slot or the heap.
#include <cstdint>
#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"

namespace {

using namespace nx;

struct TSpec {
  uint16_t DataType;
  TMySqlFieldType MyType;
  int32_t Length;
  int32_t Scale;
  bool Fixed;
  bool Unsigned;
};

constexpr TSpec Specs[] = {
    {dcAnsiText, FIELD_TYPE_STRING, 5, 0, true, false},
    {dcAnsiTextRef, FIELD_TYPE_VAR_STRING, 5, 0, true, false},
    {dcWideText, FIELD_TYPE_STRING, 5, 0, true, false},
    {dcWideTextRef, FIELD_TYPE_VAR_STRING, 5, 0, false, false},
    {dcInt8, FIELD_TYPE_TINY, 4, 0, false, false},
    {dcUInt16, FIELD_TYPE_YEAR, 4, 0, false, true},
    {dcInt32, FIELD_TYPE_LONGLONG, 11, 0, false, false},
    {dcUInt32, FIELD_TYPE_LONG, 10, 0, false, true},
    {dcInt64, FIELD_TYPE_LONGLONG, 20, 0, false, false},
    {dcUInt64, FIELD_TYPE_LONGLONG, 20, 0, false, true},
    {dcBoolean, FIELD_TYPE_TINY, 1, 0, false, false},
    {dcInt64, FIELD_TYPE_BIT, 64, 0, false, true},
    {dcInt32, FIELD_TYPE_BIT, 20, 0, false, true},
    {dcDouble, FIELD_TYPE_DOUBLE, 22, 31, false, false},
    {dcDouble, FIELD_TYPE_FLOAT, 12, 31, false, false},
    {dcDouble, FIELD_TYPE_NEWDECIMAL, 10, 2, false, false},
    {dcCurrency, FIELD_TYPE_NEWDECIMAL, 10, 4, false, false},
    {dcFmtBcd, FIELD_TYPE_NEWDECIMAL, 30, 10, false, false},
    {dcFmtBcd, FIELD_TYPE_NEWDECIMAL, 64, 30, false, false},
    {dcDate, FIELD_TYPE_DATE, 10, 0, false, false},
    {dcTime, FIELD_TYPE_TIME, 10, 6, false, false},
    {dcDateTime, FIELD_TYPE_DATETIME, 26, 6, false, false},
    {dcDateTime, FIELD_TYPE_TIMESTAMP, 19, 0, false, false},
    {dcFixedBytes, FIELD_TYPE_STRING, 4, 0, true, false},
    {dcVarBytes, FIELD_TYPE_VAR_STRING, 4, 0, false, false},
    {dcVarBytesRef, FIELD_TYPE_VAR_STRING, 4, 0, false, false},
    {dcBlob, FIELD_TYPE_BLOB, 0, 0, false, false},
    {dcMemo, FIELD_TYPE_BLOB, 0, 0, false, false},
    {dcWideMemo, FIELD_TYPE_BLOB, 0, 0, false, false},
};

// One vendor-style row of one value.
class TRowApi : public TMySQLAPI {
 public:
  bool mysql_isservererror(PMYSQL) override { return true; }
  bool mysql_stmt_isservererror(PMYSQL_STMT) override { return true; }
  uint32_t mysql_num_fields(PMYSQL_RES) override { return 1; }
  TMyCULong* mysql_fetch_lengths(PMYSQL_RES) override { return &Len; }
  void _mysql_stmt_fetch_lengths(PMYSQL_ROW, TLenArr& L) override {
    L[0] = static_cast<int32_t>(Len);
  }
  const char* Value = nullptr;
  TMyCULong Len = 0;
};

class TField : public TMySQLFieldDesc {
 public:
  using TMySQLFieldDesc::TMySQLFieldDesc;
  void SetMy(TMySqlFieldType Type, bool Unsigned) {
    FMySQLType = Type;
    FIsUnsigned = Unsigned;
  }
};

class TRecordSet : public TMySQLRecordSet {
 public:
  TRecordSet(const TSpec& S, uint8_t Options, TRowApi& Api) {
    Init();
    FMySQLAPI = &Api;
    FUseUnicode = (Options & 2) != 0;
    FNullForZeroNativeDate = (Options & 8) != 0;
    FNullForZeroDate = (Options & 16) != 0;
    SetTrimFixedChar((Options & 4) != 0);
    SetPrepared((Options & 1) != 0);
    auto* f = new TField(&TMySQLRecordSet::StaticClass());
    f->SetName(u"f");
    f->SetDataType(S.DataType);
    f->SetLength(static_cast<uint16_t>(S.Length));
    f->SetScale(static_cast<uint16_t>(S.Scale));
    f->SetFixed(S.Fixed);
    f->SetMy(S.MyType, S.Unsigned);
    f->SetFieldNo(1);
    f->SetActualFieldNo(0);
    f->SetSize(GetSlotSize(S.DataType, S.Length));
    FFields->Add(f);
    InitRecordSize();
    CheckHasComplexFields();
    FNulls.assign(1, 0);
    FValueLens.assign(1, 0);
    Rec = AllocRecBuf();
    InitRecord(Rec);
  }
  ~TRecordSet() override {
    FreeComplexFields(Rec, true);
    FreeRecBuf(Rec);
  }
  void* Rec;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const TSpec& spec = Specs[data[0] % (sizeof Specs / sizeof Specs[0])];
  TRowApi api;
  TRecordSet rs(spec, data[1], api);
  // The value in a buffer of its own size: an overread is caught.
  std::vector<char> value(data + 2, data + size);
  const char* ptrs[1] = {value.empty() ? "" : value.data()};
  api.Len = value.size();
  try {
    rs.GetDataFromRow(rs.Rec, ptrs);
  } catch (const Exception&) {
    // Values that are not of the field's kind are reported.
  }
  return 0;
}
