#pragma once
// The script that hands every request body bound for the program's own schemes over as plain
// bytes, and the header by which such a request says so.
//
// WebKit gives a scheme handler the body of a request only as far as it can read it in the
// program's own process: a body that refers to a Blob (a Blob, a File, a FormData with a file in
// it) crashes the library call that reads it, and a stream body is refused before it is sent. The
// script, run in every frame before the page's own scripts, wraps `fetch` and `XMLHttpRequest` so
// that a request to one of those schemes carries its body as an ArrayBuffer, with the content
// type the original body would have given, and marks it with `kBodyMarkHeader` set to the web
// context's token. A request without the mark (from a worker, or a body that could not be read)
// has its body left unread and fails as a network error.
//
// The token stays inside the script's closure and is only handed to functions captured before
// the page's own scripts ran, so a page can neither read it nor send it elsewhere.

#include <set>
#include <string>
#include <string_view>

namespace webview_shell::detail {

inline constexpr std::string_view kBodyMarkHeader = "X-Webview-Body";

// The script for the schemes `schemes` (compared without regard to ASCII case; a name with other
// characters than letters, digits, "+", "-" and "." is left out) and the context's token
// (hexadecimal digits).
std::string body_script(const std::string& token, const std::set<std::string>& schemes);

}  // namespace webview_shell::detail
