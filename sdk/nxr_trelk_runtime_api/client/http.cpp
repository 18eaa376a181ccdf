#include "nxr_trelk_runtime_api/client/http.hpp"

#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_trelk_runtime_api::client::http {

HttpConnectorFuture SharedHttpConnector::call(nxr_trelk_runtime_api::http::Request request) const {
  return inner_->call(std::move(request));
}

}  // namespace nxr_trelk_runtime_api::client::http
