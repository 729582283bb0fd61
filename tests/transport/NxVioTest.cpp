/*
 * Drives the buffering, peeking, writing and closing logic of TNxVio without a socket, then checks
 * the option sets and the socket error texts. A scripted subclass supplies the transfers: a test
 * queues read steps or write results, calls the public Read, Peek, Write or Close, and then looks
 * at the outcome and at the recorded requests and counters. Since the requested sizes are
 * recorded, the read tests pin down when the base class fills its buffer and when it reads
 * straight into the caller's memory. Steps must be queued before the call that is to use them,
 * because an exhausted read script looks like a closed peer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <numeric>
#include <thread>

#include "core/CLRClasses.h"
#include "transport/NxVio.h"

namespace nx {
namespace {

// A transport whose transfers follow a script: each ReadNoWait takes the next
// step (bytes delivered, or 0 with an error code), each WriteNoWait the next
// write result.
class TScriptedVio : public TNxVio {
 public:
  // With Data present the step delivers bytes and ErrorCode is ignored; with Data empty it is a
  // failure, or a plain end of data if the code is 0 as well.
  struct TStep {
    std::vector<uint8_t> Data;
    int32_t ErrorCode = 0;
  };
  // A step may serve several reads: it leaves the queue only once its last byte is taken.
  std::deque<TStep> Reads;
  std::deque<std::pair<int32_t, int32_t>> Writes;  // result, error code
  std::vector<int32_t> ReadRequests;               // Count of every ReadNoWait
  int32_t WriteCalls = 0;
  // The two hook counters are atomic because one test closes the same object from four threads.
  std::atomic<int> BeforeClosingCalls{0};
  std::atomic<int> InternalCloseCalls{0};
  bool ThrowOnClose = false;

  void Connect() override { TryConnect(); }

  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    // Recorded before anything else, so that requests which deliver nothing are counted too.
    ReadRequests.push_back(Count);
    // Without this the code of an earlier failure would still be reported after a later transfer
    // that succeeded.
    ClearLastError();
    if (Reads.empty()) return 0;
    TStep& s = Reads.front();
    if (s.Data.empty()) {
      // The step is dropped before returning, so the next read moves on to what follows the
      // failure.
      SetLastError(s.ErrorCode ? "failed" : "", s.ErrorCode);
      Reads.pop_front();
      return 0;
    }
    // A step larger than the request is cut: 100 bytes asked for 4 give 4 and keep 96 for the next
    // read.
    int32_t n = std::min<int32_t>(Count, static_cast<int32_t>(s.Data.size()));
    std::copy_n(s.Data.begin(), n, Buffer + Offset);
    s.Data.erase(s.Data.begin(), s.Data.begin() + n);
    // This has to come last, as s refers to the front element and dies with it.
    if (s.Data.empty()) Reads.pop_front();
    return n;
  }

  // The bytes themselves are ignored; only the call and its scripted result matter. With no script
  // left the write accepts everything.
  int32_t WriteNoWait(const uint8_t*, int32_t, int32_t Count) override {
    ++WriteCalls;
    ClearLastError();
    if (Writes.empty()) return Count;
    auto [n, code] = Writes.front();
    Writes.pop_front();
    if (code != 0) SetLastError("failed", code);
    return n;
  }

 protected:
  void BeforeClosing() override {
    // Counted before the throw, so a failing hook still shows up in the counter.
    ++BeforeClosingCalls;
    if (ThrowOnClose) throw Exception("hook failed");
  }
  void InternalClose() override { ++InternalCloseCalls; }
};

// Since i * 7 repeats modulo 256 after 256 bytes, i >> 8 shifts each further block by one: with
// seed 0, v[0] is 0 and v[256] is 1. Data displaced by a whole block therefore does not pass as
// correct.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// The framework builds a new fixture for each test, so no buffered bytes or script steps carry
// over from one to the next.
class TNxVioReadTest : public ::testing::Test {
 protected:
  void SetUp() override { Vio.TryConnect(); }
  TScriptedVio Vio;
};

TEST_F(TNxVioReadTest, ZeroCountDoesNotTouchTheChannel) {
  uint8_t b[1];
  EXPECT_EQ(Vio.Read(b, 0, 0), 0);
  // The result alone would prove nothing, as the empty script gives 0 as well; the missing request
  // shows that the channel was left alone.
  EXPECT_TRUE(Vio.ReadRequests.empty());
}

TEST_F(TNxVioReadTest, SmallReadKeepsTheSurplusBuffered) {
  auto data = Pattern(100);
  Vio.Reads.push_back({data});
  std::vector<uint8_t> out(100);
  EXPECT_EQ(Vio.Read(out.data(), 0, 4), 4);
  // The 4 bytes are served by a request for a whole buffer, which brings in all 100 and leaves 96
  // behind.
  ASSERT_EQ(Vio.ReadRequests, (std::vector<int32_t>{VioBufferSize}));
  EXPECT_EQ(Vio.Read(out.data(), 4, 96), 96);
  EXPECT_EQ(Vio.ReadRequests.size(), 1u) << "the rest must come from the buffer";
  EXPECT_EQ(out, data);
}

TEST_F(TNxVioReadTest, LargeReadDrainsTheBufferThenReadsDirectly) {
  auto data = Pattern(5010);
  // Just 10 bytes arrive with the first fill, so taking 1 leaves the 9 that the large read has to
  // drain first.
  Vio.Reads.push_back({{data.begin(), data.begin() + 10}});
  std::vector<uint8_t> out(5010);
  ASSERT_EQ(Vio.Read(out.data(), 0, 1), 1);
  Vio.Reads.push_back({{data.begin() + 10, data.end()}});
  // 9 bytes left in the buffer; 5009 wanted: the rest goes straight into out.
  EXPECT_EQ(Vio.Read(out.data(), 1, 5009), 5009);
  ASSERT_EQ(Vio.ReadRequests.size(), 2u);
  // 5009 wanted less 9 buffered. A buffer fill would have asked for VioBufferSize instead.
  EXPECT_EQ(Vio.ReadRequests[1], 5000);
  EXPECT_EQ(out, data);
}

TEST_F(TNxVioReadTest, BufferFillFailureReturnsWhatWasBuffered) {
  Vio.Reads.push_back({Pattern(3)});
  uint8_t out[16];
  ASSERT_EQ(Vio.Read(out, 0, 1), 1);
  Vio.Reads.push_back({{}, 104});
  // Of the 3 bytes that came, 1 is already handed out. The remaining 2 are returned as a short
  // count, and the failure shows only in the error code.
  EXPECT_EQ(Vio.Read(out, 1, 10), 2);
  EXPECT_EQ(Vio.LastErrorCode(), 104);
  EXPECT_EQ(Vio.ReadRequests.size(), 2u) << "no further read after a failure with a code";
}

TEST_F(TNxVioReadTest, ShortFillWithoutErrorTriesOneDirectReadMore) {
  Vio.Reads.push_back({Pattern(5)});
  Vio.Reads.push_back({Pattern(5, 50)});
  uint8_t out[10];
  EXPECT_EQ(Vio.Read(out, 0, 10), 10);
  ASSERT_EQ(Vio.ReadRequests.size(), 2u);
  // The fill brought 5 of 10 bytes. The second request names exactly the missing 5, so it goes
  // directly to the caller and not through the buffer.
  EXPECT_EQ(Vio.ReadRequests[1], 5);
}

TEST_F(TNxVioReadTest, ClosedPeerGivesAShortCountWithoutCode) {
  uint8_t out[10];
  EXPECT_EQ(Vio.Read(out, 0, 10), 0);
  // The code is what tells a closed peer from a failed transfer, as both give a short count.
  EXPECT_EQ(Vio.LastErrorCode(), 0);
}

// Reads across the buffer boundaries, in a mix of small and large requests
// over data delivered in odd chunks, must reproduce the stream exactly.
TEST_F(TNxVioReadTest, MixedReadsAreByteExact) {
  auto data = Pattern(200000, 3);
  // Chunks of 1, 6, 31, 156, 781, 3906, 19531 bytes and so on. The + 1 keeps a chunk from becoming
  // 0, which would stop the loop from advancing and queue an empty step.
  for (size_t pos = 0, chunk = 1; pos < data.size(); chunk = chunk * 5 % 70001 + 1) {
    size_t n = std::min(chunk, data.size() - pos);
    Vio.Reads.push_back({{data.begin() + pos, data.begin() + pos + n}});
    pos += n;
  }
  std::vector<uint8_t> out(data.size());
  // Lengths just below, at and above 2048, and at and just above 32768, mixed with tiny ones.
  const int32_t sizes[] = {1, 2047, 2048, 40000, 3, 32768, 32769, 1, 2049, 17};
  size_t pos = 0;
  for (int i = 0; pos < data.size(); ++i) {
    int32_t want = std::min<int32_t>(sizes[i % 10], static_cast<int32_t>(data.size() - pos));
    // Read must go on after short transfers: the second request wants 2047 bytes and has to pass
    // the steps of 6, 31, 156 and 781 bytes into the one of 3906.
    ASSERT_EQ(Vio.Read(out.data(), static_cast<int32_t>(pos), want), want) << "at " << pos;
    pos += want;
  }
  EXPECT_EQ(out, data);
}

TEST_F(TNxVioReadTest, PeekShowsBytesWithoutHandingThemOut) {
  auto data = Pattern(300);
  Vio.Reads.push_back({{data.begin(), data.begin() + 100}});
  Vio.Reads.push_back({{data.begin() + 100, data.end()}});
  // The first step alone is too short: Peek reads on, behind it.
  const uint8_t* p = Vio.Peek(150);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 150, p));
  // The second request covers only the room behind the 100 bytes already there, which stay in
  // place.
  EXPECT_EQ(Vio.ReadRequests, (std::vector<int32_t>{VioBufferSize, VioBufferSize - 100}));
  EXPECT_EQ(Vio.Peek(10), p) << "peeking again reads nothing";
  Vio.Consume(10);
  std::vector<uint8_t> out(290);
  // 300 bytes less the 10 consumed, all of them already in the buffer, so no third request
  // follows.
  EXPECT_EQ(Vio.Read(out.data(), 0, 290), 290);
  EXPECT_TRUE(std::equal(data.begin() + 10, data.end(), out.begin()));
  EXPECT_EQ(Vio.ReadRequests.size(), 2u);
}

TEST_F(TNxVioReadTest, PeekOutOfRangeOrShortOfDataGivesNothingAndKeepsTheBytes) {
  // A peek shows one contiguous piece of the buffer, so its count must lie between 1 and
  // VioBufferSize. Other counts are turned down before the channel is asked.
  EXPECT_EQ(Vio.Peek(0), nullptr);
  EXPECT_EQ(Vio.Peek(VioBufferSize + 1), nullptr);
  EXPECT_TRUE(Vio.ReadRequests.empty());
  auto data = Pattern(20);
  Vio.Reads.push_back({data});
  Vio.Reads.push_back({{}, 104});
  // Only 20 of 30 bytes arrive before the failure. Peek returns no partial result, as a null
  // pointer could not say how many bytes there are.
  EXPECT_EQ(Vio.Peek(30), nullptr);
  EXPECT_EQ(Vio.LastErrorCode(), 104);
  // What arrived before the failure is still there, in order.
  uint8_t out[20];
  EXPECT_EQ(Vio.Read(out, 0, 20), 20);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out));
}

// A stream of records of assorted lengths read by peeking at each whole
// record (moving what is left to the front of the buffer as needed) and
// by plain reads in turn must reproduce the stream exactly.
TEST_F(TNxVioReadTest, PeekAndReadInTurnAreByteExact) {
  auto data = Pattern(300000, 9);
  for (size_t pos = 0, chunk = 1; pos < data.size(); chunk = chunk * 7 % 50001 + 1) {
    const size_t n = std::min(chunk, data.size() - pos);
    Vio.Reads.push_back({{data.begin() + pos, data.begin() + pos + n}});
    pos += n;
  }
  // A peek at VioBufferSize bytes needs the entire buffer, so whatever is left from earlier
  // records must first move to its start.
  const int32_t sizes[] = {4, 70, VioBufferSize, 1, 5000, VioBufferSize - 3, 333, 2048, 9, 17000};
  std::vector<uint8_t> out(data.size());
  size_t pos = 0;
  for (int i = 0; pos < data.size(); ++i) {
    const int32_t want = std::min<int32_t>(sizes[i % 10], static_cast<int32_t>(data.size() - pos));
    // The cycle of three does not divide the ten sizes, so the pairing of size and call shifts
    // from one round to the next.
    if (i % 3 == 2) {
      ASSERT_EQ(Vio.Read(out.data(), static_cast<int32_t>(pos), want), want) << "at " << pos;
    } else {
      const uint8_t* p = Vio.Peek(want);
      ASSERT_NE(p, nullptr) << "at " << pos;
      // Copy before consuming: p points into the buffer, whose contents may move with the next
      // call.
      std::copy_n(p, want, out.begin() + static_cast<ptrdiff_t>(pos));
      Vio.Consume(want);
    }
    pos += static_cast<size_t>(want);
  }
  EXPECT_EQ(out, data);
}

// Write keeps trying until all bytes are out, but gives up after three attempts in a row without
// progress, or at once on an error code. Either way it returns what was written so far.
TEST(TNxVioWrite, Retries) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int32_t, int32_t>> Script;
    int32_t ExpectedResult;
    int32_t ExpectedCalls;
  };
  // In the first case the step of 10 must stay unused. In the second, 4 bytes go out and code 32
  // ends the write before the 6. In the third, the 3 bytes reset the count of empty attempts, so
  // two more are allowed before the final 7.
  const TCase cases[] = {
      {"three_unproductive_attempts", {{0, 0}, {0, 0}, {0, 0}, {10, 0}}, 0, 3},
      {"stops_at_first_error_code", {{4, 0}, {0, 32}, {6, 0}}, 4, 2},
      {"progress_resets_the_tries", {{0, 0}, {0, 0}, {3, 0}, {0, 0}, {0, 0}, {7, 0}}, 10, 6},
      {"partial_writes_add_up", {{1, 0}, {2, 0}, {7, 0}}, 10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedVio vio;
    vio.TryConnect();
    vio.Writes.assign(c.Script.begin(), c.Script.end());
    uint8_t buf[10] = {};
    EXPECT_EQ(vio.Write(buf, 0, 10), c.ExpectedResult);
    EXPECT_EQ(vio.WriteCalls, c.ExpectedCalls);
  }
}

TEST(TNxVioClose, RunsOnceAndNotifiesOnce) {
  TScriptedVio vio;
  EXPECT_TRUE(vio.GetConnected()) << "a transport without a channel of its own is connected";
  int notified = 0;
  TObject* sender = nullptr;
  // Close has to mark the transport as closed before it calls the handler, or the nested call
  // would run the hooks again or never end.
  vio.SetOnClose([&](TObject* s) {
    ++notified;
    sender = s;
    vio.Close();  // closing again from the notification is harmless
  });
  vio.Close();
  vio.Close();
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(sender, &vio);
  EXPECT_EQ(vio.BeforeClosingCalls, 1);
  EXPECT_EQ(vio.InternalCloseCalls, 1);
  // Connecting again makes the object closable again: the hooks run once per connection, while the
  // handler would have to be set anew.
  vio.TryConnect();
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  EXPECT_EQ(notified, 1) << "the handler is cleared after it fired";
  EXPECT_EQ(vio.InternalCloseCalls, 2);
}

TEST(TNxVioClose, HandlerExceptionIsDiscardedAndHookExceptionPropagates) {
  TScriptedVio vio;
  vio.SetOnClose([](TObject*) { throw Exception("from handler"); });
  // An exception from the handler stops inside Close, unlike one from a hook, which reaches the
  // caller below.
  EXPECT_NO_THROW(vio.Close());

  TScriptedVio failing;
  bool notified = false;
  failing.ThrowOnClose = true;
  failing.SetOnClose([&](TObject*) { notified = true; });
  EXPECT_THROW(failing.Close(), Exception);
  EXPECT_TRUE(notified) << "the notification fires even when a hook raises";
}

TEST(TNxVioClose, ConcurrentClosersRunTheHooksOnce) {
  // Repeated because a single round may happen to run the closers one after another.
  for (int round = 0; round < 50; ++round) {
    TScriptedVio vio;
    std::atomic<int> notified{0};
    vio.SetOnClose([&](TObject*) { ++notified; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { vio.Close(); });
    // The threads use vio and notified by reference, so they must end before the counters are read
    // and both objects go out of scope.
    for (auto& t : threads) t.join();
    ASSERT_EQ(vio.InternalCloseCalls, 1);
    ASSERT_EQ(notified, 1);
  }
}

TEST(TNxVioBase, TimeoutsAreNoOpsAndWaitForDataIsAnAssertion) {
  TScriptedVio vio;
  vio.SetTimeout(5);
  // The base class accepts a timeout but keeps none: 5 was set and 0 comes back.
  EXPECT_EQ(vio.GetTimeout(), 0);
  EXPECT_EQ(vio.GetConnectionTimeout(), 0);
  try {
    vio.WaitForData(0);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // Only the source path inside the message is checked, so the rest of its wording is free.
    EXPECT_NE(std::string(e.Message()).find("Orvo/Common/Source/NxVio"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Option sets
// ---------------------------------------------------------------------------

TEST(TProxyOptions, DefaultsAndEquals) {
  TProxyOptions a, b;
  EXPECT_TRUE(a.ResolveDNS);
  EXPECT_EQ(a.SocksVersion, svNoSocks);
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
  b.ResolveDNS = false;
  EXPECT_TRUE(a.Equals(&b)) << "ResolveDNS is not compared";

  // Each compared field on its own makes a difference.
  const std::function<void(TProxyOptions&)> changes[] = {
      [](TProxyOptions& o) { o.Hostname = "h"; }, [](TProxyOptions& o) { o.Port = 1; },
      [](TProxyOptions& o) { o.Username = "u"; }, [](TProxyOptions& o) { o.Password = "p"; },
      [](TProxyOptions& o) { o.SocksVersion = svSocks5; },
      [](TProxyOptions& o) { o.Hostname = "H"; }};
  // A fresh object for each change keeps the differences from adding up, so one field alone must
  // make Equals fail.
  for (const auto& change : changes) {
    TProxyOptions c;
    change(c);
    EXPECT_FALSE(a.Equals(&c));
  }
}

TEST(TProxyOptions, AssignCopiesEveryField) {
  TProxyOptions src;
  src.Hostname = "proxy";
  src.Port = 1080;
  src.Username = "u";
  src.Password = "p";
  src.SocksVersion = svSocks4;
  src.ResolveDNS = false;
  TProxyOptions dst;
  dst.Assign(&src);
  EXPECT_TRUE(dst.Equals(&src));
  // Checked separately, because Equals passes over ResolveDNS and would not notice that it was
  // left out.
  EXPECT_FALSE(dst.ResolveDNS);
}

TEST(TSSLOptions, EqualsComparesEverySetting) {
  TSSLOptions a, b;
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
  // Each entry moves one setting away from its default and serves both checks below. A new setting
  // needs an entry here to be covered.
  const std::function<void(TSSLOptions&)> changes[] = {
      [](TSSLOptions& o) { o.Enabled = true; },
      [](TSSLOptions& o) { o.CA = "ca"; },
      [](TSSLOptions& o) { o.Cert = "c"; },
      [](TSSLOptions& o) { o.Key = "k"; },
      [](TSSLOptions& o) { o.Cipher = "x"; },
      [](TSSLOptions& o) { o.IgnoreServerCertificateValidity = true; },
      [](TSSLOptions& o) { o.IgnoreServerCertificateConstraints = true; },
      [](TSSLOptions& o) { o.IgnoreServerCertificateInsecurity = true; },
      [](TSSLOptions& o) { o.TrustServerCertificate = true; },
      [](TSSLOptions& o) { o.TrustSelfSignedCertificate = true; },
      [](TSSLOptions& o) { o.ForceUseTrustServerCertificate = true; },
      [](TSSLOptions& o) { o.ServerCertDN = "dn"; },
      [](TSSLOptions& o) { o.IdentityDNSName = "id"; },
  };
  for (const auto& change : changes) {
    TSSLOptions c;
    change(c);
    EXPECT_FALSE(a.Equals(&c));
    TSSLOptions copy;
    copy.Assign(&c);
    // This proves the copy only because the check above has shown that Equals notices this very
    // setting.
    EXPECT_TRUE(copy.Equals(&c)) << "Assign must copy the changed setting";
  }
}

TEST(TOptionSets, AssignBetweenDifferentSetsIsRefused) {
  TProxyOptions proxy;
  proxy.Hostname = "p";
  TSSLOptions ssl;
  ssl.CA = "ca";
  EXPECT_THROW(ssl.Assign(&proxy), EConvertError);
  // The refusal comes before anything is changed, so the target keeps its old values.
  EXPECT_EQ(ssl.CA, "ca");
  TSSHOptions ssh;
  EXPECT_THROW(ssh.Assign(&ssl), EConvertError);
}

TEST(TSSHOptions, AssignCopiesEveryField) {
  TSSHOptions src;
  src.Enabled = true;
  src.Hostname = "h";
  src.Port = 22;
  src.Username = "u";
  src.Password = "p";
  src.ClientKey = "ck";
  src.ClientKeyPassword = "ckp";
  src.ServerKey = "sk";
  src.Path = "/p";
  TSSHOptions dst;
  dst.Assign(&src);
  EXPECT_TRUE(dst.Enabled);
  // The values differ from one another and are joined in a fixed order, so a swapped or missing
  // field changes the text.
  EXPECT_EQ(dst.Hostname + dst.Username + dst.Password + dst.ClientKey + dst.ClientKeyPassword +
                dst.ServerKey + dst.Path,
            "hupckckpsk/p");
  EXPECT_EQ(dst.Port, 22);
}

TEST(THttpOptions, EqualsIgnoresEnabledAndProxy) {
  THttpOptions a, b;
  b.Enabled = true;
  TProxyOptions p;
  // The options hold a pointer to p and not a copy, so p stays the caller's object.
  b.SetProxyOptions(&p);
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
  b.Url = "u";
  EXPECT_FALSE(a.Equals(&b));
}

TEST(THttpOptions, AssignCopiesProxyValuesOnlyWhenBothHaveThem) {
  TProxyOptions srcProxy;
  srcProxy.Hostname = "proxy";
  THttpOptions src;
  src.Enabled = true;
  src.Url = "https://tunnel";
  src.Username = "u";
  src.Password = "p";
  src.TrustServerCertificate = true;
  src.SetProxyOptions(&srcProxy);

  THttpOptions bare;
  // The target has no proxy options of its own, and Assign does not attach those of the source.
  bare.Assign(&src);
  EXPECT_TRUE(bare.Enabled);
  EXPECT_TRUE(bare.Equals(&src));
  try {
    // Asking for proxy options that were never set raises an exception instead of returning null.
    bare.GetProxyOptions();
    FAIL() << "no exception";
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.Message(), "ProxyOptions");
  }

  TProxyOptions dstProxy;
  // Declared after dstProxy and so destroyed before it, which keeps the stored pointer valid
  // throughout.
  THttpOptions withProxy;
  withProxy.SetProxyOptions(&dstProxy);
  withProxy.Assign(&src);
  EXPECT_EQ(withProxy.GetProxyOptions(), &dstProxy) << "values are copied, not the reference";
  EXPECT_EQ(dstProxy.Hostname, "proxy");
}

TEST(THttpOptions, LegacyReadersStoreIntoAttachedProxyOptions) {
  THttpOptions o;
  // Without attached proxy options the value is dropped quietly, where GetProxyOptions would
  // raise.
  EXPECT_NO_THROW(o.ReadProxyHostname("skipped"));
  TProxyOptions p;
  o.SetProxyOptions(&p);
  o.ReadProxyHostname("h");
  o.ReadProxyPort(8080);
  o.ReadProxyUsername("u");
  o.ReadProxyPassword("pw");
  EXPECT_EQ(p.Hostname, "h");
  EXPECT_EQ(p.Port, 8080);
  EXPECT_EQ(p.Username, "u");
  EXPECT_EQ(p.Password, "pw");
}

TEST(SocketException, CarriesItsCode) {
  SocketException a("m");
  EXPECT_EQ(a.ErrorCode(), 0);
  SocketException b("m", 111, 0);
  EXPECT_EQ(b.ErrorCode(), 111);
  // The text joins the message, the system's description of the code, and the code in decimal and
  // hexadecimal: 104 is 6 * 16 + 8, hence $68. The descriptions follow Linux error numbers.
  EXPECT_EQ(FormatSocketError(SReadDataError, 104),
            "Error on data reading from the connection:\r\nConnection reset by peer.\r\n"
            "Socket Error Code: 104($68)");
  EXPECT_EQ(FormatSocketError(SCannotConnect, "db", 111),
            "Cannot connect to server on host 'db':\r\nConnection refused.\r\n"
            "Socket Error Code: 111($6F)");
}

}  // namespace
}  // namespace nx
