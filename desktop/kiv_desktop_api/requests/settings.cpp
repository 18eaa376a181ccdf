#include "kiv_desktop_api/requests/settings.hpp"

#include "kiv_desktop_api/requests/state.hpp"
#include "kiv_desktop_api/util.hpp"
#include "kiv_settings/lib.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"

// Settings and state are twins: one file serves both.

namespace kiv_desktop_api::requests {

namespace {

RequestResult fail(std::string message) { return std::unexpected(Error::custom(std::move(message))); }

RequestResult json_reply(const nlohmann::json& value, bool settings) {
  ::kiv::ServerOriginatedMessage reply;
  auto text = util::to_json_text(value);
  if (settings) {
    reply.mutable_get_settings_property_response()->set_json_blob(std::move(text));
  } else {
    reply.mutable_get_local_state_response()->set_json_blob(std::move(text));
  }
  return reply;
}

// What one store offers the twin handlers.
struct Store {
  bool settings;
  const char* name;  // in "Failed getting {name} value for …"
  std::expected<std::optional<nlohmann::json>, kiv_settings::Error> (*get_value)(std::string_view);
  std::expected<void, kiv_settings::Error> (*set_value)(std::string_view, nlohmann::json);
  std::expected<void, kiv_settings::Error> (*remove_value)(std::string_view);
  // The whole store as one JSON object, or the failure's full message.
  std::expected<nlohmann::json, std::string> (*all)();
};

template <class Req>
RequestResult get_with(const Store& store, const Req& request) {
  if (!request.has_key()) {
    auto all = store.all();
    if (!all) return fail(std::move(all).error());
    return json_reply(*all, store.settings);
  }
  const std::string& key = request.key();
  auto value = store.get_value(key);
  if (!value) return fail("Failed getting " + std::string(store.name) + " value for " + key + ": " + value.error().message());
  if (!*value) return fail("No value for key '" + key + "'");
  return json_reply(**value, store.settings);
}

template <class Req>
RequestResult update_with(const Store& store, const Req& request) {
  if (!request.has_key()) return fail("No key provided with request");
  const std::string& key = request.key();
  if (request.has_value()) {
    auto stored = store.set_value(key, util::value_from_text(request.value()));
    if (!stored) return fail("Failed setting " + key + ": " + stored.error().message());
  } else {
    auto removed = store.remove_value(key);
    if (!removed) return fail("Failed removing " + key + ": " + removed.error().message());
  }
  return RequestResultImpl::success();
}

// The two stores are never destroyed: a request may still be answered while the process exits.
const Store& SETTINGS = *new const Store{
    true,
    "settings",
    [](std::string_view key) { return kiv_settings::settings::get_value(key); },
    [](std::string_view key, nlohmann::json v) { return kiv_settings::settings::set_value(key, std::move(v)); },
    [](std::string_view key) { return kiv_settings::settings::remove_value(key); },
    []() -> std::expected<nlohmann::json, std::string> {
      auto store = kiv_settings::OldSettings::load();
      if (!store) return std::unexpected("Failed getting settings: " + store.error().message());
      // Serialised under the map's read lock, which the view holds.
      auto view = store->map();
      return nlohmann::json(*view);
    },
};

const Store& STATE = *new const Store{
    false,
    "state",
    [](std::string_view key) { return kiv_settings::state::get_value(key); },
    [](std::string_view key, nlohmann::json v) { return kiv_settings::state::set_value(key, v); },
    [](std::string_view key) { return kiv_settings::state::remove_value(key); },
    []() -> std::expected<nlohmann::json, std::string> {
      auto all = kiv_settings::state::all();
      if (!all) return std::unexpected("Failed getting state: " + all.error().message());
      return nlohmann::json(std::move(*all));
    },
};

}  // namespace

RequestResult settings::get(::kiv::GetSettingsPropertyRequest request) { return get_with(SETTINGS, request); }
RequestResult settings::update(::kiv::UpdateSettingsPropertyRequest request) { return update_with(SETTINGS, request); }
RequestResult state::get(::kiv::GetLocalStateRequest request) { return get_with(STATE, request); }
RequestResult state::update(::kiv::UpdateLocalStateRequest request) { return update_with(STATE, request); }

}  // namespace kiv_desktop_api::requests
