// Text in large values: line-end conversion, sizes and positions between
// UTF-16 content and its 8-bit (ANSI code page) form, and the string and
// byte accessors of blobs.
#include <cstring>

#include "core/MemData.h"
#include "core/MemData_Slots.h"
#include "platform/Utf8.h"

namespace nx {

using memdata_slots::CR;
using memdata_slots::LF;

namespace {

constexpr int PositionToAnsiLine = 11503;
constexpr int PositionToUniLine = 11509;
constexpr int SizeAnsiLine = 11515;
constexpr int SizeUniLine = 11521;


// True when the ANSI code page has characters of more than one byte.
bool AnsiIsMultiByte() {
  return CodePageMaxCharSize(GetACP()) > 1;
}

// The content of a piece chain in one array.
TBytes ContentOf(PPieceHeader First) {
  TBytes bytes;
  for (PPieceHeader p = First; p; p = p->Next) bytes.insert(bytes.end(), PieceData(p), PieceData(p) + p->Used);
  return bytes;
}

// The UTF-16 units of content bytes (an odd last byte is left out).
std::u16string ContentUnits(const TBytes& Content) {
  std::u16string units(Content.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), Content.data(), 2 * units.size());
  return units;
}

// Bytes that n UTF-16 units take in the ANSI code page.
uint64_t AnsiLength(const char16_t* s, size_t n) {
  if (GetACP() == CP_UTF8) {
    uint64_t count = 0;
    utf8::EncodeUtf8(s, n, [&count](char) { ++count; });
    return count;
  }
  return UnicodeToAnsi(std::u16string_view(s, n)).size();
}

// UTF-16 units that n bytes of ANSI text decode to.
uint64_t UniLength(const uint8_t* s, size_t n) {
  if (GetACP() == CP_UTF8) {
    uint64_t count = 0;
    utf8::DecodeUtf8(s, n, [&count](char16_t) { ++count; });
    return count;
  }
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(s), n)).size();
}

// The bytes of the ANSI character at s (n bytes available, n > 0), cut the
// way the decoder cuts them; units receives the UTF-16 units it decodes to.
int32_t AnsiCharLength(const uint8_t* s, size_t n, int32_t& units) {
  units = 1;
  const uint8_t b = s[0];
  if (b < 0x80) return 1;
  if (GetACP() == CP_UTF8) {
    int need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return 1;
    }
    size_t j = 1;
    for (int k = 0; k < need; ++k, ++j) {
      const uint8_t lower = k == 0 ? lo : 0x80;
      const uint8_t upper = k == 0 ? hi : 0xBF;
      // An ill-formed sequence decodes to one replacement character.
      if (j >= n || s[j] < lower || s[j] > upper) return static_cast<int32_t>(j);
    }
    if (need == 3) units = 2;
    return static_cast<int32_t>(j);
  }
  // Other multi-byte code pages: the shortest run that decodes to one
  // character.
  const size_t most = std::min<size_t>(n, static_cast<size_t>(CodePageMaxCharSize(GetACP())));
  for (size_t k = 1; k <= most; ++k) {
    const std::u16string u = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(s), k));
    if (u.size() == 1 && u[0] != utf8::ReplacementChar) return static_cast<int32_t>(k);
    if (u.size() == 2 && utf8::IsHighSurrogate(u[0]) && utf8::IsLowSurrogate(u[1])) {
      units = 2;
      return static_cast<int32_t>(k);
    }
  }
  units = static_cast<int32_t>(std::max<size_t>(
      1, AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(s), 1)).size()));
  return 1;
}

// Reads the content of a detached piece chain unit by unit, freeing each
// piece as soon as it has been consumed.
template <class TUnit>
class TPieceReader {
 public:
  explicit TPieceReader(PPieceHeader First) : FPiece(First) {
    for (PPieceHeader p = First; p; p = p->Next) FRemaining += static_cast<uint64_t>(p->Used);
  }
  ~TPieceReader() {
    while (FPiece) FreeCurrent();
  }
  TPieceReader(const TPieceReader&) = delete;
  TPieceReader& operator=(const TPieceReader&) = delete;

  // Bytes not yet read.
  uint64_t Remaining() const noexcept { return FRemaining; }
  bool AtEnd() const noexcept { return FRemaining < sizeof(TUnit); }
  TUnit Read() {
    TUnit u;
    ReadBytes(&u, sizeof u);
    return u;
  }
  // The next unit without reading it; False at the end.
  bool Peek(TUnit& u) const {
    if (AtEnd()) return false;
    auto* out = reinterpret_cast<uint8_t*>(&u);
    PPieceHeader p = FPiece;
    int32_t ofs = FOffset;
    for (size_t i = 0; i < sizeof u; ++i) {
      while (ofs >= p->Used) {
        p = p->Next;
        ofs = 0;
      }
      out[i] = PieceData(p)[ofs++];
    }
    return true;
  }
  // The last bytes that make no whole unit.
  void ReadBytes(void* Dest, size_t Count) {
    auto* out = static_cast<uint8_t*>(Dest);
    for (size_t i = 0; i < Count; ++i) {
      while (FOffset >= FPiece->Used) FreeCurrent();
      out[i] = PieceData(FPiece)[FOffset++];
    }
    FRemaining -= Count;
    // A piece whose last byte was read goes at once.
    while (FPiece && FOffset >= FPiece->Used) FreeCurrent();
  }

 private:
  void FreeCurrent() noexcept {
    PPieceHeader next = FPiece->Next;
    Marshal::FreeHGlobal(FPiece);
    FPiece = next;
    FOffset = 0;
  }

  PPieceHeader FPiece;
  int32_t FOffset = 0;
  uint64_t FRemaining = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Line ends
// ---------------------------------------------------------------------------

template <class TUnit, bool IsAdd, bool LastCRToPair>
void TNxBlobData::ConvertLineEnds() {
  constexpr int32_t unitSize = static_cast<int32_t>(sizeof(TUnit));
  // An adding piece keeps room for a whole pair.
  constexpr int32_t minRoom = IsAdd ? 2 * unitSize : unitSize;
  TPieceReader<TUnit> input(std::exchange(FFirstPiece, nullptr));
  PPieceHeader out = nullptr;
  try {
    auto put = [&](TUnit u) {
      if (!out || out->Size - out->Used < minRoom) {
        const uint64_t rest = input.Remaining() + unitSize;
        int64_t size;
        if (IsAdd)
          size = rest < static_cast<uint64_t>(FPieceSize / 2) ? static_cast<int64_t>(2 * rest)
                                                              : FPieceSize;
        else
          size = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(FPieceSize), rest));
        PPieceHeader piece;
        AllocPiece(piece, static_cast<int32_t>(std::max<int64_t>(size, minRoom)));
        AppendAfter(out, piece);
        out = piece;
      }
      std::memcpy(PieceData(out) + out->Used, &u, sizeof u);
      out->Used += unitSize;
    };
    bool lastWasCR = false;
    while (!input.AtEnd()) {
      const TUnit u = input.Read();
      if (IsAdd) {
        if (u == LF && !lastWasCR) put(TUnit(CR));
        put(u);
        lastWasCR = u == CR;
      } else {
        TUnit next;
        if (u == CR && input.Peek(next) && next == LF) {
          input.Read();
          put(TUnit(LF));
        } else {
          put(u);
        }
      }
    }
    if (IsAdd && LastCRToPair && lastWasCR) put(TUnit(LF));
    // A last odd byte of UTF-16 content is kept as it is.
    if (input.Remaining() > 0) {
      uint8_t b;
      input.ReadBytes(&b, 1);
      if (!out || out->Used == out->Size) {
        PPieceHeader piece;
        AllocPiece(piece, 1);
        AppendAfter(out, piece);
        out = piece;
      }
      PieceData(out)[out->Used++] = b;
    }
  } catch (...) {
    FreeChain(std::exchange(FFirstPiece, nullptr));
    throw;
  }
}

void TNxBlobData::AddCRString() {
  ConvertLineEnds<uint8_t, true, true>();
}
void TNxBlobData::RemoveCRString() {
  ConvertLineEnds<uint8_t, false, false>();
}
void TNxBlobData::AddCRUnicode() {
  ConvertLineEnds<char16_t, true, false>();
}
void TNxBlobData::RemoveCRUnicode() {
  ConvertLineEnds<char16_t, false, false>();
}

// ---------------------------------------------------------------------------
// Sizes and positions across encodings
// ---------------------------------------------------------------------------

// The content is measured as one text: a character or a surrogate pair may
// be split between two pieces.

uint32_t TNxBlobData::GetSizeAnsi() const {
  if (!AnsiIsMultiByte() && Encoding::Default()->IsSingleByte()) return GetSize() / 2;
  const TBytes content = ContentOf(FFirstPiece);
  const std::u16string units = ContentUnits(content);
  return static_cast<uint32_t>(AnsiLength(units.data(), units.size()));
}

uint32_t TNxBlobData::GetSizeUni() const {
  if (AnsiIsMultiByte() || !Encoding::Default()->IsSingleByte()) {
    const TBytes content = ContentOf(FFirstPiece);
    return static_cast<uint32_t>(2 * UniLength(content.data(), content.size()));
  }
  return GetSize() * 2;
}

uint32_t TNxBlobData::TranslatePositionToAnsi(uint32_t Position) const {
  if (!AnsiIsMultiByte() || Position == 0) return Position * 2;
  const TBytes content = ContentOf(FFirstPiece);
  const std::u16string s = ContentUnits(content);
  const size_t units = s.size();
  uint64_t ansi = 0;
  size_t i = 0;
  while (ansi < Position && i < units) {
    const size_t n = utf8::IsHighSurrogate(s[i]) && i + 1 < units && utf8::IsLowSurrogate(s[i + 1]) ? 2 : 1;
    ansi += AnsiLength(s.data() + i, n);
    i += n;
  }
  if (ansi != Position) throw Exception(SInvalidBlobPosition);
  // The end of the text also takes an odd last byte.
  return static_cast<uint32_t>(i == units ? content.size() : 2 * i);
}

uint32_t TNxBlobData::TranslatePositionToUni(uint32_t Position) const {
  if (!AnsiIsMultiByte() || Position == 0) return Position / 2;
  const TBytes content = ContentOf(FFirstPiece);
  const size_t used = content.size();
  uint64_t uni = 0;
  size_t i = 0;
  while (uni < Position && i < used) {
    int32_t units;
    i += static_cast<size_t>(AnsiCharLength(content.data() + i, used - i, units));
    uni += 2 * static_cast<uint64_t>(units);
  }
  if (uni != Position) throw Exception(SInvalidBlobPosition);
  return static_cast<uint32_t>(i);
}

// ---------------------------------------------------------------------------
// TBlob: text and bytes
// ---------------------------------------------------------------------------

uint32_t TBlob::GetSizeAnsi() {
  if (!FIsUnicode) AssertFailed("Assertion failure", SMemDataSource, SizeAnsiLine);
  return FData->GetSizeAnsi();
}

uint32_t TBlob::GetSizeUni() {
  if (FIsUnicode) AssertFailed("Assertion failure", SMemDataSource, SizeUniLine);
  return FData->GetSizeUni();
}

uint32_t TBlob::TranslatePositionToAnsi(uint32_t Position) {
  if (!FIsUnicode) AssertFailed("Assertion failure", SMemDataSource, PositionToAnsiLine);
  return FData->TranslatePositionToAnsi(Position);
}

uint32_t TBlob::TranslatePositionToUni(uint32_t Position) {
  if (FIsUnicode) AssertFailed("Assertion failure", SMemDataSource, PositionToUniLine);
  return FData->TranslatePositionToUni(Position);
}

TBytes TBlob::AsBytes() {
  TBytes bytes(GetSize());
  if (!bytes.empty()) bytes.resize(Read(0, static_cast<uint32_t>(bytes.size()), bytes.data()));
  return bytes;
}

void TBlob::SetAsBytes(const void* Value, uint32_t Count) {
  Clear();
  Write(0, Count, Value);
}

std::u16string TBlob::AsWideString() {
  if (FIsUnicode) {
    std::u16string s((GetSize() + 1) / 2, u'\0');
    if (!s.empty()) Read(0, static_cast<uint32_t>(2 * s.size()), s.data());
    return s;
  }
  const TBytes bytes = AsBytes();
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TBlob::SetAsWideString(std::u16string_view Value) {
  if (FIsUnicode) {
    Clear();
    Write(0, static_cast<uint32_t>(2 * Value.size()), Value.data());
  } else {
    const std::string ansi = UnicodeToAnsi(Value);
    SetAsBytes(ansi.data(), static_cast<uint32_t>(ansi.size()));
  }
}

std::string TBlob::AsAnsiString() {
  if (FIsUnicode) return UnicodeToAnsi(AsWideString());
  const TBytes bytes = AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

void TBlob::SetAsAnsiString(std::string_view Value) {
  if (FIsUnicode)
    SetAsWideString(AnsiToUnicode(Value));
  else
    SetAsBytes(Value.data(), static_cast<uint32_t>(Value.size()));
}

void TBlob::SetIsUnicode(bool Value) {
  if (Value == FIsUnicode) return;
  if (GetSize() == 0) {
    FIsUnicode = Value;
    return;
  }
  const std::u16string text = AsWideString();
  FIsUnicode = Value;
  SetAsWideString(text);
}

}  // namespace nx
