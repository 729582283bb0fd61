// The buffered line reader and writer over a transport that a subclass
// supplies, and access to the client list of an I/O handler.
#include <algorithm>
#include <cstring>
#include <utility>

#include "transport/NxVio.h"

namespace nx {

namespace {

// Also the threshold in Compact: unread bytes are moved down only once this many used bytes lie
// before them.
constexpr int32_t InitialReadBufferSize = 32768;
constexpr int32_t ReadBufferGrowth = 32768;
constexpr int32_t SourceCheckGrowth = 4096;
constexpr int32_t MaxLineBytes = 3276800;
constexpr int32_t DirectReadSize = 2048;
constexpr int32_t WriteBufferSize = 16384;
// WriteBufferSize less 2048. A rest below this starts the next buffer; a larger one would nearly
// fill it and is sent without the copy.
constexpr int32_t DirectWriteRest = 14336;
constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

}  // namespace

NX_DEFINE_CLASS(TNxWebHandler, TObject)

TNxWebHandler::TNxWebHandler() : FReadBuffer(InitialReadBufferSize) {}

// ---------------------------------------------------------------------------
// Transport operations of the subclass
// ---------------------------------------------------------------------------

int32_t TNxWebHandler::WriteNoWait(const uint8_t* /*Buffer*/, int32_t /*Offset*/,
                                   int32_t /*Count*/) {
  // The subclass must supply this, IsValid, RaiseLastError and ReadNoWait; WaitForData alone has a
  // working default.
  throw EAbstractError();
}

bool TNxWebHandler::IsValid() {
  throw EAbstractError();
}

void TNxWebHandler::RaiseLastError() {
  throw EAbstractError();
}

int32_t TNxWebHandler::ReadNoWait(uint8_t* /*Buffer*/, int32_t /*Offset*/, int32_t /*Count*/) {
  throw EAbstractError();
}

bool TNxWebHandler::WaitForData(int32_t /*MillisecondsTimeout*/) {
  // With no transport to ask, only bytes already buffered count as data, and the timeout is not
  // used.
  return FReadEnd > FReadStart;
}

// ---------------------------------------------------------------------------
// Reference count
// ---------------------------------------------------------------------------

void TNxWebHandler::Release() {
  if (FRefCount <= 0)
    AssertFailed(ClassName() + ".Free RefCount = " + IntToStr(FRefCount), SNxVioSource,
                 __LINE__);
  // The last reference deletes the object, so the caller must not touch it after Release.
  if (FRefCount == 1)
    delete this;
  else
    --FRefCount;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

int32_t TNxWebHandler::SourceRead(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  const int32_t n = ReadNoWait(Buffer, Offset, Count);
  // A source that claims more than it was asked for has written past the
  // buffer or lies: nothing it says can be trusted.
  if (n > Count) throw Exception(SReadNoWaitInternalError);
  return n;
}

// Keeps unread bytes from creeping up the buffer. An empty buffer restarts at 0 for free;
// otherwise the move waits for a long used stretch, so that reading many short lines does not copy
// the remainder each time.
void TNxWebHandler::Compact() noexcept {
  if (FReadStart == FReadEnd) {
    FReadStart = 0;
    FReadEnd = 0;
  } else if (FReadStart >= InitialReadBufferSize) {
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadStart,
                 static_cast<size_t>(FReadEnd - FReadStart));
    FReadEnd -= FReadStart;
    FReadStart = 0;
  }
}

// Hands out up to Count buffered bytes to memory, to a stream or, with both null, to nowhere,
// which skips them.
int32_t TNxWebHandler::TakeBuffered(uint8_t* Dest, TStream* Stream, int32_t Count) {
  const int32_t n = Count <= 0 ? 0 : std::min(Count, FReadEnd - FReadStart);
  if (n > 0) {
    if (Dest) std::memcpy(Dest, FReadBuffer.data() + FReadStart, static_cast<size_t>(n));
    if (Stream) Stream->WriteBuffer(FReadBuffer.data() + FReadStart, n);
  }
  // Advanced after the copy: if the stream throws, the bytes are still in the buffer.
  FReadStart += n;
  Compact();
  return n;
}

// Takes buffered bytes first and then asks the source at most once, so the result may be less than
// Count. A source that gives nothing is no error here: the caller gets what was buffered, possibly
// 0. A null Buffer skips the bytes.
int32_t TNxWebHandler::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  uint8_t* dest = Buffer ? Buffer + Offset : nullptr;
  int32_t total = TakeBuffered(dest, nullptr, Count);
  const int32_t wanted = Count - total;
  if (wanted <= 0) return total;
  // Wanting more means the buffer was drained and Compact set both positions to 0. The read below
  // stores at index 0 and would overwrite unread bytes otherwise.
  if (FReadStart != 0 || FReadEnd != 0) throw Exception(SReadNoWaitInternalError);
  // Large remainders go straight to the caller; small ones fill the whole buffer to save later
  // reads. With Count 3000 and 1000 bytes buffered, wanted is 2000, below 2048, so the buffer is
  // used.
  if (Buffer && wanted >= DirectReadSize) {
    const int32_t n = SourceRead(Buffer, Offset + total, wanted);
    return n > 0 ? total + n : total;
  }
  const int32_t n = SourceRead(FReadBuffer.data(), 0, static_cast<int32_t>(FReadBuffer.size()));
  if (n <= 0) return total;
  FReadEnd += n;
  return total + TakeBuffered(dest ? dest + total : nullptr, nullptr, wanted);
}

int32_t TNxWebHandler::Read(TStream* Stream, int32_t Count) {
  NX_ASSERT(Stream, SNxVioSource);
  int32_t total = TakeBuffered(nullptr, Stream, Count);
  const int32_t wanted = Count - total;
  if (wanted <= 0) return total;
  if (FReadStart != 0 || FReadEnd != 0) throw Exception(SReadNoWaitInternalError);
  const int32_t n = SourceRead(FReadBuffer.data(), 0, static_cast<int32_t>(FReadBuffer.size()));
  if (n <= 0) return total;
  FReadEnd += n;
  return total + TakeBuffered(nullptr, Stream, wanted);
}

int32_t TNxWebHandler::CheckForDataOnSource(int32_t NeedCount, int32_t TimeoutMSec) {
  if (FReadEnd - FReadStart >= NeedCount) return FReadEnd - FReadStart;
  // A negative timeout skips the wait and goes straight to the read, which may then block if the
  // source does.
  if (TimeoutMSec >= 0 && !WaitForData(TimeoutMSec)) return FReadEnd - FReadStart;
  if (static_cast<int64_t>(FReadBuffer.size()) < int64_t{FReadEnd} + NeedCount)
    FReadBuffer.resize(FReadBuffer.size() + SourceCheckGrowth);
  const int32_t n =
      SourceRead(FReadBuffer.data(), FReadEnd, static_cast<int32_t>(FReadBuffer.size()) - FReadEnd);
  if (n > 0) FReadEnd += n;
  // After one read this may still be less than NeedCount; the caller has to compare.
  return FReadEnd - FReadStart;
}

// Returns the text before the next CR LF and consumes the pair. A lone CR or LF does not end a
// line and stays in the text. If it throws while still looking for the end, FReadStart has not
// moved and the partial line remains buffered.
std::u16string TNxWebHandler::ReadLine(const Encoding* AEncoding,
                                       TWvCancellationToken* CancellationToken) {
  if (!IsValid()) return {};
  int32_t scan = FReadStart;
  bool afterCR = false;
  int32_t lineEnd = -1;
  for (;;) {
    // Resumes where the last pass stopped; a pair split across two reads
    // is found through afterCR.
    for (; scan < FReadEnd; ++scan) {
      const uint8_t b = FReadBuffer[static_cast<size_t>(scan)];
      if (afterCR && b == LF) {
        // Index of the CR. For "ab" CR LF from 0, the LF is at 3 and lineEnd is 2: two bytes are
        // decoded and FReadStart becomes 4.
        lineEnd = scan - 1;
        break;
      }
      afterCR = b == CR;
    }
    if (lineEnd >= 0) break;
    // Measured from the start of the buffer, so used bytes not yet compacted away count as well.
    if (FReadEnd >= MaxLineBytes) throw Exception(SReadStringTooLarge);
    if (FReadEnd == static_cast<int32_t>(FReadBuffer.size()))
      FReadBuffer.resize(FReadBuffer.size() + ReadBufferGrowth);
    const int32_t n =
        SourceRead(FReadBuffer.data(), FReadEnd, static_cast<int32_t>(FReadBuffer.size()) - FReadEnd);
    if (n <= 0) {
      RaiseLastError();
      // A transport that has no error to raise still has no line to give.
      throw Exception(SNoDataFromSource);
    }
    FReadEnd += n;
    // Checked after FReadEnd has taken in the new bytes, so a cancelled call loses no data.
    if (CancellationToken) CancellationToken->ThrowIfCancellationRequested();
  }
  const Encoding* enc = AEncoding ? AEncoding : Encoding::Default();
  std::u16string line = enc->GetString(FReadBuffer, FReadStart, lineEnd - FReadStart);
  FReadStart = lineEnd + 2;
  Compact();
  return line;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void TNxWebHandler::SendAll(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  while (Count > 0) {
    const int32_t n = WriteNoWait(Buffer, Offset, Count);
    if (n <= 0) {
      RaiseLastError();
      throw Exception(SNoDataToSink);
    }
    // A sink that reports more than it was given must not push Offset past the data.
    const int32_t sent = std::min(n, Count);
    Offset += sent;
    Count -= sent;
  }
}

// Returns Count or throws; there are no partial writes. A large block skips the buffer only when
// nothing is pending, since earlier bytes have to go out first.
int32_t TNxWebHandler::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  if (FIsWriteBuffering && (FWritePos > 0 || Count < WriteBufferSize)) {
    const int32_t n = std::min(Count, WriteBufferSize - FWritePos);
    std::memcpy(FWriteBuffer.data() + FWritePos, Buffer + Offset, static_cast<size_t>(n));
    FWritePos += n;
    if (FWritePos < WriteBufferSize) return Count;
    SendAll(FWriteBuffer.data(), 0, WriteBufferSize);
    FWritePos = 0;
    // With 16000 bytes pending and Count 20000, 384 fill the buffer and the rest of 19616 is sent
    // directly. With Count 1000 the rest of 616 opens the next buffer.
    const int32_t rest = Count - n;
    if (rest == 0) return Count;
    if (rest < DirectWriteRest) {
      std::memcpy(FWriteBuffer.data(), Buffer + Offset + n, static_cast<size_t>(rest));
      FWritePos = rest;
    } else {
      SendAll(Buffer, Offset + n, rest);
    }
    return Count;
  }
  SendAll(Buffer, Offset, Count);
  return Count;
}

void TNxWebHandler::WriteLine(std::u16string_view Str, const Encoding* AEncoding) {
  const Encoding* enc = AEncoding ? AEncoding : Encoding::Default();
  std::u16string line(Str);
  // Joined before encoding, so text and line break go out in the same encoding and in one Write.
  line += u"\r\n";
  Write(enc->GetBytes(line));
}

void TNxWebHandler::BeginWriteBuffering() {
  // Allocated at first use and then kept for later rounds.
  if (FWriteBuffer.empty()) FWriteBuffer.resize(WriteBufferSize);
  FIsWriteBuffering = true;
}

void TNxWebHandler::EndWriteBuffering() {
  FIsWriteBuffering = false;
  if (FWritePos > 0) {
    // Emptied first: bytes the sink refuses are not sent twice later.
    const int32_t pending = std::exchange(FWritePos, 0);
    SendAll(FWriteBuffer.data(), 0, pending);
  }
}

// Drops unread input and returns the buffer to its initial size; pending output is not affected.
void TNxWebHandler::ClearBuffer() {
  FReadBuffer.assign(InitialReadBufferSize, 0);
  FReadStart = 0;
  FReadEnd = 0;
}

// ---------------------------------------------------------------------------
// Client list of an I/O handler
// ---------------------------------------------------------------------------

void TNxIOHandlerUtils::RegisterClient(TNxIOHandler& Obj, TObject* Client) {
  Obj.FList.Add(Client);
}

// Counterpart of RegisterClient, to be called with the same handler and client.
void TNxIOHandlerUtils::UnRegisterClient(TNxIOHandler& Obj, TObject* Client) {
  Obj.FList.Remove(Client);
}

}  // namespace nx
