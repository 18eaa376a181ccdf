/*
 * Turns a comma-separated list of log directives into a filter that decides, per target and level,
 * whether an event passes. Parsing splits the text, hands each piece to parse_directive, and
 * stores the result either as the default level or in a list of per-target levels sorted longest
 * target first. Lookups depend on that order, since the first target that covers the event
 * decides. An absent level means "off" throughout, so nothing passes it.
 */
#include "kiv_log/filter.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kiv_log {

namespace {

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An absent level alone could mean either "off" or unreadable text, so valid tells the two apart.
struct LevelOrOff {
  bool valid = false;
  std::optional<base::log::Level> level;  // absent for "off"
};

// A level name or "off", in any case.
LevelOrOff parse_level_or_off(std::string_view text) {
  if (auto level = base::log::parse_level(text)) return {true, level};
  std::string lower(text);
  // Taking unsigned char matters: std::tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return {lower == "off", std::nullopt};
}

// A module path: one or more names of letters, digits, "_" and "-", joined by "::".
bool is_module_path(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t sep = path.find("::", start);
    std::string_view segment = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // Rejects a leading, doubled or trailing separator: for "a::" the second pass starts at the
    // end of the text and finds an empty segment.
    if (segment.empty()) return false;
    for (unsigned char c : segment) {
      if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
    }
    if (sep == std::string_view::npos) return true;
    start = sep + 2;
  }
}

// `target` is `path` or lies below it.
bool covers(std::string_view path, std::string_view target) {
  if (!target.starts_with(path)) return false;
  // The remainder must start with "::", so "kiv_ipc" covers "kiv_ipc::unix_socket" but not
  // "kiv_ipc2".
  return target.size() == path.size() || target.substr(path.size()).starts_with("::");
}

bool passes(std::optional<base::log::Level> max, base::log::Level level) { return max && level <= *max; }

}  // namespace

// Has three outcomes: an empty optional for a blank piece, an error text for a malformed one, and
// otherwise a directive. A bare level gives a directive with an empty target.
std::expected<std::optional<Directive>, std::string> parse_directive(std::string_view raw) {
  std::string_view text = trim(raw);
  if (text.empty()) return std::optional<Directive>();
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    if (auto level = parse_level_or_off(text); level.valid) return std::optional<Directive>(Directive{"", level.level});
    return std::unexpected(fmt::format("\"{}\" is neither a level name nor target=level", text));
  }
  std::string_view target = trim(text.substr(0, eq));
  // The split is at the first "=", so "a=b=info" leaves "b=info" as the level text and is
  // rejected.
  std::string_view level_text = trim(text.substr(eq + 1));
  if (!is_module_path(target)) return std::unexpected(fmt::format("\"{}\" is not a module path", target));
  auto level = parse_level_or_off(level_text);
  if (!level.valid) return std::unexpected(fmt::format("\"{}\" is not a level name", level_text));
  return std::optional<Directive>(Directive{std::string(target), level.level});
}

DirectiveFilter DirectiveFilter::parse(std::string_view text, std::optional<base::log::Level> fallback,
                                       std::vector<std::string>* rejected) {
  DirectiveFilter f;
  f.source_ = std::string(text);
  f.default_level_ = fallback;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto directive = parse_directive(piece);
    if (!directive) {
      // A bad piece is dropped and parsing goes on, so the other directives still apply; rejected
      // may be null.
      if (rejected) rejected->push_back(fmt::format("ignoring log directive {}", directive.error()));
    } else if (*directive) {
      Directive& d = **directive;
      if (d.target.empty()) {
        // A bare level replaces the fallback, and the last one wins; a bare "off" clears it.
        f.default_level_ = d.level;
      } else {
        // A later directive for the same target replaces an earlier one.
        std::erase_if(f.targets_, [&](const Directive& o) { return o.target == d.target; });
        f.targets_.push_back(std::move(d));
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // With "a=warn,a::b=debug", "a::b" sorts first, so a debug event from "a::b::c" passes although
  // "a" alone would stop it.
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

DirectiveFilter DirectiveFilter::of_level(std::optional<base::log::Level> level) {
  DirectiveFilter f;
  f.default_level_ = level;
  return f;
}

bool DirectiveFilter::enabled(std::string_view target, base::log::Level level) const {
  for (const auto& d : targets_) {
    if (covers(d.target, target)) return passes(d.level, level);
  }
  return passes(default_level_, level);
}

// An upper bound over all targets: a level above it passes nowhere, though one within it may still
// be refused for a given target. Absent when everything is off.
std::optional<base::log::Level> DirectiveFilter::max_level() const {
  std::optional<base::log::Level> max = default_level_;
  for (const auto& d : targets_) {
    if (d.level && (!max || *d.level > *max)) max = d.level;
  }
  return max;
}

}  // namespace kiv_log
