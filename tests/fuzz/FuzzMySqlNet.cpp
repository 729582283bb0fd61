// Fuzz target: the packet layer reading what a server sends. Input: one
// byte of settings (bit 0 compressed framing, bits 1-2 ring size - 1, bit 3
// UTF-8 error texts, bit 4 skip every other packet, bit 5 rows read in
// place), then the bytes the peer sends on a loopback connection before it
// closes.
#include <cstdint>
#include <cstring>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlNet.h"
#include "mysql/client/VioPair.h"

namespace {

using namespace nx;

// Reads the payload the way result rows and OK packets are read.
void Decode(std::span<const uint8_t> payload, bool utf8) {
  TMyPacketReader r(payload);
  TMyServerError e;
  try {
    if (DecodeErrorPacket(r, utf8, e)) return;
    while (!r.Eof()) {
      switch (r.ReadByte() % 6) {
        case 0:
          r.ReadFieldString();
          break;
        case 1:
          r.ReadFieldLength();
          break;
        case 2:
          r.ReadString();
          break;
        case 3:
          r.ReadInt64();
          break;
        case 4:
          r.ReadDouble();
          break;
        default:
          r.ReadString(r.ReadInt24() & 0xFF);
      }
    }
  } catch (const ArgumentException&) {
    // A read past the payload: refused.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  test::TVioPair pair = test::MakeVioPair();
  if (size > 1) pair.Peer->Write(data + 1, 0, static_cast<int32_t>(size - 1));
  pair.Peer->Close();

  TMySqlNet net;
  net.SetVio(std::move(pair.Ours));
  net.FCompress = flags & 1;
  net.SetRowCount(1 + ((flags >> 1) & 3));
  net.FIsUTF8 = flags & 8;
  net.FMaxPacketSize = 1 << 20;
  const bool skip = flags & 16;
  const bool inPlace = flags & 32;
  for (int i = 0; i < 64; ++i) {
    try {
      if (skip && (i & 1)) {
        uint8_t first;
        net.SkipRow(first);
        continue;
      }
      if (inPlace) {
        Decode(net.ReceiveRowInPlace(), net.FIsUTF8);
        continue;
      }
      net.ReceiveRow();
      net.GetPacketType(i == 0);
      Decode(net.GetRow(), net.FIsUTF8);
      for (int32_t k = 0; k < net.ReceivedRowCount(); ++k) Decode(net.GetRows(k), false);
    } catch (const EMySqlException& e) {
      if (!e.IsServerError()) break;  // the stream is broken or over
    }
  }
  return 0;
}
