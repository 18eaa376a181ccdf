#pragma once
// RAII for GObject references and GLib allocations (used by the shell's sources only).

#include <glib-object.h>

#include <utility>

namespace webview_shell::detail {

// Owns one reference to a GObject-derived instance.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own (a "transfer none" value), sinking a floating one.
  static GRef retain(T* p) {
    GRef r;
    if (p) r.p_ = static_cast<T*>(g_object_ref_sink(p));
    return r;
  }
  ~GRef() { reset(); }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef& operator=(const GRef& o) {
    if (this != &o) {
      GRef copy(o);
      std::swap(p_, copy.p_);
    }
    return *this;
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives the reference away.
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }

 private:
  T* p_ = nullptr;
};

// Owns a g_malloc'ed value (strings and the like).
template <class T>
class GOwned {
 public:
  explicit GOwned(T* p = nullptr) : p_(p) {}
  ~GOwned() { g_free(p_); }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  GOwned(GOwned&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  T* get() const { return p_; }

 private:
  T* p_;
};

struct GErrorPtr {
  GError* error = nullptr;
  GErrorPtr() = default;
  ~GErrorPtr() {
    if (error) g_error_free(error);
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  GError** out() { return &error; }
  const char* message() const { return error ? error->message : "unknown error"; }
};

}  // namespace webview_shell::detail
