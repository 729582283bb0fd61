// Provider contexts for the metadata reader tests: a scripted one that
// records every statement and answers from a script, and helpers to read a
// collection into plain rows.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/DBXMetaDataReader.h"

namespace nx::test {

using TCell = std::optional<std::u16string>;  // nullopt: SQL NULL
using TCells = std::vector<TCell>;

struct TRecordedCall {
  std::u16string Sql;
  std::vector<std::u16string> Names;
  std::vector<TDBXParameterValue> Values;
};

// A table of text cells as a driver returns it.
inline TDBXTablePtr MakeTextTable(const std::vector<TCells>& rows, size_t columnCount) {
  TDBXColumnSet columns;
  for (size_t i = 0; i < columnCount; ++i)
    columns.push_back({u"C" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)),
                       TDBXDataTypes::WideStringType, 128});
  auto table = std::make_unique<TDBXMemoryTable>(u"Result", columns);
  for (const TCells& cells : rows) {
    TDBXMemoryTable::TRow row(columnCount);
    for (size_t i = 0; i < cells.size() && i < columnCount; ++i)
      if (cells[i]) row[i].SetString(*cells[i]);
    table->AddRow(std::move(row));
  }
  return table;
}

class TScriptedContext : public TDBXProviderContext {
 public:
  std::map<std::u16string, std::u16string> Properties;
  std::vector<TRecordedCall> Calls;
  // Statements answered without a result.
  std::vector<std::u16string> NoResult;

  // Rows for the statement sql (exact text); any other statement gets an
  // empty result of 20 columns.
  void Answer(const std::u16string& sql, std::vector<TCells> rows, size_t columnCount = 20) {
    FAnswers[sql] = {std::move(rows), columnCount};
  }

  TDBXTablePtr ExecuteQuery(const std::u16string& sql,
                            const std::vector<std::u16string>& parameterNames,
                            const std::vector<TDBXParameterValue>& parameterValues) override {
    Calls.push_back({sql, parameterNames, parameterValues});
    for (const std::u16string& s : NoResult)
      if (s == sql) return nullptr;
    auto it = FAnswers.find(sql);
    if (it == FAnswers.end()) return MakeTextTable({}, 20);
    return MakeTextTable(it->second.Rows, it->second.Columns);
  }

  std::u16string GetVendorProperty(const std::u16string& name) override {
    auto it = Properties.find(name);
    return it == Properties.end() ? std::u16string() : it->second;
  }

  std::vector<std::u16string> Statements() const {
    std::vector<std::u16string> s;
    for (const TRecordedCall& c : Calls) s.push_back(c.Sql);
    return s;
  }

 private:
  struct TAnswer {
    std::vector<TCells> Rows;
    size_t Columns;
  };
  std::map<std::u16string, TAnswer> FAnswers;
};

// Every row of a collection as cells (texts as read by GetString, nulls as
// nullopt), then the table is closed.
inline std::vector<TCells> ReadAll(TDBXTable& table) {
  std::vector<TCells> rows;
  while (table.Next()) {
    TCells cells;
    for (int32_t i = 0; i < table.GetColumnCount(); ++i) {
      const TDBXWritableValue& v = table.GetValue(i);
      cells.push_back(v.IsNull() ? TCell() : TCell(v.GetString()));
    }
    rows.push_back(std::move(cells));
  }
  table.Close();
  return rows;
}

}  // namespace nx::test
