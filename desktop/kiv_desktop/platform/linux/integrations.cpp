#include "kiv_desktop/platform/linux/integrations.hpp"

#include "base/log.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_proto/debug.hpp"
#include "kiv_proto/local.pb.h"

namespace kiv_desktop::platform::linux::integrations {

namespace {

constexpr std::string_view log_target = "kiv_desktop::platform::linux::integrations";

Allowlist build(bool gse) {
  Allowlist out;
  for (const auto& terminal : kiv_util::terminal::linux_terminals()) {
    auto wm_class = terminal.wm_class();
    if (!wm_class) continue;
    if (!gse) {
      out.try_emplace(std::string(*wm_class), terminal);
      continue;
    }
    auto instance = terminal.wm_class_instance();
    if (!instance) continue;
    out.try_emplace(std::string(*instance), terminal);
    if (*wm_class != *instance) out.try_emplace(std::string(*wm_class), terminal);
  }
  return out;
}

ActiveWindowData window_data(const ::local::BoundingBox& inner, const ::local::BoundingBox& outer, float scale) {
  return ActiveWindowData{inner.x(), inner.y(), inner.width(), inner.height(),
                          outer.x(), outer.y(), outer.width(), outer.height(), scale};
}

}  // namespace

const Allowlist& WM_CLASS_ALLOWLIST() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& list = *new const Allowlist(build(false));
  return list;
}

const Allowlist& GSE_ALLOWLIST() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& list = *new const Allowlist(build(true));
  return list;
}

std::expected<void, base::Error> from_hook(const ::local::FocusedWindowDataHook& hook, const event::Proxy& proxy,
                                           PlatformStateImpl& state) {
  KIV_DEBUG("Received FocusedWindowDataHook: {}", kiv_proto::message_debug_string(hook));
  WM_REVICED_DATA.store(true);
  if (hook.has_hide() && hook.hide()) return hide_autocomplete(proxy);

  KIV_DEBUG("focus event on {} from {}", hook.id(), hook.source());
  const Allowlist* list = nullptr;
  if (hook.source() == "wm_class") {
    list = &WM_CLASS_ALLOWLIST();
  } else if (hook.source() == "gse") {
    list = &GSE_ALLOWLIST();
  } else {
    return std::unexpected(base::Error("received invalid focus window data source"));
  }

  auto found = list->find(hook.id());
  if (found == list->end()) {
    state.set_active_terminal(std::nullopt);
    return hide_autocomplete(proxy);
  }
  state.set_active_terminal(found->second);
  // Without both boxes the frame is unknown: the terminal is taken, the last frame stays.
  if (!hook.has_inner() || !hook.has_outer()) {
    return std::unexpected(base::Error("received focus window data without its inner and outer boxes"));
  }
  state.set_active_window_data(window_data(hook.inner(), hook.outer(), hook.scale()));
  return {};
}

std::expected<void, base::Error> from_hook(const ::local::FocusedWindowDataHook& hook,
                                           const std::shared_ptr<PlatformState>& state, const event::Proxy& proxy) {
  return from_hook(hook, proxy, *state->inner());
}

}  // namespace kiv_desktop::platform::linux::integrations
