// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstdint>

#include "core/CLRClasses.h"
#include "core/NxTypes.h"
#include "platform/Classes.h"

namespace nx {

class TBase64 {
 public:
  TBase64() = delete;

  // The 64 characters of the alphabet followed by the pad character.
  static constexpr const char* Alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

  // Exactly 4 * ceil(Count / 3) characters. A range outside Data, or an
  // encoding longer than the largest 32-bit size, raises ArgumentException.
  static TBytes Encode(const TBytes& Data);
  static TBytes Encode(const TBytes& Data, int32_t Offset, int32_t Count);
  // Encodes from the input's position to its end, writing at the output's
  // position.
  static void Encode(TStream* InStream, TStream* OutStream);

  // Never fails on bad input: characters outside the alphabet are skipped,
  // missing pads are accepted and everything after the first pad is ignored.
  static TBytes Decode(const TBytes& Data);
  static TBytes Decode(const TBytes& Data, int32_t Offset, int32_t Count);
  // Decodes from the input's position to its end (or its first pad), writes
  // at the output's position and then cuts the output there.
  static void Decode(TStream* InStream, TStream* OutStream);

  // Block workers. OutBuf must hold 4 * ceil(Count / 3) bytes from OutOffset
  // (an OutCount beyond the largest 32-bit size raises ArgumentException
  // before anything is read or written).
  static void InternalEncode(const uint8_t* Data, int32_t Offset, int32_t Count, uint8_t* OutBuf,
                             int32_t OutOffset, int32_t& OutCount);
  // OutBuf must hold InCount * 3 / 4 bytes from OutOffset. With IsFinised
  // set on entry (or a pad met, which sets it) OutCount counts every decoded
  // byte, else only those of complete groups of four characters; UnReadCount
  // is the number of input bytes after the last complete group.
  static void InternalDecode(const uint8_t* InBuf, int32_t InOffset, int32_t InCount,
                             uint8_t* OutBuf, int32_t OutOffset, int32_t& OutCount,
                             int32_t& UnReadCount, bool& IsFinised);
};

}  // namespace nx
