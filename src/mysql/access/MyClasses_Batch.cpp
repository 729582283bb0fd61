// Array (batch) execution of a MySQL command: multi-row INSERTs prepared on
// the server in chunks, statement lists sent as one text, and one statement
// per row where neither fits.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"

namespace nx {

namespace {

// The most markers one prepared statement takes.
constexpr int32_t MaxStatementParams = 65535;

bool IsBlank(char16_t c) noexcept {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// What a batch can make of its statement: the text without surrounding
// blanks, the VALUES tuple that holds every marker (when there is one), and
// what follows each copy of the statement in a statement list.
struct TBatchShape {
  std::u16string_view Text;
  size_t Lead = 0;  // blanks cut from the front of FSQL
  // The tuple from its "(" to just after its ")"; empty when the markers
  // are not all inside one VALUES tuple.
  size_t TupleStart = 0;
  size_t TupleEnd = 0;
  bool HasTuple = false;
  // Nothing but a ";" follows the tuple (no RETURNING, no ON DUPLICATE KEY
  // UPDATE).
  bool TupleLast = false;
  // A line break ends a trailing line comment; ";" follows unless the
  // statement already ends with one.
  const char16_t* Separator = u"\n;";
};

TBatchShape ShapeOf(const std::u16string& SQL, const TDAParamsInfo& Markers, bool Insert) {
  TBatchShape shape;
  size_t first = 0;
  size_t last = SQL.size();
  while (first < last && IsBlank(SQL[first])) ++first;
  while (last > first && IsBlank(SQL[last - 1])) --last;
  shape.Text = std::u16string_view(SQL).substr(first, last - first);
  shape.Lead = first;

  auto parser = NewParser<TMyParser>(std::u16string(shape.Text));
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  int32_t depth = 0;
  int32_t lastCode = TokenEnd;
  bool afterValues = false;
  bool tupleOpen = false;
  size_t tupleStart = 0;
  bool afterTuple = false;
  for (int32_t code; (code = parser->GetNextToken()) != TokenEnd;) {
    lastCode = code;
    if (shape.HasTuple && code != lxSemicolon) afterTuple = true;
    if (code == lxLeftParen) {
      if (Insert && afterValues && depth == 0 && !shape.HasTuple && !tupleOpen) {
        tupleOpen = true;
        tupleStart = static_cast<size_t>(parser->CurrPos()) - 1;
      }
      ++depth;
    } else if (code == lxRightParen) {
      if (depth > 0) --depth;
      if (tupleOpen && depth == 0) {
        tupleOpen = false;
        shape.HasTuple = true;
        shape.TupleStart = tupleStart;
        shape.TupleEnd = static_cast<size_t>(parser->CurrPos());
      }
    }
    if (depth == 0 && code != lxLeftParen)
      afterValues =
          code == lxVALUES ||
          (code == TokenIdent && CompareText(parser->Lexem(), std::u16string_view(u"VALUE")) == 0);
  }
  if (lastCode == lxSemicolon) shape.Separator = u"\n";
  shape.TupleLast = shape.HasTuple && !afterTuple;

  if (shape.HasTuple) {
    for (int32_t i = 0; i < Markers.Count(); ++i) {
      const size_t start = static_cast<size_t>(Markers[i]->StartPosition - 1);
      const size_t end = static_cast<size_t>(Markers[i]->EndPosition - 1);
      if (start < first + shape.TupleStart || end > first + shape.TupleEnd) {
        shape.HasTuple = false;
        break;
      }
    }
    if (Markers.Count() == 0) shape.HasTuple = false;
  }
  shape.TupleLast = shape.TupleLast && shape.HasTuple;
  return shape;
}

// The UTF-16 text of a batch: room for the whole text is taken at once and
// filled as it is written (a builder would clear all of its room first).
struct TWideBatchText {
  std::u16string Text;
  void Append(std::u16string_view Value) { Text.append(Value); }
};

// Appends statement text to a builder of either kind.
void AppendText(AnsiStringBuilder& SB, std::u16string_view Text, uint32_t CodePage) {
  if (!Text.empty()) SB.Append(UnicodeToCodePage(CodePage, Text));
}
void AppendText(TWideBatchText& SB, std::u16string_view Text, uint32_t /*CodePage*/) {
  SB.Append(Text);
}

// Appends the named marker ":p" Number.
void AppendNamedMarker(AnsiStringBuilder& SB, int32_t Number, uint32_t CodePage) {
  AppendText(SB, u":p" + AnsiToUnicode(IntToStr(Number)), CodePage);
}
void AppendNamedMarker(TWideBatchText& SB, int32_t Number, uint32_t /*CodePage*/) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, Number).ptr;
  SB.Text += u":p";
  for (const char* d = digits; d != end; ++d) SB.Text.push_back(static_cast<char16_t>(*d));
}

// Appends the literal of a value, written first into Scratch, to a builder
// of either kind (UTF-16 text holds the characters of the literal's bytes).
void AppendLiteralText(AnsiStringBuilder& SB, const std::string& Literal, uint32_t /*CodePage*/) {
  SB.Append(Literal);
}
void AppendLiteralText(TWideBatchText& SB, const std::string& Literal, uint32_t CodePage) {
  SB.Append(CodePageToUnicode(CodePage, Literal));
}

}  // namespace

template <class TBuilder>
void TMySQLCommand::BuildBatchSQL(TBuilder& SB, int32_t Iters, int32_t Offset, bool NamedMarkers) {
  if (FParsedSQLType == qtUnparsed) ParseSQLType();
  const bool insert = FParsedSQLType == qtInsert;
  if (!insert && FParsedSQLType != qtUpdate && FParsedSQLType != qtDelete) return;
  const TBatchShape shape = ShapeOf(FSQL, FParamsInfo, insert);
  const std::u16string_view text = shape.Text;
  const uint32_t codePage = FConnection->StatementCodePage();
  const bool useUnicode = FConnection->FUseUnicode;
  const uint32_t literalCodePage = FConnection->LiteralCodePage(useUnicode);
  const int32_t markers = FParamsInfo.Count();
  if (markers > 0 && markers != FParams.Count())
    throw Exception(Format(SIncorrectParamCount, markers, FParams.Count()));
  // Named markers only where the rows share one prepared statement.
  const bool named = NamedMarkers && insert && shape.HasTuple;
  int32_t pos = -1;
  int32_t number = 0;
  // The whole text is built before anything is sent: one reading of the
  // session's quoting rules serves every value in it.
  TMySQLConnection::TLiteralRules rules;
  std::string literal;

  // The range [From, To) of the text with the markers in it replaced.
  auto appendRange = [&](size_t From, size_t To, int32_t Row) {
    size_t done = From;
    for (int32_t i = 0; i < markers; ++i) {
      const TDAParamInfo& info = *FParamsInfo[i];
      const size_t start = static_cast<size_t>(info.StartPosition - 1) - shape.Lead;
      if (start < From || start >= To) continue;
      AppendText(SB, text.substr(done, start - done), codePage);
      if (named) {
        AppendNamedMarker(SB, ++number, codePage);
      } else {
        TParamDesc* param = info.ParamRef != nullptr ? info.ParamRef : GetParam(i, pos);
        if (param == nullptr)
          throw Exception(Format(SIncorrectParamCount, markers, FParams.Count()));
        literal.clear();
        FConnection->AppendLiteral(literal, rules, param->GetDataType(), *param->GetItemPtr(Row),
                                   param->GetItemNull(Row), useUnicode);
        AppendLiteralText(SB, literal, literalCodePage);
      }
      done = static_cast<size_t>(info.EndPosition - 1) - shape.Lead;
    }
    AppendText(SB, text.substr(done, To - done), codePage);
  };

  if (insert && shape.HasTuple) {
    AppendText(SB, text.substr(0, shape.TupleStart), codePage);
    for (int32_t i = 0; i < Iters; ++i) {
      if (i > 0) AppendText(SB, u",", codePage);
      appendRange(shape.TupleStart, shape.TupleEnd, Offset + i);
    }
    AppendText(SB, text.substr(shape.TupleEnd), codePage);
    return;
  }
  for (int32_t i = 0; i < Iters; ++i) {
    appendRange(0, text.size(), Offset + i);
    AppendText(SB, shape.Separator, codePage);
  }
}

std::u16string TMySQLCommand::GetBatchSQL(int32_t Iters, int32_t Offset) {
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  const bool named = FParsedSQLType == qtInsert && FConnection->GetIsServer41();
  TWideBatchText sb;
  sb.Text.reserve(static_cast<size_t>(
      std::min<int64_t>(int64_t{Iters} * static_cast<int64_t>(FSQL.size() + 2), 1 << 24)));
  BuildBatchSQL(sb, Iters, Offset, named);
  return std::move(sb.Text);
}

int64_t TMySQLCommand::ExecuteBatchText(int32_t Iters, int32_t Offset) {
  auto* batch = static_cast<TMySQLCommand*>(FBatchCommand.get());
  int64_t room = int64_t{Iters} * static_cast<int64_t>(FSQL.size() + 2);
  for (int32_t i = 0; i < FParams.Count(); ++i)
    room += int64_t{Iters} * 2 * std::max(FParams[i]->GetSize(), 8);
  AnsiStringBuilder sb(static_cast<int32_t>(std::min<int64_t>(room, 1 << 26)));
  BuildBatchSQL(sb, Iters, Offset, false);
  if (batch->GetPrepared()) batch->Unprepare();
  batch->SetSQL(std::u16string());
  batch->FSQLBytes = sb.ToString();
  batch->FBatchIters = Iters;
  batch->FBatchOffset = Offset;
  batch->FParamsProcessed = 0;
  batch->Execute();
  return batch->FRowsAffected;
}

int64_t TMySQLCommand::ExecuteBatchPrepared(int32_t Iters, int32_t Offset) {
  auto* batch = static_cast<TMySQLCommand*>(FBatchCommand.get());
  const int32_t markers = FParamsInfo.Count();
  if (markers > MaxStatementParams)
    throw Exception(Format(SBatchRowTooWide, markers, MaxStatementParams));
  int32_t chunk = Iters;
  if (int64_t{Iters} * markers > MaxStatementParams) {
    chunk = MaxStatementParams / markers;
    if (chunk > 1 && chunk < Iters) {
      const int32_t d = GetMaxDevider(Iters, chunk);
      if (d > 1 && d >= chunk / 5) chunk = d;
    }
  }
  int32_t previous = batch->GetPrepared() ? batch->FLastBatchIters : 0;
  batch->FRowsAffected = 0;
  batch->FParamsProcessed = 0;
  int64_t affected = 0;
  for (int32_t done = 0; done < Iters;) {
    const int32_t size = std::min(chunk, Iters - done);
    if (size != previous) {
      if (batch->GetPrepared()) batch->Unprepare();
      batch->FDisableParamScan = false;
      try {
        batch->SetSQL(GetBatchSQL(size, Offset));
      } catch (...) {
        batch->FDisableParamScan = true;
        throw;
      }
      batch->FDisableParamScan = true;
      previous = size;
    }
    batch->FBatchIters = size;
    batch->FBatchOffset = Offset + done;
    batch->FParamsProcessed = 0;
    batch->FLastBatchIters = size;
    if (!batch->GetPrepared()) batch->Prepare();
    batch->Execute();
    affected += batch->FRowsAffected;
    done += size;
  }
  return affected;
}

int64_t TMySQLCommand::ExecuteBatchBulk(int32_t Iters, int32_t Offset) {
  auto* batch = static_cast<TMySQLCommand*>(FBatchCommand.get());
  const int32_t markers = FParamsInfo.Count();
  if (markers > MaxStatementParams)
    throw Exception(Format(SBatchRowTooWide, markers, MaxStatementParams));
  // The statement of one row, prepared once for every batch of the command.
  if (!batch->GetPrepared() || batch->FLastBatchIters != 1) {
    if (batch->GetPrepared()) batch->Unprepare();
    batch->FDisableParamScan = false;
    try {
      batch->SetSQL(GetBatchSQL(1, Offset));
    } catch (...) {
      batch->FDisableParamScan = true;
      throw;
    }
    batch->FDisableParamScan = true;
  }
  batch->FRowsAffected = 0;
  batch->FBatchIters = Iters;
  batch->FBatchOffset = Offset;
  batch->FParamsProcessed = 0;
  batch->FLastBatchIters = 1;
  if (!batch->GetPrepared()) batch->Prepare();
  batch->Execute();
  return batch->FRowsAffected;
}

void TMySQLCommand::InternalExecuteBatch(int32_t Iters, int32_t Offset) {
  if (!FBatchCommand) AssertFailed("Assertion failure", SMyClassesUnit, __LINE__);
  NX_ASSERT(FConnection != nullptr, SMyClassesUnit);
  if (Iters <= 0) {
    FRowsAffected = 0;
    FParamsProcessed = 0;
    return;
  }
  if (FParsedSQLType == qtUnparsed) ParseSQLType();
  const bool insert = FParsedSQLType == qtInsert;
  const bool server41 = FConnection->GetIsServer41();
  const int32_t markers = FParamsInfo.Count();
  TBatchShape shape;
  if (insert && markers > 0) shape = ShapeOf(FSQL, FParamsInfo, true);
  const bool tuple = shape.HasTuple;

  int64_t affected = 0;
  if (tuple && shape.TupleLast && Iters > 1 && FConnection->BulkSession() != nullptr) {
    // The one-row statement run for every row as array executions.
    affected = ExecuteBatchBulk(Iters, Offset);
  } else if (tuple && server41) {
    affected = ExecuteBatchPrepared(Iters, Offset);
  } else if (tuple || server41) {
    // One text: a multi-row INSERT with its values inlined, copies of a
    // statement without markers, or a list of one statement per row.
    affected = ExecuteBatchText(Iters, Offset);
  } else {
    // An old server runs one statement at a time.
    for (int32_t i = 0; i < Iters; ++i) affected += ExecuteBatchText(1, Offset + i);
  }
  FRowsAffected = affected;
  FParamsProcessed = Iters;
}

}  // namespace nx
