#include "kiv_desktop_api/requests/other.hpp"

#include "kiv_util/open.hpp"

namespace kiv_desktop_api::requests::other {

RequestResult ping(const ::kiv::PingRequest&) {
  ::kiv::ServerOriginatedMessage reply;
  reply.mutable_ping_response();
  return reply;
}

base::awaitable<RequestResult> open_in_external_application(::kiv::OpenInExternalApplicationRequest request) {
  if (!request.has_url()) co_return RequestResultImpl::error("No url provided to open");
  std::string url = std::move(*request.mutable_url());
  auto opening = kiv_util::open::open_url_async(url);
  auto opened = co_await std::move(opening);
  if (!opened) co_return RequestResultImpl::error("Failed to open url " + url + ": " + opened.error().message());
  co_return RequestResultImpl::success();
}

}  // namespace kiv_desktop_api::requests::other
