/*
 * Builds a tree of nodes from JSON text by listening to nlohmann's SAX events. Containers still
 * open wait on a stack; each finished value is attached to the one on top, or becomes the root
 * when none is open. Thrown exceptions, reported errors and a bare stop all reach the caller as a
 * message.
 */
#include "kiv_install/strict_json.hpp"

#include <nlohmann/json.hpp>

#include "kiv_util/error.hpp"

namespace kiv_install::strict_json {

namespace {

// stack_ and keys_ grow and shrink together. Arrays get an unused key slot too, so that
// keys_.back() belongs to stack_.back().
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.type = Node::Type::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    // Keeps Integer for negatives only: "-0" arrives here as 0 and is stored as Unsigned.
    if (v >= 0) {
      n.type = Node::Type::Unsigned;
      n.unsigned_ = static_cast<std::uint64_t>(v);
    } else {
      n.type = Node::Type::Integer;
      n.integer = v;
    }
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.type = Node::Type::Unsigned;
    n.unsigned_ = v;
    return add(std::move(n));
  }
  // Integers too large for 64 bits also arrive here, such as 18446744073709551616; s keeps the
  // digits that the double loses.
  bool number_float(number_float_t v, const string_t& s) override {
    Node n;
    n.type = Node::Type::Float;
    n.floating = v;
    n.text = s;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.type = Node::Type::String;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Node n;
    n.type = Node::Type::Object;
    stack_.push_back(std::move(n));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override {
    Node n;
    n.type = Node::Type::Array;
    stack_.push_back(std::move(n));
    keys_.emplace_back();
    return true;
  }
  bool end_array() override { return finish(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = kiv_util::json_error_text(e);
    return false;
  }

  // Moves the root out, so it can be called only once.
  std::expected<Node, std::string> result() {
    if (error_) return std::unexpected(*error_);
    return std::move(root_);
  }

 private:
  // Both pops must come before add, which then sees the parent. In {"a":[1]}, closing the array
  // leaves the object on top and "a" as the current key.
  bool finish() {
    Node n = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return add(std::move(n));
  }
  bool add(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
    } else if (stack_.back().type == Node::Type::Object) {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(n));
    } else {
      stack_.back().items.push_back(std::move(n));
    }
    return true;
  }

  std::vector<Node> stack_;
  std::vector<std::string> keys_;
  Node root_;
  std::optional<std::string> error_;
};

}  // namespace

std::string Node::type_name() const {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "a boolean";
    case Type::Integer:
    case Type::Unsigned: return "an integer";
    case Type::Float: return "a float";
    case Type::String: return "a string";
    case Type::Array: return "a sequence";
    case Type::Object: return "a map";
  }
  return "null";
}

std::expected<Node, std::string> parse(std::string_view text) {
  Builder builder;
  bool ok = false;
  try {
    // The final true is strict mode: "1 2" fails instead of yielding 1.
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(kiv_util::json_error_text(e));
  }
  auto out = builder.result();
  // A callback that returns false stops the parser without a message; the root is then incomplete
  // and must not be returned.
  if (!ok && out) return std::unexpected(std::string("invalid JSON"));
  return out;
}

}  // namespace kiv_install::strict_json
