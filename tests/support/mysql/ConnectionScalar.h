// The first value of a statement's first row, read through a MySQL
// connection's own client interface, for checks of what a session sees.
#pragma once

#include <string>

#include "mysql/access/MyClasses.h"

namespace nx::test {

// "NULL" for a null, "no row" without a row, "no result" for a statement
// without rows, "error N" when the statement fails, "not connected" without
// a session handle.
inline std::string Scalar(TMySQLConnection& c, const std::string& sql) {
  if (c.MySQL() == nullptr) return "not connected";
  TMySQLAPI& api = *c.MySQLAPI();
  if (api.mysql_real_query(c.MySQL(), sql.data(), static_cast<uint32_t>(sql.size())) != 0)
    return "error " + IntToStr(api.mysql_errno(c.MySQL()));
  PMYSQL_RES res = api.mysql_use_result(c.MySQL());
  if (res == nullptr) return "no result";
  std::string value = "no row";
  if (PMYSQL_ROW row = api.mysql_fetch_row(res)) {
    value = api._mysql_fetch_value_is_null(row, 0) ? "NULL" : api._mysql_fetch_value_str(row, 0);
    while (api.mysql_fetch_row(res) != nullptr) {
    }
  }
  api.mysql_free_result(res);
  return value;
}

}  // namespace nx::test
