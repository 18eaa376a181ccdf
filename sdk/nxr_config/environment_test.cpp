#include "nxr_config/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nxr_runtime/env_config/source.hpp"
#include "nxr_runtime/env_config/value.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace {

using nxr_config::environment::parse_bool;
using nxr_config::environment::parse_uint;
using nxr_config::environment::parse_url;
using nxr_runtime::env_config::section::EnvConfigSections;
using nxr_runtime::env_config::value::EnvConfigValue;
using nxr_types::os_shim_internal::Env;

TEST(ParseBool, AcceptsTrueAndFalseInAnyAsciiCaseOnly) {
  EXPECT_EQ(parse_bool("True"), true);
  EXPECT_EQ(parse_bool("FALSE"), false);
  EXPECT_EQ(parse_bool("true"), true);
  for (const char* bad : {"1", "yes", " true", "true ", "", "ture"}) {
    auto r = parse_bool(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string(bad) + " is not a valid boolean");
  }
}

TEST(ParseUint, DecimalU32WithAnOptionalPlus) {
  EXPECT_EQ(parse_uint("+7"), 7u);
  EXPECT_EQ(parse_uint("4294967295"), 4294967295u);
  EXPECT_EQ(parse_uint("0"), 0u);
  for (const char* bad : {"4294967296", "-1", "+", "", " 7", "7 ", "0x1", "++1", "1e3"}) {
    auto r = parse_uint(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string(bad) + " is not a valid u32");
  }
}

TEST(ParseUrl, ReturnsTheInputAndHidesUserInfoInItsError) {
  EXPECT_EQ(parse_url(" http://x ").value(), " http://x ");
  EXPECT_EQ(parse_url("localhost:4566").value(), "localhost:4566");
  auto r = parse_url("http://user:pass@exa mple.com/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "http://** redacted **@exa mple.com/ is not a valid URL");
  EXPECT_EQ(base::debug_string(r.error()), R"(InvalidUrlValue { value: "http://** redacted **@exa mple.com/" })");
}

// Every case against the URL parser of node, one process reading one JSON string per line.
TEST(ParseUrl, AgreesWithNodeOnAsciiInput) {
  if (::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  std::vector<std::string> cases = {
      "localhost:4566", "http:host", " http://x ", "http://a_b.com", "http://a/b c", "http://0x7f.1/", "a:",
      "mailto:x", "", "foo", "http://", "http://1.2.3.4.5", "http://4294967296", "http://h:65536", "http://h:+80",
      "http://exa mple.com", "http://[1::2::3]", "https://example.com", "https://example.com:443/a?b#c",
      "http://127.0.0.1:8080", "http://[::1]:4566/", "http://[::ffff:1.2.3.4]/", "http://[1:2:3:4:5:6:7:8]",
      "http://[1:2:3:4:5:6:7:8:9]", "http://[::1", "http://::1/", "http://0/", "http://0x100000000/",
      "http://1.2.3.256/", "http://1.2.3/", "http://08/", "http://0x/", "http://1.2.3.4./", "http://a..b/",
      "http://.a/", "http://a.b.c.1/", "http://a.b.1.c/", "http://1.com/", "http://%41.com/", "http://%zz.com/",
      "http://a%20b/", "http://a<b/", "http://a>b/", "http://a^b/", "http://a|b/", "http://a\\b/", "http://a#b",
      "http://a?b", "http://user@host", "http://user:pw@host:1/", "http://@host", "http://:@host", "http://a@b@c/",
      "http://host:0", "http://host:65535", "http://host:080", "http://host:", "http://host:a", "http://host: 80",
      "https://host:443", "ftp://host", "ws://h", "wss://h:1", "file:///etc/passwd", "file://host/x", "file:",
      "file:x", "file://", "file:///C:/x", "javascript:alert(1)", "data:text/plain,hi", "urn:isbn:123",
      "sc://host", "sc://ho st", "sc://h%20st", "sc://[::1]", "sc://[x]", "sc:", "sc:/", "sc:///", "sc://@/",
      "sc://:/", "sc://a:b@c:d", "sc://a:99999", "a+b.c-d:x", "1a:x", "+a:x", "a_b:x", "a b:x", ":x", "//host",
      "/path", "?q", "#f", "http//x", "http:/x", "http:\\\\x", "https:x", "HTTP://EXAMPLE.COM", "HtTp://x",
      "http://EXAMPLE.com./", "http://example.com/%", "http://example.com/%zz", "http://x/\t/", "http://x/\n",
      "\thttp://x", "http://x\r", "http://x:80\t80", "http://x/ ", "  ", "http://a.b.c.d.e.f.g.h", "http://xn--mnchen-3ya.de/", "http://xn--abc-/", "http://-a.com", "http://a-.com",
      "http://a..com", "http://a...b", "http://*.com", "http://a*b.com", "http://a!b.com", "http://a$b.com",
      "http://a&b.com", "http://a'b.com", "http://a(b).com", "http://a+b.com", "http://a,b.com", "http://a;b.com",
      "http://a=b.com", "http://a~b.com", "http://a`b.com", "http://a{b}.com", "http://a\"b.com", "http://a%00b/",
      "http://a/b/../c", "http://a/./b", "http://a/b?c d", "http://a/b#c d", "http://a/%2e%2e/", "http://[::]/",
      "http://[0:0:0:0:0:0:0:0]/", "http://[::1.2.3.4]/", "http://[::1.2.3]/", "http://[::1.2.3.4.5]/",
      "http://[1::2:3.4.5.6]/", "http://[:1]/", "http://[1:]/", "http://[1:::2]/", "http://[g::1]/",
      "http://[12345::1]/", "http://[1:2:3:4:5:6:7::]/", "http://[::1%25eth0]/", "http://0.0.0.0/",
      "http://255.255.255.255/", "http://256.0.0.0/", "http://0xffffffff/", "http://037777777777/",
      "http://040000000000/", "http://0x7f.0.0.1/", "http://0177.0.0.1/", "http://1.0x100/", "http://1.65536/",
      "http://1.65535/", "http://1.2.65535/", "http://1.2.65536/", "http://09.1/", "http://0x.0x.0/",
      "http://1.2.3.4.", "http://1.2.3.4..", "http://1..2/", "http://.1.2.3.4/", "http://4294967295",
      "http://999999999999999999999/", "http://0x1g/", "http://1.2.3.0x/", "http://foo.0x4/", "http://foo.09/",
      "http://foo.1/", "http://1.foo/", "http://foo.1./", "http://example.123/", "http://a:b@c:1/d?e#f",
      "https://:443", "https://x:443x", "https://x:-1", "https://x:4 43", "ws://", "ws:x", "wss://[::1]:0",
      "ftp://a:21/", "ftp://:21", "file://localhost/x", "file://[::1]/x", "file://a b/x", "file:///%20",
      "file:c:/x", "file://c:/x", "file:////x", "http://x/#", "http://x/?", "http://x/?#", "x:/a/../../b",
      "x://a/..", "non-special://[1::2::3]", "non-special://h:65536", "non-special://h:+1", "non-special://%zz",
      "non-special://a b", "non-special:a b", "non-special:/ a", "blob:https://a/b", "about:blank", "tel:+1-555",
      "z:", "z:\\x", "http://a\\\\b", "http:\\\\a\\b", "https:/\\a", "http://ex%41mple.com/", "http://%30/",
      "http://%30x7f.1/", "http://%2e/", "http://./", "http://../", "http://a/..", "http://@/", "http://a:@/",
      "http://:a@b/", "http://[a]/", "http://[/", "http://]/", "http://a]/", "http://a[/", "http://a:1:2/",
      "http://a:99999999999/", "http://a:00000000080/", "https://a/\x7f", "https://a\x7f/",
  };
  test_support::TempDir dir;
  auto script = dir.write("check.js",
                          "const rl = require('readline').createInterface({input: process.stdin});\n"
                          "rl.on('line', (l) => { let ok = '1'; try { new URL(JSON.parse(l)); } catch (e) { ok = '0'; }"
                          " console.log(ok); });\n");
  {
    std::ofstream in(dir / "in.txt");
    for (const auto& c : cases) {
      std::string json = "\"";
      for (unsigned char ch : c) {
        if (ch == '"' || ch == '\\') {
          json += '\\';
          json += static_cast<char>(ch);
        } else if (ch < 0x20 || ch == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", ch);
          json += buf;
        } else {
          json += static_cast<char>(ch);
        }
      }
      in << json << "\"\n";
    }
  }
  auto node = base::process::Command::from_argv({"/usr/bin/node", script.string()});
  node.set_stdin(base::process::Stdio::file(dir / "in.txt"));
  const auto ran = test_support::run(std::move(node));
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string& out = ran.out;
  ASSERT_EQ(out.size(), cases.size() * 2) << out;
  int disagreements = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bool node_ok = out[i * 2] == '1';
    bool ours = parse_url(cases[i]).has_value();
    if (node_ok != ours) ++disagreements;
    EXPECT_EQ(ours, node_ok) << "\"" << cases[i] << "\"";
  }
  EXPECT_EQ(disagreements, 0);
}

// Labels in the "xn--" form need the IDNA processing that the base kit's parser leaves out (see
// parse_url): they are taken as they stand, where a full implementation decodes and rejects a
// malformed one.
TEST(ParseUrl, PunycodeLabelsAreNotDecoded) {
  EXPECT_TRUE(parse_url("http://xn--/").has_value());
  EXPECT_TRUE(parse_url("http://xn--a/").has_value());
}

// The lookup's error texts with the validators of this module.
TEST(EnvConfigValue, ErrorTextsWithTheValidators) {
  auto fips = EnvConfigValue().env("NXR_USE_FIPS_ENDPOINT").profile("use_fips_endpoint");
  auto r = fips.validate(Env::fake({{"NXR_USE_FIPS_ENDPOINT", "maybe"}}), nullptr, parse_bool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "maybe is not a valid boolean. source: global environment variable key: `NXR_USE_FIPS_ENDPOINT`");
  EXPECT_EQ(r.error().source(), nullptr);

  using nxr_runtime::env_config::file::EnvConfigFileKind;
  using nxr_runtime::env_config::source::File;
  using nxr_runtime::env_config::source::Source;
  auto s = EnvConfigSections::parse(
      Source{{File{EnvConfigFileKind::Config, "/c",
                   "[profile dev]\nservices = s\n[services s]\ngavrel =\n  endpoint_url = not a url\n"}},
             "dev"});
  ASSERT_TRUE(s);
  auto url = EnvConfigValue().env("NXR_ENDPOINT_URL").profile("endpoint_url").service_id("Gavrel");
  auto e = url.validate_and_return_origin(Env::fake(), &*s, parse_url);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "not a url is not a valid URL. source: service-specific (`Gavrel`) profile (`dev`) key: `endpoint_url`");
  auto ok = url.validate(Env::fake({{"NXR_ENDPOINT_URL", "http://localhost:4566"}}), &*s, parse_url);
  ASSERT_TRUE(ok);
  EXPECT_EQ(**ok, "http://localhost:4566");
}

}  // namespace
