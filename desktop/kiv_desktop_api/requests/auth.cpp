#include "kiv_desktop_api/requests/auth.hpp"

#include <string>

namespace kiv_desktop_api::requests::auth {

RequestResult unavailable(std::string_view kind) {
  return RequestResultImpl::error("Log-in is not available in this build (" + std::string(kind) + ")");
}

}  // namespace kiv_desktop_api::requests::auth
