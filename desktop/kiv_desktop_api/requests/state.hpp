#pragma once
// The local-state requests: read one key or the whole state table as JSON text, set a key from
// a page's value text, or remove it.

#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::state {

RequestResult get(::kiv::GetLocalStateRequest request);
RequestResult update(::kiv::UpdateLocalStateRequest request);

}  // namespace kiv_desktop_api::requests::state
