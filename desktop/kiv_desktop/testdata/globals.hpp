#pragma once
// The process-wide state of the desktop process as a fresh process has it: the debug mode off,
// no focused-window data seen, the web-view globals unset, no log level set at run time, no
// settings map loaded and no database opened. A case that changes any of it holds a
// ScopedGlobals (a fixture member or a local), and the state is fresh again when it ends.

#include "kiv_desktop/local_ipc/commands.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "kiv_log/lib.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "test_support/scoped_reset.hpp"

namespace kiv_desktop::testing {

inline void reset_globals() {
  local_ipc::commands::DEBUG_MODE.replace(false);
  platform::linux::WM_REVICED_DATA.store(false);
  webview::GLOBAL_PROXY.reset_for_tests();
  webview::KIVTERM_STATE.reset_for_tests();
  webview::INTERCEPT_STATE.reset_for_tests();
  webview::NOTIFICATIONS_STATE.reset_for_tests();
  webview::DASH_KV_STORE.reset_for_tests();
  kiv_log::TAVI_LOG_LEVEL_GLOBAL.replace(std::nullopt);
  kiv_log::ENV_FILTER_RELOADABLE_HANDLE.replace(std::nullopt);
  kiv_settings::testing::reset_globals();
}

using ScopedGlobals = test_support::ScopedReset<&reset_globals>;

}  // namespace kiv_desktop::testing
