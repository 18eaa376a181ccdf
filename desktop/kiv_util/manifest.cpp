/*
 * Turns the small JSON text that records how a package was delivered into a typed value and back,
 * and supplies the fixed manifest of the build. bundle_metadata_json decides whether there is a
 * file to read and prepares the read; parse_read awaits that text and passes it to
 * parse_bundle_metadata, which leaves the file type to file_type_from. Nothing to report travels
 * as an empty optional and a failure as Error, so callers can tell the two apart. TargetTriple and
 * FileType are tied to the name tables below by position.
 */
#include "kiv_util/manifest.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <vector>

#include "base/log.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_util::manifest {

namespace {
constexpr std::string_view log_target = "kiv_util::manifest";

// Position is the link to TargetTriple::Kind: from_text casts an index to a Kind and text() does
// the reverse, so both lists must change together. Index 5, for example, is X86_64PcWindowsMsvc.
// Kind::Other comes after them and has no entry here.
constexpr std::array<std::string_view, 8> kTriples = {
    "universal-apple-darwin",     "x86_64-unknown-linux-gnu", "x86_64-unknown-linux-musl",
    "aarch64-unknown-linux-gnu",  "aarch64-unknown-linux-musl", "x86_64-pc-windows-msvc",
    "i686-pc-windows-msvc",       "aarch64-pc-windows-msvc",
};
constexpr std::string_view kTripleNames[] = {
    "UniversalAppleDarwin",  "X86_64UnknownLinuxGnu", "X86_64UnknownLinuxMusl", "Aarch64UnknownLinuxGnu",
    "Aarch64UnknownLinuxMusl", "X86_64PcWindowsMsvc", "I686PcWindowsMsvc",      "Aarch64PcWindowsMsvc",
};

// Indexed by FileType::Kind, this time with an entry for Other. That entry has to stay last,
// because file_type_from leaves it out by stopping its search one short.
constexpr std::array<std::string_view, 8> kFileTypes = {"dmg", "tarGz", "tarXz", "tarZst",
                                                        "zip", "appImage", "deb", "other"};
constexpr std::string_view kFileTypeNames[] = {"Dmg", "TarGz", "TarXz", "TarZst", "Zip", "AppImage", "Deb", "Other"};
}  // namespace

void Variant::fmt_debug(base::DebugFormatter& f) const {
  switch (kind) {
    case Kind::Full: f.write("Full"); return;
    case Kind::Minimal: f.write("Minimal"); return;
    case Kind::Other: f.debug_tuple("Other").field(other).finish(); return;
  }
}

TargetTriple TargetTriple::from_text(std::string_view text) {
  for (std::size_t i = 0; i < kTriples.size(); ++i) {
    if (kTriples[i] == text) return TargetTriple(static_cast<Kind>(i));
  }
  TargetTriple t(Kind::Other);
  t.other_ = std::string(text);
  return t;
}

std::string_view TargetTriple::text() const {
  // Other has the value 8, one past the end of kTriples, so it must be dealt with before indexing.
  // The view then points into this object and lasts no longer than other_ does.
  if (kind_ == Kind::Other) return other_;
  return kTriples[static_cast<std::size_t>(kind_)];
}

void TargetTriple::fmt_debug(base::DebugFormatter& f) const {
  if (kind_ == Kind::Other) {
    f.debug_tuple("Other").field(other_).finish();
  } else {
    f.write(kTripleNames[static_cast<std::size_t>(kind_)]);
  }
}

std::string_view Os::name() const {
  switch (kind) {
    case Kind::Macos: return "macos";
    case Kind::Linux: return "linux";
    case Kind::Windows: return "windows";
    case Kind::Other: return other;
  }
  return other;
}

void Os::fmt_debug(base::DebugFormatter& f) const {
  switch (kind) {
    case Kind::Macos: f.write("Macos"); return;
    case Kind::Linux: f.write("Linux"); return;
    case Kind::Windows: f.write("Windows"); return;
    case Kind::Other: f.debug_tuple("Other").field(other).finish(); return;
  }
}

std::string_view channel_name(Channel c) {
  switch (c) {
    case Channel::Stable: return "stable";
    case Channel::Beta: return "beta";
    case Channel::Qa: return "qa";
    case Channel::Nightly: return "nightly";
  }
  return "stable";
}

std::string_view FileType::json_name() const { return kFileTypes[static_cast<std::size_t>(kind_)]; }

void FileType::fmt_debug(base::DebugFormatter& f) const {
  if (kind_ == Kind::Other) {
    f.debug_tuple("Other").field(other_).finish();
  } else {
    f.write(kFileTypeNames[static_cast<std::size_t>(kind_)]);
  }
}

void BundleMetadata::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("BundleMetadata").field("packaged_as", packaged_as).finish();
}

void to_json(nlohmann::json& j, const FileType& f) {
  if (f.kind() == FileType::Kind::Other) {
    // A braced list holding one pair that starts with a string becomes a JSON object, so the text
    // "flatpak" gives {"other":"flatpak"}.
    j = nlohmann::json{{"other", f.other_text()}};
  } else {
    j = std::string(f.json_name());
  }
}

void to_json(nlohmann::json& j, const BundleMetadata& m) {
  nlohmann::json ft;
  to_json(ft, m.packaged_as);
  j = nlohmann::json{{"packaged_as", std::move(ft)}};
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

using nlohmann::json;

std::string expected_variants() {
  std::string out;
  for (std::size_t i = 0; i < kFileTypes.size(); ++i) {
    out += (i == 0 ? "" : ", ");
    out += fmt::format("`{}`", kFileTypes[i]);
  }
  return out;
}

std::string type_name(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Signed, unsigned and floating-point values all end up here.
    default: return "number";
  }
}

std::expected<FileType, Error> file_type_from(const json& j) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    // Tested ahead of the search because "other" is a known name that needs its text, and a plain
    // string has no place for it.
    if (s == "other") return std::unexpected(Error::json("invalid type: unit variant, expected newtype variant"));
    for (std::size_t i = 0; i + 1 < kFileTypes.size(); ++i) {
      if (kFileTypes[i] == s) return FileType(static_cast<FileType::Kind>(i));
    }
    return std::unexpected(Error::json(fmt::format("unknown variant `{}`, expected one of {}", s, expected_variants())));
  }
  if (j.is_object()) {
    // The size test also guards the next lines: in an empty object begin() refers to no element,
    // so there would be no key to read.
    if (j.size() != 1) return std::unexpected(Error::json("invalid type: map, expected a map with a single key"));
    const std::string& key = j.begin().key();
    const json& value = j.begin().value();
    if (key != "other") {
      bool known = false;
      for (auto name : kFileTypes) known = known || name == key;
      if (!known) {
        return std::unexpected(Error::json(fmt::format("unknown variant `{}`, expected one of {}", key, expected_variants())));
      }
      // A plain name used as a key, as in {"deb":1}, gets its own message; an unknown one, as in
      // {"snap":1}, was turned away above.
      return std::unexpected(Error::json("invalid type: newtype variant, expected unit variant"));
    }
    if (!value.is_string()) {
      return std::unexpected(Error::json(fmt::format("invalid type: {}, expected a string", type_name(value))));
    }
    return FileType::other(value.get<std::string>());
  }
  return std::unexpected(
      Error::json(fmt::format("invalid type: {}, expected value of enum FileType", type_name(j))));
}

}  // namespace

std::expected<std::optional<BundleMetadata>, Error> parse_bundle_metadata(std::string_view text) {
  // The parser keeps the last of repeated keys, so repeats of the top-level object's keys are
  // noted while parsing.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate_packaged_as = false;
  json doc;
  try {
    doc = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      switch (event) {
        case json::parse_event_t::object_start:
          open_objects.emplace_back();
          break;
        case json::parse_event_t::object_end:
          open_objects.pop_back();
          break;
        case json::parse_event_t::key:
          // Depth 1 means a key directly inside the outermost object. In
          // {"x":{"packaged_as":1,"packaged_as":2}} the repeats arrive at depth 2 and are passed
          // over.
          if (depth == 1 && open_objects.size() == 1) {
            const auto& key = parsed.get_ref<const std::string&>();
            // insert gives false in second when the key was already there. Repeats of other keys,
            // such as "x" in {"x":1,"x":2}, are let through.
            if (!open_objects.back().insert(key).second && key == "packaged_as") duplicate_packaged_as = true;
          }
          break;
        default:
          break;
      }
      // False would make the parser discard the value.
      return true;
    });
  } catch (const json::exception& e) {
    // Text that breaks off early or goes on after the first value also lands here, since parse
    // demands exactly one JSON value.
    return std::unexpected(Error::json(json_error_text(e)));
  }
  if (doc.is_null()) return std::nullopt;
  if (doc.is_object()) {
    // Must precede the lookup, as doc holds just one of the repeated values and would look well
    // formed.
    if (duplicate_packaged_as) return std::unexpected(Error::json("duplicate field `packaged_as`"));
    auto it = doc.find("packaged_as");
    if (it == doc.end()) return std::unexpected(Error::json("missing field `packaged_as`"));
    auto ft = file_type_from(*it);
    if (!ft) return std::unexpected(ft.error());
    return BundleMetadata{std::move(*ft)};
  }
  // An array gives its fields by position, so ["appImage"] means the same as
  // {"packaged_as":"appImage"}.
  if (doc.is_array()) {
    if (doc.size() != 1) {
      return std::unexpected(Error::json(
          fmt::format("invalid length {}, expected struct BundleMetadata with 1 element", doc.size())));
    }
    auto ft = file_type_from(doc[0]);
    if (!ft) return std::unexpected(ft.error());
    return BundleMetadata{std::move(*ft)};
  }
  return std::unexpected(
      Error::json(fmt::format("invalid type: {}, expected struct BundleMetadata", type_name(doc))));
}

// A function-local static is initialised once even when several threads make the first call
// together.
const Manifest& manifest() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& CACHED = *new const Manifest{
      "unknown", "unknown", std::nullopt, Variant{}, TargetTriple::Kind::X86_64UnknownLinuxGnu, Channel::Stable,
  };
  return CACHED;
}

void Manifest::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Manifest")
      .field("build_hash", build_hash)
      .field("build_date", build_date)
      .field("build_number", build_number)
      .field("variant", variant)
      .field("target_triple", target_triple)
      .field_raw("default_channel", channel_name(default_channel))
      .finish();
}

// ---------------------------------------------------------------------------------------------
// The bundle metadata file

namespace {

using TextResult = std::expected<std::optional<std::string>, Error>;

// Wraps a result that is already known, so that bundle_metadata_json can return an awaitable on
// its early exits too.
boost::asio::awaitable<TextResult> ready(TextResult r) { co_return r; }

// Takes its arguments by value because an awaitable starts running only when awaited, by which
// time the caller's path variable is gone.
boost::asio::awaitable<TextResult> read_metadata(kiv_os_shim::fs::Fs fs, std::filesystem::path path) {
  auto text = co_await fs.read_to_string(path);
  if (!text) co_return std::unexpected(Error(text.error()));
  co_return std::optional<std::string>(std::move(*text));
}

boost::asio::awaitable<std::expected<std::optional<BundleMetadata>, Error>> parse_read(
    boost::asio::awaitable<TextResult> reading) {
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(text.error());
  // No text means the file does not apply to this platform or build, which is passed on without
  // parsing.
  if (!*text) co_return std::nullopt;
  co_return parse_bundle_metadata(**text);
}

}  // namespace

// Not coroutines themselves: the context is used before the first suspension, and only the
// file system (a small value) is carried into the read.
boost::asio::awaitable<TextResult> bundle_metadata_json(kiv_os_shim::ContextRef ctx) {
  // Either test ends the call before a path is looked up, so a path error cannot arise where the
  // file does not apply.
  if (ctx->platform().os() != kiv_os_shim::platform::Os::Linux || manifest().variant.kind != Variant::Kind::Full) {
    return ready(std::nullopt);
  }
  auto path = directories::bundle_metadata_path(ctx);
  if (!path) return ready(std::unexpected(Error(path.error())));
  KIV_DEBUG("Reading metadata at path: {}", base::debug_string(*path));
  return read_metadata(ctx->fs(), std::move(*path));
}

boost::asio::awaitable<std::expected<std::optional<BundleMetadata>, Error>> bundle_metadata(
    kiv_os_shim::ContextRef ctx) {
  // The inner call runs at once and is done with ctx before parse_read's coroutine is created;
  // that coroutine holds just the pending read.
  return parse_read(bundle_metadata_json(ctx));
}

}  // namespace kiv_util::manifest
