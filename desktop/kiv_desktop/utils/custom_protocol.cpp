/*
 * Holds the parts of the protocol wrapper that need no template. The error format is chosen from
 * the request headers, a failure is turned into a 500 in that format, and the origin and id
 * headers are settled last, on successes and failures alike.
 */
#include "kiv_desktop/utils/custom_protocol.hpp"

#include <nlohmann/json.hpp>

#include "kiv_desktop/webview/page_url.hpp"

namespace kiv_desktop::utils {

ErrorFormat error_format(const webview_shell::http::Headers& headers) {
  auto accept = headers.get("Accept");
  if (!accept) return ErrorFormat::Text;
  for (char c : *accept) {
    bool printable = (c >= ' ' && c <= '~') || c == '\t';
    if (!printable) return ErrorFormat::Text;
  }
  auto slash = accept->rfind('/');
  // Without a slash the whole value is compared, so a bare "json" matches; "application/json;
  // charset=utf-8" leaves "json; charset=utf-8" and gives text.
  std::string_view last = slash == std::string_view::npos ? *accept : accept->substr(slash + 1);
  return last == "json" ? ErrorFormat::Json : ErrorFormat::Text;
}

webview_shell::http::Response error_response(ErrorFormat format, std::string_view message) {
  webview_shell::http::Response r;
  r.status = 500;
  if (format == ErrorFormat::Json) {
    std::string body;
    try {
      // dump() throws when the message is not valid UTF-8.
      body = nlohmann::json{{"error", std::string(message)}}.dump();
    } catch (const nlohmann::json::exception&) {
      body = "{}";
    }
    r.headers.insert("Content-Type", "application/json");
    r.body = webview_shell::http::Body(body);
  } else {
    r.headers.insert("Content-Type", "text/plain");
    r.body = webview_shell::http::Body(message);
  }
  return r;
}

bool is_program_origin(std::string_view origin) { return webview::is_program_origin(origin); }

void finish_headers(webview_shell::http::Response& response, uint64_t id,
                    const std::optional<std::string>& request_origin, const OriginPredicate& own_origin) {
  response.headers.insert("X-Request-Id", std::to_string(id));
  if (request_origin && own_origin && own_origin(*request_origin)) {
    response.headers.insert("Access-Control-Allow-Origin", *request_origin);
  } else {
    // The handler may have set this header itself, for example to "*", so it has to be taken out
    // for foreign origins, missing origins and an empty predicate.
    response.headers.remove("Access-Control-Allow-Origin");
  }
}

}  // namespace kiv_desktop::utils
