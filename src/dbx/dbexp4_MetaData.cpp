// The flat C interface: metadata commands ("GetTables db.%", ...) parsed
// and dispatched to the metadata object.
#include "dbx/dbexp4.h"
#include "dbx/dbexp4_Handles.h"
#include "dbx/dbxqel.h"

namespace nx {

namespace {

// Turns a one-line text command such as "GetTables db.% View" into calls on the metadata object.
// MetaDataExecute splits off the verb at the first blank, has ParseArguments read the rest with
// the metadata object's own parser, stores schema and catalog as options and then calls the getter
// that fits the verb. The getters are called after the options are set. A failure's message is
// kept by the metadata object's query cursor, through MetaDataFail, and MetaDataMessage gives
// access to the object's message.
constexpr size_t MaxNameParts = 4;
constexpr size_t MaxTypeWords = 4;

// A metadata command's argument text: the name parts (separated by ".")
// and the words after the name.
struct TMetaArguments {
  std::vector<std::u16string> Parts;
  std::vector<std::u16string> Words;
};

// Reads "db.a% View" as the parts "db" and "a%" and the word "View": a period asks for a further
// part, a lexeme touching the one before is glued to it, and the first lexeme after a gap starts
// the words.
TMetaArguments ParseArguments(TNxSQLMetaData& MetaData, const std::u16string& Text) {
  TMetaArguments args;
  TParser& parser = MetaData.GetParser();
  parser.SetText(Text);
  bool expectPart = true, inWords = false;
  // No lexeme starts at -1, so the first one never counts as joined.
  int64_t lastEnd = -1;
  std::u16string lexem;
  while (parser.GetNext(lexem) != TokenEnd) {
    // Lexemes with nothing between them form one part ("a%").
    const int64_t start = parser.CurrPos() - static_cast<int64_t>(lexem.size());
    const bool joined = start == lastEnd;
    lastEnd = parser.CurrPos();
    if (inWords) {
      if (joined && !args.Words.empty()) args.Words.back() += lexem;
      else args.Words.push_back(lexem);
    } else if (lexem == u".") {
      // Only marks that a part may follow; a period by itself adds no empty part.
      expectPart = true;
    } else if (expectPart) {
      args.Parts.push_back(lexem);
      expectPart = false;
    } else if (joined && !args.Parts.empty()) {
      args.Parts.back() += lexem;
    } else {
      inWords = true;
      args.Words.push_back(lexem);
    }
  }
  // Surplus parts and words are dropped from the end.
  if (args.Parts.size() > MaxNameParts) args.Parts.resize(MaxNameParts);
  if (args.Words.size() > MaxTypeWords) args.Words.resize(MaxTypeWords);
  // Unquoting waits until the parts are complete, because a part may have been glued together from
  // several lexemes.
  for (std::u16string& part : args.Parts) part = MetaData.UnQuote(part);
  return args;
}

// A lone "%" asks for everything and becomes an empty name; a pattern such as "a%" stays as it is.
std::u16string NoWildcard(const std::u16string& Name) {
  return Name == u"%" ? std::u16string() : Name;
}

}  // namespace

namespace flat {

const std::u16string* MetaDataMessage(TNxSQLMetaData& MetaData) noexcept {
  return &MetaData.ErrorMsg();
}

// Other exceptions are wrapped in an Exception because the cursor's GetError takes that type.
// MetaData must really be a TMyMetaData, as the cast is not checked.
DBXResult MetaDataFail(TNxSQLMetaData& MetaData, const std::exception& E) noexcept {
  try {
    auto& cursor = static_cast<TMyMetaData&>(MetaData).SQLCursor();
    if (const auto* e = dynamic_cast<const Exception*>(&E)) return cursor.GetError(*e);
    return cursor.GetError(Exception(E.what()));
  } catch (...) {
    // Keeping the message can itself throw, and an exception leaving a noexcept function would end
    // the program, so only the code is returned.
    return DBX_VENDORERROR;
  }
}

DBXResult MetaDataExecute(TNxSQLMetaData& MetaData, const std::u16string& Command,
                          DBXHandle* Reader) {
  if (MetaData.ConnectionClosed()) return MetaDataFail(MetaData, Exception(SConnectionClosed));
  const size_t blank = Command.find(u' ');
  const std::u16string verb = Command.substr(0, blank);
  // Without a blank the rest must be empty explicitly: npos + 1 wraps to 0 and would return the
  // whole command.
  const std::u16string rest = blank == std::u16string::npos ? u"" : Command.substr(blank + 1);
  auto is = [&](std::u16string_view name) { return CompareText(verb, name) == 0; };

  // Object-level verbs name the object last; member verbs name a member
  // (column, parameter) after it.
  const bool member = is(u"GetColumns") || is(u"GetProcedureParameters");
  const bool named =
      !(is(u"GetDatabase") || is(u"GetDataTypes") || is(u"GetUsers") || is(u"GetPackages"));
  std::u16string object, memberName;
  TMetaArguments args;
  if (named) {
    args = ParseArguments(MetaData, rest);
    const size_t p = member ? 1 : 0;
    const size_t n = args.Parts.size();
    // Parts are counted from the end because leading ones are optional. "GetColumns db.t.c" has n
    // = 3 and p = 1: the object is part 1, "t", the member part 2, "c", the schema part 0, "db",
    // and the catalog stays empty.
    if (n >= p + 1) {
      object = NoWildcard(args.Parts[n - p - 1]);
      if (member) memberName = NoWildcard(args.Parts[n - 1]);
    }
    const std::u16string schema = n >= p + 2 ? args.Parts[n - p - 2] : u"";
    const std::u16string catalog = n >= p + 3 ? args.Parts[n - p - 3] : u"";
    // Missing parts are set as empty texts, not skipped, so that each named command states its own
    // schema and catalog.
    MetaData.SetOption(eMetaSchemaName, schema.c_str());
    MetaData.SetOption(eMetaCatalogName, catalog.c_str());
    if (is(u"GetProcedures") || is(u"GetProcedureParameters"))
      MetaData.SetOption(eMetaPackageName, args.Words.empty() ? u"" : args.Words[0].c_str());
  }

  TMemSQLCursor* cursor = nullptr;
  TDBXResult result;
  if (is(u"GetDatabase")) {
    result = MetaData.getDatabase(cursor);
  } else if (is(u"GetDataTypes")) {
    result = MetaData.getObjectList(eObjTypeDataType, cursor);
  } else if (is(u"GetUsers")) {
    result = MetaData.getObjectList(eObjTypeUser, cursor);
  } else if (is(u"GetTables")) {
    // Without type words: tables and views.
    uint32_t flags = args.Words.empty() ? eSQLTable | eSQLView : 0;
    // Words add up: "View SystemTable" sets both flags. An unknown word sets none.
    for (const std::u16string& word : args.Words) {
      if (CompareText(word, u"Table") == 0) flags |= eSQLTable;
      else if (CompareText(word, u"View") == 0) flags |= eSQLView;
      else if (CompareText(word, u"SystemTable") == 0) flags |= eSQLSystemTable;
      else if (CompareText(word, u"Synonym") == 0) flags |= eSQLSynonym;
    }
    result = MetaData.getTables(object, flags, cursor);
  } else if (is(u"GetColumns")) {
    result = MetaData.getColumns(object, memberName, 0, cursor);
  } else if (is(u"GetIndexes")) {
    result = MetaData.getIndices(object, 0, cursor);
  } else if (is(u"GetProcedures")) {
    result = MetaData.getProcedures(object, 0, cursor);
  } else if (is(u"GetProcedureParameters")) {
    result = MetaData.getProcedureParams(object, memberName, cursor);
  } else if (is(u"GetPackages")) {
    result = DBXERR_NOTSUPPORTED;
  } else {
    // An unknown verb is no error here; it asks for the list of other objects.
    result = MetaData.getObjectList(eObjTypeOther, cursor);
  }
  // On failure the caller's Reader keeps the value it had.
  if (Reader != nullptr && result == DBXERR_NONE) *Reader = cursor;
  return Result(result);
}

}  // namespace flat

}  // namespace nx
