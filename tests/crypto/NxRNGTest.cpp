/*
 * Checks the random generators behind TWvRandom: what a draw writes, how a seed determines the
 * output, and how a shared instance behaves under threads. The parameterised tests run once for
 * each of the two generators, which the fixture creates afresh through the factory in its
 * parameter. Draw then turns a request for n bytes into a buffer that can be compared. Seeding
 * tests follow one pattern: seed, draw, seed again on the same instance and compare. They have to
 * stay on one instance, because two instances given the same seed produce different bytes. The
 * last three tests cover rules that hold for one generator only.
 */
#include "crypto/NxRNG.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/Classes.h"

namespace nx {
namespace {

// Both generators through their interface.
struct TGeneratorKind {
  const char* name;
  std::function<TRefPtr<TWvRandom>()> create;
};

class RandomGenerator : public testing::TestWithParam<TGeneratorKind> {
 protected:
  TRefPtr<TWvRandom> New() const { return GetParam().create(); }
};

TBytes Draw(TWvRandom& rng, int32_t n) {
  TBytes b(static_cast<size_t>(n));
  rng.Random(b.data(), n);
  return b;
}

TEST_P(RandomGenerator, NonPositiveCountLeavesTheBufferAlone) {
  const auto rng = New();
  // The fill byte acts as a marker, so any write by the three calls below would show up in the
  // comparison.
  TBytes buf(8, 0x5A);
  rng->Random(buf.data(), 0);
  rng->Random(buf.data(), -3);
  rng->Random(buf, 2, 0);
  EXPECT_EQ(buf, TBytes(8, 0x5A));
}

TEST_P(RandomGenerator, FillsTheRangeItIsGiven) {
  const auto rng = New();
  TBytes buf(64, 0x5A);
  rng->Random(buf, 8, 48);
  EXPECT_EQ(TBytes(buf.begin(), buf.begin() + 8), TBytes(8, 0x5A));
  EXPECT_EQ(TBytes(buf.begin() + 56, buf.end()), TBytes(8, 0x5A));
  // Random output could in principle equal 48 marker bytes, but at one chance in 2^384 that does
  // not matter.
  EXPECT_NE(TBytes(buf.begin() + 8, buf.begin() + 56), TBytes(48, 0x5A));
  try {
    // 60 + 5 = 65 is one past the 64 bytes of the buffer, so this is the smallest overrun from
    // that offset.
    rng->Random(buf, 60, 5);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid input arguments");
  }
}

TEST_P(RandomGenerator, SameSeedRepeatsOnOneInstance) {
  const auto rng = New();
  const TBytes seed{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  rng->Randomize(seed);
  // The declarators are evaluated from left to right, so the 100 bytes are drawn before the 37.
  // The replay below must ask for the same sizes in the same order.
  const TBytes first = Draw(*rng, 100), second = Draw(*rng, 37);
  rng->Randomize(seed);
  EXPECT_EQ(Draw(*rng, 100), first);
  EXPECT_EQ(Draw(*rng, 37), second);
  EXPECT_NE(Draw(*rng, 100), first);  // the output moves on
  // Another seed, and no seed, give other bytes.
  rng->Randomize(TBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21});
  EXPECT_NE(Draw(*rng, 100), first);
  rng->Randomize(TBytes{});
  const TBytes unseeded = Draw(*rng, 100);
  EXPECT_NE(unseeded, first);
  // An empty range counts as no seed, just like the empty array above, so both give the same
  // stream.
  rng->Randomize(TBytes{}, 0, 0);
  EXPECT_EQ(Draw(*rng, 100), unseeded);
}

TEST_P(RandomGenerator, TwoInstancesSeededAlikeDiffer) {
  const auto a = New(), b = New();
  const TBytes seed{42, 42, 42, 42};
  a->Randomize(seed);
  b->Randomize(seed);
  EXPECT_NE(Draw(*a, 64), Draw(*b, 64));
}

TEST_P(RandomGenerator, StreamSeedIsReadFromItsStart) {
  const auto rng = New();
  const TBytes seed{9, 8, 7, 6, 5, 4, 3, 2, 1};
  rng->Randomize(seed);
  const TBytes want = Draw(*rng, 50);
  TMemoryStream stream;
  stream.Write(seed.data(), static_cast<int32_t>(seed.size()));  // leaves the position at the end
  rng->Randomize(stream);
  EXPECT_EQ(Draw(*rng, 50), want);
}

TEST_P(RandomGenerator, SeedRangeAndOffset) {
  const auto rng = New();
  rng->Randomize(TBytes{3, 1, 4, 1, 5});
  const TBytes want = Draw(*rng, 40);
  // Offset 2 and count 5 select 3, 1, 4, 1, 5 and leave out the zeros around them.
  rng->Randomize(TBytes{0, 0, 3, 1, 4, 1, 5, 0}, 2, 5);
  EXPECT_EQ(Draw(*rng, 40), want);
  EXPECT_THROW(rng->Randomize(TBytes{1, 2}, 1, 2), Exception);
}

TEST_P(RandomGenerator, OutputCoversEveryByteValue) {
  const auto rng = New();
  const TBytes out = Draw(*rng, 16384);
  int counts[256] = {};
  for (uint8_t b : out) ++counts[b];
  for (int v = 0; v < 256; ++v) {
    // 16384 draws over 256 values average 64 for each value, with a standard deviation of about 8.
    // The limits lie 48 away on either side, about six deviations, so a chance failure is very
    // unlikely.
    EXPECT_GT(counts[v], 16) << v;
    EXPECT_LT(counts[v], 112) << v;
  }
}

TEST_P(RandomGenerator, ThreadsShareOneGenerator) {
  const auto rng = New();
  std::vector<std::vector<TBytes>> drawn(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The outer vector already has its four entries and each thread appends only to its own, so
      // the generator is the only object the threads change together.
      for (int i = 0; i < 500; ++i) drawn[t].push_back(Draw(*rng, 16));
    });
  for (auto& th : threads) th.join();
  std::set<TBytes> all;
  for (const auto& list : drawn) all.insert(list.begin(), list.end());
  // 4 threads with 500 draws each make 2000 blocks. A block handed out twice would collapse in the
  // set and lower the count.
  EXPECT_EQ(all.size(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomGenerator,
                         testing::Values(TGeneratorKind{"Congruential", [] { return TWvRandom::Create(); }},
                                         TGeneratorKind{"ShiftRegister",
                                                        [] { return TRefPtr<TWvRandom>(TWvRandomLFSR::Create()); }}),
                         [](const testing::TestParamInfo<TGeneratorKind>& info) {
                           // The text becomes part of the test name, where gtest accepts only
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(RandomCongruential, SeedBytesAreSummedInFourPositions) {
  const auto rng = TWvRandom::Create();
  // Byte i is added at position i mod 4. Here position 0 gets 2 + 0 = 2 and position 1 gets 0 + 7
  // = 7; the second seed gives 1 + 1 = 2 and again 7, hence the same stream.
  rng->Randomize(TBytes{2, 0, 0, 0, 0, 7});
  const TBytes want = Draw(*rng, 32);
  rng->Randomize(TBytes{1, 0, 0, 0, 1, 7});
  EXPECT_EQ(Draw(*rng, 32), want);
}

TEST(RandomShiftRegister, SeedBytesWrapAfterSixteen) {
  const auto rng = TWvRandomLFSR::Create();
  TBytes seed16(16);
  for (int i = 0; i < 16; ++i) seed16[i] = static_cast<uint8_t>(i * 11);
  // The copy has to be taken before seed16[0] changes below; otherwise the 200 would count twice
  // in seed17.
  TBytes seed17 = seed16;
  seed17.push_back(200);  // lands on byte 0
  seed16[0] = static_cast<uint8_t>(seed16[0] + 200);
  rng->Randomize(seed17);
  const TBytes want = Draw(*rng, 64);
  rng->Randomize(seed16);
  EXPECT_EQ(Draw(*rng, 64), want);
}

TEST(RandomShiftRegister, ClockSeedingDiffersFromTheBasicSeed) {
  const auto rng = TWvRandomLFSR::Create();  // seeded from the clock
  const TBytes fromClock = Draw(*rng, 64);
  rng->Randomize(TBytes{});
  EXPECT_NE(Draw(*rng, 64), fromClock);
}

}  // namespace
}  // namespace nx
