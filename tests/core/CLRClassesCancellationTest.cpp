/*
 * Tests of the cancellation token, the exception that gathers callback failures, and the byte
 * conversions. The token tests register TListener methods and read the order and number of calls
 * from a shared log; the later ones use real threads to show that a cancel ends a delay with an
 * exception, while destroying the token ends it quietly. The conversion tests compare exact bytes
 * and expect a little-endian machine. Each test builds its own token and log, so they do not
 * depend on one another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/CLRClasses.h"

namespace nx {
namespace {

using Clock = std::chrono::steady_clock;

// Records its calls; raises when told to.
struct TListener {
  // Not owned; several listeners share one log, which is how the order between them shows.
  std::vector<std::string>* Log;
  std::string Name;
  std::function<void()> Raise = nullptr;
  void OnCancel() {
    // Logged before raising, so a callback that throws still counts as having run.
    Log->push_back(Name);
    if (Raise) Raise();
  }
  // Bound to this object, so the listener has to outlive the token's use of it; the tests declare
  // listeners before the token for that reason.
  TThreadMethod Method() { return TThreadMethod::Of<TListener, &TListener::OnCancel>(this); }
};

TEST(CancellationToken, CallbacksRunOnceInRegistrationOrder) {
  std::vector<std::string> log;
  TListener a{&log, "a"}, b{&log, "b"};
  TWvCancellationToken token;
  EXPECT_TRUE(token.CanBeCanceled());
  token.Register(a.Method());
  token.Register(b.Method());
  token.Register(a.Method());  // the same callback: not added again
  token.Register(TThreadMethod{});  // no code: ignored
  EXPECT_FALSE(token.IsCancellationRequested());
  token.Cancel();
  EXPECT_TRUE(token.IsCancellationRequested());
  // Two entries from four registrations: the repeated one and the empty one left no trace.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  token.Cancel();  // a second cancel does nothing
  EXPECT_EQ(log.size(), 2u);

  // Registered late: called at once.
  TListener c{&log, "c"};
  token.Register(c.Method());
  EXPECT_EQ(log.back(), "c");
}

TEST(CancellationToken, SameMethodOfAnotherObjectIsAnotherCallback) {
  std::vector<std::string> log;
  TListener a{&log, "a"}, b{&log, "b"};
  TWvCancellationToken token;
  token.Register(a.Method());
  token.Register(b.Method());
  // Were only the method compared and not the object, this could remove the callback of b as well.
  token.Unregister(a.Method());
  token.Unregister(a.Method());  // absent: nothing
  token.Cancel();
  EXPECT_EQ(log, std::vector<std::string>{"b"});
}

TEST(CancellationToken, RaisingCallbacksAreCollectedAfterAllRan) {
  std::vector<std::string> log;
  TListener a{&log, "a", [] { throw ArgumentException("bad argument"); }};
  TListener b{&log, "b", [] { throw std::runtime_error("plain failure"); }};
  TListener c{&log, "c", [] { throw InvalidOperationException("not now"); }};
  // The last listener does not raise; its log entry proves that three failures before it did not
  // stop the run.
  TListener d{&log, "d"};
  TWvCancellationToken token;
  for (TListener* l : {&a, &b, &c, &d}) token.Register(l->Method());
  try {
    token.Cancel();
    // Reached only if Cancel returns normally; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE();
  } catch (const AggregateException& e) {
    // The messages are joined by CR LF in the order of registration.
    EXPECT_EQ(e.Message(), "bad argument\r\nplain failure\r\nnot now");
    ASSERT_EQ(e.Exceptions().size(), 3u);
    // Copies keep the exact class of the classes a caller tells apart.
    EXPECT_EQ(typeid(*e.Exceptions()[0]), typeid(ArgumentException));
    // A standard exception outside the library's own classes arrives as a plain Exception with its
    // text kept.
    EXPECT_EQ(typeid(*e.Exceptions()[1]), typeid(Exception));
    EXPECT_EQ(typeid(*e.Exceptions()[2]), typeid(InvalidOperationException));
  }
  EXPECT_EQ(log.size(), 4u);
  EXPECT_TRUE(token.IsCancellationRequested());
}

TEST(CancellationToken, DerivedExceptionsBecomePlainExceptions) {
  // A class of the test's own, unknown to the token: its exact type cannot be kept, only its
  // message, even though its base is a library class.
  class EMine : public OperationCanceledException {
   public:
    using OperationCanceledException::OperationCanceledException;
  };
  std::vector<std::string> log;
  TListener a{&log, "a", [] { throw EMine("mine"); }};
  TWvCancellationToken token;
  token.Register(a.Method());
  try {
    token.Cancel();
    ADD_FAILURE();
  } catch (const AggregateException& e) {
    ASSERT_EQ(e.Exceptions().size(), 1u);
    EXPECT_EQ(typeid(*e.Exceptions()[0]), typeid(Exception));
    EXPECT_EQ(e.Exceptions()[0]->Message(), "mine");
  }
}

TEST(CancellationToken, ThrowIfCancelledAndReInit) {
  std::vector<std::string> log;
  TListener a{&log, "a"};
  TWvCancellationToken token;
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  token.Register(a.Method());
  token.Cancel();
  try {
    token.ThrowIfCancellationRequested();
    ADD_FAILURE();
  } catch (const OperationCanceledException& e) {
    EXPECT_EQ(e.Message(), "Operation canceled");
  }
  // Clears both the cancelled state and the callbacks, so the second Cancel below leaves the log
  // at one entry.
  token.ReInit();
  EXPECT_FALSE(token.IsCancellationRequested());
  EXPECT_NO_THROW(token.Delay(1));
  token.Cancel();  // the callbacks went with ReInit
  EXPECT_EQ(log.size(), 1u);
  // The token is already cancelled here, so the delay throws although no other thread acts.
  EXPECT_THROW(token.Delay(1000), OperationCanceledException);
}

TEST(CancellationToken, DelayCancelledFromAnotherThread) {
  TWvCancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    token.Cancel();
  });
  // Either order passes: a cancel that lands before the delay begins makes it throw as well.
  // EXPECT rather than ASSERT lets the test reach join, without which destroying the thread object
  // would end the program.
  EXPECT_THROW(token.Delay(100), OperationCanceledException);
  canceller.join();
}

TEST(CancellationToken, UntouchedDelayRunsItsTime) {
  TWvCancellationToken token;
  const auto start = Clock::now();
  EXPECT_NO_THROW(token.Delay(100));
  // Only the lower bound is checked, since a busy machine may wake the thread later.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
}

TEST(CancellationToken, DestructionReleasesAWaitingThread) {
  // On the heap, so that the test chooses the moment of destruction.
  auto* token = new TWvCancellationToken();
  std::atomic<bool> returned{false};
  // A plain bool is enough, as it is read after join; returned is read while the thread runs and
  // has to be atomic.
  bool raised = false;
  std::thread waiter([&] {
    try {
      token->Delay(-1);  // without limit
    } catch (...) {
      raised = true;
    }
    // Outside the try, so it is set whether the delay returned or threw.
    returned = true;
  });
  // Destroyed only once the thread waits in it.
  while (token->WaitingThreads() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  delete token;
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(raised);
}

TEST(AggregateExceptionTest, PlainMessage) {
  AggregateException e("several");
  EXPECT_EQ(e.Message(), "several");
  EXPECT_TRUE(e.Exceptions().empty());
}

// ---------------------------------------------------------------------------
// BitConverter
// ---------------------------------------------------------------------------

TEST(BitConverterTest, BytesInMachineOrder) {
  // The byte lists below hold only on a little-endian machine; elsewhere this line fails first and
  // explains the rest.
  EXPECT_TRUE(BitConverter::IsLittleEndian());
  EXPECT_EQ(BitConverter::GetBytes(uint32_t{1}), (TBytes{1, 0, 0, 0}));
  EXPECT_EQ(BitConverter::GetBytes(uint16_t{0x0102}), (TBytes{2, 1}));
  EXPECT_EQ(BitConverter::GetBytes(int64_t{-2}), (TBytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The bits of 1.0 are 0x3FF0000000000000, stored lowest byte first.
  EXPECT_EQ(BitConverter::GetBytes(1.0), (TBytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(BitConverter::GetBytes(1.0f), (TBytes{0, 0, 0x80, 0x3F}));
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(1.0), 0x3FF0000000000000);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(0x4000000000000000), 2.0);
}

TEST(BitConverterTest, ReadersRoundTripAndCheckTheirRange) {
  // The extra byte in front puts the value at index 1, so the readers are tried away from the
  // start of the array.
  TBytes b = {0xAA};
  for (uint8_t x : BitConverter::GetBytes(int64_t{-1234567890123})) b.push_back(x);
  EXPECT_EQ(BitConverter::ToInt64(b, 1), -1234567890123);
  EXPECT_EQ(BitConverter::ToInt64(b.data() + 1), -1234567890123);
  const TBytes d = BitConverter::GetBytes(-0.5);
  EXPECT_EQ(BitConverter::ToDouble(d, 0), -0.5);
  EXPECT_EQ(BitConverter::ToDouble(d.data()), -0.5);
  EXPECT_EQ(BitConverter::ToSingle(BitConverter::GetBytes(2.5f), 0), 2.5f);
  EXPECT_EQ(BitConverter::ToInt16(TBytes{0xFF, 0xFF}, 0), -1);
  EXPECT_EQ(BitConverter::ToUInt16(TBytes{0xFF, 0xFF}, 0), 0xFFFF);
  // The temporary array lives until the end of the full expression, so its pointer is still valid
  // during the call.
  EXPECT_EQ(BitConverter::ToUInt16(TBytes{0x34, 0x12}.data()), 0x1234);
  // The highest byte comes last, so 0x80 there sets the sign bit; the unsigned reader below gives
  // 0x80000000 for the same bytes.
  EXPECT_EQ(BitConverter::ToInt32(TBytes{0, 0, 0, 0x80}, 0), INT32_MIN);
  EXPECT_EQ(BitConverter::ToInt32(TBytes{1, 0, 0, 0}.data()), 1);
  EXPECT_EQ(BitConverter::ToUInt32(TBytes{0, 0, 0, 0x80}, 0), 0x80000000u);

  struct TCase {
    const char* name;
    std::function<void()> read;
  };
  const TBytes four = {1, 2, 3, 4};
  // Each read needs bytes outside its array. With INT32_MAX, adding the size to the index would
  // overflow 32 bits, so a range check written that way could miss it.
  const std::vector<TCase> outside = {
      {"int32_past_end", [&] { BitConverter::ToInt32(four, 1); }},
      {"int64_longer_than_array", [&] { BitConverter::ToInt64(four, 0); }},
      {"double_empty", [&] { BitConverter::ToDouble(TBytes{}, 0); }},
      {"int16_negative_index", [&] { BitConverter::ToInt16(four, -1); }},
      {"uint16_at_last_byte", [&] { BitConverter::ToUInt16(four, 3); }},
      {"single_far_index", [&] { BitConverter::ToSingle(four, INT32_MAX); }},
  };
  for (const TCase& c : outside) EXPECT_THROW(c.read(), ArgumentException) << c.name;
  // The counterpart of the failing index 3: bytes 3 and 4, low byte first, give 0x0403.
  EXPECT_EQ(BitConverter::ToUInt16(four, 2), 0x0403);  // the last two bytes fit
}

}  // namespace
}  // namespace nx
