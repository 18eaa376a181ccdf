/*
 * Answers questions about variables, the home and the current directory either from the process or
 * from a fake held in memory. A null `fake_` selects the process; otherwise copies of an Env share
 * one Fake, and its mutex is held for each access to the map or directory. `get` and `home` both
 * build on `get_os`, adding the text check and the fallback to the password database. The setters
 * work on a fake only and abort otherwise.
 */
#include "base/os_env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/utf8.hpp"

namespace base::os {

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
  // The transparent comparator lets a string_view be looked up without building a string.
  std::map<std::string, std::string, std::less<>> vars;
  std::filesystem::path current_dir;
};

Env Env::fake(std::map<std::string, std::string> vars, std::filesystem::path current_dir) {
  Env e;
  e.fake_ = std::make_shared<Fake>();
  // Copied entry by entry, because the parameter's map type has another comparator and cannot be
  // moved in whole.
  e.fake_->vars.insert(vars.begin(), vars.end());
  e.fake_->current_dir = std::move(current_dir);
  return e;
}

std::optional<std::string> Env::get_os(std::string_view name) const {
  if (fake_) {
    // A fake treats a name that is not UTF-8 as absent.
    if (!base::utf8::is_valid(name)) return std::nullopt;
    std::lock_guard lock(fake_->mutex);
    auto it = fake_->vars.find(name);
    if (it == fake_->vars.end()) return std::nullopt;
    return it->second;
  }
  std::string key(name);
  // getenv stops at the first NUL, so a name such as "HOME", NUL, "x" would otherwise give the
  // value of HOME.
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
  // sysconf gives -1 when it has no figure, and the size then starts at 1024. Each ERANGE
  // multiplies it by four, so the eighth and last attempt uses 1024 * 4^7 bytes, 16 MiB.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 4) {
    std::vector<char> buf(size);
    struct passwd pw {};
    struct passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE) continue;
    // A return of 0 with a null result means that the user has no entry.
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // `pw_dir` points into `buf`, so the path must be built before this pass ends.
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> Env::home() const {
  auto v = get_os("HOME");
  // A fake never falls through to the password database, so a test does not depend on the user
  // running it.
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

// Refers to the caller's map, which must outlive the formatting.
struct FakeVars {
  const std::map<std::string, std::string, std::less<>>& vars;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Fake").field(vars).finish(); }
};

}  // namespace

void Env::fmt_debug(base::DebugFormatter& f) const {
  auto t = f.debug_tuple("Env");
  if (!fake_) {
    t.field(base::DebugRaw{"Real"});
  } else {
    // Copied under the lock and formatted after it is released, so that formatting does not hold
    // up other users of the fake.
    std::map<std::string, std::string, std::less<>> vars;
    {
      std::lock_guard lock(fake_->mutex);
      vars = fake_->vars;
    }
    t.field(FakeVars{vars});
  }
  t.finish();
}

Env::Fake& Env::fake_or_abort(std::string_view op) const {
  if (!fake_) {
    // The precision is passed because a string_view need not end in a NUL.
    std::fprintf(stderr, "Env::%.*s called on the real environment\n", static_cast<int>(op.size()), op.data());
    std::abort();
  }
  return *fake_;
}

// Const because the Env itself stays the same: the change goes to the shared Fake and shows in
// every copy.
void Env::set(std::string name, std::string value) const {
  auto& f = fake_or_abort("set");
  std::lock_guard lock(f.mutex);
  f.vars.insert_or_assign(std::move(name), std::move(value));
}

void Env::remove(std::string_view name) const {
  auto& f = fake_or_abort("remove");
  std::lock_guard lock(f.mutex);
  // Removing a name that is not there does nothing.
  if (auto it = f.vars.find(name); it != f.vars.end()) f.vars.erase(it);
}

void Env::set_current_dir(std::filesystem::path dir) const {
  auto& f = fake_or_abort("set_current_dir");
  std::lock_guard lock(f.mutex);
  f.current_dir = std::move(dir);
}

}  // namespace base::os
