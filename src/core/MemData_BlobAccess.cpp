// The record store's access to the objects in its slots (blobs through a
// field of a record, in 8-bit or UTF-16 measure) and its filter text.
#include <vector>

#include "core/MemData.h"

namespace nx {

namespace {

constexpr int GetBlobNilLine = 6860;

void CheckBlobField(const TFieldDesc* Field) {
  if (!Field->IsBlob()) throw Exception(SFieldNotBlob);
}

// Sets the blob's rollback switch for one call and clears it afterwards.
class TUseRollbackScope {
 public:
  TUseRollbackScope(TBlob& Blob, bool FromRollback) : FBlob(Blob) {
    // Passing false also turns off a switch that was already on. The scope does not remember the
    // earlier state, so an outer scope's rollback view ends with an inner one.
    FBlob.SetUseRollback(FromRollback);
  }
  ~TUseRollbackScope() {
    try {
      FBlob.SetUseRollback(false);
    } catch (...) {
      // Restoring the switch cannot fail once it was set.
    }
  }
  TUseRollbackScope(const TUseRollbackScope&) = delete;
  TUseRollbackScope& operator=(const TUseRollbackScope&) = delete;

 private:
  TBlob& FBlob;
};

uint32_t ByteCount(size_t n) {
  return static_cast<uint32_t>(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Objects in slots
// ---------------------------------------------------------------------------

TSharedObject* TData::InternalGetObject(const TFieldDesc* Field, void* RecBuf) {
  // Starting from nullptr makes a slot for which GetField stores nothing come back as no object.
  TSharedObject* obj = nullptr;
  uint16_t len = 0;
  bool isBlank = false;
  GetField(Field, RecBuf, &obj, len, false, isBlank);
  return obj;
}

TBlob* TData::GetBlob(const TFieldDesc* Field, void* RecBuf) {
  CheckBlobField(Field);
  TSharedObject* obj = InternalGetObject(Field, RecBuf);
  if (!obj) {
    AssertFailed("Object for field " + UnicodeToAnsi(Field->Name()) + " (" +
                     IntToStr(static_cast<int64_t>(Field->FieldNo()) - 1) + ") = nil",
                 SMemDataSource, GetBlobNilLine);
  }
  // A slot can hold other shared objects than blobs, so the class is checked at run time and a
  // mismatch raises the cast error.
  auto* blob = dynamic_cast<TBlob*>(obj);
  if (!blob) throw EInvalidCast();
  return blob;
}

void TData::SetBlob(const TFieldDesc* Field, void* RecBuf, TBlob* Blob) {
  CheckBlobField(Field);
  SetObjectRef(Field, RecBuf, Blob);
}

// ---------------------------------------------------------------------------
// Blob operations
// ---------------------------------------------------------------------------

uint32_t TData::ReadBlob(TBlob* Blob, uint32_t Position, uint32_t Count, void* Dest,
                         bool FromRollback, bool TrueUnicode) {
  // The switch must be set before sizes and positions are taken, because the rollback content can
  // differ in length from the current one. TrueUnicode names the measure the caller uses; when the
  // blob's agrees, bytes pass through unconverted.
  TUseRollbackScope rollback(*Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) return Blob->Read(Position, Count, Dest);

  if (TrueUnicode) {
    // The caller wants UTF-16, the blob holds 8-bit text.
    const uint32_t start = Blob->TranslatePositionToUni(Position);
    const uint32_t size = Blob->Size();
    // The length is worked out here even for a Count of 0, because the buffer needs a definite
    // size. A start at or behind the end gives 0 instead of wrapping around.
    const uint32_t length = Count != 0 ? Blob->TranslatePositionToUni(Count)
                                       : (size > start ? size - start : 0);
    std::string bytes(length, '\0');
    // Length 0 must skip the call, since Read would take it as a request for everything. Resizing
    // to the returned count removes the padding when the blob ends early.
    if (length) bytes.resize(Blob->Read(start, length, bytes.data()));
    const std::u16string text = AnsiToUnicode(bytes);
    const uint32_t n = ByteCount(text.size() * 2);
    if (n) std::memcpy(Dest, text.data(), n);
    return n;
  }

  // The caller wants 8-bit text, the blob holds UTF-16.
  const uint32_t start = Blob->TranslatePositionToAnsi(Position);
  const uint32_t size = Blob->Size();
  const uint32_t length = Count != 0 ? Blob->TranslatePositionToAnsi(Count)
                                     : (size > start ? size - start : 0);
  std::vector<uint8_t> bytes(length);
  if (length) bytes.resize(Blob->Read(start, length, bytes.data()));
  // Only whole UTF-16 units are converted; 5 bytes give 2 units and the last byte is dropped.
  std::u16string units(bytes.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
  const std::string text = UnicodeToAnsi(units);
  // Dest must have room for the converted text. The result counts the bytes placed there, not
  // those read from the blob.
  if (!text.empty()) std::memcpy(Dest, text.data(), text.size());
  return ByteCount(text.size());
}

uint32_t TData::ReadBlob(const TFieldDesc* Field, void* RecBuf, uint32_t Position, uint32_t Count,
                         void* Dest, bool FromRollback, bool TrueUnicode) {
  return ReadBlob(GetBlob(Field, RecBuf), Position, Count, Dest, FromRollback, TrueUnicode);
}

void TData::WriteBlob(TBlob* Blob, uint32_t Position, uint32_t Count, const void* Source,
                      bool TrueUnicode) {
  // This precedes the write because Write is where the old content is saved before it changes.
  Blob->EnableRollback();
  if (TrueUnicode == Blob->IsUnicode()) {
    Blob->Write(Position, Count, Source);
  } else if (!TrueUnicode) {
    // 8-bit text into a UTF-16 blob.
    const std::u16string text =
        AnsiToUnicode(std::string_view(static_cast<const char*>(Source), Count));
    // Position is translated into the blob's own measure, and the length is taken after
    // conversion: 5 ASCII characters are written as 10 bytes.
    Blob->Write(Blob->TranslatePositionToAnsi(Position), ByteCount(text.size() * 2), text.data());
  } else {
    // UTF-16 text into an 8-bit blob.
    std::u16string units(Count / 2, u'\0');
    // The units are copied out first because Source need not be aligned for 16-bit access. An odd
    // last byte is ignored.
    if (!units.empty()) std::memcpy(units.data(), Source, units.size() * 2);
    const std::string text = UnicodeToAnsi(units);
    Blob->Write(Blob->TranslatePositionToUni(Position), ByteCount(text.size()), text.data());
  }
}

void TData::WriteBlob(const TFieldDesc* Field, void* RecBuf, uint32_t Position, uint32_t Count,
                      const void* Source, bool TrueUnicode) {
  WriteBlob(GetBlob(Field, RecBuf), Position, Count, Source, TrueUnicode);
  // The field is marked as filled only after the write, so an exception leaves its null state as
  // it was.
  SetNull(Field, RecBuf, false);
}

uint32_t TData::TruncateBlob(TBlob* Blob, uint32_t Size, bool TrueUnicode) {
  Blob->EnableRollback();
  if (TrueUnicode != Blob->IsUnicode())
    Size = TrueUnicode ? Blob->TranslatePositionToUni(Size) : Blob->TranslatePositionToAnsi(Size);
  Blob->Truncate(Size);
  // The result is in the blob's own measure, which differs from the Size passed in when the two
  // measures differ.
  return Size;
}

uint32_t TData::TruncateBlob(const TFieldDesc* Field, void* RecBuf, uint32_t Size,
                             bool TrueUnicode) {
  const uint32_t result = TruncateBlob(GetBlob(Field, RecBuf), Size, TrueUnicode);
  // Cutting everything away turns the field null.
  if (result == 0) SetNull(Field, RecBuf, true);
  return result;
}

uint32_t TData::GetBlobSize(TBlob* Blob, bool FromRollback, bool TrueUnicode) {
  TUseRollbackScope rollback(*Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) return Blob->Size();
  return TrueUnicode ? Blob->GetSizeUni() : Blob->GetSizeAnsi();
}

uint32_t TData::GetBlobSize(const TFieldDesc* Field, void* RecBuf, bool FromRollback,
                            bool TrueUnicode) {
  CheckBlobField(Field);
  // A null field answers 0 before its slot is looked at, so a missing object does not trip the
  // assertion in GetBlob.
  if (GetNull(Field, RecBuf)) return 0;
  return GetBlobSize(GetBlob(Field, RecBuf), FromRollback, TrueUnicode);
}

void TData::SetBlobSize(TBlob* Blob, uint32_t NewSize, bool FromRollback, bool TrueUnicode) {
  TUseRollbackScope rollback(*Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) {
    Blob->SetSize(NewSize);
  } else if (TrueUnicode) {
    // Growth is added to the real size as half the caller's extra bytes, while shrinking goes
    // through position translation. With 10 bytes stored, a current measure of 20 and NewSize 30,
    // the blob grows to 10 + 10 / 2 = 15.
    const uint32_t current = Blob->GetSizeUni();
    if (NewSize > current)
      Blob->SetSize(Blob->Size() + (NewSize - current) / 2);
    else
      Blob->SetSize(Blob->TranslatePositionToUni(NewSize));
  } else {
    // Here each extra 8-bit character takes two bytes: with 20 bytes stored, a current measure of
    // 10 and NewSize 13, the blob grows to 26.
    const uint32_t current = Blob->GetSizeAnsi();
    if (NewSize > current)
      Blob->SetSize(Blob->Size() + 2 * (NewSize - current));
    else
      Blob->SetSize(Blob->TranslatePositionToAnsi(NewSize));
  }
}

void TData::SetBlobSize(const TFieldDesc* Field, void* RecBuf, uint32_t NewSize,
                        bool FromRollback, bool TrueUnicode) {
  CheckBlobField(Field);
  // The field becomes non-null even for NewSize 0, unlike in TruncateBlob, where an empty result
  // makes it null.
  SetNull(Field, RecBuf, false);
  SetBlobSize(GetBlob(Field, RecBuf), NewSize, FromRollback, TrueUnicode);
}

// ---------------------------------------------------------------------------
// Filter text
// ---------------------------------------------------------------------------

std::u16string TData::GetFilterText() const {
  return FFilterCondition ? FFilterCondition->Text() : std::u16string();
}

TExpressionNode* TData::GetFilterExpression() const noexcept {
  return FFilterCondition ? FFilterCondition->Expression() : nullptr;
}

void TData::SetFilterText(const std::u16string& Value) {
  // A clone ignores the new text altogether. Otherwise the filter object is created once and
  // reused for later texts, and its expression is built at once only while the data is active.
  if (GetCloned()) return;
  if (!FFilterCondition) FFilterCondition = std::make_shared<TFilter>(this, Value);
  FFilterCondition->SetText(Value);
  if (FActive) FFilterCondition->CreateExpression();
}

}  // namespace nx
