// The generic command: SQL with its parameter markers, the kind of
// statement, settings by property id and array (batch) execution.
#include <atomic>
#include <utility>

#include "core/NxAccess.h"

namespace nx {

// Rewrites SQL with ":name" or "?" markers into SQL with plain "?" markers plus a parameter list,
// works out the kind of statement, and runs array batches. SetSQL keeps the user's text and drives
// ParseSQL, which hands each marker to ParseSQLParam; the kind ends up in FParsedSQLType, which
// ExecuteBatch checks first. A batch runs through a second command, FBatchCommand, inside a
// transaction or savepoint where one is needed. The parser class comes from the metaclass, so a
// descendant must supply one before SQL with markers can be parsed.
NX_DEFINE_CLASS_META(TNxCommand, TObject, TNxCommandClass)

namespace {

// Source lines named by this part's assertion failures.
constexpr int CommandSetPropLine = 2914;
constexpr int CommandGetPropLine = 2942;
constexpr int GetParserClassLine = 2365;
constexpr int InternalExecuteBatchLine = 2595;

// Atomic, so commands built on different threads still get distinct serials; BatchSavepointName
// relies on that.
std::atomic<uint64_t> CommandSerials{0};

bool IsMarker(int32_t Code) noexcept {
  return Code == lxColon || Code == lxQuestion;
}

// A lexer over SQL, reading quoted strings whole with "." as decimal
// separator.
std::unique_ptr<TParser> NewSQLLexer(const TSQLParserClass& ParserClass, const std::u16string& SQL,
                                     bool OmitBlank) {
  std::unique_ptr<TParser> parser = ParserClass.Create(SQL);
  parser->SetOmitBlank(OmitBlank);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  parser->SetDecSeparator(u'.');
  return parser;
}

}  // namespace

// ---------------------------------------------------------------------------
// Class methods
// ---------------------------------------------------------------------------

TTableInfoClass TNxCommandClass::GetTableInfoClass() const {
  return &TNxTableInfo::StaticClass();
}

const TSQLInfoClass* TNxCommandClass::GetSQLInfoClass() const {
  return &TSQLInfo::StaticClass();
}

const TSQLParserClass* TNxCommandClass::GetParserClass() const {
  // There is no value to return, so AssertFailed must not come back; a descendant that parses SQL
  // has to override this.
  AssertFailed(SMustBeOverrided, SNxAccessUnit, GetParserClassLine);
}

TParamDescClass TNxCommandClass::GetParamDescClass() const {
  return &TParamDesc::StaticClass();
}

// ---------------------------------------------------------------------------
// TNxCommand
// ---------------------------------------------------------------------------

TNxCommand::TNxCommand() : FSerial(++CommandSerials) {}

TNxCommand::~TNxCommand() = default;

std::unique_ptr<TSQLInfo> TNxCommand::CreateSQLInfo() {
  return MetaClass().GetSQLInfoClass()->Create(MetaClass().GetParserClass());
}

TSQLInfo& TNxCommand::GetSQLInfo() {
  if (FConnection != nullptr) return FConnection->GetSQLInfo();
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return *FSQLInfo;
}

TParamDesc* TNxCommand::AddParam() {
  auto param = MetaClass().GetParamDescClass()->CreateAs<TParamDesc>();
  param->FCommand = this;
  TParamDesc* result = param.get();
  FParams.Add(param.release());
  return result;
}

void TNxCommand::SetCursor(TNxCursor* /*Value*/) {
  throw Exception(SOperationNotSupported);
}

// Positions are 1-based and refer to the rewritten SQL, not the user's text; the end is one past
// the marker. ParamRef may be null.
void TNxCommand::AddParamPosition(const std::u16string& ParamName, int32_t StartPosition,
                                  int32_t EndPosition, TParamDesc* ParamRef) {
  TDAParamInfo* info = FParamsInfo.Add();
  info->ParamName = ParamName;
  info->StartPosition = StartPosition;
  info->EndPosition = EndPosition;
  info->ParamRef = ParamRef;
}

void TNxCommand::Unprepare() {
  SetCursorState(csInactive);
  if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
}

// ---------------------------------------------------------------------------
// SQL text
// ---------------------------------------------------------------------------

void TNxCommand::SetSQL(const std::u16string& Value) {
  // Reset before parsing, because ParseSQL sets a kind only when the text holds a marker
  // character. Otherwise qtUnparsed stays and IsValidBatchSQL has the text classified on demand.
  FParsedSQLType = qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FLastBatchIters = 0;
  FUserSQL = Value;
  // With scanning disabled the text passes through untouched, and FParams and FParamsInfo keep
  // what they held.
  if (FDisableParamScan)
    FSQL = Value;
  else
    FSQL = ParseSQL(Value, &FParams, std::u16string());
}

void TNxCommand::ParseSQL() {
  FSQL = ParseSQL(FUserSQL, &FParams, std::u16string());
}

// Copies the text between markers verbatim and lets ParseSQLParam write what replaces each marker.
// For "SELECT :id" the lexer stands at 8 after the colon, so substr(0, 7) copies "SELECT ", a "?"
// follows, and copying would resume at 10, the end of the text.
std::u16string TNxCommand::ParseSQL(const std::u16string& SQL, TParamDescs* Params,
                                    const std::u16string& RenamePrefix) {
  FParamsInfo.Clear();
  // When FScanParams is set the list is rebuilt from the text; when it is clear, existing
  // parameters survive and are matched to markers by order.
  if (FScanParams && Params != nullptr) Params->Clear();
  if (SQL.find_first_of(u":?") == std::u16string::npos) return SQL;

  FParsedSQLType = qtUnknown;
  const TSQLInfo& info = GetSQLInfo();
  const char16_t leftQuote = info.LeftQuote();
  const char16_t rightQuote = info.RightQuote();
  const int32_t length = static_cast<int32_t>(SQL.size());
  WideStringBuilder sb(length + length / 2);
  std::unique_ptr<TParser> parser = NewSQLLexer(*MetaClass().GetParserClass(), SQL, false);
  InitSQLLexer(*parser);

  size_t start = static_cast<size_t>(parser->CurrPos());
  int32_t count = 0;
  int32_t code = 0;
  do {
    const int32_t previous = code;
    code = parser->GetNextToken();
    if (IsMarker(code)) {
      const size_t pos = static_cast<size_t>(parser->CurrPos());
      sb.Append(std::u16string_view(SQL).substr(start, pos - start - 1));
      ParseSQLParam(sb, *parser, SQL, Params, leftQuote, rightQuote, RenamePrefix, previous, count);
      // Also counts markers that prove not to be parameters, so generated names can skip numbers:
      // in "a::int = ?" the cast takes 0 and the parameter becomes p1.
      ++count;
      start = static_cast<size_t>(parser->CurrPos());
    } else if (FParsedSQLType == qtUnknown) {
      switch (code) {
        case lxDELETE:
          FParsedSQLType = qtDelete;
          break;
        case lxINSERT:
          FParsedSQLType = qtInsert;
          break;
        case lxSELECT:
        case lxWITH:
          FParsedSQLType = qtSelect;
          break;
        case lxUPDATE:
          FParsedSQLType = qtUpdate;
          break;
        default:
          if (info.IsCursorSQLType(code)) FParsedSQLType = qtCursor;
      }
    } else if (code == lxRETURNING && info.DetectReturningSQLType()) {
      if (FParsedSQLType == qtInsert)
        FParsedSQLType = qtInsertReturning;
      else if (FParsedSQLType == qtUpdate)
        FParsedSQLType = qtUpdateReturning;
    }
  } while (code != TokenEnd);

  if (start < SQL.size()) sb.Append(std::u16string_view(SQL).substr(start));
  return sb.ToString();
}

// Decides what a marker means from the tokens after it, entered with the lexer just past the
// marker. It must leave the lexer after the last text it has dealt with, because ParseSQL resumes
// copying there.
void TNxCommand::ParseSQLParam(WideStringBuilder& SB, TParser& Parser, const std::u16string& SQL,
                               TParamDescs* Params, char16_t LeftQuote, char16_t RightQuote,
                               const std::u16string& RenamePrefix, int32_t PrevCode,
                               int32_t ParamCount) {
  const size_t markerPos = static_cast<size_t>(Parser.CurrPos()) - 1;
  int32_t code = Parser.GetNextToken();
  bool at = false;
  if (code == lxAt) {
    at = true;
    code = Parser.GetNextToken();
  }

  // A bare "?" also ends its statement: "WHERE a = ?;".
  const bool unnamed = code == TokenEnd || code == lxRightParen || code == lxComma ||
                       code == TokenBlank || (code == lxSemicolon && SQL[markerPos] == u'?');
  const bool named = code == TokenIdent || code == TokenNumber || code >= 100;
  if ((!unnamed && !named) || IsLabelSyntax(code, PrevCode)) {
    // Not a parameter (a "::" cast, ":=", a label): the text stays as it was.
    const size_t end = static_cast<size_t>(Parser.CurrPos());
    SB.Append(std::u16string_view(SQL).substr(markerPos, end - markerPos));
    return;
  }

  std::u16string name;
  if (unnamed) {
    name = u"p" + AnsiToUnicode(IntToStr(ParamCount));
    // Gives back the token that ended the marker, so a comma, blank or parenthesis is copied as
    // ordinary text and ParseSQL's loop still sees the end token.
    Parser.Back();
  } else {
    name = at ? u"@" + Parser.Lexem() : Parser.Lexem();
    // A name may begin with digits, which the lexer splits off: ":1abc" arrives as 1 and abc and
    // is joined again, while in ":1)" the parenthesis is given back.
    if (code == TokenNumber) {
      if (Parser.GetNextToken() == TokenIdent)
        name += Parser.Lexem();
      else
        Parser.Back();
    }
  }
  // The length test keeps a lone quote character from matching as both ends of the name.
  if (name.size() >= 2 && name.front() == LeftQuote && name.back() == RightQuote)
    name = name.substr(1, name.size() - 2);

  // Without a list the marker is replaced by the prefix and the name instead of "?", and no
  // position is recorded.
  if (Params == nullptr) {
    SB.Append(RenamePrefix);
    SB.Append(name);
    return;
  }
  TParamDesc* param = nullptr;
  if (FScanParams) {
    param = AddParam();
    param->SetName(name);
  } else if (Params->Count() > FParamsInfo.Count()) {
    // FParamsInfo grows by one per parameter, so its count is the current index: the third
    // parameter takes item 2. If the list is too short, param stays null but the position is still
    // recorded.
    param = Params->GetItems(FParamsInfo.Count());
  }
  const int32_t before = SB.Length();
  SB.Append(u'?');
  AddParamPosition(name, before + 1, SB.Length() + 1, param);
  CheckSQLParamType(SB, Parser, param);
}

// Classifies by the first token and reads on only where that leaves the kind open. Unlike
// ParseSQL, it separates selects with INTO or without FROM from plain ones.
void TNxCommand::ParseSQLType(const std::u16string& SQL) {
  FParsedSQLType = qtUnknown;
  const TSQLInfo& info = GetSQLInfo();
  std::unique_ptr<TParser> parser = NewSQLLexer(*MetaClass().GetParserClass(), SQL, true);
  InitSQLLexer(*parser);
  const auto returningFollows = [&]() {
    if (!info.DetectReturningSQLType()) return false;
    int32_t code;
    while ((code = parser->GetNextToken()) != TokenEnd)
      if (code == lxRETURNING) return true;
    return false;
  };

  const int32_t first = parser->GetNextToken();
  switch (first) {
    case lxDELETE:
      FParsedSQLType = qtDelete;
      break;
    case lxINSERT:
      FParsedSQLType = returningFollows() ? qtInsertReturning : qtInsert;
      break;
    case lxUPDATE:
      FParsedSQLType = returningFollows() ? qtUpdateReturning : qtUpdate;
      break;
    case lxWITH:
      FParsedSQLType = qtSelect;
      break;
    case lxSELECT: {
      // Keeps a nested FROM from counting: in "SELECT EXTRACT(YEAR FROM d)" it sits at depth 1, so
      // the scan reaches the end and gives qtSelectProc.
      int32_t depth = 0;
      int32_t code;
      while ((code = parser->GetNextToken()) != TokenEnd) {
        if (code == lxLeftParen)
          ++depth;
        else if (code == lxRightParen)
          --depth;
        else if (depth == 0 && (code == lxFROM || code == lxINTO))
          break;
      }
      if (code == TokenEnd) {
        FParsedSQLType = qtSelectProc;
      } else if (code == lxINTO) {
        FParsedSQLType = qtSelectInto;
      } else {
        FParsedSQLType = qtSelect;
        while ((code = parser->GetNextToken()) != TokenEnd)
          if (code == lxINTO) {
            FParsedSQLType = qtSelectInto;
            break;
          }
      }
      break;
    }
    default:
      if (info.IsCursorSQLType(first)) FParsedSQLType = qtCursor;
  }
}

// ---------------------------------------------------------------------------
// Batches
// ---------------------------------------------------------------------------

bool TNxCommand::IsValidBatchSQL() {
  if (FParsedSQLType == qtUnparsed) ParseSQLType();
  switch (FParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
    case qtInsertReturning:
    case qtUpdateReturning:
      return true;
    default:
      return false;
  }
}

std::u16string TNxCommand::BatchSavepointName() const {
  // Serial 26 gives the prefix followed by 000000000000001A. Commands sharing a transaction get
  // different names, while one command reuses its own for each batch.
  return AnsiToUnicode(SBatchSavepointPrefix +
                       Format("%016llX", static_cast<unsigned long long>(FSerial)));
}

void TNxCommand::CreateBatchCommand() {
  if (FBatchCommand) return;
  NX_ASSERT(FConnection != nullptr, SNxAccessUnit);
  FBatchCommand = FConnection->GetCommandClass()->CreateAs<TNxCommand>();
  FBatchCommand->FBatchOwner = this;
  FBatchCommand->SetConnection(FConnection);
  // Must be set before the first SetSQL, so that the text from GetBatchSQL reaches the inner
  // command's FSQL without being parsed and rewritten.
  FBatchCommand->SetProp(prDisableParamScan, Variant(true));
  FBatchCommand->FTrimFixedChar = FTrimFixedChar;
}

void TNxCommand::InternalExecuteBatch(int32_t Iters, int32_t Offset) {
  if (!FBatchCommand) AssertFailed("Assertion failure", SNxAccessUnit, InternalExecuteBatchLine);
  // SetSQL has to come first: it resets FBatchIters to 1 and FBatchOffset to 0, which would wipe
  // the values assigned below.
  FBatchCommand->SetSQL(GetBatchSQL(Iters, Offset));
  FBatchCommand->FBatchIters = Iters;
  FBatchCommand->FBatchOffset = Offset;
  FBatchCommand->FParamsProcessed = 0;
  FBatchCommand->Execute();
}

void TNxCommand::ExecuteBatch(int32_t Iters, int32_t Offset) {
  if (!IsValidBatchSQL()) throw Exception(SNotAllowableBulkSQL);
  // Every parameter must hold the rows asked for, not only the first.
  const int64_t rows = int64_t{Iters} + Offset;
  // The sum is 64-bit so that it cannot overflow. Ten rows from offset 5 need arrays of at least
  // 15 elements; a statement without parameters passes.
  for (int32_t i = 0; i < FParams.Count(); ++i)
    if (rows > FParams.GetItems(i)->GetArraySize()) throw Exception(SInvalidBatchParamsCount);

  CreateBatchCommand();
  TNxTransaction* transaction = FConnection->GetInternalTransaction();
  const bool wasActive = transaction->GetInTransaction();
  // A batch inside a running transaction holds the transaction's lock.
  struct TLockGuard {
    // Null means no lock is held. The guard lives outside the try block, so on failure it unlocks
    // only after the catch block has rolled back.
    TNxTransaction* Held;
    ~TLockGuard() {
      if (Held != nullptr) Held->Unlock();
    }
  } lock{nullptr};
  if (wasActive) {
    transaction->Lock();
    lock.Held = transaction;
  }

  // A transaction the session opened by SQL (START TRANSACTION, or a write
  // with autocommit off) is joined: the server refuses to begin another
  // inside it, and its end belongs to whoever opened it.
  const bool joined = !wasActive && FConnection->GetServerInTransaction();
  // Only a difference from Iters matters here: it forces a transaction or savepoint, while
  // InternalExecuteBatch still receives the full Iters.
  const int32_t iters = GetBatchIters(Iters);
  if ((NeedBatchTransaction() || iters != Iters) && !wasActive && !joined)
    transaction->StartTransaction();
  std::u16string savepoint;
  // A savepoint is set only in a transaction that was open before the batch, so a failure can be
  // undone without losing earlier work. One started just above is rolled back whole instead.
  if ((NeedBatchSavepoint() || iters != Iters) &&
      ((transaction->GetInTransaction() && wasActive) || joined)) {
    savepoint = BatchSavepointName();
    if (joined)
      FConnection->ExecuteSQL(u"SAVEPOINT " + savepoint);
    else
      transaction->Savepoint(savepoint);
  }

  try {
    InternalExecuteBatch(Iters, Offset);
    // Commits only what was started here; a transaction already active stays open for its owner.
    // Being inside the try, a failing commit also reaches the rollback code.
    if (transaction->GetInTransaction() && !wasActive) transaction->Commit();
  } catch (...) {
    if (joined) {
      if (!savepoint.empty()) {
        try {
          FConnection->ExecuteSQL(u"ROLLBACK TO SAVEPOINT " + savepoint);
        } catch (const std::exception&) {
          // The batch's own failure is the one reported.
        }
      }
    } else if (transaction->GetInTransaction()) {
      // If the transaction was already active and no savepoint was set, nothing is undone here and
      // the decision stays with the caller.
      if (!savepoint.empty())
        transaction->RollbackToSavepoint(savepoint);
      else if (!wasActive)
        transaction->Rollback();
    }
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  // The exchange empties Held, so the guard does not unlock a second time. On success the lock is
  // gone before FAfterExecute runs.
  if (lock.Held != nullptr) std::exchange(lock.Held, nullptr)->Unlock();
  if (FAfterExecute) FAfterExecute(true);
}

// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------

bool TNxCommand::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prAutoCommit:
      FAutoCommit = Value.AsBoolean();
      break;
    case prScanParams: {
      const bool old = FScanParams;
      FScanParams = Value.AsBoolean();
      // Only a change from off to on parses again, which replaces the parameter list; setting true
      // twice keeps the existing parameters and their values.
      if (FScanParams && !old && !FUserSQL.empty()) ParseSQL();
      break;
    }
    case prDisableParamScan:
      FDisableParamScan = Value.AsBoolean();
      break;
    case prQuoteNames:
      FQuoteNames = Value.AsBoolean();
      break;
    case prEnableBCD:
      FEnableBCD = Value.AsBoolean();
      break;
    case prEnableFMTBCD:
      FEnableFMTBCD = Value.AsBoolean();
      break;
    case prBatchIters:
      FBatchIters = Value.AsInteger();
      break;
    case prBatchOffset:
      FBatchOffset = Value.AsInteger();
      break;
    // These ids are accepted without effect: the caller gets true, but nothing is stored.
    case prCanReadParams:
    case prIsStoredProc:
    case prParamsProcessed:
    case prCommandTimeout:
    case prReserved92:
      break;
    default:
      RaiseUnknownProp(Prop, CommandSetPropLine);
  }
  return true;
}

bool TNxCommand::GetProp(int32_t Prop, Variant& Value) {
  // Cleared first, so no old value is left behind when an unknown id raises an error.
  Value.Clear();
  switch (Prop) {
    case prScanParams:
      Value = FScanParams;
      break;
    case prDisableParamScan:
      Value = FDisableParamScan;
      break;
    case prQuoteNames:
      Value = FQuoteNames;
      break;
    case prCanReadParams:
      Value = true;
      break;
    case prIsSelectParams:
    case prReserved40:
    case prReserved92:
      Value = false;
      break;
    case prParamsProcessed:
      Value = FParamsProcessed;
      break;
    case prCommandTimeout:
      Value = int32_t{0};
      break;
    default:
      RaiseUnknownProp(Prop, CommandGetPropLine);
  }
  return true;
}

}  // namespace nx
