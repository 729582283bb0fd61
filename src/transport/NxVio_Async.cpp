// Asynchronous receive of the transports: the receive thread and the
// members of TNxVio that drive it.
#include "transport/NxVio.h"

namespace nx {

TAsyncThread::TAsyncThread(TNxVio* Vio, AsyncCallback CallbackProc, TBytes* Buffer,
                           int32_t Offset, int32_t Size)
    : FVio(Vio), FCallbackProc(std::move(CallbackProc)), FBuffer(Buffer), FOffset(Offset), FSize(Size) {
  FResumedEvent.SetEvent();
}

TAsyncThread::~TAsyncThread() { Stop(); }

void TAsyncThread::Stop() {
  Terminate();
  Resume();
  if (!FThread.joinable()) return;
  // A thread that frees itself cannot wait for itself.
  if (IsCurrentThread())
    FThread.detach();
  else
    FThread.join();
}

void TAsyncThread::Start() {
  // The body waits until FThread is set, so that IsCurrentThread is right
  // on the thread from its first step.
  std::lock_guard lock(FStartLock);
  FThread = std::thread([this] {
    { std::lock_guard started(FStartLock); }
    Execute();
  });
}

void TAsyncThread::Restart(TNxVio* Vio, AsyncCallback CallbackProc, TBytes* Buffer,
                           int32_t Offset, int32_t Size) {
  {
    std::lock_guard lock(FLock);
    FVio = Vio;
    FCallbackProc = std::move(CallbackProc);
    FBuffer = Buffer;
    FOffset = Offset;
    FSize = Size;
  }
  Resume();
}

void TAsyncThread::Pause() {
  FResumedEvent.ResetEvent();
  std::lock_guard lock(FLock);
  FCallbackProc = nullptr;
}

bool TAsyncThread::HasCallback() {
  std::lock_guard lock(FLock);
  return static_cast<bool>(FCallbackProc);
}

TAsyncReceiveThread::~TAsyncReceiveThread() {
  // The body is this class's: the thread must end before the object stops
  // being one.
  Stop();
}

void TAsyncReceiveThread::Execute() {
  try {
    while (!Terminated()) {
      if (FResumedEvent.WaitFor(INFINITE) != wrSignaled || Terminated()) continue;
      if (!FVio->WaitForData(-1) || Terminated()) continue;
      std::lock_guard lock(FLock);
      // A copy: the callback may pause this thread, which clears the member.
      AsyncCallback callback = FCallbackProc;
      if (callback) callback(nullptr);
    }
  } catch (...) {
  }
  try {
    FVio->Close();
  } catch (...) {
  }
  {
    std::lock_guard lock(FLock);
    FCallbackProc = nullptr;
  }
  FFinished = true;
}

// ---------------------------------------------------------------------------
// TNxVio
// ---------------------------------------------------------------------------

void TNxVio::StartReceiving(AsyncCallback Callback, TBytes* Buffer, int32_t Offset, int32_t Size) {
  // A thread whose loop has ended cannot be resumed: it is replaced.
  if (FReceiveThread && FReceiveThread->Finished()) WaitForReceiveThread();
  if (FReceiveThread) {
    FReceiveThread->Restart(this, std::move(Callback), Buffer, Offset, Size);
    return;
  }
  auto thread = std::make_unique<TAsyncReceiveThread>(this, std::move(Callback), Buffer, Offset, Size);
  TAsyncThread* t = thread.get();
  {
    std::lock_guard lock(FEvClose);
    FReceiveThread = std::move(thread);
  }
  t->Start();
}

void TNxVio::WaitForReceiveThread() {
  std::unique_ptr<TAsyncThread> thread;
  {
    std::lock_guard lock(FEvClose);
    if (FReceiveThread && !FReceiveThread->IsCurrentThread()) thread = std::move(FReceiveThread);
  }
  thread.reset();  // waits for it, outside the close lock
}

IWvAsyncResult* TNxVio::BeginReceive(TBytes& Buffer, int32_t Offset, int32_t Size,
                                     AsyncCallback Callback, TObject*) {
  if (FReceiveThread && FReceiveThread->HasCallback()) throw Exception(SIOError);
  if (Offset < 0 || Size < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Size) > Buffer.size())
    throw Exception(SIOError);
  StartReceiving(std::move(Callback), &Buffer, Offset, Size);
  return nullptr;
}

int32_t TNxVio::EndReceive(IWvAsyncResult*) {
  TAsyncThread* t = FReceiveThread.get();
  if (t == nullptr || !t->HasCallback() || t->Buffer() == nullptr) throw Exception(SIOError);
  t->Pause();
  int32_t n = GetConnected() ? ReadNoWait(t->Buffer()->data(), t->Offset(), t->Size()) : 0;
  if (n <= 0) {
    t->Terminate();
    if (!FLastError.empty() && !Closing()) throw SocketException(FLastError, FLastErrorCode);
  }
  return n;
}

void TNxVio::StopAsync() {
  if (FReceiveThread) {
    FReceiveThread->Terminate();
    FReceiveThread->Resume();
  }
}

void TNxVio::SetNonBlocking(bool Value) {
  if (Value && !FNonBlocking) {
    FNonBlocking = true;
    StartReceiving([this](IWvAsyncResult* r) { OnReceive(r); }, nullptr, 0, 0);
  } else if (!Value) {
    FNonBlocking = false;
    if (FReceiveThread) FReceiveThread->Pause();
  }
}

void TNxVio::OnReceive(IWvAsyncResult*) {
  if (FOnAsyncReceive) FOnAsyncReceive(this);
}

}  // namespace nx
