#pragma once
// application/x-www-form-urlencoded, as URL queries and HTML forms use it.
//
//   base::form_urlencoded::parse("a=1&b=x+y&a=%2B")   // {{"a","1"}, {"b","x y"}, {"a","+"}}
//   base::form_urlencoded::last_values("a=1&a=2")     // {{"a","2"}}: the last value wins
//   base::form_urlencoded::serialize("a b/c+")        // "a+b%2Fc%2B"
//
// Decoded names and values are bytes: a percent escape of a byte that is not UTF-8 stays that
// byte.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::form_urlencoded {

// The name-value pairs in order: split at "&", empty pieces skipped, each split at its first
// "=" (none gives an empty value), "+" read as a space, percent escapes decoded.
std::vector<std::pair<std::string, std::string>> parse(std::string_view input);

// The same pairs as a map, where a name given twice keeps its last value.
std::map<std::string, std::string> last_values(std::string_view input);

// One name or value encoded: ASCII letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%" and two upper-case hexadecimal digits.
std::string serialize(std::string_view input);

}  // namespace base::form_urlencoded
