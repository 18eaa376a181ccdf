#include "kiv_desktop/request/properties.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kiv_desktop/testdata/sessions.hpp"
#include "kiv_settings/settings.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::request::properties {
namespace {

using kiv_remote_ipc::kivterm::InterceptMode;
using kiv_remote_ipc::kivterm::KivtermCommand;
using kiv_remote_ipc::kivterm::KivtermSession;
using kiv_remote_ipc::kivterm::SessionId;

// A settings file of the test's own.
struct Settings {
  test_support::TempDir dir;
  test_support::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  std::vector<std::string> keys;
  void set(const std::string& key, kiv_settings::Json value) {
    ASSERT_TRUE(kiv_settings::settings::set_value(key, std::move(value)));
    keys.push_back(key);
  }
  ~Settings() {
    for (const auto& k : keys) (void)kiv_settings::settings::remove_value(k);
  }
};

// (bound, global, [identifier: bindings...], override) of one intercept command.
std::string describe(const KivtermCommand& c) {
  const auto& s = std::get<KivtermCommand::SetIntercepts>(c.value);
  std::string out = std::string(s.intercept_bound_keystrokes ? "bound" : "-") + " " +
                    (s.intercept_global_keystrokes ? "global" : "-") + " [";
  for (const auto& a : s.actions) {
    out += a.identifier + ":";
    for (const auto& b : a.bindings) out += b + ",";
    out += " ";
  }
  return out + "] " + (s.override_actions ? "override" : "-");
}

std::string only_command(testing::Sessions& s, const SessionId& id) {
  auto taken = s.taken(id);
  EXPECT_EQ(taken.size(), 1u);
  return taken.empty() ? "" : describe(taken[0]);
}

std::pair<InterceptMode, InterceptMode> modes(testing::Sessions& s, const SessionId& id) {
  return *s.state->with(id, [](KivtermSession& session) { return std::pair{session.intercept, session.intercept_global}; });
}

::kiv::UpdateApplicationPropertiesRequest request(std::optional<bool> bound, std::optional<bool> global,
                                                  std::optional<std::string> current) {
  ::kiv::UpdateApplicationPropertiesRequest r;
  if (bound) r.set_intercept_bound_keystrokes(*bound);
  if (global) r.set_intercept_global_keystrokes(*global);
  if (current) r.set_current_terminal_session_id(*current);
  auto* action = r.mutable_action_list()->add_actions();
  action->set_identifier("insertSelected");
  action->add_default_bindings("enter");
  auto* nameless = r.mutable_action_list()->add_actions();  // no identifier: left out
  nameless->add_default_bindings("tab");
  return r;
}

TEST(ApplicationProperties, TheCurrentSessionGetsTheActionsTheOthersTheGlobalFlag) {
  Settings settings;
  testing::Sessions s;
  InterceptState flags;
  auto a = s.add();
  auto b = s.add();
  s.state->with(b, [](KivtermSession& session) { session.intercept = InterceptMode::Locked; });

  auto r = update(request(true, false, a.to_string()), flags, *s.state);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(only_command(s, a), "bound - [insertSelected:enter, ] override");
  EXPECT_EQ(only_command(s, b), "- - [] -");
  EXPECT_EQ(modes(s, a), std::pair(InterceptMode::Locked, InterceptMode::Unlocked));
  EXPECT_EQ(modes(s, b), std::pair(InterceptMode::Unlocked, InterceptMode::Unlocked));
  EXPECT_TRUE(flags.intercept_bound_keystrokes());
  EXPECT_FALSE(flags.intercept_global_keystrokes());

  // Key-binding settings follow the page's actions; a value that is not text gives nothing.
  settings.set("autocomplete.keybindings.control+n", "navigateDown");
  settings.set("autocomplete.keybindings.control+p", 5);
  (void)update(request(true, false, "{" + a.to_string() + "}"), flags, *s.state);
  EXPECT_EQ(only_command(s, a), "bound - [insertSelected:enter, navigateDown:control+n, ] override");
  EXPECT_EQ(only_command(s, b), "- - [] -");
}

TEST(ApplicationProperties, WithoutACurrentSessionEverySessionGetsTheReducedCommand) {
  Settings settings;
  testing::Sessions s;
  InterceptState flags;
  auto a = s.add();
  auto b = s.add();
  s.state->with(a, [](KivtermSession& session) {
    session.intercept = InterceptMode::Locked;
    session.intercept_global = InterceptMode::Locked;
  });
  s.close_queue(b);  // logged and skipped
  base::log::ScopedCapture capture(base::log::Level::Error);
  for (std::optional<std::string> current : {std::optional<std::string>(), std::optional<std::string>("word")}) {
    auto r = update(request(std::nullopt, true, current), flags, *s.state);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success());
    EXPECT_EQ(only_command(s, a), "- global [] -");
    // intercept_global is left as it was for sessions that are not current.
    EXPECT_EQ(modes(s, a), std::pair(InterceptMode::Unlocked, InterceptMode::Locked));
  }
  EXPECT_FALSE(flags.intercept_bound_keystrokes());  // absent: unchanged
  EXPECT_TRUE(flags.intercept_global_keystrokes());
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Failed sending command to kivterm session");

  // No session at all: only the flags change.
  testing::Sessions none;
  EXPECT_TRUE(update(request(false, false, std::nullopt), flags, *none.state));
  EXPECT_FALSE(flags.intercept_global_keystrokes());
}

}  // namespace
}  // namespace kiv_desktop::request::properties
