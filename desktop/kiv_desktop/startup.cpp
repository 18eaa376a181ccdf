#include "kiv_desktop/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/install.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/single_instance.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "kiv_log/lib.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_telemetry/lib.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_desktop {

namespace {
constexpr std::string_view log_target = "kiv_desktop";
}  // namespace

void print_fatal(std::string_view message, std::string_view cause) {
  std::fputs(fmt::format("{}: {}\n", message, cause).c_str(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> gdk_backend(const std::expected<std::string, kiv_os_shim::env::VarError>& tavi_backend) {
  if (!tavi_backend) return std::string("x11");
  if (*tavi_backend == "default") return std::nullopt;
  return *tavi_backend;
}

uint8_t start(const cli::Cli& cli) {
  auto log_file = kiv_log::desktop_log_file();
  if (!log_file) {
    print_fatal("home dir must be set", log_file.error().message());
    return FAILURE_STATUS;
  }
  auto guard = kiv_log::initialize_logging(*log_file, kiv_log::SizeRule::Deferred);
  if (!guard) {
    print_fatal("Failed to init logging", guard.error().message());
    return FAILURE_STATUS;
  }

  kiv_telemetry::init_global_telemetry_emitter();

  // Settings, the database and web storage live there: other users must not read them.
  if (auto data = kiv_util::directories::create_kiv_data_dir(); !data) {
    KIV_ERROR({{"err", data.error()}}, "failed to prepare the data directory");
  }

  if (auto loaded = kiv_settings::settings::init_global(); !loaded) {
    KIV_ERROR({{"err", loaded.error()}}, "failed to init global settings");
  }

  if (cli.is_startup && !kiv_settings::settings::get_bool_or("app.launchOnStartup", true)) return 0;

  auto page = parse_url_page(cli.url_link);
  if (!page) return page.error();

  if (!cli.allow_multiple) {
    auto exit_status = base::block_on(allow_multiple_running_check(static_cast<int32_t>(::getpid()), cli.kill_old, *page));
    if (exit_status) return *exit_status;
  }
  // This process is going to run: only now may the size rule delete the log file.
  if (auto applied = guard->apply_size_rule(); !applied) {
    print_fatal("Failed to init logging", applied.error().message());
    return FAILURE_STATUS;
  }

  auto ctx = kiv_os_shim::Context::create();
  base::block_on(install::run_install(ctx, cli.ignore_immediate_update));

  if (auto backend = gdk_backend(ctx->env().tavi_backend())) ::setenv("GDK_BACKEND", backend->c_str(), 1);
  if (auto started = platform::linux::gtk::init(); !started) {
    print_fatal("Failed initializing GTK", started.error().message());
    return FAILURE_STATUS;
  }

  bool logged_in = base::block_on(kiv_auth::mavrin_id::is_logged_in());
  if (!logged_in) KIV_INFO("Showing onboarding");

  bool popup_enabled = logged_in && !kiv_settings::settings::get_bool_or("autocomplete.disable", false);
  auto manager = webview::WebviewManager::create(ctx);
  if (!manager) {
    print_fatal("Failed to create the event loop", manager.error().message());
    return FAILURE_STATUS;
  }
  webview::DashboardOptions options{*page, !logged_in, !cli.no_dashboard};
  if (auto built = manager->build_webview(webview::window_id::DASHBOARD_ID, options, true); !built) {
    print_fatal("Failed to build the dashboard window", built.error().message());
    return FAILURE_STATUS;
  }
  if (auto built = manager->build_webview(webview::window_id::AUTOCOMPLETE_ID, std::nullopt, popup_enabled); !built) {
    print_fatal("Failed to build the autocomplete window", built.error().message());
    return FAILURE_STATUS;
  }
  // The exit code of the event loop, with which the process ends at once.
  return static_cast<uint8_t>(std::move(*manager).run());
}

int main(int argc, char** argv) {
  try {
    base::Runtime::global();
  } catch (const std::exception& e) {
    print_fatal("Failed building the Runtime", e.what());
    return FAILURE_STATUS;
  }
  auto cli = cli::Cli::parse(argc, argv);
  return start(cli);
}

}  // namespace kiv_desktop
