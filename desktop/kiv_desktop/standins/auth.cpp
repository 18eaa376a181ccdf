#include "kiv_desktop/standins/auth.hpp"

namespace kiv_auth::mavrin_id {

base::awaitable<std::expected<void, base::Error>> logout() { co_return std::expected<void, base::Error>{}; }

}  // namespace kiv_auth::mavrin_id
