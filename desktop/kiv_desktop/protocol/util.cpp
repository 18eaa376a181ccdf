/*
 * Builds the plain-text error responses of the scheme handlers and turns six hexadecimal digits
 * into a colour. The error builders share one helper and return a response as the expected value,
 * so a caller can hand it on as its own successful result.
 */
#include "kiv_desktop/protocol/util.hpp"

namespace kiv_desktop::protocol::util {

namespace {

Response plain(std::uint16_t status, webview_shell::http::Body body) {
  Response r;
  r.status = status;
  r.headers.insert("Content-Type", "text/plain");
  r.body = std::move(body);
  return r;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The low digit is checked first and may not be "+"; only the high place may. "ff" gives 15 * 16 +
// 15 = 255, "+7" gives 7.
std::optional<std::uint8_t> pair(char a, char b) {
  int lo = hex_digit(b);
  if (lo < 0) return std::nullopt;
  if (a == '+') return static_cast<std::uint8_t>(lo);
  int hi = hex_digit(a);
  if (hi < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

std::expected<Response, base::Error> res_400() {
  return plain(400, webview_shell::http::Body::from_static(std::string_view("Bad Request")));
}

std::expected<Response, base::Error> res_404() {
  return plain(404, webview_shell::http::Body::from_static(std::string_view("Not Found")));
}

std::expected<Response, base::Error> res_500(base::IoError error) {
  return plain(500, webview_shell::http::Body(std::string_view(error.message())));
}

std::optional<Rgb> parse_hex_rgb(std::string_view text) {
  // Must come first, since the fixed indexes up to 5 below rely on it.
  if (text.size() != 6) return std::nullopt;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  auto r = pair(text[0], text[1]);
  auto g = pair(text[2], text[3]);
  auto b = pair(text[4], text[5]);
  if (!r || !g || !b) return std::nullopt;
  return Rgb{*r, *g, *b};
}

}  // namespace kiv_desktop::protocol::util
