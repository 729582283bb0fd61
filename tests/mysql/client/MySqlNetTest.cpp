// The packet layer over real TCP connections on the loopback interface:
// round trips between two packet layers, and scripted peers that send
// malformed or hostile bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "VioPair.h"
#include "core/MemUtils.h"
#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlNet.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

// Runs of repeated bytes between random ones: compressible, but not
// trivially.
TBytes Pattern(size_t n, uint32_t seed) {
  // The seed fixes the whole sequence, so a failure repeats with the same bytes. Runs are 1 to 64
  // bytes long, the last one cut to what is left, and n = 0 gives an empty result.
  std::mt19937 rng(seed);
  TBytes b(n);
  for (size_t i = 0; i < n;) {
    const size_t run = std::min<size_t>(n - i, 1 + rng() % 64);
    const uint8_t v = static_cast<uint8_t>(rng());
    const bool repeat = rng() & 1;
    for (size_t j = 0; j < run; ++j) b[i + j] = repeat ? v : static_cast<uint8_t>(rng());
    i += run;
  }
  return b;
}

bool SameBytes(std::span<const uint8_t> got, const TBytes& want) {
  // Sizes are compared first so that memcmp stays inside both buffers. Empty input skips memcmp
  // because data() may be null then.
  return got.size() == want.size() &&
         (want.empty() || std::memcmp(got.data(), want.data(), want.size()) == 0);
}

// Two packet layers on the two ends of one connection.
struct TNetPair {
  TMySqlNet A;  // the client side
  TMySqlNet B;  // the peer
  explicit TNetPair(bool compress) {
    test::TVioPair p = test::MakeVioPair();
    A.SetVio(std::move(p.Ours));
    B.SetVio(std::move(p.Peer));
    // Both ends have to agree: a compressed frame starts with 7 header bytes and a plain packet
    // with 4, so a mismatch would make each side misread the other.
    A.FCompress = B.FCompress = compress;
  }
};

// Runs the sender on its own thread (large packets fill the socket buffers
// before the receiver reads) and rethrows its failure.
class TSender {
 public:
  // The function starts running at once. Whatever it captures by reference must be declared before
  // the TSender, because locals are destroyed in reverse order and the destructor still waits for
  // the thread.
  explicit TSender(std::function<void()> f)
      : FThread([this, f] {
          try {
            f();
          } catch (...) {
            FError = std::current_exception();
          }
        }) {}
  void Join() {
    // The join has to come first: only then is the thread's write to FError finished and visible
    // here.
    FThread.join();
    if (FError) std::rethrow_exception(FError);
  }
  ~TSender() {
    // Reached with a running thread when a failed ASSERT or an exception leaves the test before
    // Join. Destroying a joinable std::thread would end the process. An error kept in FError is
    // dropped here, since a destructor must not throw.
    if (FThread.joinable()) FThread.join();
  }

 private:
  // Must stay declared before FThread: members are built in declaration order, and the thread may
  // store into FError as soon as it starts.
  std::exception_ptr FError;
  std::thread FThread;
};

// ---------------------------------------------------------------------------
// Round trips

struct TRoundTrip {
  const char* name;
  int32_t size;
  bool compress;
  // Equals size / 0xFFFFFF + 1, because a full packet must be followed by another one, empty if
  // nothing is left: 0xFFFFFE bytes take 1 packet, 0xFFFFFF take 2. Compressed cases hold 0 and
  // skip the check.
  int32_t plainPackets;  // packets on the wire without compression
};

class RoundTrip : public testing::TestWithParam<TRoundTrip> {};

TEST_P(RoundTrip, PayloadArrivesWholeAndTheReplyKeepsTheNumbering) {
  const TRoundTrip& c = GetParam();
  // The size doubles as the seed, so each case has its own fixed bytes. A new size needs a pattern
  // that does not begin with 255, which ReceiveRow takes for an error packet.
  const TBytes payload = Pattern(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
  TNetPair n(c.compress);

  TSender sender([&] {
    n.A.NewCommand();
    // One byte goes in separately so that the bulk write starts in a packet that already holds
    // data; offset 1 and c.size - 1 then cover the rest.
    n.A.WriteByte(payload[0]);
    n.A.WriteOrSendBytes(payload.data(), 1, c.size - 1);
    n.A.Send();
  });
  n.B.ReceiveRow();
  sender.Join();
  EXPECT_TRUE(SameBytes(n.B.GetRow(), payload));
  if (!c.compress) {
    // PacketNumber is one past the last sequence number received. As NewCommand starts the
    // numbering at 0, it equals the number of packets here.
    EXPECT_EQ(n.B.PacketNumber(), c.plainPackets);
  }

  // The reply continues the numbering of the request.
  n.B.Clear();
  // ReceiveRow on the other side checks the sequence number, so this arrives only if the reply
  // goes on counting. After a one-packet request it must carry number 1; a restart at 0 would
  // raise 1156.
  n.B.WriteBytes(TBytes{0, 1, 2});
  n.B.Send();
  n.A.ReceiveRow();
  EXPECT_TRUE(SameBytes(n.A.GetRow(), (TBytes{0, 1, 2})));
}

// The sizes sit around two borders. 8188 payload bytes and 4 header bytes make 8192, and 0xFFFFFF
// is the most one packet can carry: 0x1000000 leaves 1 byte for the second packet, 0x1000001
// leaves 2.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTrip,
    testing::Values(TRoundTrip{"small", 100, false, 1},
                    TRoundTrip{"fills_row_buffer", 8188, false, 1},
                    TRoundTrip{"streams_past_row_buffer", 20000, false, 1},
                    TRoundTrip{"chunk_minus_one", 0xFFFFFE, false, 1},
                    TRoundTrip{"exactly_one_chunk_then_empty", 0xFFFFFF, false, 2},
                    TRoundTrip{"sixteen_mib", 0x1000000, false, 2},
                    TRoundTrip{"sixteen_mib_plus_one", 0x1000001, false, 2},
                    TRoundTrip{"two_chunks_then_empty", 2 * 0xFFFFFF, false, 3},
                    TRoundTrip{"compressed_small", 100, true, 0},
                    TRoundTrip{"compressed_streams_past_row_buffer", 20000, true, 0},
                    TRoundTrip{"compressed_exactly_one_chunk", 0xFFFFFF, true, 0},
                    TRoundTrip{"compressed_sixteen_mib", 0x1000000, true, 0},
                    TRoundTrip{"compressed_sixteen_mib_plus_one", 0x1000001, true, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(MySqlNet, LargePayloadBuiltInTheBufferIsSplitToo) {
  // 16777221 bytes make one full packet of 16777215 and a second one of 6. In contrast to
  // RoundTrip, the payload is handed over in a single WriteBytes before Send.
  const TBytes payload = Pattern(0x1000000 + 5, 7);
  TNetPair n(false);
  TSender sender([&] {
    n.A.NewCommand();
    n.A.WriteBytes(payload);
    n.A.Send();
  });
  n.B.ReceiveRow();
  sender.Join();
  EXPECT_TRUE(SameBytes(n.B.GetRow(), payload));
  EXPECT_EQ(n.B.PacketNumber(), 2);
}

TEST(MySqlNet, IncompressibleFramesStillArrive) {
  std::mt19937 rng(3);
  // Random bytes give deflate nothing to shrink, so its output can be longer than its input. 300
  // bytes are well above the threshold checked in the next test, so compression is attempted.
  TBytes payload(300);
  for (auto& b : payload) b = static_cast<uint8_t>(rng());
  TNetPair n(true);
  n.A.NewCommand();
  n.A.WriteBytes(payload);
  n.A.Send();
  n.B.ReceiveRow();
  EXPECT_TRUE(SameBytes(n.B.GetRow(), payload));
}

TEST(MySqlNet, CompressionThresholdIsFiftyBytes) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  net.FCompress = true;
  for (int32_t frame : {50, 51}) {
    net.NewCommand();
    // The threshold counts the packet header as well: the fill is shorter by MyHeaderSize, so that
    // header and payload together make 50 or 51 bytes.
    net.Fill('a', frame - MyHeaderSize);
    net.Send();
    uint8_t h[7];
    ASSERT_EQ(p.Peer->Read(h, 0, 7), 7);
    // Bytes 0 to 2 hold the length on the wire, low byte first, and byte 3 the sequence number.
    // Bytes 4 to 6 hold the length before compression, where 0 says that the content is sent as it
    // is.
    const int32_t sent = h[0] | (h[1] << 8) | (h[2] << 16);
    const int32_t before = h[4] | (h[5] << 8) | (h[6] << 16);
    EXPECT_EQ(before, frame == 50 ? 0 : 51) << frame;
    TBytes rest(static_cast<size_t>(sent));
    // Drains the frame; otherwise the next round would take its header from the middle of this
    // one.
    ASSERT_EQ(p.Peer->Read(rest.data(), 0, sent), sent);
  }
}

// ---------------------------------------------------------------------------
// Scripted peers

TBytes Plain(std::initializer_list<uint8_t> payload, uint8_t seq) {
  // The length counts the payload without the header: Plain({1}, 3) gives the bytes 1, 0, 0, 3, 1.
  // Nothing is split, so the payload must stay below 0xFFFFFF bytes.
  const size_t n = payload.size();
  TBytes b(4 + n);
  b[0] = static_cast<uint8_t>(n);
  b[1] = static_cast<uint8_t>(n >> 8);
  b[2] = static_cast<uint8_t>(n >> 16);
  b[3] = seq;
  std::copy(payload.begin(), payload.end(), b.begin() + 4);
  return b;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes r;
  for (const TBytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

struct TPeerCase {
  const char* name;
  TBytes wire;  // what the peer sends before it closes
  bool compress;
  int32_t code;         // expected EMySqlException code
  // Only the start is compared, so a detail text after it goes unchecked.
  std::string message;  // expected start of the message
};

class ScriptedPeer : public testing::TestWithParam<TPeerCase> {};

// Each input through the buffered receive and through the receive of
// rows read in place: the same error either way.
TEST_P(ScriptedPeer, MalformedInputGivesItsError) {
  const TPeerCase& c = GetParam();
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "buffered");
    test::TVioPair p = test::MakeVioPair();
    TMySqlNet net;
    net.SetVio(std::move(p.Ours));
    net.FCompress = c.compress;
    // Everything is written and closed before the first read, on one thread. That works as long as
    // a case fits the socket buffers; a large one would need a TSender.
    ASSERT_EQ(p.Peer->Write(c.wire.data(), 0, static_cast<int32_t>(c.wire.size())),
              static_cast<int32_t>(c.wire.size()));
    p.Peer->Close();
    try {
      // A case may hold good packets before the bad one, as second_packet_out_of_order does, so
      // reading repeats until the error comes. Once the peer's bytes run out, the closed
      // connection gives 2013.
      for (int i = 0; i < 4; ++i) {
        if (inPlace)
          net.ReceiveRowInPlace();
        else
          net.ReceiveRow();
      }
      ADD_FAILURE() << "no error";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message);
    }
  }
}

// A non-negative announced value replaces the true length in the header, so a case can claim a
// wrong one. Without deflate the field stays 0 and announced is ignored.
TBytes Frame(const TBytes& stream, uint8_t seq, int32_t announced = -1, bool deflate = true) {
  TBytes payload = stream;
  int32_t before = 0;
  if (deflate) {
    // The 64 spare bytes are for input that grows when deflated. DoCompress takes the capacity in
    // len and leaves the produced length there, hence the second resize.
    payload.resize(stream.size() + 64);
    int32_t len = static_cast<int32_t>(payload.size());
    DoCompress(payload.data(), len, stream.data(), static_cast<int32_t>(stream.size()));
    payload.resize(static_cast<size_t>(len));
    before = announced >= 0 ? announced : static_cast<int32_t>(stream.size());
  }
  const size_t n = payload.size();
  TBytes f = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              seq, static_cast<uint8_t>(before), static_cast<uint8_t>(before >> 8),
              static_cast<uint8_t>(before >> 16)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A peer that closes leaves no transport error text to add.
const std::string SLost = "Lost connection to MySQL server during query";

// After the byte 255 the error number comes low byte first: 0x15, 0x04 is 1045 and 0x28, 0x04 is
// 1064. The '#' and the five characters after it are left out of the message, so only "no"
// remains; a number cut to one byte gives 2027. Both 1157 cases deflate the same 10 bytes, 4 of
// header and 6 of payload, but announce 4 and 40.
INSTANTIATE_TEST_SUITE_P(
    Wire, ScriptedPeer,
    testing::Values(
        TPeerCase{"short_header", {5, 0}, false, 2013, SLost},
        TPeerCase{"payload_cut_short", {10, 0, 0, 0, 1, 2, 3}, false, 2013, SLost},
        TPeerCase{"nothing_at_all", {}, false, 2013, SLost},
        TPeerCase{"wrong_sequence", Plain({1}, 3), false, 1156,
                  "ReceiveHeader: Net packets out of order: received[3], expected[0]"},
        TPeerCase{"second_packet_out_of_order", Cat({Plain({1}, 0), Plain({2}, 2)}), false, 1156,
                  "ReceiveHeader: Net packets out of order: received[2], expected[1]"},
        TPeerCase{"server_error_with_sqlstate",
                  Plain({255, 0x15, 0x04, '#', '2', '8', '0', '0', '0', 'n', 'o'}, 0), false, 1045,
                  "no"},
        TPeerCase{"error_packet_without_number", Plain({255, 0x15}, 0), false, 2027,
                  "Malformed packet"},
        TPeerCase{"compressed_frame_out_of_order", Frame(Plain({1}, 0), 1, -1, false), true, 1156,
                  "ReceiveCompHeader: Net packets out of order: received[1], expected[0]"},
        TPeerCase{"compressed_inflates_past_announced", Frame(Plain({1, 2, 3, 4, 5, 6}, 0), 0, 4),
                  true, 1157, ""},
        TPeerCase{"compressed_inflates_short_of_announced",
                  Frame(Plain({1, 2, 3, 4, 5, 6}, 0), 0, 40), true, 1157, ""},
        TPeerCase{"compressed_frame_cut_short", {20, 0, 0, 0, 0, 0, 0, 1, 2}, true, 2013, SLost},
        TPeerCase{"compressed_server_error", Frame(Plain({255, 0x28, 0x04, 'x'}, 0), 0), true,
                  1064, "x"}),
    [](const auto& i) { return std::string(i.param.name); });

// Rows read in place: packets of every size around the read-ahead's
// (VioBufferSize) and the 16 MiB split, written in pieces that cut headers
// and payloads, arrive whole and in order; the end-of-data packet stays in
// the ring for its reader.
TEST(MySqlNet, RowsReadInPlaceArriveWholeInOrder) {
  // With its 4 header bytes, a payload of VioBufferSize - 4 fills the read-ahead exactly; its
  // neighbours end one byte before and one byte after that border.
  const int32_t sizes[] = {1,    70,   250, 251, 8192, VioBufferSize - 5, VioBufferSize - 4,
                           VioBufferSize - 3, VioBufferSize, 100000, 3, MyMaxChunk, 5, 40000, 2};
  std::vector<TBytes> payloads;
  TBytes wire;
  uint8_t seq = 0;
  uint32_t seed = 1;
  for (const int32_t n : sizes) {
    payloads.push_back(Pattern(static_cast<size_t>(n), seed++));
    // No payload starts like an error or end-of-data packet.
    payloads.back()[0] = 1;
    // Stops after the first piece shorter than MyMaxChunk. A payload of exactly that size
    // therefore makes two rounds, with pieces of MyMaxChunk and 0, and gets its closing empty
    // packet.
    for (int32_t done = 0;; done += MyMaxChunk) {
      const int32_t piece = std::min(n - done, MyMaxChunk);
      const TBytes h = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8),
                        static_cast<uint8_t>(piece >> 16), seq++};
      wire.insert(wire.end(), h.begin(), h.end());
      wire.insert(wire.end(), payloads.back().begin() + done, payloads.back().begin() + done + piece);
      if (piece < MyMaxChunk) break;
    }
  }
  const TBytes eof = {254, 0, 0, 2, 0};
  // seq is used here without being advanced. The 15 rows take 16 packets, numbered 0 to 15, so
  // this one is number 16 and the final check expects seq + 1, which is 17.
  const TBytes tail = Cat({{5, 0, 0, seq}, eof});
  wire.insert(wire.end(), tail.begin(), tail.end());
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  TSender peer([&] {
    // Pieces of odd lengths, each written on its own after a pause.
    for (size_t pos = 0, piece = 3; pos < wire.size(); piece = piece * 13 % 70001 + 1) {
      // The step piece * 13 % 70001 + 1 runs through 3, 40, 521, 6774, 18062 and so on, within 1
      // to 70001. The first piece already ends inside a header.
      const size_t n = std::min(piece, wire.size() - pos);
      p.Peer->Write(wire.data(), static_cast<int32_t>(pos), static_cast<int32_t>(n));
      pos += n;
      if (piece % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (size_t i = 0; i < payloads.size(); ++i) {
    // Compared before the next receive, which may reuse the memory that the span points to.
    const std::span<const uint8_t> row = net.ReceiveRowInPlace();
    ASSERT_TRUE(SameBytes(row, payloads[i])) << "row " << i << " of " << payloads[i].size();
  }
  const std::span<const uint8_t> end = net.ReceiveRowInPlace();
  ASSERT_TRUE(SameBytes(end, eof));
  EXPECT_TRUE(SameBytes(net.GetRow(), eof));
  EXPECT_EQ(net.PacketNumber(), static_cast<uint8_t>(seq + 1));
  peer.Join();
}

// The buffered receive over the same kind of stream, with empty packets
// and a ring of several buffers: packets that wait whole in the read-ahead
// and those that do not arrive alike, each in its own buffer.
TEST(MySqlNet, BufferedRowsArriveWholeWhereverThePiecesEnd) {
  // Empty packets stand at the start, in the middle and at the end, since one of them is a header
  // with nothing after it and needs no further bytes to be complete.
  const int32_t sizes[] = {0, 1, 23, 0, 8192, VioBufferSize - 5, VioBufferSize - 4, VioBufferSize,
                           100000, 3, MyMaxChunk, 0, 40000, 2, 29, 0};
  std::vector<TBytes> payloads;
  TBytes wire;
  uint8_t seq = 0;
  uint32_t seed = 7;
  for (const int32_t n : sizes) {
    payloads.push_back(Pattern(static_cast<size_t>(n), seed++));
    // An empty payload has no first byte to set; the others get 1 so that none reads as an error
    // packet.
    if (n > 0) payloads.back()[0] = 1;
    for (int32_t done = 0;; done += MyMaxChunk) {
      const int32_t piece = std::min(n - done, MyMaxChunk);
      const TBytes h = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8),
                        static_cast<uint8_t>(piece >> 16), seq++};
      wire.insert(wire.end(), h.begin(), h.end());
      wire.insert(wire.end(), payloads.back().begin() + done, payloads.back().begin() + done + piece);
      if (piece < MyMaxChunk) break;
    }
  }
  // The first length moves the later cuts too: 1 leads to 14 and 183, 5 leads to 66 and 859. The
  // same packets are thus split at different places in each round.
  for (const size_t first : {size_t{1}, size_t{5}, size_t{4096}}) {
    SCOPED_TRACE(first);
    test::TVioPair p = test::MakeVioPair();
    TMySqlNet net;
    net.SetVio(std::move(p.Ours));
    net.SetRowCount(3);
    TSender peer([&] {
      for (size_t pos = 0, piece = first; pos < wire.size(); piece = piece * 13 % 70001 + 1) {
        const size_t n = std::min(piece, wire.size() - pos);
        p.Peer->Write(wire.data(), static_cast<int32_t>(pos), static_cast<int32_t>(n));
        pos += n;
        if (piece % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    for (size_t i = 0; i < payloads.size(); ++i) {
      net.ReceiveRow();
      ASSERT_TRUE(SameBytes(net.GetRow(), payloads[i])) << "row " << i << " of " << payloads[i].size();
      // With three buffers, packet i lies in buffer i % 3, packet 4 for instance in buffer 1.
      // GetRow and GetRows have to show the same bytes.
      ASSERT_TRUE(SameBytes(net.GetRows(static_cast<int32_t>(i % 3)), payloads[i]));
    }
    // seq was advanced for every packet sent, so it is already the next number expected.
    EXPECT_EQ(net.PacketNumber(), seq);
    peer.Join();
  }
}

// A ring shrunk and grown again (the column definitions of one result,
// then of the next) shows none of the earlier packets, whatever their
// sizes; once back at one buffer, rows are read in place again.
TEST(MySqlNet, RingGrownAgainShowsOnlyNewPackets) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  TBytes wire;
  uint8_t seq = 0;
  auto add = [&](size_t size, uint8_t fill) {
    const TBytes payload(size, fill);
    const TBytes h = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                      static_cast<uint8_t>(size >> 16), seq++};
    wire.insert(wire.end(), h.begin(), h.end());
    wire.insert(wire.end(), payload.begin(), payload.end());
  };
  // The first round holds 40 to 3000 bytes per packet and the later ones 10, 0 and 5, each with
  // its own fill value, so a leftover length or byte would show.
  const size_t first[] = {40, 3000, 60, 70};
  for (uint8_t i = 0; i < 4; ++i) add(first[i], static_cast<uint8_t>(i + 1));
  add(10, 11);
  add(0, 0);
  add(5, 12);
  p.Peer->Write(wire.data(), 0, static_cast<int32_t>(wire.size()));

  net.SetRowCount(4);
  for (int i = 0; i < 4; ++i) net.ReceiveRow();
  EXPECT_EQ(net.GetRows(1).size(), 3000u);
  // Changing the count forgets what was received, also in buffers that survive the shrinking: back
  // at 4, each index throws until new packets arrive.
  for (const int32_t shrunk : {1, 2}) {
    net.SetRowCount(shrunk);
    net.SetRowCount(4);
    EXPECT_EQ(net.GetRowCount(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_THROW(net.GetRows(i), ArgumentException) << shrunk << i;
  }
  net.ReceiveRow();
  net.ReceiveRow();
  // Receiving starts over at buffer 0. The empty packet counts as received, so GetRows(1) returns
  // an empty span, while GetRows(2), not filled yet, throws.
  EXPECT_TRUE(SameBytes(net.GetRows(0), TBytes(10, 11)));
  EXPECT_TRUE(net.GetRows(1).empty());
  EXPECT_THROW(net.GetRows(2), ArgumentException);

  net.SetRowCount(1);
  EXPECT_EQ(net.GetRowCount(), 1);
  EXPECT_TRUE(SameBytes(net.ReceiveRowInPlace(), TBytes(5, 12)));
  EXPECT_TRUE(net.GetRow().empty()) << "read in place, not into the ring";
}

TEST(MySqlNet, ServerErrorIsMarkedAsSuch) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  // No '#' follows the number here, so the message begins right after it.
  const TBytes wire = Plain({255, 0x28, 0x04, 'b', 'a', 'd'}, 0);
  p.Peer->Write(wire.data(), 0, static_cast<int32_t>(wire.size()));
  try {
    net.ReceiveRow();
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_TRUE(e.IsServerError());
    EXPECT_EQ(e.ErrorCode(), 1064);
    EXPECT_EQ(e.Message(), "bad");
  }
}

TEST(MySqlNet, JoinedPayloadBeyondTheAnnouncedLimit) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  // Each packet alone is within this limit and only the sum passes it: 0xFFFFFF + 10 against
  // 0xFFFFFF + 5.
  net.FMaxPacketSize = MyMaxChunk + 5;
  TSender peer([&] {
    // A length of 0xFFFFFF says that the payload goes on, so the receiver reads the next header,
    // numbered 1, and joins the two.
    TBytes wire = {0xFF, 0xFF, 0xFF, 0};
    wire.resize(4 + MyMaxChunk, 'z');
    const TBytes tail = {10, 0, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    wire.insert(wire.end(), tail.begin(), tail.end());
    p.Peer->Write(wire.data(), 0, static_cast<int32_t>(wire.size()));
  });
  try {
    net.ReceiveRow();
    ADD_FAILURE() << "no error";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 2020);
    EXPECT_EQ(e.Message(), "Got packet bigger than 'max_allowed_packet'");
  }
  peer.Join();
}

TEST(MySqlNet, ReadsStopAtTheCurrentPayload) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  const TBytes wire = Cat({Plain({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0), Plain({252, 1}, 1)});
  p.Peer->Write(wire.data(), 0, static_cast<int32_t>(wire.size()));
  net.ReceiveRow();
  EXPECT_EQ(net.ReadInt64(), 0x0807060504030201);
  net.ReceiveRow();  // reuses the buffer of the longer packet
  // The buffer held 10 bytes before, so the reads below must stop at the payload's length and not
  // at the buffer's end.
  EXPECT_EQ(net.GetLength(), 2);
  EXPECT_THROW(net.ReadInt32(), ArgumentException);
  // 252 announces a two-byte length, but only one byte follows. A refused read leaves the position
  // at 0, so ReadUInt16 then gets both bytes: 252 + 256 = 0x01FC.
  EXPECT_THROW(net.ReadFieldLength(), ArgumentException) << "length-encoded value past the end";
  EXPECT_EQ(net.GetPosition(), 0);
  EXPECT_EQ(net.ReadUInt16(), 0x01FC);
  EXPECT_THROW(net.ReadByte(), ArgumentException);
  // At the end of the payload ReadString gives an empty string where ReadByte throws.
  EXPECT_EQ(net.ReadString(), "");
}

TEST(MySqlNet, RingKeepsTheLastPacketsAndWraps) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  EXPECT_THROW(net.SetRowCount(0), ArgumentException);
  net.SetRowCount(3);
  TBytes wire;
  for (uint8_t i = 0; i < 4; ++i) {
    // Payloads of 40, 30, 20 and 10 bytes, each filled with its index. The fourth goes into the
    // buffer that held the longest one, so a stale length would be noticed.
    TBytes payload(static_cast<size_t>(40 - 10 * i), i);
    TBytes h = {static_cast<uint8_t>(payload.size()), 0, 0, i};
    wire.insert(wire.end(), h.begin(), h.end());
    wire.insert(wire.end(), payload.begin(), payload.end());
  }
  p.Peer->Write(wire.data(), 0, static_cast<int32_t>(wire.size()));
  for (int i = 0; i < 3; ++i) net.ReceiveRow();
  EXPECT_EQ(net.ReceivedRowCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    const auto row = net.GetRows(i);
    EXPECT_EQ(row.size(), static_cast<size_t>(40 - 10 * i));
    EXPECT_EQ(row[0], i);
  }
  net.ReceiveRow();  // wraps to the first buffer
  // The count restarts with the wrap, so buffer 1 is out of reach again although a packet was
  // received into it earlier.
  EXPECT_EQ(net.ReceivedRowCount(), 1);
  EXPECT_EQ(net.GetRows(0).size(), 10u);
  EXPECT_EQ(net.GetRows(0)[0], 3);
  try {
    net.GetRows(1);
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.Message(), "Invalid record number");
  }
  EXPECT_THROW(net.GetRows(-1), ArgumentException);
  net.SetEof();
  EXPECT_EQ(net.ReceivedRowCount(), 0);
}

TEST(MySqlNet, SkipRowDropsLargeRowsAndRaisesErrors) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  TSender peer([&] {
    TBytes big(200000, 7);
    // Differs from the fill value 7, so the check below proves that SkipRow reports the first byte
    // and not a later one.
    big[0] = 0x42;
    TBytes wire = {static_cast<uint8_t>(big.size()), static_cast<uint8_t>(big.size() >> 8),
                   static_cast<uint8_t>(big.size() >> 16), 0};
    wire.insert(wire.end(), big.begin(), big.end());
    const TBytes rest = Cat({Plain({254, 0, 0, 2, 0}, 1), Plain({255, 0x15, 0x04, 'e'}, 2)});
    wire.insert(wire.end(), rest.begin(), rest.end());
    p.Peer->Write(wire.data(), 0, static_cast<int32_t>(wire.size()));
  });
  uint8_t first = 0;
  // SkipRow returns the payload's length and hands back its first byte. That is enough to tell a
  // row from the 5-byte packet starting with 254 that follows.
  EXPECT_EQ(net.SkipRow(first), 200000);
  EXPECT_EQ(first, 0x42);
  EXPECT_LE(net.GetRow().size(), 8192u) << "skipped rows do not grow the row buffer";
  EXPECT_EQ(net.SkipRow(first), 5);
  EXPECT_EQ(first, 254);
  try {
    // Skipping still looks for error packets: a first byte of 255 raises the number and text it
    // carries, as in ReceiveRow.
    net.SkipRow(first);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1045);
    EXPECT_EQ(e.Message(), "e");
  }
  peer.Join();
}

TEST(MySqlNet, ClosedLayerRefusesToReadOrWrite) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  net.Close();
  EXPECT_EQ(net.GetVio(), nullptr);
  // Reading and writing both have to end in 2006 once the transport is gone. Which of the three
  // calls in the second function raises it is left open.
  for (auto f : {std::function<void()>([&] { net.ReceiveRow(); }), std::function<void()>([&] {
                   net.NewCommand();
                   net.WriteByte(1);
                   net.Send();
                 })}) {
    try {
      f();
      ADD_FAILURE();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 2006);
    }
  }
}

TEST(MySqlNet, WritesAreLittleEndian) {
  test::TVioPair p = test::MakeVioPair();
  TMySqlNet net;
  net.SetVio(std::move(p.Ours));
  net.NewCommand();
  net.WriteByte(0xFF);
  net.WriteBool(true);
  net.WriteInt16(0x1234);
  net.WriteInt24(0x56789A);
  net.WriteInt32(-2);
  net.WriteInt64(0x0102030405060708);
  net.WriteDouble(1.5);
  net.WriteString(std::string_view("ab"));
  net.WriteString(std::u16string_view(u"\u00e4"));
  net.WriteFieldLength(251);
  net.Fill(9, 2);
  net.Send();
  // 0x56789A becomes 9A 78 56, and 1.5 is six zero bytes, then F8 3F. Both strings end with a zero
  // byte, and the UTF-16 letter turns into the UTF-8 pair C3 A4. 251 is the first length that
  // needs the prefix 252 and two bytes; Fill(9, 2) writes the value 9 twice.
  const TBytes want = {0xFF, 1,    0x34, 0x12, 0x9A, 0x78, 0x56, 0xFE, 0xFF, 0xFF, 0xFF,
                       8,    7,    6,    5,    4,    3,    2,    1,    0,    0,    0,
                       0,    0,    0,    0xF8, 0x3F, 'a',  'b',  0,    0xC3, 0xA4, 0,
                       252,  251,  0,    9,    9};
  uint8_t h[4];
  ASSERT_EQ(p.Peer->Read(h, 0, 4), 4);
  // The low length byte is enough, as the payload has 38 bytes.
  EXPECT_EQ(h[0], want.size());
  EXPECT_EQ(h[3], 0);
  TBytes got(want.size());
  ASSERT_EQ(p.Peer->Read(got.data(), 0, static_cast<int32_t>(got.size())),
            static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------

TEST(MySqlNet, ReadsTheTestServersGreeting) {
  NX_REQUIRE_SERVER();
  const auto& env = test::ServerEnv::Get();
  auto vio = std::make_unique<TNxVioTcp>(env.Host, env.Port, ivIPv4);
  vio->Connect();
  TMySqlNet net;
  net.SetVio(std::move(vio));
  net.ReceiveRow();
  // From here the reads follow the greeting's field order. Each must consume exactly its own
  // field, or the later checks look at shifted bytes.
  EXPECT_EQ(net.GetPacketType(true), ptUnknown);
  EXPECT_EQ(net.ReadByte(), 10) << "protocol version";
  const std::string version = net.ReadString();
  const TMyVersion v = DecodeVersion(std::string_view(version));
  // Ties the test to a MariaDB 10.11 server; any other version in the environment fails here.
  EXPECT_EQ(v.Major, 10) << version;
  EXPECT_EQ(v.Minor, 11) << version;
  EXPECT_TRUE(v.IsMariaDB);
  EXPECT_GT(net.ReadInt32(), 0) << "connection id";
  // The first 8 bytes of the login challenge, which a zero filler byte separates from the
  // capability flags.
  EXPECT_EQ(net.ReadString(8).size(), 8u);
  EXPECT_EQ(net.ReadByte(), 0);
  EXPECT_NE(net.ReadUInt16() & 0x200, 0) << "protocol 4.1";
  // The greeting is packet 0, so the client's answer would carry number 1.
  EXPECT_EQ(net.PacketNumber(), 1);
}

}  // namespace
}  // namespace nx
