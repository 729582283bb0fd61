/*
 * Checks what the Lumeno monitor client puts on the wire and how its connection behaves. Most
 * sending tests connect a TTestPacker to a TMonitorListener, write through the packer, and compare
 * the raw bytes or the decoded message on the listener's side. The message builders feed the byte
 * comparisons, the in-memory round trip and the buffer tests alike, so a value changed in a
 * builder must be changed in the expected bytes too. The reconnect tests replace the clock with a
 * global tick, which has to be set before each Open. The last tests cover tick subtraction across
 * the wrap and the ownership and parent rules of call-tree nodes.
 */
#include "lumeno/LumenoMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/NxFunctions.h"
#include "lumeno/LumenoTestUtil.h"
#include "support/MonitorListener.h"

namespace nx {
namespace {

using test::TCountingVio;
using test::TMonitorListener;
using test::TTestPacker;
using test::TWire;
using test::TWireMessage;

// A packer connected to a fresh listener.
struct TConnected {
  // Declared before Packer because members are destroyed in reverse order: the packer goes away
  // while its listener still exists.
  TMonitorListener Listener;
  TTestPacker Packer;

  // Uses EXPECT because the ASSERT macros return from the function and do not compile in a
  // constructor. After a failed Open the test is marked failed but still runs on.
  TConnected() {
    Packer.SetHost(TMonitorListener::Host());
    Packer.SetPort(Listener.Port());
    EXPECT_TRUE(Packer.Open());
  }
};

// ---------------------------------------------------------------------------
// Primitives and the probe
// ---------------------------------------------------------------------------

struct TPrimitiveCase {
  // Becomes part of the generated test name, so it must be unique in its suite and hold only
  // letters, digits and underscores.
  const char* Name;
  std::function<void(TSocketMessagePacker&)> Write;
  std::vector<uint8_t> Expected;
};

class PrimitiveBytes : public ::testing::TestWithParam<TPrimitiveCase> {};

// The write calls fill the packer's buffer, so Flush has to come before the listener reads.
TEST_P(PrimitiveBytes, AreWrittenBigEndian) {
  const TPrimitiveCase& c = GetParam();
  TConnected t;
  c.Write(t.Packer);
  t.Packer.Flush();
  EXPECT_EQ(t.Listener.ReadRaw(c.Expected.size()), c.Expected);
  // Nothing more than expected was sent.
  EXPECT_TRUE(t.Listener.ReadRaw(1, 50).empty());
}

// The count before a string is of UTF-8 bytes, not UTF-16 units: the mixed string has four units
// but is announced as 2 + 3 + 4 = 9. A lone surrogate becomes U+FFFD, which is three bytes. The
// probe is the bare integer 6 with nothing behind it.
INSTANTIATE_TEST_SUITE_P(
    Packer, PrimitiveBytes,
    ::testing::Values(
        TPrimitiveCase{"empty_string", [](auto& p) { p.WriteString(u""); }, {0, 0, 0, 0}},
        TPrimitiveCase{"abc", [](auto& p) { p.WriteString(u"abc"); },
                       {0, 0, 0, 3, 0x61, 0x62, 0x63}},
        TPrimitiveCase{"minus_one", [](auto& p) { p.WriteInteger(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        TPrimitiveCase{"integer_byte_order", [](auto& p) { p.WriteInteger(0x01020304); },
                       {1, 2, 3, 4}},
        TPrimitiveCase{"byte", [](auto& p) { p.WriteByte(0xAB); }, {0xAB}},
        // é (2 bytes), € (3 bytes), U+1F600 from a surrogate pair (4 bytes)
        TPrimitiveCase{"string_counts_utf8_bytes",
                       [](auto& p) { p.WriteString(u"\u00E9\u20AC\U0001F600"); },
                       {0, 0, 0, 9, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}},
        TPrimitiveCase{"unpaired_surrogate_is_replaced",
                       [](auto& p) { p.WriteString(std::u16string(1, char16_t(0xD800))); },
                       {0, 0, 0, 3, 0xEF, 0xBF, 0xBD}},
        TPrimitiveCase{"probe", [](auto& p) { EXPECT_TRUE(p.CheckActive()); }, {0, 0, 0, 6}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Messages in wire order
// ---------------------------------------------------------------------------

std::unique_ptr<TMonitorMessage> EventMsg() {
  auto m = std::make_unique<TEventMessage>();
  m->ProcessId = 7;
  m->EventType = etFinish;
  m->Description = u"DBXQEL monitoring is finished";
  // This and Index get distinct values so that sending either by mistake would add bytes and fail
  // the comparison.
  m->TimeStamp = 45000.5;  // not on the wire
  m->Index = 99;           // not on the wire
  return m;
}

// ProcessId is left unset and goes out as 0. Host is filled only to show that it stays behind: the
// expected bytes end with ExeName.
std::unique_ptr<TMonitorMessage> StartupMsg() {
  auto m = std::make_unique<TStartupMessage>();
  m->EventType = etStartup;
  m->Description = u"s";
  m->ExeName = u"/bin/x";
  m->Host = u"not sent";
  return m;
}

// Returns the concrete type, unlike the other builders, so that callers can change SQL and Params
// before writing. StartTime lies above the signed 32-bit range and ObjectID below zero, which
// shows that both keep their full 32 bits.
std::unique_ptr<TEventStartMessage> StartMsg() {
  auto m = std::make_unique<TEventStartMessage>();
  m->EventType = etExecute;
  m->Description = u"Execute: select 1";
  m->EventID = 3;
  m->StartTime = 0xFFFFFFF0u;
  m->ObjectID = -5;
  m->ObjectName = u"Cursor (-5)";
  m->ObjectType = otCursor;
  m->ParentID = 9;
  m->ParentName = u"Connection (9)";
  m->ParentType = otConnection;
  m->SQL = u"select 1";
  return m;
}

// Adds only to the fields that follow the SQL text, so the bytes of StartHead remain a valid
// prefix for it.
std::unique_ptr<TMonitorMessage> StartMsgWithParams() {
  auto m = StartMsg();
  m->Params = {{u"1", u"String[5]", u"IN", u"'abc'"}};
  m->CallStack = {u"frame"};
  return m;
}

// Description is not set, and the second parameter has an empty type and direction. Empty strings
// are not skipped: each still takes its four-byte zero count.
std::unique_ptr<TMonitorMessage> EndMsg() {
  auto m = std::make_unique<TEventEndMessage>();
  m->EventType = etExecute;
  m->EventID = 3;
  m->EndTime = 100;
  m->Failed = 1;
  m->ErrorText = u"Table 'x' doesn't exist";
  m->Params = {{u"1", u"Integer", u"IN", u"1"}, {u"2", u"", u"", u"<NULL>"}};
  m->RowsAffected = -1;
  return m;
}

// The start message up to and including the SQL text, in step with StartMsg; callers append the
// parameter and call stack counts. The empty string after each object type stands for a field that
// StartMsg leaves unset.
TWire StartHead() {
  TWire w;
  w.Int(4).Int(0).Int(10).Str("Execute: select 1").Int(3).Int(0xFFFFFFF0).Int(-5);
  w.Str("Cursor (-5)").Int(4).Str("").Int(9).Str("Connection (9)").Int(1).Str("");
  w.Str("select 1");
  return w;
}

struct TMessageCase {
  const char* Name;
  // A function rather than a message, because test parameters must be copyable and a unique_ptr is
  // not.
  std::function<std::unique_ptr<TMonitorMessage>()> Make;
  std::vector<uint8_t> Expected;
};

class MessageBytes : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(MessageBytes, FollowTheFieldOrder) {
  const TMessageCase& c = GetParam();
  TConnected t;
  // The temporary message lives until the end of this statement, which covers the whole write. No
  // Flush follows: WriteMessage sends by itself.
  t.Packer.WriteMessage(*c.Make());
  EXPECT_EQ(t.Listener.ReadRaw(c.Expected.size()), c.Expected);
  EXPECT_TRUE(t.Listener.ReadRaw(1, 50).empty());
  // The message must leave in a single transport write, not one per field.
  EXPECT_EQ(t.Packer.Vio->Writes.load(), 1);
}

// The cases share a head of message type, process id, event type and description. Lists are a
// count followed by their items, and a count of 0 is still written. A parameter is four strings
// with no count of its own, so the end message has 2, then eight strings, then RowsAffected.
INSTANTIATE_TEST_SUITE_P(
    Packer, MessageBytes,
    ::testing::Values(
        TMessageCase{"event", EventMsg,
                     TWire().Int(1).Int(7).Int(1).Str("DBXQEL monitoring is finished").Bytes()},
        TMessageCase{"startup", StartupMsg,
                     TWire().Int(2).Int(0).Int(0).Str("s").Str("/bin/x").Bytes()},
        TMessageCase{"start_without_params_has_both_counts_0", [] { return StartMsg(); },
                     StartHead().Int(0).Int(0).Bytes()},
        TMessageCase{"start_with_params_and_call_stack", StartMsgWithParams,
                     StartHead()
                         .Int(1)
                         .Str("1")
                         .Str("String[5]")
                         .Str("IN")
                         .Str("'abc'")
                         .Int(1)
                         .Str("frame")
                         .Bytes()},
        TMessageCase{"end_failed_with_params", EndMsg,
                     TWire()
                         .Int(5)
                         .Int(0)
                         .Int(10)
                         .Str("")
                         .Int(3)
                         .Int(100)
                         .Int(1)
                         .Str("Table 'x' doesn't exist")
                         .Int(2)
                         .Str("1")
                         .Str("Integer")
                         .Str("IN")
                         .Str("1")
                         .Str("2")
                         .Str("")
                         .Str("")
                         .Str("<NULL>")
                         .Int(-1)
                         .Bytes()}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Reading back through an unpacker
// ---------------------------------------------------------------------------

class TBytesPacker : public TMessagePacker {
 public:
  std::vector<uint8_t> Bytes;
  void WriteByte(uint8_t v) override { Bytes.push_back(v); }
  void WriteInteger(int32_t v) override {
    // Borrows the encoding of TWire, so this packer produces the same integer bytes as the
    // expected lists above.
    const std::vector<uint8_t> b = TWire().Int(v).Bytes();
    Bytes.insert(Bytes.end(), b.begin(), b.end());
  }
  void WriteString(std::u16string_view v) override {
    // Encoded first because the count is of bytes: one é is a single unit but is announced as 2.
    const std::string s = Utf8Encode(v);
    WriteInteger(static_cast<int32_t>(s.size()));
    Bytes.insert(Bytes.end(), s.begin(), s.end());
  }
};

// The counterpart of TBytesPacker: a cursor over a byte array that throws when a read would pass
// the end. Each read checks the room before it touches the bytes.
class TBytesUnPacker : public TMessageUnPacker {
 public:
  explicit TBytesUnPacker(std::vector<uint8_t> b) : FBytes(std::move(b)) {}
  void ReadByte(uint8_t& v) override {
    Need(1);
    v = FBytes[FPos++];
  }
  void ReadInteger(int32_t& v) override {
    uint32_t u;
    ReadCardinal(u);
    // Reads the same 32 bits as signed, so FF FF FF FB gives -5.
    v = static_cast<int32_t>(u);
  }
  void ReadCardinal(uint32_t& v) override {
    Need(4);
    v = 0;
    // The most significant byte comes first: 00 00 01 02 goes through 0, 0, 1 and ends as 258.
    for (int i = 0; i < 4; ++i) v = (v << 8) | FBytes[FPos++];
  }
  void ReadString(std::u16string& v) override {
    int32_t n;
    ReadInteger(n);
    // A negative length turns into a huge size_t here and is refused by the same check as one that
    // is merely too long.
    Need(static_cast<size_t>(n));
    v = Utf8Decode(std::string_view(reinterpret_cast<const char*>(FBytes.data() + FPos),
                                    static_cast<size_t>(n)));
    FPos += static_cast<size_t>(n);
  }
  bool AtEnd() const { return FPos == FBytes.size(); }

 private:
  void Need(size_t n) {
    // Compares with what is left instead of adding to FPos. FPos never passes the size, so the
    // subtraction cannot wrap, whereas FPos + n could: 4 plus a converted -1 would give 3 and
    // pass.
    if (FBytes.size() - FPos < n) throw Exception("end of message");
  }
  std::vector<uint8_t> FBytes;
  size_t FPos = 0;
};

TEST(MessageRead, ReadsBackWhatWriteWrote) {
  TBytesPacker out;
  auto start = StartMsgWithParams();
  start->Write(out);
  TEventStartMessage back;
  TBytesUnPacker in(out.Bytes);
  back.Read(in);
  // Shows that Read consumes exactly what Write produced; a field missing from Read would leave
  // bytes over.
  EXPECT_TRUE(in.AtEnd());
  const auto& s = static_cast<const TEventStartMessage&>(*start);
  EXPECT_EQ(back.MessageType, mtEventStart);
  EXPECT_EQ(back.EventType, s.EventType);
  EXPECT_EQ(back.Description, s.Description);
  EXPECT_EQ(back.EventID, s.EventID);
  EXPECT_EQ(back.StartTime, 0xFFFFFFF0u);
  EXPECT_EQ(back.ObjectID, -5);
  EXPECT_EQ(back.ObjectName, s.ObjectName);
  EXPECT_EQ(back.ObjectType, s.ObjectType);
  EXPECT_EQ(back.ParentID, s.ParentID);
  EXPECT_EQ(back.ParentName, s.ParentName);
  EXPECT_EQ(back.ParentType, s.ParentType);
  EXPECT_EQ(back.SQL, s.SQL);
  EXPECT_EQ(back.Params, s.Params);
  EXPECT_EQ(back.CallStack, s.CallStack);

  TBytesPacker out2;
  auto end = EndMsg();
  end->Write(out2);
  TEventEndMessage endBack;
  TBytesUnPacker in2(out2.Bytes);
  endBack.Read(in2);
  EXPECT_TRUE(in2.AtEnd());
  const auto& e = static_cast<const TEventEndMessage&>(*end);
  EXPECT_EQ(endBack.EndTime, e.EndTime);
  EXPECT_EQ(endBack.Failed, 1);
  EXPECT_EQ(endBack.ErrorText, e.ErrorText);
  EXPECT_EQ(endBack.Params, e.Params);
  EXPECT_EQ(endBack.RowsAffected, -1);

  TBytesPacker out3;
  StartupMsg()->Write(out3);
  TStartupMessage startupBack;
  TBytesUnPacker in3(out3.Bytes);
  startupBack.Read(in3);
  EXPECT_EQ(startupBack.ExeName, u"/bin/x");
  // Host was set in the builder but is not transmitted, so the copy read back has none.
  EXPECT_TRUE(startupBack.Host.empty());
}

TEST(MessageRead, RefusesNegativeCountsAndTruncatedInput) {
  // A parameter count of -1, and a count of 100000 with nothing behind it.
  for (int32_t count : {-1, 100000}) {
    TWire w;
    // An integer 0 and an empty string have the same four zero bytes, so Int(0) also serves as an
    // empty string here.
    w.Int(0).Int(10).Str("").Int(1).Int(2).Int(3).Str("").Int(0).Int(0).Int(0).Int(0).Int(0);
    w.Str("").Str("").Str("").Int(count);
    TBytesUnPacker in(w.Bytes());
    TEventStartMessage m;
    EXPECT_THROW(m.Read(in), Exception) << count;
  }
  TWire w;
  // The last integer announces 5 bytes of text and only two follow. The read must throw, not
  // return a shortened text.
  w.Int(0).Int(1).Int(5).Raw({'a', 'b'});
  TBytesUnPacker in(w.Bytes());
  TEventMessage m;
  EXPECT_THROW(m.Read(in), Exception);
}

// ---------------------------------------------------------------------------
// Buffer growth and long messages
// ---------------------------------------------------------------------------

TEST(PackerBuffer, GrowsByDoublingUpToItsLimitAndKeepsItsSize) {
  TConnected t;
  EXPECT_EQ(t.Packer.GetBufferSize(), 1024);
  auto m = StartMsg();
  m->SQL = std::u16string(1500, u'x');
  t.Packer.WriteMessage(*m);
  // The head takes 98 bytes, the SQL 4 + 1500 and the two counts 8, together 1610: too much for
  // 1024, but one doubling is enough.
  EXPECT_EQ(t.Packer.GetBufferSize(), 2048);
  EXPECT_EQ(t.Packer.Vio->Writes.load(), 1);
  m->SQL = std::u16string(9000, u'y');
  t.Packer.WriteMessage(*m);
  // Room for the string at once (more than double), then doubled for the
  // fields after it; still below the limit, so one send.
  EXPECT_GT(t.Packer.GetBufferSize(), 18000);
  EXPECT_LT(t.Packer.GetBufferSize(), 32768);
  EXPECT_EQ(t.Packer.Vio->Writes.load(), 2);
  TWireMessage got;
  ASSERT_TRUE(t.Listener.Next(got));
  EXPECT_EQ(got.SQL.size(), 1500u);
  ASSERT_TRUE(t.Listener.Next(got));
  EXPECT_EQ(got.SQL, std::string(9000, 'y'));
}

TEST(PackerBuffer, LongTextLeavesInSeveralSendsAsOneMessage) {
  TConnected t;
  auto m = StartMsg();
  // Longer than the 32768-byte limit of the buffer, so no single send can carry it.
  m->SQL = std::u16string(50000, u'a');
  m->Params = {{u"1", u"String[5]", u"IN", u"'abc'"}};
  t.Packer.WriteMessage(*m);
  EXPECT_EQ(t.Packer.GetBufferSize(), 32768);
  EXPECT_GE(t.Packer.Vio->Writes.load(), 2);
  // A message after it still arrives intact.
  auto end = EndMsg();
  t.Packer.WriteMessage(*end);
  // A short message does not shrink the buffer again.
  EXPECT_EQ(t.Packer.GetBufferSize(), 32768);

  TWireMessage got;
  ASSERT_TRUE(t.Listener.Next(got));
  EXPECT_EQ(got.Type, 4);
  EXPECT_EQ(got.SQL, std::string(50000, 'a'));
  // Fields before and after the long text are checked, since bytes lost or repeated between two
  // sends would shift what follows.
  EXPECT_EQ(got.ParentName, "Connection (9)");
  ASSERT_EQ(got.Params.size(), 1u);
  EXPECT_EQ(got.Params[0].Value, "'abc'");
  ASSERT_TRUE(t.Listener.Next(got));
  EXPECT_EQ(got.Type, 5);
  EXPECT_EQ(got.RowsAffected, -1);
}

// ---------------------------------------------------------------------------
// Connecting
// ---------------------------------------------------------------------------

TEST(PackerOpen, WaitsTheReconnectPauseAfterAFailedAttempt) {
  struct TStep {
    uint32_t Now;
    // The running total of connection attempts, including the failed one at FailAt.
    int AttemptsAfter;
  };
  // One failed attempt at FailAt, then calls at the given times.
  struct TScript {
    const char* Name;
    uint32_t FailAt;
    std::vector<TStep> Steps;
  };
  // The pause is 5000 ms: after a failure at 10000, a call at 14999 makes no attempt and one at
  // 15000 does. In the last script the failure comes 1000 ticks before the counter wraps, so 3999
  // is 4999 ms later and 4000 is exactly 5000.
  const std::vector<TScript> scripts = {
      {"one_second_no_attempt_six_seconds_new_one", 10000, {{11000, 1}, {14999, 1}, {16000, 2}}},
      {"pause_is_exactly_the_timeout", 10000, {{15000, 2}}},
      {"counter_wraps_during_the_pause", 0xFFFFFC18u, {{500, 1}, {3999, 1}, {4000, 2}}},
  };
  for (const TScript& s : scripts) {
    SCOPED_TRACE(s.Name);
    TTestPacker p;
    p.SetTickCountFunc(&test::TestTick);
    p.Vio->Refuse = true;
    test::GTestTick = s.FailAt;
    EXPECT_FALSE(p.Open());
    EXPECT_EQ(p.Vio->Connects.load(), 1);
    for (const TStep& step : s.Steps) {
      test::GTestTick = step.Now;
      // Open returns false both for a refused attempt and during the pause; only the number of
      // connects tells them apart.
      EXPECT_FALSE(p.Open());
      EXPECT_EQ(p.Vio->Connects.load(), step.AttemptsAfter) << "at " << step.Now;
    }
  }
}

TEST(PackerOpen, AnAttemptThatRaisesCountsAsFailed) {
  TTestPacker p;
  p.SetTickCountFunc(&test::TestTick);
  p.Vio->Raise = true;
  test::GTestTick = 1000;
  EXPECT_THROW(p.Open(), SocketException);
  // One second after the failure Open returns false without raising, because it makes no attempt.
  // If the exception had kept the failure from being noted, this call would connect and throw
  // again.
  test::GTestTick = 2000;
  EXPECT_FALSE(p.Open());
  EXPECT_EQ(p.Vio->Connects.load(), 1);
  test::GTestTick = 7000;
  EXPECT_THROW(p.Open(), SocketException);
  EXPECT_EQ(p.Vio->Connects.load(), 2);
}

TEST(PackerOpen, DefaultsTheAddressAndSetsTheSendTimeout) {
  struct TCase {
    std::string Host;
    int32_t Port;
    std::string WantHost;
    int32_t WantPort;
  };
  for (const TCase& c : std::vector<TCase>{{"", 0, "localhost", 1000},
                                           {"monitor.example", 2000, "monitor.example", 2000}}) {
    TTestPacker p;
    // A refused attempt is enough here, as the transport records the address it was asked for.
    p.Vio->Refuse = true;
    p.SetHost(c.Host);
    p.SetPort(c.Port);
    EXPECT_FALSE(p.Open());
    EXPECT_EQ(p.Vio->LastHost, c.WantHost);
    EXPECT_EQ(p.Vio->LastPort, c.WantPort);
  }
  for (uint32_t ms : {1000u, 2500u}) {
    TMonitorListener l;
    TTestPacker p;
    p.SetHost(TMonitorListener::Host());
    p.SetPort(l.Port());
    p.SetSendTimeout(ms);
    ASSERT_TRUE(p.Open());
    EXPECT_TRUE(p.IsActive());
    // The packer takes milliseconds and the transport whole seconds, rounded down: 2500 becomes 2.
    EXPECT_EQ(p.Vio->GetSendTimeout(), static_cast<int32_t>(ms / 1000));
  }
}

TEST(PackerOpen, ProbingAClosedTransportSendsNothing) {
  TTestPacker p;
  EXPECT_FALSE(p.CheckActive());
  EXPECT_EQ(p.Vio->Writes.load(), 0);
}

// WriteMessage must not let a send failure reach the caller; the loss shows only in IsActive
// turning false. The limit of 50 ends the loop if that never happens.
TEST(PackerSend, ALostPeerClosesTheTransportAndDropsTheMessage) {
  TConnected t;
  t.Listener.AcceptOnly();
  t.Listener.CloseConnection();
  auto m = StartMsg();
  // The first sends may still be taken by the system; the loss shows within
  // a few.
  for (int i = 0; i < 50 && t.Packer.IsActive(); ++i) EXPECT_NO_THROW(t.Packer.WriteMessage(*m));
  EXPECT_FALSE(t.Packer.IsActive());
  EXPECT_FALSE(t.Packer.CheckActive());
}

// Flush called directly does raise, unlike WriteMessage. Writing the integer unconnected is no
// error, since it only enters the buffer.
TEST(PackerSend, ShortWriteRaisesWithTheTransportText) {
  TTestPacker p;  // never connected
  p.WriteInteger(1);
  EXPECT_THROW(p.Flush(), SocketException);
  // The buffer is kept: the bytes go out once connected.
  TMonitorListener l;
  p.SetHost(TMonitorListener::Host());
  p.SetPort(l.Port());
  // Connects at once: no earlier Open failed, so there is no pause to wait out.
  ASSERT_TRUE(p.Open());
  p.Flush();
  EXPECT_EQ(l.ReadRaw(4), (std::vector<uint8_t>{0, 0, 0, 1}));
}

// ---------------------------------------------------------------------------
// Tick intervals and call-tree nodes
// ---------------------------------------------------------------------------

TEST(TickInterval, IsTakenModulo2To32) {
  struct TCase {
    uint32_t Start, Now, Want;
  };
  // The first start is 296 ticks before the wrap, so 296 + 200 = 496. A time before the start is
  // not clamped to 0 but gives almost a full turn: 50 - 100 becomes 2^32 - 50.
  for (const TCase& c : std::vector<TCase>{{0xFFFFFFFFu - 295, 200, 496},
                                           {5, 10, 5},
                                           {7, 7, 0},
                                           {100, 50, 0xFFFFFFFFu - 49}})
    EXPECT_EQ(GetTickInterval(c.Start, c.Now), c.Want) << c.Start << " -> " << c.Now;
}

// Builds the chain root, a, b, c. Only the root is held by a smart pointer; the others belong to
// their parent once SetParent has been called.
TEST(CallStackItem, FindsAncestorsAndRefusesASecondParent) {
  auto root = std::make_unique<TCallStackItem>();
  auto* a = new TCallStackItem;
  auto* b = new TCallStackItem;
  auto* c = new TCallStackItem;
  a->SetParent(root.get());
  b->SetParent(a);
  c->SetParent(b);
  a->Excluded = true;
  b->Shortened = true;
  // An excluded node is passed over by both searches, a shortened one only by the tree search.
  // From c the first therefore stops at b, while the second skips b and a and reaches the root.
  EXPECT_EQ(c->ParentNotExcluded(), b);
  EXPECT_EQ(c->ParentNotExcludedFromTree(), root.get());
  EXPECT_EQ(a->ParentNotExcluded(), root.get());
  EXPECT_EQ(root->ParentNotExcluded(), nullptr);
  EXPECT_TRUE(b->ExcludedFromTree());
  EXPECT_FALSE(c->ExcludedFromTree());

  c->SetParent(b);  // the parent it has: nothing changes
  EXPECT_EQ(b->Childs.size(), 1u);
  // Detaching with null is refused just like a move to another node. The cast gives both list
  // elements one type, without which the loop would not compile.
  for (TCallStackItem* other : {static_cast<TCallStackItem*>(nullptr), a}) {
    try {
      c->SetParent(other);
      ADD_FAILURE() << "moved to a second parent";
    } catch (const EAssertionFailed& e) {
      EXPECT_STREQ(e.what(), "Assertion failure (Lumeno/Source/LumenoMessages, line 315)");
    }
  }
  // A refused move leaves both sides as they were: c keeps its parent and a gains no child.
  EXPECT_EQ(c->GetParent(), b);
  EXPECT_EQ(a->Childs.size(), 1u);
  // The root frees the whole tree.
}

}  // namespace
}  // namespace nx
