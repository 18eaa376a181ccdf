#include "kiv_auth/mavrin_id/deployment.hpp"

#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "base/url.hpp"

namespace kiv_auth::mavrin_id {

namespace {

constexpr std::string_view log_target = "kiv_auth::mavrin_id";

// The built-in values, with the test endpoint of the environment when it names a loopback
// service (anything else is ignored: the tokens and client secrets go there).
Deployment from_environment() {
  Deployment d;
  const char* url = std::getenv(TEST_ENDPOINT_VARIABLE.data());
  if (url == nullptr) return d;
  d.oidc_url_override = loopback_endpoint(url);
  if (!d.oidc_url_override) KIV_WARN("Ignoring {}: not a loopback service URL", TEST_ENDPOINT_VARIABLE);
  return d;
}

struct Current {
  std::mutex mutex;
  std::shared_ptr<const Deployment> values = std::make_shared<const Deployment>(from_environment());
};

// Never destroyed: tasks on other threads may read it while the process exits.
Current& current() {
  static auto* c = new Current;
  return *c;
}

std::shared_ptr<const Deployment> exchange(std::shared_ptr<const Deployment> values) {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  std::swap(c.values, values);
  return values;
}

}  // namespace

std::optional<std::string> loopback_endpoint(std::string_view url) {
  auto parsed = base::Url::parse(url);
  const bool loopback = parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && parsed->host() &&
                        (*parsed->host() == "127.0.0.1" || *parsed->host() == "[::1]") && parsed->path() == "/" &&
                        !parsed->query() && !parsed->fragment() && parsed->username().empty() &&
                        parsed->password().empty();
  if (!loopback) return std::nullopt;
  std::string text = parsed->href();
  text.pop_back();  // the path "/"
  return text;
}

std::shared_ptr<const Deployment> deployment() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  return c.values;
}

std::string default_region() { return deployment()->default_region; }
std::string default_start_url() { return deployment()->default_start_url; }
std::string staff_start_url() { return deployment()->staff_start_url; }

ScopedDeployment::ScopedDeployment(Deployment values)
    : previous_(exchange(std::make_shared<const Deployment>(std::move(values)))) {}

ScopedDeployment::~ScopedDeployment() { (void)exchange(std::move(previous_)); }

}  // namespace kiv_auth::mavrin_id
