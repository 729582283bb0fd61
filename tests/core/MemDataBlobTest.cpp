/*
 * Checks how blob content behaves as a chain of pieces: reading, writing, cutting and repacking
 * it, converting line ends and encodings, and undoing changes. Small helpers build a blob from
 * chosen chunks and list how full its pieces are, so a test can compare both the bytes and the
 * layout that holds them. Above the pieces sit counted objects: a blob refers to a content object,
 * and clones or a saved rollback state may refer to one too, which is why reference counts are
 * checked along the way. Text tests depend on the shared ANSI code page, which has to be set
 * before their 8-bit text is built. Refused calls are compared by their full message text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataTestUtil.h"

namespace nx {
namespace {

using namespace memdata_test;

// Goes through AsBytes, so it returns whichever content the blob currently shows: while the
// rollback view is on, that is the saved one.
std::string Content(TBlob& blob) {
  const TBytes b = blob.AsBytes();
  return std::string(b.begin(), b.end());
}

// Emptied pieces count too and appear as 0, so a test can tell a piece that was cut to nothing
// from one that was unlinked.
std::vector<int32_t> PieceUsed(const TBlob& blob) {
  std::vector<int32_t> used;
  for (PPieceHeader p = blob.FirstPiece(); p; p = p->Next) used.push_back(p->Used);
  return used;
}

// A blob whose pieces hold the given chunks (bytes of 8-bit or UTF-16 text).
TRefPtr<TBlob> BlobOf(const std::vector<std::string>& chunks, bool unicode = false) {
  auto blob = NewShared<TBlob>(unicode);
  uint32_t pos = 0;
  for (const std::string& c : chunks) {
    // pos is the number of bytes written so far, so each write is an append. A small chunk gets a
    // piece of exactly its own size with no spare room, and the next chunk therefore opens a new
    // piece. The layouts expected further down rest on this.
    blob->Write(pos, static_cast<uint32_t>(c.size()), c.data());
    pos += static_cast<uint32_t>(c.size());
  }
  return blob;
}

// Counts two bytes per UTF-16 unit in the machine's byte order, without a terminator: u"ab" gives
// 4 bytes, and a surrogate pair also gives 4.
std::string Bytes16(std::u16string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size());
}

// Switches the ANSI code page for one test.
class TCodePageScope {
 public:
  // FOld is initialized before the body runs, so it holds the page in force before the switch. The
  // destructor puts it back even when an ASSERT leaves the test early.
  explicit TCodePageScope(uint32_t cp) : FOld(GetACP()) { SetACP(cp); }
  ~TCodePageScope() { SetACP(FOld); }

 private:
  uint32_t FOld;
};

// ---------------------------------------------------------------------------
// Shared objects
// ---------------------------------------------------------------------------

class TProbe : public TSharedObject {
 public:
  // The counter belongs to the test and must outlive the probe, because the destructor writes to
  // it.
  explicit TProbe(int* destroyed) : FDestroyed(destroyed) {}
  ~TProbe() override { ++*FDestroyed; }
  // Sets the count directly, with no release, so that a live object can be put into the state of a
  // count of 0.
  void SetCount(int32_t c) { FRefCount = c; }

 private:
  int* FDestroyed;
};

// Counted, but not a TSharedObject. Release only decrements and never deletes, so an instance can
// live on the stack, and Count shows whether references were given back.
class TPlainRefCounted : public TRefCounted {
 public:
  void AddRef() override { ++Count; }
  void Release() override { --Count; }
  int Count = 1;
};

TEST(SharedObject, CountsAndFree) {
  int destroyed = 0;
  auto* obj = new TProbe(&destroyed);
  EXPECT_EQ(obj->RefCount(), 1);
  // A new object already holds one reference: AddRef makes 2, and Free drops back to 1 without
  // destroying anything.
  obj->AddRef();
  obj->Free();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(obj->GCHandle(), nullptr);
  // The handle is null until it is first asked for; from then on GCHandle returns it as well.
  EXPECT_EQ(obj->GetGCHandle(), obj);
  EXPECT_EQ(obj->GCHandle(), obj);
  // With a count of 0, both Free and CheckValid must refuse the object, and Free must do so
  // without running the destructor.
  obj->SetCount(0);
  EXPECT_EQ(AssertionOf([&] { obj->Free(); }),
            "TSharedObject.Free RefCount = 0 (Orvo/Common/Source/MemData, line 10018)");
  EXPECT_EQ(ErrorOf([&] { obj->CheckValid(); }), "Invalid SharedObject");
  EXPECT_EQ(destroyed, 0);
  // The count has to be 1 again before the last Release; that release then takes it to 0 and
  // destroys the probe.
  obj->SetCount(1);
  obj->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedObject, TravelsInsideAVariant) {
  int destroyed = 0;
  auto* obj = new TProbe(&destroyed);
  {
    // ToVariant takes over the caller's reference instead of adding one, so the count stays 1 and
    // the test must not release obj itself.
    Variant v = TSharedObject::ToVariant(obj);  // the reference goes to v
    EXPECT_EQ(v.VarType(), varByRef);
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(TSharedObject::FromVariant(v), obj);
    EXPECT_EQ(obj->RefCount(), 1);
    // Copying the variant adds a reference. Both variants end with this block, taking the count
    // from 2 to 0.
    Variant copy = v;
    EXPECT_EQ(obj->RefCount(), 2);
  }
  EXPECT_EQ(destroyed, 1);

  // An unassigned variant, a Null and a variant with a null object all give nullptr, while a
  // variant of another type, such as an integer, fails an assertion.
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::FromObject(nullptr)), nullptr);
  EXPECT_EQ(TSharedObject::ToVariant(nullptr).AsObject(), nullptr);
  EXPECT_EQ(AssertionOf([] { TSharedObject::FromVariant(Variant(int32_t{5})); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 10046)");
  // Declared outside the block so that v gives its reference back first; a final Count of 1 shows
  // that the refused conversion kept none.
  TPlainRefCounted plain;
  {
    Variant v = Variant::FromObject(&plain);
    EXPECT_EQ(ErrorOf([&] { TSharedObject::FromVariant(v); }), "Invalid SharedObject");
  }
  EXPECT_EQ(plain.Count, 1);
}

TEST(SharedObject, VariantObjectReleasesItsValue) {
  auto holder = NewShared<TVariantObject>();
  auto blob = NewShared<TBlob>();
  // The variant adds its own reference to the one held by the test, hence 2. Destroying the holder
  // must drop the variant's share only.
  holder->SetValue(Variant::FromObject(blob.Get()));
  EXPECT_EQ(blob->RefCount(), 2);
  holder.Reset();
  EXPECT_EQ(blob->RefCount(), 1);
}

// ---------------------------------------------------------------------------
// Content: read, write, truncate
// ---------------------------------------------------------------------------

TEST(BlobData, NullAndEmptyStates) {
  auto blob = NewShared<TBlob>();
  EXPECT_TRUE(blob->IsNull());
  EXPECT_TRUE(blob->IsEmpty());
  // A write of no bytes still ends the null state: the blob is then empty but not null, and Clear
  // makes it null again.
  blob->Write(0, 0, "");
  EXPECT_TRUE(blob->IsEmpty());
  EXPECT_FALSE(blob->IsNull());
  blob->Clear();
  EXPECT_TRUE(blob->IsNull());

  blob->SetAsAnsiString("abcdef");
  // Cutting to 0 drops the whole chain, unlike a cut to a larger size, which leaves emptied pieces
  // linked.
  blob->Truncate(0);
  EXPECT_EQ(blob->FirstPiece(), nullptr);
  EXPECT_FALSE(blob->IsNull());  // truncation keeps the null state
}

TEST(BlobData, ReadRanges) {
  auto blob = BlobOf({"abc", "de", "fgh"});
  struct TCase {
    uint32_t pos, count;
    std::string out;
  };
  // A count of 0 means "up to the end", and a count that is too large is clipped. Reading at the
  // end (8) or past it (9) returns 0 bytes and raises no error. The case {2, 3} crosses a border:
  // "c" comes from the first piece and "de" from the second.
  const TCase cases[] = {{0, 0, "abcdefgh"}, {2, 0, "cdefgh"}, {2, 3, "cde"}, {4, 100, "efgh"},
                         {8, 0, ""},         {8, 5, ""},       {9, 1, ""},    {3, 2, "de"}};
  for (const TCase& c : cases) {
    char buf[16] = {};
    const uint32_t n = blob->Read(c.pos, c.count, buf);
    EXPECT_EQ(std::string(buf, n), c.out) << c.pos << "," << c.count;
  }
}

TEST(BlobData, WritesOverwriteInPlaceAndAppendPieces) {
  auto blob = NewShared<TBlob>();
  blob->SetPieceSize(4);
  blob->SetLargePieceSize(8);
  blob->Write(0, 5, "abcde");
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{5}));
  // Overwrites the last bytes, then appends a piece of the write's count.
  blob->Write(3, 4, "XYZW");
  EXPECT_EQ(Content(*blob), "abcXYZW");
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{5, 2}));
  // Two of the four bytes replaced "de" and only two went into the new piece, yet it was sized for
  // the whole count of 4, so two bytes stay spare.
  EXPECT_EQ(blob->FirstPiece()->Next->Size, 4);
  // The spare room of the last piece is filled first.
  blob->Write(7, 2, "12");
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{5, 4}));
  // A position beyond the end appends; a long write takes pieces of the
  // larger piece size.
  blob->Write(100, 20, "01234567890123456789");
  // Position 100 is taken as the end, 9, so no gap appears. The 20 bytes are then split at the
  // larger piece size into 8, 8 and 4.
  EXPECT_EQ(Content(*blob), "abcXYZW1201234567890123456789");
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{5, 4, 8, 8, 4}));
  EXPECT_EQ(blob->LargePieceSize(), 8);
  // The larger size cannot be set below the normal piece size: asking for 2 gives 4.
  blob->SetLargePieceSize(2);
  EXPECT_EQ(blob->LargePieceSize(), 4);
}

TEST(BlobData, TruncatedPiecesAreFilledInPlace) {
  auto blob = BlobOf({"abcd", "efgh", "ijkl"});
  // Keeps 4 bytes of the first piece and 2 of the second; the third stays linked with nothing in
  // it.
  blob->Truncate(6);
  EXPECT_EQ(Content(*blob), "abcdef");
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{4, 2, 0}));
  // Two bytes fill the second piece and the other two go to the emptied third one, so no new piece
  // is needed.
  blob->Write(6, 4, "WXYZ");
  EXPECT_EQ(Content(*blob), "abcdefWXYZ");
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{4, 4, 2}));
  blob->Truncate(4);
  // The cut leaves pieces of 4, 0 and 0 bytes; Compress removes the empty ones.
  blob->Compress();
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{4}));
  blob->SetSize(7);
  // Growth is filled with zero bytes. The explicit length 7 is needed, since a string built from
  // the literal alone would stop at the first zero.
  EXPECT_EQ(Content(*blob), std::string("abcd\0\0\0", 7));
  blob->SetSize(2);
  EXPECT_EQ(Content(*blob), "ab");
}

TEST(BlobData, WriteIntoSpareRoomBeforeLaterContent) {
  // After a line-end conversion a piece may keep spare room while the next
  // one holds content: a write there overwrites the following content.
  auto data = NewShared<TNxBlobData>();
  data->SetPieceSize(8);
  const std::string text = "a\nb\nc\nd";
  data->Write(0, static_cast<uint32_t>(text.size()), text.data());
  data->AddCRString();
  // These two checks establish the layout the test is about, with spare room followed by more
  // content. They are ASSERTs because the steps below would prove nothing, or follow a null
  // pointer, without it. The text grows from 7 to 10 bytes, more than one piece of 8 can hold.
  ASSERT_GE(data->FirstPiece()->Size - data->FirstPiece()->Used, 1);
  ASSERT_NE(Val(data->FirstPiece()->Next), nullptr);
  const uint32_t size = data->GetSize();
  // The first piece's Used is also the position of the next piece's first byte. That byte must
  // change; using the spare room instead would insert a byte and make the content longer.
  data->Write(data->FirstPiece()->Used, 1, "#");
  EXPECT_EQ(data->GetSize(), size);
  std::string out(size, ' ');
  data->Read(0, 0, out.data());
  std::string expected = "a\r\nb\r\nc\r\nd";
  expected[static_cast<size_t>(data->FirstPiece()->Used)] = '#';
  EXPECT_EQ(out, expected);
}

TEST(BlobData, Defrag) {
  struct TCase {
    std::vector<std::string> chunks;
    int32_t minSize;
    std::vector<int32_t> pieces;
  };
  // A minimum of 0 joins everything into one piece, and a negative one leaves the layout alone.
  // With 5, four pieces of 3 are repacked as 5, 5 and 2, the last holding the rest. Pieces that
  // already reach the minimum stay: 3 is enough for 2, and in the fifth case the piece of 7 is
  // kept while 2 and 3 are joined to 5.
  const TCase cases[] = {
      {{"abc", "def", "ghi", "jkl"}, 0, {12}},
      {{"abc", "def", "ghi", "jkl"}, 5, {5, 5, 2}},
      {{"abc", "def", "ghi", "jkl"}, 2, {3, 3, 3, 3}},
      {{"abc", "def", "ghi", "jkl"}, 100, {12}},
      {{"abcdefg", "hi", "jkl"}, 5, {7, 5}},
      {{"abc"}, 0, {3}},
      {{"abc", "def"}, -1, {3, 3}},
  };
  for (const TCase& c : cases) {
    auto blob = BlobOf(c.chunks);
    std::string all;
    for (const auto& s : c.chunks) all += s;
    blob->Defrag(c.minSize);
    EXPECT_EQ(Content(*blob), all) << c.minSize;
    EXPECT_EQ(PieceUsed(*blob), c.pieces) << all << " " << c.minSize;
  }
  // Empty pieces go even when nothing else moves.
  auto blob = BlobOf({"abc", "def", "ghi"});
  // Leaves pieces of 3, 0 and 0 bytes; the first already satisfies the minimum of 1.
  blob->Truncate(3);
  blob->Defrag(1);
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{3}));
}

TEST(BlobData, PiecePrimitives) {
  auto data = NewShared<TNxBlobData>();
  PPieceHeader piece;
  EXPECT_EQ(AssertionOf([&] { TNxBlobData::AllocPiece(piece, 0); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 11034)");
  // A fresh piece belongs to no content object, shown by Blob being 0. Appending stamps it with
  // the owner's tag, and DeletePiece checks that tag, so another object cannot unlink it.
  TNxBlobData::AllocPiece(piece, 10);
  EXPECT_EQ(piece->Blob, 0);
  data->AppendPiece(piece);
  EXPECT_NE(piece->Blob, 0);
  EXPECT_EQ(piece->Blob, data->Tag());
  auto other = NewShared<TNxBlobData>();
  EXPECT_EQ(AssertionOf([&] { other->DeletePiece(piece); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 11098)");
  std::memcpy(PieceData(piece), "hello", 5);
  piece->Used = 5;
  // Shrinking cuts Used from 5 to 3 along with the room. The chain must still start with whatever
  // piece points to after the call.
  data->ReallocPiece(piece, 3);
  EXPECT_EQ(data->FirstPiece(), piece);
  EXPECT_EQ(piece->Used, 3);
  // DeletePiece only unlinks the piece and clears its owner. The memory stays valid, so Blob can
  // still be read, until FreePiece releases it.
  data->DeletePiece(piece);
  EXPECT_EQ(data->FirstPiece(), nullptr);
  EXPECT_EQ(piece->Blob, 0);
  data->FreePiece(piece);
}

// ---------------------------------------------------------------------------
// Rollback and clones
// ---------------------------------------------------------------------------

TEST(Blob, RollbackCommitAndCancel) {
  struct TCase {
    const char* name;
    bool commit;
    const char* after;
  };
  const TCase cases[] = {{"cancel", false, "old"}, {"commit", true, "new!"}};
  for (const TCase& c : cases) {
    auto blob = BlobOf({"old"});
    // Enabling saves nothing by itself; the first change afterwards makes the saved copy, so
    // CanRollback is false until then.
    blob->EnableRollback();
    EXPECT_FALSE(blob->CanRollback());
    blob->Write(0, 3, "new");
    EXPECT_TRUE(blob->CanRollback());
    blob->Write(3, 1, "!");  // the first saved content stays
    EXPECT_EQ(Content(*blob), "new!");
    // Only switches which content is shown. Both versions stay, so switching back brings the new
    // text again.
    blob->SetUseRollback(true);
    EXPECT_EQ(Content(*blob), "old");
    blob->SetUseRollback(false);
    EXPECT_EQ(Content(*blob), "new!");
    if (c.commit)
      blob->Commit();
    else
      blob->Cancel();
    EXPECT_FALSE(blob->CanRollback()) << c.name;
    EXPECT_EQ(Content(*blob), c.after) << c.name;
    // Commit and Cancel both end the saved state but leave the mode on, so a later change can be
    // undone as well.
    EXPECT_TRUE(blob->RollbackEnabled());
  }
}

TEST(Blob, RollbackNeedsCachedMode) {
  auto blob = BlobOf({"abc"});
  EXPECT_EQ(ErrorOf([&] { blob->SaveToRollback(); }), "Blob must be in cached mode");
  blob->EnableRollback();
  // Any content change would do here: it creates the saved state that the next line shows.
  blob->Truncate(1);
  blob->SetUseRollback(true);
  auto other = NewShared<TNxBlobData>();
  EXPECT_EQ(AssertionOf([&] { blob->SetData(other.Get()); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 11417)");
  // While the rollback is shown, SetData fails on that check. The view must be switched back for
  // the null argument to reach its own check.
  blob->SetUseRollback(false);
  EXPECT_EQ(AssertionOf([&] { blob->SetData(nullptr); }),
            "Assertion failure (Orvo/Common/Source/MemData, line 11418)");
  // Destroyed while showing the rollback: nothing leaks or is freed twice.
  blob->SetUseRollback(true);
}

TEST(Blob, Clones) {
  auto blob = NewShared<TCompressedBlob>(true);
  blob->SetAsWideString(u"abc");
  // Without sharing, the clone starts null and takes over only the encoding. Its class is plain
  // TBlob, although the source is a TCompressedBlob.
  auto empty = blob->Clone(false, false);
  EXPECT_TRUE(empty->IsNull());
  EXPECT_TRUE(empty->IsUnicode());
  EXPECT_EQ(&empty->ClassType(), &TBlob::StaticClass());

  auto shared = blob->Clone(false, true);
  EXPECT_EQ(shared->GetData(), blob->GetData());
  EXPECT_EQ(blob->GetData()->RefCount(), 2);
  // The count is in bytes, so 2 replaces a single UTF-16 unit. The change shows in both blobs
  // because they refer to one content object.
  shared->Write(0, 2, u"X");
  EXPECT_EQ(blob->AsWideString(), u"Xbc");

  blob->EnableRollback();
  // The write changes the current content object and puts the old text into a separate one. That
  // is why the sharing clone also reads "Ybc", while a clone taken from the rollback reads "Xbc".
  blob->Write(0, 2, u"Y");
  auto fromRollback = blob->Clone(true, false);
  EXPECT_EQ(fromRollback->AsWideString(), u"Xbc");
  EXPECT_FALSE(blob->UseRollback());
  EXPECT_EQ(blob->AsWideString(), u"Ybc");
  EXPECT_EQ(shared->AsWideString(), u"Ybc");  // still the same content object
  // The clone sharing the old content keeps it after the commit.
  blob->Commit();
  EXPECT_EQ(fromRollback->AsWideString(), u"Xbc");
  // The commit dropped the blob's own reference to the old content, leaving the clone as its only
  // owner.
  EXPECT_EQ(fromRollback->GetData()->RefCount(), 1);
}

// ---------------------------------------------------------------------------
// Line ends
// ---------------------------------------------------------------------------

TEST(Blob, LineEnds) {
  struct TCase {
    const char* name;
    std::vector<std::string> chunks;
    bool add;
    std::string out;
  };
  // Adding puts a CR before each LF that has none, and removing drops a CR only directly before an
  // LF. Whether the last unit was a CR must be remembered from one piece to the next. In "x\r",
  // "\ny\r", "\r\n" the first CR goes because an LF opens the next piece; of the two CRs after y,
  // the first is followed by a CR and stays, and the second goes, giving "x\ny\r\n".
  const TCase cases[] = {
      {"lf becomes pair", {"a\nb"}, true, "a\r\nb"},
      {"pair stays", {"\r\n"}, true, "\r\n"},
      {"pair across pieces", {"x\r", "\ny"}, true, "x\r\ny"},
      {"lf after lf", {"\n\n"}, true, "\r\n\r\n"},
      {"last cr becomes pair", {"a\r"}, true, "a\r\n"},
      {"lone cr inside", {"a\rb"}, true, "a\rb"},
      {"empty", {}, true, ""},
      {"pair becomes lf", {"a\r\nb"}, false, "a\nb"},
      {"lone cr kept", {"\r\n\r"}, false, "\n\r"},
      {"remove across pieces", {"x\r", "\ny\r", "\r\n"}, false, "x\ny\r\n"},
      {"lf alone kept", {"\n"}, false, "\n"},
  };
  for (const TCase& c : cases) {
    auto blob = BlobOf(c.chunks);
    if (c.add)
      blob->AddCR();
    else
      blob->RemoveCR();
    EXPECT_EQ(Content(*blob), c.out) << c.name;

    // The same over UTF-16 units; a last CR stays single there.
    std::vector<std::string> wide;
    // Widens char by char, which is right only for ASCII, so the chunks in the table must stay
    // ASCII.
    for (const auto& s : c.chunks) wide.push_back(Bytes16(std::u16string(s.begin(), s.end())));
    auto wblob = BlobOf(wide, true);
    if (c.add)
      wblob->AddCR();
    else
      wblob->RemoveCR();
    std::string out = c.out;
    // The differing result is chosen by the case's name, so renaming that case means changing this
    // string too.
    if (std::string(c.name) == "last cr becomes pair") out = "a\r";
    EXPECT_EQ(wblob->AsWideString(), std::u16string(out.begin(), out.end())) << c.name;
  }
}

TEST(Blob, LineEndOutputPieces) {
  auto blob = NewShared<TBlob>();
  blob->SetPieceSize(10);
  const std::string text(30, '\n');
  blob->Write(0, 30, text.data());
  blob->AddCR();
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "\r\n";
  EXPECT_EQ(Content(*blob), expected);
  // Full pieces keep no room for another pair.
  for (PPieceHeader p = blob->FirstPiece(); p; p = p->Next) {
    // Pieces made by the conversion need the owner's tag like appended ones, since DeletePiece
    // refuses a piece with another tag.
    EXPECT_EQ(p->Blob, blob->GetData()->Tag());
    if (p->Next) {
      // A pair takes 2 bytes, so a piece followed by another may have at most 1 byte left. The
      // last piece is exempt, as the text may simply end there.
      EXPECT_LT(p->Size - p->Used, 2);
    }
  }
  blob->RemoveCR();
  EXPECT_EQ(Content(*blob), text);
  for (PPieceHeader p = blob->FirstPiece(); p; p = p->Next) EXPECT_LE(p->Size, 10);
}

// ---------------------------------------------------------------------------
// Text accessors, sizes and positions across encodings
// ---------------------------------------------------------------------------

TEST(Blob, TextAccessors) {
  TCodePageScope cp(CP_UTF8);
  auto blob = NewShared<TBlob>();
  // An 8-bit blob stores the text in the ANSI code page; in UTF-8 the accented letter takes two
  // bytes, 3 in all.
  blob->SetAsWideString(u"h\u00e9");
  EXPECT_EQ(Content(*blob), "h\xc3\xa9");
  EXPECT_EQ(blob->AsWideString(), u"h\u00e9");
  EXPECT_EQ(blob->AsAnsiString(), "h\xc3\xa9");

  // Switching the flag converts the stored bytes too: two characters now take 4 bytes, and
  // switching back later turns 6 bytes into 3.
  blob->SetIsUnicode(true);
  EXPECT_EQ(blob->Size(), 4u);
  EXPECT_EQ(blob->AsAnsiString(), "h\xc3\xa9");
  blob->SetAsAnsiString("abc");
  EXPECT_EQ(blob->Size(), 6u);
  blob->SetIsUnicode(false);
  EXPECT_EQ(Content(*blob), "abc");

  auto empty = NewShared<TBlob>();
  // With no content there is nothing to convert, and the switch must not end the null state.
  empty->SetIsUnicode(true);
  EXPECT_TRUE(empty->IsUnicode());
  EXPECT_TRUE(empty->IsNull());
}

TEST(Blob, SizesAndPositionsAcrossEncodings) {
  struct TCase {
    const char* name;
    uint32_t codePage;
    std::vector<std::u16string> text;  // pieces of the content
    uint32_t sizeAnsi;
    // (position in the 8-bit form, UTF-16 byte offset); -1: invalid position
    std::vector<std::pair<uint32_t, int64_t>> toAnsi;
    // (UTF-16 byte offset, position in the 8-bit form); -1: invalid position
    std::vector<std::pair<uint32_t, int64_t>> toUni;
  };
  // In the first case the characters take 1, 2, 3, 4 and 1 bytes in UTF-8 (11) and 2, 2, 2, 4 and
  // 2 in UTF-16 (12), so 8-bit position 6 lies at UTF-16 offset 6 and position 11 at 12. Positions
  // inside a character, between two surrogates or past the end are invalid. A single-byte page
  // simply doubles or halves: 7 gives 14 even beyond the end, and 3 gives 1.
  const TCase cases[] = {
      {"utf8",
       CP_UTF8,
       {u"a\u00e9", u"\u20ac\U0001F600b"},
       11,
       {{0, 0}, {1, 2}, {3, 4}, {6, 6}, {10, 10}, {11, 12}, {2, -1}, {8, -1}, {12, -1}},
       {{0, 0}, {2, 1}, {4, 3}, {6, 6}, {10, 10}, {12, 11}, {8, -1}, {14, -1}}},
      {"cp932",
       932,
       {u"a\u3042", u"b"},
       4,
       {{1, 2}, {3, 4}, {4, 6}, {2, -1}, {5, -1}},
       {{2, 1}, {4, 3}, {6, 4}, {3, -1}, {8, -1}}},
      {"cp1252",
       1252,
       {u"a\u00e9", u"b"},
       3,
       {{1, 2}, {2, 4}, {3, 6}, {7, 14}},
       {{2, 1}, {3, 1}, {6, 3}, {40, 20}}},
  };
  for (const TCase& c : cases) {
    // Must come before the chunks are built, because UnicodeToAnsi uses the active page, and must
    // last through the translations, which use it as well.
    TCodePageScope cp(c.codePage);
    std::vector<std::string> wideChunks, ansiChunks;
    for (const auto& t : c.text) {
      wideChunks.push_back(Bytes16(t));
      ansiChunks.push_back(UnicodeToAnsi(t));
    }
    auto wide = BlobOf(wideChunks, true);
    auto ansi = BlobOf(ansiChunks, false);
    EXPECT_EQ(wide->GetSizeAnsi(), c.sizeAnsi) << c.name;
    EXPECT_EQ(ansi->GetSizeUni(), wide->Size()) << c.name;
    // The init capture below copies pos, since a lambda could not capture a structured binding
    // before C++20.
    for (auto [pos, expected] : c.toAnsi) {
      if (expected < 0)
        EXPECT_EQ(ErrorOf([&, at = pos] { wide->TranslatePositionToAnsi(at); }), "Invalid BLOB position")
            << c.name << " " << pos;
      else
        EXPECT_EQ(wide->TranslatePositionToAnsi(pos), expected) << c.name << " " << pos;
    }
    for (auto [pos, expected] : c.toUni) {
      if (expected < 0)
        EXPECT_EQ(ErrorOf([&, at = pos] { ansi->TranslatePositionToUni(at); }), "Invalid BLOB position")
            << c.name << " " << pos;
      else
        EXPECT_EQ(ansi->TranslatePositionToUni(pos), expected) << c.name << " " << pos;
    }
    // Each direction belongs to one kind of content.
    EXPECT_EQ(AssertionOf([&] { ansi->GetSizeAnsi(); }),
              "Assertion failure (Orvo/Common/Source/MemData, line 11515)");
    EXPECT_EQ(AssertionOf([&] { wide->GetSizeUni(); }),
              "Assertion failure (Orvo/Common/Source/MemData, line 11521)");
    EXPECT_EQ(AssertionOf([&] { ansi->TranslatePositionToAnsi(1); }),
              "Assertion failure (Orvo/Common/Source/MemData, line 11503)");
    EXPECT_EQ(AssertionOf([&] { wide->TranslatePositionToUni(1); }),
              "Assertion failure (Orvo/Common/Source/MemData, line 11509)");
  }
}

// The same content cut into pieces of any size, a character or a surrogate
// pair split between two of them, has the sizes and positions of the
// content in one piece.
TEST(Blob, SizesAndPositionsDoNotDependOnThePieces) {
  auto cut = [](const std::string& bytes, size_t size) {
    std::vector<std::string> chunks;
    // substr shortens the last chunk by itself. A size of 0 would never end the loop.
    for (size_t i = 0; i < bytes.size(); i += size) chunks.push_back(bytes.substr(i, size));
    return chunks;
  };
  // The result of a translation, or -1 for an invalid position.
  auto translate = [](auto&& f) -> int64_t {
    // Turns a refusal into a value, so that invalid positions can be compared like valid ones. The
    // 64-bit result keeps -1 apart from every 32-bit position.
    try {
      return f();
    } catch (const Exception&) {
      return -1;
    }
  };
  {
    // "a😀bé" in two-byte pieces: 8 bytes of UTF-8.
    TCodePageScope cp(CP_UTF8);
    // Pieces of two bytes put the two halves of the surrogate pair into different pieces. 8-bit
    // position 5 follows "a" (1 byte) and the emoji (4), which take 2 + 4 = 6 bytes in UTF-16.
    auto wide = BlobOf(cut(Bytes16(u"a\U0001F600b\u00e9"), 2), true);
    EXPECT_EQ(wide->GetSizeAnsi(), 8u);
    EXPECT_EQ(wide->TranslatePositionToAnsi(5), 6u);
    EXPECT_EQ(wide->TranslatePositionToAnsi(8), 10u);
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of \x80.
    auto ansi = BlobOf(cut("a\xF0\x9F\x98\x80" "b\xC3\xA9", 2), false);
    EXPECT_EQ(ansi->GetSizeUni(), 10u);
    EXPECT_EQ(ansi->TranslatePositionToUni(6), 5u);
  }
  const std::pair<uint32_t, std::u16string> texts[] = {
      {CP_UTF8, u"a\U0001F600b\u00e9\u20ac\U0001F601\U0001F602c"},
      {932, u"a\u3042b\u30a2\u65e5c"},
      {936, u"\u4e2dx\u6587\u4e2d"},
      {54936, u"\u4e2d\U0001F600a\u20ac\U0001F601"},
  };
  for (const auto& [codePage, text] : texts) {
    TCodePageScope cp(codePage);
    const std::string wideBytes = Bytes16(text);
    const std::string ansiBytes = UnicodeToAnsi(text);
    // The one-piece blobs are the reference. Their sizes are asserted against the plain strings
    // first, since all comparisons below depend on them.
    auto wholeWide = BlobOf({wideBytes}, true);
    auto wholeAnsi = BlobOf({ansiBytes}, false);
    ASSERT_EQ(wholeWide->GetSizeAnsi(), ansiBytes.size()) << codePage;
    ASSERT_EQ(wholeAnsi->GetSizeUni(), wideBytes.size()) << codePage;
    // Odd sizes also cut through single UTF-16 units, not just through characters.
    for (size_t size = 1; size <= 7; ++size) {
      SCOPED_TRACE("code page " + std::to_string(codePage) + ", pieces of " + std::to_string(size));
      auto wide = BlobOf(cut(wideBytes, size), true);
      auto ansi = BlobOf(cut(ansiBytes, size), false);
      EXPECT_EQ(wide->GetSizeAnsi(), wholeWide->GetSizeAnsi());
      EXPECT_EQ(ansi->GetSizeUni(), wholeAnsi->GetSizeUni());
      // Runs one past the end, so that the end itself and the first position beyond it are
      // compared too; the UTF-16 loop goes one whole unit past.
      for (uint32_t pos = 0; pos <= ansiBytes.size() + 1; ++pos)
        EXPECT_EQ(translate([&] { return wide->TranslatePositionToAnsi(pos); }),
                  translate([&] { return wholeWide->TranslatePositionToAnsi(pos); }))
            << "8-bit position " << pos;
      for (uint32_t pos = 0; pos <= wideBytes.size() + 2; ++pos)
        EXPECT_EQ(translate([&] { return ansi->TranslatePositionToUni(pos); }),
                  translate([&] { return wholeAnsi->TranslatePositionToUni(pos); }))
            << "UTF-16 position " << pos;
    }
  }
}

// ---------------------------------------------------------------------------
// Streams, files and copies
// ---------------------------------------------------------------------------

TEST(Blob, StreamsAndFiles) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
  TMemoryStream in;
  in.Write(text.data(), static_cast<int32_t>(text.size()));
  auto blob = NewShared<TBlob>();
  blob->SetPieceSize(300);
  blob->SetLargePieceSize(300);
  // The stream still stands at its end after the Write, yet all 1000 bytes arrive, so loading
  // starts from the beginning.
  blob->LoadFromStream(in);
  EXPECT_EQ(Content(*blob), text);
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int32_t>{300, 300, 300, 100}));

  TMemoryStream out;
  // Old bytes that saving must replace: the size afterwards is 1000, not 1005.
  out.Write("stale", 5);
  blob->SaveToStream(out);
  EXPECT_EQ(out.GetSize(), 1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), 1000), text);

  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/blobtestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/content.bin";
  blob->SaveToFile(file);
  auto loaded = NewShared<TBlob>();
  loaded->LoadFromFile(file);
  EXPECT_EQ(Content(*loaded), text);
  TMemoryStream none;
  // Loading an empty stream discards the earlier content and leaves the blob null.
  loaded->LoadFromStream(none);
  EXPECT_TRUE(loaded->IsNull());
  // The file goes first because rmdir removes only an empty directory. Its absence then serves the
  // last check, that opening a missing file throws.
  std::remove(file.c_str());
  rmdir(dir);
  EXPECT_THROW(loaded->LoadFromFile(file), EFOpenError);
}

TEST(Blob, Assign) {
  std::string big(200000, 'x');
  // A single differing byte far inside the content, so that blocks copied twice or in the wrong
  // order would show.
  big[70000] = 'y';
  auto source = BlobOf({big}, true);
  auto dest = BlobOf({"old"});
  dest->Assign(*source);
  EXPECT_TRUE(dest->IsUnicode());
  EXPECT_EQ(Content(*dest), big);
  // Assigning a blob to itself keeps its content.
  dest->Assign(*dest);
  EXPECT_EQ(Content(*dest), big);
}

}  // namespace
}  // namespace nx
