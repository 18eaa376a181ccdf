#pragma once
// The dashboard's update requests: is a newer release there, and start an update.

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"
#include "kiv_install/lib.hpp"

namespace kiv_desktop_api::requests::update {

// Asks the updater for the next release with the staged rollout ignored (a release still
// withheld from this machine counts): `is_update_available` with its `version`, or false alone.
// An updater error fails with "Failed to check for updates: <error>".
base::awaitable<RequestResult> check_for_updates(::kiv::CheckForUpdatesRequest request);

// The request's three flags (an absent one counts as true), never an automatic update.
kiv_install::UpdateOptions update_options(const ::kiv::UpdateApplicationRequest& request);

// Starts an update on a detached task (an absent flag counts as true; nobody listens to its
// progress or learns its outcome) and answers `success` at once.
base::awaitable<RequestResult> update_application(::kiv::UpdateApplicationRequest request);

}  // namespace kiv_desktop_api::requests::update
