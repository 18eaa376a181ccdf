/*
 * Reads the release index and chooses the update that a running build should take.
 * `check_for_updates` fetches the JSON, `Index::parse` turns it into records through the strict
 * readers below, and `find_next_version` gathers the clock, the system id and the release URL for
 * `find_next_version_with`, which decides from them and its arguments. One ill-formed record fails
 * the whole index, while an unknown name in an enum-like field is kept as Other. The release URL
 * is settled once per process and serves both the index address and the package addresses.
 */
#include "kiv_install/index.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/log.hpp"
#include "base/siphash.hpp"
#include "kiv_install/strict_json.hpp"
#include "kiv_request/client.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_util/system_info.hpp"

namespace kiv_install::index {

namespace {

constexpr std::string_view log_target = "kiv_install::index";

using strict_json::Node;
// The error is bare message text; `pull` later wraps it in an HTTP body error.
template <class T>
using Parsed = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

std::string invalid_type(const Node& n, std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for `{}`: {}, expected {}", key, n.type_name(), expected);
}

// The members of one object that a record lists: a listed key may appear once.
class Fields {
 public:
  static Parsed<Fields> of(const Node& n, std::string_view key, std::string_view what) {
    if (n.type != Node::Type::Object) return fail(invalid_type(n, key, what));
    return Fields(n);
  }

  // The member, null when absent.
  Parsed<const Node*> optional(std::string_view key) const {
    // The scan goes on after a match, so that a second member of the same name is found and
    // refused. A member whose value is JSON null counts as present here, and the caller decides
    // what null means. Names that no reader asks for are passed over, so a record may carry
    // further fields.
    const Node* found = nullptr;
    for (const auto& [k, v] : node_->members) {
      if (k != key) continue;
      if (found) return fail(fmt::format("duplicate field `{}`", key));
      found = &v;
    }
    return found;
  }
  Parsed<const Node*> required(std::string_view key) const {
    auto n = optional(key);
    // `n` is an expected that holds a pointer: `!*n` is the absent case, while a duplicate is
    // already an error and passes through unchanged.
    if (n && !*n) return fail(fmt::format("missing field `{}`", key));
    return n;
  }

 private:
  explicit Fields(const Node& n) : node_(&n) {}
  // Borrowed: the parsed document must outlive the Fields, as it does in `Index::parse`. The
  // records copy the text they keep.
  const Node* node_;
};

Parsed<std::string> read_string(const Node& n, std::string_view key) {
  if (n.type != Node::Type::String) return fail(invalid_type(n, key, "a string"));
  return n.text;
}

Parsed<std::optional<std::string>> read_opt_string(const Node* n, std::string_view key) {
  // An absent member and an explicit null read alike; any other value that is not a string fails.
  if (!n || n->type == Node::Type::Null) return std::nullopt;
  return KIV_TRY(read_string(*n, key));
}

Parsed<std::uint64_t> read_u64(const Node& n, std::string_view key) {
  // Only the Unsigned type passes. Other integers and floats are refused with their value in the
  // message instead of being rounded or wrapped, so a size or a time is never silently altered.
  switch (n.type) {
    case Node::Type::Unsigned: return n.unsigned_;
    case Node::Type::Integer:
      return fail(fmt::format("invalid value for `{}`: integer `{}`, expected an unsigned 64-bit integer", key, n.integer));
    case Node::Type::Float:
      return fail(fmt::format("invalid type for `{}`: floating point `{}`, expected an unsigned 64-bit integer", key, n.text));
    default: return fail(invalid_type(n, key, "an unsigned 64-bit integer"));
  }
}

// A name field of the index: exact names, anything else the Other member.
template <class T>
Parsed<T> deser_enum_other(const Node& n, std::string_view key, T (*from_name)(std::string_view)) {
  // Fails only on a node that is not a string: the name functions turn unknown text into Other, so
  // an index that mentions a new platform stays readable for builds that do not know it.
  return from_name(KIV_TRY(read_string(n, key)));
}

// The same for an optional field: null or absent gives none.
template <class T>
Parsed<std::optional<T>> deser_opt_enum_other(const Node* n, std::string_view key, T (*from_name)(std::string_view)) {
  if (!n || n->type == Node::Type::Null) return std::nullopt;
  return deser_enum_other(*n, key, from_name);
}

template <class T, class F>
Parsed<std::vector<T>> read_array(const Node& n, std::string_view key, F read_item) {
  if (n.type != Node::Type::Array) return fail(invalid_type(n, key, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  // The first bad item ends the reading with its error; no partly filled list is returned.
  for (const auto& item : n.items) out.push_back(KIV_TRY(read_item(item)));
  return out;
}

// The fields shared by Support and Package.
template <class R>
Parsed<void> read_build_fields(const Fields& f, R& out) {
  // Architecture and variant must be present, while the other three may be missing or null.
  // `matches_build` looks only at target triple, variant and file type, so an entry without a
  // target triple reads without error but is never chosen.
  out.architecture = KIV_TRY(deser_enum_other(*KIV_TRY(f.required("architecture")), "architecture", &architecture_from_name));
  out.variant = KIV_TRY(deser_enum_other(*KIV_TRY(f.required("variant")), "variant", &variant_from_name));
  out.target_triple = KIV_TRY(deser_opt_enum_other(KIV_TRY(f.optional("targetTriple")), "targetTriple", &target_triple_from_name));
  out.os = KIV_TRY(deser_opt_enum_other(KIV_TRY(f.optional("os")), "os", &os_from_name));
  out.file_type = KIV_TRY(deser_opt_enum_other(KIV_TRY(f.optional("fileType")), "fileType", &file_type_from_name));
  return {};
}

Parsed<Support> read_support(const Node& n) {
  auto f = KIV_TRY(Fields::of(n, "supported", "a Support object"));
  Support out;
  KIV_TRY_VOID(read_build_fields(f, out));
  return out;
}

Parsed<Package> read_package(const Node& n) {
  auto f = KIV_TRY(Fields::of(n, "packages", "a Package object"));
  Package out;
  KIV_TRY_VOID(read_build_fields(f, out));
  out.download = KIV_TRY(read_string(*KIV_TRY(f.required("download")), "download"));
  out.sha256 = KIV_TRY(read_string(*KIV_TRY(f.required("sha256")), "sha256"));
  out.size = KIV_TRY(read_u64(*KIV_TRY(f.required("size")), "size"));
  out.cli_path = KIV_TRY(read_opt_string(KIV_TRY(f.optional("cliPath")), "cliPath"));
  return out;
}

Parsed<Rollout> read_rollout(const Node& n) {
  auto f = KIV_TRY(Fields::of(n, "rollout", "a Rollout object"));
  Rollout out;
  // Both are seconds since the epoch: `find_next_version_with` compares them with such a count.
  out.start = KIV_TRY(read_u64(*KIV_TRY(f.required("start")), "start"));
  out.end = KIV_TRY(read_u64(*KIV_TRY(f.required("end")), "end"));
  return out;
}

constexpr std::string_view kAllowedProducts = "allowedAutoUpdateProductNames";

Parsed<UpdateCondition> read_condition(const Node& n) {
  if (n.type != Node::Type::Object) return fail(invalid_type(n, "updateConditions", "an update condition"));
  // A condition is an object whose single key names its kind, with the list of product names as
  // the value. An unknown kind is an error and is not passed over, since ignoring it would lift a
  // restriction the index states.
  if (n.members.size() != 1) {
    return fail(fmt::format("invalid length {}, expected an update condition with a single key", n.members.size()));
  }
  const auto& [key, value] = n.members.front();
  if (key != kAllowedProducts) return fail(fmt::format("unknown variant `{}`, expected `{}`", key, kAllowedProducts));
  UpdateCondition out;
  out.allowed_auto_update_product_names = KIV_TRY(read_array<ProductName>(
      value, kAllowedProducts, [](const Node& item) { return deser_enum_other(item, kAllowedProducts, &product_name_from_name); }));
  return out;
}

Parsed<RemoteVersion> read_version(const Node& n) {
  auto f = KIV_TRY(Fields::of(n, "versions", "a RemoteVersion object"));
  RemoteVersion out;
  auto text = KIV_TRY(read_string(*KIV_TRY(f.required("version")), "version"));
  auto version = base::semver::Version::parse(text);
  if (!version) return fail(fmt::format("invalid version `{}`: {}", text, version.error().message()));
  out.version = std::move(*version);
  // Null and absent both mean that there is no staged rollout. `updateConditions` below differs:
  // absent leaves the list empty, but null is refused because it is not a sequence.
  if (const Node* rollout = KIV_TRY(f.optional("rollout")); rollout && rollout->type != Node::Type::Null) {
    out.rollout = KIV_TRY(read_rollout(*rollout));
  }
  out.packages = KIV_TRY(read_array<Package>(*KIV_TRY(f.required("packages")), "packages", read_package));
  if (const Node* conditions = KIV_TRY(f.optional("updateConditions"))) {
    out.update_conditions = KIV_TRY(read_array<UpdateCondition>(*conditions, "updateConditions", read_condition));
  }
  return out;
}

Parsed<Index> read_index(const Node& n) {
  auto f = KIV_TRY(Fields::of(n, "index", "an index object"));
  Index out;
  out.supported = KIV_TRY(read_array<Support>(*KIV_TRY(f.required("supported")), "supported", read_support));
  out.versions = KIV_TRY(read_array<RemoteVersion>(*KIV_TRY(f.required("versions")), "versions", read_version));
  return out;
}

// Tells whether an entry is for this build. An empty `file_type` asks for no particular format and
// accepts entries with or without one; a given type needs an entry that states the same, so Deb
// does not match an entry lacking a file type.
template <class Entry>
bool matches_build(const Entry& e, const std::optional<FileType>& file_type, const TargetTriple& target_triple,
                   const Variant& variant) {
  if (!e.target_triple || *e.target_triple != target_triple) return false;
  if (e.variant != variant) return false;
  if (file_type && (!e.file_type || *e.file_type != *file_type)) return false;
  return true;
}

// Conditions bind automatic updates only; a manual check skips them. For an automatic one all
// conditions must hold: a version without conditions passes, and a condition with an empty name
// list admits no product.
bool conditions_hold(const RemoteVersion& v, const ProductName& product, bool is_auto_update) {
  if (!is_auto_update) return true;
  return std::all_of(v.update_conditions.begin(), v.update_conditions.end(), [&](const UpdateCondition& c) {
    const auto& names = c.allowed_auto_update_product_names;
    return std::find(names.begin(), names.end(), product) != names.end();
  });
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  // `s_addr` is in network order, so `ntohl` brings the first octet to the top: 0x7F000001 shifted
  // right by 24 gives 127. The whole loopback block is accepted, not just its usual address.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // An IPv6 host is expected in brackets, which `inet_pton` does not take, so they are cut off.
  // The binary forms are compared, so the one IPv6 loopback address passes in whatever spelling
  // `inet_pton` reads.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

// Why a release URL cannot be used, or nothing.
std::optional<std::string> refuse_release_url(const base::Url& url) {
  // https needs a host that is not empty; without one the URL ends at the last message below.
  if (url.scheme() == "https" && url.host() && !url.host()->empty()) return std::nullopt;
  if (url.scheme() == "http" && url.host() && is_loopback_host(*url.host())) return std::nullopt;
  if (url.scheme() == "http") return "plain http is only allowed to a loopback host";
  return "not an https URL";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

PackageArchitecture architecture_from_name(std::string_view name) {
  // The match is exact and case-sensitive: "X86_64" becomes Other with its text kept, not an
  // error.
  if (name == "x86_64") return {PackageArchitecture::Kind::X86_64, {}};
  if (name == "aarch64") return {PackageArchitecture::Kind::Aarch64, {}};
  if (name == "universal") return {PackageArchitecture::Kind::Universal, {}};
  return {PackageArchitecture::Kind::Other, std::string(name)};
}

Variant variant_from_name(std::string_view name) {
  if (name == "full") return {Variant::Kind::Full, {}};
  // Two names read as one kind, so `variant_name` gives "minimal" back for "headless".
  if (name == "minimal" || name == "headless") return {Variant::Kind::Minimal, {}};
  return {Variant::Kind::Other, std::string(name)};
}

std::string_view variant_name(const Variant& v) {
  switch (v.kind) {
    case Variant::Kind::Full: return "full";
    case Variant::Kind::Minimal: return "minimal";
    case Variant::Kind::Other: return v.other;
  }
  return v.other;
}

TargetTriple target_triple_from_name(std::string_view name) { return TargetTriple::from_text(name); }

Os os_from_name(std::string_view name) {
  if (name == "macos") return {Os::Kind::Macos, {}};
  if (name == "linux") return {Os::Kind::Linux, {}};
  if (name == "windows") return {Os::Kind::Windows, {}};
  return {Os::Kind::Other, std::string(name)};
}

FileType file_type_from_name(std::string_view name) {
  using K = FileType::Kind;
  // The names come from `json_name`, so there is no second list of strings to keep in step. A kind
  // added to the enum must be added to this loop too, or its name is read as Other.
  for (K k : {K::Dmg, K::TarGz, K::TarXz, K::TarZst, K::Zip, K::AppImage, K::Deb}) {
    if (FileType(k).json_name() == name) return FileType(k);
  }
  return FileType::other(std::string(name));
}

ProductName product_name_from_name(std::string_view name) {
  if (name == "Orvane Tavi") return {};
  return {ProductName::Kind::Other, std::string(name)};
}

void PackageArchitecture::fmt_debug(base::DebugFormatter& f) const {
  switch (kind) {
    case Kind::X86_64: f.write("X86_64"); return;
    case Kind::Aarch64: f.write("Aarch64"); return;
    case Kind::Universal: f.write("Universal"); return;
    case Kind::Other: f.debug_tuple("Other").field(other).finish(); return;
  }
}

void ProductName::fmt_debug(base::DebugFormatter& f) const {
  if (kind == Kind::OrvaneTavi) {
    f.write("OrvaneTavi");
  } else {
    f.debug_tuple("Other").field(other).finish();
  }
}

// ---------------------------------------------------------------------------------------------
// Debug forms

void Support::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Support")
      .field("architecture", architecture)
      .field("variant", variant)
      .field("target_triple", target_triple)
      .field("os", os)
      .field("file_type", file_type)
      .finish();
}

void Rollout::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Rollout").field("start", start).field("end", end).finish();
}

void Package::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Package")
      .field("architecture", architecture)
      .field("variant", variant)
      .field("target_triple", target_triple)
      .field("os", os)
      .field("file_type", file_type)
      .field("download", download)
      .field("sha256", sha256)
      .field("size", size)
      .field("cli_path", cli_path)
      .finish();
}

void UpdateCondition::fmt_debug(base::DebugFormatter& f) const {
  f.debug_tuple("AllowedAutoUpdateProductNames").field(allowed_auto_update_product_names).finish();
}

void RemoteVersion::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("RemoteVersion")
      .field("version", version)
      .field("rollout", rollout)
      .field("packages", packages)
      .field("update_conditions", update_conditions)
      .finish();
}

void UpdatePackage::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("UpdatePackage")
      .field("version", version)
      .field("download_url", download_url)
      .field("sha256", sha256)
      .field("size", size)
      .field("cli_path", cli_path)
      .finish();
}

void Index::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Index").field("supported", supported).field("versions", versions).finish();
}

// ---------------------------------------------------------------------------------------------
// Reading

std::expected<Index, std::string> Index::parse(std::string_view text) {
  auto doc = strict_json::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return read_index(*doc);
}

// ---------------------------------------------------------------------------------------------
// Choosing the next version

std::uint8_t system_threshold(std::string_view system_id, std::string_view current_version) {
  // The same system id and version give the same place, so a system refused now stays refused
  // until the rollout reaches it, and another current version gives it a new place. The 0xFF after
  // each part cannot occur in UTF-8 text, so "ab" with "c" and "a" with "bc" are hashed as
  // different bytes. Changing these bytes or the hash would move systems to other places in the
  // middle of a rollout.
  std::string bytes;
  bytes.reserve(system_id.size() + current_version.size() + 2);
  bytes.append(system_id);
  bytes.push_back('\xff');
  bytes.append(current_version);
  bytes.push_back('\xff');
  // The remainder is at most 254, so a remote threshold of 255 admits every system.
  return static_cast<std::uint8_t>(base::siphash13(bytes) % 255);
}

std::uint8_t remote_threshold(const Rollout& rollout, std::uint64_t now) {
  auto signed_diff = [](std::uint64_t a, std::uint64_t b) {
    // The smaller number is taken from the larger and the sign is added afterwards, because a
    // plain unsigned `a - b` would wrap: 5 and 8 must give -3, not a number near 2^64.
    return a >= b ? static_cast<double>(a - b) : -static_cast<double>(b - a);
  };
  const double ratio = signed_diff(now, rollout.start) / signed_diff(rollout.end, rollout.start);
  // When start, end and now are all equal, the ratio is 0/0. It counts as the very beginning, and
  // 0 admits only systems whose own threshold is 0.
  if (std::isnan(ratio)) return 0;
  // With start 1000 and end 2000, now 1500 gives the ratio 0.5 and the result 128, and now 2000
  // gives 256, returned as 255. The cap has to come before the cast, since 256 does not fit in 8
  // bits and would turn into 0 just as the rollout completes.
  const double scaled = std::clamp(std::round(ratio * 256.0), 0.0, 256.0);
  return scaled >= 255.0 ? 255 : static_cast<std::uint8_t>(scaled);
}

Result<std::optional<UpdatePackage>> Index::find_next_version(std::string_view current_version,
                                                              const std::optional<FileType>& file_type,
                                                              const TargetTriple& target_triple, const Variant& variant,
                                                              const ProductName& product_name, bool is_auto_update,
                                                              bool ignore_rollout) const {
  ChoiceContext facts{RELEASE_URL(), std::chrono::system_clock::now(), kiv_util::system_info::get_system_id()};
  return find_next_version_with(facts, current_version, file_type, target_triple, variant, product_name, is_auto_update,
                                ignore_rollout);
}

Result<std::optional<UpdatePackage>> Index::find_next_version_with(
    const ChoiceContext& facts, std::string_view current_version, const std::optional<FileType>& file_type,
    const TargetTriple& target_triple, const Variant& variant, const ProductName& product_name, bool is_auto_update,
    bool ignore_rollout) const {
  // The `supported` list is asked first: a build that is not on it gets an error, whereas a listed
  // build with nothing newer gets an empty result.
  const bool supported_build = std::any_of(supported.begin(), supported.end(), [&](const Support& s) {
    return matches_build(s, file_type, target_triple, variant);
  });
  if (!supported_build) {
    KIV_ERROR("No support found for: {} {} {}", target_triple.text(), variant_name(variant), base::debug_string(file_type));
    return std::unexpected(Error::system_not_on_channel());
  }

  const auto since_epoch = facts.now.time_since_epoch();
  // Checked before the cast: a clock set before 1970 would otherwise become a huge unsigned
  // number, later than any start or end.
  if (since_epoch.count() < 0) return std::unexpected(Error::system_time());
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  std::vector<const RemoteVersion*> candidates;
  for (const auto& v : versions) {
    const bool has_package = std::any_of(v.packages.begin(), v.packages.end(), [&](const Package& p) {
      return matches_build(p, file_type, target_triple, variant);
    });
    if (!has_package) continue;
    // A rollout that has not started hides its version, even when `ignore_rollout` is set, and
    // leaves the older versions in the running.
    if (v.rollout && v.rollout->start > now) continue;
    if (!conditions_hold(v, product_name, is_auto_update)) continue;
    candidates.push_back(&v);
  }
  // Newest first; from here on only the front candidate is considered. The pointers refer into
  // `versions`, which this const method leaves unchanged.
  std::sort(candidates.begin(), candidates.end(),
            [](const RemoteVersion* a, const RemoteVersion* b) { return a->version > b->version; });

  // Comes before the test for no candidates, so a missing system id is an error even when there is
  // nothing to offer or the rollout is ignored.
  if (!facts.system_id) return std::unexpected(Error::system_id_not_found());
  const std::uint8_t threshold = system_threshold(*facts.system_id, current_version);

  if (candidates.empty()) return std::nullopt;
  const RemoteVersion& newest = *candidates.front();
  if (newest.rollout) {
    const Rollout& rollout = *newest.rollout;
    // Accepting here means only that the rollout is passed; the comparison with the current
    // version below can still turn the candidate down.
    if (ignore_rollout) {
      KIV_TRACE("accepted update candidate {} because rollout is ignored", newest.version);
    } else if (rollout.end < now) {
      KIV_TRACE("accepted update candidate {} because rollout is over", newest.version);
    } else {
      const std::uint8_t remote = remote_threshold(rollout, now);
      // A system with threshold 100 gets in once the remote value reaches 100, about 39% of the
      // way through the rollout. A rejection ends the search: an older candidate is not offered in
      // place of the newest.
      if (remote >= threshold) {
        KIV_INFO("accepted update candidate {} with remote_threshold {} and system_threshold {}", newest.version, remote,
                 threshold);
      } else {
        KIV_INFO("rejected update candidate {} because remote_threshold {} is below system_threshold {}", newest.version,
                 remote, threshold);
        return std::nullopt;
      }
    }
  }

  // The dereference relies on the candidate filter above, which used this same test and kept only
  // versions with a matching package. Where several match, the first in the index's order is
  // taken.
  const Package& package = *std::find_if(newest.packages.begin(), newest.packages.end(), [&](const Package& p) {
    return matches_build(p, file_type, target_triple, variant);
  });

  if (auto current = base::semver::Version::parse(current_version)) {
    // The newest version must be strictly greater, so neither the same version nor a downgrade is
    // returned.
    if (!(newest.version > *current)) return std::nullopt;
  } else {
    KIV_ERROR("failed parsing current version semver: {}", base::debug_string(current.error()));
    // With no order to go by, any current version text that differs from the newest version's own
    // counts as out of date.
    if (newest.version.to_string() == current_version) return std::nullopt;
  }

  return UpdatePackage{newest.version, package_url(facts.base_url, package.download), package.sha256, package.size,
                       package.cli_path};
}

// ---------------------------------------------------------------------------------------------
// Location

base::Url resolve_release_url(const std::optional<std::string>& from_env, const std::optional<std::string>& from_setting) {
  // The order is the precedence: the environment variable wins over the setting. A value that does
  // not parse or is refused is logged and passed over, so the next source, and in the end the
  // default, still serves.
  const std::pair<std::string_view, const std::optional<std::string>*> sources[] = {
      {"TAVI_DESKTOP_RELEASE_URL", &from_env},
      {"install.releaseUrl", &from_setting},
  };
  for (const auto& [source, text] : sources) {
    if (!*text) continue;
    auto url = base::Url::parse(**text);
    if (!url) {
      KIV_ERROR("Ignoring the release URL of {}, {}: {}", source, base::debug_string(**text), url.error().message());
      continue;
    }
    if (auto refused = refuse_release_url(*url)) {
      KIV_ERROR("Ignoring the release URL of {}, {}: {}", source, base::debug_string(**text), *refused);
      continue;
    }
    return *url;
  }
  // Dereferenced without a check, so DEFAULT_RELEASE_URL must stay a URL that parses.
  return *base::Url::parse(DEFAULT_RELEASE_URL);
}

// The sources are read on first use and the result is fixed from then on, so a later change of the
// variable or the setting takes effect only in a new process. Concurrent first calls wait for the
// one initialisation, as the language guarantees for a local static.
const base::Url& RELEASE_URL() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& url = *new const base::Url([] {
    std::optional<std::string> from_env;
    if (auto v = kiv_os_shim::env::Env::real().tavi_desktop_release_url()) from_env = std::move(*v);
    std::optional<std::string> from_setting;
    if (auto s = kiv_settings::settings::get_string("install.releaseUrl"); s && *s) from_setting = std::move(**s);
    return resolve_release_url(from_env, from_setting);
  }());
  return url;
}

base::Url index_endpoint_of(const base::Url& base) { return base.with_path("/index.json"); }

base::Url index_endpoint() { return index_endpoint_of(RELEASE_URL()); }

// The `download` text of a package is used as a path on the release base, not as a URL of its own.
base::Url package_url(const base::Url& base, std::string_view download) { return base.with_path(download); }

// ---------------------------------------------------------------------------------------------
// Fetching

base::awaitable<Result<Index>> pull() {
  auto client = kiv_request::client();
  if (!client) {
    co_return std::unexpected(
        Error(kiv_request::HttpError(kiv_request::HttpError::Kind::Builder, "the shared HTTP client is not available")));
  }
  const std::string url = index_endpoint().href();
  auto response = co_await client->get(url);
  if (!response) co_return std::unexpected(Error(std::move(response).error()));
  auto index = Index::parse(response->body);
  // The parser gives only plain text, so the failure is turned into a Body error that carries the
  // URL.
  if (!index) {
    co_return std::unexpected(Error(
        kiv_request::HttpError(kiv_request::HttpError::Kind::Body, "error decoding response body: " + index.error()).with_url(url)));
  }
  co_return std::move(*index);
}

base::awaitable<Result<std::optional<UpdatePackage>>> check_for_updates(std::optional<FileType> file_type,
                                                                         bool ignore_rollout, bool is_auto_update) {
  auto index = co_await pull();
  if (!index) co_return std::unexpected(std::move(index).error());
  // Target triple and variant come from the running build's manifest, but the file type comes from
  // the caller, and none there accepts any format.
  const auto& manifest = kiv_util::manifest::manifest();
  co_return index->find_next_version(kiv_util::constants::APP_VERSION, file_type, manifest.target_triple, manifest.variant,
                                     ProductName::orvane_tavi(), is_auto_update, ignore_rollout);
}

// ---------------------------------------------------------------------------------------------
// The running build's file type

base::awaitable<Result<FileType>> get_file_type(kiv_os_shim::ContextArc ctx, Variant variant) {
  switch (ctx->platform().os()) {
    case kiv_os_shim::platform::Os::Mac: co_return FileType(FileType::Kind::Dmg);
    case kiv_os_shim::platform::Os::Linux: break;
    default: co_return std::unexpected(Error::unsupported_platform());
  }
  switch (variant.kind) {
    case Variant::Kind::Full: {
      // The variant alone does not settle how a full Linux build was packaged, so the type is read
      // from the bundle metadata. A failed read and absent metadata are reported as different
      // errors.
      auto metadata = co_await kiv_util::manifest::bundle_metadata(*ctx);
      if (!metadata) co_return std::unexpected(Error(std::move(metadata).error()));
      if (!*metadata) co_return std::unexpected(Error::bundle_metadata_not_found());
      co_return (*metadata)->packaged_as;
    }
    case Variant::Kind::Minimal: co_return FileType(FileType::Kind::TarZst);
    case Variant::Kind::Other: break;
  }
  co_return std::unexpected(Error::unsupported_platform());
}

base::awaitable<Result<std::optional<FileType>>> wanted_file_type(kiv_os_shim::ContextArc ctx, Variant variant) {
  // Not examined until after the AppImage test below: inside an AppImage the answer is fixed, and
  // a failure to find the type does not matter.
  auto file_type = co_await get_file_type(ctx, variant);
  const bool full_on_linux =
      variant.kind == Variant::Kind::Full && ctx->platform().os() == kiv_os_shim::platform::Os::Linux;
  if (full_on_linux && ctx->env().in_appimage()) co_return FileType(FileType::Kind::AppImage);
  if (file_type) co_return std::optional<FileType>(std::move(*file_type));
  // A full Linux build whose packaging cannot be told asks for no particular file type instead of
  // failing, and `matches_build` then skips that comparison. For other builds the error stands.
  if (full_on_linux) co_return std::nullopt;
  co_return std::unexpected(std::move(file_type).error());
}

}  // namespace kiv_install::index
