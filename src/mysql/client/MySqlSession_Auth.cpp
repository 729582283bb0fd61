// Authentication plug-ins of the Direct session and the password scrambles.

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/NxDECUtil.h"
#include "crypto/NxHash.h"
#include "mysql/client/MyRSAKey.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"
#include "transport/NxSspi.h"

namespace nx {

namespace {

// Answer of the plug-ins whose data the handshake response cannot carry.
constexpr int32_t DummyAuthLength = 8;
// The dummy answer is eight of these bytes plus the zero that WriteAuthData appends, so its length
// byte reads 9.
constexpr uint8_t DummyAuthByte = 120;

template <class THash>
TBytes Digest(const TBytes& Data) {
  THash h;
  return h.ComputeHash(Data);
}

// The copy is the caller's own, so a password can be masked or passed to ProtectBuffer without
// touching the string it came from.
TBytes Bytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

// a followed by n bytes at b.
TBytes Join(const TBytes& a, const uint8_t* b, size_t n) {
  TBytes r(a.size() + n);
  // An empty vector may hand out a null pointer, which memcpy does not accept even for zero bytes.
  if (!a.empty()) std::memcpy(r.data(), a.data(), a.size());
  std::memcpy(r.data() + a.size(), b, n);
  return r;
}

// The result has the length of a, and b must be at least as long because its size is not checked.
// Both scrambles pass two digests of the same hash, so the lengths agree.
TBytes Xor(TBytes a, const TBytes& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scrambles
// ---------------------------------------------------------------------------

TBytes Scramble41(std::string_view Password, const uint8_t* Scramble) {
  // With h1 = SHA1(password) and h2 = SHA1(h1), the answer is h1 XOR SHA1(scramble + h2), 20
  // bytes. A server that keeps only h2 can rebuild the mask, recover h1 and hash it once more to
  // compare.
  TBytes p = Bytes(Password);
  const TBytes h1 = Digest<THash_SHA1>(p);
  const TBytes h2 = Digest<THash_SHA1>(h1);
  // The copy in p holds the password in clear and serves only the first digest, so ProtectBuffer
  // gets it as soon as that work is done.
  ProtectBuffer(p.data(), p.size());
  const TBytes s(Scramble, Scramble + MyScrambleLength);
  return Xor(h1, Digest<THash_SHA1>(Join(s, h2.data(), h2.size())));
}

// The same scheme as Scramble41 with SHA-256 and a 32-byte result, but the joined order is
// reversed: h2 comes first and the scramble after it. Swapping the two gives an answer the server
// rejects.
TBytes ScrambleSha2(std::string_view Password, const uint8_t* Scramble) {
  TBytes p = Bytes(Password);
  const TBytes h1 = Digest<THash_SHA2_256>(p);
  const TBytes h2 = Digest<THash_SHA2_256>(h1);
  ProtectBuffer(p.data(), p.size());
  return Xor(h1, Digest<THash_SHA2_256>(Join(h2, Scramble, MyScrambleLength)));
}

// Masks the password and a closing zero with the scramble, repeated as often as needed. A password
// of 3 characters gives 4 bytes; with a 20-byte scramble, byte 20 is masked with Scramble[0]
// again. This only masks: whoever knows the scramble can undo it, so EncryptPasswordSha2 encrypts
// the result.
TBytes PasswordXorSha2(std::string_view Password, const uint8_t* Scramble) {
  TBytes b = Bytes(Password);
  b.push_back(0);
  for (size_t i = 0; i < b.size(); ++i) b[i] ^= Scramble[i % MyScrambleLength];
  return b;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

TMyPacketType TMySqlSession::GetPacketType() {
  // For a switch request this has a side effect: the new plug-in name replaces FAuthPluginName,
  // and the read position is left just behind it, where TakeNewScramble and PAMAuthenticate go on
  // reading. Calling net->GetPacketType directly skips both steps.
  const TMyPacketType t = net->GetPacketType(true);
  if (t == ptAuthSwitchResponse) {
    net->SetPosition(1);
    FAuthPluginName = net->ReadString();
  }
  return t;
}

// Reports the first byte of the packet, or 0 for an empty one. It does not return, and callers
// such as ProcessCachingSha2 depend on that when they index the row afterwards.
void TMySqlSession::RaiseUnknownPacket() {
  const std::span<const uint8_t> row = net->GetRow();
  const std::string first = std::to_string(row.empty() ? 0 : row[0]);
  throw EMySqlException(Format(SUnknownPacketType, first.c_str()));
}

// Reads the closing packet of an exchange. Anything other than OK raises here, so a method that
// ends with this call has logged in when it returns.
void TMySqlSession::ReceiveResult() {
  net->ReceiveRow();
  FPacketType = net->GetPacketType(true);
  if (FPacketType != ptOK) RaiseUnknownPacket();
}

// FEnableClearTextPlugin stands in for the verified server only, not for TLS: without a secure
// connection this throws whatever the option says.
void TMySqlSession::CheckSecureForClearText() const {
  // Over TLS whose server was not verified the password would go to
  // whoever answered.
  if (!IsSecure() || (!IsPeerVerified() && !FEnableClearTextPlugin))
    throw EMySqlException(Format(SAuthPluginError, FAuthPluginName.c_str(), SAuthRequiresSecure));
}

void TMySqlSession::CheckOldPasswordAllowed() const {
  if (FSecureAuth) throw EMySqlException(CR_SECURE_AUTH, std::string(SSecureAuthRefused));
}

void TMySqlSession::CheckKeyRetrievalAllowed() const {
  // A key that arrives over plain TCP may be anyone's.
  if (!FGetServerPublicKey)
    throw EMySqlException(Format(SAuthPluginError, FAuthPluginName.c_str(), SAuthRequiresSecure));
}

std::string TMySqlSession::ReadPinnedKey() const {
  std::ifstream f(FServerPublicKeyFile, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Reading through the buffer iterators leaves the stream state alone, so a file that could not
  // be opened shows up here by its fail bit. A file that opens but is empty is caught by the next
  // check.
  if (!f.good() && !f.eof())
    throw EMySqlException(Format(SCannotReadPublicKey, FServerPublicKeyFile.c_str()));
  if (text.empty())
    throw EMySqlException(Format(SCannotReadPublicKey, FServerPublicKeyFile.c_str()));
  // The PEM text without its line ends at the end.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Needs the position GetPacketType left behind the plug-in name, and must run before net->Clear,
// because the row it reads is in the buffer used for writing too.
void TMySqlSession::TakeNewScramble() {
  const std::span<const uint8_t> row = net->GetRow();
  const int32_t pos = net->GetPosition();
  // The last byte of the packet is the terminator and is left out. With a row of 43 bytes and
  // position 22, count is 20. If nothing remains, the scramble already in FScrambleBuff stays in
  // use.
  const int32_t count = static_cast<int32_t>(row.size()) - pos - 1;
  if (count > 0)
    std::memcpy(FScrambleBuff, row.data() + pos,
                static_cast<size_t>(std::min(count, MyScrambleLength)));
}

std::string TMySqlSession::ReadKeyText() {
  // Starts at 1 to pass over the packet type byte; the rest is the key as text. A reader of its
  // own leaves the position of net unchanged.
  TMyPacketReader r(net->GetRow(), 1);
  return r.ReadString();
}

// ---------------------------------------------------------------------------
// Writers of authentication data
// ---------------------------------------------------------------------------

void TMySqlSession::WriteClearPassword(std::string_view Text, bool WithLength) {
  // The length byte is wanted inside the handshake response, where other fields follow. In a
  // packet of its own the packet's size bounds the password, so those callers pass false.
  if (WithLength) {
    // The length byte counts one more than the text, so 254 characters give 255, the largest value
    // it can hold.
    if (Text.size() >= 255)
      throw EMySqlException(Format(SAuthPluginError, FAuthPluginName.c_str(), SPasswordTooLong));
    net->WriteByte(static_cast<uint8_t>(Text.size() + 1));
  }
  net->WriteString(Text);
}

void TMySqlSession::WritePasswordSha256() {
  if (IsSecure()) {
    // Over TLS the server takes the password in clear: only to a verified
    // server, or where the option allows it.
    CheckSecureForClearText();
    WriteClearPassword(password, true);
  } else {
    // One byte of data: a request for the server's public key (with a
    // pinned key the one that arrives is not used).
    if (FServerPublicKeyFile.empty()) CheckKeyRetrievalAllowed();
    // The first 1 is the length byte and the second is the data, the request itself. The reply
    // reaches ProcessSha256 through Authenticate.
    net->WriteByte(1);
    net->WriteByte(1);
  }
}

// FScrambleBuff must already hold the scramble of the current exchange, since the server uses its
// own copy to unmask the password after decryption.
void TMySqlSession::EncryptPasswordSha2(const std::string& Password, const std::string& Key,
                                        bool OAEP) {
  TBytes plain = PasswordXorSha2(Password, FScrambleBuff);
  TRSAKey key;
  key.ImportFrom(SplitKeyLines(Key));
  try {
    net->WriteBytes(key.Encrypt(plain, OAEP ? RSA_OAEP_PADDING : RSA_PKCS1_PADDING));
  } catch (...) {
    // The masked bytes give away the password to anyone who saw the scramble on the wire, so they
    // are treated like the password itself when encryption or writing fails.
    ProtectBuffer(plain.data(), plain.size());
    throw;
  }
  ProtectBuffer(plain.data(), plain.size());
}

void TMySqlSession::WriteAuthData() {
  // Without CLIENT_SECURE_CONNECTION the server knows only the old scramble, and it is written
  // with no length byte in front.
  if ((serverCapabilities & CLIENT_SECURE_CONNECTION) == 0) {
    CheckOldPasswordAllowed();
    net->WriteBytes(ScrambleOld(password, FScrambleBuff));
    return;
  }
  if (password.empty()) {
    // A length byte of 0 means no data, which is how an empty password is announced whatever the
    // plug-in.
    net->WriteByte(0);
    return;
  }
  // With secure connection the data carries a length byte.
  TBytes data;
  switch (GetPluginType()) {
    case pkNative:
      data = Scramble41(password, FScrambleBuff);
      break;
    case pkCachingSha2:
      data = ScrambleSha2(password, FScrambleBuff);
      break;
    case pkOld:
      CheckOldPasswordAllowed();
      data = ScrambleOld(password, FScrambleBuff);
      break;
    case pkSha256:
      // This case and pkClear write their own length byte, so they return instead of reaching the
      // common writes at the end.
      WritePasswordSha256();
      return;
    case pkClear:
      CheckSecureForClearText();
      WriteClearPassword(password, true);
      return;
    default:
      // These plug-ins get their real data later, in the exchange that Authenticate runs after the
      // server's switch request.
      data.assign(DummyAuthLength, DummyAuthByte);
      data.push_back(0);
      break;
  }
  net->WriteByte(static_cast<uint8_t>(data.size()));
  net->WriteBytes(data);
}

// ---------------------------------------------------------------------------
// The exchange after the handshake response
// ---------------------------------------------------------------------------

void TMySqlSession::Authenticate(const std::string& Password) {
  net->ReceiveRow();
  FPacketType = GetPacketType();
  // A server without CLIENT_SECURE_CONNECTION has no further exchange to offer, so only OK is
  // accepted from it.
  if ((serverCapabilities & CLIENT_SECURE_CONNECTION) == 0 || FPacketType == ptOK) {
    if (FPacketType != ptOK) RaiseUnknownPacket();
    return;
  }
  switch (FPacketType) {
    case ptAuthSwitchResponse:
      switch (GetPluginType()) {
        case pkNative:
          NativeAuthenticate();
          return;
        case pkOld:
          OldPasswordAuthenticate(Password, true);
          return;
        case pkClear:
          ClearTextAuthenticate();
          return;
        case pkSha256:
          SHA256Authenticate();
          return;
        case pkCachingSha2:
          CachingSHA2Authenticate();
          return;
        case pkDialog:
          PAMAuthenticate();
          return;
#ifdef _WIN32
        case pkWindows:
        case pkGSSAPI:
          SSPIAuthenticate();
          return;
#endif
        default:
          throw EMySqlException(Format(SUnsupportedAuthMethod, FAuthPluginName.c_str()));
      }
    case ptAuthMoreData:
      // More data has no plug-in name in it; its meaning depends on the plug-in whose data went
      // out in the handshake response.
      if (UsedCachingSha2Auth()) {
        ProcessCachingSha2();
      } else if (UsedSha256Auth()) {
        ProcessSha256();
      } else {
        RaiseUnknownPacket();
      }
      return;
    case ptOldAuthSwitchRequest:
      // This older request brings no scramble, so the one from the greeting is used again.
      OldPasswordAuthenticate(Password, false);
      return;
    default:
      RaiseUnknownPacket();
  }
}

void TMySqlSession::NativeAuthenticate() {
  TakeNewScramble();
  net->Clear();
  if (password.empty()) {
    // An empty password is answered with an empty packet, not with the scramble of an empty
    // string.
    net->SendEmpty();
  } else {
    net->WriteBytes(Scramble41(password, FScrambleBuff));
    net->Send();
  }
  ReceiveResult();
}

void TMySqlSession::OldPasswordAuthenticate(const std::string& Password, bool ReadNewScramble) {
  // Checked before anything is written, so a refused old hash does not leave the client.
  CheckOldPasswordAllowed();
  if (ReadNewScramble) TakeNewScramble();
  net->Clear();
  net->WriteBytes(ScrambleOld(Password, FScrambleBuff));
  net->Send();
  ReceiveResult();
}

void TMySqlSession::ClearTextAuthenticate() {
  if (!password.empty()) CheckSecureForClearText();
  net->Clear();
  WriteClearPassword(password, false);
  net->Send();
  ReceiveResult();
}

void TMySqlSession::SHA256Authenticate() {
  // An empty password has nothing to hide and goes out directly even without TLS; with a password,
  // TLS must also pass the clear-text check.
  if (password.empty() || IsSecure()) {
    if (!password.empty()) CheckSecureForClearText();
    net->Clear();
    WriteClearPassword(password, false);
    net->Send();
    ReceiveResult();
    return;
  }
  TakeNewScramble();
  net->Clear();
  // With a pinned key the encrypted password is sent at once, which saves the round trip for the
  // server's key.
  if (!FServerPublicKeyFile.empty()) {
    EncryptPasswordSha2(password, ReadPinnedKey(), true);
    net->Send();
    ReceiveResult();
    return;
  }
  CheckKeyRetrievalAllowed();
  net->WriteByte(1);  // request for the public key
  net->Send();
  net->ReceiveRow();
  FPacketType = GetPacketType();
  // The reply to the request is the key, which ProcessSha256 reads from the current row. An OK at
  // this point ends the login without a password being sent.
  if (FPacketType == ptAuthMoreData) {
    ProcessSha256();
  } else if (FPacketType != ptOK) {
    RaiseUnknownPacket();
  }
}

void TMySqlSession::CachingSHA2Authenticate() {
  TakeNewScramble();
  net->Clear();
  // Sends the digest answer first; the server's reply then tells ProcessCachingSha2 whether that
  // was enough.
  net->WriteBytes(ScrambleSha2(password, FScrambleBuff));
  net->Send();
  net->ReceiveRow();
  FPacketType = GetPacketType();
  if (FPacketType == ptAuthMoreData) {
    ProcessCachingSha2();
  } else if (FPacketType != ptOK) {
    RaiseUnknownPacket();
  }
}

void TMySqlSession::ProcessSha256() {
  // The key text must be copied out before net->Clear, since it is read from the row just
  // received.
  const std::string key = FServerPublicKeyFile.empty() ? ReadKeyText() : ReadPinnedKey();
  net->Clear();
  EncryptPasswordSha2(password, key, true);
  net->Send();
  ReceiveResult();
}

void TMySqlSession::ProcessCachingSha2() {
  const std::span<const uint8_t> row = net->GetRow();
  // The packet is the type byte and one status byte: 3 for fast success, 4 for full
  // authentication. The size test comes first, so row[1] is not read from a shorter row.
  if (row.size() != 2 || (row[1] != 3 && row[1] != 4)) RaiseUnknownPacket();
  if (row[1] == 3) {
    // Fast authentication succeeded.
    ReceiveResult();
    return;
  }
  // Full authentication: the password over TLS (in clear: only to a
  // verified server, or where the option allows it), else encrypted with
  // the server's public key.
  net->Clear();
  if (IsSecure()) {
    if (!password.empty()) CheckSecureForClearText();
    WriteClearPassword(password, false);
    net->Send();
    ReceiveResult();
    return;
  }
  const TMyVersion v = DecodeVersion(serverVersion);
  // Selects the padding by server version: 5.7.30 and 8.0.4 get PKCS1, while 8.0.5 and 8.1.0 get
  // OAEP. ProcessSha256 uses OAEP without asking.
  const bool oaep = v.Major > 8 || (v.Major == 8 && (v.Minor > 0 || v.Release > 4));
  std::string key;
  if (!FServerPublicKeyFile.empty()) {
    // Only the pinned key: the server's is never asked for.
    key = ReadPinnedKey();
  } else {
    CheckKeyRetrievalAllowed();
    // This plug-in asks for the key with 2, whereas sha256 asks with 1; the two are not
    // interchangeable.
    net->WriteByte(2);  // request for the public key
    net->Send();
    net->ReceiveRow();
    FPacketType = GetPacketType();
    if (FPacketType != ptAuthMoreData) {
      if (FPacketType != ptOK) RaiseUnknownPacket();
      return;
    }
    key = ReadKeyText();
  }
  net->Clear();
  EncryptPasswordSha2(password, key, oaep);
  net->Send();
  ReceiveResult();
}

void TMySqlSession::PAMAuthenticate() {
  // Continues behind the plug-in name read by GetPacketType: one byte for the kind of question,
  // then its text.
  uint8_t type = net->ReadByte();
  for (;;) {
    if (type != 4 && type != 5) {
      const std::string detail = SUnsupportedDialogQuestion + std::to_string(type);
      throw EMySqlException(Format(SAuthPluginError, FAuthPluginName.c_str(), detail.c_str()));
    }
    const std::string question = net->ReadString();
    // Without a handler every question gets the connection password. With one, each round asks it
    // anew, so a server may request a password and then a one-time code.
    const std::string answer = FOnDialogAuthPlugin
                                   ? UnicodeToAnsi(FOnDialogAuthPlugin(AnsiToUnicode(question)))
                                   : password;
    if (!answer.empty()) CheckSecureForClearText();
    net->Clear();
    WriteClearPassword(answer, false);
    net->Send();
    net->ReceiveRow();
    type = net->ReadByte();
    // Zero is the OK packet and ends the loop. Any other value is taken as the next question and
    // checked at the top.
    if (type == 0) {
      FPacketType = ptOK;
      return;
    }
  }
}

#ifdef _WIN32
void TMySqlSession::SSPIAuthenticate() {
  net->ReadString();  // the plug-in's text, not used
  auto check = [](int32_t code) {
    if (code != 0) throw Exception(SysErrorMessage(code));
  };
  check(FNTLMAuth->Initialize());
  TBytes token;
  check(FNTLMAuth->StartAuthentication(token));
  net->Clear();
  net->WriteBytes(token);
  net->Send();
  net->ReceiveRow();
  const std::span<const uint8_t> row = net->GetRow();
  // The reply to the Windows plug-in has a leading byte that is not part of the token; for GSSAPI
  // the whole row is the token.
  const size_t skip = UsedWindowsAuth() && !row.empty() ? 1 : 0;
  const TBytes serverToken(row.begin() + static_cast<std::ptrdiff_t>(skip), row.end());
  TBytes answer;
  // The exchange is one round: a first token, the server's token, a final answer. A provider code
  // other than 0 in any step throws before the next packet is sent.
  check(FNTLMAuth->FinishAuthentication(serverToken, answer));
  net->Clear();
  net->WriteBytes(answer);
  net->Send();
  ReceiveResult();
}
#endif

}  // namespace nx
