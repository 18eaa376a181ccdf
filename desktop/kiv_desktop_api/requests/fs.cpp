#include "kiv_desktop_api/requests/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "kiv_desktop_api/util.hpp"

namespace kiv_desktop_api::requests::fs {

namespace {

using base::IoError;
template <class T>
using IoResult = std::expected<T, IoError>;

RequestResult fail(std::string message) { return std::unexpected(Error::custom(std::move(message))); }
RequestResult no_path() { return fail("No path provided"); }

// The bytes of a write or append, none when the request carries neither kind.
template <class Req>
std::optional<std::string> data_of(Req& request) {
  if (request.has_text()) return std::move(*request.mutable_text());
  if (request.has_binary()) return std::move(*request.mutable_binary());
  return std::nullopt;
}

IoResult<void> append_bytes(const std::filesystem::path& path, std::string_view data, bool& opened) {
  auto fd = base::file::open(path, O_WRONLY | O_APPEND | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  opened = true;
  return base::file::write_all(fd->get(), data);
}

struct Listing {
  std::vector<std::string> names;
  std::optional<IoError> open_error;
  std::optional<IoError> entry_error;
};

Listing list_directory(const std::filesystem::path& path) {
  Listing out;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    out.open_error = IoError::last_os_error();
    return out;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        out.entry_error = IoError::last_os_error();
        out.names.clear();
      }
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.names.push_back(base::utf8::lossy(name));
  }
  ::closedir(dir);
  return out;
}

IoResult<std::string> canonical_text(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(IoError::last_os_error());
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

base::awaitable<RequestResult> read_file(::kiv::ReadFileRequest request, const kiv_os_shim::Context& ctx) {
  if (!request.has_path()) co_return no_path();
  auto path = util::resolve_filepath(request.path(), ctx.env());
  auto bytes = co_await ctx.fs().read_regular(path, READ_LIMIT);
  if (bytes && !request.is_binary_file() && !base::utf8::is_valid(*bytes)) {
    bytes = std::unexpected(IoError::custom(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  if (!bytes) co_return fail("Failed reading file at " + path.string() + ": " + bytes.error().message());
  ::kiv::ServerOriginatedMessage reply;
  if (request.is_binary_file()) {
    reply.mutable_read_file_response()->set_data(std::move(*bytes));
  } else {
    reply.mutable_read_file_response()->set_text(std::move(*bytes));
  }
  co_return reply;
}

base::awaitable<RequestResult> write_file(::kiv::WriteFileRequest request, const kiv_os_shim::Context& ctx) {
  if (!request.has_path()) co_return no_path();
  auto path = util::resolve_filepath(request.path(), ctx.env());
  auto data = data_of(request);
  if (!data) co_return fail("No data provided");
  auto written = co_await ctx.fs().write(path, std::move(*data));
  if (!written) co_return fail("Failed writing to file at " + path.string() + ": " + written.error().message());
  co_return RequestResultImpl::success();
}

base::awaitable<RequestResult> append_to_file(::kiv::AppendToFileRequest request, const kiv_os_shim::env::Env& env) {
  if (!request.has_path()) co_return no_path();
  auto path = util::resolve_filepath(request.path(), env);
  auto data = data_of(request);
  bool opened = false;
  auto job = [&] { return append_bytes(path, data ? std::string_view(*data) : std::string_view(), opened); };
  auto appended = co_await base::spawn_blocking(job);
  if (!appended && !opened) co_return fail("Failed opening file at " + path.string() + ": " + appended.error().message());
  // The file is opened before the data is looked at.
  if (!data) co_return fail("No data provided");
  if (!appended) co_return fail("Failed writing to file at " + path.string() + ": " + appended.error().message());
  co_return RequestResultImpl::success();
}

base::awaitable<RequestResult> contents_of_directory(::kiv::ContentsOfDirectoryRequest request,
                                                     const kiv_os_shim::env::Env& env) {
  if (!request.has_directory()) co_return no_path();
  auto path = util::resolve_filepath(request.directory(), env);
  auto job = [&] { return list_directory(path); };
  auto listing = co_await base::spawn_blocking(job);
  if (listing.open_error) {
    co_return fail("Failed listing directory in " + path.string() + ": " + listing.open_error->message());
  }
  if (listing.entry_error) {
    co_return fail("Failed listing directory entries in " + path.string() + ": " + listing.entry_error->message());
  }
  ::kiv::ServerOriginatedMessage reply;
  auto* response = reply.mutable_contents_of_directory_response();
  for (auto& name : listing.names) response->add_file_names(std::move(name));
  co_return reply;
}

base::awaitable<RequestResult> destination_of_symbolic_link(::kiv::DestinationOfSymbolicLinkRequest request,
                                                            const kiv_os_shim::env::Env& env) {
  if (!request.has_path()) co_return no_path();
  auto path = util::resolve_filepath(request.path(), env);
  auto job = [&] { return canonical_text(path); };
  auto target = co_await base::spawn_blocking(job);
  if (!target) co_return fail("Failed resolving symlink at " + path.string() + ": " + target.error().message());
  if (!base::utf8::is_valid(*target)) {
    co_return fail("Path is not Utf8: PathBuf contains invalid UTF-8: " + base::utf8::lossy(*target));
  }
  ::kiv::ServerOriginatedMessage reply;
  *reply.mutable_destination_of_symbolic_link_response()->mutable_destination() = util::build_filepath(*target);
  co_return reply;
}

base::awaitable<RequestResult> create_directory_request(::kiv::CreateDirectoryRequest request,
                                                        const kiv_os_shim::Context& ctx) {
  if (!request.has_path()) co_return no_path();
  auto path = util::resolve_filepath(request.path(), ctx.env());
  kiv_os_shim::fs::IoResult<void> created;
  if (request.recursive()) {
    created = co_await ctx.fs().create_dir_all(path);
  } else {
    created = co_await ctx.fs().create_dir(path);
  }
  if (!created) co_return fail("Failed to create dir: " + created.error().message());
  co_return RequestResultImpl::success();
}

}  // namespace kiv_desktop_api::requests::fs
