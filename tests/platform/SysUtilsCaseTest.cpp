#include <gtest/gtest.h>

#include "platform/SysUtils.h"

namespace nx {
namespace {

TEST(AnsiCase, EveryCharacterOneToOne) {
  struct Case {
    std::u16string In, Upper, Lower;
  } cases[] = {
      {u"abc XYZ_09$", u"ABC XYZ_09$", u"abc xyz_09$"},
      {u"größe", u"GRÖßE", u"größe"},               // no expansion of ß
      {u"ÀÉÎõü", u"ÀÉÎÕÜ", u"àéîõü"},
      {u"ǅ", u"Ǆ", u"ǆ"},                             // title case letter
      {u"\U00010428\U00010400", u"\U00010400\U00010400", u"\U00010428\U00010428"},  // surrogate pairs
      {std::u16string(u"a\xD800" u"b", 3), std::u16string(u"A\xD800" u"B", 3),
       std::u16string(u"a\xD800" u"b", 3)},          // an unpaired surrogate stays
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiUpperCase(c.In), c.Upper);
    EXPECT_EQ(AnsiLowerCase(c.In), c.Lower);
  }
}

}  // namespace
}  // namespace nx
