/*
 * Renders an Error in its three forms: the user's text, the underlying cause and the debug text.
 * message picks by kind_, while source looks at the type held in the payload, so the two must
 * agree; the constructors in the header see to that.
 */
#include "kiv_request/error.hpp"

namespace kiv_request::error {

namespace {
template <class T>
std::string inner(const auto& payload) {
  // Gives an empty text rather than throwing when the payload is of another type, leaving just the
  // prefix.
  if (const T* p = std::get_if<T>(&payload)) return p->message();
  return {};
}
}  // namespace

std::string Error::message() const {
  switch (kind_) {
    case Kind::HttpClient: return "HTTP client error: " + inner<HttpError>(payload_);
    case Kind::Serialization: return "Serialization error: " + std::get<std::string>(payload_);
    case Kind::Io: return "Io error: " + inner<base::IoError>(payload_);
    case Kind::Dir: return "Dir error: " + inner<kiv_util::directories::DirectoryError>(payload_);
    case Kind::Settings: return "Settings error: " + inner<kiv_settings::Error>(payload_);
    case Kind::NoClient: return "No client";
    case Kind::NoToken: return "No token";
    case Kind::UrlParseError: return "Url parse error: " + inner<base::UrlError>(payload_);
    case Kind::Cardo: return "Cardo error: " + inner<cardo::CardoError>(payload_);
  }
  return {};
}

std::optional<base::Error> Error::source() const {
  return std::visit(
      [](const auto& p) -> std::optional<base::Error> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // NoClient and NoToken hold an empty string and so have no cause. A serialization error
          // with text gives that text as its cause.
          if (p.empty()) return std::nullopt;
          return base::Error(p);
        } else {
          return base::Error::from(p);
        }
      },
      payload_);
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  // Indexed by the enum's value, so the order must follow Kind exactly; a new kind needs its name
  // at the same position.
  static constexpr std::string_view names[] = {"HttpClient", "Serialization", "Io",    "Dir",  "Settings",
                                               "NoClient",   "NoToken",       "UrlParseError", "Cardo"};
  std::string_view name = names[static_cast<int>(kind_)];
  // These carry no payload, so the bare name is written instead of a tuple around an empty string.
  if (kind_ == Kind::NoClient || kind_ == Kind::NoToken) {
    f.write(name);
    return;
  }
  auto t = f.debug_tuple(name);
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          t.field(p);
        } else if constexpr (base::HasMemberDebug<T>) {
          t.field(p);
        } else {
          t.field_raw(p.message());
        }
      },
      payload_);
  t.finish();
}

}  // namespace kiv_request::error
