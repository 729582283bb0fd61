// UTF-8 <-> UTF-16 conversion of row texts against iconv doing the same work
// (the reference), reporting the time ratio ours / reference.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "BenchUtil.h"
#include "core/NxFunctions.h"

namespace {

// Mostly ASCII with some Latin, Cyrillic and CJK text, as rows often are
// (kind 0), or ASCII alone (kind 1).
std::string SampleUtf8(size_t n, int64_t kind) {
  if (kind == 1) {
    // The piece is 29 bytes long, so 64 takes three copies (87 bytes) and a cut; in ASCII a cut at
    // any byte leaves whole characters.
    std::string s;
    while (s.size() < n) s += "name 2024-03-05 42.17 Zurich ";
    s.resize(n);
    return s;
  }
  const char* words[] = {"name ",
                         "Z\xC3\xBCrich ",
                         "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 ",
                         "\xE6\x9D\xB1\xE4\xBA\xAC ",
                         "2024-03-05 ",
                         "42.17 "};
  std::string s;
  // One round of the six words is 50 bytes. For n = 64 the loop goes on to 55, 63 and 76 bytes, so
  // the cut to 64 falls inside the first two-byte Cyrillic letter.
  for (size_t i = 0; s.size() < n; ++i) s += words[i % 6];
  // Cut on a character boundary.
  while (s.size() > n) s.pop_back();
  // The text can therefore end up shorter than n, which is why the callers take their byte counts
  // from the string and not from the benchmark argument.
  s.resize(s.size() - static_cast<size_t>(
                          nx::DetectUtf8LastBrockenChar(s.data(), static_cast<int32_t>(s.size()))));
  return s;
}

// Holds one conversion descriptor for a whole benchmark, so that opening and closing it stay
// outside the timed calls.
class TIconvRef {
 public:
  TIconvRef(const char* to, const char* from) : FCd(iconv_open(to, from)) {}
  ~TIconvRef() { iconv_close(FCd); }
  // Lengths are in bytes on both sides, whatever the character type. The result is the number of
  // bytes written.
  size_t Run(const void* in, size_t inLen, void* out, size_t outLen) {
    char* i = static_cast<char*>(const_cast<void*>(in));
    char* o = static_cast<char*>(out);
    size_t room = outLen;
    // iconv advances both pointers and counts both lengths down, hence the local copies; room ends
    // as the unused part of the output.
    iconv(FCd, &i, &inLen, &o, &room);
    return outLen - room;
  }

 private:
  iconv_t FCd;
};

const char* SampleName(int64_t kind) {
  return kind == 1 ? "ascii" : "mixed";
}

// The string forms (a new string per call) and the buffer forms (the
// caller's buffer, reused), each against iconv into a reused buffer.
void BM_Utf8DecodeVsIconv(benchmark::State& state) {
  const std::string src = SampleUtf8(static_cast<size_t>(state.range(0)), state.range(1));
  state.SetLabel(SampleName(state.range(1)));
  // A UTF-8 byte never yields more than one UTF-16 unit (four bytes give a pair), so the source
  // size in units is enough.
  std::vector<char16_t> out(src.size() + 1);
  // Naming the byte order keeps iconv from putting a byte order mark in front of the output.
  TIconvRef ref("UTF-16LE", "UTF-8");
  nxbench::RunPaired(
      state, static_cast<int64_t>(src.size()),
      [&] {
        // Allocating and freeing the string is part of our time here, while the reference writes
        // into memory it already has.
        std::u16string w = nx::Utf8Decode(src);
        benchmark::DoNotOptimize(w.data());
      },
      [&] {
        // The vector counts units and Run counts bytes, hence the factor 2.
        size_t n = ref.Run(src.data(), src.size(), out.data(), out.size() * 2);
        benchmark::DoNotOptimize(n);
      });
}

void BM_Utf8ToUnicodeVsIconv(benchmark::State& state) {
  const std::string src = SampleUtf8(static_cast<size_t>(state.range(0)), state.range(1));
  state.SetLabel(SampleName(state.range(1)));
  std::vector<char16_t> ours(src.size() + 1), out(src.size() + 1);
  TIconvRef ref("UTF-16LE", "UTF-8");
  nxbench::RunPaired(
      state, static_cast<int64_t>(src.size()),
      [&] {
        // Unlike Run, this call is given the room in UTF-16 units.
        int32_t n = nx::Utf8ToUnicode(ours.data(), static_cast<uint32_t>(ours.size()), src.data(),
                                      static_cast<int32_t>(src.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        size_t n = ref.Run(src.data(), src.size(), out.data(), out.size() * 2);
        benchmark::DoNotOptimize(n);
      });
}

void BM_Utf8EncodeVsIconv(benchmark::State& state) {
  // The UTF-16 source is made once, before the timing starts.
  const std::u16string src =
      nx::Utf8Decode(SampleUtf8(static_cast<size_t>(state.range(0)), state.range(1)));
  state.SetLabel(SampleName(state.range(1)));
  // One unit takes at most three bytes, as each CJK character of the sample does; a surrogate pair
  // takes four for its two units.
  std::vector<char> out(src.size() * 3 + 1);
  TIconvRef ref("UTF-8", "UTF-16LE");
  // The byte count is that of the input, here two per UTF-16 unit, so it is not directly
  // comparable with the decoding benchmarks.
  nxbench::RunPaired(
      state, static_cast<int64_t>(src.size() * 2),
      [&] {
        std::string s = nx::Utf8Encode(src);
        benchmark::DoNotOptimize(s.data());
      },
      [&] {
        size_t n = ref.Run(src.data(), src.size() * 2, out.data(), out.size());
        benchmark::DoNotOptimize(n);
      });
}

void BM_UnicodeToUtf8VsIconv(benchmark::State& state) {
  const std::u16string src =
      nx::Utf8Decode(SampleUtf8(static_cast<size_t>(state.range(0)), state.range(1)));
  state.SetLabel(SampleName(state.range(1)));
  std::vector<char> ours(src.size() * 3 + 1), out(src.size() * 3 + 1);
  TIconvRef ref("UTF-8", "UTF-16LE");
  nxbench::RunPaired(
      state, static_cast<int64_t>(src.size() * 2),
      [&] {
        int32_t n = nx::UnicodeToUtf8(ours.data(), static_cast<uint32_t>(ours.size()), src.data(),
                                      static_cast<int32_t>(src.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        size_t n = ref.Run(src.data(), src.size() * 2, out.data(), out.size());
        benchmark::DoNotOptimize(n);
      });
}

// Arguments: text size in bytes of UTF-8, sample kind (0 mixed, 1 ASCII).
void Sizes(benchmark::internal::Benchmark* b) {
  // The second argument shows in the report as ascii:0 or ascii:1, the same value SampleUtf8 takes
  // as its kind.
  b->ArgNames({"bytes", "ascii"});
  for (int64_t kind : {0, 1})
    for (int64_t size : {64, 4096}) b->Args({size, kind});
}

}  // namespace

BENCHMARK(BM_Utf8DecodeVsIconv)->Apply(Sizes);
BENCHMARK(BM_Utf8ToUnicodeVsIconv)->Apply(Sizes);
BENCHMARK(BM_Utf8EncodeVsIconv)->Apply(Sizes);
BENCHMARK(BM_UnicodeToUtf8VsIconv)->Apply(Sizes);
