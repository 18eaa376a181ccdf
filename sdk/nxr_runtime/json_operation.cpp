/*
 * Logs one debug event per response, with a request_id field only if the response yields an id.
 */
#include "nxr_runtime/json_operation.hpp"

namespace nxr_runtime::json_operation::detail {

void log_response(std::string_view target, const HttpResponse& response) {
  // Returns early so that no id is looked up when debug logging is off.
  if (!::base::log::enabled(target, ::base::log::Level::Debug)) return;
  if (auto id = nxr_types::request_id::request_id(response)) {
    const ::base::log::Field fields[] = {{"request_id", *id}};
    ::base::log::emit(::base::log::Level::Debug, target, "", fields);
  } else {
    ::base::log::emit(::base::log::Level::Debug, target, "");
  }
}

}  // namespace nxr_runtime::json_operation::detail
