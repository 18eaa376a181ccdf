/*
 * Locates a zip's directory from the end of the file, loads its records, and streams single
 * entries with size and checksum checks. Archive::read calls find_end_record for the directory's
 * place and count, then walks the records and fixes up their ZIP64 fields. open_entry uses a
 * loaded record to find the data and builds an EntryReader, whose State does the reading and
 * inflating. The archive and its readers share one descriptor, which works because reads go
 * through pread and do not move a common file position.
 */
#include "dbus/zip.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace dbus::zip {

namespace {

// The signatures are written as u32 reads them, low byte first: 0x04034b50 is stored as the bytes
// 50 4b 03 04.
constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_OF_CENTRAL_DIRECTORY = 0x06054b50;
constexpr std::uint32_t ZIP64_END_OF_CENTRAL_DIRECTORY = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR = 0x07064b50;
// The size of the end record's fixed part. A comment follows it whose length is a 16-bit field,
// hence the limit below.
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t MAX_COMMENT = 0xffff;

// Assembled byte by byte, so neither the pointer's alignment nor the host's byte order matters.
// The bytes 50 4b give 0x4b50.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  // The bytes are widened to unsigned before the shift, since a top byte of 0x80 or more shifted
  // by 24 would not fit an int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Reads exactly `out.size()` bytes at `offset`; a short read is an UnexpectedEof.
std::expected<void, base::IoError> read_exact_at(int fd, std::span<unsigned char> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may return fewer bytes than asked for, so the loop continues from offset + done until
    // the span is full.
    auto n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(base::IoError::custom(base::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A directory read failure: a short file is a malformed directory, any other error the
// reader's own.
ZipError directory_read_error(base::IoError e) {
  if (e.kind() == base::IoErrorKind::UnexpectedEof) return ZipError::invalid_archive("Invalid central directory size or offset");
  return ZipError::io(std::move(e));
}

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

// Searches the tail of the file for the end record and, when its fields carry ZIP64 markers,
// follows the locator to the 64-bit record. The result is not yet checked against the file size;
// Archive::read does that.
std::expected<EndRecord, ZipError> find_end_record(int fd, std::uint64_t file_size) {
  if (file_size < EOCD_SIZE) return std::unexpected(ZipError::invalid_archive("unable to locate the end of central directory record"));
  // The record can start no earlier than 22 + 65535 = 65557 bytes before the end, so a larger file
  // is read from there and a smaller one whole.
  const std::uint64_t window = std::min<std::uint64_t>(file_size, EOCD_SIZE + MAX_COMMENT);
  std::vector<unsigned char> tail(window);
  if (auto r = read_exact_at(fd, tail, file_size - window); !r) return std::unexpected(ZipError::io(r.error()));
  // The last signature whose comment length reaches the end of the file exactly, else the last.
  std::optional<std::size_t> at;
  // Starts at the last place where 22 bytes still fit and counts down. Testing before the
  // decrement lets the unsigned index reach 0 without wrapping in the comparison.
  for (std::size_t i = window - EOCD_SIZE + 1; i-- > 0;) {
    if (u32(&tail[i]) != END_OF_CENTRAL_DIRECTORY) continue;
    // The comment length sits at offset 20 of the record. Without a comment a match at window - 22
    // gives window - 22 + 22 + 0 == window, so the search stops there.
    if (i + EOCD_SIZE + u16(&tail[i + 20]) == window) {
      at = i;
      break;
    }
    if (!at) at = i;
  }
  if (!at) return std::unexpected(ZipError::invalid_archive("unable to locate the end of central directory record"));
  const unsigned char* e = &tail[*at];
  const std::uint16_t disk = u16(e + 4), directory_disk = u16(e + 6);
  const std::uint16_t on_disk = u16(e + 8), total = u16(e + 10);
  EndRecord out{total, u32(e + 12), u32(e + 16)};
  // Converts the index in the tail to a file position. In a 70000-byte file the window starts at
  // 4443, and a match at index 65535 gives 69978.
  const std::uint64_t eocd_offset = file_size - window + *at;

  // A field filled with ones says that the real value may stand in the ZIP64 record.
  const bool zip64 = total == 0xffff || on_disk == 0xffff || out.directory_size == 0xffffffff ||
                     out.directory_offset == 0xffffffff;
  // The locator takes the 20 bytes just before the end record. If its signature is not there, the
  // values already read are kept as they are.
  if (zip64 && eocd_offset >= 20) {
    std::array<unsigned char, 20> locator{};
    if (auto r = read_exact_at(fd, locator, eocd_offset - 20); !r) return std::unexpected(ZipError::io(r.error()));
    if (u32(locator.data()) == ZIP64_LOCATOR) {
      if (u32(locator.data() + 16) != 1) return std::unexpected(ZipError::unsupported("Spanned/split files"));
      const std::uint64_t record_offset = u64(locator.data() + 8);
      std::array<unsigned char, 56> record{};
      if (auto r = read_exact_at(fd, record, record_offset); !r) return std::unexpected(directory_read_error(r.error()));
      if (u32(record.data()) != ZIP64_END_OF_CENTRAL_DIRECTORY) {
        return std::unexpected(ZipError::invalid_archive("Invalid zip64 end of central directory record"));
      }
      // Both disk numbers must be zero, and the entry count on this disk must equal the total, for
      // the archive to be on a single disk.
      if (u32(record.data() + 16) != 0 || u32(record.data() + 20) != 0 || u64(record.data() + 24) != u64(record.data() + 32)) {
        return std::unexpected(ZipError::unsupported("Spanned/split files"));
      }
      // These replace all three values, including those whose short field held no marker.
      out.entries = u64(record.data() + 32);
      out.directory_size = u64(record.data() + 40);
      out.directory_offset = u64(record.data() + 48);
      return out;
    }
  }
  // Reached only without a ZIP64 record, whose own disk fields are checked above instead.
  if (disk != 0 || directory_disk != 0 || on_disk != total) return std::unexpected(ZipError::unsupported("Spanned/split files"));
  return out;
}

// Reads the zip64 extended information of a central record: the fields that hold their
// 0xffffffff marker are taken from it, in their fixed order.
void apply_zip64_extra(Entry& entry, std::span<const unsigned char> extra, bool size_marked, bool compressed_marked,
                       bool offset_marked) {
  std::size_t at = 0;
  // The extra data is a run of fields, each with a 2-byte id, a 2-byte length and that many bytes.
  // A field that claims more than is left ends the walk.
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = u16(&extra[at]), len = u16(&extra[at + 2]);
    if (at + 4 + len > extra.size()) return;
    if (id == 0x0001) {
      std::size_t p = at + 4;
      const std::size_t end = p + len;
      // Takes the next 8 bytes and moves on. If the field is too short, the entry keeps its
      // 0xffffffff marker as the value.
      auto take = [&](std::uint64_t& field) {
        if (p + 8 <= end) {
          field = u64(&extra[p]);
          p += 8;
        }
      };
      // Unmarked values take no space in the field. With size and offset marked but not the
      // compressed size, bytes 0 to 7 are the size and bytes 8 to 15 the offset.
      if (size_marked) take(entry.size);
      if (compressed_marked) take(entry.compressed_size);
      if (offset_marked) take(entry.local_header_offset);
      return;
    }
    at += 4 + len;
  }
}

}  // namespace

// Keeps the text alone, so the IoError's kind cannot be recovered from a ZipError.
ZipError ZipError::io(base::IoError e) { return ZipError(Kind::Io, e.message()); }

ZipError ZipError::unexpected_header(std::uint32_t actual, std::uint32_t expected) {
  return ZipError(Kind::UnexpectedHeader, fmt::format("(actual: {:#x}, expected: {:#x})", actual, expected));
}

std::string ZipError::message() const {
  switch (kind_) {
    case Kind::InvalidArchive:
      return detail_;
    case Kind::Unsupported:
      return "feature not supported: '" + detail_ + "'";
    case Kind::UnsupportedCompression:
      return "compression not supported: " + detail_;
    case Kind::Io:
      return "an upstream reader returned an error: " + detail_;
    case Kind::NonUtf8Name:
      return "attempted to convert non-UTF8 bytes to a string/str";
    case Kind::UnexpectedHeader:
      return "Encountered an unexpected header " + detail_ + ".";
  }
  return detail_;
}

void ZipError::fmt_debug(base::DebugFormatter& f) const {
  // In the order of Kind, whose value is the index.
  static constexpr const char* names[] = {"InvalidArchive", "Unsupported", "UnsupportedCompression",
                                          "Io", "NonUtf8Name", "UnexpectedHeader"};
  f.debug_tuple(names[static_cast<int>(kind_)]).field(message()).finish();
}

// Loads the whole directory or fails: one bad record, or one entry with an unsupported method or
// encryption, rejects the archive. The descriptor is moved into the result at the end, and an
// error return closes it.
std::expected<Archive, ZipError> Archive::read(base::OwnedFd fd) {
  struct ::stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ZipError::io(base::IoError::last_os_error()));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  auto end = find_end_record(fd.get(), file_size);
  if (!end) return std::unexpected(end.error());
  // The offset is checked first, so the subtraction cannot wrap. Adding offset and size instead
  // could overflow with 64-bit values from a ZIP64 record.
  if (end->directory_offset > file_size || end->directory_size > file_size - end->directory_offset) {
    return std::unexpected(ZipError::invalid_archive("Invalid central directory size or offset"));
  }
  // Each record takes at least 46 bytes: a count beyond that is a lie, not an allocation size.
  if (end->entries > end->directory_size / 46) {
    return std::unexpected(ZipError::invalid_archive("Invalid central directory size or offset"));
  }

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(end->entries));
  // The directory is read through a buffer of its own size at most BUFFER_SIZE bytes at a time.
  std::uint64_t at = end->directory_offset;
  const std::uint64_t directory_end = end->directory_offset + end->directory_size;
  std::vector<unsigned char> buf;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    std::array<unsigned char, 46> header{};
    // The cursor stays at or below directory_end, which is within the file, so a record cannot run
    // past the directory into the bytes after it.
    if (at + header.size() > directory_end) return std::unexpected(ZipError::invalid_archive("Invalid central directory size or offset"));
    if (auto r = read_exact_at(fd.get(), header, at); !r) return std::unexpected(directory_read_error(r.error()));
    if (u32(header.data()) != CENTRAL_HEADER) {
      return std::unexpected(ZipError::invalid_archive("Invalid Central Directory header"));
    }
    Entry e;
    e.flags = u16(&header[8]);
    e.method = u16(&header[10]);
    e.crc32 = u32(&header[16]);
    e.compressed_size = u32(&header[20]);
    e.size = u32(&header[24]);
    const std::uint16_t name_len = u16(&header[28]), extra_len = u16(&header[30]), comment_len = u16(&header[32]);
    if (u16(&header[34]) != 0) return std::unexpected(ZipError::unsupported("Spanned/split files"));
    e.local_header_offset = u32(&header[42]);
    // Computed in 64 bits. The comment is counted, because the next record starts after it, but it
    // is not read.
    const std::uint64_t variable = std::uint64_t{name_len} + extra_len + comment_len;
    if (at + header.size() + variable > directory_end) {
      return std::unexpected(ZipError::invalid_archive("Invalid central directory size or offset"));
    }
    // The buffer is reused between records and holds the name followed by the extra data.
    buf.resize(name_len + extra_len);
    if (auto r = read_exact_at(fd.get(), buf, at + header.size()); !r) return std::unexpected(directory_read_error(r.error()));
    e.raw_name.assign(reinterpret_cast<const char*>(buf.data()), name_len);
    // The markers are evaluated before the call, so overwriting one field in there does not change
    // which others are taken.
    apply_zip64_extra(e, std::span<const unsigned char>(buf).subspan(name_len), e.size == 0xffffffff,
                      e.compressed_size == 0xffffffff, e.local_header_offset == 0xffffffff);
    if (e.method != 0 && e.method != 8) return std::unexpected(ZipError::unsupported_compression(e.method));
    if (e.flags & 0x0001) return std::unexpected(ZipError::unsupported("Encrypted files"));
    entries.push_back(std::move(e));
    // A record with a 9-byte name and no extra data or comment advances the cursor by 46 + 9 = 55.
    at += header.size() + variable;
  }
  // Ownership is shared with the readers, so an EntryReader may outlive the Archive that opened
  // it.
  return Archive(std::make_shared<base::OwnedFd>(std::move(fd)), std::move(entries));
}

// The index must be below len(); it is not checked. raw_name stays available through entry() when
// the bytes are not UTF-8.
std::expected<std::string, ZipError> Archive::name(std::size_t i) const {
  const auto& raw = entries_[i].raw_name;
  if (!base::utf8::is_valid(raw)) return std::unexpected(ZipError::non_utf8_name());
  return raw;
}

// The progress of one entry's stream. consumed positions the next pread and is bounded by the
// recorded compressed size, while produced and crc follow the output and are compared with the
// record at the end.
struct EntryReader::State {
  std::shared_ptr<base::OwnedFd> fd;
  Entry entry;
  std::uint64_t data_offset = 0;
  std::uint64_t consumed = 0;  // compressed bytes read
  std::uint64_t produced = 0;  // decompressed bytes handed out
  // With a null buffer crc32 returns the start value for a running checksum.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  bool finished = false;
  bool inflating = false;
  bool input_done = false;  // every compressed byte has been read
  // zlib's internal state points back to this struct, so it must not move after inflateInit2.
  // Living in the heap-allocated State, it stays put when the EntryReader is moved.
  z_stream z{};
  std::array<unsigned char, Archive::BUFFER_SIZE> in{};

  ~State() {
    if (inflating) inflateEnd(&z);
  }

  // Loads the next piece of compressed input. The result is 0 when the recorded compressed size is
  // used up or the file ends early; read treats both as the end of input.
  std::expected<std::size_t, base::IoError> fill() {
    const std::uint64_t left = entry.compressed_size - consumed;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
    if (want == 0) return 0;
    for (;;) {
      auto n = ::pread(fd->get(), in.data(), want, static_cast<off_t>(data_offset + consumed));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(base::IoError::last_os_error());
      }
      consumed += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

  std::expected<void, base::IoError> finish() {
    // Set before the checks, so a mismatch is reported once and later reads return 0.
    finished = true;
    if (produced != entry.size) {
      return std::unexpected(base::IoError::custom(
          base::IoErrorKind::InvalidData, fmt::format("Invalid size: {} bytes of data, {} recorded", produced, entry.size)));
    }
    if (crc != entry.crc32) {
      return std::unexpected(base::IoError::custom(base::IoErrorKind::InvalidData, "Invalid checksum"));
    }
    return {};
  }

  std::expected<std::size_t, base::IoError> read(std::span<char> out) {
    // An empty span also gives 0, so a caller must pass room for at least one byte to recognise
    // the end.
    if (finished || out.empty()) return 0;
    std::size_t n = 0;
    if (!inflating) {
      // Stored: the data is the compressed bytes themselves.
      const std::uint64_t left = entry.compressed_size - consumed;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
      // For stored data the size and checksum are compared on the read after the last byte. A
      // caller must read until 0 to get that verdict.
      if (want == 0) {
        auto done = finish();
        if (!done) return std::unexpected(done.error());
        return 0;
      }
      for (;;) {
        auto got = ::pread(fd->get(), out.data(), want, static_cast<off_t>(data_offset + consumed));
        if (got < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(base::IoError::last_os_error());
        }
        if (got == 0) return std::unexpected(base::IoError::from_kind(base::IoErrorKind::UnexpectedEof));
        n = static_cast<std::size_t>(got);
        consumed += n;
        break;
      }
    } else {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      for (;;) {
        // New input is loaded only when the old is used up, since fill overwrites the buffer from
        // its start.
        if (z.avail_in == 0 && !input_done) {
          auto got = fill();
          if (!got) return std::unexpected(got.error());
          // inflate is still called after the input ends, because it may hold output that did not
          // fit the caller's span before.
          if (*got == 0) input_done = true;
          z.next_in = in.data();
          z.avail_in = static_cast<uInt>(*got);
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        // next_out is not reset within the loop, so this is the total written during this call.
        n = out.size() - z.avail_out;
        // The last bytes are counted before finish compares the totals. If the check fails, the
        // caller gets the error in place of those bytes.
        if (rc == Z_STREAM_END) {
          crc = ::crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(n));
          produced += n;
          auto done = finish();
          if (!done) return std::unexpected(done.error());
          return n;
        }
        // No progress is possible and no input is left, so the stream was cut off. With input
        // left, Z_BUF_ERROR just leads to another round.
        if (rc == Z_BUF_ERROR && input_done) {
          return std::unexpected(base::IoError::custom(base::IoErrorKind::UnexpectedEof, "unexpected end of deflate stream"));
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
          return std::unexpected(base::IoError::custom(base::IoErrorKind::InvalidData,
                                                       std::string("invalid deflate stream: ") + (z.msg ? z.msg : "corrupt data")));
        }
        // Input can be consumed without output. Returning then would give 0, which means the end
        // to the caller, so the loop goes on.
        if (n > 0) break;
      }
    }
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(n));
    produced += n;
    // Stops data that outgrows its recorded size without inflating the rest first.
    if (produced > entry.size) {
      return std::unexpected(base::IoError::custom(base::IoErrorKind::InvalidData, "Invalid size: more data than recorded"));
    }
    return n;
  }
};

// Checks the local header's signature and takes sizes, method and checksum from the central
// record. The index must be below len().
std::expected<EntryReader, ZipError> Archive::open_entry(std::size_t i) const {
  const Entry& e = entries_[i];
  std::array<unsigned char, 30> local{};
  if (auto r = read_exact_at(fd_->get(), local, e.local_header_offset); !r) return std::unexpected(ZipError::io(r.error()));
  if (u32(local.data()) != LOCAL_HEADER) return std::unexpected(ZipError::unexpected_header(u32(local.data()), LOCAL_HEADER));
  auto state = std::make_unique<EntryReader::State>();
  state->fd = fd_;
  state->entry = e;
  // The name and extra lengths come from the local header, as they can differ from the central
  // ones. A header at 0 with a 9-byte name and 28 extra bytes puts the data at 30 + 9 + 28 = 67.
  state->data_offset = e.local_header_offset + local.size() + u16(&local[26]) + u16(&local[28]);
  if (e.method == 8) {
    // A negative window size selects raw deflate, because zip entries carry no zlib header or
    // trailer.
    if (inflateInit2(&state->z, -MAX_WBITS) != Z_OK) {
      return std::unexpected(ZipError::io(base::IoError::from_kind(base::IoErrorKind::OutOfMemory)));
    }
    // Set only after a successful init, so the destructor calls inflateEnd just on a stream that
    // was set up.
    state->inflating = true;
  }
  return EntryReader(std::move(state));
}

// These members are defined here because unique_ptr needs the complete State to destroy it, and
// the header only declares it.
EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// A reader that was moved from has no state and must not be read.
std::expected<std::size_t, base::IoError> EntryReader::read(std::span<char> out) { return state_->read(out); }

}  // namespace dbus::zip
