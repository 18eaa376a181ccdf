#pragma once
// The deployment values of the log-in: the default region of the OIDC service, the default
// start URL of the personal developer identity and the start URL of the maker's internal
// workforce portal. The two start URLs differ.

#include <string_view>

namespace kiv_auth::mavrin_id {

// The region when a flow or a stored token names none.
inline constexpr std::string_view DEFAULT_REGION = "na-east-1";
// The start URL when a flow names none; a token with it (or with none) belongs to the personal
// developer identity.
inline constexpr std::string_view DEFAULT_START_URL = "https://view.orvane.dev/start";
// A token with exactly this start URL belongs to a member of the maker's own staff.
inline constexpr std::string_view STAFF_START_URL = "https://portal.staff.orvane.com/start";

}  // namespace kiv_auth::mavrin_id
