#include "kiv_desktop_api/requests/other.hpp"

namespace kiv_desktop_api::requests::other {

RequestResult ping(const ::kiv::PingRequest&) {
  ::kiv::ServerOriginatedMessage reply;
  reply.mutable_ping_response();
  return reply;
}

}  // namespace kiv_desktop_api::requests::other
