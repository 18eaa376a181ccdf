#pragma once
// The file system: the host's, re-rooted under a directory (chroot), with one directory
// redirected into another (redirect), or an in-memory map. The desktop's OS shim and the service
// SDK both reach files through this one type.
//
// Every operation but `exists` and `chroot_path` is a coroutine; on the real and chrooted forms
// the host call runs on the runtime's blocking pool, so they may be awaited on a worker.
// File contents are byte strings held in std::string.
//
//   auto text = co_await ctx->fs().read_to_string("/etc/os-release");
//   auto fs = base::os::Fs::chroot(tmp);   // "/etc/x" is tmp/etc/x
//   auto mem = base::os::Fs::in_memory();  // read / read_to_string / write / replace only
//   auto home = base::os::Fs::redirect("/home/u", tmp);  // "/home/u/x" is tmp/x, "/etc/x" itself

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace base::os {

template <class T>
using IoResult = std::expected<T, base::IoError>;
template <class T>
using Task = boost::asio::awaitable<IoResult<T>>;

struct DirEntry {
  // The entry's path as the host sees it (under the root for a chrooted file system).
  std::filesystem::path path;
  // The type of the entry itself (a symbolic link is not followed).
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
  std::filesystem::path file_name() const { return path.filename(); }
};

// Maps `path` under `root`: strips every leading copy of the root's bytes, then every leading
// "/", and joins the rest onto the root. "/etc/hosts" -> root/etc/hosts, root + "/etc/hosts" ->
// root/etc/hosts, "a/b" -> root/a/b.
std::filesystem::path append(const std::filesystem::path& root, const std::filesystem::path& path);

// Reads a whole host file on the calling thread (for synchronous code; coroutines use Fs).
IoResult<std::string> read_host_file(const std::filesystem::path& path);

class Fs {
 public:
  enum class Kind { Real, Chroot, Redirect, Memory };

  // The host file system.
  Fs() = default;
  static Fs real() { return Fs(); }
  // The host file system with every path mapped under `root`.
  static Fs chroot(std::filesystem::path root);
  // A map from path to contents. Only read, read_to_string, write, replace and chroot_path are
  // supported (create_dir and create_dir_all fail with "unimplemented"); any other operation
  // is a programming error that aborts with "unimplemented".
  static Fs in_memory();
  // The same map, with `hook` awaited before every read (outside the map's lock): a test's way
  // to count reads or hold one at a chosen point.
  using ReadHook = std::function<boost::asio::awaitable<void>(const std::filesystem::path&)>;
  static Fs in_memory(ReadHook hook);
  // The host file system, except that a path under `from` (compared by path components) is
  // taken under `to` instead: "/home/u/.nxr/config" is to/.nxr/config.
  static Fs redirect(std::filesystem::path from, std::filesystem::path to);

  Kind kind() const;
  // The root of a chrooted file system, else null.
  const std::filesystem::path* root() const;

  Task<std::string> read(std::filesystem::path path) const;
  Task<std::string> read_to_string(std::filesystem::path path) const;
  // The whole contents of a regular file (symbolic links followed), for paths that come from
  // outside: anything else (a FIFO, a device, a directory) is refused without blocking on it, and
  // so is a file of more than `limit` bytes, counted while reading.
  Task<std::string> read_regular(std::filesystem::path path, std::uint64_t limit) const;
  Task<void> write(std::filesystem::path path, std::string contents) const;
  // The same, creating a new file with `create_mode` (less the umask); a file that exists keeps
  // its mode. No directory is created.
  Task<void> write(std::filesystem::path path, std::string contents, std::uint32_t create_mode) const;
  // Replaces the file at `path` as one step: the contents go to a new file beside it (created
  // with `create_mode` less the umask, or given the mode of the file it replaces), are flushed to
  // disk, and the new file is renamed over `path`. A failure at any point leaves the old file as
  // it was and removes the new one. No directory is created. The contents may be a secret: the
  // copy taken here is overwritten with zeros when done.
  Task<void> replace(std::filesystem::path path, std::string contents, std::uint32_t create_mode) const;
  // The same for a file that holds a secret (a token, a client registration, credentials): the
  // new file, and the temporary one it is written to, are readable and writable by the owner
  // only (0600) whatever the file it replaces allowed and whatever the umask; a symbolic link at
  // `path` is replaced by the file, never followed.
  Task<void> replace_private(std::filesystem::path path, std::string contents) const;
  Task<void> create_dir(std::filesystem::path path) const;
  Task<void> create_dir_all(std::filesystem::path path) const;
  Task<void> remove_file(std::filesystem::path path) const;
  // A directory with everything below it, links not followed; what cannot be removed is passed
  // over and the rest goes, and the first error is returned (base::file::remove_dir_all).
  Task<void> remove_dir_all(std::filesystem::path path) const;
  Task<void> rename(std::filesystem::path from, std::filesystem::path to) const;
  // Copies contents and permission bits; returns the number of bytes copied. The source must be
  // a regular file (anything else is refused at once, a FIFO without a writer too), and not the
  // destination itself (the same path, or a link to it): that is refused before anything is
  // written.
  Task<std::uint64_t> copy(std::filesystem::path from, std::filesystem::path to) const;
  // Creates the symbolic link `link` pointing to `target`. Chrooted, an absolute target is mapped
  // under the root; a relative one stays as it is, relative to the link's directory.
  Task<void> symlink(std::filesystem::path target, std::filesystem::path link) const;
  // True when the path's own metadata can be read (also a dangling link), false when it is not
  // found, true on any other error.
  boost::asio::awaitable<bool> symlink_exists(std::filesystem::path path) const;
  // The type of the entry itself (a symbolic link is not followed): not_found when there is none
  // (ENOENT), unknown when its metadata cannot be read for another reason.
  boost::asio::awaitable<std::filesystem::file_type> symlink_type(std::filesystem::path path) const;
  // The link's target; chrooted, an absolute one is given under the root, a relative one as it
  // stands.
  Task<std::filesystem::path> read_link(std::filesystem::path path) const;
  Task<std::vector<DirEntry>> read_dir(std::filesystem::path path) const;
  Task<void> set_permissions(std::filesystem::path path, std::uint32_t mode) const;

  // Synchronous: the path's metadata can be read, following symbolic links.
  bool exists(const std::filesystem::path& path) const;
  // The path as this file system sees it: mapped under the root when chrooted, redirected when
  // under the redirected directory, else unchanged.
  std::filesystem::path chroot_path(const std::filesystem::path& path) const;

  // "Fs(Real)"; a fake shows its form, a map only its paths (contents may be secrets):
  // "Fs(Fake({"/a": "** redacted **"}))", "Fs(Fake(Redirect { from: "/h", to: "/t" }))",
  // "Fs(Chroot("/r"))".
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Task<void> replace_with(std::filesystem::path path, std::string contents, std::uint32_t create_mode,
                          bool keep_mode) const;

  struct Memory;
  struct Redirect {
    std::filesystem::path from;
    std::filesystem::path to;
  };
  std::shared_ptr<const std::filesystem::path> root_;
  std::shared_ptr<const Redirect> redirect_;
  std::shared_ptr<Memory> memory_;
};

}  // namespace base::os
