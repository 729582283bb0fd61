// The in-memory cursor: column descriptions in the framework's types and
// the current row's values in the framework's layouts.
#include <algorithm>
#include <cstring>

#include "core/MemData_Slots.h"
#include "core/NxFunctions.h"
#include "dbx/dbexp.h"
#include "mysql/client/MyCall.h"
#include "platform/FMTBcd.h"

namespace nx {

namespace {

// Handed to AssertFailed as the position of the failure, one value for each direction of the type
// mapping, so a report tells which of the two switches met the unknown code.
constexpr int ToDataTypeLine = 2383;
constexpr int FromDataTypeLine = 2508;
// The largest value the store's getters write for a heap text: 65535 UTF-16
// units and a terminator.
constexpr size_t MaxHeapValue = 2 * 65536 + 8;

// Being noreturn, this can end the default branch of ToDataType and FromDataType without a return
// value there.
[[noreturn]] void UnknownDataType(int32_t Code, int Line) {
  AssertFailed(Format(SUnknownDataType, Code), SDbexpUnit, Line);
}

// Copies Text with its terminator; at most Limit units, the terminator
// included, when Limit is above 0.
void CopyText(const std::u16string& Text, char16_t* Dest, int32_t Limit) {
  if (Dest == nullptr) return;
  // With a Limit of 5 at most 4 units are copied and the fifth holds the terminator. With a Limit
  // of 0 the whole text is copied, so Dest must have room for size() + 1 units.
  size_t count = Text.size();
  if (Limit > 0) count = std::min(count, static_cast<size_t>(Limit - 1));
  std::memcpy(Dest, Text.data(), count * sizeof(char16_t));
  Dest[count] = u'\0';
}

// The longest prefix of at most Count bytes of an ANSI text that ends at a
// character boundary.
size_t AnsiCut(const uint8_t* Text, size_t Length, size_t Count) {
  // Besides answering the simple case, this keeps Text[Count] below a read inside the text.
  if (Count >= Length) return Length;
  // A UTF-8 continuation byte has the bits 10xxxxxx, so a cut in front of one would split a
  // character. For the bytes 61 E2 82 AC and a Count of 3 the loop steps back over AC and 82 and
  // stops at E2: the result is 1, the letter alone.
  if (GetACP() == CP_UTF8)
    while (Count > 0 && (Text[Count] & 0xC0) == 0x80) --Count;
  return Count;
}

// The same for UTF-16 units: never between the two halves of a pair.
size_t WideCut(const char16_t* Text, size_t Length, size_t Count) {
  if (Count >= Length) return Length;
  // For the pair D83D DE00 and a Count of 1, the unit at the cut is a low half and the one before
  // it a high half, so the result is 0. An unpaired half does not move the cut.
  if (Count > 0 && Text[Count] >= 0xDC00 && Text[Count] <= 0xDFFF && Text[Count - 1] >= 0xD800 &&
      Text[Count - 1] <= 0xDBFF)
    --Count;
  return Count;
}

// Copies a number's slot of Count bytes: the usual sizes without a call.
inline void CopySlot(void* Value, const uint8_t* Slot, size_t Count) {
  // Each case has a constant size, which a compiler can turn into a plain load and store; memcpy
  // also asks no alignment of the slot or of the caller's buffer.
  switch (Count) {
    case 2:
      std::memcpy(Value, Slot, 2);
      break;
    case 4:
      std::memcpy(Value, Slot, 4);
      break;
    case 8:
      std::memcpy(Value, Slot, 8);
      break;
    default:
      std::memcpy(Value, Slot, Count);
      break;
  }
}

// Precision and scale of an object column: its number of attributes; of an
// array: its size, at most 100.
int16_t ObjectMeasure(const TFieldDesc& Field) {
  // A column whose object type is not set measures 0. An array of 250 elements gives 100, one of
  // 30 gives 30; an object's attribute count is not capped.
  const TObjectType* type = Field.ObjectType();
  if (type == nullptr) return 0;
  return static_cast<int16_t>(Field.DataType() == dcObject ? type->AttributeCount()
                                                           : std::min(type->Size(), 100));
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and the record set
// ---------------------------------------------------------------------------

TMemSQLCursor::TMemSQLCursor(int32_t AIdeVer) : TNxSQLObject(TNxSQLObjectType::otCursor, AIdeVer) {}

// The body runs before the members are destroyed, so the record set the cursor owns is still there
// to take its row buffer back. A record set given through SetData must likewise still exist at
// this point if the cursor holds a buffer of it.
TMemSQLCursor::~TMemSQLCursor() {
  FreeRecBuf();
}

// The other methods work through FRecordSet, while FOwnedRecordSet only holds the ownership.
// AddField and Open use FRecordSet without a check, so Init or SetData has to come first.
void TMemSQLCursor::Init() {
  FOwnedRecordSet = CreateRecordSet();
  FRecordSet = FOwnedRecordSet.get();
  FNativeRecordSet = true;
}

std::unique_ptr<TMemData> TMemSQLCursor::CreateRecordSet() {
  auto recordSet = std::make_unique<TMemData>();
  recordSet->SetAutoInitFields(false);
  return recordSet;
}

// Leaves the cursor without a row, without cached columns and without a buffer; a second call does
// no harm. FOnRow is cleared first so that ReadValue and the blob getters answer null instead of
// reaching for the buffer. std::exchange empties FRecBuf before the call, so the same buffer
// cannot be given back twice.
void TMemSQLCursor::FreeRecBuf() {
  FOnRow = false;
  ForgetColumns();
  if (FRecBuf != nullptr && FRecordSet != nullptr)
    FRecordSet->FreeRecBuf(std::exchange(FRecBuf, nullptr));
  // Covers a cursor whose record set is null, where the branch above is skipped.
  FRecBuf = nullptr;
}

// A buffer from an earlier opening is given back before the new one is allocated. Afterwards the
// cursor stands before its first row: FOnRow stays false until next or NextRecord fetches one.
void TMemSQLCursor::Open() {
  FRecordSet->Open();
  FreeRecBuf();
  FRecBuf = FRecordSet->AllocRecBuf();
}

// Puts the cursor on a record set of the caller's, which is not owned here and must outlive its
// use by the cursor. Null is accepted and leaves the cursor without a row buffer. Passing the set
// already in use keeps its ownership as it is and only renews the buffer.
void TMemSQLCursor::SetData(TMemData* RecordSet) {
  // Must come before FRecordSet changes: the buffer has to go back to the set that allocated it,
  // and the reset below may destroy that set.
  FreeRecBuf();
  if (RecordSet != FRecordSet) {
    FOwnedRecordSet.reset();
    FNativeRecordSet = false;
    FRecordSet = RecordSet;
  }
  if (FRecordSet != nullptr) FRecBuf = FRecordSet->AllocRecBuf();
}

// A failure is returned as a result code and its text kept for getErrorMessage. GetError takes
// only the Exception type, so any other std::exception is wrapped in one first.
TDBXResult TMemSQLCursor::Close() {
  try {
    if (FRecordSet != nullptr) FRecordSet->Close();
    FreeRecBuf();
    return DBXERR_NONE;
  } catch (const Exception& E) {
    return GetError(E);
  } catch (const std::exception& E) {
    return GetError(Exception(E.what()));
  }
}

// The text stays until the next failure replaces it; a later successful call does not clear it.
TDBXResult TMemSQLCursor::GetError(const Exception& E) {
  FErrorMsg = AnsiToUnicode(E.Message());
  return DBXERR_VENDORERROR;
}

// Builds a descriptor from a name, a data type code and a length, then leaves numbering and slot
// size to the other overload. The name is stored twice, so ColumnNameOf gives the same text
// whichever of the two it picks. A Length of 0 or less leaves the descriptor's own length
// untouched.
void TMemSQLCursor::AddField(const std::u16string& Name, uint16_t DataType, int32_t Length) {
  std::unique_ptr<TFieldDesc> field = FRecordSet->CreateFieldDesc();
  field->SetName(Name);
  field->SetActualName(Name);
  field->SetDataType(DataType);
  if (Length > 0) field->SetLength(static_cast<uint16_t>(Length));
  AddField(std::move(field));
}

// Field numbers start at 1 and follow the order of the calls: with two fields present the new one
// gets number 3, which is also the ColumnNumber that Field accepts for it.
void TMemSQLCursor::AddField(std::unique_ptr<TFieldDesc> Field) {
  ForgetColumns();
  // The slot is what the record store gives the code and length, so that a
  // text holds its whole length with the store's length and terminator.
  Field->SetFieldNo(static_cast<uint16_t>(FRecordSet->Fields().Count() + 1));
  // Data type and length must be set by now, since the slot size is computed from both.
  Field->SetSize(FRecordSet->MetaClass().GetBufferSize(Field->DataType(), Field->Length()));
  // release ends the ownership of the unique_ptr, so from here on the descriptor is in the hands
  // of the field list.
  FRecordSet->Fields().Add(Field.release());
}

// Column numbers start at 1, the list's indexes at 0: column 1 is fields[0]. A number outside 1 to
// Count fails the assertion.
TFieldDesc& TMemSQLCursor::Field(int32_t ColumnNumber) const {
  TFieldDescs& fields = FRecordSet->Fields();
  NX_ASSERT(ColumnNumber >= 1 && ColumnNumber <= fields.Count(), SDbexpUnit);
  return *fields[ColumnNumber - 1];
}

// Reads from the row buffer without asking FOnRow, so it also works on a row that is still being
// built with InitRecord and SetFieldValue.
Variant TMemSQLCursor::GetFieldValue(int32_t ColumnNumber) {
  Variant value;
  FRecordSet->GetFieldAsVariant(&Field(ColumnNumber), FRecBuf, value);
  return value;
}

void TMemSQLCursor::SetFieldValue(int32_t ColumnNumber, const Variant& Value) {
  FRecordSet->PutFieldAsVariant(&Field(ColumnNumber), FRecBuf, Value);
}

// Begins a new row in the buffer that Open or SetData allocated. The order for adding a row is
// InitRecord, SetFieldValue for its columns, then AppendRecord. Complex fields are created right
// after the buffer is initialised, before SetFieldValue can address them.
void TMemSQLCursor::InitRecord() {
  FRecordSet->InitRecord(FRecBuf);
  if (FRecordSet->HasComplexFields()) FRecordSet->CreateComplexFields(FRecBuf, true);
}

void TMemSQLCursor::AppendRecord() {
  FRecordSet->AppendRecord(FRecBuf);
}

void TMemSQLCursor::UpdateRecord() {
  FRecordSet->UpdateRecord(FRecBuf);
}

// Only moves to the position before the first row; NextRecord or next has to follow before there
// are values to read.
void TMemSQLCursor::FirstRecord() {
  FOnRow = false;
  FRecordSet->SetToBegin();
}

// The same step as next, but for callers that want a bool: exceptions from the record set pass
// through instead of becoming a result code. Eof after the fetch means that there was no further
// row.
bool TMemSQLCursor::NextRecord() {
  FRecordSet->GetNextRecord(FRecBuf);
  FOnRow = !FRecordSet->Eof();
  return FOnRow;
}

// ---------------------------------------------------------------------------
// Reference counting
// ---------------------------------------------------------------------------

int32_t TMemSQLCursor::AddRef() {
  // fetch_add returns the count before the addition, hence the + 1.
  return FRefCount.fetch_add(1) + 1;
}

// Takes one reference off and returns what is left; the last one closes the cursor but does not
// delete it. The loop keeps the count from going below 0: a call at 0 returns 0 and does not close
// again. When another thread changes the count in between, compare_exchange_weak reloads it and
// the test for 0 is repeated.
int32_t TMemSQLCursor::Release() {
  int32_t count = FRefCount.load();
  do {
    if (count == 0) return 0;
  } while (!FRefCount.compare_exchange_weak(count, count - 1));
  // count still holds the value before the subtraction: from 2 the result is 1, from 1 the cursor
  // is closed and the result is 0.
  if (count - 1 == 0) Close();
  return count - 1;
}

// ---------------------------------------------------------------------------
// Type mappings
// ---------------------------------------------------------------------------

uint16_t TMemSQLCursor::ToDataType(uint16_t DBXType, uint16_t DBXSubType) {
  // Several framework types share one code, so FromDataType does not lead back to the same type:
  // dbxSingle becomes dcDouble, which is reported as dbxDouble. The subtype matters only for ANSI
  // strings, blobs and doubles.
  switch (DBXType) {
    case dbxAnsiString:
      return DBXSubType == dbxstWide ? dcWideText : dcAnsiText;
    case dbxWideString:
      return dcWideText;
    case dbxDate:
      return dcDate;
    case dbxBlob:
      return DBXSubType == dbxstMemo ? dcMemo : DBXSubType == dbxstWide ? dcWideMemo : dcBlob;
    case dbxBoolean:
      return dcBoolean;
    case dbxInt16:
    case dbxUInt16:
    case dbxUInt8:
      return dcInt16;
    case dbxInt32:
    case dbxUInt32:
      return dcInt32;
    case dbxDouble:
      return DBXSubType == dbxstMoney ? dcMoney : dcDouble;
    case dbxSingle:
      return dcDouble;
    case dbxBcd:
    case dbxCurrency:
      return dcFmtBcd;
    case dbxBytes:
      return dcFixedBytes;
    case dbxTime:
      return dcTime;
    case dbxDateTime:
    case dbxTimeStamp:
      return dcDateTime;
    case dbxVarBytes:
      return dcVarBytes;
    case dbxCursor:
      return dcCursor;
    case dbxInt64:
      return dcInt64;
    case dbxAdt:
      return dcObject;
    case dbxArray:
      return dcArray;
    case dbxRef:
      return dcReference;
    case dbxTable:
      return dcNestedTable;
    case dbxInt8:
      return dcInt8;
    case dbxVariant:
      return dcVariant;
    default:
      UnknownDataType(DBXType, ToDataTypeLine);
  }
}

// Tells the framework which type a column has. GetColLength, ColumnInfo and ReadValue must agree
// with the answer: a type changed here without them would give a buffer of one size and a value of
// another.
uint16_t TMemSQLCursor::FromDataType(uint16_t DataType, uint16_t& SubType) {
  // Cleared first, since most branches set no subtype and the caller's variable may be
  // uninitialised, as in ColumnInfo.
  SubType = 0;
  // For these IDE versions the one-byte integers are reported as dbxInt16 and singles as
  // dbxDouble; ReadValue widens a single under the same test.
  const bool v110 = IsIdeVer110or120(IdeVer());
  switch (DataType) {
    case dcAnsiText:
    case dcAnsiTextRef:
      return dbxAnsiString;
    case dcWideText:
    case dcWideTextRef:
      SubType = dbxstWide;
      return dbxWideString;
    case dcInt8:
      return v110 ? dbxInt16 : dbxInt8;
    case dcInt16:
    case dcUInt16:
      return dbxInt16;
    case dcInt32:
      return dbxInt32;
    case dcInt64:
      // Without large integers a 64-bit column is announced as currency, which the framework reads
      // as a TBcd; ReadValue and DeliverSlot convert the value to match.
      return FEnableLargeint ? dbxInt64 : dbxCurrency;
    case dcUInt8:
      return v110 ? dbxInt16 : dbxUInt8;
    case dcUInt32:
      return dbxUInt32;
    case dcSingle:
      return v110 ? dbxDouble : dbxSingle;
    case dcDouble:
      return dbxDouble;
    case dcMoney:
      SubType = dbxstMoney;
      return dbxDouble;
    case dcCurrency:
      return dbxCurrency;
    case dcFmtBcd:
      return dbxBcd;
    case dcDate:
      return dbxDate;
    case dcTime:
      return dbxTime;
    case dcDateTime:
      return dbxTimeStamp;
    case dcBoolean:
      return dbxBoolean;
    case dcFixedBytes:
      return dbxBytes;
    case dcVarBytes:
    case dcVarBytesRef:
      return dbxVarBytes;
    case dcBlob:
      SubType = dbxstBinary;
      return dbxBlob;
    case dcMemo:
      SubType = dbxstMemo;
      return dbxBlob;
    case dcWideMemo:
      SubType = dbxstWide;
      return dbxBlob;
    case dcVariant:
      return dbxVariant;
    case dcObject:
      return dbxAdt;
    case dcReference:
      return dbxRef;
    case dcArray:
      return dbxArray;
    case dcNestedTable:
      return dbxTable;
    case dcCursor:
      return dbxCursor;
    default:
      UnknownDataType(DataType, FromDataTypeLine);
  }
}

uint16_t TMemSQLCursor::FromDataType(const TFieldDesc& Field, uint16_t& SubType) {
  // Adds what the data type code alone cannot tell: a fixed ANSI text gets the subtype dbxstFixed.
  // A fixed wide text keeps dbxstWide.
  const uint16_t type = FromDataType(Field.DataType(), SubType);
  if ((Field.DataType() == dcAnsiText || Field.DataType() == dcAnsiTextRef) && Field.Fixed())
    SubType = dbxstFixed;
  return type;
}

// ---------------------------------------------------------------------------
// Length, precision, scale
// ---------------------------------------------------------------------------

int32_t TMemSQLCursor::GetColLength(const TFieldDesc& Field) {
  // The length reported to the framework, from which ColumnInfo also derives the room for texts
  // and bytes. Texts count their terminator: a length of 20 is reported as 21.
  const int32_t length = Field.Length();
  switch (Field.DataType()) {
    case dcAnsiText:
    case dcAnsiTextRef:
      return length + 1 >= 32767 ? 32767 : length + 1;
    case dcWideText:
    case dcWideTextRef:
      // Counted in UTF-16 units, not bytes. The cap joins without a step: 32763 gives 32764, 32764
      // gives 32765, and so does anything longer.
      return length + 3 >= 32767 ? 32765 : length + 1;
    case dcInt8:
    case dcUInt8:
      return 2;
    case dcSingle:
      return IsIdeVer110or120(IdeVer()) ? 8 : 4;
    case dcDate:
    case dcTime:
      return 4;
    case dcDateTime:
      return 16;
    case dcFixedBytes:
    case dcVarBytes:
    case dcVarBytesRef:
      return length;
    case dcObject:
      return 0;
    default:
      // A column inside another one reports its declared length, a column of its own the size of
      // its slot.
      return Field.ParentField() != nullptr ? length : Field.Size();
  }
}

int16_t TMemSQLCursor::GetColPrecision(const TFieldDesc& Field) {
  const int32_t length = Field.Length();
  switch (Field.DataType()) {
    case dcInt64:
      // With no length given, 19 is the number of decimal digits of the largest signed 64-bit
      // integer.
      return static_cast<int16_t>(length == 0 ? 19 : length);
    case dcDouble:
      return static_cast<int16_t>(length == 0 ? 38 : length);
    case dcFmtBcd:
      // Capped at 32 digits: 30 stays 30, while 33 and 38 both become 32. NormalizeBcd is given
      // this figure as the precision.
      return static_cast<int16_t>(length < 33 ? length : 32);
    case dcObject:
    case dcArray:
      return ObjectMeasure(Field);
    default:
      return static_cast<int16_t>(length < 32767 ? length : 32767);
  }
}

int16_t TMemSQLCursor::GetColScale(const TFieldDesc& Field) {
  const int32_t scale = Field.Scale();
  switch (Field.DataType()) {
    case dcAnsiText:
    case dcDouble:
      // A scale above 64 is reported as 0, so 129 gives 0 while 64 stays.
      return static_cast<int16_t>(scale <= 64 ? scale : 0);
    case dcMoney:
      return 4;
    case dcObject:
    case dcArray:
      return ObjectMeasure(Field);
    default:
      return static_cast<int16_t>(scale);
  }
}

// ---------------------------------------------------------------------------
// Column description
// ---------------------------------------------------------------------------

TDBXResult TMemSQLCursor::SetOption(int32_t /*eOption*/, int64_t /*Value*/) {
  // Options are accepted and ignored, so a caller sees success for any of them.
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::GetOption(int32_t eOption, void* Value, int32_t MaxLength,
                                    int32_t& /*Length*/) {
  // Only the object type name is answered; for other options the buffer stays as it was and the
  // result is still DBXERR_NONE.
  if (eOption != eCurObjectTypeName || Value == nullptr) return DBXERR_NONE;
  uint16_t column;
  // Value serves both ways: its first two bytes bring the column number in, and the name is
  // written behind them. memcpy reads the number without asking alignment of the caller's buffer.
  std::memcpy(&column, Value, sizeof column);
  // Checked here because Field would fail its assertion on such a number; an unknown column simply
  // gets no name.
  if (column < 1 || column > FRecordSet->Fields().Count()) return DBXERR_NONE;
  const TFieldDesc& field = Field(column);
  if ((field.DataType() == dcObject || field.DataType() == dcArray) && field.ObjectType()) {
    auto* name = reinterpret_cast<char16_t*>(static_cast<uint8_t*>(Value) + sizeof column);
    // MaxLength counts bytes and includes the two of the column number: 66 leaves 64 bytes, 32
    // units, so at most 31 characters and the terminator.
    CopyText(field.ObjectType()->Name(), name, MaxLength > 2 ? (MaxLength - 2) / 2 : 0);
  }
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getColumnCount(int16_t& ColumnCount) {
  ColumnCount = static_cast<int16_t>(FRecordSet->Fields().Count());
  return DBXERR_NONE;
}

namespace {

// Elements of an array go by their actual name, other columns by Name. getColumnName and
// getColumnNameLength both ask here, so the length belongs to the name that is copied.
const std::u16string& ColumnNameOf(const TFieldDesc& Field) {
  const TFieldDesc* parent = Field.ParentField();
  return parent != nullptr && parent->DataType() == dcArray ? Field.ActualName() : Field.Name();
}

}  // namespace

TDBXResult TMemSQLCursor::getColumnName(int32_t ColumnNumber, char16_t* ColumnName) {
  CopyText(ColumnNameOf(Field(ColumnNumber)), ColumnName, MaxColumnNameUnits);
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getColumnNameLength(int32_t ColumnNumber, int16_t& Length) {
  // The same cap as in getColumnName, less the terminator, so a long name is reported with the
  // length it has after the cut.
  const size_t length = ColumnNameOf(Field(ColumnNumber)).size();
  Length = static_cast<int16_t>(std::min<size_t>(length, MaxColumnNameUnits - 1));
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getColumnType(int32_t ColumnNumber, uint16_t& Type, uint16_t& SubType) {
  Type = FromDataType(Field(ColumnNumber), SubType);
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getColumnLength(int32_t ColumnNumber, int32_t& Length) {
  Length = GetColLength(Field(ColumnNumber));
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getColumnPrecision(int32_t ColumnNumber, int16_t& Precision) {
  Precision = GetColPrecision(Field(ColumnNumber));
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getColumnScale(int32_t ColumnNumber, int16_t& Scale) {
  Scale = GetColScale(Field(ColumnNumber));
  return DBXERR_NONE;
}

// In these yes-or-no answers -1 means yes and 0 no. The column number is not looked at: each
// column gets the same answer.
TDBXResult TMemSQLCursor::isNullable(int32_t /*ColumnNumber*/, int32_t& Nullable) {
  Nullable = -1;
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::isAutoIncrement(int32_t /*ColumnNumber*/, int32_t& AutoIncr) {
  AutoIncr = 0;
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::isReadOnly(int32_t /*ColumnNumber*/, int32_t& ReadOnly) {
  ReadOnly = 0;
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::isSearchable(int32_t /*ColumnNumber*/, int32_t& Searchable) {
  Searchable = -1;
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::isBlobSizeExact(int32_t /*ColumnNumber*/, int32_t& Exact) {
  Exact = -1;
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getErrorMessage(char16_t* Error) {
  // The whole text is copied without a limit, so the caller's buffer needs getErrorMessageLen
  // units and one more for the terminator.
  CopyText(FErrorMsg, Error, 0);
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getErrorMessageLen(int16_t& ErrorLen) {
  ErrorLen = static_cast<int16_t>(FErrorMsg.size());
  return DBXERR_NONE;
}

// ---------------------------------------------------------------------------
// Rows and values
// ---------------------------------------------------------------------------

TDBXResult TMemSQLCursor::next() {
  try {
    // Cleared before the fetch: if GetNextRecord throws, the cursor counts as off any row and
    // ReadValue and the blob getters answer null rather than show a half-read one.
    FOnRow = false;
    FRecordSet->GetNextRecord(FRecBuf);
    FOnRow = !FRecordSet->Eof();
    return FOnRow ? DBXERR_NONE : DBXERR_EOF;
  } catch (const Exception& E) {
    return GetError(E);
  } catch (const std::exception& E) {
    return GetError(Exception(E.what()));
  }
}

// One buffer shared by the reads of all columns; it grows but does not shrink. A later call may
// move it and overwrites its contents, so a value must be delivered before the next one is read.
uint8_t* TMemSQLCursor::ValueBuf(size_t Size) {
  if (FValueBuf.size() < Size) FValueBuf.resize(Size);
  return FValueBuf.data();
}

// Works out once per column what each value read needs: type, precision, scale, room and way of
// access. The returned reference points into FColumns and is lost when a higher column number
// makes the vector grow; ReadValue may call this again while GetField holds one, because it asks
// for the same column.
const TMemSQLCursor::TColumnInfo& TMemSQLCursor::ColumnInfo(int32_t ColumnNumber,
                                                            const TFieldDesc& Field) {
  if (FColumns.size() <= static_cast<size_t>(ColumnNumber)) FColumns.resize(ColumnNumber + 1);
  TColumnInfo& info = FColumns[ColumnNumber];
  // The entry counts as filled when it names this descriptor. Comparing addresses alone would not
  // notice a new descriptor placed where a deleted one was, which is why ForgetColumns must be
  // called when the field list changes.
  if (info.Field == &Field) return info;
  uint16_t subType;
  info.Type = FromDataType(Field, subType);
  int32_t length = 0;
  getColumnLength(ColumnNumber, length);
  getColumnPrecision(ColumnNumber, info.Precision);
  getColumnScale(ColumnNumber, info.Scale);
  // Room is the number of bytes that may be written to the framework's buffer for this type.
  switch (info.Type) {
    case dbxInt8:
    case dbxUInt8:
      info.Room = 1;
      break;
    case dbxBoolean:
    case dbxInt16:
    case dbxUInt16:
      info.Room = 2;
      break;
    case dbxInt32:
    case dbxUInt32:
    case dbxSingle:
    case dbxDate:
    case dbxTime:
      info.Room = 4;
      break;
    case dbxDouble:
    case dbxInt64:
    case dbxDateTime:
      info.Room = 8;
      break;
    case dbxTimeStamp:
      info.Room = sizeof(TSQLTimeStamp);
      break;
    case dbxBcd:
    case dbxCurrency:
      info.Room = sizeof(TBcd);
      break;
    case dbxAnsiString:
    case dbxBytes:
      info.Room = std::max(length, 0);
      break;
    case dbxWideString:
      // The length is in units with the terminator: a text of 20 is reported as 21 and has 42
      // bytes of room.
      info.Room = 2 * std::max(length, 0);
      break;
    case dbxVarBytes:
      // The two extra bytes hold the length that precedes the data.
      info.Room = 2 + std::max(length, 0);
      break;
    default:
      info.Room = sizeof(void*);
      break;
  }
  // Set only after the steps above, so an exception in one of them leaves the entry unfilled and
  // it is computed anew. It must still precede AccessOf, which reads the field through it.
  info.Field = &Field;
  info.Access = AccessOf(info);
  return info;
}

// Picks the shortest way that gives the same bytes as ReadValue with Deliver; what does not fit
// one exactly falls back to caRead. The result is cached along with the type, and both depend on
// FEnableLargeint, so a change of that flag has to go with ForgetColumns.
TMemSQLCursor::TColumnAccess TMemSQLCursor::AccessOf(const TColumnInfo& Info) {
  const TFieldDesc& field = *Info.Field;
  // A field with a parent is left to the record set, and a column without room has nothing to
  // copy.
  if (field.HasParent() || Info.Room <= 0) return TColumnAccess::caRead;
  const int32_t size = field.Size();
  // A number whose slot ReadValue delivers as it is: its first Room bytes,
  // within what the slot holds and ReadValue would deliver.
  auto slot = [&](int32_t Delivered) {
    // A dcInt8 column announced as dbxInt8 has a room of 1 and 2 delivered bytes: with a slot of 2
    // bytes it qualifies, and just the first byte is copied.
    return Info.Room <= Delivered && Delivered <= size ? TColumnAccess::caSlot
                                                       : TColumnAccess::caRead;
  };
  switch (field.DataType()) {
    case dcInt8:
    case dcUInt8:
    case dcInt16:
      return slot(2);
    case dcInt32:
      return slot(4);
    case dcDouble:
    case dcMoney:
      return slot(8);
    case dcInt64:
      if (FEnableLargeint) return slot(8);
      return Info.Room == sizeof(TBcd) && size == sizeof(int64_t) ? TColumnAccess::caInt64Bcd
                                                                  : TColumnAccess::caRead;
    case dcFmtBcd:
      return Info.Room == sizeof(TBcd) && size == sizeof(TBcd) ? TColumnAccess::caBcd
                                                               : TColumnAccess::caRead;
    case dcAnsiText:
    case dcAnsiTextRef:
      // GetAnsiText takes the length from the row, so the field must store one.
      return Info.Type == dbxAnsiString && field.HasValueLen() ? TColumnAccess::caAnsiText
                                                               : TColumnAccess::caRead;
    default:
      return TColumnAccess::caRead;
  }
}

// Converts through local variables, since the slot and the caller's buffer need not be aligned for
// a TBcd or a 64-bit integer.
void TMemSQLCursor::DeliverSlot(const TColumnInfo& Column, const uint8_t* Slot, void* Value) {
  switch (Column.Access) {
    case TColumnAccess::caBcd: {
      TBcd bcd, normalized;
      std::memcpy(&bcd, Slot, sizeof bcd);
      const bool changed = NormalizeBcd(bcd, normalized, Column.Precision, Column.Scale);
      // NormalizeBcd reports whether it had to change the number; otherwise the original goes out
      // and normalized is not used.
      std::memcpy(Value, changed ? &normalized : &bcd, sizeof bcd);
      break;
    }
    case TColumnAccess::caInt64Bcd: {
      int64_t value;
      std::memcpy(&value, Slot, sizeof value);
      const TBcd bcd = Int64ToBcd(value);
      std::memcpy(Value, &bcd, sizeof bcd);
      break;
    }
    default:
      CopySlot(Value, Slot, static_cast<size_t>(Column.Room));
      break;
  }
}

// Reads a text straight from the row. False means that the value was not handled and IsBlank not
// set, so the caller must go on with ReadValue; true means that IsBlank is final.
bool TMemSQLCursor::GetAnsiText(const TColumnInfo& Column, void* Value, int32_t& IsBlank) {
  const TFieldDesc& field = *Column.Field;
  // Trimming and line end conversion are left to the record set's own getter, so a text that may
  // need either does not take this way.
  if ((field.Fixed() ? FRecordSet->TrimFixedChar() : FRecordSet->TrimVarChar()) ||
      FRecordSet->NeedConvertEOL())
    return false;
  const uint8_t* slot = SlotOf(Column);
  if (slot == nullptr) {
    IsBlank = -1;
    return true;
  }
  const uint16_t length =
      memdata_slots::LoadLen(static_cast<const uint8_t*>(FRecBuf) + field.Offset());
  // This mark stands in place of a length, so the count is not known here and the text is left to
  // ReadValue.
  if (length == memdata_slots::HeapLenMark) return false;
  // A dcAnsiText slot holds the characters themselves, the other kind a pointer to them. A null
  // pointer is delivered as an empty text, not as null.
  const auto* text = field.DataType() == dcAnsiText
                         ? slot
                         : static_cast<const uint8_t*>(memdata_slots::LoadPtr(slot));
  IsBlank = 0;
  if (Value != nullptr) DeliverAnsi(Column, text, text != nullptr ? length : 0, Value);
  return true;
}

void TMemSQLCursor::DeliverAnsi(const TColumnInfo& Column, const uint8_t* Text, size_t Count,
                                void* Value) {
  const size_t room = static_cast<size_t>(Column.Room);
  if (room == 0) return;
  // The framework's buffer holds the column's reported length: a value
  // longer than that is never written past it, nor cut silently.
  const size_t n = AnsiCut(Text, Count, room - 1);
  if (n < Count)
    throw Exception(Format(SValueDoesNotFit, UnicodeToAnsi(Column.Field->Name()).c_str()));
  // Text may be null when the count is 0, so memcpy is left out then.
  if (n > 0) std::memcpy(Value, Text, n);
  static_cast<char*>(Value)[n] = '\0';
}

// Puts the value into the shared buffer in the framework's layout and returns its size in bytes,
// for Deliver to copy. Off a row or on a null value it returns 0 with IsNull set. The size of a
// text leaves out the terminator.
int32_t TMemSQLCursor::ReadValue(int32_t ColumnNumber, const TFieldDesc& Field, bool& IsNull) {
  IsNull = true;
  if (!FOnRow || FRecordSet->Eof()) return 0;
  const uint16_t code = Field.DataType();
  // The spare bytes matter because some values grow in place: an 8-byte integer or currency
  // becomes a whole TBcd in the same buffer.
  size_t room = static_cast<size_t>(Field.Size()) + 64;
  if (code == dcAnsiTextRef || code == dcWideTextRef || code == dcVarBytesRef) room = MaxHeapValue;
  uint8_t* buf = ValueBuf(room);
  uint16_t length = 0;
  bool blank = true;
  // The test relies on the number codes lying between dcInt8 and dcFmtBcd. Fields with a parent
  // are excluded because their value is not at this offset of the row buffer.
  if (code >= dcInt8 && code <= dcFmtBcd && code != dcExtended && !Field.HasParent()) {
    // Numbers are copied from their slot as the store's getter would.
    if (FRecordSet->IsNull(&Field, FRecBuf)) return 0;
    std::memcpy(buf, static_cast<const uint8_t*>(FRecBuf) + Field.DataOffset(),
                static_cast<size_t>(Field.Size()));
  } else {
    FRecordSet->GetField(&Field, FRecBuf, buf, length, false, blank);
    if (blank) return 0;
  }
  IsNull = false;
  switch (code) {
    case dcAnsiText:
    case dcAnsiTextRef:
      return length;
    case dcWideText:
    case dcWideTextRef:
      // The store counts units and Deliver expects bytes: 5 units are 10 bytes.
      return 2 * length;
    case dcFixedBytes:
      return Field.Length();
    case dcVarBytes:
    case dcVarBytesRef:
      // The buffer starts with the two-byte length, which is part of the value delivered.
      return 2 + length;
    case dcInt64:
      if (!FEnableLargeint) {
        // Copied out first, since PutBcd writes its result over the same buffer.
        int64_t value;
        std::memcpy(&value, buf, sizeof value);
        return PutBcd(buf, Int64ToBcd(value));
      }
      return 8;
    case dcCurrency: {
      // The framework reads a currency column as a TBcd.
      int64_t value;
      std::memcpy(&value, buf, sizeof value);
      return PutBcd(buf, CurrToBcd(value));
    }
    case dcSingle:
      // Matches FromDataType, which calls the column dbxDouble for these versions: four bytes in
      // an eight-byte double would be read as another number.
      if (IsIdeVer110or120(IdeVer())) {
        float value;
        std::memcpy(&value, buf, sizeof value);
        const double wide = value;
        std::memcpy(buf, &wide, sizeof wide);
        return 8;
      }
      return 4;
    case dcFmtBcd: {
      const TColumnInfo& column = ColumnInfo(ColumnNumber, Field);
      TBcd bcd, normalized;
      std::memcpy(&bcd, buf, sizeof bcd);
      if (NormalizeBcd(bcd, normalized, column.Precision, column.Scale))
        std::memcpy(buf, &normalized, sizeof bcd);
      return sizeof bcd;
    }
    case dcBoolean: {
      uint16_t value;
      std::memcpy(&value, buf, sizeof value);
      // Only the lowest bit is kept: a stored 0xFFFF is delivered as 1, and 0 stays 0.
      value &= 1;
      std::memcpy(buf, &value, sizeof value);
      return 2;
    }
    case dcInt8:
    case dcUInt8:
    case dcInt16:
    case dcUInt16:
      return 2;
    case dcDate:
      if (!Field.HasParent()) {
        // The server's zero date is day 0, as the all-zero time stamp is:
        // no day of the calendar.
        TDateTime value;
        // The buffer already holds the day number made by GetField, so the original date-time is
        // read again from the row to recognise the zero date.
        std::memcpy(&value, static_cast<const uint8_t*>(FRecBuf) + Field.DataOffset(),
                    sizeof value);
        if (value == MyZeroDate) std::memset(buf, 0, sizeof(int32_t));
      }
      return 4;
    case dcTime:
    case dcInt32:
    case dcUInt32:
      return 4;
    case dcVariant:
      // The store writes a variant object, which has no layout of the
      // framework's.
      throw Exception(Format(SUnknownDataType, code));
    default:
      return 8;
  }
}

// Copies what ReadValue left in FValueBuf, so no other read may come between the two. Texts and
// counted bytes that exceed the room raise an exception before the caller's buffer is touched.
void TMemSQLCursor::Deliver(const TColumnInfo& Column, int32_t Count, void* Value) {
  const size_t room = static_cast<size_t>(Column.Room);
  const uint16_t type = Column.Type;
  // The framework's buffer holds the column's reported length: a value
  // longer than that is never written past it, nor cut silently.
  auto tooLong = [&Column]() {
    return Exception(Format(SValueDoesNotFit, UnicodeToAnsi(Column.Field->Name()).c_str()));
  };
  if (type == dbxAnsiString) {
    DeliverAnsi(Column, FValueBuf.data(), static_cast<size_t>(Count), Value);
  } else if (type == dbxWideString) {
    if (room < 2) return;
    const auto* text = reinterpret_cast<const char16_t*>(FValueBuf.data());
    // Both sizes are turned into units and one is kept for the terminator: a room of 42 bytes
    // takes 20 units.
    const size_t n = WideCut(text, static_cast<size_t>(Count) / 2, room / 2 - 1);
    if (n < static_cast<size_t>(Count) / 2) throw tooLong();
    std::memcpy(Value, text, 2 * n);
    static_cast<char16_t*>(Value)[n] = u'\0';
  } else if (type == dbxVarBytes) {
    uint16_t length;
    std::memcpy(&length, FValueBuf.data(), sizeof length);
    // The room includes the two bytes of the length: with a room of 12, up to 10 data bytes fit.
    if (room < 2 || length > room - 2) throw tooLong();
    std::memcpy(Value, &length, sizeof length);
    std::memcpy(static_cast<uint8_t*>(Value) + 2, FValueBuf.data() + 2, length);
  } else {
    // The smaller of the two sizes decides: a dbxInt8 column has a room of 1 while ReadValue
    // returns 2, and one byte is copied.
    std::memcpy(Value, FValueBuf.data(), std::min(room, static_cast<size_t>(Count)));
  }
}

// Tries the direct ways chosen by AccessOf first and takes ReadValue with Deliver for the rest.
// IsBlank is -1 for null and 0 otherwise; on null the caller's buffer is left as it was. With a
// null Value only IsBlank is answered.
void TMemSQLCursor::GetField(int32_t ColumnNumber, void* Value, int32_t& IsBlank) {
  // The column information is forgotten whenever the field list may change,
  // so a column known to it needs no look-up of its field.
  const TColumnInfo& column = Column(ColumnNumber);
  if (column.Access == TColumnAccess::caAnsiText) {
    // A text that GetAnsiText declines goes on to the general way below.
    if (GetAnsiText(column, Value, IsBlank)) return;
  } else if (column.Access != TColumnAccess::caRead) {
    const uint8_t* slot = SlotOf(column);
    IsBlank = slot == nullptr ? -1 : 0;
    if (slot == nullptr || Value == nullptr) return;
    if (column.Access == TColumnAccess::caSlot)
      CopySlot(Value, slot, static_cast<size_t>(column.Room));
    else
      DeliverSlot(column, slot, Value);
    return;
  }
  bool isNull = true;
  const int32_t count = ReadValue(ColumnNumber, *column.Field, isNull);
  IsBlank = isNull ? -1 : 0;
  if (!isNull && Value != nullptr) Deliver(column, count, Value);
}

// Fills exactly Width bytes of Value, which must not be null here: zeros follow a shorter value,
// and a null becomes zeros throughout. A value with more room than Width is delivered in full to a
// scratch buffer and its first Width bytes are taken.
void TMemSQLCursor::GetFieldFixed(int32_t ColumnNumber, void* Value, size_t Width,
                                  int32_t& IsBlank) {
  const TColumnInfo& column = Column(ColumnNumber);
  const size_t room = static_cast<size_t>(std::max(column.Room, 0));
  // DeliverSlot writes the column's whole room without a limit, so it may write to Value directly
  // only when Width covers that.
  if (column.Access != TColumnAccess::caRead && column.Access != TColumnAccess::caAnsiText &&
      Width >= room) {
    const uint8_t* slot = SlotOf(column);
    if (slot == nullptr) {
      std::memset(Value, 0, Width);
      IsBlank = -1;
      return;
    }
    // A number whose layout is its slot's, into a buffer of its size: the
    // common getter, copied without a call.
    if (column.Access == TColumnAccess::caSlot && Width == room) {
      CopySlot(Value, slot, room);
      IsBlank = 0;
      return;
    }
    DeliverSlot(column, slot, Value);
    if (Width > room) std::memset(static_cast<uint8_t*>(Value) + room, 0, Width - room);
    IsBlank = 0;
    return;
  }
  // GetField writes at most the column's room: into zeros as large as both.
  alignas(8) uint8_t local[256];
  std::vector<uint8_t> heap;
  uint8_t* scratch = local;
  const size_t size = std::max(room, Width);
  if (size > sizeof local) {
    // resize fills the new bytes with zeros, as the memset does for the local buffer. There Width
    // bytes are enough, because no more are copied out.
    heap.resize(size);
    scratch = heap.data();
  } else {
    std::memset(scratch, 0, Width);
  }
  // If GetField throws, neither Value nor IsBlank has been changed.
  int32_t blank = -1;
  GetField(ColumnNumber, scratch, blank);
  std::memcpy(Value, scratch, Width);
  IsBlank = blank;
}

// The getter's name selects no conversion: GetField writes the layout of the column's own type, so
// the caller's buffer must suit the type and length the cursor reported. A value that does not fit
// leaves here as an exception, not as a result code.
TDBXResult TMemSQLCursor::getShort(int32_t ColumnNumber, void* Value, int32_t& IsBlank) {
  GetField(ColumnNumber, Value, IsBlank);
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getByte(int32_t ColumnNumber, void* Value, int32_t& IsBlank) {
  GetField(ColumnNumber, Value, IsBlank);
  return DBXERR_NONE;
}

#define NX_PLAIN_GETTER(Name)                                                           \
  TDBXResult TMemSQLCursor::Name(int32_t ColumnNumber, void* Value, int32_t& IsBlank) { \
    GetField(ColumnNumber, Value, IsBlank);                                             \
    return DBXERR_NONE;                                                                 \
  }
NX_PLAIN_GETTER(getString)
NX_PLAIN_GETTER(getWideString)
NX_PLAIN_GETTER(getLong)
NX_PLAIN_GETTER(getInt64)
NX_PLAIN_GETTER(getDouble)
NX_PLAIN_GETTER(getBcd)
NX_PLAIN_GETTER(getDate)
NX_PLAIN_GETTER(getTime)
NX_PLAIN_GETTER(getBytes)
#undef NX_PLAIN_GETTER

TSQLTimeStamp SQLTimeStampOf(TDateTime Value) {
  // The zero date becomes an all-zero stamp, in line with ReadValue, which delivers it as day 0
  // for date columns.
  if (Value == MyZeroDate) return TSQLTimeStamp{};
  return DateTimeToSQLTimeStamp(Value);
}

TDBXResult TMemSQLCursor::getTimeStamp(int32_t ColumnNumber, void* Value, int32_t& IsBlank) {
  // Preset so that the early returns below report null, whether for lack of a row or of a value.
  IsBlank = -1;
  if (!FOnRow || FRecordSet->Eof()) return DBXERR_NONE;
  // The cached entry already knows the descriptor, which saves the look-up through Field.
  const TFieldDesc& field = *Column(ColumnNumber).Field;
  TDateTime dateTime;
  const uint16_t code = field.DataType();
  if ((code == dcDate || code == dcTime || code == dcDateTime) && !field.HasParent()) {
    // The slot holds the date-time itself.
    if (FRecordSet->IsNull(&field, FRecBuf)) return DBXERR_NONE;
    std::memcpy(&dateTime, static_cast<const uint8_t*>(FRecBuf) + field.DataOffset(),
                sizeof dateTime);
  } else {
    // Fields of other types, or inside another column, go through a variant and its conversion to
    // a date-time.
    Variant value;
    FRecordSet->GetFieldAsVariant(&field, FRecBuf, value);
    if (value.IsClear()) return DBXERR_NONE;
    dateTime = value.AsDateTime();
  }
  IsBlank = 0;
  const TSQLTimeStamp stamp = SQLTimeStampOf(dateTime);
  if (Value != nullptr) std::memcpy(Value, &stamp, sizeof stamp);
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getBlobSize(int32_t ColumnNumber, int32_t& Length, int32_t& IsBlank) {
  // Without a row or on a null value the answer is a length of 0 with IsBlank at -1; an empty blob
  // has IsBlank at 0.
  Length = 0;
  IsBlank = -1;
  if (!FOnRow || FRecordSet->Eof()) return DBXERR_NONE;
  const TFieldDesc& field = Field(ColumnNumber);
  if (FRecordSet->IsNull(&field, FRecBuf)) return DBXERR_NONE;
  IsBlank = 0;
  Length = static_cast<int32_t>(
      FRecordSet->GetBlobSize(&field, FRecBuf, false, IsUnicodeBlobType(field.DataType())));
  return DBXERR_NONE;
}

TDBXResult TMemSQLCursor::getBlob(int32_t ColumnNumber, void* Value, int32_t& IsBlank,
                                  int32_t Length) {
  // The shorter form reads from the start of the value.
  return getBlob(ColumnNumber, Value, IsBlank, 0, Length);
}

TDBXResult TMemSQLCursor::getBlob(int32_t ColumnNumber, void* Value, int32_t& IsBlank,
                                  int32_t Offset, int32_t Length) {
  IsBlank = -1;
  if (!FOnRow || FRecordSet->Eof()) return DBXERR_NONE;
  const TFieldDesc& field = Field(ColumnNumber);
  if (FRecordSet->IsNull(&field, FRecBuf)) return DBXERR_NONE;
  IsBlank = 0;
  // A null buffer, a Length of 0 or less or a negative Offset reads nothing, but IsBlank has been
  // answered by then. The test also makes the casts to unsigned below keep their values.
  if (Value != nullptr && Length > 0 && Offset >= 0)
    FRecordSet->ReadBlob(&field, FRecBuf, static_cast<uint32_t>(Offset),
                         static_cast<uint32_t>(Length), Value, false,
                         IsUnicodeBlobType(field.DataType()));
  return DBXERR_NONE;
}

}  // namespace nx
