// The module that registers the MySQL metadata writer with the framework's
// writer factory under the product name the driver and reader share.
#pragma once

#include <string_view>

namespace nx {

inline constexpr std::u16string_view SKorvelMySqlProductName = u"KorvelMySQL";

void DbxKorvelMySqlMetaDataInitialization();
void DbxKorvelMySqlMetaDataFinalization();

}  // namespace nx
