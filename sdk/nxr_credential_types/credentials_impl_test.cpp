#include "nxr_credential_types/credentials_impl.hpp"

#include <gtest/gtest.h>

namespace nxr_credential_types::credentials_impl {
namespace {

using namespace std::chrono_literals;

TEST(Credentials, DebugRedactsTheSecretAndLeavesTheTokenOut) {
  struct Case {
    std::optional<SystemTime> expiry;
    std::string_view shown;
  };
  const Case cases[] = {
      {std::nullopt, "expires_after: \"never\""},
      {SystemTime(1500ms), "expires_after: \"1970-01-01T00:00:01Z\""},
      {SystemTime(-1500ms), "expires_after: SystemTime { tv_sec: -2, tv_nsec: 500000000 }"},
  };
  for (const auto& c : cases) {
    const Credentials creds("AKID", "SEKRET", "TOKENX", c.expiry, "Static");
    const std::string shown = base::debug_string(creds);
    EXPECT_EQ(shown.find("SEKRET"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("TOKENX"), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("Credentials { provider_name: \"Static\", access_key_id: \"AKID\", "
                          "secret_access_key: \"** redacted **\", ",
                          0),
              0u)
        << shown;
  }
}

TEST(Credentials, CopiesShareTheValues) {
  const Credentials a("AKID", "SEKRET", std::nullopt, SystemTime(10s), "Static");
  const Credentials b = a;
  EXPECT_EQ(b.access_key_id().data(), a.access_key_id().data());
  EXPECT_EQ(b.secret_access_key(), "SEKRET");
  EXPECT_FALSE(b.session_token());
  EXPECT_EQ(*b.expiry(), SystemTime(10s));
  EXPECT_EQ(b.provider_name(), "Static");
}

}  // namespace
}  // namespace nxr_credential_types::credentials_impl
