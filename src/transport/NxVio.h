// Byte-stream transports: the abstract transport TNxVio, its exception class
// and messages, and the option sets a connection hands to its transport.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClasses.h"
#include "core/NxSSLOptions.h"
#include "platform/Classes.h"
#include "platform/SyncObjs.h"
#include "platform/SysUtils.h"

namespace nx {

inline constexpr const char* SNxVioSource = "Orvo/Common/Source/NxVio";

// ---------------------------------------------------------------------------
// Transport messages
// ---------------------------------------------------------------------------

inline constexpr const char* SSocketNotConnected = "Socket not connected";
inline constexpr const char* SSocketError = "Socket error";
inline constexpr const char* SUnknownSocketError = "Unknown socket error";
inline constexpr const char* SSocketErrorCode = "Socket error.\r\nSocket Error Code = %d($%X)";
inline constexpr const char* SWaitDataError =
    "Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SReadDataError =
    "Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SWriteDataError =
    "Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SWriteInvalidSocket =
    "Error on data writing to the connection: Invalid socket";
inline constexpr const char* SGetSockOptError =
    "Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SSetSockOptError =
    "Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SListenError =
    "Error on listening for incoming connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SAcceptError =
    "Error on accepting of incoming connection attempt:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotChangeHost = "Cannot change host for the active connection";
inline constexpr const char* SCannotChangePort = "Cannot change port for the active connection";
inline constexpr const char* SCannotChangeIPVersion =
    "Cannot change TCP/IP version for the active connection";
inline constexpr const char* SWSAStartupFailed = "WSAStartup failed.\r\nSocket Error Code: %d";
inline constexpr const char* SUnknownHost = "Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotCreateSocket =
    "Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SSocketWasAborted = "Socket was aborted";
inline constexpr const char* SCannotBind =
    "Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotConnect =
    "Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SConnectTimedOut =
    "Cannot connect to server on host '%s': Connection timed out";
inline constexpr const char* SHttpResponseTooLarge = "HTTP response is too large";
inline constexpr const char* SUnknownHttpVersion = "Unknown HTTP version: ";
inline constexpr const char* SHttpError = "HTTP error: ";
inline constexpr const char* SSocksAccessDenied = "Socks access denided";
inline constexpr const char* SSocksResponseTooLarge = "Socks response is too large";
inline constexpr const char* SUnknownSocksAddressType = "Unknown Socks address type";
inline constexpr const char* SUnsupportedSocksCommand = "Unsupported Socks command type";
inline constexpr const char* SUnsupportedSocksAuth = "Unsupported Socks auth type";
inline constexpr const char* SUnknownSocksVersion = "Unknown Socks version";
inline constexpr const char* SIOError = "Input/Output error";
inline constexpr const char* SProxyClosed = "The connection was closed during proxy negotiation";
inline constexpr const char* SProxyLineBreak =
    "A line break is not allowed in the host, user name, password or client name sent to an "
    "HTTP proxy";
inline constexpr const char* SSocksTooLong =
    "A Socks user name, password or host name cannot be longer than 255 bytes";
inline constexpr const char* SNotOverriden = "Not overriden in an inherited class";

// A message of the form "<text>:\r\n%s.\r\nSocket Error Code: %d($%X)" filled
// with the system's text of code, code and code again.
std::string FormatSocketError(const char* fmt, int32_t code);
// The same with a host or address named first.
std::string FormatSocketError(const char* fmt, const std::string& host, int32_t code);

// True when s is empty or holds only blanks and control characters (what a
// trim would remove).
bool IsBlankText(std::string_view s) noexcept;

// The exception of every transport failure; ErrorCode is the operating
// system's error code, 0 for refusals that have none.
class SocketException : public Exception {
 public:
  explicit SocketException(std::string Msg) : Exception(std::move(Msg)) {}
  SocketException(std::string Msg, int32_t ErrorCode, int32_t /*AHelpContext*/ = 0)
      : Exception(std::move(Msg)), FErrorCode(ErrorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode = 0;
};

// ---------------------------------------------------------------------------
// Option sets
// ---------------------------------------------------------------------------

enum TIPVersion : uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };
enum TNxSocksVersion : uint8_t { svNoSocks = 0, svSocks4 = 1, svSocks5 = 2 };

// Proxy in front of the server; an empty Hostname means no proxy. With a
// proxy, svNoSocks means HTTP CONNECT.
class TProxyOptions : public TPersistent {
  NX_DECLARE_CLASS(TProxyOptions)

 public:
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TNxSocksVersion SocksVersion = svNoSocks;
  // True: the client resolves the target and sends an address; false: a
  // SOCKS 5 request carries the host name for the proxy to resolve.
  bool ResolveDNS = true;

  void AssignTo(TPersistent& Dest) const override;
  // Compares everything but ResolveDNS; false for null.
  bool Equals(const TProxyOptions* Other) const;
};

// HTTP tunnel settings. ProxyOptions is a reference its owner attaches; the
// option set neither copies nor frees it.
class THttpOptions : public TPersistent {
  NX_DECLARE_CLASS(THttpOptions)

 public:
  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;

  // Raises ArgumentException "ProxyOptions" while nothing is attached.
  TProxyOptions* GetProxyOptions() const;
  void SetProxyOptions(TProxyOptions* Value) noexcept { FProxyOptions = Value; }

  void AssignTo(TPersistent& Dest) const override;
  // Compares Url, Username, Password and TrustServerCertificate; false for null.
  bool Equals(const THttpOptions* Other) const;

  // Readers of the settings that older streams kept inside the HTTP options
  // ("HttpOptions.ProxyOptions.Hostname", ...Port, ...Username,
  // ...Password). They store into the attached proxy options and skip the
  // value when none are attached.
  void ReadProxyHostname(const std::string& Value);
  void ReadProxyPort(int32_t Value);
  void ReadProxyUsername(const std::string& Value);
  void ReadProxyPassword(const std::string& Value);

 private:
  TProxyOptions* FProxyOptions = nullptr;
};

// SSH tunnel settings.
class TSSHOptions : public TPersistent {
  NX_DECLARE_CLASS(TSSHOptions)

 public:
  bool Enabled = false;
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;

  void AssignTo(TPersistent& Dest) const override;
};

// ---------------------------------------------------------------------------
// TNxVio
// ---------------------------------------------------------------------------

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The result object of an asynchronous receive; no transport hands one out
// (the callback gets null).
class IWvAsyncResult;
using AsyncCallback = std::function<void(IWvAsyncResult* AsyncResult)>;

class TNxVio;

// The background thread of the asynchronous receive. While resumed and not
// told to terminate, it waits for data on its transport and calls the
// callback (under its lock); Pause stops the calls. When its loop ends it
// closes the transport.
class TAsyncThread {
 public:
  TAsyncThread(TNxVio* Vio, AsyncCallback CallbackProc, TBytes* Buffer, int32_t Offset,
               int32_t Size);
  TAsyncThread(const TAsyncThread&) = delete;
  TAsyncThread& operator=(const TAsyncThread&) = delete;
  // Terminates, wakes and waits for the thread.
  virtual ~TAsyncThread();

  // Starts the thread; a subclass's Execute is its body.
  void Start();
  void Restart(TNxVio* Vio, AsyncCallback CallbackProc, TBytes* Buffer, int32_t Offset,
               int32_t Size);
  void Pause();
  void Terminate() noexcept { FTerminated = true; }
  void Resume() { FResumedEvent.SetEvent(); }
  bool HasCallback();
  bool Finished() const noexcept { return FFinished.load(); }
  bool IsCurrentThread() const noexcept { return FThread.get_id() == std::this_thread::get_id(); }

  TBytes* Buffer() const noexcept { return FBuffer; }
  int32_t Offset() const noexcept { return FOffset; }
  int32_t Size() const noexcept { return FSize; }

 protected:
  virtual void Execute() = 0;
  // Terminates, wakes and waits for the thread (unless called on it). Every
  // subclass's destructor calls it, so that the thread never runs into a
  // half-destroyed object.
  void Stop();
  bool Terminated() const noexcept { return FTerminated.load(); }

  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  TCriticalSection FLock;
  TEvent FResumedEvent{true, false};
  TNxVio* FVio;
  AsyncCallback FCallbackProc;
  TBytes* FBuffer;
  int32_t FOffset;
  int32_t FSize;

 private:
  std::mutex FStartLock;
  std::thread FThread;
};

class TAsyncReceiveThread final : public TAsyncThread {
 public:
  using TAsyncThread::TAsyncThread;
  ~TAsyncReceiveThread() override;

 protected:
  void Execute() override;
};

// Size of the read buffer of Read; requests of ReadDirectThreshold bytes or
// more bypass it once it is drained.
inline constexpr int32_t VioBufferSize = 32768;
inline constexpr int32_t ReadDirectThreshold = 2048;

// The abstract byte-stream transport. Subclasses supply ReadNoWait and
// WriteNoWait, which never raise for a failed transfer: they return 0 and
// leave LastError and LastErrorCode. The base adds a buffered Read, a
// retrying Write and a once-only, thread-safe Close.
//
// Time-outs are whole seconds; WaitForData alone takes milliseconds.
//
// A destructor cannot dispatch to a subclass's Close, so every class that
// overrides a closing hook closes in its own destructor (CloseQuietly).
class TNxVio : public TObject {
  NX_DECLARE_CLASS(TNxVio)

 public:
  TNxVio() = default;
  TNxVio(const TNxVio&) = delete;
  TNxVio& operator=(const TNxVio&) = delete;
  ~TNxVio() override;

  virtual int32_t GetTimeout();
  // Sets the receive and the connection time-out.
  virtual void SetTimeout(int32_t Value);
  virtual int32_t GetConnectionTimeout();
  virtual void SetConnectionTimeout(int32_t Value);
  virtual int32_t GetSendTimeout();
  virtual void SetSendTimeout(int32_t Value);
  virtual int32_t GetReceiveTimeout();
  virtual void SetReceiveTimeout(int32_t Value);
  // True from creation or TryConnect until Close starts.
  virtual bool GetConnected();
  // 1 when data is waiting, else 0 (the TCP transport gives a byte count).
  virtual int32_t GetAvailable();
  // Resets the closing flag and the read buffer; false here.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  // Any number of times, from any thread, also from the close notification.
  virtual void Close();
  virtual int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  // Up to Count bytes into Buffer from Offset; fewer means the transport
  // delivered nothing more (closed, time-out or error: see LastError).
  virtual int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Read-ahead for decoders that read in place: makes the next Count bytes
  // (1 to VioBufferSize) wait side by side in the read buffer and returns
  // them without handing them out, or nullptr when the transport delivered
  // fewer (closed, time-out or error: see LastError; what did arrive stays
  // buffered) or Count is out of range. The bytes stay valid until the next
  // Read, Peek or Consume.
  virtual const uint8_t* Peek(int32_t Count);
  // The next Count bytes (1 or more) where they already wait side by side
  // in the read buffer, or nullptr: what Peek returns when it need not read
  // (nullptr always for a transport whose Peek checks more than the buffer).
  const uint8_t* PeekBuffered(int32_t Count) const noexcept {
    return FPeekBuffered && Count > 0 && FBufferLen - FBufferPos >= Count
               ? FBuffer.data() + FBufferPos
               : nullptr;
  }
  // Hands out Count bytes of those Peek returned.
  void Consume(int32_t Count) noexcept {
    FBufferPos += std::min(std::max(Count, 0), FBufferLen - FBufferPos);
    if (FBufferPos == FBufferLen) {
      FBufferPos = 0;
      FBufferLen = 0;
    }
  }
  // Up to Count bytes; gives up after three unproductive attempts in a row
  // or at the first failure with an error code.
  virtual int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual bool WaitForData(int32_t MillisecondsTimeout);

  // Asynchronous receive: one callback per BeginReceive, on the receive
  // thread, when data is waiting; the callback calls EndReceive, which reads
  // into Buffer (kept by reference) and returns the count. A second
  // BeginReceive while one is pending raises "Input/Output error".
  virtual IWvAsyncResult* BeginReceive(TBytes& Buffer, int32_t Offset, int32_t Size,
                                       AsyncCallback Callback, TObject* State);
  virtual int32_t EndReceive(IWvAsyncResult* AsyncResult);
  void StopAsync();
  // True: OnAsyncReceive is called on the receive thread while data waits.
  bool GetNonBlocking() const noexcept { return FNonBlocking; }
  void SetNonBlocking(bool Value);
  void SetOnAsyncReceive(TNotifyEvent Value) { FOnAsyncReceive = std::move(Value); }

  const std::string& LastError() const noexcept { return FLastError; }
  int32_t LastErrorCode() const noexcept { return FLastErrorCode; }
  void SetOnClose(TNotifyEvent Value);
  // Bytes read ahead from the channel and not yet handed out.
  int32_t BufferedCount() const noexcept { return FBufferLen - FBufferPos; }

 protected:
  // Called first by Close, then the hook that releases the channel.
  virtual void BeforeClosing() {}
  virtual void InternalClose() {}
  // Close for destructors: exceptions are discarded.
  void CloseQuietly() noexcept;
  bool Closing() const noexcept { return FClosing.load(); }
  void SetLastError(std::string Msg, int32_t Code) {
    FLastError = std::move(Msg);
    FLastErrorCode = Code;
  }
  void ClearLastError() {
    FLastError.clear();
    FLastErrorCode = 0;
  }

  std::string FLastError;
  int32_t FLastErrorCode = 0;
  // Whether PeekBuffered may answer from the buffer: false where Peek
  // refuses buffered bytes too (a handler that is no longer connected).
  bool FPeekBuffered = true;

 private:
  void DoOnClose() noexcept;
  int32_t ReadFromBuffer(uint8_t*& Buffer, int32_t& Count);
  void OnReceive(IWvAsyncResult* AsyncResult);
  // Restarts the receive thread with these arguments, or starts a new one.
  void StartReceiving(AsyncCallback Callback, TBytes* Buffer, int32_t Offset, int32_t Size);
  // Frees the receive thread after it ended, unless called on it.
  void WaitForReceiveThread();

  std::atomic<bool> FClosing{false};
  TNotifyEvent FOnClose;
  std::unique_ptr<TAsyncThread> FReceiveThread;
  bool FNonBlocking = false;
  TNotifyEvent FOnAsyncReceive;
  TCriticalSection FEvClose;
  std::vector<uint8_t> FBuffer;
  int32_t FBufferLen = 0;
  int32_t FBufferPos = 0;
};

// ---------------------------------------------------------------------------
// Pluggable I/O handlers
// ---------------------------------------------------------------------------

// A transport of the library user's own (a tunnel, for example). Connect
// returns a handle object, one per connection, that the other operations
// receive. Operations the user's class is called with but does not override
// raise an assertion failure "Not overriden in an inherited class".
class TNxIOHandler : public TObject {
  NX_DECLARE_CLASS(TNxIOHandler)
  friend class TNxIOHandlerUtils;

 public:
  virtual void SetIsSecure(TObject* Handle, bool Value);
  virtual bool GetIsSecure(TObject* Handle);
  virtual void Renegotiate(TObject* Handle);
  virtual std::string GetHandlerType();
  virtual std::unique_ptr<TObject> Connect(const std::string& Server, int32_t Port,
                                           THttpOptions* HttpOptions, TProxyOptions* ProxyOptions,
                                           TSSLOptions* SSLOptions, TSSHOptions* SSHOptions,
                                           TIPVersion IPVersion) = 0;
  virtual void Disconnect(TObject* Handle);
  virtual int32_t ReadNoWait(TObject* Handle, uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Read(TObject* Handle, uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Write(TObject* Handle, const uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual bool WaitForData(TObject* Handle, int32_t MillisecondsTimeout);
  virtual int32_t GetTimeout(TObject* Handle);
  virtual void SetTimeout(TObject* Handle, int32_t Value);

  std::string HandlerType() { return GetHandlerType(); }
  // The registered clients, not owned.
  const TList& Clients() const noexcept { return FList; }

 protected:
  TList FList;
};

// Access to the client list of an I/O handler.
class TNxIOHandlerUtils {
 public:
  TNxIOHandlerUtils() = delete;
  static void RegisterClient(TNxIOHandler& Obj, TObject* Client);
  // Removes the first occurrence of Client, if any.
  static void UnRegisterClient(TNxIOHandler& Obj, TObject* Client);
};

// ---------------------------------------------------------------------------
// Buffered line reader and writer
// ---------------------------------------------------------------------------

inline constexpr const char* SReadNoWaitInternalError = "ReadNoWait internal error";
inline constexpr const char* SReadStringTooLarge = "Read string is too large to process";
inline constexpr const char* SNoDataFromSource = "The source gave no data and no error";
inline constexpr const char* SNoDataToSink = "The sink took no data and gave no error";

// A reference-counted handler of line-oriented byte streams: a growable read
// buffer in front of a source, lines ended by CR LF, and optional collecting
// of small writes into 16384-byte blocks. A subclass supplies the transport
// (the first four operations, which raise the abstract-method error here).
// Create handlers with new: the last Release deletes them.
class TNxWebHandler : public TObject {
  NX_DECLARE_CLASS(TNxWebHandler)

 public:
  TNxWebHandler();
  TNxWebHandler(const TNxWebHandler&) = delete;
  TNxWebHandler& operator=(const TNxWebHandler&) = delete;

  // Writes to the sink; returns the bytes it took.
  virtual int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual bool IsValid();
  virtual void RaiseLastError();
  // Reads at most Count bytes from the source; 0 or less: nothing.
  virtual int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Whether unread bytes are buffered; a subclass also waits on its source.
  virtual bool WaitForData(int32_t MillisecondsTimeout);

  void AddRef() noexcept { ++FRefCount; }
  // Deletes the handler when this was its last reference; a count of 0 or
  // less is an assertion failure.
  void Release();
  int32_t RefCount() const noexcept { return FRefCount; }

  // The unread byte count after at most one read from the source, which is
  // made only when fewer than NeedCount bytes are unread and (unless
  // TimeoutMSec is negative) WaitForData answers True.
  int32_t CheckForDataOnSource(int32_t NeedCount, int32_t TimeoutMSec);
  // Up to Count bytes, buffered ones first, with at most one read from the
  // source; a nil Buffer skips the bytes.
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t Read(TStream* Stream, int32_t Count);
  // The next line without its CR LF, decoded with AEncoding (nil: the
  // default encoding); empty when the transport is not valid. A cancelled
  // token raises "Operation canceled" and leaves the bytes read buffered.
  std::u16string ReadLine(const Encoding* AEncoding = nullptr,
                          TWvCancellationToken* CancellationToken = nullptr);
  std::u16string ReadLine(TWvCancellationToken* CancellationToken) {
    return ReadLine(nullptr, CancellationToken);
  }
  // Hands every byte to the sink (now, or in a later block while write
  // buffering is on) and returns Count; raises when the sink takes nothing.
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t Write(const TBytes& Buffer) {
    return Write(Buffer.data(), 0, static_cast<int32_t>(Buffer.size()));
  }
  void WriteLine(std::u16string_view Str, const Encoding* AEncoding = nullptr);
  void BeginWriteBuffering();
  // Sends the bytes that wait, if any.
  void EndWriteBuffering();
  // Drops the unread bytes and shrinks the read buffer back.
  void ClearBuffer();

  int32_t Unread() const noexcept { return FReadEnd - FReadStart; }
  int32_t WritePending() const noexcept { return FWritePos; }
  size_t ReadBufferSize() const noexcept { return FReadBuffer.size(); }

 protected:
  ~TNxWebHandler() override = default;

 private:
  int32_t SourceRead(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Moves up to Count unread bytes to Dest and/or Stream (both may be nil).
  int32_t TakeBuffered(uint8_t* Dest, TStream* Stream, int32_t Count);
  void Compact() noexcept;
  void SendAll(const uint8_t* Buffer, int32_t Offset, int32_t Count);

 protected:
  int32_t FRefCount = 1;

 private:
  TBytes FWriteBuffer;
  int32_t FWritePos = 0;
  bool FIsWriteBuffering = false;
  TBytes FReadBuffer;
  int32_t FReadStart = 0;
  int32_t FReadEnd = 0;
};

// The transport that forwards every operation to an I/O handler, which must
// outlive it. It keeps its own copies of the four option sets. Close only
// disconnects the handle (no hooks, no close notification); the handle stays
// until the next Connect, but the transport is no longer connected and
// nothing more reaches the handle. Asynchronous receive is not available.
class TNxVioHandler : public TNxVio {
  NX_DECLARE_CLASS(TNxVioHandler)

 public:
  // Absent option sets keep their defaults.
  TNxVioHandler(std::string Hostname, int32_t Port, TNxIOHandler* IOHandler,
                const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions,
                TIPVersion IPVersion);
  ~TNxVioHandler() override;

  int32_t GetTimeout() override;
  void SetTimeout(int32_t Value) override;
  int32_t GetReceiveTimeout() override { return GetTimeout(); }
  void SetReceiveTimeout(int32_t Value) override { SetTimeout(Value); }
  bool GetConnected() override;
  void Connect() override;
  void Close() override;
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  const uint8_t* Peek(int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  bool WaitForData(int32_t MillisecondsTimeout) override;
  IWvAsyncResult* BeginReceive(TBytes& Buffer, int32_t Offset, int32_t Size,
                               AsyncCallback Callback, TObject* State) override;
  int32_t EndReceive(IWvAsyncResult* AsyncResult) override;

  void Renegotiate();
  bool GetIsSecure();
  void SetIsSecure(bool Value);
  const std::string& GetHost() const noexcept { return FHostname; }
  int32_t GetPort() const noexcept { return FPort; }

 private:
  // The handle that I/O goes to: nil before Connect and after Close.
  TObject* Live() const noexcept { return FDisconnected ? nullptr : FHandle.get(); }
  int32_t NotConnected();

  TNxIOHandler* FIOHandler;
  std::unique_ptr<TObject> FHandle;
  bool FDisconnected = false;
  std::string FHostname;
  int32_t FPort;
  int32_t FTimeout = 0;
  TIPVersion FIPVersion;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  TSSLOptions FSSLOptions;
  TSSHOptions FSSHOptions;
};

}  // namespace nx
