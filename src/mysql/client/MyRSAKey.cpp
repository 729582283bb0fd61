// RSA public keys of the SHA-256 authentication plug-ins.

#include "mysql/client/MyRSAKey.h"

#include <algorithm>
#include <cstring>

#include "core/NxBase64.h"
#include "crypto/NxBigInteger.h"
#include "crypto/NxDECUtil.h"
#include "crypto/NxHash.h"

namespace nx {

namespace {

// Parses the PEM public key a server sends and encrypts short messages with it.
// TRSAKey::ImportFrom joins the Base64 lines, decodes them and walks the DER through a
// TDataReader, which checks each read against the end of the data; the result is the modulus and
// exponent that Encrypt later needs. Encrypt builds a padded block exactly as long as the modulus,
// using MGF1 and SHA-1 for OAEP, and raises it to the exponent. ImportFrom must succeed first,
// otherwise Encrypt raises "Key is broken". SplitKeyLines produces the line list that ImportFrom
// takes.
constexpr int32_t Sha1Size = 20;
// Larger moduli are refused: encrypting with them would take unbounded time.
constexpr int32_t MaxModulusBits = 16384;

// rsaEncryption with absent parameters.
constexpr uint8_t RsaAlgorithmId[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                        0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

[[noreturn]] void KeyIsBroken() { throw Exception(SKeyIsBroken); }

// Strips every byte up to and including the space, so tabs and carriage returns go too. The
// unsigned cast keeps bytes from 128 up from comparing as negative and being taken for blanks.
std::string TrimBlanks(const std::string& s) {
  const auto blank = [](char c) { return static_cast<uint8_t>(c) <= ' '; };
  auto b = std::find_if_not(s.begin(), s.end(), blank);
  // The backward search stops at b, so an all-blank string gives b == e and an empty result.
  auto e = std::find_if_not(s.rbegin(), std::make_reverse_iterator(b), blank).base();
  return std::string(b, e);
}

TBytes Sha1(const uint8_t* Data, size_t Count) {
  THash_SHA1 h;
  return h.ComputeHash(Data, 0, static_cast<int32_t>(Count));
}

// A long-form DER length: 129 and one byte, or 130 and two bytes.
int32_t ReadLongLength(TDataReader& r) {
  switch (r.ReadByte()) {
    case 129:
      return r.ReadByte();
    case 130:
      return r.ReadInt16();
    default:
      KeyIsBroken();
  }
}

// The length is consumed, not returned: later reads are bounded by the reader itself. A sequence
// under 128 bytes has a one-byte DER length and is refused.
void ReadSequenceHeader(TDataReader& r) {
  if (r.ReadByte() != 48) KeyIsBroken();
  ReadLongLength(r);
}

// An INTEGER as an unsigned big-endian number; an OCTET STRING tag gives an
// empty value.
TBytes ReadInteger(TDataReader& r) {
  const uint8_t tag = r.ReadByte();
  if (tag == 4) {
    r.ReadByte();
    return {};
  }
  if (tag != 2) KeyIsBroken();
  // Below 128 the byte is the length itself; otherwise it announces a long form, which
  // ReadLongLength must still see, hence the peek.
  int32_t length = r.PeekByte() < 128 ? r.ReadByte() : ReadLongLength(r);
  // DER puts a zero before a number whose top bit is set. Dropping it makes the size exact: a
  // 2048-bit modulus is stored in 257 bytes and returned as 256. The value zero comes back empty.
  while (length > 0 && r.PeekByte() == 0) {
    r.ReadByte();
    --length;
  }
  return r.Read(length);
}

// MGF1 with SHA-1: Length bytes from Seed.
TBytes MGF1(const uint8_t* Seed, int32_t SeedLength, int32_t Length) {
  TBytes out;
  // Whole digests are appended, so the output can overshoot Length by up to 19 bytes before the
  // cut: for 235 bytes, 12 digests give 240.
  out.reserve(static_cast<size_t>(Length) + Sha1Size);
  TBytes block(Seed, Seed + SeedLength);
  // The four extra bytes hold the counter, rewritten behind the unchanged seed for each digest.
  block.resize(static_cast<size_t>(SeedLength) + 4);
  for (uint32_t counter = 0; static_cast<int32_t>(out.size()) < Length; ++counter) {
    PutIntBE(counter, block.data(), SeedLength);
    const TBytes h = Sha1(block.data(), block.size());
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(static_cast<size_t>(Length));
  return out;
}

void XorInto(uint8_t* Dest, const TBytes& Mask) {
  for (size_t i = 0; i < Mask.size(); ++i) Dest[i] ^= Mask[i];
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataReader
// ---------------------------------------------------------------------------

TDataReader::TDataReader(TBytes Data)
    : FData(std::move(Data)), FCount(static_cast<int32_t>(FData.size())) {}

// Comparing the remainder with Count, instead of adding Count to the offset, cannot overflow.
// Callers move FOffset only after this check, so it never passes FCount.
void TDataReader::Need(int32_t Count) const {
  if (Count < 0 || FCount - FOffset < Count) throw Exception(SUnexpectedEndOfData);
}

uint8_t TDataReader::ReadByte() {
  Need(1);
  return FData[static_cast<size_t>(FOffset++)];
}

uint8_t TDataReader::PeekByte() {
  Need(1);
  return FData[static_cast<size_t>(FOffset)];
}

int32_t TDataReader::ReadInt16() {
  Need(2);
  const int32_t v = (FData[static_cast<size_t>(FOffset)] << 8) | FData[static_cast<size_t>(FOffset) + 1];
  FOffset += 2;
  return v;
}

TBytes TDataReader::Read(int32_t Count) {
  Need(Count);
  TBytes out(FData.begin() + FOffset, FData.begin() + FOffset + Count);
  FOffset += Count;
  return out;
}

// ---------------------------------------------------------------------------
// TRSAKey
// ---------------------------------------------------------------------------

TRSAKey::TRSAKey() = default;
// Defined here because the header only forward-declares TBigInteger, and unique_ptr needs the
// complete type to delete it.
TRSAKey::~TRSAKey() = default;

void TRSAKey::ImportFrom(const std::vector<std::string>& Lines) {
  // The size test comes first so that front() and back() exist and are two different lines.
  if (Lines.size() < 2 || Lines.front() != SPublicKeyBegin || Lines.back() != SPublicKeyEnd)
    KeyIsBroken();
  std::string text;
  for (size_t i = 1; i + 1 < Lines.size(); ++i) text += TrimBlanks(Lines[i]);
  // Decoded only after joining, so a Base64 group of four may be split across lines.
  TDataReader r(TBase64::Decode(TBytes(text.begin(), text.end())));

  ReadSequenceHeader(r);
  const TBytes algorithm = r.Read(sizeof RsaAlgorithmId);
  if (!std::equal(algorithm.begin(), algorithm.end(), RsaAlgorithmId)) KeyIsBroken();
  r.ReadByte();  // bit string
  ReadLongLength(r);
  while (r.PeekByte() == 0) r.ReadByte();  // unused bits
  ReadSequenceHeader(r);
  const TBytes modulus = ReadInteger(r);
  const TBytes exponent = ReadInteger(r);
  // Checked on the stripped numbers: 2048 bytes are accepted, 2049 are not.
  if (static_cast<int64_t>(modulus.size()) * 8 > MaxModulusBits || exponent.size() > modulus.size())
    KeyIsBroken();
  // The members are assigned only after parsing and checks succeed, so a rejected key leaves the
  // earlier one in place.
  FRSAPublicModulus = std::make_unique<TBigInteger>(modulus);
  FRSAPublicExponent = std::make_unique<TBigInteger>(exponent);
}

// Rounds the bit count up to whole bytes, and is 0 before a key is imported.
int32_t TRSAKey::KeySize() const {
  return FRSAPublicModulus ? (FRSAPublicModulus->BitCount() + 7) / 8 : 0;
}

// Hash of the empty OAEP label, computed once. A digest is never empty, so an empty field means it
// has not been computed yet.
TBytes TRSAKey::EmptyStrHash() {
  if (FEmptyStrHash.empty()) FEmptyStrHash = Sha1(nullptr, 0);
  return FEmptyStrHash;
}

TBytes TRSAKey::Encrypt(const TBytes& Data, int32_t Padding) {
  if (!FRSAPublicModulus || !FRSAPublicExponent) KeyIsBroken();
  const int32_t k = KeySize();
  const int32_t mLen = static_cast<int32_t>(Data.size());
  // The zero fill supplies the leading 0, the OAEP zero padding and the PKCS #1 separator, none of
  // which is written explicitly below.
  TBytes em(static_cast<size_t>(std::max(k, 0)), 0);
  if (Padding == RSA_OAEP_PADDING) {
    // OAEP costs 42 bytes: with a 256-byte modulus the message may have 214. The check also
    // guarantees that seed and label hash fit.
    if (mLen > k - 2 * Sha1Size - 2) throw Exception(SMessageTooLong);
    // EM = 0 || maskedSeed || maskedDB, DB = lHash || PS || 1 || M.
    uint8_t* seed = em.data() + 1;
    uint8_t* db = seed + Sha1Size;
    const int32_t dbLen = k - Sha1Size - 1;
    const TBytes lHash = EmptyStrHash();
    std::memcpy(db, lHash.data(), Sha1Size);
    // The marker sits right before the message. For k = 256 dbLen is 235, so a 214-byte message
    // puts it at index 20, directly after the hash.
    db[dbLen - mLen - 1] = 1;
    if (mLen > 0) std::memcpy(db + dbLen - mLen, Data.data(), static_cast<size_t>(mLen));
    FillRandomBytes(seed, Sha1Size);
    // The order matters: the data block is masked with the plain seed, then the seed with the
    // masked block. The receiver undoes the two steps in reverse.
    XorInto(db, MGF1(seed, Sha1Size, dbLen));
    XorInto(seed, MGF1(db, dbLen, Sha1Size));
  } else if (Padding == RSA_PKCS1_PADDING) {
    // Eleven bytes of overhead leave at least 8 random padding bytes: psLen is k - mLen - 3.
    if (mLen > k - 11) throw Exception(SMessageTooLong);
    // EM = 0 || 2 || PS (non-zero) || 0 || M.
    em[1] = 2;
    const int32_t psLen = k - mLen - 3;
    uint8_t* ps = em.data() + 2;
    FillRandomBytes(ps, static_cast<size_t>(psLen));
    // The receiver takes the first zero as the end of the padding, so zero bytes are redrawn one
    // at a time.
    for (int32_t i = 0; i < psLen; ++i)
      while (ps[i] == 0) FillRandomBytes(ps + i, 1);
    if (mLen > 0) std::memcpy(em.data() + k - mLen, Data.data(), static_cast<size_t>(mLen));
  } else {
    throw Exception(SInvalidInputArgs);
  }
  // The leading zero byte keeps this number below the modulus, as RSA requires.
  const TBigInteger m(em);
  ProtectBuffer(em.data(), em.size());
  return m.ModPow(*FRSAPublicExponent, *FRSAPublicModulus)->GetBytes(k);
}

std::vector<std::string> SplitKeyLines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(start, end - start);
    // Removes one carriage return, so the marker lines match exactly in ImportFrom. Blank lines
    // inside the text are kept as empty strings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace nx
