/*
 * Implements a waitable event as a flag guarded by a mutex, with a condition variable to wake the
 * waiters.
 */
#include "platform/SyncObjs.h"

#include <chrono>

namespace nx {

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto signaled = [this] { return FSignaled; };
  if (timeoutMs == INFINITE) {
    FCond.wait(lock, signaled);
  } else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled)) {
    return wrTimeout;
  }
  // Cleared under the same lock that saw it set, so one signal releases no second waiter.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

}  // namespace nx
