#pragma once
// What the custom-scheme handlers share: the plain-text error answers and the colour parser of
// the icon scheme.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <tuple>

#include "base/error.hpp"
#include "webview_shell/http.hpp"

namespace kiv_desktop::protocol::util {

using Response = webview_shell::http::Response;

// 400 "Bad Request", 404 "Not Found", 500 with the I/O error's text; each "text/plain".
std::expected<Response, base::Error> res_400();
std::expected<Response, base::Error> res_404();
std::expected<Response, base::Error> res_500(base::IoError error);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Six ASCII bytes, three pairs of hexadecimal digits (a pair may also be "+" and one digit):
// "ff8000" -> (255, 128, 0). Anything else is nothing.
std::optional<Rgb> parse_hex_rgb(std::string_view text);

}  // namespace kiv_desktop::protocol::util
