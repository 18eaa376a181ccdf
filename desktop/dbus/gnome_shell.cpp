/*
 * Talks to GNOME Shell over the session bus to query, enable and uninstall one shell extension,
 * and manages that extension's files in the user's home. Calls to the shell go through a
 * short-lived proxy on one process-wide connection, reopened once it has closed; the shell's
 * version picks the extension UUID, which in turn names the directory. A handle that carries a
 * fake answers from mutex-guarded memory and the context's file system instead of the bus.
 * Installing unpacks a zip into a staging directory and renames it into place, so an unreadable
 * archive leaves the installed copy alone.
 */
#include "dbus/gnome_shell.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/uuid.hpp"

namespace dbus::gnome_shell {

namespace {

constexpr std::string_view log_target = "dbus::dbus::gnome_shell";

using kiv_os_shim::ContextArc;

}  // namespace

// --- errors -------------------------------------------------------------------------------

std::string ExtensionsError::message() const {
  // The std::get indices follow the order of the variant's alternatives, as does the names table
  // in fmt_debug. Reordering the alternatives means changing all three together. A wrapped error
  // passes its text on unchanged; the cases built here add a prefix, so unknown state 9 reads
  // "Unknown state: 9".
  switch (kind()) {
    case Kind::BusError:
      return std::get<0>(value_).message();
    case Kind::StdIo:
      return std::get<1>(value_).message();
    case Kind::Bus:
      return std::get<2>(value_).message();
    case Kind::Zip:
      return std::get<3>(value_).message();
    case Kind::Value:
      return std::get<4>(value_).message();
    case Kind::InvalidMajorVersion:
      return "Invalid major version: " + base::debug_string(std::get<5>(value_));
    case Kind::DirectoryError:
      return std::get<6>(value_).message();
    case Kind::InvalidContext:
      return "Invalid Context reference";
    case Kind::UnknownState:
      return "Unknown state: " + std::to_string(std::get<8>(value_));
    case Kind::Other:
      return "Error: " + base::debug_string(std::get<9>(value_));
  }
  return {};
}

// For BusError and DirectoryError, message() already shows the inner error's text, so the chain
// continues with that error's own source and the text does not appear twice. InvalidMajorVersion
// has a prefixed message of its own, so there the parse error itself is the source.
std::optional<base::Error> ExtensionsError::source() const {
  switch (kind()) {
    case Kind::BusError:
      return std::get<0>(value_).source();
    case Kind::DirectoryError:
      if (const auto* s = std::get<6>(value_).source()) return *s;
      return std::nullopt;
    case Kind::InvalidMajorVersion:
      return base::Error::from(std::get<5>(value_));
    default:
      return std::nullopt;
  }
}

void ExtensionsError::fmt_debug(base::DebugFormatter& f) const {
  // Indexed by value_.index(), so an entry's position must equal its alternative's position in the
  // variant.
  static constexpr const char* names[] = {"BusError", "StdIo",          "Bus",          "Zip",          "Value",
                                          "InvalidMajorVersion", "DirectoryError", "InvalidContext", "UnknownState",
                                          "Other"};
  const char* name = names[value_.index()];
  // InvalidContext has no payload to show, so it prints as a bare name without the parentheses of
  // a tuple.
  if (kind() == Kind::InvalidContext) {
    f.write(name);
    return;
  }
  auto t = f.debug_tuple(name);
  std::visit(
      [&](const auto& v) {
        // The visitor is instantiated for every alternative, including the payload-free
        // std::monostate; the compile-time test keeps that one from being passed to field().
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(v)>, std::monostate>) t.field(v);
      },
      value_);
  t.finish();
}

// --- the session bus ----------------------------------------------------------------------

namespace {

// The process-wide connection shared by callers of session_bus().
struct SessionBusCell {
  std::mutex mutex;  // held only to copy or replace the pointer
  std::shared_ptr<Connection> connection;
  // Counts connections stored so far. reset_session_bus() leaves it alone, so a test can compare
  // the count before and after a reset.
  std::size_t made = 0;
};

SessionBusCell& SESSION_BUS() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& cell = *new SessionBusCell();
  return cell;
}

// Serialises connecting. It is an async mutex because it stays locked across a co_await, which the
// cell's std::mutex must not be: that would block other threads for the whole connection attempt.
base::AsyncMutex& SESSION_BUS_INIT() {
  static base::AsyncMutex m;
  return m;
}

// Returns the kept connection only while it is open. A closed one counts as absent, which makes
// session_bus() connect again and replace it.
std::shared_ptr<Connection> kept_session_bus() {
  auto& cell = SESSION_BUS();
  std::lock_guard lock(cell.mutex);
  if (cell.connection && !cell.connection->is_closed()) return cell.connection;
  return nullptr;
}

}  // namespace

// Looks for a kept connection twice: first without the init lock, for the common case, then again
// once the lock is held, because another task may have connected while this one waited. Without
// the second look, two tasks starting together would each open a connection and the later would
// replace the earlier. A failed attempt stores nothing, so the next caller tries afresh.
base::awaitable<std::expected<std::shared_ptr<Connection>, dbus::BusError>> session_bus() {
  if (auto kept = kept_session_bus()) co_return kept;
  auto locking = SESSION_BUS_INIT().lock();
  auto guard = co_await std::move(locking);
  if (auto kept = kept_session_bus()) co_return kept;
  auto connecting = Connection::session();
  auto conn = co_await std::move(connecting);
  if (!conn) co_return std::unexpected(dbus::BusError::bus(conn.error()));
  auto& cell = SESSION_BUS();
  std::lock_guard lock(cell.mutex);
  cell.connection = *conn;
  ++cell.made;
  co_return *conn;
}

// Drops only the cell's reference. Callers that still hold the connection keep using it, while the
// next session_bus() opens a new one.
void testing::reset_session_bus() {
  auto& cell = SESSION_BUS();
  std::lock_guard lock(cell.mutex);
  cell.connection.reset();
}

std::size_t testing::session_bus_connections() {
  auto& cell = SESSION_BUS();
  std::lock_guard lock(cell.mutex);
  return cell.made;
}

// --- the proxy ----------------------------------------------------------------------------

std::expected<ShellExtensionsProxy, ClientError> ShellExtensionsProxy::Builder::build() const {
  // The one way building fails. The proxy's methods dereference conn_ without checking it, so a
  // null connection has to be stopped here. Nothing is sent to the bus at this point.
  if (!conn_) return std::unexpected(ClientError("no connection"));
  ShellExtensionsProxy p;
  p.conn_ = conn_;
  p.destination_ = destination_;
  p.path_ = path_;
  p.interface_ = interface_;
  p.cache_ = cache_;
  p.uncached_ = uncached_;
  return p;
}

// Returns the shell's dictionary as it came. An empty one is a success here; get_extension_state()
// reads it as an extension the shell does not know. A reply of the wrong type becomes a
// ClientError carrying the value error's text.
base::awaitable<std::expected<Dict, ClientError>> ShellExtensionsProxy::get_extension_info(std::string uuid) {
  std::vector<std::string> args{std::move(uuid)};
  auto calling = conn_->call(destination_, path_, interface_, "GetExtensionInfo", std::move(args));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(reply.error());
  auto dict = reply->read_dict();
  if (!dict) co_return std::unexpected(ClientError(dict.error().message()));
  co_return std::move(*dict);
}

// Shared by the methods that take a UUID and answer with a boolean. A false answer is the shell's
// own reply and is returned as a value, distinct from a failed call.
base::awaitable<std::expected<bool, ClientError>> ShellExtensionsProxy::call_bool(std::string method, std::string uuid) {
  std::vector<std::string> args{std::move(uuid)};
  auto calling = conn_->call(destination_, path_, interface_, std::move(method), std::move(args));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(reply.error());
  auto b = reply->read_bool();
  if (!b) co_return std::unexpected(ClientError(b.error().message()));
  co_return *b;
}

base::awaitable<std::expected<bool, ClientError>> ShellExtensionsProxy::enable_extension(std::string uuid) {
  auto calling = call_bool("EnableExtension", std::move(uuid));
  co_return co_await std::move(calling);
}

base::awaitable<std::expected<bool, ClientError>> ShellExtensionsProxy::uninstall_extension(std::string uuid) {
  auto calling = call_bool("UninstallExtension", std::move(uuid));
  co_return co_await std::move(calling);
}

// Reads a property, through a cache when caching is lazy and the name is not listed in uncached_.
// The first cached read fetches all properties with one GetAll; later ones are answered from that
// snapshot, which this method does not refresh. As a member coroutine it works through `this`, so
// the proxy must outlive the await.
base::awaitable<std::expected<Value, ClientError>> ShellExtensionsProxy::property(std::string name) {
  const bool cached = cache_ == CacheProperties::Lazily &&
                      std::find(uncached_.begin(), uncached_.end(), name) == uncached_.end();
  // properties_ is set only after GetAll succeeded and its body was read, so a failure leaves it
  // unset and the next read asks again.
  if (cached && !properties_) {
    std::vector<std::string> args{interface_};
    auto calling = conn_->call(destination_, path_, "org.freedesktop.DBus.Properties", "GetAll", std::move(args));
    auto reply = co_await std::move(calling);
    if (!reply) co_return std::unexpected(reply.error());
    auto all = reply->read_dict();
    if (!all) co_return std::unexpected(ClientError(all.error().message()));
    properties_ = std::move(*all);
  }
  // A name that GetAll did not list falls through to a single Get below. That result is not added
  // to the snapshot, so such a name costs a call on each read.
  if (cached) {
    if (auto it = properties_->find(name); it != properties_->end()) co_return it->second;
  }
  std::vector<std::string> args{interface_, name};
  auto calling = conn_->call(destination_, path_, "org.freedesktop.DBus.Properties", "Get", std::move(args));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(reply.error());
  auto v = reply->read_variant();
  if (!v) co_return std::unexpected(ClientError(v.error().message()));
  co_return std::move(*v);
}

// Fails in two distinguishable ways: a ClientError when the property could not be read, a
// ValueError when it is not a string. gnome_shell_version() takes the two apart again.
base::awaitable<std::expected<std::string, PropertyError>> ShellExtensionsProxy::shell_version() {
  auto reading = property("ShellVersion");
  auto v = co_await std::move(reading);
  if (!v) co_return std::unexpected(PropertyError(v.error()));
  auto s = v->as_string();
  if (!s) co_return std::unexpected(PropertyError(s.error()));
  co_return std::move(*s);
}

// Builds a new proxy for each call but shares the session connection. The property cache lives in
// the proxy, so a property is read afresh with each new proxy, and a restarted shell's new version
// is noticed.
base::awaitable<std::expected<ShellExtensionsProxy, dbus::BusError>> new_proxy() {
  auto connecting = session_bus();
  auto conn = co_await std::move(connecting);
  if (!conn) co_return std::unexpected(conn.error());
  auto proxy = ShellExtensionsProxy::create(std::move(*conn));
  if (!proxy) co_return std::unexpected(dbus::BusError::bus(proxy.error()));
  co_return std::move(*proxy);
}

// --- versions, states, metadata ---------------------------------------------------------

Result<GnomeShellVersion> GnomeShellVersion::parse(std::string_view text) {
  // Splits at the first two dots and drops what follows: "46.2" gives major 46 and minor "2",
  // "3.36.4" gives 3 and "36". The minor part stays text, so "47.beta" parses too, with minor
  // "beta". A text with no dot, such as "46", is an invalid version, and a major part that is not
  // a u32 returns the parse error.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::unexpected(dbus::BusError::invalid_version(std::string(text)));
  auto major = base::parse_u32(text.substr(0, dot));
  if (!major) return std::unexpected(major.error());
  auto rest = text.substr(dot + 1);
  return GnomeShellVersion{*major, std::string(rest.substr(0, rest.find('.')))};
}

void GnomeShellVersion::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("GnomeShellVersion").field("major", major).field("minor", minor).finish();
}

std::optional<ExtensionState> extension_state_from_u32(std::uint32_t n) {
  // Zero is refused along with anything above 8: absence is told by an empty info dictionary,
  // never by a number. The range check must come before the cast, since to_string() uses the value
  // as an array index.
  if (n >= 1 && n <= 8) return static_cast<ExtensionState>(n);
  return std::nullopt;
}

std::string_view to_string(ExtensionState s) {
  // Position is the enumerator's numeric value, so state 1 prints as "Enabled". A new state needs
  // an entry here and a wider range in extension_state_from_u32().
  static constexpr std::array<std::string_view, 9> names{"NotFound",    "Enabled",   "Disabled",
                                                         "Error",       "OutOfDate", "Downloading",
                                                         "Initialized", "Disabling", "Enabling"};
  return names[static_cast<std::size_t>(s)];
}

void ExtensionInstallationStatus::fmt_debug(base::DebugFormatter& f) const {
  // Indexed by the numeric value of kind_, so the order must match the enumerators.
  // UnexpectedVersion holds its place in the table although it is printed as a struct with the
  // installed version.
  static constexpr const char* names[] = {"GnomeShellNotRunning", "NotInstalled", "Errored", "RequiresReboot",
                                          "UnexpectedVersion",    "NotEnabled",   "Enabled"};
  if (kind_ == Kind::UnexpectedVersion) {
    f.debug_struct("UnexpectedVersion").field("installed_version", installed_version_).finish();
  } else {
    f.write(names[static_cast<int>(kind_)]);
  }
}

// Numbers in the info dictionary are read as doubles. Converting a double outside the target's
// range is undefined behaviour in C++, so the ends are clamped first: NaN and -3 give 0, 5e9 gives
// 4294967295, and 2.9 is cut to 2.
std::uint32_t saturating_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::expected<ExtensionMetadata, std::string> ExtensionMetadata::parse(std::string_view text) {
  using nlohmann::json;
  int versions = 0;
  // Counts "version" keys while parsing, because the finished object holds one value per key and
  // would hide a duplicate. Depth 1 means a key of the outermost object, so {"a":{"version":1}}
  // counts none. Returning true keeps every element in the result.
  json::parser_callback_t count = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && parsed == "version") ++versions;
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), count);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_object()) return std::unexpected(std::string("not a JSON object"));
  // Exactly one key is required: {"version":1,"version":2} counts 2 and is refused. Once past this
  // check and the object check, the lookup below finds an existing key.
  if (versions != 1) return std::unexpected(versions ? "\"version\" occurs more than once" : "missing \"version\"");
  const auto& v = doc["version"];
  // Accepts only a non-negative integer literal that fits 32 bits. 1.0 is a float, -1 a signed
  // number and "1" a string, so all three are refused, as is 4294967296.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("\"version\" is not an integer from 0 to 4294967295"));
  }
  return ExtensionMetadata{static_cast<std::uint32_t>(v.get<std::uint64_t>())};
}

// Computes the per-user path where the shell looks for this extension; it touches no disk beyond
// what finding the home directory needs. Installing, removing and the status check all take the
// path from here, so they agree on it.
std::expected<std::filesystem::path, kiv_util::directories::DirectoryError> local_extension_directory(
    kiv_os_shim::ContextRef ctx, std::string_view uuid) {
  auto home = kiv_util::directories::home_dir_ctx(ctx);
  if (!home) return std::unexpected(home.error());
  return *home / ".local/share/gnome-shell/extensions" / std::string(uuid);
}

// --- the handle ---------------------------------------------------------------------------

base::awaitable<Result<ContextArc>> ShellExtensions::ctx() const {
  // The handle holds the context weakly, so it does not keep it alive; once the owner has let go,
  // callers get InvalidContext. With a fake, the fake's own weak reference is used, read under its
  // mutex. The returned strong reference should be held only as long as needed.
  if (!fake_) {
    if (auto c = ctx_.lock()) co_return c;
    co_return std::unexpected(ExtensionsError::invalid_context());
  }
  auto locking = fake_->mutex.lock();
  auto guard = co_await std::move(locking);
  if (auto c = fake_->fake.ctx.lock()) co_return c;
  co_return std::unexpected(ExtensionsError::invalid_context());
}

base::awaitable<Result<GnomeShellVersion>> ShellExtensions::gnome_shell_version() const {
  if (fake_) {
    auto locking = fake_->mutex.lock();
    auto guard = co_await std::move(locking);
    co_return fake_->fake.shell_version;
  }
  auto making = new_proxy();
  auto proxy = co_await std::move(making);
  if (!proxy) co_return std::unexpected(proxy.error());
  auto reading = proxy->shell_version();
  auto text = co_await std::move(reading);
  if (!text) {
    // Unpacks the property error so that each kind becomes its own ExtensionsError alternative.
    if (const auto* c = std::get_if<ClientError>(&text.error())) co_return std::unexpected(*c);
    co_return std::unexpected(std::get<ValueError>(text.error()));
  }
  co_return GnomeShellVersion::parse(*text);
}

// Picks the UUID by the major version: 44 and below use the legacy one, 45 and above the current
// one. With a real shell each call is a fresh bus query, so a caller that needs the UUID twice
// should keep the first answer.
base::awaitable<Result<std::string>> ShellExtensions::extension_uuid() const {
  auto reading = gnome_shell_version();
  auto version = co_await std::move(reading);
  if (!version) co_return std::unexpected(version.error());
  co_return std::string(version->major <= 44 ? LEGACY_EXTENSION_UUID : EXTENSION_UUID);
}

base::awaitable<Result<Dict>> ShellExtensions::get_extension_info() const {
  if (fake_) {
    auto locking = fake_->mutex.lock();
    auto guard = co_await std::move(locking);
    co_return fake_->fake.extension_info;
  }
  auto making = new_proxy();
  auto proxy = co_await std::move(making);
  if (!proxy) co_return std::unexpected(proxy.error());
  auto choosing = extension_uuid();
  auto uuid = co_await std::move(choosing);
  if (!uuid) co_return std::unexpected(uuid.error());
  auto calling = proxy->get_extension_info(std::move(*uuid));
  auto info = co_await std::move(calling);
  if (!info) co_return std::unexpected(info.error());
  co_return std::move(*info);
}

base::awaitable<Result<ExtensionState>> ShellExtensions::get_extension_state() const {
  auto reading = get_extension_info();
  auto info = co_await std::move(reading);
  if (!info) co_return std::unexpected(info.error());
  // An empty dictionary means the shell does not know the extension, which is a valid state. A
  // dictionary with entries but no "state" is an error instead.
  if (info->empty()) co_return ExtensionState::NotFound;
  auto it = info->find("state");
  if (it == info->end()) co_return std::unexpected(ExtensionsError::other("missing extension state"));
  auto d = it->second.as_double();
  if (!d) co_return std::unexpected(d.error());
  // A number outside 1 to 8 ends as UnknownState: 9.0 reports 9, while -1.0 saturates to 0 and
  // reports 0.
  const auto n = saturating_u32(*d);
  if (auto s = extension_state_from_u32(n)) co_return *s;
  co_return std::unexpected(ExtensionsError::unknown_state(n));
}

base::awaitable<Result<std::uint32_t>> ShellExtensions::get_extension_version() const {
  auto reading = get_extension_info();
  auto info = co_await std::move(reading);
  if (!info) co_return std::unexpected(info.error());
  auto it = info->find("version");
  // Unlike the state query, an empty dictionary is an error here, so get_extension_status() asks
  // for the version only after the state showed that the shell knows the extension.
  if (it == info->end()) co_return std::unexpected(ExtensionsError::other("missing extension version"));
  auto d = it->second.as_double();
  if (!d) co_return std::unexpected(d.error());
  co_return saturating_u32(*d);
}

// Looks for the process through the context and not over the bus, so it gives an answer even when
// no shell is there to reply. The same path serves a fake handle.
base::awaitable<Result<bool>> ShellExtensions::is_gnome_shell_running() const {
  auto getting = ctx();
  auto c = co_await std::move(getting);
  if (!c) co_return std::unexpected(c.error());
  co_return (*c)->sysinfo().is_process_running("gnome-shell");
}

base::awaitable<Result<bool>> ShellExtensions::enable_extension() const {
  if (fake_) {
    auto reading = get_extension_state();
    auto state = co_await std::move(reading);
    if (!state) co_return std::unexpected(state.error());
    // The fake enables only an extension that is disabled; any other state, including not found,
    // answers false and changes nothing.
    if (*state != ExtensionState::Disabled) co_return false;
    auto locking = fake_->mutex.lock();
    auto guard = co_await std::move(locking);
    // State 1 is Enabled, stored as a double because get_extension_state() reads it with
    // as_double().
    fake_->fake.extension_info.insert_or_assign("state", Value(1.0));
    co_return true;
  }
  auto making = new_proxy();
  auto proxy = co_await std::move(making);
  if (!proxy) co_return std::unexpected(proxy.error());
  auto choosing = extension_uuid();
  auto uuid = co_await std::move(choosing);
  if (!uuid) co_return std::unexpected(uuid.error());
  auto calling = proxy->enable_extension(std::move(*uuid));
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(answer.error());
  co_return *answer;
}

// Removes the extension's directory and reports whether something was there; nothing to remove is
// false, not an error. The context and the UUID are taken by reference and view, so the caller
// must keep both alive until the await finishes, as uninstall_extension() does with its locals.
base::awaitable<Result<bool>> remove_local_extension_directory(const kiv_os_shim::Context& ctx, std::string_view uuid) {
  auto dir = local_extension_directory(ctx, uuid);
  if (!dir) co_return std::unexpected(dir.error());
  auto probing = ctx.fs().symlink_exists(*dir);
  if (!co_await std::move(probing)) co_return false;
  auto linking = ctx.fs().read_link(*dir);
  // A readable link means the directory is a symbolic link. Then only the link is removed and the
  // tree it points to stays.
  const bool is_link = (co_await std::move(linking)).has_value();
  auto removing = is_link ? ctx.fs().remove_file(*dir) : ctx.fs().remove_dir_all(*dir);
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(removed.error());
  co_return true;
}

base::awaitable<Result<bool>> ShellExtensions::uninstall_extension() const {
  if (fake_) {
    // The fake deletes the files first, then clears its info, after which the state reads as
    // NotFound. It answers whether the info held anything, regardless of whether a directory
    // existed.
    auto getting = ctx();
    auto c = co_await std::move(getting);
    if (!c) co_return std::unexpected(c.error());
    auto choosing = extension_uuid();
    auto uuid = co_await std::move(choosing);
    if (!uuid) co_return std::unexpected(uuid.error());
    auto removing = remove_local_extension_directory(**c, *uuid);
    auto removed = co_await std::move(removing);
    if (!removed) co_return std::unexpected(removed.error());
    auto locking = fake_->mutex.lock();
    auto guard = co_await std::move(locking);
    const bool known = !fake_->fake.extension_info.empty();
    fake_->fake.extension_info.clear();
    co_return known;
  }
  // One reading of the shell's version names both the directory and what the shell is told.
  auto choosing = extension_uuid();
  auto uuid = co_await std::move(choosing);
  if (!uuid) co_return std::unexpected(uuid.error());
  auto making = new_proxy();
  auto proxy = co_await std::move(making);
  if (!proxy) co_return std::unexpected(proxy.error());
  auto calling = proxy->uninstall_extension(*uuid);
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(answer.error());
  // The context is locked only now, after the bus calls, so it is not kept alive while waiting for
  // the shell. If it is gone by then, the shell has already been told to uninstall but the
  // directory is left in place.
  auto c = ctx_.lock();
  if (!c) co_return std::unexpected(ExtensionsError::invalid_context());
  auto removing = remove_local_extension_directory(*c, *uuid);
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(removed.error());
  // True when either side removed something. An extension on disk that the shell has not loaded
  // may get false from the shell, yet its directory is deleted and the result is true.
  co_return *removed || *answer;
}

base::awaitable<Result<void>> ShellExtensions::install_bundled_extension(std::filesystem::path path) const {
  if (!fake_) {
    auto c = ctx_.lock();
    if (!c) co_return std::unexpected(ExtensionsError::invalid_context());
    auto choosing = extension_uuid();
    auto uuid = co_await std::move(choosing);
    if (!uuid) co_return std::unexpected(uuid.error());
    auto dir = local_extension_directory(*c, *uuid);
    if (!dir) co_return std::unexpected(dir.error());
    // Gives up the strong reference before unpacking: the path is already computed, and a long
    // extraction should not hold the context open.
    c.reset();
    auto extracting = extract_zip(std::move(path), std::move(*dir));
    co_return co_await std::move(extracting);
  }
  auto getting = ctx();
  auto c = co_await std::move(getting);
  if (!c) co_return std::unexpected(c.error());
  if (!(*c)->fs().exists(path)) {
    co_return std::unexpected(ExtensionsError::other("extension path does not exist: " + base::utf8::lossy(path.native())));
  }
  auto again = ctx();
  auto c2 = co_await std::move(again);
  if (!c2) co_return std::unexpected(c2.error());
  // For a fake, the bundle is a text file holding just the version number: content "42" leads to a
  // metadata.json of {"version":42}. The in-memory info is not touched, so an extension unknown to
  // the fake shell is still NotFound and its status becomes RequiresReboot.
  auto reading = (*c2)->fs().read_to_string(path);
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(text.error());
  auto version = base::parse_u32(*text);
  if (!version) co_return std::unexpected(version.error());
  auto writing = write_fake_extension_to_fs(*version);
  co_return co_await std::move(writing);
}

base::awaitable<Result<void>> ShellExtensions::write_fake_extension_to_fs(std::uint32_t version) const {
  // With a real shell this does nothing and reports success.
  if (!fake_) co_return Result<void>{};
  auto choosing = extension_uuid();
  auto uuid = co_await std::move(choosing);
  if (!uuid) co_return std::unexpected(uuid.error());
  auto getting = ctx();
  auto c = co_await std::move(getting);
  if (!c) co_return std::unexpected(c.error());
  auto dir = local_extension_directory(**c, *uuid);
  if (!dir) co_return std::unexpected(dir.error());
  // The result of creating the directory is dropped; success is decided by the write that follows.
  auto creating = (*c)->fs().create_dir_all(*dir);
  (void)co_await std::move(creating);
  auto writing = (*c)->fs().write(*dir / "metadata.json", "{\"version\":" + std::to_string(version) + "}");
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(written.error());
  co_return Result<void>{};
}

// --- the summary --------------------------------------------------------------------------

base::awaitable<Result<ExtensionInstallationStatus>> get_extension_status(ContextArc ctx,
                                                                          const ShellExtensions& extensions,
                                                                          std::optional<std::uint32_t> packaged_version) {
  using Status = ExtensionInstallationStatus;
  // Checked first because the later questions need a shell that can answer; a stopped shell is a
  // status of its own and not an error.
  auto asking = extensions.is_gnome_shell_running();
  auto running = co_await std::move(asking);
  if (!running) co_return std::unexpected(running.error());
  if (!*running) co_return Status(Status::Kind::GnomeShellNotRunning);

  auto reading = extensions.get_extension_state();
  auto state = co_await std::move(reading);
  if (!state) co_return std::unexpected(state.error());
  switch (*state) {
    case ExtensionState::Enabled:
    case ExtensionState::Disabled:
    case ExtensionState::Initialized: {
      // Without a packaged version there is nothing to compare, so any installed version passes. A
      // mismatch outranks the enabled state: with 5 installed and 6 packaged the result is
      // UnexpectedVersion with 5, even if the extension is enabled.
      if (packaged_version) {
        auto versioning = extensions.get_extension_version();
        auto version = co_await std::move(versioning);
        if (!version) co_return std::unexpected(version.error());
        if (*version != *packaged_version) co_return Status::unexpected_version(*version);
      }
      co_return Status(*state == ExtensionState::Enabled ? Status::Kind::Enabled : Status::Kind::NotEnabled);
    }
    // The shell does not know the extension, but its files may already be on disk, since a running
    // shell may not pick up a new directory until it restarts. The metadata tells these apart:
    // packaged 6 and 6 on disk gives RequiresReboot, 5 on disk gives UnexpectedVersion with 5. A
    // missing directory, or metadata that cannot be read or parsed, counts as NotInstalled.
    case ExtensionState::NotFound: {
      auto choosing = extensions.extension_uuid();
      auto uuid = co_await std::move(choosing);
      if (!uuid) co_return std::unexpected(uuid.error());
      auto dir = local_extension_directory(*ctx, *uuid);
      if (!dir) co_return std::unexpected(dir.error());
      if (!ctx->fs().exists(*dir)) co_return Status(Status::Kind::NotInstalled);
      const auto metadata_path = *dir / "metadata.json";
      KIV_DEBUG("checking: {}", metadata_path.string());
      auto loading = ctx->fs().read_to_string(metadata_path);
      auto text = co_await std::move(loading);
      if (!text) co_return Status(Status::Kind::NotInstalled);
      auto metadata = ExtensionMetadata::parse(*text);
      if (!metadata) co_return Status(Status::Kind::NotInstalled);
      if (!packaged_version || metadata->version == *packaged_version) co_return Status(Status::Kind::RequiresReboot);
      co_return Status::unexpected_version(metadata->version);
    }
    // The remaining known states, among them failed, out of date and the transitional ones, are
    // all reported as Errored.
    default:
      co_return Status(Status::Kind::Errored);
  }
}

// --- archive extraction -------------------------------------------------------------------

namespace {

// Where an entry goes below the target, part by part: "." and empty parts stay in place, ".."
// goes one up. Nothing when the name is absolute, holds NUL or climbs above the target.
std::optional<std::vector<std::string>> entry_parts(std::string_view name) {
  // These are refused outright. A leading slash would make the path operator drop the staging
  // prefix, and a NUL would cut the name short in system calls.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t at = 0;
  // The bound is inclusive so that a trailing slash gives one last empty part, which is skipped.
  // "a/./b/../c" becomes a, c; "a/../../x" empties the list at the first ".." and is refused at
  // the second.
  while (at <= name.size()) {
    auto end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(at, end - at);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    at = end + 1;
  }
  return parts;
}

// A checked archive entry. Its index in the plan equals its index in the archive, which
// unpack_entries() relies on to open the matching data.
struct PlannedEntry {
  std::filesystem::path relative;
  bool directory = false;
};

base::IoError refused_name(const std::string& name) {
  return base::IoError::custom(base::IoErrorKind::InvalidInput,
                               "refused to extract entry " + base::debug_string(name) + ": it would leave the target directory");
}


// Makes the target empty: a directory tree is removed, a link is removed itself; when that
// fails, or something else stands there, it is removed as a file.
std::expected<void, base::IoError> clear_target(const std::filesystem::path& target) {
  // lstat does not follow links, so a link at the target is seen as a link and what it points to
  // is left alone. A target that does not exist already counts as empty.
  struct ::stat st{};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
  }
  // Kept for the log line below. ENOTDIR stands when the target is neither a directory nor a link,
  // such as a plain file, which the last unlink then removes.
  base::IoError dir_error = base::IoError::from_errno(ENOTDIR);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    if (!ec) return {};
    dir_error = base::IoError::from_error_code(ec);
  } else if (S_ISLNK(st.st_mode)) {
    if (::unlink(target.c_str()) == 0 || errno == ENOENT) return {};
    dir_error = base::IoError::last_os_error();
  }
  KIV_ERROR({{"err", base::debug_string(dir_error)}}, "Failed to remove directory at: {}", target.string());
  if (::unlink(target.c_str()) != 0) return std::unexpected(base::IoError::last_os_error());
  KIV_DEBUG("Removed existing file at {}", target.string());
  return {};
}

// A new empty directory beside the target, made with the usual permissions.
std::expected<std::filesystem::path, base::IoError> make_staging_directory(const std::filesystem::path& target) {
  // The staging directory shares the target's parent because rename() works only within one file
  // system. A target without a parent, such as "ext", uses the current directory.
  const auto parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(base::IoError::from_error_code(ec));
  }
  for (int attempt = 0;; ++attempt) {
    auto staging = parent / ("." + target.filename().string() + ".partial-" + base::Uuid::new_v4().to_string());
    if (::mkdir(staging.c_str(), 0777) == 0) return staging;
    // Only a name collision is retried, each time with a new UUID. The ninth failed attempt, or
    // any other error at once, is returned.
    if (errno != EEXIST || attempt == 8) return std::unexpected(base::IoError::last_os_error());
  }
}

// Writes the planned entries below the staging directory and stops at the first error. Leftovers
// are not cleaned up here; extract_blocking() discards the whole staging tree.
Result<void> unpack_entries(const zip::Archive& archive, const std::vector<PlannedEntry>& plan,
                            const std::filesystem::path& staging) {
  std::array<char, zip::Archive::BUFFER_SIZE> buf{};
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto dest = staging / plan[i].relative;
    std::error_code ec;
    if (plan[i].directory) {
      std::filesystem::create_directories(dest, ec);
      if (ec) return std::unexpected(base::IoError::from_error_code(ec));
      continue;
    }
    auto opening = archive.open_entry(i);
    if (!opening) return std::unexpected(opening.error());
    auto& reader = *opening;
    // Archives need not list a directory before the files in it, so missing parents are created on
    // demand.
    if (auto parent = dest.parent_path(); !std::filesystem::is_directory(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return std::unexpected(base::IoError::from_error_code(ec));
    }
    // O_EXCL makes a second entry with the same resolved path, such as "a" and "b/../a", fail with
    // EEXIST instead of overwriting the first.
    auto opened = base::file::open(dest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!opened) return std::unexpected(opened.error());
    base::OwnedFd out = std::move(*opened);
    for (;;) {
      auto n = reader.read(buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (auto w = base::file::write_all(out.get(), std::string_view(buf.data(), *n)); !w) {
        return std::unexpected(w.error());
      }
    }
    // Closed by hand because a delayed write error can surface at close, where a destructor could
    // not report it. release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(out.release()) != 0) return std::unexpected(base::IoError::last_os_error());
  }
  return {};
}

// Runs in order: read the archive, check every name, unpack to staging, clear the target, rename.
// The old target is cleared only after unpacking has fully succeeded, so a damaged archive or a
// full disk during unpacking leaves it as it was.
Result<void> extract_blocking(const std::filesystem::path& archive_path, const std::filesystem::path& target) {
  base::OwnedFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(base::IoError::last_os_error());
  auto archive = zip::Archive::read(std::move(fd));
  if (!archive) return std::unexpected(archive.error());

  // Every name is checked before anything is written.
  std::vector<PlannedEntry> plan;
  plan.reserve(archive->len());
  for (std::size_t i = 0; i < archive->len(); ++i) {
    auto name = archive->name(i);
    if (!name) return std::unexpected(name.error());
    auto parts = entry_parts(*name);
    const bool directory = !name->empty() && name->back() == '/';
    // A name that resolves to the target itself is allowed only for a directory: "./" passes,
    // while "a/.." is refused because a file cannot take the target's place.
    if (!parts || (parts->empty() && !directory)) return std::unexpected(refused_name(*name));
    PlannedEntry entry{{}, directory};
    for (const auto& p : *parts) entry.relative /= p;
    plan.push_back(std::move(entry));
  }

  // An archive without entries leaves no target at all, not an empty directory.
  if (plan.empty()) {
    auto cleared = clear_target(target);
    if (!cleared) return std::unexpected(cleared.error());
    return {};
  }
  auto staging = make_staging_directory(target);
  if (!staging) return std::unexpected(staging.error());
  // Cleanup is best effort: its own error is ignored so that the caller gets the error that caused
  // it.
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove_all(*staging, ec);
  };
  if (auto unpacked = unpack_entries(*archive, plan, *staging); !unpacked) {
    discard();
    return unpacked;
  }
  if (auto cleared = clear_target(target); !cleared) {
    discard();
    return std::unexpected(cleared.error());
  }
  // The target must be gone by now, since rename() cannot put a directory over a plain file or a
  // directory with content.
  if (::rename(staging->c_str(), target.c_str()) != 0) {
    auto e = base::IoError::last_os_error();
    discard();
    return std::unexpected(e);
  }
  return {};
}

}  // namespace

base::awaitable<Result<void>> extract_zip(std::filesystem::path archive, std::filesystem::path target) {
  // The job owns both paths, so it does not depend on the caller's variables while the blocking
  // file work runs outside the coroutine.
  auto job = [archive = std::move(archive), target = std::move(target)] { return extract_blocking(archive, target); };
  co_return co_await base::spawn_blocking(std::move(job));
}

}  // namespace dbus::gnome_shell
