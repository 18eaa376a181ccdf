/*
 * Supplies the fallback bodies of the two resolver operations: the second form calls the first and
 * wraps its ids, while the first panics. A resolver that overrides neither therefore stops the
 * program when it is asked for options.
 */
#include "nxr_trelk_runtime_api/client/auth.hpp"

#include "base/panic.hpp"

namespace nxr_trelk_runtime_api::client::auth {

std::expected<std::vector<AuthSchemeId>, ::base::BoxError> ResolveAuthSchemeOptions::resolve_auth_scheme_options(
    const AuthSchemeOptionResolverParams&) const {
  ::base::panic("not implemented: This method is deprecated, use `resolve_auth_scheme_options_v2` instead.");
}

AuthSchemeOptionsFuture ResolveAuthSchemeOptions::resolve_auth_scheme_options_v2(const AuthSchemeOptionResolverParams& params,
                                                                                 const ConfigBag&,
                                                                                 const RuntimeComponents&) const {
  auto ids = resolve_auth_scheme_options(params);
  // A failure of the first form is passed on as it is, before any option is built.
  if (!ids) return std::expected<std::vector<AuthSchemeOption>, ::base::BoxError>(std::unexpected(std::move(ids).error()));
  std::vector<AuthSchemeOption> options;
  options.reserve(ids->size());
  // Order is kept, since it expresses preference; an empty id list gives an empty success, not an
  // error.
  for (AuthSchemeId& id : *ids) options.emplace_back(std::move(id));
  return std::expected<std::vector<AuthSchemeOption>, ::base::BoxError>(std::move(options));
}

}  // namespace nxr_trelk_runtime_api::client::auth
