#pragma once
// A web view's test page: served on the "tavitest" scheme at "tavitest://localhost/", with a
// small protobuf reader the page uses to decode the API replies and notifications it receives.

#include <string>
#include <utility>

#include "webview_shell/webview.hpp"

namespace kiv_desktop::testing {

// `fields(bytes)`: the top-level fields of protobuf bytes by number (varints as numbers,
// length-delimited fields as byte arrays); `varint(bytes, pos)` reads one varint.
inline constexpr const char* PROTO_FIELDS_JS = R"(
function varint(b, p) { let v = 0, s = 1; for (;;) { const x = b[p.i++]; v += (x & 127) * s; if (x < 128) return v; s *= 128; } }
function fields(b) {
  const out = {}, p = {i: 0};
  while (p.i < b.length) {
    const key = varint(b, p), field = Math.floor(key / 8), type = key % 8;
    if (type === 0) { out[field] = varint(b, p); }
    else if (type === 2) { const n = varint(b, p); out[field] = b.slice(p.i, p.i + n); p.i += n; }
    else { throw new Error('wire type ' + type); }
  }
  return out;
}
)";

// An HTML page whose script is PROTO_FIELDS_JS followed by `script`.
inline std::string page_with_script(std::string_view script) {
  return std::string("<html><body><script>") + PROTO_FIELDS_JS + std::string(script) + "</script></body></html>";
}

// Loads `html` as the view's page.
inline void serve_page(webview_shell::WebViewAttributes& attrs, std::string html) {
  attrs.url = "tavitest://localhost/";
  attrs.custom_protocols.push_back(
      {"tavitest",
       [html = std::move(html)](webview_shell::WebViewId, webview_shell::http::Request, webview_shell::Responder r) {
         webview_shell::http::Response response;
         response.headers.insert("Content-Type", "text/html");
         response.body = webview_shell::http::Body(html);
         std::move(r).respond(std::move(response));
       },
       {}});
}

}  // namespace kiv_desktop::testing
