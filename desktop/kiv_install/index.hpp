#pragma once
// The release index: where it lives, its records, how strictly it is read, and the choice of
// the next version under the staged rollout.
//
//   auto index = kiv_install::index::Index::parse(body);          // bytes of index.json
//   auto offer = index->find_next_version(APP_VERSION, file_type, triple, variant,
//                                         ProductName::orvane_tavi(), false, false);

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_util/manifest.hpp"

namespace kiv_install::index {

using kiv_util::manifest::FileType;
using kiv_util::manifest::Os;
using kiv_util::manifest::TargetTriple;
using kiv_util::manifest::Variant;

struct PackageArchitecture {
  enum class Kind { X86_64, Aarch64, Universal, Other };
  Kind kind = Kind::X86_64;
  std::string other;
  bool operator==(const PackageArchitecture&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

struct ProductName {
  enum class Kind { OrvaneTavi, Other };
  Kind kind = Kind::OrvaneTavi;
  std::string other;
  // The product itself, "Orvane Tavi".
  static ProductName orvane_tavi() { return {}; }
  bool operator==(const ProductName&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The names of the index, matched exactly; any other name is the Other member carrying it.
PackageArchitecture architecture_from_name(std::string_view name);
// "full", "minimal" and "headless" (read as minimal).
Variant variant_from_name(std::string_view name);
TargetTriple target_triple_from_name(std::string_view name);
Os os_from_name(std::string_view name);
// "dmg", "tarGz", "tarXz", "tarZst", "zip", "appImage", "deb".
FileType file_type_from_name(std::string_view name);
ProductName product_name_from_name(std::string_view name);
// "full", "minimal", or the carried text.
std::string_view variant_name(const Variant& v);

struct Support {
  PackageArchitecture architecture;
  Variant variant;
  std::optional<TargetTriple> target_triple;
  std::optional<Os> os;
  std::optional<FileType> file_type;
  void fmt_debug(base::DebugFormatter& f) const;
};

struct Rollout {
  std::uint64_t start = 0;  // seconds since the Unix epoch
  std::uint64_t end = 0;
  void fmt_debug(base::DebugFormatter& f) const;
};

struct Package {
  PackageArchitecture architecture;
  Variant variant;
  std::optional<TargetTriple> target_triple;
  std::optional<Os> os;
  std::optional<FileType> file_type;
  std::string download;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<std::string> cli_path;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The one condition: automatic updates only for the products listed.
struct UpdateCondition {
  std::vector<ProductName> allowed_auto_update_product_names;
  void fmt_debug(base::DebugFormatter& f) const;
};

struct RemoteVersion {
  base::semver::Version version;
  std::optional<Rollout> rollout;
  std::vector<Package> packages;
  std::vector<UpdateCondition> update_conditions;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The offered update.
struct UpdatePackage {
  base::semver::Version version;
  base::Url download_url;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<std::string> cli_path;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The facts of the moment a version is chosen.
struct ChoiceContext {
  // The release server's base URL (RELEASE_URL).
  base::Url base_url;
  std::chrono::system_clock::time_point now;
  // The machine's system id; none when it has none.
  std::optional<std::string> system_id;
};

struct Index {
  std::vector<Support> supported;
  std::vector<RemoteVersion> versions;

  // Reads a whole document: a listed key given twice, a missing required key, a value of the
  // wrong type, a version that is not semantic or anything but white space after the object
  // fails it, with the reader's message.
  static std::expected<Index, std::string> parse(std::string_view text);

  // The package to update to, none, or SystemNotOnChannel, SystemTime, SystemIdNotFound.
  Result<std::optional<UpdatePackage>> find_next_version(std::string_view current_version,
                                                         const std::optional<FileType>& file_type,
                                                         const TargetTriple& target_triple, const Variant& variant,
                                                         const ProductName& product_name, bool is_auto_update,
                                                         bool ignore_rollout) const;
  // The same with the base URL, the clock and the system id given.
  Result<std::optional<UpdatePackage>> find_next_version_with(const ChoiceContext& facts, std::string_view current_version,
                                                              const std::optional<FileType>& file_type,
                                                              const TargetTriple& target_triple, const Variant& variant,
                                                              const ProductName& product_name, bool is_auto_update,
                                                              bool ignore_rollout) const;

  void fmt_debug(base::DebugFormatter& f) const;
};

// This machine's place in the rollout order of `current_version`, 0 to 254.
std::uint8_t system_threshold(std::string_view system_id, std::string_view current_version);
// How far a rollout has come at `now`, 0 to 255 (start = end = now gives 0).
std::uint8_t remote_threshold(const Rollout& rollout, std::uint64_t now);

// The release server's base URL, decided at first use: "TAVI_DESKTOP_RELEASE_URL", else the
// setting "install.releaseUrl", else the built-in server.
const base::Url& RELEASE_URL();
// The first of the given texts that is an absolute https URL (or http to a loopback host);
// the built-in server when none is. A text that is refused is logged.
base::Url resolve_release_url(const std::optional<std::string>& from_env, const std::optional<std::string>& from_setting);
inline constexpr std::string_view DEFAULT_RELEASE_URL = "https://desktop-release.orvanetavi.com";
// The index, "/index.json" on the base URL's origin (its query and fragment kept).
base::Url index_endpoint();
base::Url index_endpoint_of(const base::Url& base);
// A package's download location: the base URL with its path replaced by `download`.
base::Url package_url(const base::Url& base, std::string_view download);

// Fetches the release index from index_endpoint() with the shared HTTP client (the response
// status is not looked at); a failed request, or a body that is not an index, is Request.
base::awaitable<Result<Index>> pull();
// pull(), then find_next_version for the running build (APP_VERSION, the manifest's target
// triple and variant, the product itself) with `file_type`.
base::awaitable<Result<std::optional<UpdatePackage>>> check_for_updates(std::optional<FileType> file_type,
                                                                         bool ignore_rollout, bool is_auto_update);

// The package file type of the running build: Dmg on macOS; on Linux the bundle metadata's
// "packaged_as" for the full build (Util when it cannot be read, BundleMetadataNotFound when it
// says nothing), TarZst for the minimal one; UnsupportedPlatform otherwise.
base::awaitable<Result<FileType>> get_file_type(kiv_os_shim::ContextArc ctx, Variant variant);

// The file type an update check asks for: get_file_type, except that a full build on Linux
// whose type cannot be determined asks for any type (none), or for "appImage" when it runs
// from an AppImage (nothing else may replace one).
base::awaitable<Result<std::optional<FileType>>> wanted_file_type(kiv_os_shim::ContextArc ctx, Variant variant);

}  // namespace kiv_install::index
