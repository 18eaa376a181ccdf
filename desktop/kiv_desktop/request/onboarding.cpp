/*
 * Carries out the dashboard's onboarding actions, with one coroutine that switches on the action
 * and hands the longer ones to helpers. Failures of the main step become error replies, while side
 * steps such as writing a state key or opening the survey are ignored or only logged. Work that
 * must outlast the reply, namely waiting for a started terminal and the exit after an uninstall,
 * runs in separately spawned coroutines.
 */
#include "kiv_desktop/request/onboarding.hpp"

#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/path_search.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_desktop/local_ipc/commands.hpp"
#include "kiv_install/common.hpp"
#include "kiv_integrations/shell/mod.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/open.hpp"
#include "kiv_util/terminal.hpp"
#include "webview_shell/webview.hpp"

namespace kiv_desktop::request::onboarding {

namespace {

constexpr std::string_view log_target = "kiv_desktop::request::onboarding";

using kiv_desktop_api::requests::RequestResultImpl;

// The shells of the start-up step; nu has no start-up integration to install.
constexpr kiv_util::shell::Shell::Value INSTALL_SHELLS[] = {kiv_util::shell::Shell::Bash, kiv_util::shell::Shell::Zsh,
                                                             kiv_util::shell::Shell::Fish};

// Goes through all shells and integrations one after another and collects the failures instead of
// stopping, so one unreadable start-up file does not keep the others from being installed. The
// reply is success only if nothing failed.
base::awaitable<RequestResult> install_shell_integrations(kiv_os_shim::ContextArc context) {
  std::vector<std::string> errors;
  for (auto shell : INSTALL_SHELLS) {
    auto integrations = kiv_integrations::shell::get_shell_integrations(shell, context->env());
    if (!integrations) {
      // Without the list there is no integration to name, so the line starts with the shell's name
      // instead.
      errors.push_back(std::string(kiv_util::shell::Shell(shell).as_str()) + ": " + integrations.error().message());
      continue;
    }
    for (const auto& integration : *integrations) {
      auto installing = integration->install();
      auto installed = co_await std::move(installing);
      if (!installed) errors.push_back(integration->to_string() + ": " + installed.error().message());
    }
  }
  if (errors.empty()) co_return RequestResultImpl::success();
  std::string joined;
  for (const auto& e : errors) {
    // The break goes between entries only: two failures give two lines with no empty line at the
    // end.
    if (!joined.empty()) joined += "\n";
    joined += e;
  }
  co_return RequestResultImpl::error(std::move(joined));
}

// Reaps a started terminal; what it does is its own business.
base::awaitable<void> wait_for(base::process::Child child) {
  auto waiting = child.wait();
  (void)co_await std::move(waiting);
}

// Tries the terminals in table order, and each one's executable names in turn, and starts the
// first that is found. With both kitty and konsole installed, kitty is started because the table
// has it earlier.
RequestResult launch_shell_onboarding(const kiv_os_shim::Context& context) {
  (void)kiv_settings::state::set_value(USER_ONBOARDING_KEY, false);
  // The search uses the PATH of the given context, read once for all names.
  const auto path = context.env().get_os("PATH");
  for (const auto& terminal : kiv_util::terminal::linux_terminals()) {
    for (auto name : kiv_util::terminal::linux_executable_names(terminal)) {
      auto found = base::find_executable(name, path);
      if (!found) continue;
      base::process::Command command(found->string());
      // Detaches the terminal from this process's own input and output.
      command.set_stdin(base::process::Stdio::Null)
          .set_stdout(base::process::Stdio::Null)
          .set_stderr(base::process::Stdio::Null);
      if (auto child = command.spawn(); child) {
        // The child moves into a coroutine of its own, so the reply does not wait until the user
        // closes the terminal.
        base::spawn(wait_for(std::move(*child)), "onboarding-terminal");
      } else {
        KIV_WARN({{"err", child.error()}, {"path", found->string()}}, "Failed to start the terminal");
      }
      return RequestResultImpl::success();
    }
  }
  return RequestResultImpl::error("Failed to open any terminal");
}

std::string survey_url() {
  auto setting = kiv_settings::settings::get_string(UNINSTALL_SURVEY_URL_SETTING);
  // A failed read, an absent setting and an empty text each lead to the default page.
  if (setting && *setting && !(*setting)->empty()) return **setting;
  return std::string(DEFAULT_UNINSTALL_SURVEY_URL);
}

// Takes the proxy by value, since this runs on after the request that started it has been
// answered.
base::awaitable<void> exit_later(event::Proxy proxy) {
  auto sleeping = base::sleep(UNINSTALL_EXIT_DELAY);
  co_await std::move(sleeping);
  // A refused send means the loop is already over, so there is nothing left to end and a debug
  // line is enough.
  if (auto sent = proxy.send(event::Event(event::Event::ControlFlow{webview_shell::ControlFlow::exit(0)})); !sent) {
    KIV_DEBUG("The event loop had ended before the exit after the uninstall");
  }
}

base::awaitable<RequestResult> uninstall(kiv_os_shim::ContextArc context, event::Proxy proxy) {
  // Comes before the removal because the survey setting is read from the settings, which the
  // uninstall removes along with the data directory.
  auto opening = kiv_util::open::open_url_async(survey_url());
  if (auto opened = co_await std::move(opening); !opened) {
    KIV_DEBUG({{"err", opened.error()}}, "Failed to open the uninstall survey");
  }
  auto removing = kiv_install::common::uninstall(kiv_install::common::InstallComponents::all(), context);
  auto removed = co_await std::move(removing);
  if (!removed) {
    KIV_ERROR({{"err", removed.error()}}, "Uninstall failed");
    // Returning here skips the scheduled exit, so the user can read the error in a program that
    // still runs.
    co_return RequestResultImpl::error(removed.error().message());
  }
  // The web views may write into the removed directories until the process has ended, also while
  // they were being removed: the end of the web contexts removes what they brought back or left.
  webview_shell::keep_removed(std::move(*removed));
  // Spawned rather than awaited: awaiting it would hold the reply back for the whole delay, and
  // the exit would be requested before the reply was returned.
  base::spawn(exit_later(std::move(proxy)), "exit-after-uninstall");
  co_return RequestResultImpl::success();
}

}  // namespace

void post_login() { (void)kiv_settings::state::set_value(COMPLETED_ONBOARDING_KEY, true); }

// The parameters are taken by value so that they live in the coroutine's frame across its
// suspensions.
base::awaitable<RequestResult> onboarding(::kiv::OnboardingRequest request, kiv_os_shim::ContextArc context,
                                          event::Proxy proxy) {
  switch (request.action()) {
    case ::kiv::ONBOARDING_ACTION_INSTALLATION_SCRIPT: co_return co_await install_shell_integrations(std::move(context));
    case ::kiv::ONBOARDING_ACTION_PROMPT_FOR_ACCESSIBILITY_PERMISSION:
      co_return RequestResultImpl::error(std::string(local_ipc::commands::ACCESSIBILITY_NOT_SUPPORTED));
    // Runs to its end without suspending, so a reference to the context is enough here.
    case ::kiv::ONBOARDING_ACTION_LAUNCH_SHELL_ONBOARDING: co_return launch_shell_onboarding(*context);
    case ::kiv::ONBOARDING_ACTION_UNINSTALL: co_return co_await uninstall(std::move(context), std::move(proxy));
    case ::kiv::ONBOARDING_ACTION_CLOSE_ACCESSIBILITY_PROMPT_WINDOW:
    case ::kiv::ONBOARDING_ACTION_REQUEST_RESTART:
    case ::kiv::ONBOARDING_ACTION_CLOSE_INPUT_METHOD_PROMPT_WINDOW: co_return RequestResultImpl::error("Unimplemented");
    // Both actions do the same: they mark onboarding as completed and answer success even if the
    // write fails.
    case ::kiv::ONBOARDING_ACTION_FINISH_ONBOARDING:
    case ::kiv::ONBOARDING_ACTION_POST_LOGIN: post_login(); co_return RequestResultImpl::success();
    // Reached by numbers outside the schema, which a request can carry; 42, for example, is named
    // in the error below.
    default: break;
  }
  co_return RequestResultImpl::error("Unknown onboarding action " + std::to_string(int(request.action())));
}

}  // namespace kiv_desktop::request::onboarding
