#include "nxr_sdk_oidc/operation/common.hpp"

#include "nxr_sdk_oidc/serialization_settings.hpp"
#include "nxr_trelk_types/body.hpp"

namespace nxr_sdk_oidc::operation::common {

void write_member(nxr_trelk_json::serialize::JsonObjectWriter& object, std::string_view key,
                  const std::optional<std::string>& value) {
  if (value) object.key(key).string(*value);
}

void write_member(nxr_trelk_json::serialize::JsonObjectWriter& object, std::string_view key,
                  const std::optional<std::vector<std::string>>& value) {
  if (!value) return;
  auto array = object.key(key).start_array();
  for (const auto& item : *value) array.value().string(item);
  array.finish();
}

std::expected<Request, ::base::BoxError> post_json(std::string_view path, std::string body, const ConfigBag& bag) {
  const auto settings = serialization_settings::HeaderSerializationSettings::from_bag(bag);
  const std::string length = std::to_string(body.size());
  Request request{nxr_trelk_types::body::SdkBody(std::move(body))};
  request.set_method(nxr_trelk_runtime_api::http::Method::POST);
  if (auto uri = request.set_uri(path); !uri) return std::unexpected(::base::BoxError(std::move(uri).error()));
  if (auto h = settings.set_default_header(request, "content-type", "application/json"); !h) {
    return std::unexpected(::base::BoxError(std::move(h).error()));
  }
  if (auto h = settings.set_default_header(request, "content-length", length); !h) {
    return std::unexpected(::base::BoxError(std::move(h).error()));
  }
  return request;
}

}  // namespace nxr_sdk_oidc::operation::common
