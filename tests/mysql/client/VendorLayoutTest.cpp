// Our records against the vendor's own declarations: size and the offset and
// width of every member we use.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>

#include "VendorLayout.h"
#include "mysql/client/MyCall.h"

namespace nx {
namespace {

using test::TVendorMember;

// Builds one map entry with the vendor's name as both key and Name. The name is passed as text
// because the two sides differ in spelling: row_ptr of MYSQL_BIND503 stands against u.row_ptr of
// MYSQL_BIND.
#define NX_OURS(Rec, Member, Vendor) \
  {Vendor, {Vendor, offsetof(Rec, Member), sizeof(((Rec*)nullptr)->Member)}}

TEST(VendorLayout, RecordsMatchTheVendorHeaders) {
  const std::map<std::string, TVendorMember> ours = {
      NX_OURS(MYSQL_BIND503, length, "MYSQL_BIND.length"),
      NX_OURS(MYSQL_BIND503, is_null, "MYSQL_BIND.is_null"),
      NX_OURS(MYSQL_BIND503, buffer, "MYSQL_BIND.buffer"),
      NX_OURS(MYSQL_BIND503, error, "MYSQL_BIND.error"),
      NX_OURS(MYSQL_BIND503, row_ptr, "MYSQL_BIND.u.row_ptr"),
      NX_OURS(MYSQL_BIND503, store_param_func, "MYSQL_BIND.store_param_func"),
      NX_OURS(MYSQL_BIND503, fetch_result, "MYSQL_BIND.fetch_result"),
      NX_OURS(MYSQL_BIND503, skip_result, "MYSQL_BIND.skip_result"),
      NX_OURS(MYSQL_BIND503, buffer_length, "MYSQL_BIND.buffer_length"),
      NX_OURS(MYSQL_BIND503, offset, "MYSQL_BIND.offset"),
      NX_OURS(MYSQL_BIND503, length_value, "MYSQL_BIND.length_value"),
      NX_OURS(MYSQL_BIND503, flags, "MYSQL_BIND.flags"),
      NX_OURS(MYSQL_BIND503, pack_length, "MYSQL_BIND.pack_length"),
      NX_OURS(MYSQL_BIND503, buffer_type, "MYSQL_BIND.buffer_type"),
      NX_OURS(MYSQL_BIND503, error_value, "MYSQL_BIND.error_value"),
      NX_OURS(MYSQL_BIND503, is_unsigned, "MYSQL_BIND.is_unsigned"),
      NX_OURS(MYSQL_BIND503, long_data_used, "MYSQL_BIND.long_data_used"),
      NX_OURS(MYSQL_BIND503, is_null_value, "MYSQL_BIND.is_null_value"),
      NX_OURS(MYSQL_BIND503, extension, "MYSQL_BIND.extension"),
      NX_OURS(MYSQL_FIELD_cv411, name, "MYSQL_FIELD.name"),
      NX_OURS(MYSQL_FIELD_cv411, org_name, "MYSQL_FIELD.org_name"),
      NX_OURS(MYSQL_FIELD_cv411, table, "MYSQL_FIELD.table"),
      NX_OURS(MYSQL_FIELD_cv411, org_table, "MYSQL_FIELD.org_table"),
      NX_OURS(MYSQL_FIELD_cv411, length, "MYSQL_FIELD.length"),
      NX_OURS(MYSQL_FIELD_cv411, flags, "MYSQL_FIELD.flags"),
      NX_OURS(MYSQL_FIELD_cv411, decimals, "MYSQL_FIELD.decimals"),
      NX_OURS(MYSQL_FIELD_cv411, charsetnr, "MYSQL_FIELD.charsetnr"),
      NX_OURS(MYSQL_FIELD_cv411, type, "MYSQL_FIELD.type"),
      NX_OURS(MYSQL_TIME, year, "MYSQL_TIME.year"),
      NX_OURS(MYSQL_TIME, month, "MYSQL_TIME.month"),
      NX_OURS(MYSQL_TIME, day, "MYSQL_TIME.day"),
      NX_OURS(MYSQL_TIME, hour, "MYSQL_TIME.hour"),
      NX_OURS(MYSQL_TIME, minute, "MYSQL_TIME.minute"),
      NX_OURS(MYSQL_TIME, second, "MYSQL_TIME.second"),
      NX_OURS(MYSQL_TIME, second_part, "MYSQL_TIME.second_part"),
      NX_OURS(MYSQL_TIME, neg, "MYSQL_TIME.neg"),
      NX_OURS(MYSQL_TIME, time_type, "MYSQL_TIME.time_type"),
  };
  const auto vendor = test::VendorMembers();
  // With equal counts and distinct names on both sides, finding every vendor name below proves
  // that the two lists hold the same members, so no separate pass over our map is needed.
  ASSERT_EQ(vendor.size(), ours.size());
  for (const TVendorMember& v : vendor) {
    SCOPED_TRACE(v.Name);
    auto it = ours.find(v.Name);
    // Has to stop the test here, because the next lines read through the iterator, which must not
    // be end().
    ASSERT_NE(it, ours.end());
    // Offset and width are compared separately: a member of the wrong width can leave all later
    // offsets unchanged when padding absorbs the difference.
    EXPECT_EQ(it->second.Offset, v.Offset);
    EXPECT_EQ(it->second.Size, v.Size);
  }
  // The offsets the base reader of column records relies on.
  EXPECT_EQ(offsetof(MYSQL_FIELD_cv411, flags), 100u);
  // The literals advance by 4 bytes a member, and they depend on the platform: pointers and
  // unsigned long members come before them in the record, so a target with narrower ones has
  // smaller offsets.
  EXPECT_EQ(offsetof(MYSQL_FIELD_cv411, decimals), 104u);
  EXPECT_EQ(offsetof(MYSQL_FIELD_cv411, charsetnr), 108u);
  EXPECT_EQ(offsetof(MYSQL_FIELD_cv411, type), 112u);
}

// The total size is checked apart from the members because trailing padding or an unlisted member
// can change it without moving a listed offset, and the size is the step from one element to the
// next in an array of records.
TEST(VendorLayout, RecordSizesAndLengthCells) {
  const std::map<std::string, size_t> ours = {{"MYSQL_BIND", sizeof(MYSQL_BIND503)},
                                              {"MYSQL_FIELD", sizeof(MYSQL_FIELD_cv411)},
                                              {"MYSQL_TIME", sizeof(MYSQL_TIME)},
                                              {"length cell", sizeof(TMyCULong)}};
  // at() throws for a name without an entry in the map above, so a record added to VendorRecords
  // must be added there too.
  for (const auto& r : test::VendorRecords()) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(ours.at(r.Name), r.Size);
  }
}

// The version the vendor library reports selects the newest generation and
// the 5.0.3 bind layout, which the records above describe.
TEST(VendorLayout, ReportedVersionSelectsTheseRecords) {
  // Runs the vendor's version text through our own decoder, so the checks below see the numbers
  // the client code would work with.
  const TMyVersion v = DecodeVersion(test::VendorClientVersion());
  EXPECT_TRUE(v.Major == 5 || v.Major == 6 || v.Major == 10) << test::VendorClientVersion();
  // Either condition is enough: 5.0.3 passes by its release and 5.1.0 by its minor number, while
  // 5.0.2 fails both.
  EXPECT_TRUE(v.Minor >= 1 || v.Release >= 3);
}

}  // namespace
}  // namespace nx
