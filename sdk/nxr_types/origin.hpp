#pragma once
// Where a configuration value came from.
//
//   Origin::shared_environment_variable()   // Origin { inner: EnvironmentVariable(Shared) }

#include "base/debug.hpp"

namespace nxr_types::origin {

class Origin {
 public:
  enum class Inner { Vorl, ProfileFile, EnvironmentVariable, Programmatic, Unknown };
  // Whether the setting applies to every service or to one.
  enum class Kind { Shared, Service };

  // Unknown.
  Origin() = default;

  static Origin vorl() { return Origin(Inner::Vorl, Kind::Shared); }
  static Origin shared_profile_file() { return Origin(Inner::ProfileFile, Kind::Shared); }
  static Origin service_profile_file() { return Origin(Inner::ProfileFile, Kind::Service); }
  static Origin shared_environment_variable() { return Origin(Inner::EnvironmentVariable, Kind::Shared); }
  static Origin service_environment_variable() { return Origin(Inner::EnvironmentVariable, Kind::Service); }
  static Origin shared_config() { return Origin(Inner::Programmatic, Kind::Shared); }
  static Origin service_config() { return Origin(Inner::Programmatic, Kind::Service); }
  static Origin unknown() { return Origin(); }

  Inner inner() const { return inner_; }
  // The kind of a ProfileFile, EnvironmentVariable or Programmatic origin (Shared otherwise).
  Kind kind() const { return kind_; }

  bool operator==(const Origin& o) const {
    bool has_kind = inner_ == Inner::ProfileFile || inner_ == Inner::EnvironmentVariable || inner_ == Inner::Programmatic;
    return inner_ == o.inner_ && (!has_kind || kind_ == o.kind_);
  }

  // "Origin { inner: ProfileFile(Service) }", "Origin { inner: Unknown }".
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Origin(Inner inner, Kind kind) : inner_(inner), kind_(kind) {}
  Inner inner_ = Inner::Unknown;
  Kind kind_ = Kind::Shared;
};

}  // namespace nxr_types::origin
