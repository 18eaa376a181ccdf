#pragma once
// The name of a web-view window: "dashboard" or "autocomplete".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"

namespace kiv_desktop::webview::window_id {

// A window's name. Built from a string literal (static, no allocation) or from an owned copy;
// equality and hashing are those of the text alone.
class WindowId {
 public:
  // `text` must outlive the id (a string literal).
  constexpr explicit WindowId(std::string_view static_text) : static_(static_text) {}
  static WindowId owned(std::string text) {
    WindowId id;
    id.owned_ = std::move(text);
    id.is_owned_ = true;
    return id;
  }

  std::string_view text() const { return is_owned_ ? std::string_view(owned_) : static_; }

  bool operator==(const WindowId& other) const { return text() == other.text(); }
  bool operator==(std::string_view other) const { return text() == other; }

  // The display form is the text.
  std::string to_string() const { return std::string(text()); }
  // WindowId("dashboard")
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("WindowId").field(text()).finish(); }

 private:
  constexpr WindowId() = default;
  std::string_view static_;
  std::string owned_;
  bool is_owned_ = false;
};

inline constexpr std::string_view DASHBOARD_TEXT = "dashboard";
inline constexpr std::string_view AUTOCOMPLETE_TEXT = "autocomplete";

inline const WindowId DASHBOARD_ID{DASHBOARD_TEXT};
inline const WindowId AUTOCOMPLETE_ID{AUTOCOMPLETE_TEXT};

// Marker types naming the two windows where a type is needed instead of a value.
struct DashboardId {
  static constexpr std::string_view TEXT = DASHBOARD_TEXT;
  static WindowId id() { return WindowId(TEXT); }
};
struct AutocompleteId {
  static constexpr std::string_view TEXT = AUTOCOMPLETE_TEXT;
  static WindowId id() { return WindowId(TEXT); }
};

}  // namespace kiv_desktop::webview::window_id

namespace kiv_desktop::webview {
using window_id::WindowId;
}  // namespace kiv_desktop::webview

template <>
struct std::hash<kiv_desktop::webview::window_id::WindowId> {
  std::size_t operator()(const kiv_desktop::webview::window_id::WindowId& id) const noexcept {
    return std::hash<std::string_view>{}(id.text());
  }
};

BASE_FMT_DISPLAY(kiv_desktop::webview::window_id::WindowId);
