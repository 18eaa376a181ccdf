#pragma once
// A reader of zip archives (single disk, stored and deflated entries, ZIP64 sizes), blocking, for
// the blocking pool. The central directory is read once at open; each entry's data is streamed
// through a fixed buffer and checked against its stored CRC-32 and size.
//
//   auto archive = dbus::zip::Archive::read(std::move(fd));  // ZipError when not a usable zip
//   for (std::size_t i = 0; i < archive->len(); ++i) {
//     auto name = archive->name(i);                         // UTF-8 text or ZipError
//     auto data = archive->open_entry(i);                   // ZipError on a bad local header
//     while (auto n = data->read(buf)) { if (!*n) break; ... }   // IoError on bad data
//   }

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/file.hpp"

namespace dbus::zip {

class ZipError {
 public:
  enum class Kind {
    // "unable to locate the end of central directory record", or another malformed directory.
    InvalidArchive,
    // "feature not supported: '<feature>'"
    Unsupported,
    // "compression not supported: <method>"
    UnsupportedCompression,
    // "an upstream reader returned an error: <io error>"
    Io,
    // "attempted to convert non-UTF8 bytes to a string/str"
    NonUtf8Name,
    // "Encountered an unexpected header (actual: 0x.., expected: 0x4034b50)."
    UnexpectedHeader,
  };

  static ZipError invalid_archive(std::string detail) { return ZipError(Kind::InvalidArchive, std::move(detail)); }
  static ZipError unsupported(std::string feature) { return ZipError(Kind::Unsupported, std::move(feature)); }
  static ZipError unsupported_compression(std::uint16_t method) {
    return ZipError(Kind::UnsupportedCompression, std::to_string(method));
  }
  static ZipError io(base::IoError e);
  static ZipError non_utf8_name() { return ZipError(Kind::NonUtf8Name, {}); }
  static ZipError unexpected_header(std::uint32_t actual, std::uint32_t expected);

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  ZipError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// One central-directory record.
struct Entry {
  std::string raw_name;  // the stored name bytes
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};

class EntryReader;

class Archive {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  // Reads the central directory of the archive open at `fd`.
  static std::expected<Archive, ZipError> read(base::OwnedFd fd);

  std::size_t len() const { return entries_.size(); }
  const Entry& entry(std::size_t i) const { return entries_[i]; }
  // The entry's name as UTF-8 text.
  std::expected<std::string, ZipError> name(std::size_t i) const;
  // A reader of the entry's decompressed data, after the local header's signature is checked.
  std::expected<EntryReader, ZipError> open_entry(std::size_t i) const;

 private:
  Archive(std::shared_ptr<base::OwnedFd> fd, std::vector<Entry> entries)
      : fd_(std::move(fd)), entries_(std::move(entries)) {}
  std::shared_ptr<base::OwnedFd> fd_;
  std::vector<Entry> entries_;
};

// The decompressed data of one entry. Reads fail with an IoError when the data cannot be read
// or inflated, or when, at its end, its CRC-32 or size differ from the central directory's.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();
  // Fills `out` with the next bytes; 0 at the end.
  std::expected<std::size_t, base::IoError> read(std::span<char> out);

 private:
  friend class Archive;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dbus::zip

BASE_FMT_DISPLAY(dbus::zip::ZipError);
