#pragma once
// The settings requests: read one key or the whole map as JSON text, set a key from a page's
// value text, or remove it.

#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::settings {

RequestResult get(::kiv::GetSettingsPropertyRequest request);
RequestResult update(::kiv::UpdateSettingsPropertyRequest request);

}  // namespace kiv_desktop_api::requests::settings
