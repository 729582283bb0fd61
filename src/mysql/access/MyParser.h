// The lexer for MySQL SQL text: apostrophe and double-quote strings,
// back-quoted identifiers, backslash escapes inside both, "#" and "-- "
// line comments, the MySQL keywords and the clause order of a SELECT.
#pragma once

#include <cstdint>

#include "core/NxParser.h"

namespace nx {

// The MySQL keywords, added to the SQL keywords.
constexpr int32_t lxALTER = 1000;
constexpr int32_t lxCHARSET = 1001;
constexpr int32_t lxCOLUMNS = 1002;
constexpr int32_t lxCREATE = 1003;
constexpr int32_t lxCROSS = 1004;
constexpr int32_t lxDELIMITER = 1005;
constexpr int32_t lxDESCRIBE = 1006;
constexpr int32_t lxDISTINCTROW = 1007;
constexpr int32_t lxENGINES = 1008;
constexpr int32_t lxEXPLAIN = 1009;
constexpr int32_t lxFORCE = 1010;
constexpr int32_t lxFUNCTION = 1011;
constexpr int32_t lxHANDLER = 1012;
constexpr int32_t lxIGNORE = 1013;
constexpr int32_t lxNATURAL = 1014;
constexpr int32_t lxPRIVILEGES = 1015;
constexpr int32_t lxPROCEDURE = 1016;
constexpr int32_t lxPROCESSLIST = 1017;
constexpr int32_t lxREPLACE = 1018;
constexpr int32_t lxSHOW = 1019;
constexpr int32_t lxSLAVE = 1020;
constexpr int32_t lxSTATUS = 1021;
constexpr int32_t lxSTRAIGHT_JOIN = 1022;
constexpr int32_t lxTRIGGER = 1023;
constexpr int32_t lxUSE = 1024;
constexpr int32_t lxLOOP = 1025;
constexpr int32_t lxREPEAT = 1026;
constexpr int32_t lxWHILE = 1027;

// The shared MySQL tables, built once and then only read: the SQL keywords
// with the MySQL ones, and the clause order WHERE, GROUP, HAVING, ORDER,
// LIMIT, PROCEDURE, FOR, LOCK.
TLexemList& MyKeywordTable();
TClauseList& MyClauseOrder();

class TMyParser : public TSQLParser {
  NX_DECLARE_CLASS_META(TMyParser, TSQLParserClass)

 public:
  TMyParser() = default;

  void InitParser() override;
  // The apostrophe and the double quote.
  bool IsStringQuote(char16_t ch) override;
  // Moves to the closing quote: a backslash skips the character after it
  // (unless backslashes are plain characters), line ends are counted.
  void ToRightQuote(char16_t rightQuote) override;
  // The back quote.
  bool IsIdentQuote(char16_t ch) override;
  // "#", or "--" followed by a blank and at least one more character.
  bool IsInlineComment(char16_t ch, int32_t pos) override;
  // "/*!" or MariaDB's "/*M!", with the version of five or six digits that
  // may follow, and the "*/" that closes it: the server runs the body
  // unless the version is beyond its own (MariaDB also skips MySQL's
  // versions 5.7.0 to 9.99.99 in the "/*!" form).
  int32_t ExecutableCommentMark(int32_t pos, bool Inside) override;

  // Whether a backslash escapes the character after it inside quotes (the
  // default); a session in NO_BACKSLASH_ESCAPES mode reads it as itself.
  void SetBackslashEscapes(bool Value) noexcept { FBackslashEscapes = Value; }
  bool BackslashEscapes() const noexcept { return FBackslashEscapes; }

  // The server the text goes to: its version as major * 10000 + minor * 100
  // + release (0 when unknown: every executable comment's body is SQL), and
  // whether it is MariaDB.
  void SetServer(int32_t Version, bool MariaDB) noexcept {
    FServerVersion = Version;
    FMariaDB = MariaDB;
  }

 private:
  bool FBackslashEscapes = true;
  int32_t FServerVersion = 0;
  bool FMariaDB = true;
};

// The MySQL lexer in which only the apostrophe quotes a string: text between
// double quotes is a quoted identifier, as is text between back quotes.
class TMyVexParser : public TMyParser {
  NX_DECLARE_CLASS_META(TMyVexParser, TSQLParserClass)

 public:
  TMyVexParser() = default;

  bool IsStringQuote(char16_t ch) override;
  bool IsIdentQuote(char16_t ch) override;
};

}  // namespace nx
