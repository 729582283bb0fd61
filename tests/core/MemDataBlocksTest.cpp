/*
 * Exercises two allocators: TBlockManager, which hands out fixed-size record items from linked
 * blocks, and TStringHeap, which hands out reference-counted buffers by size class. The block
 * tests set RecordSize before allocating, because item spacing depends on it, then check links,
 * free items and use counts after each change. The string tests work out buffer addresses from 6
 * bytes of bookkeeping per buffer and follow the reference mark through AddRef and DisposeBuf.
 * Some tests damage the state on purpose and compare the whole assertion text, so a changed
 * message fails them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataTestUtil.h"

namespace nx {
namespace {

using namespace memdata_test;

// Follows Next only, so a wrong Prev link does not show here; tests that depend on Prev compare it
// themselves.
int32_t CountBlocks(const TBlockManager& bm) {
  int32_t n = 0;
  for (PBlockHeader b = bm.FirstBlock; b; b = b->Next) ++n;
  return n;
}

// One free list runs through the items of all listed blocks, so this is a total for the manager
// and not for one block.
int32_t CountFree(const TBlockManager& bm) {
  int32_t n = 0;
  for (PItemHeader i = bm.FirstFree; i; i = i->Next) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// TBlockManager
// ---------------------------------------------------------------------------

TEST(BlockManager, HeadersArePacked) {
  // With 8-byte pointers these are 20 and 44 bytes. The size arithmetic in the tests below builds
  // on them.
  EXPECT_EQ(sizeof(TBlockHeader), 4 + 2 * sizeof(void*));
  EXPECT_EQ(sizeof(TItemHeader), 4 * sizeof(void*) + 12);
}

TEST(BlockManager, BlockSizeLimitForEveryItemCount) {
  // Largest record size whose block of n items fits in 2147483647 bytes.
  auto largestFitting = [](int64_t n) {
    // Solves header + n * (item header + record) <= INT32_MAX for the record size, in 64 bits.
    // With headers of 20 and 44 bytes and n = 201, 2147483627 / 201 is 10683998, less 44 is
    // 10683954. One byte more needs 201 * 10683999 = 2147483799 bytes, which is past the limit.
    return static_cast<int32_t>((INT32_MAX - int64_t{sizeof(TBlockHeader)}) / n -
                                int64_t{sizeof(TItemHeader)});
  };
  struct TCase {
    uint16_t items;
    int32_t recordSize;
    bool fits;
  };
  // 65535 records of 40000 bytes need 65535 * 40044 = 2624283540 bytes, which would turn negative
  // in 32 bits. The same count of 16-byte records needs only 3932100 bytes plus the block header.
  const TCase cases[] = {
      {201, largestFitting(201) + 1, false},
      {200, largestFitting(200) + 1, false},  // small counts are checked too
      {1, INT32_MAX, false},
      {65535, 40000, false},
      {65535, 16, true},
      {201, 100, true},
  };
  for (const TCase& c : cases) {
    TBlockManager bm;
    bm.RecordSize = c.recordSize;
    PBlockHeader block = nullptr;
    if (c.fits) {
      bm.AllocBlock(block, c.items);
      EXPECT_EQ(block->ItemCount, c.items);
      EXPECT_EQ(block->UsedItems, 0);
      EXPECT_EQ(bm.FirstBlock, block);
      continue;
    }
    try {
      bm.AllocBlock(block, c.items);
      // ADD_FAILURE does not throw, so the handler below sees only what AllocBlock raised.
      ADD_FAILURE() << c.items << " x " << c.recordSize << " was allocated";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Memory can't be allocated for " + std::to_string(c.items) +
                                 " rows, size of " + std::to_string(c.recordSize) + " each");
    }
    // A refused block must leave the list as it was, here empty.
    EXPECT_EQ(bm.FirstBlock, nullptr);
  }
}

TEST(BlockManager, BlockAtTheSizeLimitIsAllocated) {
  TBlockManager bm;
  // The same formula without the extra byte: 20 + 201 * 10683998 = 2147483618 bytes, 29 below the
  // limit.
  bm.RecordSize = static_cast<int32_t>((INT32_MAX - int64_t{sizeof(TBlockHeader)}) / 201 -
                                       int64_t{sizeof(TItemHeader)});
  PBlockHeader block = nullptr;
  bm.AllocBlock(block, 201, true);  // untouched memory: only the header is written
  EXPECT_EQ(block->ItemCount, 201);
  EXPECT_EQ(bm.FirstBlock, nullptr);  // stand-alone
  bm.FreeBlock(block, true);
}

TEST(BlockManager, ItemsComeFromBlocksOfTwentyFive) {
  TBlockManager bm;
  bm.RecordSize = 12;
  std::vector<PItemHeader> items(26);
  // The 25th item uses up the block, so the free list runs empty. The 26th has to bring a second
  // block and leaves 25 - 1 = 24 items free.
  for (int i = 0; i < 25; ++i) bm.AllocItem(items[i]);
  EXPECT_EQ(CountBlocks(bm), 1);
  EXPECT_EQ(bm.FirstFree, nullptr);
  bm.AllocItem(items[25]);
  EXPECT_EQ(CountBlocks(bm), 2);
  EXPECT_EQ(CountFree(bm), 24);
  std::set<PItemHeader> distinct(items.begin(), items.end());
  EXPECT_EQ(distinct.size(), 26u);
  for (PItemHeader item : items) EXPECT_EQ(item->Flag, flUsed);
  EXPECT_EQ(items[0]->Block->UsedItems, 25);

  // Records do not overlap.
  for (int i = 0; i < 26; ++i) {
    // All records are written before the first is read back, so an overlap would show up as a
    // neighbour's letter. Items 0 to 25 get 'a' to 'z'.
    char rec[12];
    std::memset(rec, 'a' + i, sizeof rec);
    bm.PutRecord(items[i], rec);
  }
  for (int i = 0; i < 26; ++i) {
    char rec[12];
    bm.GetRecord(items[i], rec);
    EXPECT_EQ(std::string(rec, 12), std::string(12, static_cast<char>('a' + i)));
  }
  bm.CopyRecord(items[1], items[2]);
  EXPECT_EQ(TBlockManager::GetRecordPtr(items[2])[0], 'b');

  // Freeing the first block's items gives the block back with its free items.
  PBlockHeader first = items[0]->Block;
  for (int i = 0; i < 25; ++i) {
    // The block is compared before the item is freed, because the 25th release gives back the
    // memory that holds these headers.
    ASSERT_EQ(Val(items[i]->Block), first);
    bm.FreeItem(items[i]);
  }
  EXPECT_EQ(CountBlocks(bm), 1);
  EXPECT_EQ(CountFree(bm), 24);
  bm.FreeItem(items[25]);
  EXPECT_EQ(CountBlocks(bm), 0);
  EXPECT_EQ(bm.FirstFree, nullptr);
}

TEST(BlockManager, FindBlockKnowsExactlyTheListedBlocks) {
  TBlockManager bm;
  bm.RecordSize = 10;
  // 44 + 10 = 54 bytes with 8-byte pointers, so three items cover the offsets 0 to 161 from the
  // first one. Offset 162 and offset -1 must both miss.
  const size_t itemSize = sizeof(TItemHeader) + 10;
  auto bytes = [](const void* p, ptrdiff_t d) { return static_cast<const uint8_t*>(p) + d; };
  std::vector<PBlockHeader> listed(5);
  for (PBlockHeader& b : listed) bm.AllocBlock(b, 3);
  PBlockHeader alone = nullptr;
  bm.AllocBlock(alone, 3, true);
  for (PBlockHeader b : listed) {
    const uint8_t* first = bytes(bm.BlockItem(b, 0), 0);
    EXPECT_EQ(bm.FindBlock(first), b);
    EXPECT_EQ(bm.FindBlock(first + 1), b);  // inside, not on an item start
    EXPECT_EQ(bm.FindBlock(bm.BlockItem(b, 2)), b);
    EXPECT_EQ(bm.FindBlock(first + 3 * itemSize - 1), b);
    EXPECT_EQ(bm.FindBlock(first + 3 * itemSize), nullptr);
    EXPECT_EQ(bm.FindBlock(b), nullptr);  // the header holds no item
    EXPECT_EQ(bm.FindBlock(first - 1), nullptr);
  }
  EXPECT_EQ(bm.FindBlock(bm.BlockItem(alone, 1)), nullptr);
  EXPECT_EQ(bm.FindBlock(nullptr), nullptr);

  // Freed and reallocated blocks leave the index; a listed block's
  // replacement joins it, a stand-alone one's does not.
  const uint8_t* freedItem = bytes(bm.BlockItem(listed[1], 1), 0);
  bm.FreeBlock(listed[1]);
  EXPECT_EQ(bm.FindBlock(freedItem), nullptr);
  // ReAllocBlock changes the pointer it is given, so the old value is kept for comparison. Item 3
  // exists only in the new block, which has four items instead of three.
  PBlockHeader moved = listed[3];
  bm.ReAllocBlock(listed[3], 4);
  EXPECT_NE(listed[3], moved);
  EXPECT_EQ(bm.FindBlock(bm.BlockItem(listed[3], 3)), listed[3]);
  EXPECT_EQ(CountBlocks(bm), 4);
  bm.ReAllocBlock(alone, 2);
  EXPECT_EQ(bm.FindBlock(bm.BlockItem(alone, 0)), nullptr);
  EXPECT_EQ(CountBlocks(bm), 4);
  const uint8_t* anyItem = bytes(bm.BlockItem(listed[0], 0), 0);
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.FindBlock(anyItem), nullptr);
  // FreeAllBlocks covers the listed blocks, so the stand-alone one is released by its holder.
  bm.FreeBlock(alone, true);
}

TEST(BlockManager, FreedItemIsTheNextOneHandedOut) {
  TBlockManager bm;
  bm.RecordSize = 4;
  PItemHeader a, b, c;
  bm.AllocItem(a);
  bm.AllocItem(b);
  bm.FreeItem(a);
  bm.AllocItem(c);
  EXPECT_EQ(c, a);
  // The item behind the one taken is now the head, so its Prev must have been cleared.
  EXPECT_EQ(Val(bm.FirstFree->Prev), nullptr);
}

TEST(BlockManager, DoubleAllocationAndReleaseAreCaught) {
  TBlockManager bm;
  bm.RecordSize = 4;
  PItemHeader a, b;
  bm.AllocItem(a);
  bm.AllocItem(b);
  bm.FreeItem(a);
  EXPECT_EQ(AssertionOf([&] { bm.FreeItem(a); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 9627)");
  // FirstFree is the item just released. Marking it used makes the list offer an item that claims
  // to be taken.
  bm.FirstFree->Flag = flUsed;  // a damaged free list
  PItemHeader c;
  EXPECT_EQ(AssertionOf([&] { bm.AllocItem(c); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 9611)");
  // Repairs the list, so that the next check meets only the damage it sets up itself.
  bm.FirstFree->Flag = flFree;
  // Releasing the last used item of a block whose other items are not all free.
  b->Block->UsedItems = 1;
  PItemHeader other =
      bm.BlockItem(b->Block, 0) == b ? bm.BlockItem(b->Block, 1) : bm.BlockItem(b->Block, 0);
  // With the count at 1, freeing b would empty the block while this item still says it is in use.
  // The release must stop there.
  other->Flag = flUsed;
  EXPECT_EQ(AssertionOf([&] { bm.FreeItem(b); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 9636)");
}

TEST(BlockManager, BlocksOnTheListAndReallocation) {
  TBlockManager bm;
  bm.RecordSize = 8;
  PBlockHeader a, b, c;
  bm.AllocBlock(a, 3);
  bm.AllocBlock(b, 3);
  bm.AllocBlock(c, 3);
  // New blocks go to the front, so the list reads c, b, a.
  EXPECT_EQ(bm.FirstBlock, c);
  // The block in the middle moves, so the links of both neighbours must follow to the new address.
  // Reallocating c below does the same for FirstBlock.
  bm.ReAllocBlock(b, 10);
  EXPECT_EQ(b->ItemCount, 10);
  EXPECT_EQ(Val(c->Next), b);
  EXPECT_EQ(Val(b->Prev), c);
  EXPECT_EQ(Val(b->Next), a);
  EXPECT_EQ(Val(a->Prev), b);
  bm.ReAllocBlock(c, 2);
  EXPECT_EQ(bm.FirstBlock, c);
  bm.FreeBlock(b);
  EXPECT_EQ(Val(c->Next), a);
  EXPECT_EQ(Val(a->Prev), c);
  EXPECT_EQ(CountBlocks(bm), 2);
}

// ---------------------------------------------------------------------------
// TStringHeap
// ---------------------------------------------------------------------------

TEST(StringHeap, SizeClasses) {
  struct TCase {
    int32_t size;
    int32_t sizeField;
    bool sysGetMem;
  };
  // Up to 2000 a size is rounded up to a multiple of 8, so 9 becomes 16. From 2001 on it is kept
  // exactly and SysGetMem turns true.
  const TCase cases[] = {{1, 8, false},         {8, 8, false},       {9, 16, false},
                         {1999, 2000, false},   {2000, 2000, false}, {2001, 2001, true},
                         {100000, 100000, true}};
  for (const TCase& c : cases) {
    TStringHeap heap;
    void* buf = heap.NewBuf(c.size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(TStringHeap::BufSize(buf), c.sizeField) << c.size;
    EXPECT_EQ(TStringHeap::RefMark(buf), RefMarkOne) << c.size;
    EXPECT_EQ(heap.SysGetMem(), c.sysGetMem) << c.size;
    EXPECT_FALSE(heap.Empty());
    std::memset(buf, 0x5A, static_cast<size_t>(c.size));
    heap.DisposeBuf(buf);
  }
  TStringHeap heap;
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
  EXPECT_TRUE(heap.Empty());
}

TEST(StringHeap, BlockRemainderJoinsTheLastBuffer) {
  TStringHeap heap;
  void* last = nullptr;
  // Each buffer takes 8 + 6 = 14 bytes, so 1169 of them use 16366 of a block's 16376. The next one
  // does not fit, and the last grows from 8 to 16.
  for (int i = 0; i < 1169; ++i) last = heap.NewBuf(8);
  // 10 bytes were left: one whole unit went to the last buffer.
  EXPECT_EQ(TStringHeap::BufSize(last), 16);
  void* next = heap.NewBuf(8);
  EXPECT_NE(static_cast<uint8_t*>(next), static_cast<uint8_t*>(last) + 16 + 6);
  heap.DisposeBuf(last);
  EXPECT_EQ(heap.NewBuf(16), last);  // it went to the class-2 list
}

TEST(StringHeap, BlockTailBecomesAFreeBuffer) {
  TStringHeap heap;
  void* prev = nullptr;
  // 16376 - 16048 leaves 328 bytes. With its 6 bytes of bookkeeping a free buffer of 320 takes
  // 326, and 328 would be too large.
  for (int i = 0; i < 8; ++i) prev = heap.NewBuf(2000);  // 8 x 2006 bytes
  void* next = heap.NewBuf(2000);                        // 328 bytes do not take it
  EXPECT_NE(static_cast<uint8_t*>(next), static_cast<uint8_t*>(prev) + 2006);
  // The 328 bytes became a free buffer of 320.
  void* tail = heap.NewBuf(320);
  EXPECT_EQ(static_cast<uint8_t*>(tail), static_cast<uint8_t*>(prev) + 2006);
  EXPECT_EQ(TStringHeap::BufSize(tail), 320);
  EXPECT_EQ(TStringHeap::RefMark(tail), RefMarkOne);
}

TEST(StringHeap, ReferenceMarks) {
  TStringHeap heap;
  // 10 is rounded up to 16, which is why NewBuf(16) gets this same buffer back further down.
  void* a = heap.NewBuf(10);
  heap.AddRef(a);
  EXPECT_EQ(TStringHeap::RefMark(a), 102);
  heap.DisposeBuf(a);
  EXPECT_EQ(TStringHeap::RefMark(a), RefMarkOne);
  heap.DisposeBuf(a);
  // The memory of a small buffer stays with the heap, so its mark can still be read and a further
  // DisposeBuf or AddRef is caught.
  EXPECT_EQ(TStringHeap::RefMark(a), RefMarkFree);
  EXPECT_EQ(AssertionOf([&] { heap.DisposeBuf(a); }),
            "DisposeBuf failed (Orvo/Common/Source/MemData, line 9952)");
  EXPECT_EQ(AssertionOf([&] { heap.AddRef(a); }),
            "AddRefStr failed (Orvo/Common/Source/MemData, line 9988)");
  // Last in, first out per class.
  EXPECT_EQ(heap.NewBuf(16), a);
  heap.AddRef(nullptr);
  heap.DisposeBuf(nullptr);

  // A large buffer is freed by its last DisposeBuf.
  void* big = heap.NewBuf(5000);
  heap.AddRef(big);
  heap.DisposeBuf(big);
  EXPECT_EQ(TStringHeap::RefMark(big), RefMarkOne);
  heap.DisposeBuf(big);
}

// A buffer with a reference left is neither handed out again nor freed: its
// content stays while new buffers of its size come and go.
TEST(StringHeap, BufferStillInUseKeepsItsContent) {
  // 10 and 1500 come from size classes, while 5000 is allocated on its own.
  for (const int32_t size : {10, 1500, 5000}) {
    SCOPED_TRACE(size);
    TStringHeap heap;
    auto* a = static_cast<char*>(heap.NewBuf(size));
    std::memset(a, 'A', static_cast<size_t>(size));
    heap.AddRef(a);
    heap.DisposeBuf(a);  // one holder is left
    std::vector<char*> others;
    for (int i = 0; i < 3; ++i) {
      // Free buffers are reused last in, first out, so a buffer released too early would come back
      // at the first of these calls.
      auto* b = static_cast<char*>(heap.NewBuf(size));
      EXPECT_NE(b, a);
      std::memset(b, 'B', static_cast<size_t>(size));
      others.push_back(b);
    }
    EXPECT_EQ(std::string(a, static_cast<size_t>(size)), std::string(static_cast<size_t>(size), 'A'));
    EXPECT_EQ(TStringHeap::RefMark(a), RefMarkOne);
    for (char* b : others) heap.DisposeBuf(b);
    heap.DisposeBuf(a);
  }
}

TEST(StringHeap, ClearDropsEverything) {
  TStringHeap heap;
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  // Sizes run from 1 to 300, which fills 38 size classes and many blocks before Clear.
  for (int i = 0; i < 5000; ++i) heap.NewBuf(1 + i % 300);
  void* big = heap.NewBuf(3000);
  EXPECT_TRUE(heap.SysGetMem());
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.SysGetMem());
  heap.DisposeBuf(big);  // large buffers belong to their holders
  void* again = heap.NewBuf(8);
  EXPECT_EQ(TStringHeap::BufSize(again), 8);
}

TEST(StringHeap, StringCopies) {
  TStringHeap heap;
  struct TCase {
    std::string in;
    int32_t len;  // -1: measured
    std::string stored;
    std::string trimmed;
  };
  const TCase cases[] = {
      {"abc", -1, "abc", "abc"},
      {"ab  ", 4, "ab  ", "ab"},
      {std::string("ab\0 \0", 5), 5, std::string("ab\0 \0", 5), "ab"},
      {"    ", 4, "    ", ""},
      {"", 0, "", ""},
      {"abcdef", 3, "abc", "abc"},
  };
  for (const TCase& c : cases) {
    auto* s = static_cast<char*>(heap.AllocStr(c.in.c_str(), c.len));
    EXPECT_EQ(std::string(s, c.stored.size()), c.stored);
    EXPECT_EQ(s[c.stored.size()], '\0');
    // One byte for the terminator, then up to a multiple of 8: five stored bytes give (5 + 1 + 7)
    // / 8 * 8 = 8.
    EXPECT_EQ(TStringHeap::BufSize(s), static_cast<int32_t>((c.stored.size() + 1 + 7) / 8 * 8));

    // The trimmed copies get the real length and write the trimmed one back: "ab  " goes in with 4
    // and comes out with 2. Trailing blanks and zero bytes both count as padding.
    int32_t len = c.len < 0 ? static_cast<int32_t>(c.in.size()) : c.len;
    auto* t = static_cast<char*>(heap.AllocTrimmedStr(c.in.data(), len));
    EXPECT_EQ(len, static_cast<int32_t>(c.trimmed.size())) << c.in;
    EXPECT_EQ(std::string(t), c.trimmed);

    // Each byte becomes one char16_t, which is right only because these cases are plain ASCII.
    std::u16string w(c.in.begin(), c.in.end());
    std::u16string wstored(c.stored.begin(), c.stored.end());
    auto* ws = static_cast<char16_t*>(heap.AllocWideStr(w.c_str(), c.len));
    EXPECT_EQ(std::u16string(ws, wstored.size()), wstored);
    EXPECT_EQ(ws[wstored.size()], u'\0');
    len = c.len < 0 ? static_cast<int32_t>(w.size()) : c.len;
    auto* wt = static_cast<char16_t*>(heap.AllocTrimmedWideStr(w.data(), len));
    EXPECT_EQ(len, static_cast<int32_t>(c.trimmed.size()));
    EXPECT_EQ(std::u16string(wt), std::u16string(c.trimmed.begin(), c.trimmed.end()));
  }
  int32_t len = 3;
  EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
  EXPECT_EQ(heap.AllocTrimmedStr(nullptr, len), nullptr);
  EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);
  EXPECT_EQ(heap.AllocTrimmedWideStr(nullptr, len), nullptr);
}

TEST(StringHeap, ThreadSafetyCanBeSwitched) {
  TStringHeap heap;
  heap.SetThreadSafety(true);
  heap.SetThreadSafety(true);
  EXPECT_TRUE(heap.ThreadSafety());
  void* a = heap.NewBuf(20);
  heap.DisposeBuf(a);
  heap.SetThreadSafety(false);
  EXPECT_FALSE(heap.ThreadSafety());
  // A buffer released while thread safety was on must still be found after it is switched off.
  EXPECT_EQ(heap.NewBuf(20), a);
}

}  // namespace
}  // namespace nx
