// Base64 encoding and decoding.

#include "core/NxBase64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace nx {

namespace {

constexpr char PadChar = '=';
// Stream blocks: a multiple of three, so pads come only at the very end.
constexpr int32_t StreamBlockSize = 65535;

// 6-bit value of each ASCII character, -1 outside the alphabet.
constexpr std::array<int8_t, 128> MakeDecodeTable() {
  std::array<int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<uint8_t>(TBase64::Alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 128> DecodeTable = MakeDecodeTable();

constexpr int64_t MaxEncodedLength = INT32_MAX;
constexpr const char* STooLarge = "Data too large for Base64";

// Characters of the encoding of count bytes; an encoding longer than the
// largest 32-bit size raises ArgumentException.
int32_t EncodedLength(int64_t count) {
  const int64_t n = count <= 0 ? 0 : (count + 2) / 3 * 4;
  if (n > MaxEncodedLength) throw ArgumentException(STooLarge);
  return static_cast<int32_t>(n);
}

int32_t SizeOf(const TBytes& Data) {
  if (Data.size() > static_cast<size_t>(MaxEncodedLength)) throw ArgumentException(STooLarge);
  return static_cast<int32_t>(Data.size());
}

void CheckRange(size_t size, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > size)
    throw ArgumentException(SRangeOutsideArray);
}

void CheckStreams(TStream* InStream, TStream* OutStream) {
  if (InStream == nullptr || OutStream == nullptr || InStream == OutStream)
    throw Exception(SInvalidInputArgs);
}

// Reads until count bytes are read or the stream ends.
int32_t ReadFully(TStream& s, uint8_t* buf, int32_t count) {
  int32_t total = 0;
  while (total < count) {
    const int32_t n = s.Read(buf + total, count - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

}  // namespace

void TBase64::InternalEncode(const uint8_t* Data, int32_t Offset, int32_t Count, uint8_t* OutBuf,
                             int32_t OutOffset, int32_t& OutCount) {
  OutCount = EncodedLength(Count);
  const uint8_t* in = Data + Offset;
  uint8_t* out = OutBuf + OutOffset;
  int32_t i = 0;
  for (; i + 3 <= Count; i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *out++ = Alphabet[(v >> 18) & 63];
    *out++ = Alphabet[(v >> 12) & 63];
    *out++ = Alphabet[(v >> 6) & 63];
    *out++ = Alphabet[v & 63];
  }
  const int32_t rest = Count - i;
  if (rest == 1) {
    const uint32_t v = uint32_t(in[i]) << 16;
    *out++ = Alphabet[(v >> 18) & 63];
    *out++ = Alphabet[(v >> 12) & 63];
    *out++ = PadChar;
    *out++ = PadChar;
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    *out++ = Alphabet[(v >> 18) & 63];
    *out++ = Alphabet[(v >> 12) & 63];
    *out++ = Alphabet[(v >> 6) & 63];
    *out++ = PadChar;
  }
}

void TBase64::InternalDecode(const uint8_t* InBuf, int32_t InOffset, int32_t InCount,
                             uint8_t* OutBuf, int32_t OutOffset, int32_t& OutCount,
                             int32_t& UnReadCount, bool& IsFinised) {
  uint8_t* out = OutBuf + OutOffset;
  int32_t written = 0;
  uint32_t bits = 0;  // pending bits, the oldest highest
  int32_t pending = 0;
  int32_t chars = 0;
  int32_t groupOut = 0;  // output and input consumed at the end of the last complete group
  int32_t groupIn = 0;
  for (int32_t i = 0; i < InCount; ++i) {
    const uint8_t c = InBuf[InOffset + i];
    if (c >= 0x80) continue;
    if (c == PadChar) {
      IsFinised = true;
      break;
    }
    const int8_t v = DecodeTable[c];
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out[written++] = static_cast<uint8_t>(bits >> pending);
      bits &= (1u << pending) - 1;
    }
    if (++chars % 4 == 0) {
      groupOut = written;
      groupIn = i + 1;
    }
  }
  OutCount = IsFinised ? written : groupOut;
  UnReadCount = InCount - groupIn;
}

TBytes TBase64::Encode(const TBytes& Data) {
  return Encode(Data, 0, SizeOf(Data));
}

TBytes TBase64::Encode(const TBytes& Data, int32_t Offset, int32_t Count) {
  CheckRange(Data.size(), Offset, Count);
  TBytes result(static_cast<size_t>(EncodedLength(Count)));
  int32_t outCount = 0;
  InternalEncode(Data.data(), Offset, Count, result.data(), 0, outCount);
  return result;
}

TBytes TBase64::Decode(const TBytes& Data) {
  return Decode(Data, 0, SizeOf(Data));
}

TBytes TBase64::Decode(const TBytes& Data, int32_t Offset, int32_t Count) {
  CheckRange(Data.size(), Offset, Count);
  TBytes result(static_cast<size_t>(Count / 4 * 3 + Count % 4 * 3 / 4));
  int32_t outCount = 0, unRead = 0;
  bool finished = true;
  InternalDecode(Data.data(), Offset, Count, result.data(), 0, outCount, unRead, finished);
  result.resize(static_cast<size_t>(outCount));
  return result;
}

void TBase64::Encode(TStream* InStream, TStream* OutStream) {
  CheckStreams(InStream, OutStream);
  TBytes in(StreamBlockSize);
  TBytes out(StreamBlockSize / 3 * 4);
  for (;;) {
    const int32_t n = ReadFully(*InStream, in.data(), StreamBlockSize);
    if (n <= 0) break;
    int32_t outCount = 0;
    InternalEncode(in.data(), 0, n, out.data(), 0, outCount);
    OutStream->WriteBuffer(out.data(), outCount);
    if (n < StreamBlockSize) break;
  }
}

void TBase64::Decode(TStream* InStream, TStream* OutStream) {
  CheckStreams(InStream, OutStream);
  // The characters of an incomplete group (at most three) are carried over
  // to the front of the next block, so a block that holds no complete group
  // does not hold the decoding up.
  constexpr int32_t MaxCarry = 3;
  TBytes in(StreamBlockSize + MaxCarry);
  TBytes out(in.size() / 4 * 3 + 3);
  int32_t carry = 0;
  for (;;) {
    // The input ends where a block comes back short (the source's Read gave
    // 0): a pipe's size is not known beforehand.
    const int32_t n = ReadFully(*InStream, in.data() + carry, StreamBlockSize);
    const int32_t total = carry + n;
    bool finished = n < StreamBlockSize;
    int32_t outCount = 0, unRead = 0;
    InternalDecode(in.data(), 0, total, out.data(), 0, outCount, unRead, finished);
    OutStream->WriteBuffer(out.data(), outCount);
    if (finished) break;
    // Keep only the alphabet characters of the unread tail: skipped
    // characters would be skipped again, and no pad lies there.
    carry = 0;
    for (int32_t i = total - unRead; i < total; ++i) {
      const uint8_t c = in[static_cast<size_t>(i)];
      if (c < 0x80 && DecodeTable[c] >= 0) in[static_cast<size_t>(carry++)] = c;
    }
  }
  OutStream->SetSize(OutStream->GetPosition());
}

}  // namespace nx
