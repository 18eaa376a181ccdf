/*
 * Builds the tray icon with its menu and turns a clicked item's id into an action. The menu is
 * first made as a list of plain elements from the log-in and onboarding state and then converted
 * to native items, so a reload builds it anew instead of editing it. A click either posts an event
 * to the desktop's loop through the proxy or spawns a task; results the user should see come back
 * as message dialogs sent through the same proxy. The update flow first checks, then asks, and
 * installs only after a Yes.
 */
#include "kiv_desktop/tray/mod.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/utils/icon.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_install/index.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_telemetry/lib.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/open.hpp"

#ifndef KIV_USER_GUIDE_URL
// Used only when the build does not define its own address.
#define KIV_USER_GUIDE_URL "https://docs.orvanetavi.com/user-guide/"
#endif

namespace kiv_desktop::resources {
extern const unsigned char TRAY_PNG[];
// The size is a symbol of its own because sizeof cannot be applied to an array declared without a
// bound.
extern const std::size_t TRAY_PNG_size;
extern const unsigned char TRAY_WARNING_PNG[];
extern const std::size_t TRAY_WARNING_PNG_size;
}  // namespace kiv_desktop::resources

namespace kiv_desktop::tray {

namespace {

using event::Event;
using event::WindowEvent;
using kiv_util::constants::APP_VERSION;
using kiv_util::constants::PRODUCT_NAME;

// Nothing is put between the name and the tail, so a tail brings its own leading blank.
std::string product(std::string_view tail) { return std::string(PRODUCT_NAME) + std::string(tail); }

// One of the images built into the program; a damaged build ends here.
webview_shell::Icon embedded_image(const unsigned char* bytes, std::size_t size) {
  auto icon = utils::icon_from_png(std::span<const std::uint8_t>(bytes, size));
  if (!icon) {
    KIV_ERROR({{"err", icon.error().message()}}, "Failed to open icon path");
    // The message is printed before abort, which ends the process without running destructors or
    // exit handlers.
    std::fprintf(stderr, "Failed to open icon path: %s\n", icon.error().message().c_str());
    std::abort();
  }
  return std::move(*icon);
}

// A failed send is only logged and the event is lost; callers get no sign of it and do not retry.
void send(const event::Proxy& proxy, Event e) {
  if (auto sent = proxy.send(std::move(e)); !sent) KIV_WARN({{"err", sent.error()}}, "Error sending event");
}

// The dashboard at `path`, shown.
void open_dashboard(const event::Proxy& proxy, std::string path) {
  // Both steps travel in one event, the navigation first, so no other event can come between the
  // new path and showing the window.
  WindowEvent::Batch batch{{WindowEvent::NavigateRelative{std::move(path)}, WindowEvent::Show{}}};
  send(proxy, Event::window(webview::window_id::DASHBOARD_ID, std::move(batch)));
}

// A message dialog; with `answer`, the user's answer is posted there.
void notify(const event::Proxy& proxy, std::string title, std::string body,
            std::optional<event::MessageButtons> buttons = std::nullopt,
            std::optional<base::mpsc::BoundedSender<event::MessageDialogResult>> answer = std::nullopt) {
  // Without an answer sender the dialog is purely informative, and the caller goes on as soon as
  // the event is posted.
  event::ShowMessageNotification n{std::move(title), std::move(body), std::nullopt, std::move(buttons),
                                   std::move(answer)};
  send(proxy, Event(Event::ShowMessageNotification{std::move(n)}));
}

// Reached from two places: when the check finds no newer version, and when the update run itself
// reports that there was nothing to do.
void notify_up_to_date(const event::Proxy& proxy) {
  notify(proxy, product(" is already up to date"), "Version " + std::string(APP_VERSION));
}

base::awaitable<void> open_user_guide() {
  // A failure ends in the log only; no dialog tells the user that the guide did not open.
  auto opening = kiv_util::open::open_url_async(std::string(user_guide_url()));
  auto opened = co_await std::move(opening);
  if (!opened) KIV_ERROR({{"err", opened.error()}}, "Failed to open user manual url");
}

}  // namespace

std::string_view user_guide_url() { return KIV_USER_GUIDE_URL; }

// --- the menu --------------------------------------------------------------------------------

void MenuElement::add_to_menu(webview_shell::Menu& menu) const {
  // Each native item gets its own shared copy of the icon, so the menu stays valid after the
  // elements it was built from are gone. No icon becomes a null pointer.
  auto icon_of = [](const std::optional<webview_shell::Icon>& icon) {
    return icon ? std::make_shared<const webview_shell::Icon>(*icon) : nullptr;
  };
  // There is no catch-all branch, so a new kind of element in the variant needs its own branch
  // here before this compiles.
  std::visit(base::Overload{
                 [&](const Info& info) {
                   // The empty id and the disabled flag go together: an info line has nothing to
                   // dispatch.
                   menu.push({webview_shell::MenuItem::Kind::Item, {}, info.text, false, nullptr, icon_of(info.icon)});
                 },
                 [&](const Entry& entry) {
                   // A prefix "Pre" with the text "Text" gives "Pre Text". The test is for
                   // presence, so a prefix that is present but empty still adds the blank.
                   std::string label = entry.prefix ? *entry.prefix + " " + entry.text : entry.text;
                   menu.push({webview_shell::MenuItem::Kind::Item, entry.id, std::move(label), true, nullptr,
                              icon_of(entry.icon)});
                 },
                 [&](const Separator&) { menu.separator(); },
                 [&](const SubMenu& sub) {
                   // The submenu is filled completely before it is moved into its parent. Elements
                   // call back into this method, so submenus can nest to any depth.
                   webview_shell::Menu submenu;
                   for (const auto& element : sub.elements) element.add_to_submenu(submenu);
                   menu.submenu(sub.title, std::move(submenu));
                 },
             },
             value);
}

// The PNG is decoded on each call, so tray creation and every reload pay for it and get an icon of
// their own.
webview_shell::Icon get_icon() { return embedded_image(resources::TRAY_PNG, resources::TRAY_PNG_size); }

webview_shell::Icon warning_icon() {
  return embedded_image(resources::TRAY_WARNING_PNG, resources::TRAY_WARNING_PNG_size);
}

// The log-in state decides first; completed_onboarding matters only when nobody is logged in.
// Apart from the head, the list is the same in all states.
std::vector<MenuElement> menu_elements(bool is_logged_in, bool completed_onboarding) {
  auto entry = [](std::string text, std::string_view id) {
    return MenuElement{MenuElement::Entry{std::nullopt, std::move(text), std::string(id), std::nullopt}};
  };
  std::vector<MenuElement> elements;
  if (is_logged_in) {
    elements.push_back(entry("Settings", SETTINGS_ID));
  } else if (completed_onboarding) {
    elements.push_back({MenuElement::Info{warning_icon(), "Your session has expired"}});
    // Shares its id with "Get Started", so both items open the dashboard at "/", and only the
    // wording differs.
    elements.push_back(entry("Log back in", ONBOARDING_ID));
  } else {
    elements.push_back({MenuElement::Info{warning_icon(), product(" hasn't been set up yet...")}});
    elements.push_back(entry("Get Started", ONBOARDING_ID));
  }
  elements.push_back({MenuElement::Separator{}});
  elements.push_back(entry("User Guide", USER_MANUAL_ID));
  elements.push_back(entry(product(" not working?"), NOT_WORKING_ID));
  elements.push_back({MenuElement::Separator{}});
  elements.push_back({MenuElement::Info{std::nullopt, "Version: " + std::string(APP_VERSION)}});
  elements.push_back(entry("Check for updates...", UPDATE_ID));
  elements.push_back({MenuElement::Separator{}});
  elements.push_back(entry("Quit " + std::string(PRODUCT_NAME), QUIT_ID));
  return elements;
}

webview_shell::Menu get_context_menu(bool is_logged_in) {
  // Read again for each menu, so a reload after onboarding changes the warning from "hasn't been
  // set up yet" to "session has expired".
  const bool onboarded = kiv_settings::state::State().get_bool_or("desktop.completedOnboarding", false);
  webview_shell::Menu menu;
  for (const auto& element : menu_elements(is_logged_in, onboarded)) element.add_to_menu(menu);
  return menu;
}

std::expected<webview_shell::TrayIcon, webview_shell::Error> build_tray(bool is_logged_in) {
  webview_shell::TrayAttributes attributes;
  attributes.id = "orvane-tavi";
  attributes.title = std::string(PRODUCT_NAME);
  attributes.icon = get_icon();
  attributes.menu = get_context_menu(is_logged_in);
  return webview_shell::TrayIcon::create(std::move(attributes));
}

void reload_tray(webview_shell::TrayIcon& tray, bool is_logged_in) {
  // A failure to set the icon does not stop the reload: the menu below is replaced all the same.
  if (auto set = tray.set_icon(get_icon()); !set) KIV_ERROR({{"err", base::dbg(set.error())}}, "Failed to set tray icon");
  tray.set_menu(get_context_menu(is_logged_in));
}

// --- the actions -----------------------------------------------------------------------------

void handle_event(const webview_shell::MenuEvent& menu_event, const event::Proxy& proxy) {
  const std::string& id = menu_event.id;
  // Ids are compared exactly, including case: "settings" opens a page, while "Settings" falls
  // through to the trace line at the end.
  if (id == UPDATE_ID) {
    tray_update(proxy);
  } else if (id == QUIT_ID) {
    // Quitting is a request to the event loop, not an exit from here, so this function still runs
    // on to the telemetry line.
    send(proxy, Event(Event::ControlFlow{webview_shell::ControlFlow::exit(0)}));
  } else if (id == ONBOARDING_ID) {
    open_dashboard(proxy, "/");
  } else if (id == SETTINGS_ID) {
    open_dashboard(proxy, "/autocomplete");
  } else if (id == NOT_WORKING_ID) {
    open_dashboard(proxy, "/help");
  } else if (id == USER_MANUAL_ID) {
    // The opener waits for the desktop's URL handler: never on the GUI thread.
    base::spawn(open_user_guide(), "tray-user-guide");
  } else {
    KIV_TRACE({{"id", id}}, "Unhandled tray event");
  }
  // Outside the chain on purpose of coverage: unknown and even empty ids are reported too.
  base::spawn(kiv_telemetry::send_menu_bar_actioned(id), "tray-telemetry");
}

void tray_update(const event::Proxy& proxy) {
  // The proxy reference is copied into the coroutine's by-value parameter, so the task does not
  // depend on the caller's object after this function returns.
  base::spawn(update_flow(kiv_os_shim::Context::create(), proxy), "tray-update");
}

base::awaitable<void> update_flow(kiv_os_shim::ContextArc ctx, event::Proxy proxy) {
  // The context is passed as a copy here because it is needed again for the update run, where it
  // is moved.
  auto asking = should_continue_with_update(ctx, proxy);
  // False covers an error, no update, a build that is only informed, and any answer but Yes;
  // whatever had to be said was said there.
  if (!co_await std::move(asking)) co_return;

  // The callback holds its own copy of the proxy. It shows one message and closes the receiver, so
  // the progress of the update is not followed here.
  kiv_install::StatusCallback on_update = [proxy](kiv_install::StatusReceiver rx) {
    notify(proxy, product(" is updating in the background"),
           "You can continue to use " + product(" while it updates"));
    rx.close();
  };
  kiv_install::UpdateOptions options;
  options.ignore_rollout = true;
  options.interactive = true;
  options.relaunch_dashboard = true;
  options.is_auto_update = false;
  auto running = kiv_install::update(std::move(ctx), std::move(on_update), options);
  auto updated = co_await std::move(running);
  // Three outcomes: an error gets a dialog with its message, a false value means nothing was
  // updated, and true needs no further message.
  if (!updated) {
    notify(proxy, "Error Updating " + std::string(PRODUCT_NAME), updated.error().message());
  } else if (!*updated) {
    notify_up_to_date(proxy);
  }
}

base::awaitable<bool> should_continue_with_update(kiv_os_shim::ContextArc ctx, event::Proxy proxy) {
  auto checking = kiv_install::check_for_updates(true, false);
  auto checked = co_await std::move(checking);
  if (!checked) {
    notify(proxy, "An error occurred while checking for updates", checked.error().message());
    co_return false;
  }
  // The outer result says whether the check worked, the inner optional whether there is a version
  // to offer.
  if (!*checked) {
    notify_up_to_date(proxy);
    co_return false;
  }
  const std::string offered = (*checked)->version.to_string();

  auto typing = kiv_install::index::get_file_type(std::move(ctx), kiv_util::manifest::Variant{});
  auto file_type = co_await std::move(typing);
  std::optional<kiv_util::manifest::FileType> type;
  if (file_type) {
    // A failed lookup is not fatal: type stays empty, and the user is still told about the new
    // version below, just not asked.
    type = std::move(*file_type);
  } else {
    KIV_ERROR({{"err", file_type.error()}}, "Failed to get file type");
  }

  const std::string title = "A new version of " + product(" is available");
  std::string body = "New Version: " + offered + "\nCurrent Version: " + std::string(APP_VERSION);
  using Kind = kiv_util::manifest::FileType::Kind;
  // The empty check comes first so that type is never dereferenced without a value. A deb build,
  // for example, gets the title and both versions without buttons, and the flow ends.
  if (!type || (type->kind() != Kind::AppImage && type->kind() != Kind::Dmg)) {
    notify(proxy, title, std::move(body));
    co_return false;
  }

  std::optional<event::MessageDialogResult> answer;
  {
    // One slot is enough for the single answer. The sender is moved into the event so that none
    // stays here: if the dialog goes away unanswered, the channel closes and recv ends with an
    // empty result. A sender kept in this frame would leave the wait hanging.
    auto [tx, rx] = base::mpsc::bounded<event::MessageDialogResult>(1);
    notify(proxy, title, body + "\nWould you like to update now?", event::MessageButtons::yes_no(), std::move(tx));
    auto receiving = rx.recv();
    answer = co_await std::move(receiving);
  }
  if (!answer) {
    KIV_DEBUG("No result from the dialog received");
    co_return false;
  }
  switch (answer->kind()) {
    case event::MessageDialogResult::Kind::Yes:
      co_return true;
    case event::MessageDialogResult::Kind::No:
      KIV_DEBUG("User declined to update, returning");
      co_return false;
    // Any other kind, such as Cancel, counts as a refusal but is logged as a warning.
    default:
      KIV_WARN({{"res", base::dbg(*answer)}}, "Unexpected result from the dialog");
      co_return false;
  }
}

}  // namespace kiv_desktop::tray
