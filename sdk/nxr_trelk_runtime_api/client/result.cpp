/*
 * Turns connection status and connector errors into text: message() gives the bare kind, while
 * fmt_debug nests the source and the connection status.
 */
#include "nxr_trelk_runtime_api/client/result.hpp"

namespace nxr_trelk_runtime_api::client::result {

void ConnectionStatus::fmt_debug(::base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::NeverConnected: f.write("NeverConnected"); return;
    case Kind::Unknown: f.write("Unknown"); return;
    // connected() alone builds this kind, with metadata, so the dereference finds a value.
    case Kind::Connected: f.debug_tuple("Connected").field(*metadata_).finish(); return;
  }
}

std::string ConnectorError::message() const {
  switch (kind_) {
    case Kind::Timeout: return "timeout";
    case Kind::User: return "user error";
    case Kind::Io: return "io error";
    case Kind::Other: return "other";
  }
  return "";
}

void ConnectorError::fmt_debug(::base::DebugFormatter& f) const {
  // Merges kind_ and other_kind_ into one field: an Other error without a retry kind shows as
  // Other(None), while the remaining kinds print bare.
  struct KindView {
    const ConnectorError& e;
    void fmt_debug(::base::DebugFormatter& f) const {
      switch (e.kind_) {
        case Kind::Timeout: f.write("Timeout"); return;
        case Kind::User: f.write("User"); return;
        case Kind::Io: f.write("Io"); return;
        case Kind::Other: f.debug_tuple("Other").field(e.other_kind_).finish(); return;
      }
    }
  };
  f.debug_struct("ConnectorError")
      .field("kind", KindView{*this})
      .field("source", source_)
      .field("connection", connection_)
      .finish();
}

}  // namespace nxr_trelk_runtime_api::client::result
