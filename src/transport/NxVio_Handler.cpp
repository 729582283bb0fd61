// Pluggable I/O handlers and the transport that forwards to them.
#include <cerrno>

#include "transport/NxVio.h"

namespace nx {

namespace {

// Being noreturn lets the methods below that have a result end without a return. The line is
// passed in by each caller, so the assertion points to the method that was called.
[[noreturn]] void NotOverriden(int line) { AssertFailed(SNotOverriden, SNxVioSource, line); }

}  // namespace

// ---------------------------------------------------------------------------
// TNxIOHandler
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxIOHandler, TObject)

void TNxIOHandler::SetIsSecure(TObject*, bool) {}
// The security queries and GetHandlerType have harmless defaults; the I/O methods assert, so a
// handler has to override those it is used with.
bool TNxIOHandler::GetIsSecure(TObject*) { return false; }
void TNxIOHandler::Renegotiate(TObject*) { NotOverriden(__LINE__); }
std::string TNxIOHandler::GetHandlerType() { return {}; }
void TNxIOHandler::Disconnect(TObject*) { NotOverriden(__LINE__); }
int32_t TNxIOHandler::ReadNoWait(TObject*, uint8_t*, int32_t, int32_t) { NotOverriden(__LINE__); }
int32_t TNxIOHandler::Read(TObject*, uint8_t*, int32_t, int32_t) { NotOverriden(__LINE__); }
int32_t TNxIOHandler::Write(TObject*, const uint8_t*, int32_t, int32_t) { NotOverriden(__LINE__); }
bool TNxIOHandler::WaitForData(TObject*, int32_t) { NotOverriden(__LINE__); }
int32_t TNxIOHandler::GetTimeout(TObject*) { NotOverriden(__LINE__); }
void TNxIOHandler::SetTimeout(TObject*, int32_t) { NotOverriden(__LINE__); }

// ---------------------------------------------------------------------------
// TNxVioHandler
// ---------------------------------------------------------------------------

NX_DEFINE_CLASS(TNxVioHandler, TNxVio)

TNxVioHandler::TNxVioHandler(std::string Hostname, int32_t Port, TNxIOHandler* IOHandler,
                             const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                             const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions,
                             TIPVersion IPVersion)
    : FIOHandler(IOHandler), FHostname(std::move(Hostname)), FPort(Port), FIPVersion(IPVersion) {
  NX_ASSERT(IOHandler != nullptr, SNxVioSource);
  FPeekBuffered = false;
  // The options are copied, and Connect hands the handler these copies. A null pointer leaves the
  // defaults in place.
  if (HttpOptions != nullptr) FHttpOptions.Assign(HttpOptions);
  if (ProxyOptions != nullptr) FProxyOptions.Assign(ProxyOptions);
  if (SSLOptions != nullptr) FSSLOptions.Assign(SSLOptions);
  if (SSHOptions != nullptr) FSSHOptions.Assign(SSHOptions);
}

TNxVioHandler::~TNxVioHandler() { CloseQuietly(); }

bool TNxVioHandler::GetConnected() {
  return !FDisconnected && TNxVio::GetConnected();
}

void TNxVioHandler::Connect() {
  TNxVio::TryConnect();
  // The old handle goes before the new one is made: if the handler's Connect throws, FHandle stays
  // empty and the transport counts as not yet connected.
  FHandle.reset();
  FDisconnected = false;
  FHandle = FIOHandler->Connect(FHostname, FPort, &FHttpOptions, &FProxyOptions, &FSSLOptions,
                                &FSSHOptions, FIPVersion);
  // Applies a timeout that was set before there was a handle; zero or less leaves the handler's
  // own.
  if (FTimeout > 0) FIOHandler->SetTimeout(FHandle.get(), FTimeout);
}

// The handle is disconnected once; it stays until the next Connect.
void TNxVioHandler::Close() {
  if (!FHandle || FDisconnected) return;
  // Set before the call, so that a Disconnect that throws or comes back to Close is not made a
  // second time.
  FDisconnected = true;
  FIOHandler->Disconnect(FHandle.get());
}

// Gives callers 0 as their byte count. The error is recorded only if there has been a connection;
// before the first Connect the result is 0 without an error.
int32_t TNxVioHandler::NotConnected() {
  if (FHandle) SetLastError(SSocketNotConnected, ENOTCONN);
  return 0;
}

int32_t TNxVioHandler::GetTimeout() {
  return FHandle ? FIOHandler->GetTimeout(FHandle.get()) : FTimeout;
}

// With a handle the value goes straight to the handler and FTimeout keeps its old value; without
// one it waits in FTimeout for Connect.
void TNxVioHandler::SetTimeout(int32_t Value) {
  if (FHandle)
    FIOHandler->SetTimeout(FHandle.get(), Value);
  else
    FTimeout = Value;
}

int32_t TNxVioHandler::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TObject* h = Live();
  return h ? FIOHandler->ReadNoWait(h, Buffer, Offset, Count) : NotConnected();
}

// Goes to the same handler method as Write, since the handler interface has no separate
// non-waiting write.
int32_t TNxVioHandler::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TObject* h = Live();
  return h ? FIOHandler->Write(h, Buffer, Offset, Count) : NotConnected();
}

// Goes through the base class rather than to the handler's Read, while ReadNoWait asks the handler
// directly.
int32_t TNxVioHandler::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  return Live() ? TNxVio::Read(Buffer, Offset, Count) : NotConnected();
}

const uint8_t* TNxVioHandler::Peek(int32_t Count) {
  if (Live()) return TNxVio::Peek(Count);
  NotConnected();
  return nullptr;
}

int32_t TNxVioHandler::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TObject* h = Live();
  return h ? FIOHandler->Write(h, Buffer, Offset, Count) : NotConnected();
}

bool TNxVioHandler::WaitForData(int32_t MillisecondsTimeout) {
  TObject* h = Live();
  return h ? FIOHandler->WaitForData(h, MillisecondsTimeout) : false;
}

IWvAsyncResult* TNxVioHandler::BeginReceive(TBytes&, int32_t, int32_t, AsyncCallback, TObject*) {
  // Asynchronous receive is refused outright, whatever the state of the connection.
  throw Exception(SIOError);
}

int32_t TNxVioHandler::EndReceive(IWvAsyncResult*) { throw Exception(SIOError); }

void TNxVioHandler::Renegotiate() {
  // Without a live handle this does nothing and, unlike the reads and writes, records no error.
  if (TObject* h = Live()) FIOHandler->Renegotiate(h);
}

// Asks FHandle, not Live, so the handler is still consulted after Close, until the next Connect
// drops the handle.
bool TNxVioHandler::GetIsSecure() { return FHandle ? FIOHandler->GetIsSecure(FHandle.get()) : false; }

void TNxVioHandler::SetIsSecure(bool Value) {
  // A value set before Connect is dropped, not kept for later as a timeout is.
  if (FHandle) FIOHandler->SetIsSecure(FHandle.get(), Value);
}

}  // namespace nx
