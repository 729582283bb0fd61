// A record store over a fixed list of fields for the record-store tests; it
// holds no records of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/MemData.h"

namespace nx::memdata_test {

struct TStoreField {
  const char16_t* name;
  uint16_t code;
  uint16_t length = 0;
  TFieldDescKind kind = fdkData;
};

// Adds descriptors of the given names, codes and kinds to Data's list.
inline void AddTestFields(TData& Data, const std::vector<TStoreField>& Specs) {
  uint16_t no = 0;
  for (const TStoreField& s : Specs) {
    std::unique_ptr<TFieldDesc> f = Data.CreateFieldDesc();
    f->SetName(s.name);
    f->SetActualName(s.name);
    f->SetDataType(s.code);
    f->SetLength(s.length);
    f->SetSize(Data.MetaClass().GetBufferSize(s.code, s.length));
    f->SetFieldDescKind(s.kind);
    if (s.kind != fdkCalculated) f->SetFieldNo(++no);
    Data.Fields().Add(f.release());
  }
}

class TTestStore : public TData {
 public:
  explicit TTestStore(std::vector<TStoreField> specs = {}) : FSpecs(std::move(specs)) {}
  ~TTestStore() override { Close(); }

  void GetRecord(void*) override {}
  void GetNextRecord(void*) override {}
  void GetPriorRecord(void*) override {}
  void PutRecord(void*) override {}
  void AppendRecord(void*) override {}
  void InsertRecord(void*) override {}
  void UpdateRecord(void*) override {}
  void DeleteRecord() override {}

  bool FailOpen = false;
  bool ConvertEOL = false;
  int InternalCloses = 0;
  // Appended to by every store whose Close ran (for close-order checks).
  std::vector<const TData*>* CloseLog = nullptr;

  // The record that expressions read.
  void UseRecord(void* RecBuf) noexcept { ExpressionRecBuf = RecBuf; }

  void SetCounters(int32_t RecordCount, bool Bof, bool Eof) {
    FRecordCount = RecordCount;
    FBOF = Bof;
    FEOF = Eof;
  }

  // A zeroed buffer for one record.
  std::vector<uint8_t> NewRecord() const {
    return std::vector<uint8_t>(static_cast<size_t>(RecordSize() + CalcRecordSize()) + 16, 0);
  }

 protected:
  void CreateFieldDescs() override { AddTestFields(*this, FSpecs); }
  void InternalOpen(bool) override {
    if (FailOpen) throw Exception("open failed");
  }
  bool NeedConvertEOL() const override { return ConvertEOL; }
  void InternalClose() override {
    ++InternalCloses;
    if (CloseLog) CloseLog->push_back(this);
  }

 public:
  void UnbindData() override {
    if (Cloned() && CloseLog) CloseLog->push_back(this);
    TData::UnbindData();
  }

 private:
  std::vector<TStoreField> FSpecs;
};

}  // namespace nx::memdata_test
