#include "kiv_desktop/platform/linux/integrations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include "base/log.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_proto/local.pb.h"

namespace {

using namespace kiv_desktop::platform::linux;
using kiv_desktop::testing::ChannelProxy;
using kiv_util::terminal::Terminal;
using K = Terminal::Kind;

std::map<std::string, K> keys(const integrations::Allowlist& list) {
  std::map<std::string, K> out;
  for (const auto& [k, v] : list) out.emplace(k, v.kind());
  return out;
}

TEST(Allowlists, Keys) {
  EXPECT_EQ(keys(integrations::WM_CLASS_ALLOWLIST()),
            (std::map<std::string, K>{{"Alacritty", K::Alacritty},
                                      {"kitty", K::Kitty},
                                      {"Kgx", K::GnomeConsole},
                                      {"Gnome-terminal", K::GnomeTerminal},
                                      {"Guake", K::Guake},
                                      {"Hyper", K::Hyper},
                                      {"konsole", K::Konsole},
                                      {"Xfce4-terminal", K::XfceTerminal},
                                      {"org.wezfurlong.wezterm", K::WezTerm},
                                      {"Tilix", K::Tilix},
                                      {"Terminator", K::Terminator},
                                      {"Code", K::VSCode},
                                      {"Vscode-insiders", K::VSCodeInsiders}}));
  auto gse = keys(integrations::GSE_ALLOWLIST());
  EXPECT_EQ(gse.size(), 19u);
  for (const auto& [k, v] : keys(integrations::WM_CLASS_ALLOWLIST())) EXPECT_EQ(gse.at(k), v) << k;
  for (auto [k, v] : std::map<std::string, K>{{"org.gnome.Console", K::GnomeConsole},
                                              {"gnome-terminal-server", K::GnomeTerminal},
                                              {"guake", K::Guake},
                                              {"hyper", K::Hyper},
                                              {"tilix", K::Tilix},
                                              {"terminator", K::Terminator}}) {
    EXPECT_EQ(gse.at(k), v) << k;
  }
}

struct Fixture {
  ChannelProxy loop = ChannelProxy::make();
  PlatformStateImpl state{loop.proxy};
  ~Fixture() { WM_REVICED_DATA.store(false); }

  std::expected<void, base::Error> hook(const std::string& text) {
    ::local::FocusedWindowDataHook h;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &h)) << text;
    return integrations::from_hook(h, loop.proxy, state);
  }
  std::size_t hides() {
    std::size_t n = 0;
    for (auto& e : loop.drain()) {
      const auto* w = kiv_desktop::event::get_if<kiv_desktop::event::Event::WindowEvent>(e);
      if (w && w->window_id.to_string() == "autocomplete" &&
          std::holds_alternative<kiv_desktop::event::WindowEvent::Hide>(w->window_event.value)) {
        ++n;
      }
    }
    return n;
  }
};

constexpr const char* BOXES = R"( inner { x: 1 y: 2 width: 3 height: 4 } outer { x: 5 y: 6 width: 7 height: 8 } scale: 2)";

TEST(FromHook, Table) {
  struct Case {
    std::string hook;
    std::optional<K> terminal;  // after the hook, from a start of Kitty
    bool window_data;           // the boxes were recorded
    std::size_t hides;
    std::string error;
  } cases[] = {
      {std::string(R"(source: "gse" id: "org.gnome.Console")") + BOXES, K::GnomeConsole, true, 0, ""},
      {std::string(R"(source: "gse" id: "Gnome-terminal")") + BOXES, K::GnomeTerminal, true, 0, ""},
      {std::string(R"(source: "gse" id: "gnome-terminal-server")") + BOXES, K::GnomeTerminal, true, 0, ""},
      {std::string(R"(source: "wm_class" id: "Kgx")") + BOXES, K::GnomeConsole, true, 0, ""},
      {std::string(R"(source: "wm_class" id: "org.gnome.Console")") + BOXES, std::nullopt, false, 1, ""},
      {std::string(R"(source: "gse" id: "firefox")") + BOXES, std::nullopt, false, 1, ""},
      {std::string(R"(source: "gse" id: "kitty" hide: false)") + BOXES, K::Kitty, true, 0, ""},
      {R"(source: "GSE" id: "kitty")", K::Kitty, false, 0, "received invalid focus window data source"},
      {R"(source: "nope" id: "kitty" hide: true)", K::Kitty, false, 1, ""},
      // Found, but without its boxes: the terminal is taken, the frame is not.
      {R"(source: "gse" id: "Alacritty" inner { x: 1 })", K::Alacritty, false, 0,
       "received focus window data without its inner and outer boxes"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.state.set_active_terminal(Terminal(K::Kitty));
    WM_REVICED_DATA.store(false);
    auto r = f.hook(c.hook);
    EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.hook;
    EXPECT_TRUE(WM_REVICED_DATA.load()) << c.hook;
    auto t = f.state.active_terminal();
    EXPECT_EQ(t ? std::optional<K>(t->kind()) : std::nullopt, c.terminal) << c.hook;
    EXPECT_EQ(f.state.active_window_data().has_value(), c.window_data) << c.hook;
    if (c.window_data) {
      EXPECT_EQ(*f.state.active_window_data(), (ActiveWindowData{1, 2, 3, 4, 5, 6, 7, 8, 2.0f}));
    }
    EXPECT_EQ(f.hides(), c.hides) << c.hook;
  }
}

TEST(FromHook, ABrowserKeepsTheLastFrameAndAClosedLoopIsAnError) {
  Fixture f;
  f.state.set_display_server_state(DisplayServerState{DisplayServerState::Mutter{}});
  ASSERT_TRUE(f.hook(std::string(R"(source: "gse" id: "kitty")") + BOXES));
  ASSERT_TRUE(f.hook(R"(source: "gse" id: "firefox")"));
  EXPECT_FALSE(f.state.active_terminal());
  EXPECT_TRUE(f.state.get_active_window());  // the last terminal's frame
  f.loop.rx.close();
  auto r = f.hook(R"(source: "gse" id: "firefox")");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "event loop closed");
}

}  // namespace
