// The receiving end of the SQL monitor protocol for tests: a decoder of the
// wire messages written from the wire format alone, and a loopback listener
// that plays the monitor application. Plain socket calls, so that it shares
// no code with the sender it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nx::test {

struct TWireParam {
  std::string Name;
  std::string DataType;
  std::string ParamType;
  std::string Value;
  bool operator==(const TWireParam&) const = default;
};

// One decoded message; the fields its type does not carry stay empty. Time
// is StartTime of type 4 and EndTime of type 5.
struct TWireMessage {
  int32_t Type = 0;
  int32_t ProcessId = 0;
  int32_t EventType = 0;
  std::string Description;
  std::string ExeName;
  int32_t EventID = 0;
  uint32_t Time = 0;
  int32_t ObjectID = 0;
  std::string ObjectName;
  int32_t ObjectType = 0;
  std::string ObjectTypeName;
  int32_t ParentID = 0;
  std::string ParentName;
  int32_t ParentType = 0;
  std::string ParentTypeName;
  std::string SQL;
  std::vector<TWireParam> Params;
  std::vector<std::string> CallStack;
  int32_t Failed = 0;
  std::string ErrorText;
  int32_t RowsAffected = 0;
};

// Malformed input: an unknown message type, a negative length or count, or
// a length beyond the decoder's limit.
class EMonitorDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest string and largest count the decoder accepts.
inline constexpr int32_t MonitorDecodeLimit = 16 * 1024 * 1024;

// Decodes the message at the front of Data (a probe is a message of type 6
// with no fields). Returns the bytes it took, or 0 when Data holds only part
// of a message. Raises EMonitorDecodeError for malformed input.
size_t DecodeMonitorMessage(const uint8_t* Data, size_t Size, TWireMessage& Out);

// A listener on 127.0.0.1 with a free port. Single-threaded: a call accepts
// and reads as far as it needs. When the current connection ends, the next
// read waits for the next connection.
class TMonitorListener {
 public:
  TMonitorListener();
  ~TMonitorListener();
  TMonitorListener(const TMonitorListener&) = delete;
  TMonitorListener& operator=(const TMonitorListener&) = delete;

  int Port() const { return FPort; }
  static const char* Host() { return "127.0.0.1"; }

  // The next message other than a probe, waiting up to TimeoutMs for it.
  // False on time-out; raises EMonitorDecodeError for malformed input (also
  // at the end of a connection that stopped inside a message).
  bool Next(TWireMessage& Msg, int TimeoutMs = 5000);
  // Exactly Count raw bytes of the current connection (accepting one when
  // none is open); fewer when TimeoutMs passes or the connection ends.
  std::vector<uint8_t> ReadRaw(size_t Count, int TimeoutMs = 5000);
  // True when a connection waits to be accepted (or arrives within
  // TimeoutMs).
  bool HasPendingConnection(int TimeoutMs = 0) const;
  // Accepts a connection and reads nothing from it; false on time-out.
  bool AcceptOnly(int TimeoutMs = 5000);
  // Drops the current connection (the peer sees it closed).
  void CloseConnection();
  // Connections accepted so far.
  int Connections() const { return FConnections; }
  // Probes skipped on the current connection since the last message Next
  // returned.
  int ProbesBeforeLast() const { return FProbesBeforeLast; }
  // True when the current connection has ended (the peer closed it) within
  // TimeoutMs; buffered bytes are decoded first by Next.
  bool WaitPeerClosed(int TimeoutMs = 5000);

 private:
  enum TReceive { rcReceived, rcEnded, rcTimedOut };
  bool Accept(int TimeoutMs);
  // One step towards more input before Deadline: accepts a connection when
  // none is open, or waits for and appends what the current one sends.
  TReceive Receive(int64_t Deadline);

  int FListenFd = -1;
  int FConnFd = -1;
  int FPort = 0;
  int FConnections = 0;
  int FProbes = 0;
  int FProbesBeforeLast = 0;
  std::vector<uint8_t> FBuffer;
};

}  // namespace nx::test
