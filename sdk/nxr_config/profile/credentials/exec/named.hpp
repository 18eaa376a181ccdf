#pragma once
// The credential sources a profile's "credential_source" may name, by name with ASCII letter
// case ignored ("environment" finds "Environment").
//
//   NamedProviderFactory factory({{"Environment", env_provider}, ...});
//   auto provider = factory.provider("ENVIRONMENT");   // a shared handle, or nothing

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cow_str.hpp"
#include "base/debug.hpp"
#include "nxr_credential_types/provider/credentials.hpp"

namespace nxr_config::profile::credentials::exec::named {

using nxr_credential_types::provider::credentials::ProvideCredentials;

// The name itself when it is all ASCII lower-case letters, else a copy with every ASCII
// upper-case letter lowered.
base::CowStr lower_cow(std::string_view name);

class NamedProviderFactory {
 public:
  using Providers = std::map<std::string, std::shared_ptr<const ProvideCredentials>, std::less<>>;

  // Keyed by the lowered names; of two names that differ only in case one is kept.
  explicit NamedProviderFactory(const Providers& providers);

  std::shared_ptr<const ProvideCredentials> provider(std::string_view name) const;

  // NamedProviderFactory { providers: {"environment": .., ..} }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Providers providers_;
};

}  // namespace nxr_config::profile::credentials::exec::named
