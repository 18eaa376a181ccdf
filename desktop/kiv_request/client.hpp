#pragma once
// The one HTTPS client the whole process shares, and the process-wide pieces it is built from.
// Each is built on first use, once, and kept until the process ends.
//
//   auto c = kiv_request::client();
//   if (!c) return std::unexpected(kiv_request::error::Error::no_client());
//   auto response = co_await c->get("https://example.org/");

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kiv_request/http.hpp"
#include "kiv_request/tls.hpp"

namespace kiv_request {

// The TLS configuration: built-in roots, the system's certificates and the custom certificate
// file named by "TAVI_CUSTOM_CERT" (environment first, then the state key).
std::shared_ptr<const tls::TlsConfig> CLIENT_CONFIG_NATIVE_CERTS();

// "<executable stem>-linux-x86_64-<version>".
const std::string& USER_AGENT();
// The same for an executable path; none (or a stem that is not UTF-8) gives the fallback stem.
std::string user_agent_for(const std::optional<std::filesystem::path>& executable);
inline constexpr const char* kUnknownClientStem = "unknown-client";

// The shared client: always present once built. A build failure stops the process.
const std::optional<Client>& CLIENT_NATIVE_CERTS();

// The shared client (cheap to copy; every copy uses the same connection pool and cookie store),
// built on first call. Callers that must have one report its absence as `NoClient`.
std::optional<Client> client();

// The options of the shared client over a TLS configuration, with a new cookie store of its own.
ClientOptions shared_client_options(std::shared_ptr<const tls::TlsConfig> tls);

}  // namespace kiv_request
