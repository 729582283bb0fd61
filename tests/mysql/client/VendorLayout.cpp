// Sizes and member offsets of the vendor's records as the vendor's own
// headers declare them. This file alone includes those headers, so that
// none of their names meets ours; nothing here calls the library.

#include <mariadb/mysql.h>

#include <cstddef>

#include "VendorLayout.h"

namespace nx::test {

// Expands to one TVendorMember initializer. The # operator takes the arguments as written, so
// NX_MEMBER(MYSQL_BIND, u.row_ptr) gets the name "MYSQL_BIND.u.row_ptr", the key the test looks
// up. The null pointer is not followed, since sizeof does not evaluate its operand.
#define NX_MEMBER(Rec, Member) {#Rec "." #Member, offsetof(Rec, Member), sizeof(((Rec*)nullptr)->Member)}

// The order is free because the test finds entries by name, but the number of entries is compared
// first, so a member added here needs its counterpart in the test's map.
std::vector<TVendorMember> VendorMembers() {
  return {
      NX_MEMBER(MYSQL_BIND, length),
      NX_MEMBER(MYSQL_BIND, is_null),
      NX_MEMBER(MYSQL_BIND, buffer),
      NX_MEMBER(MYSQL_BIND, error),
      NX_MEMBER(MYSQL_BIND, u.row_ptr),
      NX_MEMBER(MYSQL_BIND, store_param_func),
      NX_MEMBER(MYSQL_BIND, fetch_result),
      NX_MEMBER(MYSQL_BIND, skip_result),
      NX_MEMBER(MYSQL_BIND, buffer_length),
      NX_MEMBER(MYSQL_BIND, offset),
      NX_MEMBER(MYSQL_BIND, length_value),
      NX_MEMBER(MYSQL_BIND, flags),
      NX_MEMBER(MYSQL_BIND, pack_length),
      NX_MEMBER(MYSQL_BIND, buffer_type),
      NX_MEMBER(MYSQL_BIND, error_value),
      NX_MEMBER(MYSQL_BIND, is_unsigned),
      NX_MEMBER(MYSQL_BIND, long_data_used),
      NX_MEMBER(MYSQL_BIND, is_null_value),
      NX_MEMBER(MYSQL_BIND, extension),
      NX_MEMBER(MYSQL_FIELD, name),
      NX_MEMBER(MYSQL_FIELD, org_name),
      NX_MEMBER(MYSQL_FIELD, table),
      NX_MEMBER(MYSQL_FIELD, org_table),
      NX_MEMBER(MYSQL_FIELD, length),
      NX_MEMBER(MYSQL_FIELD, flags),
      NX_MEMBER(MYSQL_FIELD, decimals),
      NX_MEMBER(MYSQL_FIELD, charsetnr),
      NX_MEMBER(MYSQL_FIELD, type),
      NX_MEMBER(MYSQL_TIME, year),
      NX_MEMBER(MYSQL_TIME, month),
      NX_MEMBER(MYSQL_TIME, day),
      NX_MEMBER(MYSQL_TIME, hour),
      NX_MEMBER(MYSQL_TIME, minute),
      NX_MEMBER(MYSQL_TIME, second),
      NX_MEMBER(MYSQL_TIME, second_part),
      NX_MEMBER(MYSQL_TIME, neg),
      NX_MEMBER(MYSQL_TIME, time_type),
  };
}

// The last entry is no record but one element of the array mysql_fetch_lengths returns. It stands
// inside sizeof, so the function is not called. The test looks each name up in its own map, so the
// spellings must agree.
std::vector<TVendorRecord> VendorRecords() {
  return {{"MYSQL_BIND", sizeof(MYSQL_BIND)},
          {"MYSQL_FIELD", sizeof(MYSQL_FIELD)},
          {"MYSQL_TIME", sizeof(MYSQL_TIME)},
          {"length cell", sizeof(*mysql_fetch_lengths((MYSQL_RES*)nullptr))}};
}

// The text is a macro fixed at compile time, so it describes the same headers the sizes were taken
// from.
std::string VendorClientVersion() {
  return MARIADB_CLIENT_VERSION_STR;
}

}  // namespace nx::test
