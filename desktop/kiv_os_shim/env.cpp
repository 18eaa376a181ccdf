#include "kiv_os_shim/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/utf8.hpp"

namespace kiv_os_shim::env {

std::string VarError::message() const {
  if (kind_ == Kind::NotPresent) return "environment variable not found";
  return "environment variable was not valid unicode: " + base::debug_string(raw_);
}

void VarError::fmt_debug(base::DebugFormatter& f) const {
  if (kind_ == Kind::NotPresent) {
    f.write("NotPresent");
  } else {
    f.debug_tuple("NotUnicode").field(raw_).finish();
  }
}

struct Env::Fake {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> vars;
  std::filesystem::path current_dir;
};

Env Env::fake(std::map<std::string, std::string> vars, std::filesystem::path current_dir) {
  Env e;
  e.fake_ = std::make_shared<Fake>();
  e.fake_->vars.insert(vars.begin(), vars.end());
  e.fake_->current_dir = std::move(current_dir);
  return e;
}

std::optional<std::string> Env::get_os(std::string_view name) const {
  if (fake_) {
    if (!base::utf8::is_valid(name)) return std::nullopt;
    std::lock_guard lock(fake_->mutex);
    auto it = fake_->vars.find(name);
    if (it == fake_->vars.end()) return std::nullopt;
    return it->second;
  }
  std::string key(name);
  if (key.find('\0') != std::string::npos) return std::nullopt;
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::expected<std::string, VarError> Env::get(std::string_view name) const {
  auto raw = get_os(name);
  if (!raw) return std::unexpected(VarError::not_present());
  if (!base::utf8::is_valid(*raw)) return std::unexpected(VarError::not_unicode(std::move(*raw)));
  return std::move(*raw);
}

std::optional<std::filesystem::path> password_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 4) {
    std::vector<char> buf(size);
    struct passwd pw {};
    struct passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE) continue;
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> Env::home() const {
  auto v = get_os("HOME");
  if (fake_) {
    if (!v) return std::nullopt;
    return std::filesystem::path(*v);
  }
  if (v && !v->empty()) return std::filesystem::path(*v);
  return password_database_home();
}

std::expected<std::filesystem::path, base::IoError> Env::current_dir() const {
  if (fake_) {
    std::lock_guard lock(fake_->mutex);
    return fake_->current_dir;
  }
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(base::IoError::from_error_code(ec));
  return p;
}

namespace {

// Unicode White_Space code points.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8 text and returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return n;
}

std::string_view trim_unicode(std::string_view s) {
  // Leading.
  while (!s.empty()) {
    char32_t c;
    std::size_t n = decode_at(s, 0, c);
    if (!is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  // Trailing: step back over continuation bytes to the start of the last code point.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    decode_at(s, start, c);
    if (!is_unicode_space(c)) break;
    s = s.substr(0, start);
  }
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool Env::in_tarnshell() const {
  auto v = get("NXR_EXECUTION_ENV");
  if (!v) return false;
  return ascii_iequals(trim_unicode(*v), "tarnshell");
}

bool Env::in_appimage() const { return get_os("APPIMAGE").has_value(); }

Env::Fake& Env::fake_or_abort(std::string_view op) const {
  if (!fake_) {
    std::fprintf(stderr, "Env::%.*s called on the real environment\n", static_cast<int>(op.size()), op.data());
    std::abort();
  }
  return *fake_;
}

void Env::set(std::string name, std::string value) const {
  auto& f = fake_or_abort("set");
  std::lock_guard lock(f.mutex);
  f.vars.insert_or_assign(std::move(name), std::move(value));
}

void Env::remove(std::string_view name) const {
  auto& f = fake_or_abort("remove");
  std::lock_guard lock(f.mutex);
  if (auto it = f.vars.find(name); it != f.vars.end()) f.vars.erase(it);
}

void Env::set_current_dir(std::filesystem::path dir) const {
  auto& f = fake_or_abort("set_current_dir");
  std::lock_guard lock(f.mutex);
  f.current_dir = std::move(dir);
}

}  // namespace kiv_os_shim::env
