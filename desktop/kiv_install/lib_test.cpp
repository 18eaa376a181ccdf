/*
 * Pins three observable behaviours of the install library: error texts, the process exit and the
 * choice of update channel. The channel is tested in two layers, first as a plain decision over
 * its three inputs, then through the stored state and the settings file. Whatever would end the
 * process or touch process-wide state runs in a separate process, and the parent checks only exit
 * codes, output and reported values.
 */
#include "kiv_install/lib.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "kiv_settings/state.hpp"
#include "test_support/child.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_install {
namespace {

using kiv_util::manifest::Channel;

TEST(InstallError, Messages) {
  const std::pair<Error, std::string_view> cases[] = {
      {Error(base::IoError::from_errno(ENOENT)), "No such file or directory (os error 2)"},
      {Error::unsupported_platform(), "unsupported platform"},
      {Error(kiv_util::directories::DirectoryError::no_home_directory()), "home directory not found"},
      {Error(kiv_integrations::Error::custom("integration text")), "integration text"},
      {Error(kiv_request::HttpError(kiv_request::HttpError::Kind::Connect, "connection refused")), "connection refused"},
      {Error::path_conversion_error("x"), "error converting path"},
      {Error(base::semver::Version::parse("v1").error()), "unexpected character 'v' while parsing major version number"},
      {Error::system_time(), "second time provided was later than self"},
      {Error::enum_parse(), "Matching variant not found"},
      {Error::unclear_version(), "could not determine app version"},
      {Error::package_managed(), "please update from your package manager"},
      {Error::update_failed("it broke"), "failed to update: `it broke`"},
      {Error::update_failed_permissions("no access"), "failed to update: `no access`"},
      {Error::system_not_on_channel(), "your system is not supported on this channel"},
      {Error::manifest_not_found(), "manifest not found"},
      {Error::update_in_progress(), "Update in progress"},
      {Error::nul("/a\\0b"), "could not convert path to cstring"},
      {Error::system_id_not_found(), "failed to get system id"},
      {Error::bundle_metadata_not_found(), "unable to find the bundled metadata"},
      {Error::unsupported_variant("server"), "unsupported variant: server"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  // Both factories format the same text, so the kind is the only thing that tells these two errors
  // apart.
  EXPECT_EQ(Error::update_failed("x").kind(), Error::Kind::UpdateFailed);
  EXPECT_EQ(Error::update_failed_permissions("x").kind(), Error::Kind::UpdateFailedPermissions);
  EXPECT_EQ(base::debug_string(Error::update_failed("x")), "UpdateFailed(\"x\")");
  EXPECT_EQ(base::debug_string(Error::update_in_progress()), "UpdateInProgress");
}

// The exit handler runs first, with the code; when it returns, the process ends with that code
// all the same. Without a handler the process leaves at once.
TEST(ExitProcessDeathTest, CallsTheExitHandlerFirst) {
  // In this style the child re-executes the test binary instead of only forking, so it does not
  // inherit the state of other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler is installed inside the statement, hence only in the child. The second check below
  // therefore starts without one.
  EXPECT_EXIT(
      {
        set_exit_handler([](int code) { std::fprintf(stderr, "quitting with %d\n", code); });
        exit_process(3);
      },
      ::testing::ExitedWithCode(3), "quitting with 3");
  EXPECT_EXIT(exit_process(4), ::testing::ExitedWithCode(4), "");
}

TEST(Channel, Decision) {
  struct Case {
    std::optional<std::string> stored;
    Channel default_channel;
    bool beta;
    std::optional<Channel> want;  // none: EnumParse
  };
  // A stored text wins over both other inputs and must match exactly: "Beta", " beta" and "" fail
  // instead of falling back to the default. The beta flag counts only when nothing is stored, and
  // then it turns Stable into Beta but leaves Nightly alone.
  const Case cases[] = {
      {"Beta", Channel::Stable, false, std::nullopt},
      {" beta", Channel::Stable, false, std::nullopt},
      {"", Channel::Stable, true, std::nullopt},
      {"qa", Channel::Stable, true, Channel::Qa},
      {"stable", Channel::Nightly, true, Channel::Stable},
      {std::nullopt, Channel::Stable, false, Channel::Stable},
      {std::nullopt, Channel::Stable, true, Channel::Beta},
      {std::nullopt, Channel::Nightly, true, Channel::Nightly},
      {std::nullopt, Channel::Qa, false, Channel::Qa},
  };
  for (const auto& c : cases) {
    auto r = channel_from(c.stored, c.default_channel, c.beta);
    if (c.want) {
      ASSERT_TRUE(r) << c.stored.value_or("<none>");
      EXPECT_EQ(*r, *c.want);
    } else {
      // Each row that wants an error has a stored text, so the dereference in the message is
      // defined.
      ASSERT_FALSE(r) << *c.stored;
      EXPECT_EQ(r.error().kind(), Error::Kind::EnumParse);
    }
  }
}

// The state table and the settings file of a fresh data directory, in a child process (the
// database and the settings are process-wide).
TEST(Channel, FromTheStateAndTheSettings) {
  // The test body plays both roles: the parent skips this branch and starts the same test again,
  // and the child ends inside it.
  if (test_support::in_child()) {
    const std::string step = std::getenv("KIV_STEP");
    // The number 5 is not a text and counts as nothing stored, while "Beta" is a text that matches
    // no channel.
    const kiv_settings::Json stored = step == "number" ? kiv_settings::Json(5) : kiv_settings::Json("Beta");
    ASSERT_TRUE(kiv_settings::state::set_value("updates.channel", stored));
    auto channel = get_channel();
    test_support::child_report("channel", channel ? std::string(kiv_util::manifest::channel_name(*channel))
                                                  : "error: " + channel.error().message());
    return;
  }
  test_support::TempDir dir;
  dir.write("orvane-tavi/settings.json", R"({"app.beta": true})");
  // With the number, the answer "beta" can only come from app.beta in the settings file.
  for (auto [step, want] : {std::pair{"number", "beta"}, std::pair{"text", "error: Matching variant not found"}}) {
    auto r = test_support::run_current_test_in_child(
        {{"XDG_DATA_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"KIV_STEP", step}});
    // The child's own assertions show up here as a non-zero status, with its output as the
    // message.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["channel"], want) << step;
  }
}

}  // namespace
}  // namespace kiv_install
