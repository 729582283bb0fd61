/*
 * Exercises unmanaged memory access, growable string buffers, byte copying and an in-memory
 * stream, comparing results with values worked out by hand. The tests build their own objects, but
 * the statements inside one test often depend on the state that earlier ones left, so their order
 * matters. Tables of cases feed the parameterised suites, which cover capacity growth, text
 * replacement and seeking. Range violations on strings and arrays are expected to raise
 * ArgumentException, while a count of zero does nothing. The stream tests turn on three separate
 * values: position, length and capacity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CLRClasses.h"

namespace nx {
namespace {

// ---------------------------------------------------------------------------
// Marshal
// ---------------------------------------------------------------------------

TEST(Marshal, TypedAccessorsAtUnalignedAddresses) {
  void* block = Marshal::AllocHGlobal(64);
  auto* p = static_cast<uint8_t*>(block) + 1;  // deliberately misaligned
  // The values are packed without overlap: bytes 0-1 hold the UInt16, 3-10 the Int64, 11-18 the
  // double, 19 the Int8, the pointer starts at 20 and the UInt32 takes 28-31. An accessor that
  // touched more bytes than its type has would therefore spoil a neighbour and fail a later read.
  Marshal::WriteInt64(p, 3, -1234567890123LL);
  Marshal::WriteDouble(p, 11, 2.5);
  Marshal::WriteUInt16(p, 0xBEEF);
  Marshal::WriteInt8(p, 19, -7);
  Marshal::WriteIntPtr(p, 20, block);
  Marshal::WriteUInt32(p, 28, 0xFFFFFFFFu);
  EXPECT_EQ(Marshal::ReadInt64(p, 3), -1234567890123LL);
  EXPECT_EQ(Marshal::ReadDouble(p, 11), 2.5);
  EXPECT_EQ(Marshal::ReadUInt16(p), 0xBEEF);
  EXPECT_EQ(Marshal::ReadInt8(p, 19), -7);
  // The same byte read without a sign: -7 is stored as 256 - 7 = 249, which is 0xF9.
  EXPECT_EQ(Marshal::ReadByte(p, 19), 0xF9);
  EXPECT_EQ(Marshal::ReadIntPtr(p, 20), block);
  // Four 0xFF bytes written as unsigned come back as -1 through the signed reader, so the bits
  // pass through unchanged.
  EXPECT_EQ(Marshal::ReadInt32(p, 28), -1);
  // Machine byte order (little endian on every supported target).
  EXPECT_EQ(Marshal::ReadByte(p, 0), 0xEF);
  // Reallocation may move the block, which leaves p pointing at the old address. The next read
  // therefore computes its address from the returned pointer, and the old contents must have come
  // along.
  block = Marshal::ReallocHGlobal(block, 4096);
  EXPECT_EQ(Marshal::ReadUInt16(static_cast<uint8_t*>(block) + 1), 0xBEEF);
  Marshal::FreeHGlobal(block);
}

TEST(Marshal, PtrToStringStopsAtZeroOrTakesExactLength) {
  const char bytes[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(Marshal::PtrToStringAnsi(bytes), "ab");
  // With an explicit length the zero at index 2 is ordinary data. The expected value also needs
  // its length of 4, because a std::string built from the bare literal would end at that zero.
  EXPECT_EQ(Marshal::PtrToStringAnsi(bytes, 4), std::string("ab\0c", 4));
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");
  const char16_t units[] = {u'x', 0, u'y', 0};
  EXPECT_EQ(Marshal::PtrToStringUni(units), u"x");
  // The length counts UTF-16 units, not bytes: 3 units cover x, the zero and y.
  EXPECT_EQ(Marshal::PtrToStringUni(units, 3), std::u16string(u"x\0y", 3));
}

// Because the returned address is that of the string itself, it is valid only while that string is
// alive and unmodified, and there is no separate block to free.
TEST(Marshal, StringToHGlobalHandsOutTheStringsOwnStorage) {
  const std::string s = "text";
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(s), s.c_str());
  const std::u16string w = u"text";
  EXPECT_EQ(Marshal::StringToHGlobalUni(w), w.c_str());
}

TEST(Marshal, CopyBetweenArrayAndAddress) {
  const TBytes src = {1, 2, 3, 4, 5};
  uint8_t dst[5] = {};
  // Start index 1 and length 3 take the values 2, 3, 4 into dst[0] to dst[2]; dst[3] keeps its
  // zero, which shows that the copy stops in time.
  Marshal::Copy(src, 1, dst, 3);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[2], 4);
  EXPECT_EQ(dst[3], 0);
  Marshal::Copy(src, 0, dst, 0);   // length 0 copies nothing
  Marshal::Copy(src, 0, dst, -3);  // nor does a negative one
  EXPECT_EQ(dst[0], 2);

  TBytes back(4, 0);
  // In this direction the index belongs to the destination array: dst begins with 2, 3, and these
  // two bytes land at back[2] and back[3].
  Marshal::Copy(dst, back, 2, 2);
  EXPECT_EQ(back, (TBytes{0, 0, 2, 3}));
  // The array side is checked against its size: 3 + 3 = 6 exceeds the 5 source bytes, and below 3
  // + 2 = 5 exceeds the 4 bytes of back. A negative start is refused too when there is something
  // to copy.
  EXPECT_THROW(Marshal::Copy(src, 3, dst, 3), ArgumentException);
  EXPECT_THROW(Marshal::Copy(dst, back, 3, 2), ArgumentException);
  EXPECT_THROW(Marshal::Copy(src, -1, dst, 1), ArgumentException);
}

struct TRefCounted {
  int32_t FRefCount = 1;
  int32_t AddRef() { return ++FRefCount; }
  int32_t Release() { return --FRefCount; }
};

TEST(Marshal, InterfaceReferenceCounting) {
  TRefCounted obj;
  // Asking for the interface takes a reference of its own, so the count goes from 1 to 2 and the
  // caller owes one Release. The explicit AddRef below brings 3, and two releases return it to the
  // creator's 1.
  TRefCounted* unk = Marshal::GetIUnknownForObject(&obj);
  EXPECT_EQ(unk, &obj);
  EXPECT_EQ(obj.FRefCount, 2);
  EXPECT_EQ(Marshal::AddRef(unk), 3);
  EXPECT_EQ(Marshal::Release(unk), 2);
  EXPECT_EQ(Marshal::Release(unk), 1);
}

// ---------------------------------------------------------------------------
// String builders
// ---------------------------------------------------------------------------

TEST(StringBuilder, SingleCharacterGrowthFromZeroCapacity) {
  AnsiStringBuilder sb(0);
  // When the text no longer fits, the new capacity is the old one plus the shortfall plus half the
  // old one, rounded down. One character at a time this gives 0+1+0=1, 1+1+0=2, 2+1+1=4, 4+1+2=7
  // and 7+1+3=11; repeated values are appends that still fit.
  const int32_t expected[] = {1, 2, 4, 4, 7, 7, 7, 11};
  for (int32_t cap : expected) {
    sb.Append('x');
    EXPECT_EQ(sb.Capacity(), cap) << "after " << sb.Length() << " characters";
  }
  EXPECT_EQ(sb.ToString(), "xxxxxxxx");
}

// One growth scenario: a builder of the given capacity is filled to length, then receives appended
// more characters in a single call.
struct TGrowthCase {
  const char* name;
  int32_t capacity;
  int32_t length;  // filled before the append
  int32_t appended;
  int32_t expectedCapacity;
};

class BuilderGrowth : public testing::TestWithParam<TGrowthCase> {};

TEST_P(BuilderGrowth, CapacityFollowsTheGrowthRule) {
  const TGrowthCase& c = GetParam();
  AnsiStringBuilder a(c.capacity);
  WideStringBuilder w(c.capacity);
  // The filling stays within the capacity, so it must not trigger growth. The ASSERT below ends
  // the test if it did, since the expected capacity is computed from the starting one.
  a.Append('a', c.length);
  w.Append(u'a', c.length);
  ASSERT_EQ(a.Capacity(), c.capacity);
  a.Append(std::string(static_cast<size_t>(c.appended), 'b'));
  w.Append(std::u16string(static_cast<size_t>(c.appended), u'b'));
  EXPECT_EQ(a.Capacity(), c.expectedCapacity);
  EXPECT_EQ(w.Capacity(), c.expectedCapacity);
  EXPECT_EQ(a.Length(), c.length + c.appended);
  EXPECT_EQ(a.ToString(), std::string(c.length, 'a') + std::string(c.appended, 'b'));
  // Fresh capacity is zero-filled.
  EXPECT_EQ(a.GetChar(a.Capacity() - 1), c.expectedCapacity > a.Length() ? '\0' : 'b');
}

// Traced for the first row: 8 + 5 = 13 characters exceed 10 by 3, so the capacity becomes 10 + 3 +
// 5 = 18. The second row needs exactly 10 and must not grow, and with capacity 0 there is no half
// to add, so 3 characters give 3.
INSTANTIATE_TEST_SUITE_P(Cases, BuilderGrowth,
                         testing::Values(TGrowthCase{"cap10_len8_plus5", 10, 8, 5, 18},
                                         TGrowthCase{"exact_fit_keeps_capacity", 10, 8, 2, 10},
                                         TGrowthCase{"empty_builder", 0, 0, 3, 3},
                                         TGrowthCase{"cap4_full_plus1", 4, 4, 1, 7}),
                         [](const testing::TestParamInfo<TGrowthCase>& i) {
                           // The name becomes part of the test name, which googletest limits to
                           // letters, digits and underscores, and it must be unique within the
                           // suite.
                           return std::string(i.param.name);
                         });

struct TReplaceCase {
  const char* name;
  const char* text;
  const char* oldValue;
  const char* newValue;
  const char* expected;
};

class BuilderReplace : public testing::TestWithParam<TReplaceCase> {};

TEST_P(BuilderReplace, AnsiAndWideAgree) {
  const TReplaceCase& c = GetParam();
  // The capacity of 0 is smaller than the text, as the 2 given to the wide builder is for these
  // rows; the constructor must still take the whole text.
  AnsiStringBuilder a(c.text, 0);
  a.Replace(c.oldValue, c.newValue);
  EXPECT_EQ(a.ToString(), c.expected);
  EXPECT_EQ(a.Length(), static_cast<int32_t>(std::string(c.expected).size()));

  // Widens byte by byte, which is correct only for ASCII. New rows in the table must therefore
  // stay within ASCII.
  auto widen = [](const char* s) { return std::u16string(s, s + std::string(s).size()); };
  WideStringBuilder w(widen(c.text), 2);
  w.Replace(widen(c.oldValue), widen(c.newValue));
  EXPECT_EQ(w.ToString(), widen(c.expected));
}

// The search continues behind the inserted text. Replacing aa by a in aaaa gives aaa, then the
// match at index 1 gives aa; starting again at index 0 would reduce it to a single a. The same
// rule lets a become aa without matching its own output forever.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderReplace,
    testing::Values(TReplaceCase{"shrink_rescans_after_shift", "aaaa", "aa", "a", "aa"},
                    TReplaceCase{"grow_never_rescans_inserted", "aa", "a", "aa", "aaaa"},
                    TReplaceCase{"same_length", "a-b-c", "-", "+", "a+b+c"},
                    TReplaceCase{"empty_old_value_changes_nothing", "abc", "", "x", "abc"},
                    TReplaceCase{"to_empty", "xaxbx", "x", "", "ab"},
                    TReplaceCase{"case_sensitive", "Aa", "a", "b", "Ab"},
                    TReplaceCase{"no_match", "abc", "abcd", "x", "abc"},
                    TReplaceCase{"match_at_end", "select :p", ":p", "?", "select ?"},
                    TReplaceCase{"longer_tail_moves", "x=1 AND y=2", "=", " <> ",
                                 "x <> 1 AND y <> 2"}),
    [](const testing::TestParamInfo<TReplaceCase>& i) { return std::string(i.param.name); });

TEST(StringBuilder, ReplaceGrowsByTheGrowthRule) {
  AnsiStringBuilder sb("ab", 2);  // full
  sb.Replace("a", "xyz");         // 2 more: 2 + 2 + 1
  EXPECT_EQ(sb.Capacity(), 5);
  EXPECT_EQ(sb.ToString(), "xyzb");
}

TEST(StringBuilder, AppendOverloads) {
  AnsiStringBuilder sb(4);
  sb.Append("select ");
  // For a string the overload takes a zero-based start and a count, so this skips the x and
  // appends from. The empty range in the next call adds nothing.
  sb.Append(std::string("xfrom"), 1, 4);
  sb.Append(std::string("ignored"), 0, 0);
  sb.Append(' ');
  sb.Append('*', 3);
  const char raw[] = {'t', 0, 'u'};
  // The cast selects the overload that takes an address, a byte offset and a byte count. Offset 1
  // skips the t, so a zero byte and the u are appended.
  sb.Append(static_cast<const void*>(raw), 1, 2);  // bytes, zero included
  AnsiStringBuilder other("!", 1);
  sb.Append(&other);
  // A null builder is accepted and appends nothing. The expected total is 7 + 4 + 1 + 3 + 2 + 1 =
  // 18 characters, given explicitly because of the zero inside.
  sb.Append(static_cast<const AnsiStringBuilder*>(nullptr));
  EXPECT_EQ(sb.ToString(), std::string("select from ***\0u!", 18));
  EXPECT_THROW(sb.Append(std::string("abc"), 2, 2), ArgumentException);
}

TEST(StringBuilder, AppendOfItselfDoublesTheText) {
  WideStringBuilder sb(u"ab", 2);
  // The builder is full, so the append must grow the very buffer it reads from, and the length to
  // copy must be the one before the call. Both the pointer and the reference overload are covered:
  // 2 characters become 4, then 8.
  sb.Append(&sb);
  sb.Append(sb);
  EXPECT_EQ(sb.ToString(), u"abababab");
}

TEST(StringBuilder, InsertShiftsTheTail) {
  WideStringBuilder sb(u"SELECT FROM t", 0);
  // Index 7 is the F of FROM, so the new text goes in front of it and the tail moves by 5. An
  // index equal to the length is valid and appends; one more than that raises, as does a negative
  // index.
  sb.Insert(7, u"a, b ");
  EXPECT_EQ(sb.ToString(), u"SELECT a, b FROM t");
  sb.Insert(sb.Length(), u";");
  sb.Insert(0, u"");
  EXPECT_EQ(sb.ToString(), u"SELECT a, b FROM t;");
  EXPECT_THROW(sb.Insert(sb.Length() + 1, u"x"), ArgumentException);
  EXPECT_THROW(sb.Insert(-1, u"x"), ArgumentException);
}

TEST(StringBuilder, GetCharAndLength) {
  AnsiStringBuilder sb("abc", 5);
  EXPECT_EQ(sb.Capacity(), 5);
  // Reading outside the capacity yields a zero character instead of an exception. Index 5 is the
  // first one past this buffer.
  EXPECT_EQ(sb.GetChar(-1), '\0');
  EXPECT_EQ(sb.GetChar(5), '\0');
  EXPECT_EQ(sb.GetChar(4), '\0');  // inside the capacity, never written
  EXPECT_EQ(sb.Chars(2), 'c');

  sb.SetLength(0);  // empties, the buffer keeps its characters
  EXPECT_EQ(sb.ToString(), "");
  EXPECT_EQ(sb.GetChar(1), 'b');
  sb.SetActualLength(2);  // uncovers what the buffer holds
  EXPECT_EQ(sb.ToString(), "ab");
  // Growing to 40 also uncovers the c that has been in the buffer since construction, although the
  // length was only 2 before the call. The other 37 characters are zeros from the fresh capacity.
  sb.SetActualLength(40);
  EXPECT_GE(sb.Capacity(), 40);
  EXPECT_EQ(sb.ToString(), std::string("abc") + std::string(37, '\0'));
  EXPECT_THROW(sb.SetActualLength(-1), ArgumentException);
}

// ---------------------------------------------------------------------------
// Buffer
// ---------------------------------------------------------------------------

TEST(Buffer, BlockCopyOverlapsLikeMemmove) {
  TBytes b = {0, 1, 2, 3, 4, 5, 6, 7};
  // The source bytes 0 to 4 overlap the target bytes 2 to 6. A plain ascending byte loop would
  // read bytes it had already overwritten and give 0, 1, 0, 1, 0, 1, 0, 7.
  Buffer::BlockCopy(b, 0, b, 2, 5);  // forward overlap
  EXPECT_EQ(b, (TBytes{0, 1, 0, 1, 2, 3, 4, 7}));
  Buffer::BlockCopy(b, 3, b, 0, 5);  // backward overlap
  EXPECT_EQ(b, (TBytes{1, 2, 3, 4, 7, 3, 4, 7}));
}

TEST(Buffer, OffsetsAndCountAreBytesWhateverTheElementType) {
  const TWideCharArray w = {u'A', u'B', u'C'};
  TBytes b(4, 0xEE);
  Buffer::BlockCopy(w, 2, b, 1, 3);  // 'B' low byte, 'B' high byte, 'C' low byte
  EXPECT_EQ(b, (TBytes{0xEE, 'B', 0, 'C'}));
  TWideCharArray w2(2, u'\0');
  // Byte offset 1 is the second byte of unit 0, so with little-endian storage 0x43 ends up as
  // 0x4300. In the same way, byte 3 written below is the high byte of unit 1.
  Buffer::BlockCopy(b, 3, w2, 1, 1);  // 'C' into the high byte of the first unit
  EXPECT_EQ(w2[0], char16_t(0x4300));
  EXPECT_EQ(Buffer::GetByte(w, 4), 'C');
  Buffer::SetByte(w2, 3, 0x12);
  EXPECT_EQ(w2[1], char16_t(0x1200));

  uint8_t raw[4] = {9, 8, 7, 6};
  Buffer::BlockCopy(raw, 1, b, 0, 2);
  EXPECT_EQ(b[0], 8);
  // Overlap is handled for plain addresses as well: 9, 8, 7 move up by one, so the last byte is 7.
  // An ascending loop would have smeared the 9 over it.
  Buffer::BlockCopy(raw, 0, raw, 1, 3);
  EXPECT_EQ(raw[3], 7);
}

TEST(Buffer, PlainAddressesTakeNegativeOffsets) {
  uint8_t raw[4] = {1, 2, 3, 4};
  TBytes b(2, 0);
  // A raw address carries no size, so there is nothing to check its offset against, and raw + 2 -
  // 2 is simply the start of the block. The caller has to keep the range inside the real memory.
  Buffer::BlockCopy(raw + 2, -2, b, 0, 2);  // an address inside a larger block
  EXPECT_EQ(b, (TBytes{1, 2}));
  Buffer::BlockCopy(b, 0, raw + 4, -2, 2);
  EXPECT_EQ(raw[2], 1);
  EXPECT_THROW(Buffer::BlockCopy(b, -1, raw, 0, 1), ArgumentException);  // arrays still checked
}

TEST(Buffer, RangesOutsideArraysRaise) {
  TBytes b(4);
  const TBytes src(4);
  EXPECT_THROW(Buffer::BlockCopy(src, 2, b, 0, 3), ArgumentException);
  EXPECT_THROW(Buffer::BlockCopy(src, 0, b, 3, 2), ArgumentException);
  EXPECT_THROW(Buffer::BlockCopy(src, -1, b, 0, 1), ArgumentException);
  // With a count of 0 even offsets of 9 into arrays of 4 bytes are accepted, unlike the calls
  // above, where 2 + 3 and 3 + 2 both exceed 4.
  EXPECT_NO_THROW(Buffer::BlockCopy(src, 9, b, 9, 0));  // nothing to copy
  EXPECT_THROW(Buffer::GetByte(b, 4), ArgumentException);
  EXPECT_THROW(Buffer::SetByte(b, -1, 0), ArgumentException);
}

// ---------------------------------------------------------------------------
// MemoryStream
// ---------------------------------------------------------------------------

struct TSeekCase {
  // One seek on a stream of capacity 10. Origin 0 counts from the start, 1 from the current
  // position and 2 back from the end of the capacity.
  const char* name;
  int32_t start;
  int32_t offset;
  int32_t origin;
  int32_t expected;
};

class MemoryStreamSeek : public testing::TestWithParam<TSeekCase> {};

TEST_P(MemoryStreamSeek, ClampsToTheCapacity) {
  const TSeekCase& c = GetParam();
  MemoryStream ms(10);
  ms.SetPosition(c.start);
  EXPECT_EQ(ms.Seek(c.offset, c.origin), c.expected);
  EXPECT_EQ(ms.Position(), c.expected);
}

// From the end the offset is subtracted: 10 - 2 = 8, while 10 + 3 = 13 is clamped to 10. Results
// below zero become 0, and an origin other than these three leaves the position where it was.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryStreamSeek,
                         testing::Values(TSeekCase{"from_end_of_capacity", 0, 2, 2, 8},
                                         TSeekCase{"negative_clamps_to_zero", 3, -5, 0, 0},
                                         TSeekCase{"past_capacity_clamps", 0, 20, 0, 10},
                                         TSeekCase{"relative", 3, 4, 1, 7},
                                         TSeekCase{"relative_below_zero", 3, -4, 1, 0},
                                         TSeekCase{"from_end_negative_offset", 0, -3, 2, 10},
                                         TSeekCase{"unknown_origin_keeps_position", 6, 1, 7, 6}),
                         [](const testing::TestParamInfo<TSeekCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(MemoryStream, ReadIsBoundedByTheLengthNotTheCapacity) {
  MemoryStream ms(4);
  TBytes buf(10, 0xAA);
  EXPECT_EQ(ms.Read(buf, 0, 10), 0);  // capacity 4, length 0: nothing to read
  EXPECT_EQ(ms.Position(), 0);

  const TBytes data = {1, 2, 3, 4, 5, 6};
  ms.Write(data, 0, 6);
  // The write left the capacity at max(6, 4 + 2) = 6. Shortening the length to 3 hides bytes 4, 5,
  // 6 from readers without shrinking the array.
  ms.SetLength(3);  // shrink: capacity and bytes stay, but are not readable
  ms.SetPosition(0);
  // Index 2 plus the requested 10 would pass the end of buf, yet the call succeeds, because only
  // the 3 bytes really available have to fit.
  EXPECT_EQ(ms.Read(buf, 2, 10), 3);  // fewer at the end
  EXPECT_EQ(buf, (TBytes{0xAA, 0xAA, 1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(ms.Read(buf, 0, 10), 0);
  EXPECT_EQ(ms.Position(), 3);
  // At the end a block read reports 0 bytes, whereas ReadByte raises and leaves the position
  // alone.
  EXPECT_THROW(ms.ReadByte(), ArgumentException);
  EXPECT_EQ(ms.Position(), 3);

  // Counted back from the capacity of 6, this gives position 4, beyond the length of 3. Seek does
  // not extend the length, so there is still nothing to read.
  ms.Seek(2, 2);  // beyond the length, inside the capacity
  uint8_t raw[4] = {};
  EXPECT_EQ(ms.Read(raw, 0, 4), 0);
  EXPECT_THROW(ms.ReadByte(), ArgumentException);
}

TEST(MemoryStream, ReadAndReadByteAdvance) {
  MemoryStream ms(0);
  const uint8_t data[] = {10, 20, 30, 40};
  ms.Write(data, 1, 3);
  ms.SetPosition(0);
  EXPECT_EQ(ms.ReadByte(), 20);
  uint8_t raw[8] = {};
  EXPECT_EQ(ms.Read(raw, 1, 8), 2);
  EXPECT_EQ(raw[1], 30);
  EXPECT_EQ(raw[2], 40);
  EXPECT_EQ(ms.Read(raw, 0, 0), 0);
  ms.SetPosition(0);
  TBytes small(1);
  // Here three bytes are available but the array holds one, so the read raises instead of
  // returning a shortened result.
  EXPECT_THROW(ms.Read(small, 0, 3), ArgumentException);  // three bytes do not fit
}

TEST(MemoryStream, WriteGrowsByHalfOrToWhatIsNeeded) {
  MemoryStream ms(4);
  ms.SetPosition(4);  // extends the length to 4
  EXPECT_EQ(ms.Length(), 4);
  // The byte needs 5, and half of 4 added to 4 gives 6, so the larger value wins. The next write
  // needs 5 + 20 = 25, where half growth would reach only 9.
  ms.WriteByte(0x7F);
  EXPECT_EQ(ms.Capacity(), 6);
  EXPECT_EQ(ms.Length(), 5);
  const TBytes big(20, 1);
  ms.Write(big, 0, 20);
  EXPECT_EQ(ms.Capacity(), 25);  // max(25, 6 + 3)
  EXPECT_EQ(ms.Length(), 25);
  EXPECT_EQ(ms.GetBuffer()[4], 0x7F);
  EXPECT_EQ(ms.GetBuffer()[0], 0);  // the gap before the write is zero
}

TEST(MemoryStream, WriteBelowTheLengthKeepsIt) {
  MemoryStream ms(8);
  const TBytes data = {1, 2, 3, 4, 5};
  ms.Write(data, 0, 5);
  ms.SetPosition(1);
  // Overwrites bytes 1 and 2 in the middle, giving 1, 1, 2, 4, 5. The position ends at 3, below
  // the length, so the length stays 5.
  ms.Write(data, 0, 2);
  EXPECT_EQ(ms.Length(), 5);
  EXPECT_EQ(ms.Position(), 3);
  ms.SetPosition(0);
  TBytes out(5);
  EXPECT_EQ(ms.Read(out, 0, 5), 5);
  EXPECT_EQ(out, (TBytes{1, 1, 2, 4, 5}));
  EXPECT_THROW(ms.Write(data, 3, 3), ArgumentException);
  ms.Write(data, 0, 0);
  ms.Write(data, 0, -1);
  EXPECT_EQ(ms.Length(), 5);
}

TEST(MemoryStream, WriteFromItsOwnBufferSurvivesGrowth) {
  MemoryStream ms(4);
  const TBytes data = {1, 2, 3, 4};
  ms.Write(data, 0, 4);
  // The source address points into the array that the write must replace, since 4 + 4 exceeds the
  // capacity. The old bytes have to remain readable until they have been copied.
  ms.Write(ms.GetBuffer().data(), 0, 4);  // grows while copying from itself
  EXPECT_EQ(ms.ToArray(), (TBytes{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(MemoryStream, ToArrayStopsAtThePosition) {
  MemoryStream ms(16);
  const TBytes data = {1, 2, 3, 4, 5};
  ms.Write(data, 0, 5);
  // The result covers the bytes from 0 up to the position, not up to the length. After writing,
  // moving the position back therefore cuts the result without changing the stream's content.
  ms.Seek(2, 0);
  EXPECT_EQ(ms.ToArray(), (TBytes{1, 2}));
  EXPECT_EQ(ms.Length(), 5);
}

TEST(MemoryStream, CloseReleasesTheArrayAndStaysUsable) {
  MemoryStream ms(8);
  const TBytes data = {1, 2, 3};
  ms.Write(data, 0, 3);
  // Only the array goes; length and position keep their values. Reads and ToArray must therefore
  // be limited by what the array holds as well, or they would run past an empty one.
  ms.Close();
  EXPECT_EQ(ms.Capacity(), 0);
  EXPECT_EQ(ms.Length(), 3);
  EXPECT_EQ(ms.Position(), 3);
  EXPECT_TRUE(ms.ToArray().empty());
  ms.SetPosition(0);
  TBytes out(3);
  EXPECT_EQ(ms.Read(out, 0, 3), 0);
  ms.Write(data, 0, 2);  // inside the old length: the array is made again
  EXPECT_GE(ms.Capacity(), 2);
  EXPECT_EQ(ms.ToArray(), (TBytes{1, 2}));
}

// Bytes of an earlier, longer content must not come back as content when the
// length grows again: the packet buffer is reused for every packet.
TEST(MemoryStream, ALongerLengthUncoversZerosNotOldContent) {
  const TBytes secret = {9, 9, 9, 9, 9, 9, 9, 9};
  struct TCase {
    const char* name;
    // The lambdas in the table capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*reuse)(MemoryStream&);
    TBytes expected;  // the content from 0 after the reuse
  };
  const TCase cases[] = {
      {"set_length", [](MemoryStream& ms) { ms.SetLength(6); }, {1, 2, 0, 0, 0, 0}},
      {"set_position", [](MemoryStream& ms) { ms.SetPosition(5); }, {1, 2, 0, 0, 0}},
      {"write_after_seek_past_length",
       [](MemoryStream& ms) {
         // Seek moves the position to 4 while the length stays 2. The write then stretches the
         // length to 5, and the skipped bytes 2 and 3 must become zeros.
         ms.Seek(4, 0);
         ms.WriteByte(7);
       },
       {1, 2, 0, 0, 7}},
  };
  for (const TCase& c : cases) {
    MemoryStream ms(8);
    ms.Write(secret, 0, 8);
    // Resetting the length leaves the earlier 9s in the array. After the two-byte write the length
    // is 2 and the bytes behind it are stale, so each way of lengthening the content must clear
    // what it uncovers.
    ms.SetLength(0);
    ms.SetPosition(0);
    ms.Write(TBytes{1, 2}, 0, 2);
    c.reuse(ms);
    ASSERT_EQ(ms.Length(), static_cast<int32_t>(c.expected.size())) << c.name;
    ms.SetPosition(0);
    TBytes out(c.expected.size());
    EXPECT_EQ(ms.Read(out, 0, ms.Length()), ms.Length()) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }

  // ToArray up to a position past the length gives zeros there.
  MemoryStream ms(8);
  ms.Write(secret, 0, 8);
  ms.SetLength(2);
  // Position 4 lies past the length of 2, so ToArray returns two real bytes and two zeros in place
  // of the stored 9s.
  ms.Seek(4, 0);
  EXPECT_EQ(ms.ToArray(), (TBytes{9, 9, 0, 0}));
}

TEST(MemoryStream, GrowthAfterCloseCoversTheWholeLength) {
  MemoryStream ms(8);
  ms.Write(TBytes{1, 2, 3, 4, 5}, 0, 5);
  ms.Close();
  ms.SetPosition(1);
  // The write itself needs only 2 bytes, but the length kept by Close is still 5. The new array
  // has to cover that length, or a later read of 5 bytes would run past it.
  ms.WriteByte(7);  // inside the kept length 5
  EXPECT_GE(ms.Capacity(), ms.Length());
  EXPECT_GE(static_cast<int32_t>(ms.GetBuffer().size()), ms.Length());
  ms.SetPosition(0);
  TBytes out(5, 0xAA);
  EXPECT_EQ(ms.Read(out, 0, 5), 5);  // all of the length, released bytes as zeros
  EXPECT_EQ(out, (TBytes{0, 7, 0, 0, 0}));
}

TEST(MemoryStream, NegativePositionReadsAndWritesNothing) {
  MemoryStream ms(4);
  // A negative position is accepted here and makes later block reads and writes do nothing, while
  // ReadByte raises. A negative length is refused outright.
  ms.SetPosition(-2);
  const TBytes data = {1};
  ms.Write(data, 0, 1);
  TBytes out(1);
  EXPECT_EQ(ms.Read(out, 0, 1), 0);
  EXPECT_EQ(ms.Length(), 0);
  EXPECT_THROW(ms.ReadByte(), ArgumentException);
  EXPECT_THROW(ms.SetLength(-1), ArgumentException);
}

}  // namespace
}  // namespace nx
