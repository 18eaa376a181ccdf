#include "kiv_desktop/protocol/resource.hpp"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <system_error>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "kiv_desktop/protocol/util.hpp"
#include "kiv_os_shim/fs.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_desktop::protocol::resource {

constexpr std::string_view log_target = "kiv_desktop::protocol::resource";

namespace fsys = std::filesystem;

namespace {

bool is_within(const fsys::path& target, const fsys::path& folder) {
  auto t = target.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++t) {
    if (f->empty()) continue;  // a trailing separator
    if (t == target.end() || *t != *f) return false;
  }
  return true;
}

struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// The common formats, first match wins.
constexpr std::array<Signature, 30> SIGNATURES{{
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "\xff\xd8\xff"sv, "image/jpeg"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {8, "WEBP"sv, "image/webp"},
    {0, "BM"sv, "image/bmp"},
    {0, "\x00\x00\x01\x00"sv, "image/x-icon"},
    {0, "II*\x00"sv, "image/tiff"},
    {0, "MM\x00*"sv, "image/tiff"},
    {0, "%PDF-"sv, "application/pdf"},
    {0, "PK\x03\x04"sv, "application/zip"},
    {0, "\x1f\x8b"sv, "application/gzip"},
    {0, "BZh"sv, "application/x-bzip2"},
    {0, "\xfd" "7zXZ\x00"sv, "application/x-xz"},
    {0, "\x28\xb5\x2f\xfd"sv, "application/zstd"},
    {0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    {0, "Rar!\x1a\x07"sv, "application/vnd.rar"},
    {257, "ustar"sv, "application/x-tar"},
    {0, "\x7f" "ELF"sv, "application/x-executable"},
    {0, "\x00" "asm"sv, "application/wasm"},
    {0, "wOFF"sv, "font/woff"},
    {0, "wOF2"sv, "font/woff2"},
    {0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    {0, "OTTO"sv, "font/otf"},
    {0, "ID3"sv, "audio/mpeg"},
    {0, "OggS"sv, "audio/ogg"},
    {0, "fLaC"sv, "audio/x-flac"},
    {8, "WAVE"sv, "audio/x-wav"},
    {4, "ftyp"sv, "video/mp4"},
    {0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
}};

}  // namespace

UriParts split_uri(std::string_view uri) {
  UriParts out;
  auto end = uri.find_first_of("?#");
  if (end != std::string_view::npos) uri = uri.substr(0, end);
  auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) {
    out.path = std::string(uri);
    return out;
  }
  auto rest = uri.substr(scheme + 3);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  if (!authority.empty()) out.host = std::string(authority);
  return out;
}

std::optional<std::string> extension(const fsys::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string_view> sniff_media_type(std::span<const std::uint8_t> bytes) {
  for (const auto& s : SIGNATURES) {
    if (bytes.size() < s.offset + s.magic.size()) continue;
    if (std::memcmp(bytes.data() + s.offset, s.magic.data(), s.magic.size()) == 0) {
      // RIFF containers name their kind at offset 8.
      if ((s.type == "image/webp" || s.type == "audio/x-wav") && std::memcmp(bytes.data(), "RIFF", 4) != 0) continue;
      return s.type;
    }
  }
  return std::nullopt;
}

std::string content_type(const fsys::path& path, std::span<const std::uint8_t> bytes) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {"js", "application/javascript; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain"},
      {"text", "text/plain"},
  };
  if (auto ext = extension(path); ext && base::utf8::is_valid(*ext)) {
    for (const auto& [e, type] : TYPES) {
      if (*ext == e) return std::string(type);
    }
  }
  return std::string(sniff_media_type(bytes).value_or("application/octet-stream"));
}

base::awaitable<Response> serve(const fsys::path& folder, std::string_view host, std::string_view path) {
  if (host != "localhost") co_return util::res_400();
  // The folder as the file system names it, so that a link in the install path does not put
  // every file outside it.
  std::error_code ec;
  fsys::path root = fsys::canonical(folder, ec);
  if (ec) root = folder;
  const fsys::path index = root / "index.html";

  std::string_view rel = path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  fsys::path target = rel.empty() ? folder : folder / fsys::path(rel);

  fsys::path resolved = fsys::canonical(target, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) co_return util::res_500(base::IoError::from_error_code(ec));
    if (extension(target)) co_return util::res_404();
    resolved = index;
  }
  if (!is_within(resolved, root)) co_return util::res_400();

  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) resolved /= "index.html";
  } else if (errno == ENOENT) {
    if (extension(resolved)) co_return util::res_404();
    resolved = index;
  } else {
    co_return util::res_500(base::IoError::last_os_error());
  }

  KIV_INFO("serving resource: {}", resolved.string());
  auto bytes = kiv_os_shim::fs::read_host_file(resolved);
  if (!bytes) {
    if (bytes.error().raw_os_error() == ENOENT) co_return util::res_404();
    co_return util::res_500(bytes.error());
  }
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  webview_shell::http::Response r;
  r.headers.insert("Content-Type", content_type(resolved, data));
  r.body = webview_shell::http::Body(std::vector<std::uint8_t>(data.begin(), data.end()));
  co_return r;
}

template <class Pages>
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId) {
  auto resources = kiv_util::directories::resources_path_ctx(*ctx);
  if (!resources) co_return std::unexpected(base::Error::from(resources.error()));
  auto parts = split_uri(request.uri);
  co_return co_await serve(*resources / Pages::FOLDER, parts.host.value_or(""), parts.path);
}

template base::awaitable<Response> handle<Dashboard>(kiv_os_shim::ContextArc, webview_shell::http::Request,
                                                     webview::WindowId);
template base::awaitable<Response> handle<Autocomplete>(kiv_os_shim::ContextArc, webview_shell::http::Request,
                                                        webview::WindowId);

}  // namespace kiv_desktop::protocol::resource
