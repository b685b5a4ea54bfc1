// Guest members' store (user-name folding for now).
#pragma once

#include <string>
#include <string_view>

namespace members {

// Full default lower-case mapping per code point, U+0307 dropped and U+0131 made "i". Does not trim.
std::string fold_username(std::string_view name);
// Removes Unicode White_Space at both ends.
std::string trim_unicode(std::string_view text);

}  // namespace members
