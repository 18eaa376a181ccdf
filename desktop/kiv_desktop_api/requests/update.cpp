/*
 * Answers the dashboard's update requests through kiv_install. check_for_updates awaits the
 * updater and copies its finding into the reply, whereas update_application turns the request into
 * options, spawns run_update with them and replies without awaiting it. A failure of the started
 * update therefore reaches the log and not the page.
 */
#include "kiv_desktop_api/requests/update.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_install/index.hpp"
#include "kiv_install/lib.hpp"

namespace kiv_desktop_api::requests::update {

namespace {

constexpr std::string_view log_target = "kiv_desktop_api::requests::update";

// Takes the options by value: the coroutine keeps its own copy, which it needs because it can
// outlive the handler that spawned it.
base::awaitable<void> run_update(kiv_install::UpdateOptions options) {
  // Progress reaches nobody: the receiving end is dropped as soon as it is handed over.
  kiv_install::StatusCallback drop = [](kiv_install::StatusReceiver) {};
  auto updating = kiv_install::update(kiv_os_shim::Context::create(), drop, options);
  auto updated = co_await std::move(updating);
  if (!updated) KIV_WARN({{"err", updated.error()}}, "Update started by the dashboard failed");
}

}  // namespace

base::awaitable<RequestResult> check_for_updates(::kiv::CheckForUpdatesRequest) {
  auto checking = kiv_install::check_for_updates(/*ignore_rollout=*/true, /*is_auto_update=*/false);
  auto found = co_await std::move(checking);
  if (!found) {
    co_return std::unexpected(Error::with_context("Failed to check for updates: " + found.error().message(),
                                                  Error::from_std(found.error())));
  }
  ::kiv::ServerOriginatedMessage reply;
  auto* response = reply.mutable_check_for_updates_response();
  // `found` has two layers: the outer one carries the updater's error, handled above, and the
  // inner one is empty when there is no release to offer.
  response->set_is_update_available(found->has_value());
  if (*found) response->set_version((*found)->version.to_string());
  co_return reply;
}

kiv_install::UpdateOptions update_options(const ::kiv::UpdateApplicationRequest& request) {
  kiv_install::UpdateOptions options;
  // Presence is tested first because an unset protobuf bool reads as false: absent gives true, an
  // explicit false gives false, an explicit true gives true.
  options.ignore_rollout = !request.has_ignore_rollout() || request.ignore_rollout();
  options.interactive = !request.has_interactive() || request.interactive();
  options.relaunch_dashboard = !request.has_relaunch_dashboard() || request.relaunch_dashboard();
  options.is_auto_update = false;
  return options;
}

base::awaitable<RequestResult> update_application(::kiv::UpdateApplicationRequest request) {
  // The options are worked out before the task is spawned, so the task holds no reference to
  // `request`, which ends with this coroutine.
  base::spawn(run_update(update_options(request)), "update-application");
  co_return RequestResultImpl::success();
}

}  // namespace kiv_desktop_api::requests::update
