#pragma once
// The dashboard's onboarding actions: finish onboarding, install the shell integrations, open a
// terminal for the shell part of onboarding, and uninstall the whole program.
//
//   co_return co_await onboarding::onboarding(std::move(request), ctx.os_context, ctx.proxy);

#include <chrono>
#include <string_view>

#include "base/awaitable.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop_api/requests/mod.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_desktop::request::onboarding {

using kiv_desktop_api::requests::RequestResult;

// The state keys the actions write.
inline constexpr std::string_view COMPLETED_ONBOARDING_KEY = "desktop.completedOnboarding";
inline constexpr std::string_view USER_ONBOARDING_KEY = "user.onboarding";

// The uninstall survey page: the setting's text when it holds one, else the feedback service's.
inline constexpr std::string_view UNINSTALL_SURVEY_URL_SETTING = "install.uninstallSurveyUrl";
inline constexpr std::string_view DEFAULT_UNINSTALL_SURVEY_URL = "https://feedback.orvanetavi.com/uninstall";

// After a successful uninstall the process ends this long after the reply was handed back, so
// that the reply reaches the page first.
inline constexpr std::chrono::milliseconds UNINSTALL_EXIT_DELAY{1000};

// Sets COMPLETED_ONBOARDING_KEY to true; a failure is ignored.
void post_login();

// One action; an action number the schema does not declare answers `error` and does nothing.
// UNINSTALL: the survey page (a failure ignored), then the uninstall of every component; on
// success the directories it removed or set out to remove are handed to the end of the web contexts
// (webview_shell::keep_removed), the reply is `success` and, UNINSTALL_EXIT_DELAY later, an exit
// with code 0 goes through `proxy`; on failure `error` with the uninstall's text, and the process
// goes on.
base::awaitable<RequestResult> onboarding(::kiv::OnboardingRequest request, kiv_os_shim::ContextArc context,
                                          event::Proxy proxy);

}  // namespace kiv_desktop::request::onboarding
