// Packets of the connection phase and the replies of commands.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"

namespace nx {

// The order of the steps matters: flags are gathered first, then LocalFiles has the last word on
// its flag, and the server's limits are applied at the end so that nothing added earlier gets past
// them.
uint32_t ClientFlags(uint32_t CallerFlags, uint32_t PreviousFlags, uint32_t ServerCapabilities,
                     bool SSLProtocol, bool LocalFiles) noexcept {
  uint32_t f = CallerFlags;
  if (f & CLIENT_MULTI_STATEMENTS) f |= CLIENT_MULTI_RESULTS;
  f |= PreviousFlags | MyAlwaysRequested;
  if (LocalFiles)
    f |= CLIENT_LOCAL_FILES;
  else
    f &= ~CLIENT_LOCAL_FILES;
  if (SSLProtocol) f |= CLIENT_SSL;
  constexpr uint32_t ServerDecides = CLIENT_COMPRESS | CLIENT_PROTOCOL_41 | CLIENT_SSL;
  // Clears those of the three flags the server lacks. If SSLProtocol is set but the server does
  // not offer CLIENT_SSL, the result has no CLIENT_SSL, so callers must look at the returned
  // flags.
  f &= ~(ServerDecides & ~ServerCapabilities);
  // A MariaDB server reads the extended flags only from a client that, as
  // it does, leaves out the first flag.
  if ((ServerCapabilities & CLIENT_PROTOCOL_41) && !(ServerCapabilities & CLIENT_LONG_PASSWORD))
    f &= ~CLIENT_LONG_PASSWORD;
  return f;
}

TMyGreeting DecodeGreeting(std::span<const uint8_t> Payload) {
  TMyPacketReader r(Payload);
  TMyGreeting g;
  try {
    const uint8_t version = r.ReadByte();
    if (version != MyProtocolVersion)
      throw EMySqlException(CR_VERSION_ERROR, {int64_t{version}, int64_t{MyProtocolVersion}},
                            std::string());
    g.ServerVersion = r.ReadString();
    g.ThreadId = static_cast<uint32_t>(r.ReadInt32());
    r.ReadBytes(g.Scramble, 8);
    // Every later offset counts from here, the end of the first 8 scramble bytes: 1 filler, 2 low
    // capability bytes, language, 2 status, 2 high capability bytes, the scramble length and 10
    // reserved bytes, 19 in all.
    const int32_t part1End = r.Position();
    const int32_t following = r.Remaining();
    if (following > 2) {
      r.Skip(1);
      g.ServerCapabilities = r.ReadUInt16();
    }
    // Used when the server does not state a length: the scramble and its terminator.
    int32_t authLength = MyScrambleLength + 1;
    if (following >= 18) {
      g.ServerLanguage = r.ReadByte();
      g.ServerStatus = r.ReadUInt16();
      g.HasStatus = true;
      g.ServerCapabilities |= static_cast<uint32_t>(r.ReadUInt16()) << 16;
      if (g.ServerCapabilities & CLIENT_PLUGIN_AUTH) authLength = r.ReadByte();
      // The last four of the ten reserved bytes.
      if (!(g.ServerCapabilities & CLIENT_LONG_PASSWORD) && r.Length() >= part1End + 19)
        g.ExtendedCapabilities = static_cast<uint32_t>(
            TMyPacketReader(Payload, part1End + 15).ReadInt32());
    }
    // Scramble part 2 and its terminator start 19 bytes after part 1.
    const int32_t part2Start = part1End + 19;
    // Length of part 2 with its terminator. A stated 21 gives 21 - 8 = 13, and so does 0 or any
    // other value up to MyScrambleLength.
    const int32_t part2Length = authLength > MyScrambleLength ? authLength - 8 : 13;
    if (r.Length() >= part2Start + part2Length) {
      // Drops the terminator and caps the copy at the room left in g.Scramble, however long the
      // server says the scramble is: 13 gives 12 bytes.
      const int32_t kept = std::min(part2Length - 1, MyScrambleLength - 8);
      std::memcpy(g.Scramble + 8, Payload.data() + part2Start, static_cast<size_t>(kept));
      // The name is found by offset, not by reading on, because part 2 was copied directly from
      // the payload.
      r = TMyPacketReader(Payload, part2Start + part2Length);
      g.HasAuthPluginName = true;
      g.AuthPluginName =
          (g.ServerCapabilities & CLIENT_PLUGIN_AUTH) ? r.ReadString() : SNativePasswordPlugin;
    }
  } catch (const ArgumentException&) {
    throw EMySqlException(CR_SERVER_HANDSHAKE_ERR);
  }
  return g;
}

TBytes HandshakeResponseHead(uint32_t ClientFlags, int32_t CharsetId, uint32_t ExtendedFlags) {
  auto put = [](TBytes& b, uint32_t v, int n) {
    // Lowest byte first: 0x0102 in two bytes is written as 02 01.
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  TBytes b;
  if (ClientFlags & CLIENT_PROTOCOL_41) {
    put(b, ClientFlags, 4);
    put(b, MyMaxPacket, 4);
    b.push_back(static_cast<uint8_t>(CharsetId != 0 ? CharsetId : 8));
    // Nine bytes are written so far; zeros fill up to 28, and the extended flags bring the head to
    // 32 bytes.
    b.resize(28, 0);
    put(b, ExtendedFlags, 4);
  } else {
    put(b, ClientFlags, 2);
    put(b, MyMaxPacket & 0xFFFF, 3);
  }
  return b;
}

TMyOkPacket DecodeOkPacket(TMyPacketReader& Reader, bool Protocol41, bool Transactions,
                           bool SessionTrack) {
  TMyOkPacket ok;
  // The reader must already stand behind the packet type byte.
  ok.AffectedRows = Reader.ReadFieldLength();
  ok.InsertId = Reader.ReadFieldLength();
  // Counts are never NULL.
  if (ok.AffectedRows == MyNullLength || ok.InsertId == MyNullLength) throw ArgumentException();
  // The optional fields are read only if their bytes are present, so a shorter OK packet leaves
  // the defaults.
  if ((Protocol41 || Transactions) && Reader.Remaining() >= 2) ok.ServerStatus = Reader.ReadUInt16();
  if (Protocol41 && Reader.Remaining() >= 2) ok.WarningCount = Reader.ReadUInt16();
  if (!SessionTrack) {
    // Without session tracking the text has no length in front; with it the text is
    // length-encoded, because the state block may follow.
    ok.Info = Reader.ReadString();
    return ok;
  }
  if (Reader.Eof()) return ok;
  ok.Info = Reader.ReadFieldString();
  if ((ok.ServerStatus & SERVER_SESSION_STATE_CHANGED) == 0 || Reader.Eof()) return ok;
  // The state block: reports of a type and length-encoded data each.
  const int64_t blockLength = Reader.ReadFieldLength();
  // Bounding the length by what remains also keeps the cast to 32 bits from losing anything.
  if (blockLength < 0 || blockLength > Reader.Remaining()) throw ArgumentException();
  const int32_t blockEnd = Reader.Position() + static_cast<int32_t>(blockLength);
  while (Reader.Position() < blockEnd) {
    const uint8_t type = Reader.ReadByte();
    const int64_t length = Reader.ReadFieldLength();
    if (length < 0 || length > blockEnd - Reader.Position()) throw ArgumentException();
    // An entry setting autocommit to ON has 11 + 3 = 14 data bytes, and with its type and length
    // bytes takes 16 of the block.
    const int32_t end = Reader.Position() + static_cast<int32_t>(length);
    if (type == SESSION_TRACK_SYSTEM_VARIABLES) {
      std::string name = Reader.ReadFieldString();
      std::string value = Reader.ReadFieldString();
      ok.SystemVariables.emplace_back(std::move(name), std::move(value));
    }
    if (Reader.Position() > end) throw ArgumentException();
    // Moves to the entry's end, which passes over types not handled here and whatever is left of a
    // handled one.
    Reader.Skip(end - Reader.Position());
  }
  return ok;
}

TMyPluginKind GetPluginKind(std::string_view AuthPluginName) noexcept {
  if (AuthPluginName.empty()) return pkUnknown;
  const std::string name = LowerCase(AuthPluginName);
  // Matches parts of the name, so mysql_native_password and a variant of it give the same kind.
  // The first hit wins, which makes the order of the tests part of the result.
  auto has = [&name](std::string_view part) { return name.find(part) != std::string::npos; };
  if (has("native")) return pkNative;
  if (has("old")) return pkOld;
  if (has("clear")) return pkClear;
  if (has("sha256")) return pkSha256;
  if (has("caching_sha2")) return pkCachingSha2;
#ifdef _WIN32
  if (has("windows")) return pkWindows;
  if (has("gssapi")) return pkGSSAPI;
#else
  // Single sign-on needs the Windows security provider.
  if (has("windows") || has("gssapi")) return pkUnknown;
#endif
  if (has("dialog")) return pkDialog;
  return pkUnknown;
}

TMyOldHash HashPassword(std::string_view Password) noexcept {
  uint32_t nr = 1345345333, add = 7, nr2 = 0x12345671;
  for (const char ch : Password) {
    // Blanks and tabs do not count: "a b" hashes like "ab".
    if (ch == ' ' || ch == '\t') continue;
    const uint32_t c = static_cast<uint8_t>(ch);
    nr ^= (((nr & 63) + add) * c) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += c;
  }
  // Both halves are cut to 31 bits, as the old scheme defines them.
  return {nr & 0x7FFFFFFF, nr2 & 0x7FFFFFFF};
}

TBytes ScrambleOld(std::string_view Password, const uint8_t* Scramble) {
  // An empty password is sent as a single zero byte.
  if (Password.empty()) return TBytes{0};
  const TMyOldHash hp = HashPassword(Password);
  // The old scheme uses only the first 8 bytes of the scramble, even when the server sent a longer
  // one.
  const TMyOldHash hm = HashPassword(std::string_view(reinterpret_cast<const char*>(Scramble), 8));
  constexpr uint64_t max = 0x3FFFFFFF;
  uint64_t seed1 = (hp.First ^ hm.First) % max;
  uint64_t seed2 = (hp.Second ^ hm.Second) % max;
  auto random = [&] {
    seed1 = (seed1 * 3 + seed2) % max;
    // Uses the seed1 just updated: seeds 1 and 2 become 5 and 5 + 2 + 33 = 40.
    seed2 = (seed1 + seed2 + 33) % max;
    return static_cast<double>(seed1) / static_cast<double>(max);
  };
  TBytes b(9, 0);
  // The factor is below 1, so each character lies between 64 and 94. The ninth byte stays zero as
  // terminator.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(std::floor(random() * 31) + 64);
  // Drawn after the eight characters, because each call advances the generator. It is at most 30
  // and changes only the low five bits, so no character becomes zero.
  const uint8_t e = static_cast<uint8_t>(std::floor(random() * 31));
  for (int i = 0; i < 8; ++i) b[i] ^= e;
  return b;
}

}  // namespace nx
