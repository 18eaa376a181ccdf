/*
 * Creates the hostile paths on the calling thread while a background thread releases readers stuck
 * on a FIFO. make() records each FIFO with a due time in a list that the watcher polls, and a
 * mutex guards that list. The watcher runs from construction until the destructor stops and joins
 * it.
 */
#include "test_support/hostile_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

namespace fsys = std::filesystem;

HostileFiles::HostileFiles(std::uint64_t cap, std::chrono::milliseconds unblock_after)
    : cap_(cap), unblock_after_(unblock_after), watcher_([this] { watch(); }) {}

HostileFiles::~HostileFiles() {
  stop_ = true;
  watcher_.join();
}

void HostileFiles::make(Hostile kind, const fsys::path& path) {
  fsys::create_directories(path.parent_path());
  fsys::remove_all(path);
  {
    // The old entry goes before anything new is made here, so the watcher never opens a
    // replacement, such as the sparse file, as if it were the earlier FIFO.
    std::lock_guard lock(mutex_);
    std::erase_if(fifos_, [&](const auto& f) { return f.first == path; });
  }
  switch (kind) {
    case Hostile::DevZero:
      fsys::create_symlink("/dev/zero", path);
      return;
    case Hostile::Fifo: {
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
      std::lock_guard lock(mutex_);
      fifos_.emplace_back(path, std::chrono::steady_clock::now() + unblock_after_);
      return;
    }
    case Hostile::OverCap: {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // Setting the length writes no data: a cap of 1000 gives a 1001-byte file that takes up
      // almost no disk.
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(cap_ + 1)) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot make a sparse file: " + path.string());
      }
      ::close(fd);
      return;
    }
    case Hostile::Directory:
      fsys::create_directories(path);
      return;
  }
}

std::string_view HostileFiles::name(Hostile kind) {
  switch (kind) {
    case Hostile::DevZero: return "a link to /dev/zero";
    case Hostile::Fifo: return "a FIFO";
    case Hostile::OverCap: return "a file one byte over the cap";
    case Hostile::Directory: return "a directory";
  }
  return "?";
}

std::string HostileFiles::reason(Hostile kind) const {
  switch (kind) {
    case Hostile::DevZero:
    case Hostile::Fifo: return "not a regular file";
    case Hostile::OverCap: return "larger than " + std::to_string(cap_) + " bytes";
    case Hostile::Directory: return "Is a directory";
  }
  return "?";
}

void HostileFiles::watch() {
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [path, due] : fifos_) {
      // Entries stay listed once due, so with the default three seconds a reader that blocks at
      // second five is released at the next poll, about 20 ms later.
      if (now < due) continue;
      // Succeeds only while a reader has the FIFO open (or is blocked opening it): closing at
      // once gives that reader the end of the file.
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
}

}  // namespace test_support
