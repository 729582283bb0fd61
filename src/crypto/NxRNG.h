// Pseudo-random byte generators whose output is passed through a Blowfish
// cipher keyed at random per instance: a 32-bit congruential generator and a
// 128-bit linear feedback shift register.
//
// These generators are not a source of keys, nonces or padding: their state
// is small and can be seeded from the clock. Secrets come from the operating
// system's random source. The big-integer module draws the bases of its
// probable-prime test from one of them.
#pragma once

#include <cstdint>
#include <memory>

#include "core/CLRClasses.h"
#include "platform/Classes.h"
#include "platform/SyncObjs.h"

namespace nx {

class TCipher_Blowfish;

// A generator of random bytes. Implementations are TInterfacedObject
// descendants: hold them in TRefPtr.
class IWvRandom {
 public:
  virtual int32_t AddRef() noexcept = 0;
  virtual int32_t Release() noexcept = 0;
  // Seeds with the bytes of Seed (an empty array seeds with the basic seed).
  virtual void Randomize(const TBytes& Seed) = 0;
  // Fills Count bytes of buf from Offset ("Invalid input arguments" when
  // they are not all inside buf).
  virtual void Random(TBytes& buf, int32_t Offset, int32_t Count) = 0;
  // Fills Count bytes at buf; nothing happens for Count <= 0.
  virtual void Random(void* buf, int32_t Count) = 0;

 protected:
  ~IWvRandom() = default;
};

// The congruential generator. Seeding and generation of one generator are
// serialised by its lock, so threads may share it.
class TWvRandom : public TInterfacedObject, public IWvRandom {
  NX_DECLARE_CLASS(TWvRandom)

 public:
  // A generator keyed, sized and seeded from the clock.
  static TRefPtr<TWvRandom> Create();
  // Reseeds with no seed first, so that the state does not outlive it.
  ~TWvRandom() override;

  int32_t AddRef() noexcept override { return TInterfacedObject::AddRef(); }
  int32_t Release() noexcept override { return TInterfacedObject::Release(); }

  // Count > 0: the Count bytes of Seed from Offset; Count < 0: the clock;
  // otherwise (Count 0 or an empty Seed) the basic seed. The cipher's key
  // and vector stay.
  virtual void Randomize(const TBytes& Seed, int32_t Offset, int32_t Count);
  void Randomize(const TBytes& Seed) override;
  // The whole stream, read from its start.
  void Randomize(TStream& Seed);
  void Random(TBytes& buf, int32_t Offset, int32_t Count) override;
  void Random(void* buf, int32_t Count) override;

 protected:
  // Keys the cipher at random from the operating system's source.
  TWvRandom();
  // The steps that depend on the class: size, then seeding from the clock.
  void Init();
  virtual void SetSize();

  std::unique_ptr<TCipher_Blowfish> FProtection;
  int32_t FCount = 0;
  int32_t FSize = 0;
  int32_t FBasicSeed;
  TCriticalSection FLock;

 private:
  int32_t FRegister = 0;
};

// The 128-bit shift register.
class TWvRandomLFSR : public TWvRandom {
  NX_DECLARE_CLASS(TWvRandomLFSR)

 public:
  static TRefPtr<TWvRandomLFSR> Create();
  ~TWvRandomLFSR() override;

  using TWvRandom::Random;
  using TWvRandom::Randomize;
  // Count > 0: the seed bytes are added into the 16 register bytes in turn
  // (byte 16 onto byte 0 again); Count < 0: a clock-based sequence is mixed
  // into the register; otherwise the register starts from zero. The basic
  // seed is mixed in and the register encrypted in every case.
  void Randomize(const TBytes& Seed, int32_t Offset, int32_t Count) override;
  void Random(void* buf, int32_t Count) override;

 protected:
  TWvRandomLFSR() = default;
  void SetSize() override;

 private:
  void DoSet(int32_t Index);
  void CalcLFSRTable(uint8_t Taps);
  void LFSRBuf128(uint8_t* Buf, int32_t Size);

  int32_t FPtr = 0;
  int32_t FLast = 0;
  uint16_t FTable[256] = {};
  uint8_t FRegister[256] = {};
  void (TWvRandomLFSR::*FFunc)(uint8_t*, int32_t) = nullptr;
};

}  // namespace nx
