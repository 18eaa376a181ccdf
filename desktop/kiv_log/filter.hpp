#pragma once
// The level filter of the process log, built from a level text.
//
// A level text is a comma-separated list of directives. Each is either a level name ("trace",
// "debug", "info", "warn", "error" or "off"), which applies to every target, or a target and
// a level joined by "=" ("kiv_settings::sqlite=info"), which applies to that module path and
// every module below it: "kiv_settings" covers "kiv_settings::sqlite" but not
// "kiv_settings_extra". An event is judged by the directive with the longest target that
// covers its target; events no target directive covers are judged by the level directive
// (the last one wins), else by the fallback given to `parse`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace kiv_log {

struct Directive {
  // Empty: every target.
  std::string target;
  // The most verbose level that passes; absent for "off".
  std::optional<base::log::Level> level;

  bool operator==(const Directive&) const = default;
};

class DirectiveFilter final : public base::log::Filter {
 public:
  // Parses `text` leniently: a directive that does not parse is skipped (with a description
  // of why added to `rejected` when it is given) and the others apply. `fallback` judges the
  // targets that no directive of the text covers.
  static DirectiveFilter parse(std::string_view text, std::optional<base::log::Level> fallback,
                               std::vector<std::string>* rejected = nullptr);
  // A filter of one level for every target.
  static DirectiveFilter of_level(std::optional<base::log::Level> level);

  bool enabled(std::string_view target, base::log::Level level) const override;
  std::optional<base::log::Level> max_level() const override;

  // The level every target without a target directive gets.
  std::optional<base::log::Level> default_level() const { return default_level_; }
  // The target directives, longest target first.
  const std::vector<Directive>& target_directives() const { return targets_; }
  // The text the filter was built from (empty for `of_level`).
  const std::string& source() const { return source_; }

 private:
  DirectiveFilter() = default;

  std::string source_;
  std::optional<base::log::Level> default_level_;
  std::vector<Directive> targets_;
};

// Parses one directive: nullopt for an empty one, the reason as an error when it does not parse.
std::expected<std::optional<Directive>, std::string> parse_directive(std::string_view text);

}  // namespace kiv_log
