// A provider context over the reference client for the metadata tests on the
// test server: named parameters are bound into the text as literals, the
// vendor properties are the given ones, and the transaction calls run as
// statements.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MetaDataTestSupport.h"
#include "platform/SysUtils.h"
#include "support/RefClient.h"

namespace nx::test {

// Keeps a reference to the client, which must therefore outlive the context.
class TRefClientContext : public TDBXProviderContext {
 public:
  TRefClientContext(RefClient& client, std::u16string version, std::string database)
      : FClient(client), FVersion(std::move(version)), FDatabase(std::move(database)) {}

  // Names and values are matched by index, so each name needs a value at the same place. With the
  // name T and the value a'b, "x = :T" is sent as "x = 'a''b'".
  TDBXTablePtr ExecuteQuery(const std::u16string& sql, const std::vector<std::u16string>& names,
                            const std::vector<TDBXParameterValue>& values) override {
    std::string text = UnicodeToAnsi(sql);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string marker = ":" + UnicodeToAnsi(names[i]);
      // A parameter without a value becomes the bare word NULL, without quotes.
      std::string literal = "NULL";
      if (values[i]) {
        literal = "'";
        for (char c : UnicodeToAnsi(*values[i])) {
          // Quotes and backslashes are doubled, since either would otherwise change where the
          // literal ends or what it holds.
          if (c == '\'' || c == '\\') literal += c;
          literal += c;
        }
        literal += "'";
      }
      for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos;) {
        const size_t end = at + marker.size();
        // The marker is only the start of a longer name here, as :T is in :TABLE, so it is left
        // alone.
        if (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
          at = end;
          continue;
        }
        text.replace(at, marker.size(), literal);
        // Going on behind the literal matters when a value contains its own marker: it would be
        // found and replaced again without end.
        at += literal.size();
      }
    }
    // Recorded before it is sent, so a statement that fails is in the list too.
    Statements.push_back(text);
    auto rows = FClient.query(text);
    if (!rows) throw std::runtime_error(FClient.lastError() + " in " + text);
    std::vector<TCells> cells;
    for (const auto& row : *rows) {
      TCells c;
      for (const auto& v : row) c.push_back(v ? TCell(AnsiToUnicode(*v)) : TCell());
      cells.push_back(std::move(c));
    }
    // The width comes from the first row, so a result without rows becomes a table without
    // columns.
    return MakeTextTable(cells, rows->empty() ? 0 : (*rows)[0].size());
  }

  std::u16string GetVendorProperty(const std::u16string& name) override {
    if (name == u"ProductVersion") return FVersion;
    if (name == u"Database") return AnsiToUnicode(FDatabase);
    if (name == u"UnicodeEncoding") return u"true";
    return {};
  }

  void StartTransaction() override { Run("START TRANSACTION"); }
  void Commit() override { Run("COMMIT"); }
  void Rollback() override { Run("ROLLBACK"); }

  std::vector<std::string> Statements;

 private:
  void Run(const std::string& sql) {
    Statements.push_back(sql);
    if (!FClient.exec(sql)) throw std::runtime_error(FClient.lastError() + " in " + sql);
  }

  RefClient& FClient;
  std::u16string FVersion;
  std::string FDatabase;
};

}  // namespace nx::test
