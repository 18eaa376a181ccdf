/*
 * Checks the build manifest, the triple and file type names, and the route from metadata text or
 * file to a typed value. Parsing results are compared as text, since a debug rendering shows both
 * the chosen kind and its payload. The file cases use an in-memory Fs and a fake environment, so
 * they do not depend on an installed package; block_on runs each awaitable to its end on the spot.
 */
#include "kiv_util/manifest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/runtime.hpp"

namespace {

using namespace kiv_util::manifest;
using kiv_os_shim::ContextBuilder;
using kiv_os_shim::env::Env;
using kiv_os_shim::fs::Fs;
using kiv_util::Error;

TEST(Manifest, ThisBuild) {
  const auto& m = manifest();
  // Equal addresses show that both calls hand out one shared object and not equal copies.
  EXPECT_EQ(&m, &manifest());
  EXPECT_EQ(m.build_hash, "unknown");
  EXPECT_EQ(m.build_date, "unknown");
  EXPECT_FALSE(m.build_number.has_value());
  EXPECT_EQ(m.variant.kind, Variant::Kind::Full);
  EXPECT_EQ(m.default_channel, Channel::Stable);
  EXPECT_EQ(fmt::format("{}", m.target_triple), "x86_64-unknown-linux-gnu");
  EXPECT_EQ(base::debug_string(m.target_triple), "X86_64UnknownLinuxGnu");
}

TEST(Manifest, TargetTriples) {
  // Listed in the order of TargetTriple::Kind: comparing the index with the kind catches a table
  // and an enum that drifted apart, which a round trip through the text alone would miss.
  const char* fixed[] = {"universal-apple-darwin",    "x86_64-unknown-linux-gnu", "x86_64-unknown-linux-musl",
                         "aarch64-unknown-linux-gnu", "aarch64-unknown-linux-musl", "x86_64-pc-windows-msvc",
                         "i686-pc-windows-msvc",      "aarch64-pc-windows-msvc"};
  for (std::size_t i = 0; i < std::size(fixed); ++i) {
    auto t = TargetTriple::from_text(fixed[i]);
    EXPECT_EQ(static_cast<std::size_t>(t.kind()), i);
    EXPECT_EQ(t.to_string(), fixed[i]);
  }
  auto other = TargetTriple::from_text("riscv64gc-unknown-linux-gnu");
  EXPECT_EQ(other.kind(), TargetTriple::Kind::Other);
  EXPECT_EQ(fmt::format("{}", other), "riscv64gc-unknown-linux-gnu");
  EXPECT_EQ(fmt::format("[{:>12}]", TargetTriple::from_text("x")), "[           x]");
  EXPECT_EQ(fmt::format("[{:<26}]", manifest().target_triple), "[x86_64-unknown-linux-gnu  ]");
  EXPECT_EQ(channel_name(Channel::Qa), "qa");
}

// A repeated "x" passes while a repeated "packaged_as" fails, and names are matched with their
// letter case, so "AppImage" is unknown.
TEST(BundleMetadata, ParsingRules) {
  struct Case {
    std::string text;
    std::string expected;  // "none", a debug rendering, or "ERR <text>"
  } cases[] = {
      {R"({"packaged_as":"appImage"})", "BundleMetadata { packaged_as: AppImage }"},
      {R"(  {"packaged_as" : "deb"}  )" "\n", "BundleMetadata { packaged_as: Deb }"},
      {"null", "none"},
      {"{}", "ERR missing field `packaged_as`"},
      {R"({"packaged_as":"deb","packaged_as":"zip"})", "ERR duplicate field `packaged_as`"},
      {R"({"packaged_as":"tarZst","extra":{"deep":[1,2]},"x":1,"x":2})", "BundleMetadata { packaged_as: TarZst }"},
      {R"(["appImage"])", "BundleMetadata { packaged_as: AppImage }"},
      {R"([])", "ERR invalid length 0, expected struct BundleMetadata with 1 element"},
      {R"({"packaged_as":"other"})", "ERR invalid type: unit variant, expected newtype variant"},
      {R"({"packaged_as":{"other":"x"}})", R"(BundleMetadata { packaged_as: Other("x") })"},
      {R"({"packaged_as":{"other":""}})", R"(BundleMetadata { packaged_as: Other("") })"},
      {R"({"packaged_as":"snap"})",
       "ERR unknown variant `snap`, expected one of `dmg`, `tarGz`, `tarXz`, `tarZst`, `zip`, `appImage`, `deb`, "
       "`other`"},
      {R"({"packaged_as":"AppImage"})",
       "ERR unknown variant `AppImage`, expected one of `dmg`, `tarGz`, `tarXz`, `tarZst`, `zip`, `appImage`, `deb`, "
       "`other`"},
      {R"({"packaged_as":null})", "ERR invalid type: null, expected value of enum FileType"},
      {"\"appImage\"", "ERR invalid type: string, expected struct BundleMetadata"},
  };
  for (const auto& c : cases) {
    auto r = parse_bundle_metadata(c.text);
    // r carries an error, an empty optional or a value; the three are folded into one string so
    // that each row needs a single comparison.
    std::string got = !r ? "ERR " + r.error().message() : !*r ? "none" : base::debug_string(**r);
    EXPECT_EQ(got, c.expected) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().kind(), Error::Kind::Json);
    }
  }
  // None of these is exactly one JSON value: trailing text, a second object, nothing at all, an
  // unclosed brace and a cut-off null.
  for (std::string bad : {R"({"packaged_as":"deb"} x)", R"({"packaged_as":"deb"}{})", "", "{", "nul"}) {
    auto r = parse_bundle_metadata(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), Error::Kind::Json);
    // The library's bracketed exception prefix must not show up in the message.
    EXPECT_FALSE(r.error().message().starts_with("[json.exception")) << r.error().message();
  }
}

TEST(BundleMetadata, JsonForms) {
  nlohmann::json j = BundleMetadata{FileType::Kind::AppImage};
  EXPECT_EQ(j.dump(), R"({"packaged_as":"appImage"})");
  j = BundleMetadata{FileType::other("flatpak")};
  EXPECT_EQ(j.dump(), R"({"packaged_as":{"other":"flatpak"}})");
  // Writing and reading back must agree for the form with a payload as well.
  EXPECT_EQ(parse_bundle_metadata(j.dump()).value()->packaged_as, FileType::other("flatpak"));
}

TEST(BundleMetadata, ReadThroughTheContext) {
  auto fs = Fs::in_memory();
  // The same Fs holds both files, so which one is read depends on the environment variable alone.
  base::block_on(fs.write("/usr/share/orvane-tavi/bundle-metadata/metadata.json", R"({"packaged_as":"deb"})"));
  base::block_on(fs.write("/custom/meta.json", R"({"packaged_as":"zip"})"));

  auto plain = ContextBuilder().fs(fs).env(Env::fake()).build();
  // Has to exist before the read, as the path is logged while bundle_metadata_json is being
  // called.
  base::log::ScopedCapture logs;
  EXPECT_EQ(base::block_on(bundle_metadata_json(plain)).value(), std::optional<std::string>(R"({"packaged_as":"deb"})"));
  EXPECT_TRUE(logs.contains(R"(Reading metadata at path: "/usr/share/orvane-tavi/bundle-metadata/metadata.json")"));
  EXPECT_EQ(base::block_on(bundle_metadata(plain)).value()->packaged_as, FileType(FileType::Kind::Deb));

  auto custom = ContextBuilder().fs(fs).env(Env::fake({{"TAVI_BUNDLE_METADATA_PATH", "/custom/meta.json"}})).build();
  EXPECT_EQ(base::block_on(bundle_metadata(custom)).value()->packaged_as, FileType(FileType::Kind::Zip));

  // A macOS context reads nothing: the file would not even be found there.
  auto mac = ContextBuilder().fs(Fs::in_memory()).env(Env::fake()).os(kiv_os_shim::platform::Os::Mac).build();
  EXPECT_EQ(base::block_on(bundle_metadata_json(mac)).value(), std::nullopt);
  EXPECT_EQ(base::block_on(bundle_metadata(mac)).value(), std::nullopt);

  // No file: IoError; malformed text: Json.
  auto missing = ContextBuilder().fs(Fs::in_memory()).env(Env::fake()).build();
  // The read fails inside the coroutine, and the underlying cause must stay reachable through
  // io_error().
  auto err = base::block_on(bundle_metadata_json(missing)).error();
  EXPECT_EQ(err.kind(), Error::Kind::IoError);
  EXPECT_EQ(err.io_error()->kind(), base::IoErrorKind::NotFound);
  // A lone brace can be read but not parsed, so the kind changes from IoError to Json.
  base::block_on(fs.write("/bad.json", "{"));
  auto bad = ContextBuilder().fs(fs).env(Env::fake({{"TAVI_BUNDLE_METADATA_PATH", "/bad.json"}})).build();
  EXPECT_EQ(base::block_on(bundle_metadata(bad)).error().kind(), Error::Kind::Json);
}

}  // namespace
