/*
 * Turns the pages' telemetry requests into calls to the kiv_telemetry senders, at most one per
 * request. Both handlers gather the request's data into one JSON object, with blob_object decoding
 * the blob and string_member picking out the strings an event needs, then await the send through
 * send_within. A blob that is not a JSON object fails the request before anything is sent, while a
 * missing string merely skips the send.
 */
#include "kiv_desktop_api/requests/telemetry.hpp"

#include <nlohmann/json.hpp>

#include "kiv_telemetry/lib.hpp"

namespace kiv_desktop_api::requests::telemetry {

namespace {

// The blob as a JSON object, or the request error naming why it is not one.
std::expected<nlohmann::json, Error> blob_object(const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::custom(std::string("Failed to decode json blob: ") + e.what()));
  }
  // Text such as "[1]" or "null" parses without an exception but has no members to look up by key,
  // so it is refused here; "[1]" gives "expected a JSON object, found array".
  if (!value.is_object()) {
    return std::unexpected(
        Error::custom(std::string("Failed to decode json blob: expected a JSON object, found ") + value.type_name()));
  }
  return value;
}

// A member of another type counts as absent: with {"shell": 5}, "shell" gives nullopt, and the
// typed get below is never reached with a value it would throw on.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

base::awaitable<RequestResult> handle_track_request(::kiv::TelemetryTrackRequest request) {
  if (!request.has_event()) co_return std::unexpected(Error::custom("Empty track event"));
  nlohmann::json properties = nlohmann::json::object();
  // The schema marks `properties` deprecated in favour of `json_blob`; pages may still send it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (const auto& p : request.properties()) properties[p.key()] = p.value();
#pragma GCC diagnostic pop
  if (request.has_json_blob()) {
    auto blob = blob_object(request.json_blob());
    if (!blob) co_return std::unexpected(std::move(blob).error());
    // Written after the properties so that the blob wins on a shared key: a property "terminal" =
    // "a" and a blob {"terminal": "b"} leave "b".
    for (auto& [key, value] : blob->items()) properties[key] = std::move(value);
  }
  // Compared only after the blob has been decoded, so a malformed blob fails the request whatever
  // the event is called.
  if (request.event() == "autocomplete-insert") {
    if (auto root_command = string_member(properties, "rootCommand")) {
      auto send = kiv_telemetry::send_completion_inserted(std::move(*root_command), string_member(properties, "terminal"),
                                                          string_member(properties, "shell"));
      auto sending = kiv_telemetry::send_within(std::move(send));
      co_await std::move(sending);
    }
  }
  co_return RequestResultImpl::success();
}

base::awaitable<RequestResult> handle_page_request(::kiv::TelemetryPageRequest request) {
  nlohmann::json properties = nlohmann::json::object();
  if (request.has_json_blob()) {
    auto blob = blob_object(request.json_blob());
    if (!blob) co_return std::unexpected(std::move(blob).error());
    properties = std::move(*blob);
  }
  // Without a blob the object is still empty, the lookup finds nothing and the request succeeds
  // unsent.
  if (auto route = string_member(properties, "pathname")) {
    auto send = kiv_telemetry::send_dashboard_page_viewed(std::move(*route));
    auto sending = kiv_telemetry::send_within(std::move(send));
    co_await std::move(sending);
  }
  co_return RequestResultImpl::success();
}

}  // namespace kiv_desktop_api::requests::telemetry
