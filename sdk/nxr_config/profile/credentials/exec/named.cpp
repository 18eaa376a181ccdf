#include "nxr_config/profile/credentials/exec/named.hpp"

#include <algorithm>

namespace nxr_config::profile::credentials::exec::named {

base::CowStr lower_cow(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return base::CowStr::borrowed(name);
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return base::CowStr::owned(std::move(lowered));
}

NamedProviderFactory::NamedProviderFactory(const Providers& providers) {
  for (const auto& [name, provider] : providers) providers_.insert_or_assign(std::string(lower_cow(name).view()), provider);
}

std::shared_ptr<const ProvideCredentials> NamedProviderFactory::provider(std::string_view name) const {
  auto it = providers_.find(lower_cow(name).view());
  if (it == providers_.end()) return nullptr;
  return it->second;
}

void NamedProviderFactory::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("NamedProviderFactory").field("providers", providers_).finish();
}

}  // namespace nxr_config::profile::credentials::exec::named
