// The generic metadata object.
#include <cstring>

#include "dbx/dbexp.h"

namespace nx {

// Gives null, so a caller that reaches this version has to test the result before using it.
std::unique_ptr<TNxSQLMetaData> TNxSQLConnection::GetMetaData() {
  return nullptr;
}

// Connection is dereferenced here and its pointer is kept for later quote character lookups, so it
// must not be null.
TNxSQLMetaData::TNxSQLMetaData(TNxSQLConnection* Connection)
    : TNxSQLObject(TNxSQLObjectType::otMetaData, Connection->IdeVer()),
      FSQLConnection(Connection),
      FConnectionLife(Connection->LifeToken()) {}

TNxSQLMetaData::~TNxSQLMetaData() = default;

// Must run before the layout methods and getDatabase, which use FMemCursor without testing it. A
// second call replaces the cursor and leaves pointers handed out earlier dangling.
void TNxSQLMetaData::Init() {
  FMemCursor = std::make_unique<TMemSQLCursor>(IdeVer());
  FMemCursor->Init();
}

// The parser is made on the first call and kept, so its two settings are applied once and later
// callers share the same object.
TParser& TNxSQLMetaData::GetParser() {
  if (!FParser) {
    FParser = CreateParser();
    FParser->SetOmitBlank(true);
    FParser->SetUppered(false);
  }
  return *FParser;
}

std::u16string TNxSQLMetaData::UnQuote(const std::u16string& Name) {
  const char16_t quote = FSQLConnection->GetQuoteChar();
  // The length test stops a lone quote character from counting as both the opening and the closing
  // quote.
  if (Name.size() < 2 || Name.front() != quote || Name.back() != quote) return Name;
  // Between the quotes a doubled quote stands for one.
  std::u16string result;
  // With a backtick as quote, `a``b` gives a`b: the second of the inner pair is skipped. The bound
  // i + 2 keeps the closing quote from being taken as half of a pair.
  for (size_t i = 1; i + 1 < Name.size(); ++i) {
    result += Name[i];
    if (Name[i] == quote && i + 2 < Name.size() && Name[i + 1] == quote) ++i;
  }
  return result;
}

TDBXResult TNxSQLMetaData::SetOption(int32_t eDOption, const char16_t* Value) {
  std::u16string* name = eDOption == eMetaCatalogName   ? &FCatalogName
                         : eDOption == eMetaSchemaName  ? &FSchemaName
                         : eDOption == eMetaPackageName ? &FPackageName
                                                        : nullptr;
  // Names are held in upper case, and null clears one. An option that is none of the three is
  // ignored and still reports success.
  if (name != nullptr) *name = Value != nullptr ? UpperCase(std::u16string(Value)) : u"";
  return DBXERR_NONE;
}

TDBXResult TNxSQLMetaData::GetOption(int32_t eDOption, void* Value, int32_t MaxLength,
                                     int32_t& Length) {
  const std::u16string* name = eDOption == eMetaCatalogName   ? &FCatalogName
                               : eDOption == eMetaSchemaName  ? &FSchemaName
                               : eDOption == eMetaPackageName ? &FPackageName
                                                              : nullptr;
  if (name != nullptr) {
    // MaxLength counts characters including the terminator, so a five-character name needs at
    // least 6.
    if (Value == nullptr || MaxLength < static_cast<int32_t>(name->size()) + 1)
      return DBXERR_INVALIDLEN;
    std::memcpy(Value, name->c_str(), (name->size() + 1) * sizeof(char16_t));
    return DBXERR_NONE;
  }
  if (eDOption == eMetaObjectQuoteChar && Value != nullptr && MaxLength >= 2) {
    // A blank tells the caller that quoting is off. getDatabase reports the same state as an empty
    // string.
    const char16_t text[2] = {FSQLConnection->UseQuoteChar() ? FSQLConnection->GetQuoteChar() : u' ',
                              u'\0'};
    std::memcpy(Value, text, sizeof text);
    Length = 4;
  }
  return DBXERR_NONE;
}

// Starts a new column layout: the cursor is closed and its old fields dropped. Calls to AddField
// belong between this and EndLayout, which prepares the fields before it opens the cursor.
void TNxSQLMetaData::BeginLayout() {
  FMemCursor->Close();
  FMemCursor->GetRecordSet()->ClearFields();
}

void TNxSQLMetaData::EndLayout() {
  FMemCursor->GetRecordSet()->InitFields();
  FMemCursor->Open();
}

void TNxSQLMetaData::AddField(const std::u16string& Name, uint16_t DataType, int32_t Length) {
  FMemCursor->AddField(Name, DataType, Length);
}

// Builds a single row describing the connection. This object keeps ownership of the cursor, and
// the next BeginLayout wipes its contents, so the caller must finish reading before then.
TDBXResult TNxSQLMetaData::getDatabase(TMemSQLCursor*& Cursor) {
  BeginLayout();
  AddField(u"QuoteChar", dcWideText, 1);
  AddField(u"ProcedureQuoteChar", dcWideText, 1);
  AddField(u"MaxCommands", dcInt32, 0);
  AddField(u"SupportsTransactions", dcBoolean, 0);
  AddField(u"SupportsNestedTransactions", dcBoolean, 0);
  AddField(u"SupportsRowSetSize", dcBoolean, 0);
  EndLayout();
  const std::u16string quote =
      FSQLConnection->UseQuoteChar() ? std::u16string(1, FSQLConnection->GetQuoteChar()) : u"";
  FMemCursor->InitRecord();
  // Field numbers start at 1 and follow the order of the AddField calls above, so a column
  // inserted there shifts the numbers here.
  FMemCursor->SetFieldValue(1, Variant(quote));
  FMemCursor->SetFieldValue(2, Variant(quote));
  FMemCursor->SetFieldValue(3, Variant(int32_t{2147483647}));
  FMemCursor->SetFieldValue(4, Variant(true));
  FMemCursor->SetFieldValue(5, Variant(IsNestedTransactionsSupported()));
  FMemCursor->SetFieldValue(6, Variant(true));
  FMemCursor->AppendRecord();
  FMemCursor->FirstRecord();
  Cursor = FMemCursor.get();
  return DBXERR_NONE;
}

}  // namespace nx
