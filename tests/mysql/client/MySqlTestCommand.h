// A command that only carries parameters, for executing prepared
// statements in the tests.
#pragma once

#include "core/MemData.h"
#include "core/NxAccess.h"

namespace nx::test {

class TTestCommand : public TNxCommand {
 public:
  bool GetPrepared() override { return false; }
  void Execute() override {}
  TCursorState GetCursorState() override { return csInactive; }
  void SetCursorState(TCursorState) override {}
  std::u16string CreateProcCall(const std::u16string&, bool, bool) override { return {}; }

  // Appends an input parameter with a value (NULL for a clear variant).
  TParamDesc& Add(uint16_t DataType, const Variant& Value, int32_t Size = 0) {
    auto* p = new TParamDesc();
    p->SetDataType(DataType);
    p->SetParamType(pdInput);
    if (Size > 0) p->SetSize(Size);
    p->SetValue(Value);
    Params().Add(p);
    return *p;
  }
  // Appends a blob parameter holding Bytes.
  TParamDesc& AddBlob(uint16_t DataType, const std::string& Bytes) {
    auto* p = new TParamDesc();
    p->SetDataType(DataType);
    p->SetParamType(pdInput);
    p->CheckObject();
    auto* blob = dynamic_cast<TBlob*>(p->GetObject());
    if (DataType == dcWideMemo) {
      blob->SetAsWideString(AnsiToUnicode(Bytes));
    } else {
      blob->SetAsBytes(Bytes.data(), static_cast<uint32_t>(Bytes.size()));
    }
    p->SetNull(false);
    Params().Add(p);
    return *p;
  }
};

}  // namespace nx::test
