// The cancellation token and the aggregate of exceptions it raises.
#include <algorithm>
#include <chrono>
#include <typeinfo>

#include "core/CLRClasses.h"

namespace nx {

namespace {

// Lets one thread cancel work that others do or wait for, and gathers what the callbacks raise
// into one exception. Cancel takes the state from ctsInited through ctsNotifying to ctsCanceled,
// wakes the threads blocked in Delay, runs the registered callbacks and throws their errors
// together. FLock guards the state, the callback list, the signal flag and the waiter count, and
// is released while callbacks run. The destructor blocks until the last waiter has left.
std::string JoinMessages(const ExceptionArray& Exceptions) {
  std::string msg;
  for (size_t i = 0; i < Exceptions.size(); ++i) {
    if (i) msg += "\r\n";
    msg += Exceptions[i]->Message();
  }
  return msg;
}

// A copy of an exception that a callback raised: the classes a caller may
// tell apart keep their class, any other becomes a plain Exception.
template <class T>
bool CopyAs(const Exception& E, std::shared_ptr<Exception>& Copy) {
  // Compares the exact class: an exception derived from T does not match and ends as a plain
  // Exception.
  if (typeid(E) != typeid(T)) return false;
  Copy = std::make_shared<T>(E.Message());
  return true;
}

std::shared_ptr<Exception> CopyException(const Exception& E) {
  std::shared_ptr<Exception> copy;
  if (CopyAs<ArgumentException>(E, copy) || CopyAs<InvalidDataException>(E, copy) ||
      CopyAs<InvalidOperationException>(E, copy) || CopyAs<JSONException>(E, copy) ||
      CopyAs<OperationCanceledException>(E, copy))
    return copy;
  return std::make_shared<Exception>(E.Message());
}

}  // namespace

// The base is initialized first, so the messages are joined before the array is moved into
// FExceptions.
AggregateException::AggregateException(ExceptionArray AExceptions)
    : Exception(JoinMessages(AExceptions)), FExceptions(std::move(AExceptions)) {}

NX_DEFINE_CLASS(TWvCancellationToken, TObject)

TWvCancellationToken::~TWvCancellationToken() {
  std::unique_lock<std::mutex> lock(FLock);
  FDestroying = true;
  // Makes the wait condition in Delay true; the wait below then gives up FLock so that the waiters
  // can count themselves out.
  FSignaled = true;
  FWaiter.notify_all();
  FWaitersLeft.wait(lock, [this] { return FWaiting == 0; });
}

void TWvCancellationToken::Cancel() {
  TMethodArray callbacks;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FState != ctsInited) return;
    FSignaled = true;
    FWaiter.notify_all();
    FState = ctsNotifying;
    // Taking the list under the lock lets the callbacks run without it, so they may call this
    // token themselves.
    callbacks.swap(FOnCancelEventList);
  }
  ExceptionArray raised;
  for (const TThreadMethod& callback : callbacks) {
    try {
      callback();
    } catch (const Exception& e) {
      raised.push_back(CopyException(e));
    } catch (const std::exception& e) {
      raised.push_back(std::make_shared<Exception>(e.what()));
    }
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FState = ctsCanceled;
  }
  if (!raised.empty()) throw AggregateException(std::move(raised));
}

bool TWvCancellationToken::IsCancellationRequested() {
  std::lock_guard<std::mutex> lock(FLock);
  return FState != ctsInited;
}

void TWvCancellationToken::ThrowIfCancellationRequested() {
  if (IsCancellationRequested()) throw OperationCanceledException(SOperationCanceled);
}

void TWvCancellationToken::Delay(int32_t Timeout) {
  // Has to come before the lock below, since it takes the non-recursive FLock itself. A Cancel
  // that slips in between is still noticed: FSignaled is set by then and the wait ends at once.
  ThrowIfCancellationRequested();
  std::unique_lock<std::mutex> lock(FLock);
  if (FDestroying) return;
  ++FWaiting;
  const auto signaled = [this] { return FSignaled; };
  bool woken;
  if (Timeout < 0) {
    FWaiter.wait(lock, signaled);
    woken = true;
  } else {
    woken = FWaiter.wait_for(lock, std::chrono::milliseconds(Timeout), signaled);
  }
  --FWaiting;
  if (FDestroying) {
    // The destructor waits for this thread; nothing of the token is touched
    // once the lock is given back.
    FWaitersLeft.notify_all();
    return;
  }
  if (!woken) return;
  if (FState != ctsInited) throw OperationCanceledException(SOperationCanceled);
  FSignaled = false;
}

void TWvCancellationToken::ReInit() {
  std::lock_guard<std::mutex> lock(FLock);
  FState = ctsInited;
  FOnCancelEventList.clear();
  FSignaled = false;
}

// After cancellation has begun the list is no longer read, so the callback runs at once on the
// calling thread, outside the lock, and its exceptions reach the caller unwrapped. Before that, a
// duplicate is stored once.
void TWvCancellationToken::Register(TThreadMethod Event) {
  if (!Event.Code) return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FState == ctsInited) {
      if (std::find(FOnCancelEventList.begin(), FOnCancelEventList.end(), Event) ==
          FOnCancelEventList.end())
        FOnCancelEventList.push_back(Event);
      return;
    }
  }
  Event();
}

void TWvCancellationToken::Unregister(TThreadMethod Event) {
  if (!Event.Code) return;
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find(FOnCancelEventList.begin(), FOnCancelEventList.end(), Event);
  if (it != FOnCancelEventList.end()) FOnCancelEventList.erase(it);
}

int32_t TWvCancellationToken::WaitingThreads() {
  std::lock_guard<std::mutex> lock(FLock);
  return FWaiting;
}

}  // namespace nx
