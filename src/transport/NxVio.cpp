/*
 * Supplies what byte-stream transports share: option sets that copy and compare themselves, socket
 * error texts, buffered reading, retried writing and orderly closing. Read and Peek draw on one
 * read-ahead buffer that is refilled through the subclass's ReadNoWait, and Write loops over
 * WriteNoWait. A failed transfer shows up as a short count plus FLastErrorCode, not as an
 * exception from these loops. Close runs its hooks once per connection, and TryConnect clears the
 * closing flag and the buffer for the next one. FEvClose guards the start of closing and the close
 * handler, not the read buffer, so reads must not overlap.
 */
#include "transport/NxVio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/CLRClasses.h"
#include "core/NxFunctions.h"

namespace nx {

std::string FormatSocketError(const char* fmt, int32_t code) {
  return Format(fmt, SysErrorMessage(code).c_str(), code, static_cast<unsigned>(code));
}

std::string FormatSocketError(const char* fmt, const std::string& host, int32_t code) {
  return Format(fmt, host.c_str(), SysErrorMessage(code).c_str(), code,
                static_cast<unsigned>(code));
}

bool IsBlankText(std::string_view s) noexcept {
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// ---------------------------------------------------------------------------
// Option sets
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TProxyOptions, TPersistent)
NX_DEFINE_CLASS(THttpOptions, TPersistent)
NX_DEFINE_CLASS(TSSHOptions, TPersistent)

void TProxyOptions::AssignTo(TPersistent& Dest) const {
  // Only a target with exactly this class name is filled here; a descendant goes to the inherited
  // AssignTo.
  if (Dest.ClassName() != StaticClass().ClassName()) return TPersistent::AssignTo(Dest);
  auto& d = static_cast<TProxyOptions&>(Dest);
  d.Hostname = Hostname;
  d.Port = Port;
  d.Username = Username;
  d.Password = Password;
  d.SocksVersion = SocksVersion;
  d.ResolveDNS = ResolveDNS;
}

bool TProxyOptions::Equals(const TProxyOptions* Other) const {
  return Other != nullptr && Hostname == Other->Hostname && Port == Other->Port &&
         Username == Other->Username && Password == Other->Password &&
         SocksVersion == Other->SocksVersion;
}

TProxyOptions* THttpOptions::GetProxyOptions() const {
  if (FProxyOptions == nullptr) throw ArgumentException("ProxyOptions");
  return FProxyOptions;
}

void THttpOptions::AssignTo(TPersistent& Dest) const {
  // Any class that is or descends from a class of this name qualifies.
  if (!GetIsClassByName(&Dest, StaticClass())) return TPersistent::AssignTo(Dest);
  auto& d = static_cast<THttpOptions&>(Dest);
  d.Enabled = Enabled;
  d.Url = Url;
  d.Username = Username;
  d.Password = Password;
  d.TrustServerCertificate = TrustServerCertificate;
  // The proxy settings are assigned into the target's own attached object, and its pointer stays
  // as it was. If either side has none attached, they are skipped.
  if (FProxyOptions != nullptr && d.FProxyOptions != nullptr)
    d.FProxyOptions->Assign(FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* Other) const {
  return Other != nullptr && Url == Other->Url && Username == Other->Username &&
         Password == Other->Password && TrustServerCertificate == Other->TrustServerCertificate;
}

void THttpOptions::ReadProxyHostname(const std::string& Value) {
  if (FProxyOptions != nullptr) FProxyOptions->Hostname = Value;
}
void THttpOptions::ReadProxyPort(int32_t Value) {
  if (FProxyOptions != nullptr) FProxyOptions->Port = Value;
}
void THttpOptions::ReadProxyUsername(const std::string& Value) {
  if (FProxyOptions != nullptr) FProxyOptions->Username = Value;
}
void THttpOptions::ReadProxyPassword(const std::string& Value) {
  if (FProxyOptions != nullptr) FProxyOptions->Password = Value;
}

void TSSHOptions::AssignTo(TPersistent& Dest) const {
  if (Dest.ClassName() != StaticClass().ClassName()) return TPersistent::AssignTo(Dest);
  auto& d = static_cast<TSSHOptions&>(Dest);
  d.Enabled = Enabled;
  d.Hostname = Hostname;
  d.Port = Port;
  d.Username = Username;
  d.Password = Password;
  d.ClientKey = ClientKey;
  d.ClientKeyPassword = ClientKeyPassword;
  d.ServerKey = ServerKey;
  d.Path = Path;
}

// ---------------------------------------------------------------------------
// TNxVio
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxVio, TObject)

TNxVio::~TNxVio() { CloseQuietly(); }

void TNxVio::CloseQuietly() noexcept {
  // This runs from destructors, where an escaping exception would end the process.
  try {
    Close();
  } catch (...) {
  }
}

int32_t TNxVio::GetTimeout() { return GetReceiveTimeout(); }

void TNxVio::SetTimeout(int32_t Value) {
  SetReceiveTimeout(Value);
  SetConnectionTimeout(Value);
}

int32_t TNxVio::GetConnectionTimeout() { return 0; }
void TNxVio::SetConnectionTimeout(int32_t) {}
int32_t TNxVio::GetSendTimeout() { return 0; }
void TNxVio::SetSendTimeout(int32_t) {}
int32_t TNxVio::GetReceiveTimeout() { return 0; }
void TNxVio::SetReceiveTimeout(int32_t) {}

bool TNxVio::GetConnected() { return !FClosing.load(); }

// Polls with a zero wait, so a subclass must override WaitForData or this method before it is
// used: the base WaitForData is an assertion failure.
int32_t TNxVio::GetAvailable() { return WaitForData(0) ? 1 : 0; }

bool TNxVio::TryConnect() {
  FClosing = false;
  FBufferLen = 0;
  FBufferPos = 0;
  FBuffer.resize(VioBufferSize);
  return false;
}

void TNxVio::SetOnClose(TNotifyEvent Value) {
  std::lock_guard lock(FEvClose);
  FOnClose = std::move(Value);
}

void TNxVio::Close() {
  // A quick exit for later calls. The check is repeated under the lock, because two threads can
  // both get past this one and only one may run the hooks.
  if (FClosing.load()) return WaitForReceiveThread();
  {
    std::unique_lock lock(FEvClose);
    if (FClosing.load()) {
      // The lock is released before waiting because the thread doing the close needs it again in
      // DoOnClose.
      lock.unlock();
      return WaitForReceiveThread();
    }
    // Set before the hooks run, so a Close called from a hook or the close handler ends in
    // WaitForReceiveThread and does not start over.
    FClosing = true;
  }
  try {
    BeforeClosing();
    if (FReceiveThread) {
      // Terminate comes before Resume, so a paused thread that wakes up already finds the request
      // to end.
      FReceiveThread->Terminate();
      FReceiveThread->Resume();
      // Closing the channel ends the thread's wait for data.
      InternalClose();
      WaitForReceiveThread();
    } else {
      InternalClose();
    }
  } catch (...) {
    // The close handler is notified even when a hook throws; the exception then goes on to the
    // caller.
    DoOnClose();
    throw;
  }
  DoOnClose();
}

void TNxVio::DoOnClose() noexcept {
  TNotifyEvent handler;
  {
    std::lock_guard lock(FEvClose);
    // Taking the handler out of the field makes it run at most once per SetOnClose. It is called
    // after the lock is released, so it may itself call Close or SetOnClose.
    handler = std::move(FOnClose);
    FOnClose = nullptr;
  }
  if (handler) {
    try {
      handler(this);
    } catch (...) {
    }
  }
}

// Buffer and Count are references: both move on by the number of bytes copied, so the caller can
// go on with what is still missing.
int32_t TNxVio::ReadFromBuffer(uint8_t*& Buffer, int32_t& Count) {
  if (FBufferPos >= FBufferLen) return 0;
  int32_t n = std::min(Count, FBufferLen - FBufferPos);
  std::memcpy(Buffer, FBuffer.data() + FBufferPos, static_cast<size_t>(n));
  Buffer += n;
  Count -= n;
  FBufferPos += n;
  // A drained buffer goes back to position 0, which Read asserts before it refills and which gives
  // the next fill the full size.
  if (FBufferPos == FBufferLen) {
    FBufferPos = 0;
    FBufferLen = 0;
  }
  return n;
}

int32_t TNxVio::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  uint8_t* p = Buffer + Offset;
  int32_t result = ReadFromBuffer(p, Count);
  if (Count == 0) return result;
  NX_ASSERT(FBufferPos == 0, SNxVioSource);
  // Small remainders are read through the buffer to save transport calls. With 1000 bytes
  // buffered, a request for 3000 takes those, leaves 2000, which is under 2048, and asks for up to
  // 32768 at once; the surplus waits for the next Read. A remainder of 2048 or more goes straight
  // to the caller's memory.
  if (Count < ReadDirectThreshold) {
    if (FBuffer.size() < static_cast<size_t>(VioBufferSize)) FBuffer.resize(VioBufferSize);
    int32_t n = ReadNoWait(FBuffer.data(), 0, VioBufferSize);
    FBufferLen = std::max(n, 0);
    // With an error code set, the bytes already copied are returned. An empty fill without an
    // error code falls through to the loop, which asks the transport once more.
    if (FBufferLen == 0 && FLastErrorCode != 0) return result;
    result += ReadFromBuffer(p, Count);
  }
  while (Count > 0) {
    int32_t n = ReadNoWait(p, 0, Count);
    if (n <= 0) break;
    p += n;
    Count -= n;
    result += n;
  }
  return result;
}

const uint8_t* TNxVio::Peek(int32_t Count) {
  if (Count <= 0 || Count > VioBufferSize) return nullptr;
  if (FBufferLen - FBufferPos >= Count) return FBuffer.data() + FBufferPos;
  if (FBuffer.size() < static_cast<size_t>(VioBufferSize)) FBuffer.resize(VioBufferSize);
  if (FBufferPos > 0) {
    // What is left (less than Count bytes) moves to the front: the rest
    // fits behind it, and each read gets all the room there is.
    const int32_t left = FBufferLen - FBufferPos;
    if (left > 0) std::memmove(FBuffer.data(), FBuffer.data() + FBufferPos, static_cast<size_t>(left));
    FBufferPos = 0;
    FBufferLen = left;
  }
  while (FBufferLen - FBufferPos < Count) {
    // There is always room here: FBufferPos is 0 and FBufferLen is below Count, which is at most
    // VioBufferSize. New bytes go behind the old ones, so those that arrived before a failure
    // remain for a later Read.
    const int32_t n = ReadNoWait(FBuffer.data(), FBufferLen, VioBufferSize - FBufferLen);
    if (n <= 0) return nullptr;
    FBufferLen += n;
  }
  return FBuffer.data() + FBufferPos;
}

int32_t TNxVio::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  int32_t result = 0;
  int tries = 3;
  while (Count > 0) {
    int32_t n = WriteNoWait(Buffer, Offset, Count);
    if (n > 0) {
      Offset += n;
      Count -= n;
      result += n;
      // Progress restores all three attempts, so only consecutive empty writes count. Three in a
      // row end the loop after two pauses of 10 ms, and the caller must compare the result with
      // Count to notice a partial write.
      tries = 3;
    } else {
      if (FLastErrorCode != 0) break;
      if (--tries == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return result;
}

bool TNxVio::WaitForData(int32_t) {
  // The base has no channel to wait on, so a transport that waits for data has to override this.
  AssertFailed("Assertion failure", SNxVioSource, __LINE__);
}

}  // namespace nx
