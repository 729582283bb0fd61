// The compression hooks of the compressed MySQL protocol, over the system's
// zlib.

#include <zlib.h>

#include <atomic>
#include <cstring>

#include "core/MemUtils.h"

namespace nx {

namespace {

// Written once at start-up (constant initialisation, before any code runs)
// and afterwards only by tests.
std::atomic<TCompressProc> GCompressProc{&compress};
std::atomic<TUncompressProc> GUncompressProc{&uncompress};

constexpr int DoCompressLine = 1349;
constexpr int DoUncompressLine = 1355;

// Ends a deflate or inflate stream when it leaves scope: on success the
// caller ends it itself and checks the result; on a failure the result of
// the end call is of no interest.
class TStreamEnd {
 public:
  TStreamEnd(z_stream& strm, int (*end)(z_streamp)) : FStrm(strm), FEnd(end) {}
  ~TStreamEnd() {
    if (FEnd != nullptr) FEnd(&FStrm);
  }
  int End() {
    int (*end)(z_streamp) = FEnd;
    FEnd = nullptr;
    return end(&FStrm);
  }
  TStreamEnd(const TStreamEnd&) = delete;
  TStreamEnd& operator=(const TStreamEnd&) = delete;

 private:
  z_stream& FStrm;
  int (*FEnd)(z_streamp);
};

}  // namespace

TCompressProc CompressProc() noexcept {
  return GCompressProc.load();
}
TUncompressProc UncompressProc() noexcept {
  return GUncompressProc.load();
}

void SetCompressionHooks(TCompressProc compressProc, TUncompressProc uncompressProc) noexcept {
  GCompressProc.store(compressProc);
  GUncompressProc.store(uncompressProc);
}

void InstallZLibHooks() noexcept {
  SetCompressionHooks(&compress, &uncompress);
}

void CheckZLib() {
  if (CompressProc() == nullptr) throw Exception(SCompressorNotLinked);
  if (UncompressProc() == nullptr) throw Exception(SUncompressorNotLinked);
}

int32_t DoCompress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen) {
  const TCompressProc proc = CompressProc();
  if (proc == nullptr) AssertFailed(SCompressorNotLinked, SMemUtilsSource, DoCompressLine);
  return proc(dest, destLen, source, sourceLen);
}

int32_t DoUncompress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen) {
  const TUncompressProc proc = UncompressProc();
  if (proc == nullptr) AssertFailed(SUncompressorNotLinked, SMemUtilsSource, DoUncompressLine);
  return proc(dest, destLen, source, sourceLen);
}

int32_t CCheck(int32_t code) {
  if (code < 0) throw EZCompressionError(SZLibError);
  return code;
}

int32_t DCheck(int32_t code) {
  if (code < 0) throw EZDecompressionError(SZLibError);
  return code;
}

int32_t compress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen) {
  // Negative lengths are what zlib would call a buffer error.
  if (destLen < 0 || sourceLen < 0) CCheck(Z_BUF_ERROR);
  z_stream strm;
  std::memset(&strm, 0, sizeof strm);  // zlib's own allocator
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  strm.avail_in = static_cast<uInt>(sourceLen);
  strm.next_out = static_cast<Bytef*>(dest);
  strm.avail_out = static_cast<uInt>(destLen);

  CCheck(deflateInit_(&strm, Z_DEFAULT_COMPRESSION, ZLIB_VERSION, sizeof(z_stream)));
  TStreamEnd end(strm, &deflateEnd);
  if (CCheck(deflate(&strm, Z_FINISH)) != Z_STREAM_END) throw EZLibError(SZLibTargetBufferTooSmall);
  CCheck(end.End());
  destLen = static_cast<int32_t>(strm.total_out);
  return 1;
}

int32_t uncompress(void* dest, int32_t& destLen, const void* source, int32_t sourceLen) {
  if (destLen < 0 || sourceLen < 0) DCheck(Z_BUF_ERROR);
  z_stream strm;
  std::memset(&strm, 0, sizeof strm);
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  strm.avail_in = static_cast<uInt>(sourceLen);
  strm.next_out = static_cast<Bytef*>(dest);
  strm.avail_out = static_cast<uInt>(destLen);

  // An empty output needs no memory: zlib still wants an address.
  Bytef none = 0;
  if (dest == nullptr && destLen == 0) strm.next_out = &none;

  DCheck(inflateInit_(&strm, ZLIB_VERSION, sizeof(z_stream)));
  TStreamEnd end(strm, &inflateEnd);
  // A stream that would run past destLen, or input that ends before the
  // stream does, comes back as Z_BUF_ERROR.
  if (DCheck(inflate(&strm, Z_FINISH)) != Z_STREAM_END) throw EZLibError(SZLibTargetBufferTooSmall);
  // The peer announced destLen bytes: a stream that ends short of them would
  // leave the rest of the destination uninitialised.
  if (strm.total_out != static_cast<uLong>(destLen)) DCheck(Z_DATA_ERROR);
  DCheck(end.End());
  return 1;
}

}  // namespace nx
