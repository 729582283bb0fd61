/*
 * Checks how TNxWebHandler reads lines and bytes, buffers writes and counts references, and how an
 * I/O handler keeps its client list. The handler under test runs over an in-memory source and
 * sink: tests queue chunks, call the public reading or writing methods, and compare the results
 * with the requests, the writes and the bytes still buffered. Line and byte reads share one
 * buffer, so what a line read takes in beyond its line end must be handed out by the next read.
 * Handlers live on the heap and end through Release, mostly by way of a small owner struct.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "transport/NxVio.h"

namespace nx {
namespace {

// A handler over a scripted source (each read hands out the next chunk, cut
// to what was asked) and a recording sink that takes at most SinkLimit bytes
// a call (0: nothing, which fails).
class TScriptedHandler : public TNxWebHandler {
 public:
  std::deque<std::string> Source;
  std::vector<int32_t> ReadRequests;
  std::vector<std::string> Writes;
  // The default is far above what the tests write, so a write goes through in one call unless a
  // test lowers it.
  int32_t SinkLimit = 1 << 30;
  bool Valid = true;
  // Points to a flag owned by the test, because the handler itself can no longer be asked once it
  // is gone. The flag must outlive the handler.
  bool* Destroyed = nullptr;
  // Runs after each read from the source.
  std::function<void()> AfterRead;

  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    ReadRequests.push_back(Count);
    // An exhausted source returns 0, which ReadLine turns into the exception from RaiseLastError.
    if (Source.empty()) return 0;
    std::string& chunk = Source.front();
    const int32_t n = std::min(Count, static_cast<int32_t>(chunk.size()));
    std::copy_n(chunk.data(), n, Buffer + Offset);
    chunk.erase(0, static_cast<size_t>(n));
    if (chunk.empty()) Source.pop_front();
    // Called after the chunk is used up, so the callback sees the queue as the next read will find
    // it.
    if (AfterRead) AfterRead();
    return n;
  }
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    const int32_t n = std::min(Count, SinkLimit);
    // One entry per call, so tests can see how the data was cut. Refused writes leave no entry.
    if (n > 0) Writes.emplace_back(reinterpret_cast<const char*>(Buffer) + Offset, n);
    return n;
  }
  bool IsValid() override { return Valid; }
  void RaiseLastError() override { throw SocketException("transport failed", 104); }

  // Joins the writes, for checks in which the content counts and not the cuts.
  std::string Sent() const {
    std::string all;
    for (const std::string& w : Writes) all += w;
    return all;
  }

 protected:
  // Protected, so outside code cannot delete a handler directly and has to go through Release.
  ~TScriptedHandler() override {
    if (Destroyed) *Destroyed = true;
  }
};

// Owns one reference for the test.
struct THandlerRef {
  TScriptedHandler* h = new TScriptedHandler();
  ~THandlerRef() { h->Release(); }
  TScriptedHandler* operator->() const { return h; }
};

std::string Bytes(size_t n, char c = 'x') {
  return std::string(n, c);
}

// ---------------------------------------------------------------------------
// Reading lines
// ---------------------------------------------------------------------------

TEST(WebHandlerReadLine, Lines) {
  struct TCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::u16string> lines;
    // Bytes that were read past the end of the last expected line and must still be available.
    int32_t leftBuffered;
  };
  // Only CR directly followed by LF ends a line, even if the two arrive in different reads. In the
  // first case the second read brings the LF and "cd", so the line is "ab" and 2 bytes remain.
  const std::vector<TCase> cases = {
      {"pair_split_across_reads", {"ab\r", "\ncd"}, {u"ab"}, 2},
      {"cr_and_lf_in_separate_reads", {"a", "\r", "\n"}, {u"a"}, 0},
      {"two_lines_in_one_read", {"one\r\ntwo\r\n"}, {u"one", u"two"}, 0},
      {"empty_line", {"\r\nx"}, {u""}, 1},
      {"lone_cr_and_lf_stay_in_the_line", {"a\rb\nc\r\n"}, {u"a\rb\nc"}, 0},
      {"utf8_text", {"gr\xc3\xbc\xc3\x9f\r\n"}, {u"gr\u00fc\u00df"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THandlerRef h;
    h->Source.assign(c.chunks.begin(), c.chunks.end());
    for (const std::u16string& line : c.lines) EXPECT_EQ(h->ReadLine(), line);
    EXPECT_EQ(h->Unread(), c.leftBuffered);
  }
}

TEST(WebHandlerReadLine, InvalidTransportGivesAnEmptyLineWithoutReading) {
  THandlerRef h;
  h->Valid = false;
  // A complete line is waiting, so the empty result can only come from the validity check made
  // before reading.
  h->Source = {"line\r\n"};
  EXPECT_EQ(h->ReadLine(), u"");
  EXPECT_TRUE(h->ReadRequests.empty());
}

TEST(WebHandlerReadLine, SourceWithoutDataRaisesItsError) {
  THandlerRef h;
  h->Source = {"no end"};
  EXPECT_THROW(h->ReadLine(), SocketException);
  EXPECT_EQ(h->Unread(), 6);  // what was read stays buffered
}

TEST(WebHandlerReadLine, LongLinesGrowTheBufferUpToTheLimit) {
  THandlerRef h;
  h->Source = {Bytes(100000), "\r\n"};
  EXPECT_EQ(h->ReadLine().size(), 100000u);
  // The buffer has to hold the line together with its CR LF: 100000 + 2 bytes.
  EXPECT_GE(h->ReadBufferSize(), 100002u);

  THandlerRef big;
  // These bytes reach the limit without a line end. The message checked below shows that ReadLine
  // gives up by itself instead of asking the now empty source and raising its error.
  big->Source = {Bytes(3276800)};
  try {
    big->ReadLine();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Read string is too large to process");
  }
  // A line whose CR LF ends at the limit is still read.
  THandlerRef fits;
  // 3276798 + 2 gives 3276800, the same total that fails above, but here the line end is found
  // within it.
  fits->Source = {Bytes(3276798), "\r\n"};
  EXPECT_EQ(fits->ReadLine().size(), 3276798u);
}

TEST(WebHandlerReadLine, CancelledReadKeepsItsBytes) {
  THandlerRef h;
  TWvCancellationToken token;
  h->Source = {"par", "tial", "\r\n"};
  // Cancels once only the CR LF chunk is left, that is after "par" and "tial" have been read.
  h->AfterRead = [&] {
    if (h->Source.size() == 1) token.Cancel();
  };
  try {
    h->ReadLine(&token);
    ADD_FAILURE();
  } catch (const OperationCanceledException& e) {
    EXPECT_EQ(e.Message(), "Operation canceled");
  }
  // 3 + 4 bytes survive the cancelled call, and the next ReadLine needs only the line end to
  // complete them.
  EXPECT_EQ(h->Unread(), 7);
  h->AfterRead = nullptr;
  EXPECT_EQ(h->ReadLine(), u"partial");
}

TEST(WebHandlerReadLine, DecodesWithTheGivenEncoding) {
  THandlerRef h;
  h->Source = {"caf\xe9\r\n"};
  // Code page 28591 is Latin-1, where the single byte E9 is a whole character; in UTF-8 it would
  // only begin a longer sequence.
  EXPECT_EQ(h->ReadLine(Encoding::GetEncoding(28591), nullptr), u"caf\u00e9");
}

// ---------------------------------------------------------------------------
// Reading bytes
// ---------------------------------------------------------------------------

TEST(WebHandlerRead, BufferedBytesFirstThenOneSourceRead) {
  THandlerRef h;
  h->Source = {"abcd\r\n1234", Bytes(100, 'z')};
  EXPECT_EQ(h->ReadLine(), u"abcd");
  ASSERT_EQ(h->Unread(), 4);
  uint8_t buf[16] = {};
  // 4 bytes come from the buffer and 6 from the next chunk of 100, which leaves 94. They land at
  // offset 2 of the target.
  EXPECT_EQ(h->Read(buf, 2, 10), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 2, 10), "1234zzzzzz");
  EXPECT_EQ(h->Unread(), 94);

  THandlerRef dry;
  dry->Source = {"12\r\n1234"};
  dry->ReadLine();
  // Once some bytes are delivered, a dry source gives a short count and no exception, unlike in
  // ReadLine.
  EXPECT_EQ(dry->Read(buf, 0, 10), 4);
  EXPECT_EQ(dry->Unread(), 0);
}

TEST(WebHandlerRead, LargeReadsBypassTheBuffer) {
  THandlerRef h;
  h->Source = {Bytes(5000)};
  std::vector<uint8_t> buf(3000);
  EXPECT_EQ(h->Read(buf.data(), 0, 3000), 3000);
  // The request has the caller's size and not that of the buffer, so the bytes went directly to
  // the target.
  EXPECT_EQ(h->ReadRequests, std::vector<int32_t>{3000});
  EXPECT_EQ(h->Unread(), 0);
  // Small reads fill the whole buffer.
  EXPECT_EQ(h->Read(buf.data(), 0, 10), 10);
  EXPECT_EQ(h->ReadRequests.back(), 32768);
  // The source still held 2000 bytes; all of them were taken in and 10 handed out.
  EXPECT_EQ(h->Unread(), 1990);
  // A nil buffer skips bytes.
  EXPECT_EQ(h->Read(nullptr, 0, 1000), 1000);
  EXPECT_EQ(h->Unread(), 990);
}

TEST(WebHandlerRead, IntoAStream) {
  THandlerRef h;
  h->Source = {"ab\r\nxy", "0123456789"};
  h->ReadLine();
  TMemoryStream stream;
  // "xy" comes from the buffer and 3 bytes from the next chunk of 10, so 7 stay unread.
  EXPECT_EQ(h->Read(&stream, 5), 5);
  EXPECT_EQ(stream.GetSize(), 5);
  EXPECT_EQ(h->Unread(), 7);
}

TEST(WebHandlerRead, SourceClaimingMoreThanAskedIsRefused) {
  class TLyingHandler : public TScriptedHandler {
   public:
    // Breaks the rule that a read returns at most Count. Accepting the result would count a byte
    // that was never delivered.
    int32_t ReadNoWait(uint8_t*, int32_t, int32_t Count) override { return Count + 1; }
  };
  auto* h = new TLyingHandler();
  uint8_t buf[4];
  try {
    h->Read(buf, 0, 4);
    // Records the failure without leaving the test, so the Release below still runs.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "ReadNoWait internal error");
  }
  h->Release();
}

TEST(WebHandlerRead, CheckForDataOnSource) {
  THandlerRef h;
  h->Source = {"abc", "defgh"};
  // The base WaitForData waits for nothing: without buffered bytes it says
  // no.
  EXPECT_EQ(h->CheckForDataOnSource(2, 0), 0);
  EXPECT_TRUE(h->ReadRequests.empty());
  // With -1 the source is read at once, without asking WaitForData, and the whole chunk of 3 is
  // taken although 2 would do.
  EXPECT_EQ(h->CheckForDataOnSource(2, -1), 3);
  EXPECT_EQ(h->CheckForDataOnSource(2, -1), 3);  // enough already
  // The 3 buffered bytes are too few but let the wait succeed, so one more read adds 5 and makes
  // 8.
  EXPECT_EQ(h->CheckForDataOnSource(5, 10), 8);
  EXPECT_EQ(h->ReadRequests.size(), 2u);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(WebHandlerWrite, BufferingCollectsBlocks) {
  THandlerRef h;
  h->BeginWriteBuffering();
  const std::string block = Bytes(6000, 'a');
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(h->Write(reinterpret_cast<const uint8_t*>(block.data()), 0, 6000), 6000);
  // 3 * 6000 gives 18000 bytes. A block goes out as soon as 16384 are together, cutting through
  // the third write, and 1616 wait for the end of buffering.
  ASSERT_EQ(h->Writes.size(), 1u);
  EXPECT_EQ(h->Writes[0].size(), 16384u);
  EXPECT_EQ(h->WritePending(), 1616);
  h->EndWriteBuffering();
  ASSERT_EQ(h->Writes.size(), 2u);
  EXPECT_EQ(h->Writes[1].size(), 1616u);
  EXPECT_EQ(h->WritePending(), 0);
}

TEST(WebHandlerWrite, LargeWritesBypassTheBuffer) {
  THandlerRef h;
  h->BeginWriteBuffering();
  const std::string big = Bytes(20000);
  h->Write(reinterpret_cast<const uint8_t*>(big.data()), 0, 20000);
  // Nothing was waiting, so the large write goes out uncut instead of passing through the block.
  ASSERT_EQ(h->Writes.size(), 1u);
  EXPECT_EQ(h->Writes[0].size(), 20000u);

  // After a filled block, a rest of 14336 bytes or more goes out directly,
  // a smaller one waits.
  const std::string huge = Bytes(40000);
  h->Writes.clear();
  h->Write(reinterpret_cast<const uint8_t*>(big.data()), 0, 100);
  h->Write(reinterpret_cast<const uint8_t*>(huge.data()), 0, 40000);
  ASSERT_EQ(h->Writes.size(), 2u);
  EXPECT_EQ(h->Writes[0].size(), 16384u);
  // The waiting 100 bytes are topped up with 16284 of the 40000. The rest of 23716 is above 14336
  // and follows directly.
  EXPECT_EQ(h->Writes[1].size(), 100u + 40000u - 16384u);
  EXPECT_EQ(h->WritePending(), 0);
  h->Write(reinterpret_cast<const uint8_t*>(big.data()), 0, 100);
  h->Write(reinterpret_cast<const uint8_t*>(big.data()), 0, 20000);
  ASSERT_EQ(h->Writes.size(), 3u);
  // Here the rest is 3716 bytes, below 14336, so it stays until buffering ends.
  EXPECT_EQ(h->WritePending(), 100 + 20000 - 16384);
  h->EndWriteBuffering();
  EXPECT_EQ(h->Writes.size(), 4u);
  EXPECT_EQ(h->Sent().size(), 100u + 40000u + 100u + 20000u);
}

TEST(WebHandlerWrite, ShortWritesAreDeliveredWhole) {
  THandlerRef h;
  // At 7 bytes a call the 50 bytes need eight calls, the last with a single byte. Write must go on
  // from where the sink stopped, and the running letters would reveal a lost or repeated piece.
  h->SinkLimit = 7;
  std::string text;
  for (int i = 0; i < 50; ++i) text += static_cast<char>('A' + i % 26);
  EXPECT_EQ(h->Write(reinterpret_cast<const uint8_t*>(text.data()), 0, 50), 50);
  EXPECT_EQ(h->Sent(), text);
  h->Writes.clear();
  h->BeginWriteBuffering();
  h->WriteLine(u"line");
  EXPECT_TRUE(h->Writes.empty());
  h->EndWriteBuffering();
  EXPECT_EQ(h->Sent(), "line\r\n");
}

TEST(WebHandlerWrite, FailingSinkRaises) {
  THandlerRef h;
  h->SinkLimit = 0;
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_THROW(h->Write(data, 0, 3), SocketException);
  h->BeginWriteBuffering();
  // While buffering, a successful Write only means that the bytes were stored; the failure
  // surfaces when they are flushed.
  EXPECT_EQ(h->Write(data, 0, 3), 3);  // buffered, not yet sent
  EXPECT_THROW(h->EndWriteBuffering(), SocketException);
}

TEST(WebHandlerWrite, WriteLineEncodes) {
  THandlerRef h;
  h->WriteLine(u"gr\u00fc\u00df");
  h->WriteLine(u"ab", Encoding::Unicode());
  // The line end is written in the same encoding as the text, so it takes 4 bytes in UTF-16. The
  // length 8 is given because the literal contains zero bytes.
  EXPECT_EQ(h->Sent(), std::string("gr\xc3\xbc\xc3\x9f\r\n") + std::string("a\0b\0\r\0\n\0", 8));
}

// ---------------------------------------------------------------------------
// Life cycle and the client list
// ---------------------------------------------------------------------------

TEST(WebHandler, ReferenceCount) {
  bool destroyed = false;
  auto* h = new TScriptedHandler();
  h->Destroyed = &destroyed;
  h->AddRef();
  h->Release();
  EXPECT_FALSE(destroyed);
  // The extra reference is gone and the first one still keeps the handler alive, so it may be used
  // here.
  EXPECT_EQ(h->RefCount(), 1);
  h->Release();
  EXPECT_TRUE(destroyed);
}

TEST(WebHandler, ReleaseAtCountZeroIsAnAssertion) {
  class TZeroHandler : public TScriptedHandler {
   public:
    // Reaches the protected counter to set up a state that balanced calls do not produce.
    void Zero() { FRefCount = 0; }
  };
  bool destroyed = false;
  auto* h = new TZeroHandler();
  h->Destroyed = &destroyed;
  h->Zero();
  try {
    h->Release();
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    // Searching backwards from position 0 matches only at the start, so the number that follows in
    // the message may vary.
    EXPECT_EQ(e.Message().rfind("TNxWebHandler.Free RefCount = 0 (Orvo/Common/Source/NxVio, line ", 0),
              0u)
        << e.Message();
  }
  EXPECT_FALSE(destroyed);
  // The refused Release left the object whole. Raising the count to one lets it be destroyed the
  // regular way.
  h->AddRef();
  h->Release();
  EXPECT_TRUE(destroyed);
}

TEST(WebHandler, AbstractTransportOperations) {
  // Overrides nothing, yet it can be created: the missing operations raise when called instead of
  // being pure virtual. WaitForData is the exception and simply answers no.
  class TBare : public TNxWebHandler {};
  auto* h = new TBare();
  uint8_t b[1];
  EXPECT_THROW(h->ReadNoWait(b, 0, 1), EAbstractError);
  EXPECT_THROW(h->WriteNoWait(b, 0, 1), EAbstractError);
  EXPECT_THROW(h->IsValid(), EAbstractError);
  EXPECT_THROW(h->RaiseLastError(), EAbstractError);
  EXPECT_FALSE(h->WaitForData(0));
  h->Release();
}

TEST(IOHandlerUtils, RegisterAndUnregisterClients) {
  // Connect is overridden only so that the class can be created; the test uses nothing but the
  // client list.
  class THandler : public TNxIOHandler {
   public:
    std::unique_ptr<TObject> Connect(const std::string&, int32_t, THttpOptions*, TProxyOptions*,
                                     TSSLOptions*, TSSHOptions*, TIPVersion) override {
      return nullptr;
    }
  } handler;
  TObject a, b;
  TNxIOHandlerUtils::RegisterClient(handler, &a);
  TNxIOHandlerUtils::RegisterClient(handler, &b);
  TNxIOHandlerUtils::RegisterClient(handler, &a);
  // A client registered twice is listed twice, so it must be unregistered as often.
  EXPECT_EQ(handler.Clients().Count(), 3);
  TNxIOHandlerUtils::UnRegisterClient(handler, &a);
  ASSERT_EQ(handler.Clients().Count(), 2);
  // Only the first match is removed and the order is kept: a, b, a becomes b, a.
  EXPECT_EQ(handler.Clients()[0], &b);
  EXPECT_EQ(handler.Clients()[1], &a);
  TNxIOHandlerUtils::UnRegisterClient(handler, &b);
  TNxIOHandlerUtils::UnRegisterClient(handler, &b);  // absent: nothing
  EXPECT_EQ(handler.Clients().Count(), 1);
}

}  // namespace
}  // namespace nx
