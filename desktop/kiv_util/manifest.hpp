#pragma once
// The build manifest (values fixed when the program was built), the package vocabulary shared
// with the updater, and the bundle metadata file that says how the installed package was
// delivered.

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_util/error.hpp"

namespace kiv_util::manifest {

struct Variant {
  enum class Kind { Full, Minimal, Other };
  Kind kind = Kind::Full;
  std::string other;  // the text of Other
  bool operator==(const Variant&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

class TargetTriple {
 public:
  enum class Kind {
    UniversalAppleDarwin,
    X86_64UnknownLinuxGnu,
    X86_64UnknownLinuxMusl,
    Aarch64UnknownLinuxGnu,
    Aarch64UnknownLinuxMusl,
    X86_64PcWindowsMsvc,
    I686PcWindowsMsvc,
    Aarch64PcWindowsMsvc,
    Other,
  };

  TargetTriple(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose (not Other)
  // One of the eight fixed values when `text` names one, otherwise Other carrying `text`.
  static TargetTriple from_text(std::string_view text);

  Kind kind() const { return kind_; }
  // "x86_64-unknown-linux-gnu", or the carried text.
  std::string_view text() const;
  std::string to_string() const { return std::string(text()); }
  bool operator==(const TargetTriple&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::string other_;
};

// An operating system as the release index names it: "macos", "linux", "windows", or any
// other name (Other, carrying it).
struct Os {
  enum class Kind { Macos, Linux, Windows, Other };
  Kind kind = Kind::Linux;
  std::string other;  // the text of Other
  // "macos", "linux", "windows", or the carried text.
  std::string_view name() const;
  bool operator==(const Os&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

enum class Channel { Stable, Beta, Qa, Nightly };
// "stable", "beta", "qa", "nightly".
std::string_view channel_name(Channel c);

class FileType {
 public:
  enum class Kind { Dmg, TarGz, TarXz, TarZst, Zip, AppImage, Deb, Other };

  FileType(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose (not Other)
  static FileType other(std::string text) {
    FileType f(Kind::Other);
    f.other_ = std::move(text);
    return f;
  }

  Kind kind() const { return kind_; }
  const std::string& other_text() const { return other_; }
  // The JSON name: "dmg", "tarGz", ..., "other".
  std::string_view json_name() const;
  bool operator==(const FileType&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::string other_;
};

struct BundleMetadata {
  FileType packaged_as;
  bool operator==(const BundleMetadata&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// JSON: the seven plain file types as strings, Other as {"other": text};
// BundleMetadata as {"packaged_as": ...}.
void to_json(nlohmann::json& j, const FileType& f);
void to_json(nlohmann::json& j, const BundleMetadata& m);

// Parses the bundle metadata text: JSON null gives nothing; an object needs "packaged_as" once
// (other keys are ignored); a one-element array holding the file type is accepted too; only
// white space may follow. Failures are Error::Kind::Json.
std::expected<std::optional<BundleMetadata>, Error> parse_bundle_metadata(std::string_view text);

struct Manifest {
  // Labels of the build, "unknown" when the build did not record them.
  std::string build_hash;
  std::string build_date;
  std::optional<std::uint64_t> build_number;
  Variant variant;
  TargetTriple target_triple;
  Channel default_channel;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The manifest of this build, created once (CACHED) and shared.
const Manifest& manifest();

// The text of the bundle metadata file ("TAVI_BUNDLE_METADATA_PATH" of the context, else
// bundle-metadata/metadata.json under the resources directory), read through the context's Fs.
// Nothing, without reading, unless the platform is Linux and the build variant is Full.
boost::asio::awaitable<std::expected<std::optional<std::string>, Error>> bundle_metadata_json(
    kiv_os_shim::ContextRef ctx);
// The same, parsed.
boost::asio::awaitable<std::expected<std::optional<BundleMetadata>, Error>> bundle_metadata(
    kiv_os_shim::ContextRef ctx);

}  // namespace kiv_util::manifest

// Honours width and alignment: fmt::format("{:>30}", triple).
template <>
struct fmt::formatter<kiv_util::manifest::TargetTriple> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kiv_util::manifest::TargetTriple& t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(t.text(), ctx);
  }
};
