/*
 * Checks the release index from its JSON text to the offered update, along with the URLs,
 * thresholds and package types that feed the choice. Small builders assemble index documents from
 * JSON fragments, so a test spells out only the part it is about and takes a matching default for
 * the rest. Index::parse turns the text into records, and find_next_version_with then picks from
 * them with the base URL, clock and system id passed in, so results don't depend on the machine.
 * Choices are flattened to short strings and compared in tables. The one value decided once per
 * process, RELEASE_URL, is tested in child processes, and file types are worked out from fake
 * environments plus real metadata files in a temporary directory.
 */
#include "kiv_install/index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "test_support/child.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_install::index {
namespace {

// Written into the default packages and support entries and also passed as the requested triple,
// so by default the two sides match and a case has to break the match on purpose.
const std::string kTriple = "x86_64-unknown-linux-gnu";

// `extra` is pasted directly after the size, so it must bring its own leading comma, as in `,
// "cliPath": "bin/tavi"`. Doubled braces are fmt's escape for literal JSON braces.
std::string package(std::string_view file_type = "appImage", std::string_view variant = "full",
                    std::string_view download = "pkg/new.AppImage", std::string_view extra = "") {
  return fmt::format(
      R"({{"architecture": "x86_64", "variant": "{}", "targetTriple": "{}", "os": "linux", "fileType": "{}",
          "download": "{}", "sha256": "abc123", "size": 42{}}})",
      variant, kTriple, file_type, download, extra);
}

// `rollout`, `packages` and `conditions` are raw JSON, not values to be quoted. Several packages
// are passed as one string of objects joined by commas, and malformed or wrongly typed fragments
// can be passed deliberately.
std::string version(std::string_view v, std::string_view rollout = "null", const std::string& packages = package(),
                    std::string_view conditions = "[]") {
  return fmt::format(R"({{"version": "{}", "rollout": {}, "packages": [{}], "updateConditions": {}}})", v, rollout,
                     packages, conditions);
}

// Leaves out `os`, which is optional in a support entry. Tests that need an entry without a triple
// or file type write the JSON by hand.
std::string support(std::string_view file_type = "appImage", std::string_view variant = "full") {
  return fmt::format(R"({{"architecture": "x86_64", "variant": "{}", "targetTriple": "{}", "fileType": "{}"}})", variant,
                     kTriple, file_type);
}

// `supported` is the inside of the array, so an empty string yields an empty support list and two
// entries need a comma between them.
std::string index_of(const std::vector<std::string>& versions, const std::string& supported = support()) {
  std::string list;
  for (const auto& v : versions) list += (list.empty() ? "" : ", ") + v;
  return fmt::format(R"({{"supported": [{}], "versions": [{}]}})", supported, list);
}

// Each case pairs a document with a fragment of the expected message, so a document that fails for
// a different reason than intended also fails the test.
TEST(IndexDocument, StrictReading) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // a part of the message; empty when the document reads
  };
  const std::string ok_version = version("1.0.0");
  // Pairs of neighbouring cases mark the limits of the strictness. A repeated key fails only if it
  // is one the reader lists; a repeated unknown key passes. A rollout may be null or absent, but
  // once given it needs its end. Update conditions may be absent, as in the "rollout absent" case,
  // but not null. An empty product list is a valid condition, while an unknown condition name is
  // an error and not skipped.
  const Case cases[] = {
      {"plain", index_of({ok_version}), ""},
      {"duplicate listed key", index_of({R"({"version": "1.0.0", "version": "1.0.1", "packages": []})"}),
       "duplicate field `version`"},
      {"duplicate unknown key", R"({"x": 1, "x": 2, "supported": [], "versions": []})", ""},
      {"trailing garbage", index_of({ok_version}) + " x", "syntax error"},
      {"trailing white space", index_of({ok_version}) + " \n\t", ""},
      {"missing versions", R"({"supported": []})", "missing field `versions`"},
      {"rollout null", index_of({version("1.0.0", "null")}), ""},
      {"rollout absent", index_of({R"({"version": "1.0.0", "packages": []})"}), ""},
      {"rollout without end", index_of({version("1.0.0", R"({"start": 1})")}), "missing field `end`"},
      {"conditions null", index_of({version("1.0.0", "null", package(), "null")}), "invalid type for `updateConditions`: null"},
      {"conditions empty product list", index_of({version("1.0.0", "null", package(), R"([{"allowedAutoUpdateProductNames": []}])")}), ""},
      {"condition with another key", index_of({version("1.0.0", "null", package(), R"([{"allowedProducts": []}])")}),
       "unknown variant `allowedProducts`"},
      {"condition as a bare string", index_of({version("1.0.0", "null", package(), R"(["allowedAutoUpdateProductNames"])")}),
       "expected an update condition"},
      {"version 1.2", index_of({version("1.2")}), "invalid version `1.2`"},
      {"version v1.2.3", index_of({version("v1.2.3")}), "invalid version `v1.2.3`"},
      {"variant not a string", R"({"supported": [{"architecture": "x86_64", "variant": 1}], "versions": []})",
       "invalid type for `variant`: an integer, expected a string"},
      {"not an object", "[]", "expected an index object"},
      {"html page", "<html><body>404 Not Found</body></html>", "syntax error"},
  };
  for (const auto& c : cases) {
    auto r = Index::parse(c.text);
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed message only when the check fails, so error() is not
      // called on a result that holds an index.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      // Must be an ASSERT: the next line reads error(), which is undefined when the result holds a
      // value. A failure here ends the test and leaves the later cases unrun.
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

// A size has to be a plain JSON integer that fits 64 unsigned bits. The largest value,
// 18446744073709551615, reads exactly, which rules out a detour through a double, and one more
// fails instead of wrapping to 0.
TEST(IndexDocument, Sizes) {
  // The texts go into the JSON unquoted, so the last case, with its own quotes, is a string and
  // not a number. 1e3 is refused although it equals the whole number 1000.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"\"42\"", std::nullopt},
  };
  for (const auto& [size, want] : cases) {
    // This package also omits the triple, os and file type, so the accepted sizes show that those
    // three may be absent.
    auto text = index_of({version("1.0.0", "null",
                                  fmt::format(R"({{"architecture": "x86_64", "variant": "full", "download": "p", "sha256": "s", "size": {}}})",
                                              size))});
    auto r = Index::parse(text);
    if (want) {
      ASSERT_TRUE(r) << size << ": " << r.error();
      EXPECT_EQ(r->versions[0].packages[0].size, *want);
    } else {
      EXPECT_FALSE(r) << size;
    }
  }
}

// Unknown names don't fail the reading: they are kept as Other with their text, so an index may
// list platforms or formats this build doesn't know without becoming unreadable.
TEST(IndexDocument, NamesAndOptionalFields) {
  // The first package uses known names, with "headless" as the variant; the second uses unknown
  // ones and a null cliPath, which reads the same as an absent one. The support entry has neither
  // triple nor file type.
  auto r = Index::parse(index_of(
      {version("1.2.3-beta.1+b", R"({"start": 1000, "end": 2000})",
               package("tarZst", "headless", "pkg/tool.tar.zst", R"(, "cliPath": "bin/tavi")") + ", " +
                   R"({"architecture": "riscv", "variant": "Full", "targetTriple": "riscv64gc-unknown-linux-gnu", "os": "haiku",
                       "fileType": "snap", "download": "d", "sha256": "s", "size": 1, "cliPath": null})",
               R"([{"allowedAutoUpdateProductNames": ["Orvane Tavi", "Other Product"]}])")},
      R"({"architecture": "universal", "variant": "minimal"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->supported[0].target_triple);
  EXPECT_FALSE(r->supported[0].file_type);
  const auto& v = r->versions[0];
  EXPECT_EQ(v.version.to_string(), "1.2.3-beta.1+b");
  ASSERT_TRUE(v.rollout);
  EXPECT_EQ(v.rollout->end, 2000u);
  const auto& a = v.packages[0];
  // "headless" is folded into Minimal on reading, so the original word can't be told apart later.
  EXPECT_EQ(a.variant.kind, Variant::Kind::Minimal);
  EXPECT_EQ(a.file_type, FileType(FileType::Kind::TarZst));
  EXPECT_EQ(a.cli_path, "bin/tavi");
  const auto& b = v.packages[1];
  EXPECT_EQ(b.architecture, (PackageArchitecture{PackageArchitecture::Kind::Other, "riscv"}));
  // Names are case-sensitive: "Full" is not "full" and becomes Other carrying the text, so it
  // won't equal the full variant when packages are matched.
  EXPECT_EQ(b.variant, (Variant{Variant::Kind::Other, "Full"}));
  EXPECT_EQ(b.target_triple->text(), "riscv64gc-unknown-linux-gnu");
  EXPECT_EQ(b.os, (Os{Os::Kind::Other, "haiku"}));
  EXPECT_EQ(b.file_type, FileType::other("snap"));
  EXPECT_FALSE(b.cli_path);
  EXPECT_EQ(v.update_conditions[0].allowed_auto_update_product_names,
            (std::vector<ProductName>{ProductName::orvane_tavi(), {ProductName::Kind::Other, "Other Product"}}));
}

// The index endpoint replaces the whole path, here /some/dir/, and keeps port, query and fragment.
// For packages, a download path with or without a leading slash lands at the root of the host, and
// a space is percent-encoded.
TEST(IndexLocation, EndpointAndPackageUrls) {
  auto base = *base::Url::parse("https://release.test:8443/some/dir/?q=1#frag");
  EXPECT_EQ(index_endpoint_of(base).href(), "https://release.test:8443/index.json?q=1#frag");
  auto plain = *base::Url::parse("https://release.test");
  EXPECT_EQ(package_url(plain, "pkg/new.AppImage").href(), "https://release.test/pkg/new.AppImage");
  EXPECT_EQ(package_url(plain, "/1.2.3/a b.tar.zst").href(), "https://release.test/1.2.3/a%20b.tar.zst");
}

// The order is environment, then setting, then built-in server, and a refused text falls through
// to the next source instead of ending the search.
TEST(IndexLocation, ReleaseUrlSources) {
  base::log::ScopedCapture capture;
  // href() gives the normalized form, which is why a bare host comes back with a trailing slash in
  // the expectations below.
  auto pick = [](std::optional<std::string> env, std::optional<std::string> setting) {
    return resolve_release_url(env, setting).href();
  };
  EXPECT_EQ(pick("https://env.test", "https://setting.test"), "https://env.test/");
  EXPECT_EQ(pick(std::nullopt, "https://setting.test"), "https://setting.test/");
  EXPECT_EQ(pick(std::nullopt, std::nullopt), std::string(DEFAULT_RELEASE_URL) + "/");
  EXPECT_EQ(pick("http://127.0.0.1:8080", std::nullopt), "http://127.0.0.1:8080/");
  EXPECT_EQ(pick("http://[::1]:8080", std::nullopt), "http://[::1]:8080/");
  EXPECT_EQ(pick("http://localhost:1", std::nullopt), "http://localhost:1/");

  // Clearing first means the message checked below can only come from the refused environment text
  // of the next call.
  capture.sink().clear();
  EXPECT_EQ(pick("not a url", "https://setting.test"), "https://setting.test/");
  EXPECT_TRUE(capture.contains("Ignoring the release URL of TAVI_DESKTOP_RELEASE_URL"));
  // In order: plain http to an outside host, a host name that merely starts like a loopback
  // address, and two schemes other than http and https. The ftp case shows that a loopback host
  // excuses http only.
  for (const char* refused : {"http://release.test", "http://127.evil.test", "ftp://127.0.0.1/", "file:///tmp/x"}) {
    EXPECT_EQ(pick(refused, std::nullopt), std::string(DEFAULT_RELEASE_URL) + "/") << refused;
  }
}

// RELEASE_URL is decided once per process, so each source is tried in a child of its own.
TEST(IndexLocation, ReleaseUrlOfTheProcess) {
  // The child runs this same test body again. It must report and return here, or it would go on to
  // start children of its own.
  if (test_support::in_child()) {
    test_support::child_report("url", RELEASE_URL().href());
    test_support::child_report("index", index_endpoint().href());
    return;
  }
  test_support::TempDir dir;
  // The settings file lies in the application's folder below the data directory that XDG_DATA_HOME
  // names for the children.
  dir.write("orvane-tavi/settings.json", R"({"install.releaseUrl": "https://setting.test/base"})");
  const std::string data = dir.path().string();
  // Both sources are present in this run, so the result proves that the environment wins over the
  // setting.
  auto env_first = test_support::run_current_test_in_child(
      {{"XDG_DATA_HOME", data}, {"HOME", data}, {"TAVI_DESKTOP_RELEASE_URL", "http://127.0.0.1:9/x"}});
  ASSERT_EQ(env_first.status, 0) << env_first.output;
  // The base URL keeps its path /x, while the index endpoint drops it: /x becomes /index.json.
  EXPECT_EQ(env_first.values["url"], "http://127.0.0.1:9/x");
  EXPECT_EQ(env_first.values["index"], "http://127.0.0.1:9/index.json");
  // Same settings file, but no release URL among the variables given, so the setting decides.
  auto setting = test_support::run_current_test_in_child({{"XDG_DATA_HOME", data}, {"HOME", data}});
  ASSERT_EQ(setting.status, 0) << setting.output;
  EXPECT_EQ(setting.values["url"], "https://setting.test/base");
}

// A system threshold depends on both the id and the current version: "abc" gets 246 for 1.19.7 but
// 60 for 1.0.0, so the same machine isn't equally late in each rollout. For a rollout from 1000 to
// 2000, the remote threshold is 0 at the start, 128 halfway at 1500 and 255 at the end, which is
// above the highest system threshold, 254. A rollout of zero length gives 0 at its own instant
// instead of dividing by zero.
TEST(Rollout, Thresholds) {
  EXPECT_EQ(system_threshold("abc", "1.19.7"), 246);
  EXPECT_EQ(system_threshold(std::string(64, '0'), "1.19.7"), 31);
  EXPECT_EQ(system_threshold("abc", "1.0.0"), 60);
  EXPECT_EQ(remote_threshold({1000, 2000}, 1000), 0);
  EXPECT_EQ(remote_threshold({1000, 2000}, 1500), 128);
  EXPECT_EQ(remote_threshold({1000, 2000}, 1999), 255);
  EXPECT_EQ(remote_threshold({1000, 2000}, 2000), 255);
  EXPECT_EQ(remote_threshold({1500, 1500}, 1500), 0);
}

// Cases use designated initializers, which C++ requires in declaration order, so a new field has
// to be placed where the existing cases can still name theirs in sequence. Fields left out keep
// the defaults below.
struct Choice {
  std::string name;
  std::string index;
  // The system threshold is computed from this version too, so a case that changes it no longer
  // has 246 for the id "abc".
  std::string current = "1.19.7";
  std::optional<FileType> file_type = FileType(FileType::Kind::AppImage);
  Variant variant{};
  bool is_auto_update = false;
  bool ignore_rollout = false;
  std::optional<std::string> system_id = "abc";  // threshold 246 for 1.19.7
  std::uint64_t now = 1500;
  std::string want;  // the offered version, "none", or "error: <message>"
};

// Folds the possible outcomes into one string so that a table can compare them. An index that
// doesn't parse gets its own prefix, so a broken fixture can't pass for "none" or an expected
// error.
std::string run_choice(const Choice& c) {
  auto index = Index::parse(c.index);
  if (!index) return "bad index: " + index.error();
  ChoiceContext facts{*base::Url::parse("https://release.test"),
                      std::chrono::system_clock::time_point(std::chrono::seconds(c.now)), c.system_id};
  auto r = index->find_next_version_with(facts, c.current, c.file_type, TargetTriple::from_text(kTriple), c.variant,
                                         ProductName::orvane_tavi(), c.is_auto_update, c.ignore_rollout);
  // The result has two layers: the outer one tells failure from success, and the inner optional is
  // empty when there is nothing to offer. The outer must be checked before it is dereferenced.
  if (!r) return "error: " + r.error().message();
  if (!*r) return "none";
  return (*r)->version.to_string();
}

// The rollout threshold is applied to the newest remaining candidate only. With 1.21.0 at 128
// against 246, the answer is "none", although 1.20.0 has finished its rollout. Update conditions
// work differently: they remove versions beforehand, so an automatic check that may not take
// 1.21.0 still gets 1.20.0.
TEST(FindNextVersion, Choices) {
  const std::string half = R"({"start": 1000, "end": 2000})";    // 128 at now = 1500
  // Starts 100 seconds after the default time of 1500. Such a version stays out even when the
  // rollout is ignored, since ignoring skips the threshold but not the start.
  const std::string future = R"({"start": 1600, "end": 2000})";
  // Ended before 1500, so the remote threshold is 255 and the machine at 246 is let in.
  const std::string over = R"({"start": 100, "end": 1000})";
  // Names a product other than the one run_choice asks for, so it blocks automatic checks and has
  // no effect on manual ones.
  const std::string other_product = R"([{"allowedAutoUpdateProductNames": ["Other Product"]}])";
  // Lack of support is an error and not "none", even when a fitting package is listed, and a
  // support entry without a triple doesn't act as a wildcard. A missing system id also fails a
  // check that has no newer version to offer. Versions compare with build metadata included:
  // 1.19.7+b is newer than 1.19.7, +01 ranks above +1, and letters rank above digits. A current
  // version that isn't semantic, such as "dev", doesn't stop the check, and 1.0.0 is offered.
  const std::vector<Choice> cases = {
      {.name = "newer", .index = index_of({version("1.19.8"), version("1.20.0"), version("1.19.6")}), .want = "1.20.0"},
      {.name = "same version", .index = index_of({version("1.19.7", over)}), .want = "none"},
      {.name = "mid-rollout rejected, older not tried", .index = index_of({version("1.21.0", half), version("1.20.0", over)}),
       .want = "none"},
      {.name = "mid-rollout accepted", .index = index_of({version("1.21.0", half)}), .system_id = std::string(64, '0'),
       .want = "1.21.0"},
      {.name = "rollout over", .index = index_of({version("1.21.0", over)}), .want = "1.21.0"},
      {.name = "rollout at its end", .index = index_of({version("1.21.0", R"({"start": 1000, "end": 1500})")}),
       .want = "1.21.0"},
      {.name = "start = end = now", .index = index_of({version("1.21.0", R"({"start": 1500, "end": 1500})")}),
       .want = "none"},
      {.name = "ignore rollout", .index = index_of({version("1.21.0", half)}), .ignore_rollout = true, .want = "1.21.0"},
      {.name = "ignore rollout keeps future rollouts out",
       .index = index_of({version("1.22.0", future), version("1.21.0", half)}), .ignore_rollout = true, .want = "1.21.0"},
      {.name = "no system id without candidates", .index = index_of({version("1.0.0", future)}), .system_id = std::nullopt,
       .want = "error: failed to get system id"},
      {.name = "no support", .index = index_of({version("1.20.0")}, support("deb")), .want = "error: your system is not supported on this channel"},
      {.name = "support without a triple", .index = index_of({version("1.20.0")}, R"({"architecture": "x86_64", "variant": "full"})"),
       .want = "error: your system is not supported on this channel"},
      {.name = "empty support list", .index = index_of({version("1.20.0")}, ""), .want = "error: your system is not supported on this channel"},
      {.name = "conditions on automatic checks", .index = index_of({version("1.21.0", "null", package(), other_product), version("1.20.0")}),
       .is_auto_update = true, .want = "1.20.0"},
      {.name = "conditions ignored otherwise", .index = index_of({version("1.21.0", "null", package(), other_product), version("1.20.0")}),
       .want = "1.21.0"},
      {.name = "build metadata is newer", .index = index_of({version("1.19.7+b")}), .want = "1.19.7+b"},
      {.name = "build metadata 1 below 01", .index = index_of({version("1.20.0+01"), version("1.20.0+1")}), .want = "1.20.0+01"},
      {.name = "numeric build below alphanumeric", .index = index_of({version("1.20.0+a"), version("1.20.0+9")}), .want = "1.20.0+a"},
      {.name = "pre-release is newer", .index = index_of({version("1.20.0-beta.1")}), .want = "1.20.0-beta.1"},
      {.name = "pre-release is older than its release", .index = index_of({version("1.20.0-beta.1")}), .current = "1.20.0",
       .want = "none"},
      {.name = "current not semver", .index = index_of({version("1.0.0")}), .current = "dev", .want = "1.0.0"},
      {.name = "current not semver, other text", .index = index_of({version("1.0.0")}), .current = "1.0.0+", .want = "1.0.0"},
      {.name = "any file type", .index = index_of({version("1.21.0", "null", package("deb")), version("1.20.0")}, support("deb")),
       .file_type = std::nullopt, .want = "1.21.0"},
      {.name = "minimal matches headless tarZst only",
       .index = index_of({version("1.22.0", "null", package("appImage", "minimal")), version("1.21.0", "null", package("tarZst", "headless"))},
                         support("tarZst", "minimal")),
       .file_type = FileType(FileType::Kind::TarZst), .variant = {Variant::Kind::Minimal, {}}, .want = "1.21.0"},
  };
  // EXPECT rather than ASSERT, so one wrong case doesn't hide the others, and the name tells which
  // one it was.
  for (const auto& c : cases) EXPECT_EQ(run_choice(c), c.want) << c.name;
}

// Runs the same index four times with changed inputs and checks the log line that explains each
// outcome.
TEST(FindNextVersion, OfferAndLogs) {
  base::log::ScopedCapture capture;
  auto index = Index::parse(index_of(
      {version("1.21.0", R"({"start": 1000, "end": 2000})", package("appImage", "full", "pkg/new.AppImage", R"(, "cliPath": "bin/tavi")"))}));
  ASSERT_TRUE(index) << index.error();
  // An id of 64 zeros has threshold 31 for 1.19.7, so at 1500, halfway through the rollout, 128 is
  // enough.
  ChoiceContext facts{*base::Url::parse("https://release.test/base/"), std::chrono::system_clock::time_point(std::chrono::seconds(1500)),
                      std::string(64, '0')};
  auto r = index->find_next_version_with(facts, "1.19.7", FileType(FileType::Kind::AppImage), TargetTriple::from_text(kTriple),
                                         Variant{}, ProductName::orvane_tavi(), false, false);
  ASSERT_TRUE(r && *r);
  // The base URL's path /base/ is gone from the download URL, because the package's path replaces
  // it and isn't appended.
  EXPECT_EQ(base::debug_string(**r),
            "UpdatePackage { version: \"1.21.0\", download_url: \"https://release.test/pkg/new.AppImage\", sha256: \"abc123\", "
            "size: 42, cli_path: Some(\"bin/tavi\") }");
  EXPECT_TRUE(capture.contains("accepted update candidate 1.21.0 with remote_threshold 128 and system_threshold 31"));

  // Only the id changes. The threshold rises from 31 to 246, so the version accepted a moment ago
  // is now rejected at the same 128.
  facts.system_id = "abc";
  r = index->find_next_version_with(facts, "1.19.7", FileType(FileType::Kind::AppImage), TargetTriple::from_text(kTriple),
                                    Variant{}, ProductName::orvane_tavi(), false, false);
  EXPECT_TRUE(capture.contains("rejected update candidate 1.21.0 because remote_threshold 128 is below system_threshold 246"));
  // Ignores the rollout and asks for any file type, leaving the unparsable current version as the
  // thing under test.
  r = index->find_next_version_with(facts, "not-semver", std::nullopt, TargetTriple::from_text(kTriple), Variant{},
                                    ProductName::orvane_tavi(), false, true);
  EXPECT_TRUE(capture.contains("failed parsing current version semver: "));
  // The index supports only appImage, so asking for Deb finds no support. The message names the
  // requested triple, variant and file type, not what the index has.
  r = index->find_next_version_with(facts, "1.19.7", FileType(FileType::Kind::Deb), TargetTriple::from_text(kTriple),
                                    Variant{}, ProductName::orvane_tavi(), false, true);
  EXPECT_TRUE(capture.contains("No support found for: x86_64-unknown-linux-gnu full Some(Deb)"));
}

// The file type of the running build, from a fake environment and the real file system.
TEST(FileType, OfTheRunningBuild) {
  // Must outlive the checks below, which read metadata files from it.
  test_support::TempDir dir;
  auto ctx_with = [&](std::map<std::string, std::string> vars, kiv_os_shim::platform::Os os) {
    return kiv_os_shim::ContextBuilder().env(kiv_os_shim::env::Env::fake(std::move(vars))).os(os).build();
  };
  // Each call writes the same metadata.json, so the returned variables have to be used before the
  // next call replaces the content.
  auto metadata = [&](std::string_view text) {
    return std::map<std::string, std::string>{{"TAVI_BUNDLE_METADATA_PATH", dir.write("metadata.json", text).string()}};
  };
  auto show = [](const Result<FileType>& r) { return r ? base::debug_string(*r) : "error: " + r.error().message(); };
  auto run = [](auto task) { return base::block_on(std::move(task)); };
  using kiv_os_shim::platform::Os;
  const Variant full{};
  const Variant minimal{Variant::Kind::Minimal, {}};
  const Variant other{Variant::Kind::Other, "server"};

  // On macOS the answer is Dmg even for a variant this build doesn't know; on Linux that same
  // variant is an unsupported platform.
  EXPECT_EQ(show(run(get_file_type(ctx_with({}, Os::Mac), other))), "Dmg");
  // The metadata path points nowhere, yet the minimal build gets its answer, so it doesn't depend
  // on the metadata.
  EXPECT_EQ(show(run(get_file_type(ctx_with({{"TAVI_BUNDLE_METADATA_PATH", "/nonexistent"}}, Os::Linux), minimal))), "TarZst");
  EXPECT_EQ(show(run(get_file_type(ctx_with({}, Os::Linux), other))), "error: unsupported platform");
  EXPECT_EQ(show(run(get_file_type(ctx_with({}, Os::Windows), full))), "error: unsupported platform");
  EXPECT_EQ(show(run(get_file_type(ctx_with(metadata(R"({"packaged_as": "deb"})"), Os::Linux), full))), "Deb");
  // "null" is valid JSON that says nothing about the packaging and gives the specific not-found
  // error. The unfinished "{" below can't be read at all, so only the error prefix is checked
  // there.
  EXPECT_EQ(show(run(get_file_type(ctx_with(metadata("null"), Os::Linux), full))), "error: unable to find the bundled metadata");
  EXPECT_TRUE(show(run(get_file_type(ctx_with(metadata("{"), Os::Linux), full))).starts_with("error: "));

  // What an update check asks for.
  auto wanted = [&](std::map<std::string, std::string> vars, Variant v) {
    auto r = run(wanted_file_type(ctx_with(std::move(vars), Os::Linux), v));
    return r ? base::debug_string(*r) : "error: " + r.error().message();
  };
  // The file is never written, so the type of a full build can't be determined and the check falls
  // back to any type, shown as None.
  auto no_metadata = std::map<std::string, std::string>{{"TAVI_BUNDLE_METADATA_PATH", (dir / "missing.json").string()}};
  EXPECT_EQ(wanted(no_metadata, full), "None");
  auto in_appimage = no_metadata;
  in_appimage["APPIMAGE"] = "/opt/app.AppImage";
  EXPECT_EQ(wanted(in_appimage, full), "Some(AppImage)");
  // The metadata names tarZst here, yet APPIMAGE still decides: a running AppImage can only be
  // replaced by another one, so the readable metadata doesn't count.
  auto deb_in_appimage = metadata(R"({"packaged_as": "tarZst"})");
  deb_in_appimage["APPIMAGE"] = "/opt/app.AppImage";
  EXPECT_EQ(wanted(deb_in_appimage, full), "Some(AppImage)");
  // Only the full build gets the fallback to any type; for an unknown variant the error is passed
  // on.
  EXPECT_EQ(wanted({}, other), "error: unsupported platform");

  // A full build without metadata inside an AppImage is offered only the AppImage package.
  Choice c{.name = "appimage only",
           .index = index_of({version("1.22.0", "null", package("tarZst")), version("1.21.0")},
                             support("tarZst") + ", " + support("appImage")),
           .file_type = *run(wanted_file_type(ctx_with(in_appimage, Os::Linux), full)),
           .want = "1.21.0"};
  // The newer 1.22.0 exists only as tarZst, which the index supports, so the file type alone
  // steers the choice to 1.21.0.
  EXPECT_EQ(run_choice(c), c.want);
  // Same index, but outside an AppImage: with no type asked for, the tarZst package counts and the
  // newest version wins.
  c.file_type = *run(wanted_file_type(ctx_with(no_metadata, Os::Linux), full));
  EXPECT_EQ(run_choice(c), "1.22.0");
}

}  // namespace
}  // namespace kiv_install::index
