// Server-prepared statements of the Direct engine: prepare, execute with the
// values of a command's parameter descriptors in the binary format, binary
// result rows, long data and close.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "mysql/client/MyCall.h"

namespace nx {

class TMySqlSession;
class TMySqlResultSet;
class TNxCommand;
class TParamDesc;

using TMySqlFieldTypes = std::vector<TMySqlFieldType>;

// String, byte and blob parameter values of this many bytes or more go to
// the server ahead of the execution as long data (the execute packet then
// holds only the shorter values), in packets of at most MyLongDataPiece
// bytes each.
constexpr int32_t MyLongDataLength = 8192;
constexpr int32_t MyLongDataPiece = 1 << 20;

// The protocol type a parameter of data-type code DataType is sent as;
// codes the binary format has no encoding for raise EMySqlException
// "Invalid internal field type $%X (%d)".
TMySqlFieldType StmtParamType(uint16_t DataType);

// The reply to a prepare: statement id, column and parameter counts (the
// rest of the packet is not read). A reply too short raises 2027.
struct TMyPrepareOk {
  int32_t StmtId = 0;
  int32_t Columns = 0;
  int32_t Params = 0;
};
TMyPrepareOk DecodePrepareOk(std::span<const uint8_t> Payload);

class TMySqlStmt {
 public:
  explicit TMySqlStmt(TMySqlSession* Session);
  virtual ~TMySqlStmt();
  TMySqlStmt(const TMySqlStmt&) = delete;
  TMySqlStmt& operator=(const TMySqlStmt&) = delete;

  void Prepare(const char* Query, int32_t Length);
  // Binary rows for the statement's result: 2029 before a prepare, 2000
  // without columns or with another column count than the result's.
  void BindResult();
  // Executes with the parameters of Command (UTF-8 text when Unicode; in
  // code page CodePage where it is not 0). A batch command of more than one
  // row whose statement holds one row of its owner's markers runs every row
  // of the batch: as array executions where the session has them (as few
  // requests as max_allowed_packet allows; the affected rows are their
  // sum), else one execution per row.
  void Execute(TNxCommand* Command, bool Unicode, uint32_t CodePage = 0);
  // 0 with the binds of the next row, 100 after the last.
  int32_t Fetch(TMySqlBinds*& Binds);
  // Moves to the next result of the execution's reply (a procedure call
  // answers with its result sets, then its output parameters, then an OK):
  // what is left of the current result is read away first. 0 with the next
  // result read (its columns, if any, become the statement's), -1 when no
  // further result follows.
  int32_t NextResult();
  void SendLongData(int32_t ParamNumber, const void* Data, int32_t Count);
  void FreeResult();
  void Close();
  void SetResult(std::unique_ptr<TMySqlResultSet> Value);
  // Called by the session when it ends: the statement and its result no
  // longer reach it, and every later use raises 2029 (the statement is not
  // prepared on whatever session replaces it).
  void Detach() noexcept;

  uint32_t Ferrno = 0;
  std::string Ferror;
  bool FIsServerError = false;
  TMySqlSession* fsession;
  std::unique_ptr<TMySqlResultSet> fresult;
  int32_t fstmtId = 0;
  TPrepStmtState fstate = psUnknown;
  int32_t fparamCount = 0;
  int32_t ffieldCount = 0;
  // The column count the prepare reported (0 for a procedure call, whose
  // results tell their columns only when they come).
  int32_t fpreparedFieldCount = 0;
  int64_t faffectedRows = 0;
  TMySqlFieldTypes FSendedTypes;
  // The unsigned flags sent with those types.
  std::vector<uint8_t> FSendedFlags;

 private:
  // The session; a statement made without one raises 2047, one whose
  // session has ended 2029.
  TMySqlSession& Session() const;
  // A value sent ahead of the execution as long data: the bytes of the
  // parameter's blob pieces, or else the bytes held here.
  struct TLongData {
    int32_t ParamNumber = 0;
    std::string Held;
    std::vector<std::span<const uint8_t>> Pieces;
  };
  // A parameter's descriptor and the row of its value.
  using TParamRows = std::vector<std::pair<TParamDesc*, int32_t>>;
  // One execution with the values of Params.
  void ExecuteParams(const TParamRows& Params, bool Unicode, uint32_t CodePage);
  // The rows First .. First + Rows - 1 of Params as array executions.
  void ExecuteBulk(const std::vector<TParamDesc*>& Params, int32_t First, int32_t Rows,
                   bool Unicode, uint32_t CodePage);
  // The protocol type, unsigned flag and NULL state of each value of Params.
  void DescribeParams(const TParamRows& Params, TMySqlFieldTypes& Types,
                      std::vector<uint8_t>& Flags, std::vector<bool>& IsNull) const;
  // Writes the value of item Row of Param (statement parameter Number) as
  // the binary format has it. A string, byte or blob value of
  // MyLongDataLength bytes or more is not written: it is added to Long
  // (unless FInlineValues).
  void WriteParam(TParamDesc& Param, int32_t Row, bool Unicode, uint32_t CodePage, int32_t Number,
                  std::vector<TLongData>& Long);
  // A length-encoded byte string, or a long data entry (holding a copy of
  // the bytes, or the string itself) for a long one.
  void WriteLengthBytes(const void* Data, size_t Count, int32_t Number,
                        std::vector<TLongData>& Long);
  void WriteLengthBytes(std::string&& Data, int32_t Number, std::vector<TLongData>& Long);
  // Sends one value as long data packets of at most MyLongDataPiece bytes.
  void SendLongValue(const TLongData& Value);
  // Reads away what is left of the session's pending reply.
  void DrainSession();
  // Takes the result the session has just read: its columns when it has
  // rows; the affected rows; the session stays this statement's while the
  // reply goes on.
  void TakeResult();
  // A date, time or date-time (dcSqlTimeStamp too) as the binary format has
  // it.
  void WriteTime(uint16_t DataType, TDateTime Value);

  bool FSessionEnded = false;
  // Every value goes in the packet, however long (an array execution has no
  // long data).
  bool FInlineValues = false;
};

}  // namespace nx
