// The SSO token cache: file names against sha1sum, the tolerant reader's table of bad files,
// the writer's exact bytes and member order (read back by python3's json, which keeps the order),
// round trips, file modes and a missing directory.

#include "nxr_config/sso/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/runtime.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_config/provider_config.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_config::sso::cache {
namespace {

using namespace std::chrono_literals;
using Kind = CachedSsoTokenError::Kind;

// Neither result is checked before it is dereferenced, so callers must pass a timestamp that both
// parses and fits a SystemTime. The year 3000 value in BadFiles parses but does not fit, and could
// not be passed here.
SystemTime at(std::string_view rfc3339) {
  auto t = nxr_trelk_types::date_time::DateTime::from_str(rfc3339, nxr_trelk_types::date_time::TimestampFormat::DateTime);
  return *t->to_system_time();
}

// The initialisers go by position: access token, client id, client secret, expiry, refresh token,
// region, registration expiry, start URL. That is not the order in which the writer puts the
// members in the file, so take the positions from the struct.
CachedSsoToken minimal() { return CachedSsoToken{base::ZeroizingString("a"), {}, {}, at("2024-01-01T00:00:00Z"), {}, {}, {}, {}}; }

// Every field is set, and the values are picked to strain the writer: a quote and a backslash that
// need escaping in JSON, half a second in the expiry and a non-ASCII letter in the URL.
CachedSsoToken full() {
  return CachedSsoToken{base::ZeroizingString("ACC\"ESS\\"),
                        "client",
                        base::ZeroizingString("CSECRET"),
                        at("2024-01-01T00:00:00.5Z"),
                        base::ZeroizingString("RTOKEN"),
                        "na-east-1",
                        at("2025-06-01T12:30:00Z"),
                        "https://start/\u00e9"};
}

TEST(SsoCache, FileNamesAreTheSha1OfTheIdentifier) {
  for (std::string id : {"", "my-session", "https://d-123.portal.example/start", "caf\u00e9 \"x\"\n", " padded "}) {
    // sha1sum prints 40 hex digits (20 bytes, two digits each) and then a file name column; only
    // the digits belong in the cache file name.
    std::string hex = test_support::output_of({"sha1sum"}, id).substr(0, 40);
    EXPECT_EQ(cached_token_path(id, "/home/u"), "/home/u/.nxr/sso/cache/" + hex + ".json") << id;
  }
  // A home that ends in a slash does not give a doubled separator, and an empty home gives a
  // relative path with no leading slash. The path function accepts such a home; refusing it is
  // left to load and save, as the next test shows.
  EXPECT_EQ(cached_token_path("", "/h/"), "/h/.nxr/sso/cache/da39a3ee5e6b4b0d3255bfef95601890afd80709.json");
  EXPECT_EQ(cached_token_path("", ""), ".nxr/sso/cache/da39a3ee5e6b4b0d3255bfef95601890afd80709.json");
}

TEST(SsoCache, NoHomeDirectoryForReadAndWrite) {
  // Unset, empty and relative all count as having no home directory. A relative one would
  // otherwise make the cache location depend on the working directory.
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("relative/home")}) {
    std::map<std::string, std::string> vars;
    // An empty string is still put in the map, so that a variable set to nothing is tested apart
    // from one that is not set.
    if (home) vars["HOME"] = *home;
    auto env = Env::fake(vars);
    auto fs = Fs::in_memory();
    auto loaded = base::block_on(load_cached_token(env, fs, "s"));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), Kind::NoHomeDirectory);
    EXPECT_EQ(loaded.error().message(), "couldn't resolve a home directory");
    auto saved = base::block_on(save_cached_token(env, fs, "s", minimal()));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "couldn't resolve a home directory");
  }
}

// Contents go straight to parse_cached_token, so these rows test the reader alone, without a home
// directory or a file system.
TEST(SsoCache, BadFiles) {
  struct Case {
    std::string content;
    Kind kind;
    std::string text;  // the error with its causes
  };
  // The two required members without their braces, so that a row can close the object, leave it
  // open, add a member or put text after it.
  const std::string key = R"("accessToken":"a","expiresAt":"2024-01-01T00:00:00Z")";
  // A null or a number in a required field is reported as missing, not as invalid; InvalidField is
  // for strings that are not acceptable timestamps, such as one with an offset of +01:00 or with
  // month 13. The year 3000 row is a well-formed timestamp that fails only in the conversion to
  // SystemTime, hence Kind::Other.
  const Case cases[] = {
      {"", Kind::Other, "expected a JSON document starting with `{`"},
      {"  \n", Kind::Other, "expected a JSON document starting with `{`"},
      {"[]", Kind::Other, "expected a JSON document starting with `{`"},
      {R"("text")", Kind::Other, "expected a JSON document starting with `{`"},
      {"{" + key + "}{}", Kind::Other, "found more JSON tokens after completing parsing"},
      {"{" + key + "} x", Kind::Other, "found more JSON tokens after completing parsing"},
      {"{" + key, Kind::Other, "expected object key, found: None"},
      {R"({"accessToken":null,"expiresAt":"2024-01-01T00:00:00Z"})", Kind::MissingField,
       "missing field `accessToken` in cached SSO token file"},
      {R"({"accessToken":12,"expiresAt":"2024-01-01T00:00:00Z"})", Kind::MissingField,
       "missing field `accessToken` in cached SSO token file"},
      {R"({"accessToken":"a"})", Kind::MissingField, "missing field `expiresAt` in cached SSO token file"},
      {R"({"accessToken":"a","expiresAt":"2024-01-01T00:00:00+01:00"})", Kind::InvalidField,
       "invalid value for the `expiresAt` field in the cached SSO token file"},
      {R"({"accessToken":"a","expiresAt":"soon"})", Kind::InvalidField,
       "invalid value for the `expiresAt` field in the cached SSO token file"},
      {"{" + key + R"(,"registrationExpiresAt":"2024-13-01T00:00:00Z"})", Kind::InvalidField,
       "invalid value for the `registrationExpiresAt` field in the cached SSO token file"},
      {R"({"accessToken":"a","expiresAt":"3000-01-01T00:00:00Z"})", Kind::Other,
       "SSO token expiration time cannot be represented by a SystemTime"},
      {R"({"accessToken":"a\q","expiresAt":"2024-01-01T00:00:00Z"})", Kind::JsonError, "invalid JSON in cached SSO token file: "},
      {R"({"accessToken" "a"})", Kind::JsonError, "invalid JSON in cached SSO token file: "},
  };
  for (const auto& c : cases) {
    auto r = parse_cached_token(c.content);
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().kind(), c.kind) << c.content;
    // Only the start is compared, because the text of a JsonError row stops at the colon and the
    // parser's own message follows it.
    EXPECT_TRUE(base::DisplayErrorContext(r.error()).starts_with(c.text)) << c.content << "\n" << base::DisplayErrorContext(r.error());
  }
  // The JSON error shows its cause.
  auto r = parse_cached_token(R"({"accessToken":"a\q","expiresAt":"x"})");
  EXPECT_NE(r.error().source(), nullptr);
}

TEST(SsoCache, TolerantReading) {
  // Keys in any case, the last of a duplicate, nested unknowns and non-string values skipped.
  auto r = parse_cached_token(R"({ "ACCESSTOKEN": "first", "accesstoken": "a\u00e9\n",
    "unknown": {"deep": [1, {"x": null}], "accessToken": "nested"}, "clientId": 5,
    "expiresat": "2024-01-01T00:00:00.25Z", "REGION": "r", "startUrl": "https://s", "list": [[]] } )");
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  // The value "first" is replaced by the later key in another case, while "nested", which comes
  // later still, is not taken because it sits inside an unknown member. The raw string leaves the
  // escapes for the JSON reader to decode.
  EXPECT_EQ(r->access_token.view(), "a\u00e9\n");
  // A number in an optional field reads as absent, where the same mistake in accessToken is an
  // error.
  EXPECT_EQ(r->client_id, std::nullopt);
  EXPECT_EQ(r->expires_at, at("2024-01-01T00:00:00.25Z"));
  EXPECT_EQ(r->region, "r");
  EXPECT_EQ(r->start_url, "https://s");
  // The file has no refresh token, client secret or registration expiry, and its client id was
  // dropped as a number. The token of full() has all four and is refreshable.
  EXPECT_FALSE(r->refreshable());
  EXPECT_FALSE(r->registration_expires_at);
}

TEST(SsoCache, WritingAndReadingBack) {
  test_support::TempDir dir;
  // The directory has to be there before the first save, since the writer does not create it.
  std::filesystem::create_directories(dir / ".nxr/sso/cache");
  auto env = Env::fake({{"HOME", dir.path().string()}});
  auto fs = Fs::real();
  const std::string file = cached_token_path("s", dir.path().string());

  ASSERT_TRUE(base::block_on(save_cached_token(env, fs, "s", minimal())));
  // Absent optional members are left out, not written as null, and a whole second is written
  // without a fraction.
  EXPECT_EQ(test_support::TempDir::read(file), R"({"accessToken":"a","expiresAt":"2024-01-01T00:00:00Z"})");
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));

  // Loosen the mode of the existing file, so that the next save shows the mode being set again and
  // not carried over.
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  ASSERT_TRUE(base::block_on(save_cached_token(env, fs, "s", full())));
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));  // a token is never shared
  const std::string written = test_support::TempDir::read(file);
  // This shows compact output only because no value in full() contains a space; keep it so when
  // changing that token.
  EXPECT_EQ(written.find(' '), std::string::npos);
  EXPECT_NE(written.find(R"("expiresAt":"2024-01-01T00:00:00.5Z")"), std::string::npos);
  // Listing a Python dict gives its keys in the order they were read, which is the order in the
  // file. Loading it also proves to a second parser that the escaped quote and backslash are valid
  // JSON.
  EXPECT_EQ(test_support::output_of({"/usr/bin/python3", "-c", "import json,sys; print(list(json.load(open(sys.argv[1]))))", file}),
            "['accessToken', 'expiresAt', 'refreshToken', 'clientId', 'clientSecret', 'registrationExpiresAt', 'region', "
            "'startUrl']\n");
  auto back = base::block_on(load_cached_token(env, fs, "s"));
  ASSERT_TRUE(back) << base::DisplayErrorContext(back.error());
  // The whole value is compared, so the escaped characters, the half second and the registration
  // expiry must all survive the round trip.
  EXPECT_EQ(*back, full());
  EXPECT_TRUE(back->refreshable());

  // Another identifier, another file: reading a missing one is an I/O error naming the path.
  auto missing = base::block_on(load_cached_token(env, fs, "other"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::IoError);
  EXPECT_EQ(missing.error().message(), "failed to read `" + cached_token_path("other", dir.path().string()) + "`");
}

// A refreshed token never takes the looser mode of the file it replaces, nor writes through a
// link to one.
TEST(SsoCache, ARefreshedTokenIsOwnerOnlyWhateverWasThere) {
  struct Row {
    const char* name;
    std::filesystem::perms old;
    // When set, the old file lies outside the cache directory and the cache path is a symbolic
    // link to it.
    bool link;
  };
  const Row rows[] = {
      {"0644", std::filesystem::perms(0644), false},
      {"0666", std::filesystem::perms(0666), false},
      {"link to 0644", std::filesystem::perms(0644), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::TempDir dir;
    std::filesystem::create_directories(dir / ".nxr/sso/cache");
    auto env = Env::fake({{"HOME", dir.path().string()}});
    const std::string file = cached_token_path("s", dir.path().string());
    // The helper gets a path relative to the temporary directory, so the absolute cache path is
    // converted first.
    const auto old = dir.write(row.link ? "elsewhere.json" : std::filesystem::relative(file, dir.path()).string(),
                               R"({"accessToken":"old","expiresAt":"2024-01-01T00:00:00Z"})");
    // The mode is set explicitly because the umask applies at creation: with 022, a file asked for
    // as 0666 would end up as 0644.
    std::filesystem::permissions(old, row.old);
    if (row.link) std::filesystem::create_symlink(old, file);

    ASSERT_TRUE(base::block_on(save_cached_token(env, Fs::real(), "s", full())));
    // The link must have been replaced by a file of its own. The check comes before the mode check
    // because status() follows links and would otherwise report on the target.
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
    EXPECT_NE(test_support::TempDir::read(file).find("CSECRET"), std::string::npos);
    if (row.link) {
      // The old target keeps both its content and its mode, so the new secrets were not written
      // through the link.
      EXPECT_EQ(test_support::TempDir::read(old).find("CSECRET"), std::string::npos);
      EXPECT_EQ(std::filesystem::status(old).permissions(), row.old);
    }
    // The link's target is outside this directory, so the expected count is one in every row,
    // linked or not.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / ".nxr/sso/cache")) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left
  }
}

TEST(SsoCache, MissingDirectoryIsNotCreated) {
  test_support::TempDir dir;
  auto env = Env::fake({{"HOME", dir.path().string()}});
  auto r = base::block_on(save_cached_token(env, Fs::real(), "s", minimal()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::IoError);
  EXPECT_TRUE(r.error().message().starts_with("failed to write `"));
  // Checking the topmost directory shows that no part of the path was created before the write
  // failed.
  EXPECT_FALSE(std::filesystem::exists(dir / ".nxr"));
}

// A cache file that is not a small regular file is an I/O error saying why, at once.
TEST(SsoCache, ACacheFileThatIsNotASmallRegularFileIsRefused) {
  test_support::TempDir dir;
  test_support::HostileFiles files(provider_config::kMaxTokenFileBytes);
  auto env = Env::fake({{"HOME", dir.path().string()}});
  const std::string path = cached_token_path("s", dir.path().string());
  for (auto kind : test_support::kHostileKinds) {
    SCOPED_TRACE(test_support::HostileFiles::name(kind));
    files.make(kind, path);
    const auto start = std::chrono::steady_clock::now();
    auto r = base::block_on(load_cached_token(env, Fs::real(), "s"));
    // Some files can stall a plain open or read; a FIFO without a writer, for one, blocks the
    // open. The bound makes a slow refusal fail the test even when the error is right.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::IoError);
    EXPECT_EQ(r.error().message(), "failed to read `" + path + "`");
    // The error's own message names only the path; the reason is in its source, which must exist
    // before it is dereferenced below.
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_NE(r.error().source()->message().find(files.reason(kind)), std::string::npos) << r.error().source()->message();
  }
}

TEST(SsoCache, DebugFormsHideTheSecrets) {
  std::string shown = base::debug_string(full());
  // "ACC" is the part of the access token before its quote, so the search works however a debug
  // form would escape the rest. It is upper case and cannot match the field name access_token.
  for (const char* secret : {"CSECRET", "RTOKEN", "ACC"}) EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  EXPECT_NE(shown.find(R"(access_token: "** redacted **")"), std::string::npos);
  // The client id is not treated as a secret and stays readable.
  EXPECT_NE(shown.find(R"(client_id: Some("client"))"), std::string::npos) << shown;
  EXPECT_EQ(base::debug_string(CachedSsoTokenError::missing_field("accessToken")), R"(MissingField("accessToken"))");
  EXPECT_EQ(base::debug_string(CachedSsoTokenError::no_home_directory()), "NoHomeDirectory");
}

}  // namespace
}  // namespace nxr_config::sso::cache
