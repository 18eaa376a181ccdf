#include "kiv_desktop/standins/auth.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "base/time.hpp"

namespace kiv_auth::mavrin_id {

base::awaitable<bool> is_logged_in() {
  if (const char* delay = std::getenv("TAVI_STANDIN_LOGIN_DELAY_MS")) {
    std::string_view text(delay);
    long ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec == std::errc() && end == text.data() + text.size() && ms > 0) {
      co_await base::sleep(std::chrono::milliseconds(ms));
    }
  }
  const char* logged_in = std::getenv("TAVI_STANDIN_LOGGED_IN");
  co_return logged_in != nullptr && std::string_view(logged_in) == "1";
}

base::awaitable<std::expected<std::optional<MavrinIdToken>, base::Error>> mavrin_id_token() {
  co_return std::optional<MavrinIdToken>{};
}

base::awaitable<std::expected<void, base::Error>> logout() { co_return std::expected<void, base::Error>{}; }

}  // namespace kiv_auth::mavrin_id
