/*
 * Checks icon decoding and the order in which icon sources are tried. Temporary directories
 * holding generated PNG files are put into XDG_DATA_DIRS, and the size of the resulting icon tells
 * which source was used. The variable belongs to the whole process, so a scope guard restores it
 * after each test that changes it.
 */
#include "kiv_desktop/utils/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support/tempdir.hpp"

namespace kiv_desktop::utils {
namespace {

// A width x height RGB image without alpha, every pixel (r, g, b), as PNG bytes.
std::string rgb_png(int width, int height, guint8 r, guint8 g, guint8 b) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The fill colour is packed as 0xRRGGBBAA, so (10, 20, 30) becomes 0x0A141E00. The alpha byte
  // has no effect on an image without alpha.
  gdk_pixbuf_fill(p, (guint32(r) << 24) | (guint32(g) << 16) | (guint32(b) << 8));
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buffer, &size, "png", nullptr, nullptr));
  // PNG data contains zero bytes, so the string is built with the explicit size.
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(p);
  return out;
}

// Sets XDG_DATA_DIRS for the test and restores it.
class ScopedDataDirs {
 public:
  explicit ScopedDataDirs(std::optional<std::string> value) {
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // changed.
    if (const char* v = std::getenv("XDG_DATA_DIRS")) old_ = v;
    if (value) {
      setenv("XDG_DATA_DIRS", value->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_DIRS");
    }
  }
  ~ScopedDataDirs() {
    if (old_) {
      setenv("XDG_DATA_DIRS", old_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again, as an empty value would not be the
      // same state.
      unsetenv("XDG_DATA_DIRS");
    }
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::string_view ICON = "icons/hicolor/512x512/apps/kiv.png";

TEST(Icon, BuiltInImageIs512SquareRgbaWithTransparentCorners) {
  auto icon = icon_from_png(builtin_icon_png());
  ASSERT_TRUE(icon) << icon.error().message();
  EXPECT_EQ(icon->width(), 512u);
  EXPECT_EQ(icon->height(), 512u);
  ASSERT_EQ(icon->rgba().size(), 512u * 512u * 4u);
  EXPECT_EQ(icon->rgba()[3], 0) << "the top-left corner is transparent";
  // The pixel at row 256, column 256 has index 256 * 512 + 256 = 131328; its alpha byte is at
  // 131328 * 4 + 3 = 525315.
  EXPECT_EQ(icon->rgba()[(256u * 512u + 256u) * 4u + 3u], 255) << "the centre is opaque";
}

TEST(Icon, InstalledFileFromTheFirstDataDirectoryThatHasIt) {
  test_support::TempDir empty, first, second;
  // The sizes differ so that the result identifies its directory: 3 x 2 means the first one that
  // has the file, after the empty one was skipped.
  first.write(std::string(ICON), rgb_png(3, 2, 10, 20, 30));
  second.write(std::string(ICON), rgb_png(5, 5, 1, 1, 1));
  ScopedDataDirs dirs(empty.path().string() + ":" + first.path().string() + ":" + second.path().string());

  auto got = icon();
  ASSERT_EQ(got.width(), 3u);
  ASSERT_EQ(got.height(), 2u);
  // RGB without alpha becomes RGBA, opaque.
  const std::vector<std::uint8_t> pixel{10, 20, 30, 255};
  // Covers all 3 * 2 pixels at four bytes each; the last one, i = 5, is bytes 20 to 23.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(std::vector<std::uint8_t>(got.rgba().begin() + long(i * 4), got.rgba().begin() + long(i * 4 + 4)),
              pixel);
  }
}

TEST(Icon, UnreadableInstalledFileFallsBackToTheBuiltInImage) {
  test_support::TempDir dir;
  dir.write(std::string(ICON), "not a png");
  // The file exists, so the search finds it and the failure comes only from decoding. The system
  // path is not tried after that.
  ScopedDataDirs dirs(dir.path().string());
  EXPECT_FALSE(icon_from_file(dir / std::string(ICON)));
  EXPECT_EQ(icon_from_file(dir / std::string(ICON)).error().kind(), IconError::Kind::Decode);
  auto got = icon();
  EXPECT_EQ(got.width(), 512u);
  EXPECT_EQ(got.height(), 512u);
}

TEST(Icon, WithoutDataDirectoriesTheSystemPathOrTheBuiltInImage) {
  ScopedDataDirs dirs(std::nullopt);
  auto got = icon();
  // With the file installed on the machine its content is not known, so the test then only
  // requires that icon() returns.
  if (!std::filesystem::exists("/usr/share/icons/hicolor/512x512/apps/kiv.png")) {
    EXPECT_EQ(got.width(), 512u);
    EXPECT_EQ(got.rgba(), icon_from_png(builtin_icon_png())->rgba());
  }
}

TEST(Icon, BrokenPngBytesAreADecodeError) {
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
  auto r = icon_from_png(junk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IconError::Kind::Decode);
}

}  // namespace
}  // namespace kiv_desktop::utils
