// Replay driver for the fuzz targets when they are not built with libFuzzer:
// runs every file given on the command line (files or folders of files),
// then a fixed number of deterministic mutations of them, so that each
// target runs in the ordinary test suite.
//
//   fuzz_<name> [--runs N] PATH...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void Run(const std::vector<uint8_t>& input) {
  // A copy of exactly the input's size, so that an overread is caught by the
  // address sanitizer.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  LLVMFuzzerTestOneInput(copy.get(), input.size());
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> v, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  std::uniform_int_distribution<int> byte(0, 255);
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    size_t pos = v.empty() ? 0 : rng() % v.size();
    switch (op(rng)) {
      case 0:  // flip a bit
        if (!v.empty()) v[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set a byte
        if (!v.empty()) v[pos] = static_cast<uint8_t>(byte(rng));
        break;
      case 2:  // insert a byte
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<uint8_t>(byte(rng)));
        break;
      case 3:  // erase a byte
        if (!v.empty()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos));
        break;
      case 4:  // truncate
        v.resize(pos);
        break;
      case 5:  // boundary values
        if (!v.empty()) v[pos] = (rng() & 1) ? 0xFF : 0x00;
        break;
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) seeds.push_back(ReadFile(e.path()));
    } else {
      seeds.push_back(ReadFile(p));
    }
  }
  seeds.emplace_back();  // the empty input
  for (const auto& s : seeds) Run(s);
  std::mt19937 rng(20261216);
  for (long r = 0; r < runs; ++r) Run(Mutate(seeds[rng() % seeds.size()], rng));
  std::printf("%zu seeds, %ld mutations: no failure\n", seeds.size(), runs);
  return 0;
}
