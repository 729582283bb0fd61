// Parameter binding of the vendor libraries: a command's parameter values
// bound to a server-prepared statement through the library's bind records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "core/MemData.h"
#include "core/NxAccess.h"
#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlApi.h"
#include "platform/Utf8.h"

namespace nx {

namespace {

// Lines named by the assertion failures of the binding.
constexpr int ReserveTypeLine = 1754;
constexpr int NilBlobLine = 1800;
constexpr int StoreTypeLine = 1879;
constexpr int ParamCountLine = 1902;

// Bytes reserved for the decimal text of a currency and of an FMT BCD value
// (terminating zero included).
constexpr uint32_t CurrencyTextSize = 26;
constexpr uint32_t FmtBcdTextSize = 78;
// The widest UTF-8 form of one UTF-16 unit.
constexpr uint32_t Utf8BytesPerUnit = 3;

// Where an empty value points.
uint8_t EmptyValue = 0;

[[noreturn]] void AssertAt(const std::string& message, int line) {
  AssertFailed(message, SMySqlApiSource, line);
}

[[noreturn]] void InvalidType(uint16_t dataType, int line) {
  AssertAt(Format(SInvalidInternalFieldType, dataType, dataType), line);
}

bool IsTextCode(uint16_t dataType) {
  return dataType == dcAnsiText || dataType == dcWideText || dataType == dcMemo ||
         dataType == dcWideMemo;
}

bool IsTemporalCode(uint16_t dataType) {
  return dataType == dcDate || dataType == dcTime || dataType == dcDateTime ||
         dataType == dcSqlTimeStamp;
}

bool IsObjectVariant(const Variant& v) {
  return (v.VarType() & varByRef) != 0 && (v.VarType() & varArray) == 0;
}

// The state of one execution: the records, one value buffer they point
// into, their null flags and the converted texts they point at.
class TParamBinding {
 public:
  // CodePage: where not 0, the code page texts are sent in.
  // TemporalLength: a date-time record also has its size in a length
  // cell (the embedded server reads the record by that size, and finds
  // none where the client library has left the buffer length at 0).
  TParamBinding(TNxCommand* Command, bool Unicode, uint32_t CodePage, bool TemporalLength)
      : FCommand(Command),
        FUnicode(Unicode),
        FCodePage(CodePage),
        FTemporalLength(TemporalLength) {}

  // The descriptor and item of parameter Index: in a batch, the markers of
  // the owner repeat once per row from the command's first row on.
  void GetParam(int32_t Index, TParamDesc*& Param, int32_t& Item) const {
    if (TNxCommand* owner = FCommand->BatchOwner()) {
      const int32_t k = owner->ParamsInfo().Count();
      if (k == 0) AssertAt("Assertion failure", ParamCountLine);
      Param = owner->ParamsInfo()[Index % k]->ParamRef;
      Item = Index / k + FCommand->BatchOffset();
    } else {
      Param = FCommand->Params()[Index];
      Item = 0;
    }
    if (Param == nullptr) AssertAt("Assertion failure", ParamCountLine);
  }

  // Reserves the value bytes of record i.
  void FillBindingForParam(size_t i, TParamDesc& Param, int32_t Item) {
    MYSQL_BIND& b = Binds[i];
    // A variant (data type 34) is bound as its content.
    const Variant& item = *Param.GetItemPtr(Item);
    const uint16_t dataType = StmtParamDataType(Param.GetDataType(), item);
    b.length = nullptr;
    // Each record has its own null flag, so that a batch row can be NULL
    // while the others are not; a variant without content is NULL.
    Nulls[i] = Param.GetItemNull(Item) || (dataType == dcUnknown && Param.GetDataType() == dcVariant)
                   ? 1
                   : 0;
    b.is_null = &Nulls[i];
    Offsets[i] = FTotal;
    uint32_t size = 0;
    switch (dataType) {
      case dcUnknown:
      case dcBlob:
        break;
      case dcAnsiText:
      case dcWideText:
      case dcFixedBytes:
      case dcVarBytes:
      case dcMemo:
      case dcWideMemo: {
        // Sized by the item's own value, never by another row's.
        const Variant& v = StmtParamContent(Param.GetDataType(), item);
        if (FUnicode && Nulls[i] == 0 && v.BytesPtr() == nullptr && !IsObjectVariant(v))
          size = Utf8BytesPerUnit * static_cast<uint32_t>(v.AsUString().size());
        break;
      }
      case dcInt8:
      case dcBoolean:
        size = 1;
        break;
      case dcInt16:
      case dcUInt8:
        size = 2;
        break;
      case dcInt32:
      case dcUInt16:
        size = 4;
        break;
      case dcInt64:
      case dcUInt32:
      case dcUInt64:
      case dcSingle:
      case dcDouble:
      case dcMoney:
        size = 8;
        break;
      case dcCurrency:
        size = CurrencyTextSize;
        break;
      case dcFmtBcd:
        size = FmtBcdTextSize;
        break;
      case dcDate:
      case dcTime:
      case dcDateTime:
      case dcSqlTimeStamp:
        size = sizeof(MYSQL_TIME);
        break;
      default:
        InvalidType(dataType, ReserveTypeLine);
    }
    b.buffer_type = StmtParamFieldType(dataType);
    if (FTemporalLength && IsTemporalCode(dataType)) b.length = &FTimeRecordLength;
    b.is_unsigned = StmtParamUnsigned(dataType) ? 1 : 0;
    b.buffer_length = size;
    FTotal += size;
  }

  // Allocates the value buffer, zeroed.
  void AllocBuffer() { FBuffer.assign(FTotal, 0); }

  // Stores the value of record i into its reserved bytes, or points the
  // record at the value's own storage.
  void SaveParamValue(size_t i, TParamDesc& Param, int32_t Item) {
    MYSQL_BIND& b = Binds[i];
    const Variant& item = *Param.GetItemPtr(Item);
    const uint16_t dataType = StmtParamDataType(Param.GetDataType(), item);
    const Variant& v = StmtParamContent(Param.GetDataType(), item);
    uint8_t* dest = b.buffer_length > 0 ? FBuffer.data() + Offsets[i] : nullptr;
    b.buffer = dest;
    if (Nulls[i] != 0) return;  // the reserved bytes stay zero

    if (FCodePage != 0 && IsTextCode(dataType) && v.BytesPtr() == nullptr) {
      // The session's client character set differs from the one chosen at
      // connect: the text goes in that set.
      std::string text;
      if (IsObjectVariant(v)) {
        auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v));
        if (blob == nullptr) AssertAt("Assertion failure", NilBlobLine);
        text = blob->IsUnicode() ? UnicodeToCodePage(FCodePage, blob->AsWideString())
                                 : AnsiTextToCodePage(FCodePage, blob->AsAnsiString());
      } else if (const std::string* ansi = v.StringPtr()) {
        text = AnsiTextToCodePage(FCodePage, *ansi);
      } else if (!v.IsClear()) {
        text = UnicodeToCodePage(FCodePage, v.AsUString());
      }
      FTexts.push_back(std::move(text));
      b.buffer =
          FTexts.back().empty() ? &EmptyValue : reinterpret_cast<uint8_t*>(FTexts.back().data());
      b.buffer_length = static_cast<TMyCULong>(FTexts.back().size());
      return;
    }

    if (FUnicode && b.buffer_length > 0 && IsTextCode(dataType)) {
      const std::u16string text = v.AsUString();
      b.buffer_length = static_cast<TMyCULong>(
          utf8::EncodeTo(text.data(), text.size(), reinterpret_cast<char*>(dest), b.buffer_length));
      return;
    }
    switch (dataType) {
      case dcAnsiText:
      case dcWideText:
      case dcFixedBytes:
      case dcVarBytes:
      case dcBlob:
      case dcMemo:
      case dcWideMemo:
        PointAtValue(b, Param, v, dataType);
        return;
      case dcInt8:
        Put(dest, static_cast<int8_t>(v.AsInt64()));
        return;
      case dcInt16:
        Put(dest, static_cast<int16_t>(v.AsInt64()));
        return;
      case dcInt32:
        Put(dest, static_cast<int32_t>(v.AsInt64()));
        return;
      case dcInt64:
      case dcUInt32:
        Put(dest, v.AsInt64());
        return;
      case dcUInt64:
        // Values above the signed range stay unsigned (is_unsigned is set).
        Put(dest, v.AsUInt64());
        return;
      case dcUInt8:
        Put(dest, static_cast<uint16_t>(static_cast<uint8_t>(v.AsInt64())));
        return;
      case dcUInt16:
        Put(dest, static_cast<uint32_t>(static_cast<uint16_t>(v.AsInt64())));
        return;
      case dcSingle:
      case dcDouble:
      case dcMoney:
        Put(dest, v.AsDouble());
        return;
      case dcCurrency:
      case dcFmtBcd: {
        const std::string text = BCDParamDescToStr(v, dataType);
        if (text.size() >= b.buffer_length) AssertAt("Assertion failure", StoreTypeLine);
        std::memcpy(dest, text.data(), text.size());
        b.buffer_length = static_cast<TMyCULong>(text.size());
        return;
      }
      case dcDate:
      case dcTime:
      case dcDateTime:
      case dcSqlTimeStamp: {
        // A time of any length and sign, the zero date as zeros.
        Put(dest, ParamToMYSQL_TIME(dataType, ParamDateTime(v)));
        return;
      }
      case dcBoolean:
        Put(dest, static_cast<uint8_t>(v.AsBoolean() ? 1 : 0));
        return;
      default:
        InvalidType(dataType, StoreTypeLine);
    }
  }

  TMYSQL_BINDS Binds;
  std::vector<uint8_t> Nulls;
  std::vector<size_t> Offsets;

 private:
  template <class T>
  static void Put(uint8_t* dest, const T& value) {
    std::memcpy(dest, &value, sizeof value);
  }

  // Texts, bytes and blobs sent from where they are.
  void PointAtValue(MYSQL_BIND& b, TParamDesc& Param, const Variant& v, uint16_t dataType) {
    if (const std::vector<uint8_t>* bytes = v.BytesPtr()) {
      b.buffer = const_cast<uint8_t*>(bytes->data());
      b.buffer_length = static_cast<TMyCULong>(bytes->size());
      return;
    }
    if (IsObjectVariant(v)) {
      auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v));
      if (blob == nullptr) AssertAt("Assertion failure", NilBlobLine);
      blob->Defrag();
      b.buffer_length = blob->GetSize();
      b.buffer = blob->FirstPiece() != nullptr ? PieceData(blob->FirstPiece()) : nullptr;
      return;
    }
    if (const std::string* text = v.StringPtr(); text != nullptr && IsTextCode(dataType)) {
      // 8-bit text goes from the value's own storage, every byte of it.
      b.buffer = const_cast<char*>(text->data());
      b.buffer_length = static_cast<TMyCULong>(text->size());
      return;
    }
    // UTF-16 text (and any other value) goes as 8-bit text of its own.
    FTexts.push_back(v.AsString());
    const std::string& text = FTexts.back();
    b.buffer = const_cast<char*>(text.data());
    if (IsTextCode(dataType)) {
      b.buffer_length = static_cast<TMyCULong>(text.size());
    } else {
      // The declared size, but never past the value.
      const size_t size = Param.GetSize() > 0 ? static_cast<size_t>(Param.GetSize()) : text.size();
      b.buffer_length = static_cast<TMyCULong>(std::min(size, text.size()));
    }
  }

  TNxCommand* FCommand;
  bool FUnicode;
  uint32_t FCodePage;
  bool FTemporalLength;
  // The size of a date-time record, where its length cell points.
  TMyCULong FTimeRecordLength = sizeof(MYSQL_TIME);
  size_t FTotal = 0;
  std::vector<uint8_t> FBuffer;
  std::deque<std::string> FTexts;  // stable addresses
};

}  // namespace

int32_t TMySQLAPIClient::_mysql_stmt_execute(PMYSQL_STMT pstmt, TNxCommand* Command, bool Unicode) {
  return _mysql_stmt_execute_cp(pstmt, Command, Unicode, 0);
}

int32_t TMySQLAPIClient::_mysql_stmt_execute_cp(PMYSQL_STMT pstmt, TNxCommand* Command,
                                                bool Unicode, uint32_t CodePage) {
  TParamDescs& params = Command->Params();
  const int32_t r = params.Count() > 0 && params[0]->GetParamType() == pdResult ? 1 : 0;
  const uint32_t n = mysql_stmt_param_count(pstmt);
  if (static_cast<int64_t>(n) != static_cast<int64_t>(params.Count()) - r)
    AssertAt("Assertion failure", ParamCountLine);
  if (n > 0) {
    TParamBinding binding(Command, Unicode, CodePage,
                          dynamic_cast<TMySQLAPIEmbedded*>(this) != nullptr);
    binding.Binds.assign(n, MYSQL_BIND{});
    binding.Nulls.assign(n, 0);
    binding.Offsets.assign(n, 0);
    TParamDesc* param = nullptr;
    int32_t item = 0;
    for (uint32_t i = 0; i < n; ++i) {
      binding.GetParam(static_cast<int32_t>(i) + r, param, item);
      binding.FillBindingForParam(i, *param, item);
    }
    binding.AllocBuffer();
    for (uint32_t i = 0; i < n; ++i) {
      binding.GetParam(static_cast<int32_t>(i) + r, param, item);
      binding.SaveParamValue(i, *param, item);
      // The library reads a record without a buffer as NULL: an empty value
      // gets one.
      if (binding.Nulls[i] == 0 && binding.Binds[i].buffer == nullptr)
        binding.Binds[i].buffer = &EmptyValue;
    }
    const uint8_t res = _mysql_stmt_bind_param(pstmt, binding.Binds);
    if (res != 0) return res;
    // The binding (buffer, texts) lives until the execution has sent it.
    return mysql_stmt_execute(pstmt);
  }
  return mysql_stmt_execute(pstmt);
}

}  // namespace nx
