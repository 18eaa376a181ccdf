#pragma once
// The HTTP request and response of a custom URI scheme.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace webview_shell::http {

// Header fields in order; names compare without regard to ASCII case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  void append(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name with one.
  void insert(std::string name, std::string value);
  void remove(std::string_view name);
  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

bool header_name_equals(std::string_view a, std::string_view b);

struct Request {
  std::string method = "GET";
  std::string uri;
  Headers headers;
  std::vector<uint8_t> body;
  // The URL the requesting view shows in its main frame, when the request came from a view.
  std::optional<std::string> main_frame_url;
};

// A response body: static bytes borrowed for the life of the process, or owned bytes.
class Body {
 public:
  Body() = default;
  Body(std::vector<uint8_t> owned) : data_(std::move(owned)) {}
  Body(std::string_view owned_copy) : data_(std::vector<uint8_t>(owned_copy.begin(), owned_copy.end())) {}
  static Body from_static(std::span<const uint8_t> bytes) {
    Body b;
    b.data_ = bytes;
    return b;
  }
  static Body from_static(std::string_view text) {
    return from_static(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  std::span<const uint8_t> bytes() const;
  bool is_static() const { return std::holds_alternative<std::span<const uint8_t>>(data_); }
  // The owned bytes, moved out (a copy of static bytes).
  std::vector<uint8_t> take();
  std::string_view text() const {
    auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }

 private:
  std::variant<std::vector<uint8_t>, std::span<const uint8_t>> data_;
};

struct Response {
  uint16_t status = 200;
  Headers headers;
  Body body;
};

// The standard reason phrase of a status ("OK", "Not Found"), empty when there is none.
std::string_view reason_phrase(uint16_t status);
// The display form of a status: "500 Internal Server Error".
std::string status_display(uint16_t status);

}  // namespace webview_shell::http
