#pragma once
// The named values that go with a measurement ("rpc.service" = "sayloom"), and the opaque
// context a measurement may be recorded in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/debug.hpp"

namespace nxr_trelk_observability::attributes {

// One attribute value: a 64-bit integer, a 64-bit float, a text or a boolean.
class AttributeValue {
 public:
  static AttributeValue I64(std::int64_t v) { return AttributeValue(v); }
  static AttributeValue F64(double v) { return AttributeValue(v); }
  static AttributeValue String(std::string v) { return AttributeValue(std::move(v)); }
  static AttributeValue Bool(bool v) { return AttributeValue(v); }

  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_f64() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const bool* as_bool() const { return std::get_if<bool>(&v_); }

  bool operator==(const AttributeValue&) const = default;

  // I64(1) / F64(1.5) / String("x") / Bool(true)
  void fmt_debug(base::DebugFormatter& f) const {
    std::visit(
        [&f](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          const char* name = std::is_same_v<V, std::int64_t> ? "I64"
                             : std::is_same_v<V, double>     ? "F64"
                             : std::is_same_v<V, bool>       ? "Bool"
                                                             : "String";
          f.debug_tuple(name).field(v).finish();
        },
        v_);
  }

 private:
  template <class V>
  explicit AttributeValue(V v) : v_(std::move(v)) {}
  std::variant<std::int64_t, double, std::string, bool> v_;
};

// Attribute names and their values; one value per name.
class Attributes {
 public:
  Attributes() = default;

  // Inserts the pair, replacing (and dropping) an earlier value of the same name.
  void set(std::string key, AttributeValue value) { attrs_.insert_or_assign(std::move(key), std::move(value)); }
  const AttributeValue* get(const std::string& key) const {
    auto it = attrs_.find(key);
    return it == attrs_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, AttributeValue>& attributes() const { return attrs_; }
  std::size_t size() const { return attrs_.size(); }
  bool empty() const { return attrs_.empty(); }

  // Attributes { attrs: {"k": String("v")} }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Attributes").field("attrs", attrs_).finish(); }

 private:
  std::map<std::string, AttributeValue> attrs_;
};

}  // namespace nxr_trelk_observability::attributes

namespace nxr_trelk_observability::context {

// The context of a measurement (a trace, a baggage of values), as a metrics back end defines
// it. Nothing in the program makes one; measurements are recorded without.
class Context {
 public:
  virtual ~Context() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
};

}  // namespace nxr_trelk_observability::context
