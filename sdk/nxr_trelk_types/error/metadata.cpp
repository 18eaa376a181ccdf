/*
 * Looks up extra values and prints and builds error metadata.
 */
#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_trelk_types::error::metadata {

std::optional<std::string_view> ErrorMetadata::extra(std::string_view key) const {
  if (!extras_) return std::nullopt;
  auto it = extras_->find(std::string(key));
  if (it == extras_->end()) return std::nullopt;
  // The view points into the stored string, so it must not outlive this object or a change to it.
  return it->second;
}

std::string ErrorMetadata::to_string() const {
  std::string out;
  base::DebugFormatter f(out);
  auto s = f.debug_struct("Error");
  // Unset parts are left out here, while fmt_debug prints them as None.
  if (code_) s.field("code", *code_);
  if (message_) s.field("message", *message_);
  if (extras_) {
    for (const auto& [k, v] : *extras_) s.field(k, v);
  }
  s.finish();
  return out;
}

void ErrorMetadata::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ErrorMetadata").field("code", code_).field("message", message_).field("extras", extras_).finish();
}

Builder& Builder::custom(std::string key, std::string value) {
  // The map is made with the first extra, so metadata without extras keeps None rather than an
  // empty map.
  if (!extras_) extras_.emplace();
  (*extras_)[std::move(key)] = std::move(value);
  return *this;
}

ErrorMetadata Builder::build() {
  ErrorMetadata m;
  m.code_ = std::move(code_);
  m.message_ = std::move(message_);
  m.extras_ = std::move(extras_);
  return m;
}

}  // namespace nxr_trelk_types::error::metadata
