/*
 * Builds the module's errors and renders them as user text and as debug text. Each public
 * constructor of Error wraps one lower-level error: it records a kind, keeps the error in
 * payload_, and copies that error's own cause into cause_ where it handles one. message() and
 * fmt_debug() first switch on the kind for variants with fixed or plain text, then visit payload_
 * for the rest. Kind and payload therefore have to stay in step, since std::get throws when the
 * variant holds another type.
 */
#include "kiv_settings/error.hpp"

#include <fmt/format.h>

namespace kiv_settings::error {

JsonError JsonError::io(base::IoError err) {
  // The text is taken before err is moved from on the next line. No position is given, so
  // message() returns the I/O text unchanged.
  JsonError e(Category::Io, err.message());
  e.io_ = std::move(err);
  return e;
}

std::string JsonError::message() const {
  if (line_ == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

void JsonError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Error").field("message", message_).field("line", line_).field("column", column_).finish();
}

Error::Error(base::IoError e) : kind_(Kind::IoError), payload_(std::move(e)) {}

Error::Error(JsonError e) : kind_(Kind::JsonError), payload_(std::move(e)) {
  // e has already been moved from, so the source is read from the copy in payload_.
  if (const auto* io = std::get<JsonError>(payload_).source()) {
    cause_ = std::make_shared<const base::Error>(base::Error::from(*io));
  }
}

Error::Error(sqlite::SqliteError e) : kind_(Kind::SqliteError), payload_(std::move(e)) {}

Error::Error(sqlite::PoolError e) : kind_(Kind::PoolError), payload_(std::move(e)) {}

Error::Error(kiv_util::directories::DirectoryError e) : kind_(Kind::DirectoryError) {
  // The cause points into e, so it is copied before e is moved into payload_.
  if (const auto* cause = e.source()) cause_ = std::make_shared<const base::Error>(*cause);
  payload_ = std::move(e);
}

Error::Error(kiv_util::Error e) : Error(kiv_util_error(base::Error::from(e))) {}

Error Error::kiv_util_error(base::Error e) {
  // The private constructor puts a string in payload_ as a placeholder; the real error replaces it
  // below, after its cause has been copied.
  Error out(Kind::KivUtilError, {});
  if (const auto* cause = e.source()) out.cause_ = std::make_shared<const base::Error>(*cause);
  out.payload_ = std::move(e);
  return out;
}

Error Error::settings_not_object() { return Error(Kind::SettingsNotObject, {}); }
Error Error::memory_backend_not_used() { return Error(Kind::MemoryBackendNotUsed, {}); }
Error Error::db_open_error(std::string text) { return Error(Kind::DbOpenError, std::move(text)); }
Error Error::poison_error(std::string text) { return Error(Kind::PoisonError, std::move(text)); }

std::string Error::message() const {
  // These kinds either have fixed text or keep their text as a string; the others take their
  // message from the wrapped error.
  switch (kind_) {
    case Kind::SettingsNotObject:
      return "settings file is not a json object";
    case Kind::MemoryBackendNotUsed:
      return "memory backend is not used";
    case Kind::DbOpenError:
      return "Failed to open database: " + std::get<std::string>(payload_);
    case Kind::PoisonError:
      return std::get<std::string>(payload_);
    default:
      break;
  }
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::remove_cvref_t<decltype(p)>;
        // std::visit must compile for all alternatives, and monostate and string have no message()
        // to call.
        if constexpr (std::is_same_v<P, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<P, std::string>) {
          return p;
        } else {
          return p.message();
        }
      },
      payload_);
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::SettingsNotObject:
      f.write("SettingsNotObject");
      return;
    case Kind::MemoryBackendNotUsed:
      f.write("MemoryBackendNotUsed");
      return;
    case Kind::DbOpenError:
      f.debug_tuple("DbOpenError").field(std::get<std::string>(payload_)).finish();
      return;
    case Kind::PoisonError:
      f.debug_tuple("PoisonError").field(std::get<std::string>(payload_)).finish();
      return;
    default:
      break;
  }
  // Indexed by the numeric value of Kind, so it must follow the enum's order: SqliteError is 6 and
  // finds the seventh entry. The blanks are kinds that returned above, and DbOpenError (8) and
  // PoisonError (9), also handled above, lie past its end.
  static constexpr std::string_view names[] = {"IoError",  "JsonError", "KivUtilError",
                                               "",         "DirectoryError", "",
                                               "SqliteError", "PoolError"};
  auto t = f.debug_tuple(names[static_cast<int>(kind_)]);
  std::visit(
      [&](const auto& p) {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (!std::is_same_v<P, std::monostate> && !std::is_same_v<P, std::string>) {
          t.field(p);
        }
      },
      payload_);
  t.finish();
}

}  // namespace kiv_settings::error
