#pragma once
// The text of an SDK error as the application shows it. Where the SDK error alone says only
// "dispatch failure" or "service error", this shows what failed underneath:
//
//   dispatch failure (io error): an i/o error occurred: <the shared client's text>
//   ThrottlingError [ThrottlingException]: <the service's message>
//
//   KIV_ERROR("listing failed: {}", SdkErrorDisplay(err).to_string());

#include <string>

#include "nxr_trelk_runtime_api/client/result.hpp"

namespace kiv_nxr_common::sdk_error_display {

// "dispatch failure (<connector error>): <the connector error's cause>".
std::string dispatch_failure_text(const nxr_trelk_runtime_api::client::result::ConnectorError& error);

// A view of an SDK error of any operation; it only displays and must not outlive the error.
template <class E, class R>
class SdkErrorDisplay {
 public:
  explicit SdkErrorDisplay(const nxr_trelk_runtime_api::client::result::SdkError<E, R>& error) : error_(error) {}

  // A service error shows the operation error's text, a dispatch failure its connector error
  // and that error's cause; the other kinds show the SDK error's own text.
  std::string to_string() const {
    if (const auto* service = error_.as_service_error()) return std::string(service->err().message());
    if (const auto* dispatch = error_.as_dispatch_failure()) return dispatch_failure_text(dispatch->as_connector_error());
    return error_.message();
  }
  std::string message() const { return to_string(); }

 private:
  const nxr_trelk_runtime_api::client::result::SdkError<E, R>& error_;
};

}  // namespace kiv_nxr_common::sdk_error_display
