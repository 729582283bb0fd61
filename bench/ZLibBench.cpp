// The compression hooks against the system zlib's one-call routines doing
// the same work (the reference), and the packet buffer's write path.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "BenchUtil.h"
#include "core/CLRClasses.h"
#include "core/MemUtils.h"

namespace {

nx::TBytes Sample(size_t n) {
  // The fixed seed, with the raw generator output instead of a library distribution, gives the
  // same text on every run and platform.
  std::mt19937 rng(42);
  const char* words[] = {"SELECT ", "id, ", "name ", "FROM ", "t ", "WHERE ", "x = ", "17 "};
  nx::TBytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 8];
    while (*w) b.push_back(static_cast<uint8_t>(*w++));
  }
  // Whole words are appended, so the text can overshoot n by up to six bytes.
  b.resize(n);
  return b;
}

void BM_CompressVsReference(benchmark::State& state) {
  const nx::TBytes src = Sample(static_cast<size_t>(state.range(0)));
  // The worst-case size for zlib, so the reference has room even if the data does not shrink.
  nx::TBytes dst(compressBound(src.size()));
  nxbench::RunPaired(
      state, state.range(0),
      [&] {
        auto len = static_cast<int32_t>(dst.size());
        nx::DoCompress(dst.data(), len, src.data(), static_cast<int32_t>(src.size()));
        benchmark::DoNotOptimize(len);
      },
      [&] {
        // Room on entry, compressed size on return: it must be set afresh for each call, or the
        // next one would see only the previous result's size as its room.
        uLongf len = dst.size();
        ::compress2(dst.data(), &len, src.data(), src.size(), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(len);
      });
}

void BM_UncompressVsReference(benchmark::State& state) {
  const nx::TBytes plain = Sample(static_cast<size_t>(state.range(0)));
  nx::TBytes packed(compressBound(plain.size()));
  // After the call this is the true packed size, and both sides unpack exactly those bytes.
  uLongf packedLen = packed.size();
  ::compress(packed.data(), &packedLen, plain.data(), plain.size());
  nx::TBytes dst(plain.size());
  nxbench::RunPaired(
      state, state.range(0),
      [&] {
        auto len = static_cast<int32_t>(dst.size());
        nx::DoUncompress(dst.data(), len, packed.data(), static_cast<int32_t>(packedLen));
        benchmark::DoNotOptimize(dst.data());
      },
      [&] {
        uLongf len = dst.size();
        ::uncompress(dst.data(), &len, packed.data(), packedLen);
        benchmark::DoNotOptimize(dst.data());
      });
}

// Writing a packet in small pieces into a reused stream.
void BM_MemoryStreamWrite(benchmark::State& state) {
  const nx::TBytes piece(static_cast<size_t>(state.range(0)), 0x5A);
  nx::MemoryStream ms(0);
  for (auto _ : state) {
    // Without going back to 0, each round would append after the last and the buffer would keep
    // growing. The capacity survives SetLength(0), so later rounds measure copying and not
    // allocation.
    ms.SetPosition(0);
    ms.SetLength(0);
    for (int i = 0; i < 1024; ++i) ms.Write(piece, 0, static_cast<int32_t>(piece.size()));
    benchmark::DoNotOptimize(ms.GetBuffer().data());
  }
  // Each iteration makes 1024 writes, so pieces of 4 bytes count as 4096 bytes.
  state.SetBytesProcessed(state.iterations() * 1024 * state.range(0));
}

}  // namespace

BENCHMARK(BM_CompressVsReference)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_UncompressVsReference)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_MemoryStreamWrite)->Arg(4)->Arg(256);
