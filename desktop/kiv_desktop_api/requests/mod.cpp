#include "kiv_desktop_api/requests/mod.hpp"

#include "kiv_proto/api.hpp"

namespace kiv_desktop_api::requests {

std::string Error::message() const {
  switch (kind_) {
    case Kind::Custom: return message_.value_or(std::string());
    case Kind::WithContext: return message_ ? *message_ : inner_->message();
    case Kind::Std: return std_.message();
  }
  return {};
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Custom: f.debug_tuple("Custom").field(message_.value_or(std::string())).finish(); return;
    case Kind::WithContext:
      f.debug_struct("WithContext").field("context", message_).field("error", *inner_).finish();
      return;
    case Kind::Std: f.debug_tuple("Std").field(std_).finish(); return;
  }
}

RequestResult RequestResultImpl::success() { return kiv_proto::api::success_reply(std::nullopt); }

RequestResult RequestResultImpl::error(std::string text) {
  return kiv_proto::api::error_reply(std::nullopt, std::move(text));
}

}  // namespace kiv_desktop_api::requests
