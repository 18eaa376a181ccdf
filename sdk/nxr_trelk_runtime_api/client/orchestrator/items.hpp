#pragma once
// What an operation tells the orchestrator through its configuration layer: its names, whether
// its request body must be read into memory first, whether its input or output carries secrets
// that the trace log must not show, and how long a response body read into memory may be.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/bytes.hpp"
#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::orchestrator {

// The operation and service names. A bag item.
class Metadata {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<Metadata>;
  Metadata(std::string operation, std::string service) : operation_(std::move(operation)), service_(std::move(service)) {}
  const std::string& name() const { return operation_; }
  const std::string& service() const { return service_; }
  // Metadata { operation: "..", service: ".." }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("Metadata").field("operation", operation_).field("service", service_).finish();
  }

 private:
  std::string operation_;
  std::string service_;
};

// Whether the request body is read into memory before the first attempt. A bag item.
class LoadedRequestBody {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<LoadedRequestBody>;
  static LoadedRequestBody not_needed() { return LoadedRequestBody(NotNeeded{}); }
  static LoadedRequestBody requested() { return LoadedRequestBody(Requested{}); }
  static LoadedRequestBody loaded(::base::Bytes bytes) { return LoadedRequestBody(std::move(bytes)); }

  bool is_requested() const { return std::holds_alternative<Requested>(v_); }
  // The loaded body, when loaded.
  const ::base::Bytes* bytes() const { return std::get_if<::base::Bytes>(&v_); }
  // NotNeeded / Requested / Loaded(b"..")
  void fmt_debug(::base::DebugFormatter& f) const {
    if (std::holds_alternative<NotNeeded>(v_)) return f.write("NotNeeded");
    if (std::holds_alternative<Requested>(v_)) return f.write("Requested");
    f.debug_tuple("Loaded").field(std::get<::base::Bytes>(v_)).finish();
  }

 private:
  struct NotNeeded {};
  struct Requested {};
  explicit LoadedRequestBody(std::variant<NotNeeded, Requested, ::base::Bytes> v) : v_(std::move(v)) {}
  std::variant<NotNeeded, Requested, ::base::Bytes> v_;
};

// The response body holds credentials or tokens: its trace is redacted unless the user asked
// for sensitive bodies. A bag item.
struct SensitiveOutput {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SensitiveOutput>;
  void fmt_debug(::base::DebugFormatter& f) const { f.write("SensitiveOutput"); }
};

// The request body holds credentials or tokens: the trace of the request being sent shows no
// body. A bag item.
struct SensitiveInput {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SensitiveInput>;
  void fmt_debug(::base::DebugFormatter& f) const { f.write("SensitiveInput"); }
};

// The most bytes a response body read into memory may hold. A bag item; without it the runtime
// reads at most 16 MiB of a body (and an answer over that is a response error the transient
// classifier may retry).
class ResponseBodyLimit {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<ResponseBodyLimit>;
  explicit constexpr ResponseBodyLimit(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}
  constexpr std::uint64_t max_bytes() const { return max_bytes_; }
  // ResponseBodyLimit(65536)
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("ResponseBodyLimit").field(max_bytes_).finish(); }

 private:
  std::uint64_t max_bytes_;
};

// A response body over its ResponseBodyLimit (or the runtime's 16 MiB without one): the attempt
// fails with it (a response error) as soon as the body is known to be longer, from its declared
// length or from the bytes read, and the rest is never read. Not worth another attempt under an
// operation's own limit: the same answer would come back.
class ResponseBodyTooLarge {
 public:
  explicit ResponseBodyTooLarge(std::uint64_t limit) : limit_(limit) {}
  std::uint64_t limit() const { return limit_; }
  // "response body is larger than 65536 bytes"
  std::string message() const { return "response body is larger than " + std::to_string(limit_) + " bytes"; }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("ResponseBodyTooLarge").field("limit", limit_).finish(); }

 private:
  std::uint64_t limit_;
};

}  // namespace nxr_trelk_runtime_api::client::orchestrator
