#pragma once
// The terminal emulators, editors with terminals and terminal hosts the assistant knows, with
// their serialised names.
//
// JSON form: a data-less terminal is its name ("kitty"); IntelliJ is {"intelli-j": variant or
// null}; Custom is {"custom": {"id", "name", "macos": {"bundle_id", "input_method",
// "accessibility", "xterm"}}}. Serialise into nlohmann::ordered_json to keep that member order
// (nlohmann::json sorts keys); `to_json_string` does.

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace kiv_util::terminal {

enum class IntelliJVariant {
  IdeaUltimate,
  IdeaUltimateEap,
  IdeaCE,
  WebStorm,
  GoLand,
  PhpStorm,
  PyCharm,
  PyCharmCE,
  AppCode,
  CLion,
  Rider,
  RubyMine,
  DataSpell,
  DataGrip,
  RustRover,
  RustRoverEap,
  AndroidStudio,
};

struct CustomTerminalMacos {
  std::optional<std::string> bundle_id;
  bool input_method = false;
  bool accessibility = false;
  bool xterm = false;
  bool operator==(const CustomTerminalMacos&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

struct CustomTerminal {
  std::string id;
  std::string name;
  CustomTerminalMacos macos;
  bool operator==(const CustomTerminal&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

class Terminal {
 public:
  enum class Kind {
    Iterm,
    TerminalApp,
    Hyper,
    Alacritty,
    Kitty,
    VSCode,
    VSCodeInsiders,
    VSCodium,
    Tabby,
    Nova,
    WezTerm,
    GnomeConsole,
    GnomeTerminal,
    Konsole,
    Tilix,
    XfceTerminal,
    Terminator,
    Terminology,
    IntelliJ,
    Zed,
    Cursor,
    CursorNightly,
    Rio,
    Guake,
    Ssh,
    Tmux,
    Vim,
    Nvim,
    Zellij,
    Windsurf,
    WindsurfNext,
    Ghostty,
    Positron,
    Trae,
    Custom,
  };
  static constexpr std::size_t kCount = 35;

  // A terminal without data (not IntelliJ or Custom, which default to no variant / empty).
  Terminal(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  static Terminal intellij(std::optional<IntelliJVariant> variant) {
    Terminal t(Kind::IntelliJ);
    t.intellij_ = variant;
    return t;
  }
  static Terminal custom(CustomTerminal c) {
    Terminal t(Kind::Custom);
    t.custom_ = std::move(c);
    return t;
  }

  Kind kind() const { return kind_; }
  const std::optional<IntelliJVariant>& intellij_variant() const { return intellij_; }

  // The X11 WM class of the terminal's windows ("Gnome-terminal"), and the class instance,
  // which is also its Wayland app id ("gnome-terminal-server"); none for terminals whose
  // windows are not recognised by class on Linux.
  std::optional<std::string_view> wm_class() const;
  std::optional<std::string_view> wm_class_instance() const;
  const CustomTerminal& custom_terminal() const { return custom_; }

  bool operator==(const Terminal&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::optional<IntelliJVariant> intellij_;
  CustomTerminal custom_;
};

// The terminals known on Linux, in their fixed order.
std::span<const Terminal> linux_terminals();

// The executable names by which the terminal is started on Linux, in the order to try them;
// none for those not started by name here (VSCodium, IntelliJ and the terminals outside the
// Linux table). GNOME Terminal is "gnome-terminal": its server binary is not on the search path
// and opens no window of its own.
std::span<const std::string_view> linux_executable_names(const Terminal& t);

// The value's name ("VSCode") and its serialised name ("v-s-code").
std::string_view variant_name(Terminal::Kind kind);
std::string_view serialized_name(Terminal::Kind kind);
std::string_view variant_name(IntelliJVariant v);
std::string_view serialized_name(IntelliJVariant v);

// The JSON form; for an optional terminal, absent is null.
nlohmann::ordered_json to_json_value(const Terminal& t);
nlohmann::ordered_json to_json_value(const std::optional<Terminal>& t);
std::string to_json_string(const std::optional<Terminal>& t);

// Only into ordered_json, so that the member order holds.
inline void to_json(nlohmann::ordered_json& j, const Terminal& t) { j = to_json_value(t); }

}  // namespace kiv_util::terminal
