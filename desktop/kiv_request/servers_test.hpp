#pragma once
// Test fixtures: the shared private PKI and HTTPS servers, and helpers to run requests on the
// runtime.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "kiv_request/http.hpp"
#include "kiv_request/tls.hpp"
#include "test_support/https_server.hpp"

namespace kiv_request::testing {

// The private PKI and the HTTPS servers are the shared ones of test_support.
using test_support::pki;
using test_support::Pki;
using test_support::run_program;
using test_support::TlsServer;

// Test host names; clients of the tests resolve them to 127.0.0.1.
inline constexpr const char* kAuthHost = "cardo-auth.test";
inline constexpr const char* kSignHost = "cardo-sign.test";
inline constexpr const char* kOtherHost = "other.test";

// A trust store of the built-in roots, the system store and, when given, a custom file.
std::shared_ptr<const tls::TlsConfig> trust(const std::optional<std::filesystem::path>& custom = std::nullopt);

// Runs a request on the global runtime and waits for it.
HttpResult fetch(const Client& client, Request request);
inline HttpResult fetch(const Client& client, std::string url) { return fetch(client, Request::get(std::move(url))); }

// The request the /echo route saw, from its response.
nlohmann::json echoed(const HttpResult& result);

}  // namespace kiv_request::testing
