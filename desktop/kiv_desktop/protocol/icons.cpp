/*
 * Turns icon requests into image responses. The scheme handler parses the URI, picks a route by
 * host and, apart from errors and the recoloured tile, ends in cached_asset_response, which tries
 * the built-in table, then the icon lookup, then a built-in fallback. Separately, process_asset
 * turns an icon file into an Asset: it consults a process-wide cache and, on a miss, reads,
 * decodes, scales and encodes the file on a blocking thread. The cache and the replaceable lookup
 * are mutable state shared between calls, while the built-in table is fixed after its first use.
 */
#include "kiv_desktop/protocol/icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "base/file.hpp"
#include "base/form_urlencoded.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/protocol/resource.hpp"
#include "kiv_desktop/protocol/util.hpp"

// One list feeds both the extern declarations and the lookup table. The arrays below are sized 19,
// so a change here must change that size too: an extra entry would not compile, and a missing one
// would leave an entry with an empty name. The keyword template can stand here because the macros
// paste it into template_png or turn it into a string.
#define KIV_BUILTIN_ICONS(X)                                                                                    \
  X(alert) X(asterisk) X(box) X(carrot) X(characters) X(command) X(commandkey) X(cpu) X(database) X(file) X(flag) \
  X(folder) X(gear) X(invite) X(option) X(package) X(string) X(symlink) X(template)

namespace kiv_desktop::resources::icons {
#define KIV_DECLARE_ICON(name)                 \
  extern const unsigned char name##_png[];     \
  extern const std::size_t name##_png_size;
// For gear this declares gear_png and gear_png_size; the arrays themselves must be defined
// elsewhere under exactly these names.
KIV_BUILTIN_ICONS(KIV_DECLARE_ICON)
#undef KIV_DECLARE_ICON
}  // namespace kiv_desktop::resources::icons

namespace kiv_desktop::protocol {

namespace {

constexpr std::string_view log_target = "kiv_desktop::protocol::icons";

struct Builtin {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

const std::array<Builtin, 19>& builtins() {
  static const std::array<Builtin, 19> table = [] {
    namespace r = kiv_desktop::resources::icons;
    std::array<Builtin, 19> t{{
#define KIV_ICON_ENTRY(name) {#name, std::span<const std::uint8_t>(r::name##_png, r::name##_png_size)},
        KIV_BUILTIN_ICONS(KIV_ICON_ENTRY)
#undef KIV_ICON_ENTRY
    }};
    // builtin_asset searches this table by bisection, so it must be in name order; sorting here
    // frees the macro list from having to be.
    std::sort(t.begin(), t.end(), [](const Builtin& a, const Builtin& b) { return a.name < b.name; });
    return t;
  }();
  return table;
}

// Owns the GError that a GLib call may store through &error, and frees it at the end of the scope.
// text returns a copy of the message, so the result may outlive this object.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text(std::string_view fallback) const { return error ? error->message : std::string(fallback); }
};

// The gdk-pixbuf loader that reads files with this extension (ASCII case-insensitive).
std::optional<std::string> format_for_extension(std::string_view extension) {
  if (extension.empty()) return std::nullopt;
  std::string lower(extension);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::optional<std::string> found;
  GSList* formats = gdk_pixbuf_get_formats();
  // The break below leaves just the inner loop, so the extension array is still freed; the test on
  // found then ends this outer loop.
  for (GSList* it = formats; it && !found; it = it->next) {
    auto* format = static_cast<GdkPixbufFormat*>(it->data);
    gchar** extensions = gdk_pixbuf_format_get_extensions(format);
    for (gchar** e = extensions; e && *e; ++e) {
      if (lower == *e) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        found = name;
        g_free(name);
        break;
      }
    }
    g_strfreev(extensions);
  }
  // Frees the list cells alone: the formats they point to belong to gdk-pixbuf.
  g_slist_free(formats);
  return found;
}

// Catmull-Rom: the cubic convolution kernel with a = -1/2, support 2.
double catmull_rom(double x) {
  x = std::fabs(x);
  // The pieces meet without a jump: the kernel is 1 at 0, and both pieces give 0 at distance 1.
  // Between 1 and 2 it dips below zero, for example -0.0625 at 1.5, which is why resampled values
  // can leave the range 0 to 255.
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

// For each output position, the first input index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<double>> weights;
};
// Works out which input samples each output sample along one axis draws on. Shrinking widens the
// kernel by the ratio so that no input is skipped; enlarging keeps its natural width. For 64 to 32
// the ratio is 2 and the support 4, so output 0 has its centre at 1, spans -3 to 5, and after the
// cut at the edge uses inputs 0 to 4.
Taps taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double ratio = double(src) / double(dst);
  const double spread = std::max(ratio, 1.0);
  const double support = 2.0 * spread;
  for (std::uint32_t x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(center - support));
    auto right = static_cast<std::int64_t>(std::ceil(center + support));
    left = std::max<std::int64_t>(left, 0);
    right = std::min<std::int64_t>(right, src);
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t j = left; j < right; ++j) {
      double v = catmull_rom((double(j) + 0.5 - center) / spread);
      w.push_back(v);
      sum += v;
    }
    // Near an edge part of the kernel is cut off. Dividing by the sum makes the weights add up to
    // 1 again, so a flat colour stays flat right up to the border.
    if (sum != 0) {
      for (double& v : w) v /= sum;
    }
    t.first.push_back(static_cast<std::uint32_t>(left));
    t.weights.push_back(std::move(w));
  }
  return t;
}

// Rounds first, then clamps, since the filter can overshoot: -3.2 becomes 0 and 260.7 becomes 255
// instead of wrapping when narrowed to a byte.
std::uint8_t to_u8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

webview_shell::http::Response build_asset_response(webview_shell::http::Body body, AssetKind kind) {
  webview_shell::http::Response r;
  r.status = 200;
  r.headers.insert("Content-Type", std::string(mime(kind)));
  r.body = std::move(body);
  return r;
}

// The name must be a built-in one, because the lookup result is dereferenced unchecked. The
// callers either test it first or pass "template".
webview_shell::http::Response builtin_response(std::string_view name) {
  return build_asset_response(webview_shell::http::Body::from_static(*builtin_asset(name)), AssetKind::Png);
}

// ---------------------------------------------------------------------------------------------
// The asset cache: by path, each entry kept ASSET_TTL from its insertion.

struct CacheEntry {
  Asset asset;
  base::Instant inserted;
};

base::ShardedMap<std::string, CacheEntry>& ASSET_CACHE() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& cache = *new base::ShardedMap<std::string, CacheEntry>();
  return cache;
}

std::optional<Asset> cache_get(const std::string& key) {
  auto entry = ASSET_CACHE().get(key);
  if (!entry) return std::nullopt;
  // An entry exactly ASSET_TTL old already counts as expired: a hit at 119 seconds, a miss at 120.
  // It stays in the map until a later insertion sweeps it out, and a read does not renew it.
  if (base::now() - entry->inserted >= ASSET_TTL) return std::nullopt;
  return entry->asset;
}

// Sweeps out expired entries before storing the new one, so icons that are no longer asked for do
// not pile up as long as insertions continue. The keys are gathered first and removed after the
// walk, so the map is not changed while it is being visited.
void cache_insert(std::string key, Asset asset) {
  const base::Instant now = base::now();
  auto& cache = ASSET_CACHE();
  std::vector<std::string> expired;
  cache.for_each([&](const std::string& k, const CacheEntry& e) {
    if (now - e.inserted >= ASSET_TTL) expired.push_back(k);
  });
  for (const auto& k : expired) {
    // Looks at the entry again, as another thread may have stored a fresh one under the same key
    // since the walk.
    if (auto e = cache.get(k); e && now - e->inserted >= ASSET_TTL) cache.remove(k);
  }
  cache.insert(std::move(key), CacheEntry{std::move(asset), now});
}

// Does the blocking work of process_asset, which has already decided as_is from the extension.
// With as_is the bytes are labelled Svg whatever they contain; otherwise the result is a PNG, even
// if the source was one of the right size.
std::expected<Asset, base::Error> render(const std::filesystem::path& path, bool as_is) {
  auto bytes = base::file::read_file(path);
  if (!bytes) return std::unexpected(base::Error::from(bytes.error()));
  if (as_is) {
    return Asset{std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end()), AssetKind::Svg};
  }
  auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto image = decode_image(span, resource::extension(path).value_or(""));
  if (!image) return std::unexpected(std::move(image.error()));
  auto [w, h] = fit_within_32(image->width, image->height);
  // Resampling is skipped if the size already fits, which keeps the pixels of a 32 x 32 image
  // exact. Smaller images are enlarged, so 16 x 16 does go through the filter.
  if (w != image->width || h != image->height) *image = resize_catmull_rom(*image, w, h);
  auto png = encode_png(*image);
  if (!png) return std::unexpected(std::move(png.error()));
  return Asset{std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)), AssetKind::Png};
}

std::mutex& lookup_mutex() {
  static std::mutex m;
  return m;
}
icons::IconLookup& installed_lookup() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& lookup = *new icons::IconLookup();
  return lookup;
}

// Uses the installed lookup if there is one, else the platform's. The function is copied under the
// lock and called after its release, so the mutex is not held across a suspension. The copy stays
// in this coroutine's frame until the awaited call ends, which a lambda coroutine needs because it
// reads its captures through the function object.
base::awaitable<std::optional<Asset>> icon_lookup(AssetSpecifier specifier) {
  icons::IconLookup lookup;
  {
    std::lock_guard lock(lookup_mutex());
    lookup = installed_lookup();
  }
  if (lookup) {
    auto op = lookup(std::move(specifier));
    co_return co_await std::move(op);
  }
  auto op = platform::PlatformState::icon_lookup(std::move(specifier));
  co_return co_await std::move(op);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Assets

std::string AssetSpecifier::to_string() const {
  if (const auto* named = std::get_if<Named>(&value)) return "Named(" + base::debug_string(named->name) + ")";
  return "PathBased(" + base::debug_string(std::get<PathBased>(value).path.string()) + ")";
}

std::string_view mime(AssetKind kind) { return kind == AssetKind::Svg ? "image/svg+xml" : "image/png"; }

std::optional<std::span<const std::uint8_t>> builtin_asset(std::string_view name) {
  const auto& table = builtins();
  // Bisection finds the first name not less than the one sought, so equality must still be
  // checked. The comparison is by bytes and case-sensitive: "Template" is not found.
  auto it = std::lower_bound(table.begin(), table.end(), name, [](const Builtin& b, std::string_view n) { return b.name < n; });
  if (it == table.end() || it->name != name) return std::nullopt;
  return it->bytes;
}

std::span<const std::string_view> builtin_asset_names() {
  // Built once from the sorted table. The views point at string literals, so the returned span and
  // its names stay valid for the life of the process.
  static const std::array<std::string_view, 19> names = [] {
    std::array<std::string_view, 19> n;
    std::transform(builtins().begin(), builtins().end(), n.begin(), [](const Builtin& b) { return b.name; });
    return n;
  }();
  return names;
}

// The extension alone selects the loader; the content is not sniffed, so a JPEG passed as "png"
// fails. The result always has four channels, with an opaque alpha added if the image had none.
std::expected<Rgba, base::Error> decode_image(std::span<const std::uint8_t> bytes, std::string_view extension) {
  auto format = format_for_extension(extension);
  if (!format) return std::unexpected(base::Error("The image format could not be determined"));
  GErrorText err;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format->c_str(), &err.error);
  if (!loader) return std::unexpected(base::Error(err.text("no image loader")));
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err.error);
  // A loader must be closed before it is released, even after a failed write, so the close stands
  // first in the condition. After a failed write it gets no error slot, because that already holds
  // the write's error and a GError must not be set twice.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err.error : nullptr) && ok;
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader keeps ownership of decoded, while gdk_pixbuf_add_alpha returns a new pixbuf. That
  // lets the loader go before the pixels are read.
  GdkPixbuf* rgba = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  if (!rgba) return std::unexpected(base::Error(err.text("the image could not be decoded")));
  Rgba out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Rows in the pixbuf may be padded, so they are stride bytes apart, while the output is packed
    // at width * 4. Copying the block in one piece would shift the rows.
    std::copy_n(pixels + std::size_t(y) * stride, std::size_t{out.width} * 4, out.pixels.data() + std::size_t{y} * out.width * 4);
  }
  g_object_unref(rgba);
  return out;
}

std::expected<std::vector<std::uint8_t>, base::Error> encode_png(const Rgba& image) {
  // The size check keeps the encoder from reading past the vector: a 2 x 2 image must bring
  // exactly 16 bytes.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected(base::Error("The image is empty or its size does not match its pixels"));
  }
  // The pixbuf borrows the pixels without copying them, and the null destroy function leaves them
  // with image. It must therefore be released while image is still alive, as happens right after
  // saving.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorText err;
  bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &err.error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) return std::unexpected(base::Error(err.text("the image could not be encoded")));
  std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

std::pair<std::uint32_t, std::uint32_t> fit_within_32(std::uint32_t width, std::uint32_t height) {
  if (width == 32 && height == 32) return {32, 32};
  // The smaller ratio wins, so the longer side becomes 32. For 48 x 20 it is 32/48, giving 32 and
  // 13.33, rounded to 13. For 100 x 1 the height comes to 0.32, rounds to 0 and is raised to 1.
  const double ratio = std::min(32.0 / width, 32.0 / height);
  auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * ratio))); };
  return {side(width), side(height)};
}

// Filters along the rows, then along the columns, which costs far fewer multiplications than a
// two-dimensional kernel. Values stay unrounded doubles between the passes, so rounding and
// clamping happen once, at the end.
Rgba resize_catmull_rom(const Rgba& image, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t sw = image.width, sh = image.height;
  // Premultiplied floats, so that transparent pixels lend no colour.
  std::vector<double> src(std::size_t{sw} * sh * 4);
  for (std::size_t i = 0; i < std::size_t{sw} * sh; ++i) {
    const double a = image.pixels[i * 4 + 3] / 255.0;
    // A colour of 200 at alpha 51 enters as 40, a fifth of its weight, while the alpha channel
    // itself stays on the scale 0 to 255.
    for (int c = 0; c < 3; ++c) src[i * 4 + c] = image.pixels[i * 4 + c] * a;
    src[i * 4 + 3] = image.pixels[i * 4 + 3];
  }
  // Horizontal pass: sw x sh -> width x sh.
  const Taps hx = taps(sw, width);
  std::vector<double> mid(std::size_t{width} * sh * 4, 0.0);
  for (std::uint32_t y = 0; y < sh; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      double* out = &mid[(std::size_t{y} * width + x) * 4];
      const auto& w = hx.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k) {
        const double* in = &src[(std::size_t{y} * sw + hx.first[x] + k) * 4];
        for (int c = 0; c < 4; ++c) out[c] += w[k] * in[c];
      }
    }
  }
  // Vertical pass: width x sh -> width x height.
  const Taps vy = taps(sh, height);
  Rgba out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& w = vy.weights[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < w.size(); ++k) {
        const double* in = &mid[(std::size_t{vy.first[y] + static_cast<std::uint32_t>(k)} * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * in[c];
      }
      std::uint8_t* px = &out.pixels[(std::size_t{y} * width + x) * 4];
      const double alpha = std::clamp(acc[3], 0.0, 255.0);
      px[3] = to_u8(alpha);
      // Undoes the premultiplication: a sum of 40 at alpha 51 gives 40 / 0.2 = 200 again. Where
      // alpha is 0 there is no colour to recover, and the test avoids a division by zero.
      for (int c = 0; c < 3; ++c) px[c] = alpha > 0 ? to_u8(acc[c] / (alpha / 255.0)) : 0;
    }
  }
  return out;
}

base::awaitable<std::expected<Asset, base::Error>> process_asset(std::filesystem::path path) {
  // The key is the path as spelled, so two spellings of one file get separate entries. The file's
  // modification time plays no part: a changed file is noticed once its entry expires.
  const std::string key = path.native();
  if (auto hit = cache_get(key)) {
    KIV_TRACE("icon cache hit");
    co_return std::move(*hit);
  }
  KIV_TRACE({{"path", base::debug_string(key)}}, "cache miss processing asset");
  auto extension = resource::extension(path);
  // Without a readable extension no loader can be chosen, so the file passes through unchanged,
  // like an SVG.
  bool as_is = !extension || !base::utf8::is_valid(*extension);
  if (!as_is) {
    std::string lower = *extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    as_is = lower == "svg";
  }
  auto job = [path, as_is] { return render(path, as_is); };
  // Reading and scaling can take a while, so they run on a blocking thread. The job holds its own
  // copy of the path. Two callers that miss at the same time both render.
  auto rendering = base::spawn_blocking(std::move(job));
  auto rendered = co_await std::move(rendering);
  // Failures are not stored, so the next request tries the file again.
  if (rendered) cache_insert(key, *rendered);
  co_return rendered;
}

void clear_asset_cache() { ASSET_CACHE().clear(); }

// ---------------------------------------------------------------------------------------------
// The scheme

namespace icons {

// An empty function brings the platform's lookup back. Calls already under way keep the function
// they copied.
void set_icon_lookup_for_tests(IconLookup lookup) {
  std::lock_guard lock(lookup_mutex());
  installed_lookup() = std::move(lookup);
}

base::awaitable<webview_shell::http::Response> cached_asset_response(AssetSpecifier specifier,
                                                                     std::optional<std::string> fallback) {
  KIV_TRACE({{"asset", specifier.to_string()}}, "building response for asset");
  if (const auto* named = std::get_if<AssetSpecifier::Named>(&specifier.value)) {
    // Built-in names win over the icon theme. Specifiers with a path skip this step and go
    // straight to the lookup.
    if (builtin_asset(named->name)) co_return builtin_response(named->name);
  }
  auto op = icon_lookup(std::move(specifier));
  std::optional<Asset> found = co_await std::move(op);
  if (found && found->bytes) {
    // The asset's bytes are shared and may also sit in the cache, so the response gets its own
    // copy.
    co_return build_asset_response(webview_shell::http::Body(std::vector<std::uint8_t>(*found->bytes)), found->kind);
  }
  if (fallback && builtin_asset(*fallback)) co_return builtin_response(*fallback);
  co_return builtin_response("template");
}

namespace {

// Multiplies the tile's colours by the requested one and leaves alpha alone. With ff8000 a white
// pixel becomes 254, 127, 0. A missing or invalid colour leaves the pixels as they are, and if
// decoding or encoding fails the stored tile is served.
webview_shell::http::Response recoloured_template(const std::map<std::string, std::string>& query) {
  auto image = decode_image(*builtin_asset("template"), "png");
  if (!image) return builtin_response("template");
  if (auto color = query.find("color"); color != query.end()) {
    if (auto rgb = util::parse_hex_rgb(color->second)) {
      for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        image->pixels[i] = scale_u8(image->pixels[i], rgb->r);
        image->pixels[i + 1] = scale_u8(image->pixels[i + 1], rgb->g);
        image->pixels[i + 2] = scale_u8(image->pixels[i + 2], rgb->b);
      }
    }
  }
  auto png = encode_png(*image);
  if (!png) return builtin_response("template");
  return build_asset_response(webview_shell::http::Body(std::move(*png)), AssetKind::Png);
}

}  // namespace

base::awaitable<Response> handle(kiv_os_shim::ContextArc, webview_shell::http::Request request, webview::WindowId) {
  KIV_DEBUG({{"uri", request.uri}}, "Kiv protocol request");
  auto url = base::Url::parse(request.uri);
  if (!url) co_return std::unexpected(base::Error::from(url.error()));
  std::string host;
  // A bracketed IPv6 host is treated like a missing one and so ends at the blank tile.
  if (url->host() && !url->host()->starts_with('[')) host = *url->host();
  const auto query = base::form_urlencoded::last_values(url->query().value_or(""));

  if (host == "template") co_return recoloured_template(query);

  if (host == "asset" || host == "icon") {
    auto name = query.find("asset");
    // "type" counts only if "asset" is absent. With neither, control falls through to the blank
    // tile at the end.
    if (name == query.end()) name = query.find("type");
    if (name != query.end()) {
      auto op = cached_asset_response(AssetSpecifier{AssetSpecifier::Named{name->second}}, std::nullopt);
      co_return co_await std::move(op);
    }
  } else if (host == "path") {
    std::string decoded = base::percent_decode(url->path());
    // The path is decoded before it is checked, since escapes can produce invalid UTF-8: %FF
    // yields an error, not an image.
    if (auto valid = base::utf8::validate(decoded); !valid) {
      auto error = base::Error::from(valid.error());
      KIV_WARN({{"err", error.message()}}, "Failed to decode kiv url");
      co_return std::unexpected(std::move(error));
    }
    std::filesystem::path path(decoded);
    // Asking for the file type can block on a slow disk, so it runs off the coroutine's thread
    // with its own copy of the path. The error code is returned along with the type, so nothing is
    // thrown.
    auto stat = [path] {
      std::error_code ec;
      auto status = std::filesystem::status(path, ec);
      return std::pair(status.type(), ec);
    };
    auto querying = base::spawn_blocking(std::move(stat));
    auto [type, ec] = co_await std::move(querying);
    std::optional<std::string> fallback;
    if (ec) {
      KIV_WARN({{"path_str", decoded}, {"err", base::IoError::from_error_code(ec).message()}}, "Failed to stat path");
      // With no file to inspect, a trailing slash is the one hint that a folder was meant.
      fallback = decoded.ends_with('/') ? "folder" : "file";
    } else if (type == std::filesystem::file_type::directory) {
      fallback = "folder";
    } else if (type == std::filesystem::file_type::regular) {
      fallback = "file";
    } else {
      // Pipes, sockets and devices get no fallback, so they show the blank tile unless the lookup
      // has an icon for them.
      KIV_WARN({{"path_str", decoded}}, "Unknown file type");
    }
    auto op = cached_asset_response(AssetSpecifier{AssetSpecifier::PathBased{std::move(path)}}, std::move(fallback));
    co_return co_await std::move(op);
  }
  auto op = cached_asset_response(AssetSpecifier{AssetSpecifier::Named{"template"}}, std::nullopt);
  co_return co_await std::move(op);
}

}  // namespace icons
}  // namespace kiv_desktop::protocol
