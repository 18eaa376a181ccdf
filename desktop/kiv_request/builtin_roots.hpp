#pragma once
// The public web roots compiled into the program (PEM texts, one certificate each).

#include <span>
#include <string_view>

namespace kiv_request::tls {

std::span<const std::string_view> builtin_roots();

}  // namespace kiv_request::tls
