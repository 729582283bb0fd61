// A record store holding at most one record, for tests of field values and
// record editing.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/MemData.h"

namespace nx::memdata_test {

// What a test states about one field; CreateFieldDescs turns it into a descriptor.
struct TFieldSpec {
  const char16_t* name;
  uint16_t code;
  uint16_t length = 0;
  uint16_t scale = 0;
  bool fixed = false;
};

// There is no cursor: next and prior return the same record, and appending is the same as
// inserting.
class TOneRecordData : public TData {
 public:
  // FSpecs is filled before the body runs, so CreateFieldDescs can read it.
  explicit TOneRecordData(std::vector<TFieldSpec> specs) : FSpecs(std::move(specs)) {
    InitFields();
  }
  ~TOneRecordData() override {
    // The stored complex values are released before closing, and only if a record was inserted, as
    // FRecord is empty until then.
    if (FHasRecord) FreeComplexFields(FRecord.data(), true);
    Close();
  }

  void GetRecord(void* RecBuf) override {
    // Copies bytes only, so a complex slot refers to the same value in both buffers.
    std::memcpy(RecBuf, FRecord.data(), FRecord.size());
  }
  void GetNextRecord(void* RecBuf) override { GetRecord(RecBuf); }
  void GetPriorRecord(void* RecBuf) override { GetRecord(RecBuf); }
  void PutRecord(void* RecBuf) override {
    std::memcpy(FRecord.data(), RecBuf, FRecord.size());
  }
  void AppendRecord(void* RecBuf) override { InsertRecord(RecBuf); }
  void InsertRecord(void* RecBuf) override {
    InternalAppend(RecBuf);
    // PutRecord copies as many bytes as FRecord holds, so the size has to be set first.
    FRecord.assign(static_cast<size_t>(RecordSize()), 0);
    PutRecord(RecBuf);
    FHasRecord = true;
  }
  void UpdateRecord(void* RecBuf) override {
    InternalUpdate(RecBuf);
    PutRecord(RecBuf);
  }
  void DeleteRecord() override {}
  void SetChanged(const TFieldDesc* Field, void*, bool Value) override {
    // Keeps the order of the calls and any repeats; resetting a flag is not recorded.
    if (Value) Changed.push_back(Field->Name());
  }

  // The field named Name.
  TFieldDesc* F(const char16_t* Name) const { return FieldByName(Name); }
  // The stored record.
  void* Stored() { return FRecord.data(); }

  std::vector<std::u16string> Changed;

 protected:
  void CreateFieldDescs() override {
    uint16_t no = 0;
    for (const TFieldSpec& s : FSpecs) {
      std::unique_ptr<TFieldDesc> f = CreateFieldDesc();
      f->SetName(s.name);
      f->SetActualName(s.name);
      f->SetDataType(s.code);
      f->SetLength(s.length);
      f->SetScale(s.scale);
      f->SetFixed(s.fixed);
      // The class works out the slot: ANSI text of length 20 takes 23 bytes.
      f->SetSize(MetaClass().GetBufferSize(s.code, s.length));
      // Field numbers start at 1.
      f->SetFieldNo(++no);
      Fields().Add(f.release());
    }
  }

 private:
  std::vector<TFieldSpec> FSpecs;
  std::vector<uint8_t> FRecord;
  bool FHasRecord = false;
};

// A record buffer of a store, with its complex values created, released
// with the buffer.
class TRecBuf {
 public:
  explicit TRecBuf(TData& Data, bool WithComplex = true) : FData(Data), FBuf(Data.AllocRecBuf()) {
    Data.InitRecord(FBuf);
    if (WithComplex) {
      Data.CreateComplexFields(FBuf, true);
      FOwnsComplex = true;
    }
  }
  ~TRecBuf() {
    // Complex values go first, as they are reached through the buffer.
    if (FOwnsComplex) FData.FreeComplexFields(FBuf, true);
    FData.FreeRecBuf(FBuf);
  }
  // A copy would release the same buffer twice.
  TRecBuf(const TRecBuf&) = delete;
  TRecBuf& operator=(const TRecBuf&) = delete;
  void* Get() const noexcept { return FBuf; }
  operator void*() const noexcept { return FBuf; }
  // The buffer's values belong to someone else from now on.
  void Disown() noexcept { FOwnsComplex = false; }

 private:
  // The store must outlive the buffer, since the destructor calls it.
  TData& FData;
  void* FBuf;
  bool FOwnsComplex = false;
};

}  // namespace nx::memdata_test
