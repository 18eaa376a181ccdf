#pragma once
// Which completion-service endpoint the clients talk to: the one the settings name, else the one
// of the selected profile's region, else the first row of the table.
//
//   auto endpoint = kiv_api_client::endpoints::Endpoint::load_sayloom();
//   builder.endpoint_url(std::string(endpoint.url()));

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_types/region.hpp"

namespace kiv_api_client::endpoints {

// One endpoint: the base URL given to a client, the region given to its configuration.
class Endpoint {
 public:
  Endpoint(std::string url, nxr_types::region::Region region) : url_(std::move(url)), region_(std::move(region)) {}

  // The endpoint of "api.sayloom.service" (an object with the strings "endpoint" and "region"),
  // else the row of the region in the stored profile's resource name ("api.sayloom.profile"),
  // else row 0. Never fails. A setting endpoint that is neither https nor http to a loopback
  // host, or that carries a user name or password, is not used: one warning, row 0.
  static Endpoint load_sayloom();

  std::string_view url() const { return url_; }
  const nxr_types::region::Region& region() const { return region_; }
  bool operator==(const Endpoint&) const = default;
  // Endpoint { url: "..", region: Region("..") }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  std::string url_;
  nxr_types::region::Region region_;
};

// The region part of a profile's resource name: its fourth ":"-separated field, up to the next
// ":" or the end; none when the name has fewer than three ":".
std::optional<std::string_view> qel_region(std::string_view qel);

struct EndpointRow {
  std::string_view url;
  std::string_view region;
};

// The service's two regions; row 0 is also the default.
std::span<const EndpointRow> COMPLETION_ENDPOINTS();

namespace detail {
struct Rows;
}  // namespace detail

namespace testing {
// Points the table at a copy of other rows (loopback fakes) while it lives; the copy stays
// readable after it, for tasks that read the table meanwhile.
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(std::span<const EndpointRow> rows);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

 private:
  const detail::Rows* previous_;
};
}  // namespace testing

}  // namespace kiv_api_client::endpoints
