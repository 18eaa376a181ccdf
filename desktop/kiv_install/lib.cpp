#include "kiv_install/lib.hpp"

#include <fmt/format.h>

#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_install {

namespace {

std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Io: return "Io";
    case Error::Kind::UnsupportedPlatform: return "UnsupportedPlatform";
    case Error::Kind::Util: return "Util";
    case Error::Kind::Integration: return "Integration";
    case Error::Kind::Settings: return "Settings";
    case Error::Kind::Request: return "Request";
    case Error::Kind::PathConversionError: return "PathConversionError";
    case Error::Kind::Semver: return "Semver";
    case Error::Kind::SystemTime: return "SystemTime";
    case Error::Kind::EnumParse: return "EnumParse";
    case Error::Kind::UnclearVersion: return "UnclearVersion";
    case Error::Kind::PackageManaged: return "PackageManaged";
    case Error::Kind::UpdateFailed: return "UpdateFailed";
    case Error::Kind::UpdateFailedPermissions: return "UpdateFailedPermissions";
    case Error::Kind::SystemNotOnChannel: return "SystemNotOnChannel";
    case Error::Kind::ManifestNotFound: return "ManifestNotFound";
    case Error::Kind::UpdateInProgress: return "UpdateInProgress";
    case Error::Kind::Nul: return "Nul";
    case Error::Kind::SystemIdNotFound: return "SystemIdNotFound";
    case Error::Kind::BundleMetadataNotFound: return "BundleMetadataNotFound";
    case Error::Kind::UnsupportedVariant: return "UnsupportedVariant";
  }
  return "Io";
}

template <class E>
std::shared_ptr<const base::Error> cause_of(const E& e) {
  if (const auto* src = e.source()) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*src)>, base::Error>) {
      return std::make_shared<const base::Error>(*src);
    } else {
      return std::make_shared<const base::Error>(base::Error::from(*src));
    }
  }
  return nullptr;
}

}  // namespace

Error::Error(base::IoError e) : kind_(Kind::Io), payload_(std::move(e)) {}
Error::Error(kiv_util::Error e) : kind_(Kind::Util), cause_(cause_of(e)) { payload_ = std::move(e); }
Error::Error(kiv_util::directories::DirectoryError e) : Error(kiv_util::Error(std::move(e))) {}
Error::Error(kiv_integrations::Error e) : kind_(Kind::Integration), cause_(cause_of(e)) { payload_ = std::move(e); }
Error::Error(kiv_settings::Error e) : kind_(Kind::Settings), cause_(cause_of(e)) { payload_ = std::move(e); }
Error::Error(kiv_request::HttpError e) : kind_(Kind::Request), payload_(std::move(e)) {}
Error::Error(base::semver::Error e) : kind_(Kind::Semver), payload_(std::move(e)) {}

std::string Error::message() const {
  switch (kind_) {
    case Kind::Io: return std::get<base::IoError>(payload_).message();
    case Kind::UnsupportedPlatform: return "unsupported platform";
    case Kind::Util: return std::get<kiv_util::Error>(payload_).message();
    case Kind::Integration: return std::get<kiv_integrations::Error>(payload_).message();
    case Kind::Settings: return std::get<kiv_settings::Error>(payload_).message();
    case Kind::Request: return std::get<kiv_request::HttpError>(payload_).message();
    case Kind::PathConversionError: return "error converting path";
    case Kind::Semver: return std::get<base::semver::Error>(payload_).message();
    case Kind::SystemTime: return "second time provided was later than self";
    case Kind::EnumParse: return "Matching variant not found";
    case Kind::UnclearVersion: return "could not determine app version";
    case Kind::PackageManaged: return "please update from your package manager";
    case Kind::UpdateFailed:
    case Kind::UpdateFailedPermissions: return "failed to update: `" + std::get<std::string>(payload_) + "`";
    case Kind::SystemNotOnChannel: return "your system is not supported on this channel";
    case Kind::ManifestNotFound: return "manifest not found";
    case Kind::UpdateInProgress: return "Update in progress";
    case Kind::Nul: return "could not convert path to cstring";
    case Kind::SystemIdNotFound: return "failed to get system id";
    case Kind::BundleMetadataNotFound: return "unable to find the bundled metadata";
    case Kind::UnsupportedVariant: return "unsupported variant: " + std::get<std::string>(payload_);
  }
  return "unsupported platform";
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  auto name = kind_name(kind_);
  std::visit(
      [&](const auto& payload) {
        using P = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          f.write(name);
        } else {
          f.debug_tuple(name).field(payload).finish();
        }
      },
      payload_);
}

Result<kiv_util::manifest::Channel> channel_from(const std::optional<std::string>& stored,
                                                 kiv_util::manifest::Channel default_channel, bool beta) {
  using kiv_util::manifest::Channel;
  if (stored) {
    for (Channel c : {Channel::Stable, Channel::Beta, Channel::Qa, Channel::Nightly}) {
      if (*stored == kiv_util::manifest::channel_name(c)) return c;
    }
    return std::unexpected(Error::enum_parse());
  }
  if (beta && default_channel < Channel::Beta) return Channel::Beta;
  return default_channel;
}

Result<kiv_util::manifest::Channel> get_channel() {
  auto stored = kiv_settings::state::get_string("updates.channel");
  if (!stored) return std::unexpected(Error(std::move(stored).error()));
  return channel_from(*stored, kiv_util::manifest::manifest().default_channel,
                      kiv_settings::settings::get_bool_or("app.beta", false));
}

}  // namespace kiv_install
