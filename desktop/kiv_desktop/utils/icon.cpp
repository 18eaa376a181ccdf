/*
 * Produces the window icon by decoding PNG bytes with gdk-pixbuf and repacking the pixels as tight
 * RGBA. Installed files and the built-in image share one decoding path, which reports failures as
 * values. The lookup first tries an installed file and falls back to the built-in image on any
 * error; only a failure of that image ends the process.
 */
#include "kiv_desktop/utils/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/file.hpp"
#include "base/log.hpp"
#include "kiv_util/lib.hpp"

namespace kiv_desktop::resources {
extern const unsigned char KIV_PNG[];
extern const std::size_t KIV_PNG_size;
}  // namespace kiv_desktop::resources

namespace kiv_desktop::utils {

namespace {

constexpr std::string_view ICON_RELATIVE_PATH = "icons/hicolor/512x512/apps/kiv.png";
constexpr std::string_view ICON_SYSTEM_PATH = "/usr/share/icons/hicolor/512x512/apps/kiv.png";

// Takes void* so that one deleter serves both the pixbuf and the loader. unique_ptr does not call
// it for a null pointer.
struct Unref {
  void operator()(void* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;

// Takes ownership of the error and frees it, so the caller must not use it afterwards. The text is
// copied first, and the fallback covers a null error or a null message.
std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

std::expected<webview_shell::Icon, IconError> from_pixbuf(PixbufPtr pixbuf) {
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
    // Returns a new pixbuf with opaque pixels, since no colour is substituted as transparent. The
    // assignment below releases the old one.
    PixbufPtr with_alpha(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    if (!with_alpha) return std::unexpected(IconError(IconError::Kind::Make, "cannot add an alpha channel"));
    pixbuf = std::move(with_alpha);
  }
  // Checked after the alpha step, because a plain RGB image has four channels only from then on.
  // The copy below relies on four bytes a pixel.
  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return std::unexpected(IconError(IconError::Kind::Make, "not an 8-bit RGBA image"));
  }
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so each one starts at a multiple of the stride but only width * 4 bytes
    // are copied. A 3 x 2 image gives 12 bytes a row and 24 in total, whatever the stride is.
    const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
    rgba.insert(rgba.end(), row, row + std::size_t(width) * 4);
  }
  auto icon = webview_shell::Icon::from_rgba(std::move(rgba), std::uint32_t(width), std::uint32_t(height));
  if (!icon) return std::unexpected(IconError(IconError::Kind::Make, icon.error().message()));
  return std::move(*icon);
}

[[noreturn]] void die(std::string_view text, const IconError& error) {
  constexpr std::string_view log_target = "kiv_desktop::utils";
  KIV_ERROR({{"err", error.message()}}, "{}", text);
  // A string_view need not end in a null character, so its length is passed along with the
  // pointer.
  std::fprintf(stderr, "%.*s: %s\n", int(text.size()), text.data(), error.message().c_str());
  std::abort();
}

}  // namespace

std::expected<webview_shell::Icon, IconError> icon_from_file(const std::filesystem::path& path) {
  // Read here and decoded as PNG: the loaders' own format sniffing needs the MIME database,
  // which not every system has.
  auto bytes = base::file::read_file(path);
  if (!bytes) {
    return std::unexpected(IconError(IconError::Kind::Decode, fmt::format("cannot read {}", path.string())));
  }
  // The span only points into the local buffer, which works because decoding finishes before this
  // function returns.
  return icon_from_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

std::expected<webview_shell::Icon, IconError> icon_from_png(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<GdkPixbufLoader, Unref> loader_owner(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GdkPixbufLoader* loader = loader_owner.get();
  if (loader == nullptr) return std::unexpected(IconError(IconError::Kind::Decode, "no PNG loader"));
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
  // Closing is needed in any case; its error matters only when the writes went through.
  GError* close_error = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr) != FALSE;
  if (!ok) return std::unexpected(IconError(IconError::Kind::Decode, take_message(error, "cannot decode the image")));
  if (!closed) {
    return std::unexpected(IconError(IconError::Kind::Decode, take_message(close_error, "cannot decode the image")));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) return std::unexpected(IconError(IconError::Kind::Decode, "no image in the data"));
  // The loader owns the pixbuf it returns. The extra reference is the one PixbufPtr gives up, so
  // the image also survives the loader's release.
  return from_pixbuf(PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf))));
}

std::span<const std::uint8_t> builtin_icon_png() { return {resources::KIV_PNG, resources::KIV_PNG_size}; }

webview_shell::Icon icon() {
  // The system path is used without checking that it exists; if it does not, reading fails and the
  // built-in image is taken.
  auto path = kiv_util::search_xdg_data_dirs(std::filesystem::path(ICON_RELATIVE_PATH))
                  .value_or(std::filesystem::path(ICON_SYSTEM_PATH));
  // The error is dropped here, whether the file was unreadable, no PNG or unfit for an icon.
  if (auto installed = icon_from_file(path)) return std::move(*installed);
  auto builtin = icon_from_png(builtin_icon_png());
  if (!builtin) {
    die(builtin.error().kind() == IconError::Kind::Decode ? "Failed to open icon path" : "Failed to open icon",
        builtin.error());
  }
  return std::move(*builtin);
}

}  // namespace kiv_desktop::utils
