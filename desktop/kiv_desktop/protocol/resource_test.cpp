#include "kiv_desktop/protocol/resource.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/runtime.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::protocol::resource {
namespace {

namespace fsys = std::filesystem;

class ResourceScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("res/dashboard/index.html", "<html>root</html>");
    dir_.write("res/dashboard/app.js", "js");
    dir_.write("res/dashboard/sub/index.html", "sub");
    dir_.write("res/dashboard/a b.txt", "space");
    dir_.write("res/dashboard/logo.PNG", std::string("\x89PNG\r\n\x1a\n....", 12));
    dir_.write("res/dashboard/blob.bin", "just some bytes");
    fsys::create_directories(dir_ / "res/dashboard/empty");
    dir_.write("res/autocomplete/secret.js", "other window");
    dir_.write("outside.txt", "out");
    fsys::create_symlink(dir_ / "outside.txt", dir_ / "res/dashboard/out.txt");
    // The install path reached through a link.
    fsys::create_directory_symlink(dir_ / "res", dir_ / "linked");
  }
  struct Answer {
    int status;
    std::string type, body;
  };
  Answer get(std::string uri, std::string folder = "res/dashboard") {
    auto parts = split_uri(uri);
    auto r = base::block_on(serve(dir_ / folder, parts.host.value_or(""), parts.path));
    EXPECT_TRUE(r);
    if (!r) return {0, "", ""};
    return {r->status, std::string(r->headers.get("Content-Type").value_or("")), std::string(r->body.text())};
  }
  test_support::TempDir dir_;
};

TEST_F(ResourceScheme, Table) {
  struct Case {
    std::string uri;
    int status;
    std::string body;
    std::string type;
  };
  const std::string html = "text/html; charset=utf-8";
  const Case cases[] = {
      {"tavicliresource://localhost", 200, "<html>root</html>", html},
      {"tavicliresource://localhost/", 200, "<html>root</html>", html},
      {"tavicliresource://localhost/settings/general", 200, "<html>root</html>", html},
      {"tavicliresource://localhost/app.js?v=2#x", 200, "js", "application/javascript; charset=utf-8"},
      {"tavicliresource://localhost:9/app.js", 200, "js", "application/javascript; charset=utf-8"},
      {"tavicliresource://localhost/missing.js", 404, "Not Found", "text/plain"},
      {"tavicliresource://localhost/sub", 200, "sub", html},
      {"tavicliresource://localhost/empty", 404, "Not Found", "text/plain"},
      {"tavicliresource://localhost/../autocomplete/secret.js", 400, "Bad Request", "text/plain"},
      {"tavicliresource://localhost/../autocomplete/none.js", 404, "Not Found", "text/plain"},
      {"tavicliresource://localhost/out.txt", 400, "Bad Request", "text/plain"},
      {"tavicliresource://evil/app.js", 400, "Bad Request", "text/plain"},
      {"tavicliresource:///app.js", 400, "Bad Request", "text/plain"},
      {"tavicliresource://localhost/a%20b.txt", 404, "Not Found", "text/plain"},
      {"tavicliresource://localhost/a b.txt", 200, "space", "text/plain"},
      {"tavicliresource://localhost/logo.PNG", 200, std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {"tavicliresource://localhost/blob.bin", 200, "just some bytes", "application/octet-stream"},
      {"tavicliresource://localhost/app.js/x", 500, "Not a directory (os error 20)", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto a = get(c.uri);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.type, c.type);
  }
  // Through a symbolically linked resources directory the same files are served.
  EXPECT_EQ(get("tavicliresource://localhost/app.js", "linked/dashboard").status, 200);
  EXPECT_EQ(get("tavicliresource://localhost/route", "linked/dashboard").body, "<html>root</html>");
  EXPECT_EQ(get("tavicliresource://localhost/out.txt", "linked/dashboard").status, 400);
}

TEST(ResourceHelpers, ExtensionsAndSignatures) {
  EXPECT_EQ(extension("a/b.tar.gz"), "gz");
  EXPECT_EQ(extension(".profile"), std::nullopt);
  EXPECT_EQ(extension("name."), "");
  EXPECT_EQ(extension("noext"), std::nullopt);
  using namespace std::string_view_literals;
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(sniff_media_type(bytes("GIF89a...")), "image/gif");
  EXPECT_EQ(sniff_media_type(bytes("RIFF\0\0\0\0WEBPVP8"sv)), "image/webp");
  EXPECT_EQ(sniff_media_type(bytes("%PDF-1.7")), "application/pdf");
  EXPECT_EQ(sniff_media_type(bytes("hello")), std::nullopt);
  EXPECT_EQ(content_type("x.JS", bytes("var a")), "application/octet-stream");
}

}  // namespace
}  // namespace kiv_desktop::protocol::resource
