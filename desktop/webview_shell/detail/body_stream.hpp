#pragma once
// Reading the body of a request to a custom scheme (kept apart so that tests can feed it a
// stream of their own).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

typedef struct _GInputStream GInputStream;

namespace webview_shell::detail {

// Everything `in` gives until its end (nothing for a null stream), or the text of the error
// that stopped it: a body cut short by a failing read is never handed on as complete.
std::expected<std::vector<uint8_t>, std::string> read_body(GInputStream* in);

}  // namespace webview_shell::detail
