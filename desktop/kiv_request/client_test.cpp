/*
 * Checks that user_agent_for joins a path's stem, a fixed platform part and the build version, and
 * falls back to kUnknownClientStem when the path gives no usable stem.
 */
#include "kiv_request/client.hpp"

#include <gtest/gtest.h>

#include "kiv_request/build_version.hpp"

namespace kiv_request {
namespace {

TEST(UserAgent, IsTheExecutableStemPlatformAndVersion) {
  // The expected strings below spell this version out, so a version bump has to change both
  // places.
  EXPECT_STREQ(build::version, "1.19.7");
  struct Case {
    std::optional<std::filesystem::path> exe;
    const char* stem;
  };
  const Case cases[] = {
      {"/usr/bin/tavi-desktop", "tavi-desktop"},
      {"/opt/app/tavi-desktop.AppImage", "tavi-desktop"},
      {"/x/archive.tar.gz", "archive.tar"},
      {"/x/.hidden", ".hidden"},
      {"/x/trailing.", "trailing"},
      {"relative/name", "name"},
      {"/", kUnknownClientStem},
      {"/x/..", kUnknownClientStem},
      {"/x/bad\xff", kUnknownClientStem},
      {std::nullopt, kUnknownClientStem},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_agent_for(c.exe), std::string(c.stem) + "-linux-x86_64-1.19.7") << (c.exe ? c.exe->string() : "none");
  }
}

}  // namespace
}  // namespace kiv_request
