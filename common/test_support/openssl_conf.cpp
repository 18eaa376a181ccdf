#include "test_support/openssl_conf.hpp"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdlib>

namespace test_support {

namespace {

constexpr const char* kVariable = "OPENSSL_CONF";
// What a test process kept for its own OpenSSL, for the test processes it starts ("" for unset).
constexpr const char* kKept = "KIV_TEST_PROCESS_OPENSSL_CONF";

std::optional<std::string> getenv_string(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string>& own_conf() {
  static std::optional<std::string> conf = getenv_string(kVariable);
  return conf;
}

}  // namespace

std::filesystem::path peer_openssl_conf() {
  return std::filesystem::path(KIV_TEST_SUPPORT_DIR) / "testdata/openssl.cnf";
}

std::filesystem::path openssl_policy_conf() {
  return std::filesystem::path(KIV_TEST_SUPPORT_DIR) / "testdata/openssl_policy.cnf";
}

void use_peer_openssl_conf_for_children() {
  const std::string peer = peer_openssl_conf().string();
  std::optional<std::string> own = getenv_string(kVariable);
  if (own == peer) {
    if (auto kept = getenv_string(kKept)) own = kept->empty() ? std::nullopt : kept;
  }
  if (own) {
    ::setenv(kVariable, own->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
  own_conf() = own;
  // OpenSSL reads its configuration once, on first use, from the OPENSSL_CONF of that moment:
  // read it now, while that is still the process's own. Looked up rather than linked, since
  // only some test executables have OpenSSL in them.
  if (auto* init = reinterpret_cast<decltype(&OPENSSL_init_crypto)>(::dlsym(RTLD_DEFAULT, "OPENSSL_init_crypto"))) {
    init(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  }
  ::setenv(kKept, own.value_or("").c_str(), 1);
  ::setenv(kVariable, peer.c_str(), 1);
}

std::optional<std::string> process_openssl_conf() { return own_conf(); }

}  // namespace test_support
