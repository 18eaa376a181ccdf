#include "kiv_request/client.hpp"

#include <unistd.h>

#include <climits>

#include "base/utf8.hpp"
#include "kiv_request/build_version.hpp"
#include "kiv_request/cookie.hpp"

namespace kiv_request {

namespace {

// The path the operating system reports for the running executable, not made canonical.
std::optional<std::filesystem::path> current_exe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

// The file name without its last extension; a leading dot starts no extension.
std::optional<std::string> file_stem(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string user_agent_for(const std::optional<std::filesystem::path>& executable) {
  std::optional<std::string> stem;
  if (executable) stem = file_stem(*executable);
  if (!stem || !base::utf8::is_valid(*stem)) stem = kUnknownClientStem;
  return fmt::format("{}-linux-x86_64-{}", *stem, build::version);
}

const std::string& USER_AGENT() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& agent = *new const std::string(user_agent_for(current_exe()));
  return agent;
}

std::shared_ptr<const tls::TlsConfig> CLIENT_CONFIG_NATIVE_CERTS() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& config = *new const std::shared_ptr<const tls::TlsConfig>([] {
    tls::TrustSources sources;
    if (auto custom = tls::find_custom_cert()) sources.custom_cert = std::filesystem::path(*custom);
    return tls::TlsConfig::build(sources);
  }());
  return config;
}

ClientOptions shared_client_options(std::shared_ptr<const tls::TlsConfig> tls) {
  ClientOptions o;
  o.tls = std::move(tls);
  o.user_agent = USER_AGENT();
  o.cookie_store = std::make_shared<CookieJar>();
  return o;
}

const std::optional<Client>& CLIENT_NATIVE_CERTS() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& client = *new const std::optional<Client>(Client(shared_client_options(CLIENT_CONFIG_NATIVE_CERTS())));
  return client;
}

std::optional<Client> client() { return CLIENT_NATIVE_CERTS(); }

}  // namespace kiv_request
