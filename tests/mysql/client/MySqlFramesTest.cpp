// Compressed frames and size limits: the Direct session against the
// scripted fake server (replies cut into frames in every way the protocol
// allows), and the packet layer against a peer that announces more than the
// driver's limit.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <thread>

#include "VioPair.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlNet.h"
#include "mysql/client/MySqlSession.h"
#include "core/MemUtils.h"
#include "support/mysql/FakeMySqlServer.h"
#include "support/Sanitizers.h"

namespace nx {
namespace {

using namespace nx::test;

// A plain packet: header and payload.
void PutPacket(TPayload& Stream, const TPayload& Payload, uint8_t Seq) {
  const size_t n = Payload.size();
  Stream.push_back(static_cast<uint8_t>(n));
  Stream.push_back(static_cast<uint8_t>(n >> 8));
  Stream.push_back(static_cast<uint8_t>(n >> 16));
  Stream.push_back(Seq);
  Stream.insert(Stream.end(), Payload.begin(), Payload.end());
}

// Payload as packets: pieces of 0xFFFFFF bytes, the last one shorter (empty
// after a full one).
TPayload Packets(const TPayload& Payload) {
  TPayload s;
  uint8_t seq = 1;
  size_t at = 0;
  for (;;) {
    const size_t n = std::min<size_t>(Payload.size() - at, MyMaxChunk);
    PutPacket(s, TPayload(Payload.begin() + static_cast<ptrdiff_t>(at),
                          Payload.begin() + static_cast<ptrdiff_t>(at + n)),
              seq++);
    at += n;
    if (n < static_cast<size_t>(MyMaxChunk)) return s;
  }
}

// One compressed frame over Bytes: deflated, or as it is.
TPayload Frame(const uint8_t* Bytes, size_t Count, uint8_t Seq, bool Deflate) {
  TPayload payload(Bytes, Bytes + Count);
  size_t before = 0;
  if (Deflate) {
    payload.resize(Count + Count / 5 + 64);
    int32_t len = static_cast<int32_t>(payload.size());
    DoCompress(payload.data(), len, Bytes, static_cast<int32_t>(Count));
    payload.resize(static_cast<size_t>(len));
    before = Count;
  }
  const size_t n = payload.size();
  TPayload f = {static_cast<uint8_t>(n),      static_cast<uint8_t>(n >> 8),
                static_cast<uint8_t>(n >> 16), Seq,
                static_cast<uint8_t>(before), static_cast<uint8_t>(before >> 8),
                static_cast<uint8_t>(before >> 16)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// Stream cut into frames of at most FrameSize bytes, numbered from Seq.
TPayload Frames(const TPayload& Stream, size_t FrameSize, uint8_t& Seq, bool Deflate) {
  TPayload wire;
  for (size_t at = 0; at < Stream.size(); at += FrameSize) {
    const size_t n = std::min(FrameSize, Stream.size() - at);
    const TPayload f = Frame(Stream.data() + at, n, Seq++, Deflate);
    wire.insert(wire.end(), f.begin(), f.end());
  }
  return wire;
}

// An OK packet whose info text makes the payload Length bytes long.
TPayload LongOk(size_t Length) {
  TPayload ok = OkPacket(3, 0, 2, 0);
  ok.resize(Length, 'i');
  return ok;
}

// Reads a compressed command frame of the client and returns its stream.
TPayload ReceiveFrame(TFakeConn& c) {
  const TPayload h = c.ReceiveRaw(7);
  if (h.size() < 7) throw TPeerGone{};
  const size_t n = h[0] | (h[1] << 8) | (h[2] << 16);
  const size_t before = h[4] | (h[5] << 8) | (h[6] << 16);
  TPayload p = c.ReceiveRaw(n);
  if (before == 0) return p;
  TPayload out(before);
  int32_t len = static_cast<int32_t>(before);
  DoUncompress(out.data(), len, p.data(), static_cast<int32_t>(p.size()));
  out.resize(static_cast<size_t>(len));
  return out;
}

// ---------------------------------------------------------------------------
// Compressed replies
// ---------------------------------------------------------------------------

struct TFrameCase {
  const char* Name;
  size_t OkLength;   // payload of the OK packet the reply holds
  size_t FrameSize;  // the reply's stream is cut into frames of this size
  bool Deflate;
};

class CompressedReply : public testing::TestWithParam<TFrameCase> {};

// Frames are not packets: however a reply is cut into frames (ending with
// a full frame among them), the session reads it whole and stays in step
// for the next command.
TEST_P(CompressedReply, IsReadWholeHoweverItIsFramed) {
  const TFrameCase& t = GetParam();
  TFakeGreeting g;
  g.Capabilities |= CLIENT_COMPRESS;
  const TPayload reply = Packets(LongOk(t.OkLength));
  TFakeMySqlServer server([&](TFakeConn& c) {
    // As long as the client waits for each reply.
    c.SetIoTimeout(20000);
    const THandshakeResponse r = ExpectLogin(c, g);
    EXPECT_NE(r.Flags & CLIENT_COMPRESS, 0u);
    c.Send(OkPacket());
    // Compressed from here on; the reply continues the frame numbering.
    EXPECT_EQ(ReceiveFrame(c), (TPayload{2, 0, 0, 0, scQuery, 'x'}));
    uint8_t seq = 1;
    c.SendRaw(Frames(reply, t.FrameSize, seq, t.Deflate));
    EXPECT_EQ(ReceiveFrame(c), (TPayload{2, 0, 0, 0, scQuery, 'y'}));
    seq = 1;
    TPayload next;
    PutPacket(next, OkPacket(7), 1);
    c.SendRaw(Frames(next, next.size(), seq, false));
    c.ClientClosed();
  });
  TMySqlSession s;
  // A client that waits for more than the reply holds gets nothing until
  // its read time-out (the peer waits for the next command): 2013 then.
  s.connectTimeout = 20;
  s.commandTimeout = 20;
  s.Connect("127.0.0.1", "alice", "pw", "shop", server.Port(), "", CLIENT_COMPRESS);
  ASSERT_TRUE(s.net->FCompress);
  s.SimpleCommand(scQuery, "x", 1, true);
  s.ReadQueryResult();
  EXPECT_EQ(s.affectedRows, 3);
  EXPECT_EQ(s.info.size(), t.OkLength - OkPacket(3, 0, 2, 0).size());
  s.SimpleCommand(scQuery, "y", 1, true);
  s.ReadQueryResult();
  EXPECT_EQ(s.affectedRows, 7);
  s.Close();
  server.Join();
}

constexpr size_t Full = MyMaxChunk;

INSTANTIATE_TEST_SUITE_P(
    Framings, CompressedReply,
    testing::Values(
        // 4 header bytes and the payload fill exactly one frame.
        TFrameCase{"ends_with_a_full_frame", Full - 4, Full, true},
        TFrameCase{"ends_with_a_full_raw_frame", Full - 4, Full, false},
        TFrameCase{"full_frame_then_the_rest", Full + 100, Full, true},
        // A payload of one full packet: the empty packet that ends it comes
        // in the next frame.
        TFrameCase{"full_packet_then_empty_packet", Full, Full, true},
        // Two frames, the second one full as well.
        TFrameCase{"ends_with_a_second_full_frame", 2 * Full - 8, Full, true},
        TFrameCase{"frames_smaller_than_the_packet", 50000, 4096, true},
        TFrameCase{"small_reply", 30, 1000, false}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------
// Size limits
// ---------------------------------------------------------------------------

// The bytes allocated on this thread's heap and in mapped blocks.
size_t HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct TLimitCase {
  const char* Name;
  bool Compress;
  size_t Payload;    // bytes of the packet the peer sends
  bool Refused;      // the packet passes the limit
};

class SizeLimit : public testing::TestWithParam<TLimitCase> {};

constexpr int32_t TestLimit = 20 << 20;

// A packet within the limit arrives, and its buffer never takes more than
// the limit; one past it is refused at the header that announces too much,
// without waiting for the rest or allocating it.
TEST_P(SizeLimit, AnnouncedLengthsArePassedNeverAllocated) {
  const TLimitCase& t = GetParam();
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  // A client that waited for the rest would get 2013 at this time-out.
  net.GetVio()->SetReceiveTimeout(30);
  net.FCompress = t.Compress;
  net.FMaxPacketSize = TestLimit;
  TPayload payload(t.Payload, 'p');
  payload[0] = 0;
  TPayload stream = Packets(payload);
  size_t announced = 0;
  for (size_t at = 0; at < stream.size(); at += 4 + static_cast<size_t>(MyMaxChunk)) {
    stream[at + 3] = static_cast<uint8_t>(at / (4 + static_cast<size_t>(MyMaxChunk)));
    announced += stream[at] | (stream[at + 1] << 8) | (stream[at + 2] << 16);
    if (announced > static_cast<size_t>(TestLimit)) {
      // Nothing after the header that passes the limit: a client waiting
      // for more would time out.
      stream.resize(at + 4);
      break;
    }
  }
  uint8_t seq = 0;
  const TPayload wire = t.Compress ? Frames(stream, MyMaxChunk, seq, true) : stream;
  [[maybe_unused]] const size_t before = HeapBytes();
  std::thread peer([&] { p.Peer->Write(wire.data(), 0, static_cast<int32_t>(wire.size())); });
  try {
    net.ReceiveRow();
    EXPECT_FALSE(t.Refused) << "no error";
    EXPECT_EQ(net.GetLength(), static_cast<int32_t>(t.Payload));
  } catch (const EMySqlException& e) {
    EXPECT_TRUE(t.Refused) << e.Message();
    EXPECT_EQ(e.ErrorCode(), CR_NET_PACKET_TOO_LARGE) << e.Message();
  }
#if !defined(NX_TEST_ASAN)
  // What the packet layer holds now: the packet's buffer (at most the
  // limit) and, compressed, one frame.
  const size_t held = HeapBytes() - std::min(before, HeapBytes());
  EXPECT_LE(held, static_cast<size_t>(TestLimit) + (t.Compress ? 2 * MyMaxChunk : 0) + (1 << 20))
      << held;
#endif
  p.Peer->Close();
  peer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Packets, SizeLimit,
    testing::Values(TLimitCase{"plain_within", false, static_cast<size_t>(TestLimit) - 10, false},
                    TLimitCase{"plain_at_the_limit", false, static_cast<size_t>(TestLimit), false},
                    TLimitCase{"plain_past", false, static_cast<size_t>(TestLimit) + 1, true},
                    TLimitCase{"plain_far_past", false, 3 * static_cast<size_t>(MyMaxChunk), true},
                    TLimitCase{"compressed_within", true, static_cast<size_t>(TestLimit) - 10, false},
                    TLimitCase{"compressed_far_past", true, 3 * static_cast<size_t>(MyMaxChunk), true}),
    [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace nx
