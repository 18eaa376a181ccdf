#include "kiv_desktop/webview/listeners.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_desktop/protocol/spec.hpp"
#include "kiv_desktop/webview/autocomplete.hpp"
#include "kiv_desktop/webview/dashboard.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_integrations/desktop_entry.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_desktop::webview::listeners {

constexpr std::string_view log_target = "kiv_desktop::webview";

namespace {

using event::Event;
using event::WindowEvent;
using window_id::AUTOCOMPLETE_ID;
using window_id::DASHBOARD_ID;

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

void log_lag(std::string_view key, std::uint64_t n) {
  KIV_WARN("Notification bus '{}' lagged by {} messages", key, n);
}

Event navigate(const WindowId& window, base::Url url) {
  return Event::window(window, WindowEvent::NavigateAbsolute{std::move(url)});
}

}  // namespace

Reaction react(std::size_t row, JsonNotification notification) {
  switch (row) {
    case 0: {
      bool enabled = !std::move(notification).as_bool().value_or(false);
      KIV_DEBUG({{"enabled", bool_text(enabled)}}, "Autocomplete");
      return Event::window(AUTOCOMPLETE_ID, WindowEvent::SetEnabled{enabled});
    }
    case 1: {
      bool enabled = std::move(notification).as_bool().value_or(true);
      KIV_DEBUG({{"enabled", bool_text(enabled)}}, "app.launchOnStartup");
      return UpdateAutostart{enabled};
    }
    case 2: {
      auto name = std::move(notification).as_string();
      std::optional<event::Theme> theme;
      if (name == "dark") theme = event::Theme::Dark;
      if (name == "light") theme = event::Theme::Light;
      KIV_DEBUG({{"theme", base::dbg(theme)}}, "Theme changed");
      return Event(Event::WindowEventAll{WindowEvent::SetTheme{theme}});
    }
    case 3: {
      bool visible = !std::move(notification).as_bool().value_or(false);
      KIV_DEBUG({{"enabled", bool_text(visible)}}, "Tray icon");
      return Event(Event::SetTrayVisible{visible});
    }
    case 4:
    case 5: {
      auto url = dashboard::url();
      KIV_DEBUG({{"url", url.href()}}, "Dashboard host");
      return navigate(DASHBOARD_ID, std::move(url));
    }
    default: {
      auto url = autocomplete::url();
      KIV_DEBUG({{"url", url.href()}}, "Autocomplete host");
      return navigate(AUTOCOMPLETE_ID, std::move(url));
    }
  }
}

base::awaitable<void> update_autostart(bool enabled) {
  using kiv_integrations::desktop_entry::AutostartIntegration;
  auto ctx = kiv_os_shim::Context::create();
  kiv_settings::settings::Settings settings;
  kiv_settings::state::State state;
  auto integration = AutostartIntegration::create(ctx);
  if (!integration) {
    KIV_ERROR({{"err", integration.error().message()}},
              "failed to update the autostart integration installed status to {}", bool_text(enabled));
    co_return;
  }
  if (kiv_integrations::desktop_entry::should_install_autostart_entry(*ctx, settings, state)) {
    auto install = integration->install();
    auto installed = co_await std::move(install);
    if (!installed) KIV_WARN({{"err", installed.error().message()}}, "unable to install autostart integration");
  } else {
    auto uninstall = integration->uninstall();
    auto removed = co_await std::move(uninstall);
    if (!removed) KIV_WARN({{"err", removed.error().message()}}, "unable to uninstall autostart integration");
  }
}

base::awaitable<void> settings_listener(std::size_t row, event::Proxy proxy,
                                        base::broadcast::Receiver<JsonNotification> rx) {
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) {
      if (next.error().kind() == base::broadcast::RecvError::Kind::Closed) co_return;
      log_lag(LISTENED_KEYS[row], next.error().lagged_by());
      continue;
    }
    auto reaction = react(row, std::move(*next));
    if (auto* update = std::get_if<UpdateAutostart>(&reaction)) {
      base::spawn(update_autostart(update->enabled), "autostart");
      continue;
    }
    if (!proxy.send(std::move(std::get<Event>(reaction)))) co_return;
  }
}

base::awaitable<void> debounce_task(CookieListener listener, base::mpsc::Receiver<CardoSignal> signals) {
  bool pending = false;
  base::Interval timer(CookieListener::DEBOUNCE);
  for (;;) {
    // When a signal and a tick are both ready, which one is taken is a fair coin's choice
    // (select prefers the operation it starts first).
    bool signal_first = base::random_fraction() < 0.5;
    bool got_signal = false;
    bool closed = false;
    if (signal_first) {
      auto both = base::select(signals.recv(), timer.tick());
      auto r = co_await std::move(both);
      got_signal = r.index() == 0;
      closed = got_signal && !std::get<0>(r).has_value();
    } else {
      auto both = base::select(timer.tick(), signals.recv());
      auto r = co_await std::move(both);
      got_signal = r.index() == 1;
      closed = got_signal && !std::get<1>(r).has_value();
    }
    // The forwarder is gone: no signal can come any more.
    if (closed) co_return;
    if (got_signal) {
      pending = true;
      timer.reset();
      listener.signals_taken->fetch_add(1);
      continue;
    }
    if (!pending) continue;
    KIV_INFO("clearing autocomplete cache");
    (void)listener.proxy.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Event{"clear-cache", std::nullopt}));
    auto clear = listener.clear_index_cache();
    co_await std::move(clear);
    pending = false;
  }
}

base::awaitable<void> cookie_forwarder(CookieListener listener, base::broadcast::Receiver<CardoSignal> rx) {
  auto [tx, signals] = base::mpsc::bounded<CardoSignal>(1);
  base::spawn(debounce_task(listener, std::move(signals)), "cookie-debounce");
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) {
      if (next.error().kind() == base::broadcast::RecvError::Kind::Closed) co_return;
      log_lag("cardo", next.error().lagged_by());
      continue;
    }
    auto send = tx.send(CardoSignal{});
    auto sent = co_await std::move(send);
    if (!sent) KIV_ERROR("Error sending notification: {}", sent.error().message());
  }
}

namespace {

// A listener's first step when it runs: its subscription. The bus's own senders keep the
// channel open, not the task.
base::awaitable<void> subscribed_listener(std::size_t row, event::Proxy proxy, std::shared_ptr<NotificationBus> bus) {
  auto rx = bus->subscribe_settings(std::string(LISTENED_KEYS[row]));
  bus.reset();
  auto listen = settings_listener(row, std::move(proxy), std::move(rx));
  co_await std::move(listen);
}

base::awaitable<void> subscribed_cookie_listener(CookieListener listener, std::shared_ptr<NotificationBus> bus) {
  auto rx = bus->subscribe_cardo();
  bus.reset();
  auto forward = cookie_forwarder(std::move(listener), std::move(rx));
  co_await std::move(forward);
}

}  // namespace

void spawn_listeners(event::Proxy proxy, std::shared_ptr<NotificationBus> bus, ClearIndexCache clear_index_cache) {
  for (std::size_t row = 0; row < LISTENED_KEYS.size(); ++row) {
    base::spawn(subscribed_listener(row, proxy, bus), "settings-listener");
  }
  CookieListener cookie{std::move(proxy), std::move(clear_index_cache)};
  base::spawn(subscribed_cookie_listener(std::move(cookie), std::move(bus)), "cookie-listener");
}

}  // namespace kiv_desktop::webview::listeners

namespace kiv_desktop::webview {

void init_webview_notification_listeners(event::Proxy proxy) {
  listeners::spawn_listeners(std::move(proxy), notification_bus::NOTIFICATION_BUS(),
                             [] { return protocol::spec::clear_index_cache(); });
}

}  // namespace kiv_desktop::webview
