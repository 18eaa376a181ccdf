/*
 * Writes one optional member into an open JSON object, and adds neither key nor null when the
 * value is unset.
 */
#include "nxr_sdk_oidc/operation/common.hpp"

namespace nxr_sdk_oidc::operation::common {

void write_member(nxr_trelk_json::serialize::JsonObjectWriter& object, std::string_view key,
                  const std::optional<std::string>& value) {
  if (value) object.key(key).string(*value);
}

void write_member(nxr_trelk_json::serialize::JsonObjectWriter& object, std::string_view key,
                  const std::optional<std::vector<std::string>>& value) {
  // Unset is not empty: a set list without items still writes its key with [].
  if (!value) return;
  auto array = object.key(key).start_array();
  for (const auto& item : *value) array.value().string(item);
  array.finish();
}

}  // namespace nxr_sdk_oidc::operation::common
