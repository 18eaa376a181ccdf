/*
 * Tests the built-in icons, the rendering steps, the scheme handler and the asset cache. The
 * rendering tests compare results with outside tools (pngcheck, ImageMagick and Pillow), which
 * must be installed at the paths used here. The handler and cache tests share a fixture that
 * replaces the icon-theme lookup with one that records its questions and gives a preset answer, so
 * they do not depend on the installed theme. Because the cache and the lookup are process-wide,
 * the fixture resets both before and after each test.
 */
#include "kiv_desktop/protocol/icons.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::protocol {
namespace {

std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }
std::vector<std::uint8_t> bytes(const webview_shell::http::Response& r) { return bytes(r.body.bytes()); }

// A picture with detail in every channel, opaque.
Rgba pattern(std::uint32_t w, std::uint32_t h) {
  Rgba image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &image.pixels[(std::size_t{y} * w + x) * 4];
      // Red rises from left to right and green from top to bottom, so a shift or a swap of the
      // axes shows up. The max guards the division for pictures one pixel wide or high, such as 1
      // x 100.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      // Blue is a checkerboard of 16-pixel squares, whose hard edges make the filter overshoot.
      p[2] = ((x / 16 + y / 16) % 2) ? 230 : 20;
      p[3] = 255;
    }
  }
  return image;
}

std::filesystem::path write(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

// Runs a tool to its end and returns its standard output. A failure is recorded with the tool's
// messages but does not stop the test, so callers still have to check what they got.
std::string run(std::vector<std::string> argv) {
  base::process::Command cmd(argv.front());
  cmd.args({argv.begin() + 1, argv.end()});
  auto out = base::process::output_blocking(std::move(cmd));
  EXPECT_TRUE(out && out->status.success()) << argv.front() << ": " << (out ? out->stderr_bytes + out->stdout_bytes : out.error().message());
  return out ? out->stdout_bytes : "";
}

// The RGBA pixels of a PNG file as Pillow reads them, one number a channel.
std::vector<int> pil_pixels(const std::filesystem::path& png) {
  // Width and height are printed first, so channel i of the picture stands at index i + 2 of the
  // result.
  auto text = run({"/usr/bin/python3", "-c",
                   "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
                   "print(im.size[0], im.size[1], *[c for p in im.getdata() for c in p])",
                   png.string()});
  std::vector<int> out;
  std::istringstream in(text);
  for (int v; in >> v;) out.push_back(v);
  return out;
}

TEST(BuiltinAssets, NineteenValidPngsOf32x32Rgba) {
  auto names = builtin_asset_names();
  ASSERT_EQ(names.size(), 19u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  test_support::TempDir dir;
  std::vector<std::string> check{"/usr/bin/pngcheck", "-q"};
  for (auto name : names) {
    auto png = builtin_asset(name);
    ASSERT_TRUE(png) << name;
    // The files are gathered here and checked by a single pngcheck run after the loop.
    check.push_back(write(dir / (std::string(name) + ".png"), *png).string());
    auto image = decode_image(*png, "png");
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    // 8-bit RGBA, not interlaced: IHDR's depth, colour type and interlace bytes.
    EXPECT_EQ((*png)[24], 8) << name;
    // The PNG signature, chunk length and chunk type take 16 bytes, and width and height another
    // 8, which puts the depth at 24, the colour type at 25 and the interlace flag at 28.
    EXPECT_EQ((*png)[25], 6) << name;
    EXPECT_EQ((*png)[28], 0) << name;
  }
  run(check);
  EXPECT_FALSE(builtin_asset("Template"));
}

TEST(Rendering, FitWithin32) {
  // These cover shrinking, enlarging, an exact fit, and sides that would round to 0. For 3 x 2 the
  // ratio is 10.67, so the height is 21.33, rounded to 21.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {64, 32, 32, 16}, {16, 16, 32, 32}, {32, 32, 32, 32}, {1, 100, 1, 32}, {100, 1, 32, 1},
      {256, 256, 32, 32}, {48, 20, 32, 13}, {3, 2, 32, 21},
  };
  for (auto [w, h, ww, wh] : cases) EXPECT_EQ(fit_within_32(w, h), std::pair(ww, wh)) << w << "x" << h;
  // A factor of 255 is not quite neutral: 255 * 255 / 256 is 254.
  EXPECT_EQ(scale_u8(255, 255), 254);
  EXPECT_EQ(scale_u8(255, 0), 0);
  EXPECT_EQ(scale_u8(200, 128), 100);
}

TEST(Rendering, CatmullRomAgreesWithImageMagick) {
  test_support::TempDir dir;
  // One size shrinks and the other enlarges: 256 x 256 goes to 32 x 32, and 20 x 12 to 32 x 19.
  for (auto [w, h] : {std::pair(256u, 256u), std::pair(20u, 12u)}) {
    auto source = write(dir / "in.png", encode_png(pattern(w, h)).value());
    auto [tw, th] = fit_within_32(w, h);
    auto ours = resize_catmull_rom(pattern(w, h), tw, th);
    auto theirs_file = dir / "out.png";
    // The "!" makes ImageMagick take the size literally instead of keeping the aspect ratio, and
    // "PNG32:" forces RGBA output, so both results have the same layout.
    run({"/usr/bin/convert", source.string(), "-filter", "Catrom", "-resize", fmt::format("{}x{}!", tw, th),
         "PNG32:" + theirs_file.string()});
    auto theirs = pil_pixels(theirs_file);
    ASSERT_EQ(theirs.size(), 2 + ours.pixels.size());
    ASSERT_EQ(theirs[0], int(tw));
    ASSERT_EQ(theirs[1], int(th));
    double sum = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
      double d = double(ours.pixels[i]) - theirs[i + 2];
      sum += d * d;
    }
    // The root mean square difference must stay below one level out of 255, which leaves room for
    // different rounding.
    EXPECT_LT(std::sqrt(sum / ours.pixels.size()), 1.0) << w << "x" << h;
  }
}

// The installed lookup captures this fixture, so the destructor has to remove it before the
// members it writes to are gone. By default theme_answer is empty, meaning that the theme knows no
// icon, and the handler's fallbacks become visible.
struct IconsTest : ::testing::Test {
  test_support::TempDir dir;
  std::vector<std::string> asked;  // the icon lookups, as their debug forms
  std::optional<Asset> theme_answer;

  IconsTest() {
    clear_asset_cache();
    icons::set_icon_lookup_for_tests([this](AssetSpecifier s) -> base::awaitable<std::optional<Asset>> {
      asked.push_back(s.to_string());
      co_return theme_answer;
    });
  }
  ~IconsTest() override {
    icons::set_icon_lookup_for_tests(nullptr);
    clear_asset_cache();
  }

  icons::Response get(const std::string& uri) {
    webview_shell::http::Request request;
    request.uri = uri;
    // A null context will do, because the handler uses neither it nor the window id.
    return base::block_on(icons::handle(nullptr, std::move(request), webview::window_id::AUTOCOMPLETE_ID));
  }
  // Fetches a URI that should succeed. On an error it records a failure and returns no bytes, so
  // the caller's comparison fails as well.
  std::vector<std::uint8_t> body(const std::string& uri) {
    auto r = get(uri);
    if (!r) {
      ADD_FAILURE() << uri << ": " << r.error().message();
      return {};
    }
    EXPECT_EQ(r->status, 200) << uri;
    return bytes(*r);
  }
  static std::vector<std::uint8_t> stored(std::string_view name) { return bytes(*builtin_asset(name)); }
};

TEST_F(IconsTest, NamedAssetsAndDefaults) {
  // Among other things these show that "asset" beats "type", that the last of repeated keys
  // counts, that escapes are decoded, and that hosts are case-sensitive: "Template" yields the
  // untouched tile despite its colour.
  const std::pair<std::string, std::string_view> cases[] = {
      {"kiv://asset?asset=gear", "gear"},
      {"icon://icon?type=folder", "folder"},
      {"kiv://asset?asset=folder&type=gear", "folder"},
      {"kiv://asset?asset=x&asset=gear", "gear"},
      {"kiv://icon?asset=%66older", "folder"},
      {"kiv://asset", "template"},
      {"kiv://asset?other=gear", "template"},
      {"kiv://elsewhere?asset=gear", "template"},
      {"kiv://Template?color=ff0000", "template"},
      {"kiv:///gear", "template"},
      {"kiv://[::1]/?asset=gear", "template"},
      {"kiv://asset?asset=no-such-icon", "template"},
  };
  for (const auto& [uri, name] : cases) EXPECT_EQ(body(uri), stored(name)) << uri;
  // Of the twelve requests just the unknown name reaches the lookup; the others end at a built-in
  // icon.
  EXPECT_EQ(asked, (std::vector<std::string>{"Named(\"no-such-icon\")"}));
  auto r = get("kiv://asset?asset=gear");
  EXPECT_EQ(r->headers.get("Content-Type"), "image/png");
  EXPECT_EQ(r->headers.size(), 1u);
  EXPECT_TRUE(r->body.is_static());  // served without a copy

  // Two bytes that are no real SVG suffice, since the handler must pass the theme's bytes on
  // untouched and take the content type from the kind.
  theme_answer = Asset{std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'<', 's'}), AssetKind::Svg};
  r = get("kiv://asset?asset=utilities-terminal");
  EXPECT_EQ(bytes(*r), (std::vector<std::uint8_t>{'<', 's'}));
  EXPECT_EQ(r->headers.get("Content-Type"), "image/svg+xml");

  EXPECT_FALSE(get("not a url").has_value());
}

TEST_F(IconsTest, TemplateRecolouring) {
  auto tmpl = pil_pixels(write(dir / "template.png", stored("template")));
  // Compares pixels, not bytes: this route encodes the tile anew, so the file may differ while the
  // picture is the same.
  auto as_read = [&](const std::string& uri) { return pil_pixels(write(dir / "answer.png", body(uri))); };
  EXPECT_EQ(as_read("kiv://template"), tmpl);
  // A leading "#" (written %23), letters outside hex and the three-digit form are not accepted as
  // colours, and the tile keeps its own.
  for (auto bad : {"%23FF0000", "zzzzzz", "fff"}) EXPECT_EQ(as_read(std::string("kiv://template?color=") + bad), tmpl) << bad;

  auto red = as_read("icon://template?color=FF0000");
  auto tinted = as_read("kiv://template?color=3a80c0");
  ASSERT_EQ(red.size(), tmpl.size());
  ASSERT_EQ(tinted.size(), tmpl.size());
  bool saw_white = false;
  // Starts at 2 to step over the width and height, then moves on one pixel of four channels at a
  // time.
  for (std::size_t i = 2; i + 3 < tmpl.size(); i += 4) {
    // Integer division by 256 equals the shift in scale_u8. With the factor 0x3a, which is 58, a
    // channel of 255 becomes 57.
    EXPECT_EQ(red[i], tmpl[i] * 255 / 256);
    EXPECT_EQ(red[i + 1], 0);
    EXPECT_EQ(red[i + 2], 0);
    EXPECT_EQ(red[i + 3], tmpl[i + 3]);
    EXPECT_EQ(tinted[i], tmpl[i] * 0x3a / 256);
    EXPECT_EQ(tinted[i + 1], tmpl[i + 1] * 0x80 / 256);
    EXPECT_EQ(tinted[i + 2], tmpl[i + 2] * 0xc0 / 256);
    // Shows that the tile has an opaque white pixel and that it turns into 254; on an all-black
    // tile the comparisons above would hold trivially.
    if (tmpl[i] == 255 && tmpl[i + 3] == 255) saw_white = red[i] == 254 || saw_white;
  }
  EXPECT_TRUE(saw_white);
}

TEST_F(IconsTest, PathHost) {
  // A named pipe is neither a folder nor a regular file, so it exercises the branch without a
  // fallback.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto file = dir.write("notes.txt", "x");
  base::log::ScopedCapture capture(base::log::Level::Warn);
  const std::string root = "kiv://path" + dir.path().string();
  // The missing paths differ only in the final slash, which decides between folder and file. An
  // empty path cannot be queried either and counts as a file.
  const std::pair<std::string, std::string_view> cases[] = {
      {root, "folder"},
      {root + "/notes.txt", "file"},
      {root + "/missing/", "folder"},
      {root + "/missing", "file"},
      {"kiv://path", "file"},
      {root + "/pipe", "template"},
      {"kiv://path/%74mp", "folder"},
  };
  for (const auto& [uri, name] : cases) EXPECT_EQ(body(uri), stored(name)) << uri;
  // The indexes follow the order of the cases: 0 is the folder itself and 6 the escaped path,
  // which reaches the lookup already decoded.
  EXPECT_EQ(asked.at(0), "PathBased(" + base::debug_string(dir.path().string()) + ")");
  EXPECT_EQ(asked.at(6), "PathBased(\"/tmp\")");
  EXPECT_TRUE(capture.contains("Unknown file type"));
  EXPECT_TRUE(capture.contains("Failed to stat path"));

  // %FF decodes to a lone byte that is not valid UTF-8, so this request ends in an error instead
  // of a fallback image.
  auto bad = get("kiv://path/%FF");
  EXPECT_FALSE(bad.has_value());
  EXPECT_TRUE(capture.contains("Failed to decode kiv url"));

  // The theme's icon wins over the fallback.
  theme_answer = Asset{std::make_shared<const std::vector<std::uint8_t>>(stored("gear")), AssetKind::Png};
  EXPECT_EQ(body(root), stored("gear"));
}

TEST_F(IconsTest, ProcessAssetRendersAndPassesThrough) {
  auto png_of = [&](std::uint32_t w, std::uint32_t h) { return encode_png(pattern(w, h)).value(); };
  // "small.PNG" also shows that the extension's case does not matter when a loader is chosen.
  const std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> sizes[] = {
      {"wide.png", 64, 32, 32, 16}, {"small.PNG", 16, 16, 32, 32}, {"exact.png", 32, 32, 32, 32}, {"thin.png", 1, 100, 1, 32},
  };
  for (const auto& [name, w, h, ww, wh] : sizes) {
    auto asset = base::block_on(process_asset(write(dir / name, png_of(w, h))));
    ASSERT_TRUE(asset) << name << ": " << asset.error().message();
    EXPECT_EQ(asset->kind, AssetKind::Png);
    auto image = decode_image(*asset->bytes, "png").value();
    EXPECT_EQ(std::pair(image.width, image.height), std::pair(ww, wh)) << name;
  }
  // Exactly 32 x 32 keeps its pixels.
  auto exact = base::block_on(process_asset(dir / "exact.png")).value();
  // The picture is encoded again even at this size, so the decoded pixels are compared and not the
  // files.
  EXPECT_EQ(decode_image(*exact.bytes, "png").value().pixels, pattern(32, 32).pixels);

  // An upper-case SVG extension, no extension at all, and a name whose single dot comes first: the
  // three pass through with their text unchanged.
  for (auto name : {"icon.SVG", "README", ".hidden"}) {
    auto path = dir.write(name, std::string("not really ") + name);
    auto asset = base::block_on(process_asset(path));
    ASSERT_TRUE(asset) << name;
    EXPECT_EQ(asset->kind, AssetKind::Svg) << name;
    EXPECT_EQ(std::string(asset->bytes->begin(), asset->bytes->end()), std::string("not really ") + name);
  }
  // Four ways to fail: an empty extension, content that does not match its extension, an extension
  // without a loader, and a file that does not exist.
  for (auto name : {"dot.", "broken.png", "unknown.zzz", "missing.png"}) {
    if (std::string_view(name) != "missing.png") dir.write(name, "garbage");
    EXPECT_FALSE(base::block_on(process_asset(dir / name))) << name;
  }
  // Errors are not cached: a repaired file renders.
  write(dir / "broken.png", png_of(8, 8));
  EXPECT_TRUE(base::block_on(process_asset(dir / "broken.png")));
}

TEST_F(IconsTest, CacheKeepsEntriesTwoMinutesFromInsertion) {
  // Time moves just by the advances below, so the test can stand one second before the expiry and
  // then exactly on it.
  auto clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped(clock);
  auto path = write(dir / "i.png", encode_png(pattern(8, 8)).value());
  auto first = base::block_on(process_asset(path)).value();
  // The file now holds a different picture, so an answer from the cache can be told from a fresh
  // rendering.
  write(path, encode_png(pattern(40, 40)).value());
  clock->advance(std::chrono::seconds(100));
  auto cached = base::block_on(process_asset(path)).value();  // a read: does not extend the life
  // Equal pointers mean that the very same shared bytes came back, without a second rendering.
  EXPECT_EQ(cached.bytes, first.bytes);
  // Advances 120 - 100 - 1 = 19 seconds, to an age of 119. The next step reaches 120, where the
  // entry no longer counts.
  clock->advance(ASSET_TTL - std::chrono::seconds(100) - std::chrono::seconds(1));
  EXPECT_EQ(base::block_on(process_asset(path)).value().bytes, first.bytes);
  clock->advance(std::chrono::seconds(1));
  auto fresh = base::block_on(process_asset(path)).value();
  // Compares the contents, as a new pointer alone would not prove that the changed file was read.
  EXPECT_NE(*fresh.bytes, *first.bytes);
  EXPECT_EQ(base::block_on(process_asset(path)).value().bytes, fresh.bytes);
}

}  // namespace
}  // namespace kiv_desktop::protocol
