#include "kiv_desktop_api/requests/history.hpp"

#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "kiv_desktop_api/util.hpp"
#include "kiv_settings/history.hpp"

namespace kiv_desktop_api::requests::history {

base::awaitable<RequestResult> query(::kiv::HistoryQueryRequest request) {
  using Param = kiv_settings::history::Param;
  using P = ::kiv::HistoryQueryRequest::Param;
  std::vector<Param> params;
  params.reserve(static_cast<std::size_t>(request.params_size()));
  for (int i = 0; i < request.params_size(); ++i) {
    auto& p = *request.mutable_params(i);
    switch (p.type_case()) {
      case P::kNull: params.emplace_back(kiv_settings::sqlite::Null{}); break;
      case P::kInteger: params.emplace_back(p.integer()); break;
      case P::kFloat: params.emplace_back(p.float_()); break;
      case P::kString: params.emplace_back(std::move(*p.mutable_string())); break;
      case P::kBlob: {
        const std::string& b = p.blob();
        params.emplace_back(kiv_settings::sqlite::Blob(b.begin(), b.end()));
        break;
      }
      case P::TYPE_NOT_SET:
        co_return std::unexpected(Error::custom("History query parameter " + std::to_string(i) + " is missing type"));
    }
  }
  // The rows are written into the reply's text as they are stepped.
  ::kiv::ServerOriginatedMessage reply;
  std::string* json = reply.mutable_history_query_response()->mutable_json_array();
  auto job = [&] { return kiv_settings::history::History().query_json(request.query(), params, *json); };
  auto written = co_await base::spawn_blocking(job);
  if (!written) co_return std::unexpected(Error::custom("Failed querying history: " + written.error().message()));
  co_return reply;
}

}  // namespace kiv_desktop_api::requests::history
