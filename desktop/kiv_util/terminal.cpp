#include "kiv_util/terminal.hpp"

#include <array>

namespace kiv_util::terminal {

namespace {

struct TerminalName {
  Terminal::Kind kind;
  std::string_view variant;
  std::string_view serialized;
};

// The serialised names are a fixed vocabulary shared with peers, not derived from the names.
constexpr TerminalName kTerminals[] = {
    {Terminal::Kind::Iterm, "Iterm", "iterm"},
    {Terminal::Kind::TerminalApp, "TerminalApp", "terminal-app"},
    {Terminal::Kind::Hyper, "Hyper", "hyper"},
    {Terminal::Kind::Alacritty, "Alacritty", "alacritty"},
    {Terminal::Kind::Kitty, "Kitty", "kitty"},
    {Terminal::Kind::VSCode, "VSCode", "v-s-code"},
    {Terminal::Kind::VSCodeInsiders, "VSCodeInsiders", "v-s-code-insiders"},
    {Terminal::Kind::VSCodium, "VSCodium", "v-s-codium"},
    {Terminal::Kind::Tabby, "Tabby", "tabby"},
    {Terminal::Kind::Nova, "Nova", "nova"},
    {Terminal::Kind::WezTerm, "WezTerm", "wez-term"},
    {Terminal::Kind::GnomeConsole, "GnomeConsole", "gnome-console"},
    {Terminal::Kind::GnomeTerminal, "GnomeTerminal", "gnome-terminal"},
    {Terminal::Kind::Konsole, "Konsole", "konsole"},
    {Terminal::Kind::Tilix, "Tilix", "tilix"},
    {Terminal::Kind::XfceTerminal, "XfceTerminal", "xfce-terminal"},
    {Terminal::Kind::Terminator, "Terminator", "terminator"},
    {Terminal::Kind::Terminology, "Terminology", "terminology"},
    {Terminal::Kind::IntelliJ, "IntelliJ", "intelli-j"},
    {Terminal::Kind::Zed, "Zed", "zed"},
    {Terminal::Kind::Cursor, "Cursor", "cursor"},
    {Terminal::Kind::CursorNightly, "CursorNightly", "cursor-nightly"},
    {Terminal::Kind::Rio, "Rio", "rio"},
    {Terminal::Kind::Guake, "Guake", "guake"},
    {Terminal::Kind::Ssh, "Ssh", "ssh"},
    {Terminal::Kind::Tmux, "Tmux", "tmux"},
    {Terminal::Kind::Vim, "Vim", "vim"},
    {Terminal::Kind::Nvim, "Nvim", "nvim"},
    {Terminal::Kind::Zellij, "Zellij", "zellij"},
    {Terminal::Kind::Windsurf, "Windsurf", "windsurf"},
    {Terminal::Kind::WindsurfNext, "WindsurfNext", "windsurf-next"},
    {Terminal::Kind::Ghostty, "Ghostty", "ghostty"},
    {Terminal::Kind::Positron, "Positron", "positron"},
    {Terminal::Kind::Trae, "Trae", "trae"},
    {Terminal::Kind::Custom, "Custom", "custom"},
};
static_assert(std::size(kTerminals) == Terminal::kCount);

struct VariantName {
  IntelliJVariant variant;
  std::string_view name;
  std::string_view serialized;
};

constexpr VariantName kIntelliJ[] = {
    {IntelliJVariant::IdeaUltimate, "IdeaUltimate", "idea-ultimate"},
    {IntelliJVariant::IdeaUltimateEap, "IdeaUltimateEap", "idea-ultimate-eap"},
    {IntelliJVariant::IdeaCE, "IdeaCE", "idea-c-e"},
    {IntelliJVariant::WebStorm, "WebStorm", "web-storm"},
    {IntelliJVariant::GoLand, "GoLand", "go-land"},
    {IntelliJVariant::PhpStorm, "PhpStorm", "php-storm"},
    {IntelliJVariant::PyCharm, "PyCharm", "py-charm"},
    {IntelliJVariant::PyCharmCE, "PyCharmCE", "py-charm-c-e"},
    {IntelliJVariant::AppCode, "AppCode", "app-code"},
    {IntelliJVariant::CLion, "CLion", "c-lion"},
    {IntelliJVariant::Rider, "Rider", "rider"},
    {IntelliJVariant::RubyMine, "RubyMine", "ruby-mine"},
    {IntelliJVariant::DataSpell, "DataSpell", "data-spell"},
    {IntelliJVariant::DataGrip, "DataGrip", "data-grip"},
    {IntelliJVariant::RustRover, "RustRover", "rust-rover"},
    {IntelliJVariant::RustRoverEap, "RustRoverEap", "rust-rover-eap"},
    {IntelliJVariant::AndroidStudio, "AndroidStudio", "android-studio"},
};

// Both tables are in declaration order.
const TerminalName& entry(Terminal::Kind k) { return kTerminals[static_cast<std::size_t>(k)]; }
const VariantName& entry(IntelliJVariant v) { return kIntelliJ[static_cast<std::size_t>(v)]; }

}  // namespace

std::string_view variant_name(Terminal::Kind kind) { return entry(kind).variant; }
std::string_view serialized_name(Terminal::Kind kind) { return entry(kind).serialized; }
std::string_view variant_name(IntelliJVariant v) { return entry(v).name; }
std::string_view serialized_name(IntelliJVariant v) { return entry(v).serialized; }

void CustomTerminalMacos::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("CustomTerminalMacos")
      .field("bundle_id", bundle_id)
      .field("input_method", input_method)
      .field("accessibility", accessibility)
      .field("xterm", xterm)
      .finish();
}

void CustomTerminal::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("CustomTerminal").field("id", id).field("name", name).field("macos", macos).finish();
}

void Terminal::fmt_debug(base::DebugFormatter& f) const {
  if (kind_ == Kind::IntelliJ) {
    auto t = f.debug_tuple("IntelliJ");
    if (intellij_) {
      t.field_raw(fmt::format("Some({})", variant_name(*intellij_)));
    } else {
      t.field_raw("None");
    }
    t.finish();
  } else if (kind_ == Kind::Custom) {
    f.debug_tuple("Custom").field(custom_).finish();
  } else {
    f.write(variant_name(kind_));
  }
}

namespace {

struct WmClass {
  Terminal::Kind kind;
  std::string_view wm_class;
  std::string_view instance;
};

constexpr WmClass kWmClasses[] = {
    {Terminal::Kind::Alacritty, "Alacritty", "Alacritty"},
    {Terminal::Kind::Kitty, "kitty", "kitty"},
    {Terminal::Kind::GnomeConsole, "Kgx", "org.gnome.Console"},
    {Terminal::Kind::GnomeTerminal, "Gnome-terminal", "gnome-terminal-server"},
    {Terminal::Kind::Guake, "Guake", "guake"},
    {Terminal::Kind::Hyper, "Hyper", "hyper"},
    {Terminal::Kind::Konsole, "konsole", "konsole"},
    {Terminal::Kind::XfceTerminal, "Xfce4-terminal", "Xfce4-terminal"},
    {Terminal::Kind::WezTerm, "org.wezfurlong.wezterm", "org.wezfurlong.wezterm"},
    {Terminal::Kind::Tilix, "Tilix", "tilix"},
    {Terminal::Kind::Terminator, "Terminator", "terminator"},
    {Terminal::Kind::VSCode, "Code", "Code"},
    {Terminal::Kind::VSCodeInsiders, "Vscode-insiders", "Vscode-insiders"},
};

const WmClass* wm_class_entry(const Terminal& t) {
  for (const auto& e : kWmClasses) {
    if (e.kind == t.kind()) return &e;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> Terminal::wm_class() const {
  if (const auto* e = wm_class_entry(*this)) return e->wm_class;
  return std::nullopt;
}

std::optional<std::string_view> Terminal::wm_class_instance() const {
  if (const auto* e = wm_class_entry(*this)) return e->instance;
  return std::nullopt;
}

std::span<const Terminal> linux_terminals() {
  using K = Terminal::Kind;
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& list = *new const std::array<Terminal, 16>{
      K::Alacritty, K::Kitty,     K::GnomeConsole, K::GnomeTerminal,  K::Guake,
      K::Hyper,     K::Konsole,   K::XfceTerminal, K::WezTerm,        K::Tilix,
      K::Terminator, K::VSCode,   K::VSCodeInsiders, K::VSCodium, Terminal::intellij(std::nullopt),
      K::Positron,
  };
  return list;
}

std::span<const std::string_view> linux_executable_names(const Terminal& t) {
  using K = Terminal::Kind;
  static constexpr std::string_view alacritty[] = {"alacritty"}, kitty[] = {"kitty"}, kgx[] = {"kgx"},
                                    gnome_terminal[] = {"gnome-terminal"}, guake[] = {"guake"}, hyper[] = {"hyper"},
                                    konsole[] = {"konsole"}, xfce[] = {"xfce4-terminal"},
                                    wezterm[] = {"wezterm", "wezterm-gui"}, tilix[] = {"tilix"},
                                    terminator[] = {"terminator"}, code[] = {"code"}, insiders[] = {"code-insiders"},
                                    positron[] = {"positron"};
  switch (t.kind()) {
    case K::Alacritty: return alacritty;
    case K::Kitty: return kitty;
    case K::GnomeConsole: return kgx;
    case K::GnomeTerminal: return gnome_terminal;
    case K::Guake: return guake;
    case K::Hyper: return hyper;
    case K::Konsole: return konsole;
    case K::XfceTerminal: return xfce;
    case K::WezTerm: return wezterm;
    case K::Tilix: return tilix;
    case K::Terminator: return terminator;
    case K::VSCode: return code;
    case K::VSCodeInsiders: return insiders;
    case K::Positron: return positron;
    default: return {};
  }
}

nlohmann::ordered_json to_json_value(const Terminal& t) {
  using J = nlohmann::ordered_json;
  switch (t.kind()) {
    case Terminal::Kind::IntelliJ: {
      J obj = J::object();
      const auto& v = t.intellij_variant();
      obj["intelli-j"] = v ? J(std::string(serialized_name(*v))) : J(nullptr);
      return obj;
    }
    case Terminal::Kind::Custom: {
      const auto& c = t.custom_terminal();
      J macos = J::object();
      macos["bundle_id"] = c.macos.bundle_id ? J(*c.macos.bundle_id) : J(nullptr);
      macos["input_method"] = c.macos.input_method;
      macos["accessibility"] = c.macos.accessibility;
      macos["xterm"] = c.macos.xterm;
      J inner = J::object();
      inner["id"] = c.id;
      inner["name"] = c.name;
      inner["macos"] = std::move(macos);
      J obj = J::object();
      obj["custom"] = std::move(inner);
      return obj;
    }
    default:
      return J(std::string(serialized_name(t.kind())));
  }
}

nlohmann::ordered_json to_json_value(const std::optional<Terminal>& t) {
  if (!t) return nullptr;
  return to_json_value(*t);
}

std::string to_json_string(const std::optional<Terminal>& t) { return to_json_value(t).dump(); }

}  // namespace kiv_util::terminal
