#include "nxr_trelk_runtime_api/client/identity.hpp"

#include "base/panic.hpp"

namespace nxr_trelk_runtime_api::client::identity {

namespace {
// NEXT_CACHE_PARTITION
std::atomic<std::uint64_t> g_next_cache_partition{0};

struct DataView {
  const nxr_trelk_types::type_erasure::detail::StoredValue& data;
  nxr_trelk_types::type_erasure::detail::DebugFn fn;
  void fmt_debug(::base::DebugFormatter& f) const { fn(data, f); }
};
// SystemTime { tv_sec: .., tv_nsec: .. }, or None.
struct ExpirationView {
  const std::optional<SystemTime>& at;
  void fmt_debug(::base::DebugFormatter& f) const {
    if (!at) {
      f.write("None");
      return;
    }
    auto since = at->time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    struct Time {
      long long secs;
      long long nanos;
      void fmt_debug(::base::DebugFormatter& f) const {
        f.debug_struct("SystemTime").field("tv_sec", secs).field("tv_nsec", nanos).finish();
      }
    };
    f.debug_tuple("Some").field(Time{secs.count(), nanos.count()}).finish();
  }
};
}  // namespace

void Identity::fmt_debug(::base::DebugFormatter& f) const {
  auto s = f.debug_struct("Identity");
  s.field("data", DataView{*data_, debug_fn_}).field("expiration", ExpirationView{expiration_});
  int i = 0;
  for (const auto& [key, box] : properties_) s.field(fmt::format("property_{}", i++), *box);
  s.finish();
}

std::expected<Identity, BuildError> Builder::build() && {
  if (!identity_.data_) return std::unexpected(BuildError::missing_required_field("data"));
  if (identity_.debug_fn_ == nullptr) ::base::panic("should always be set when `data` is set");
  return std::move(identity_);
}

IdentityCachePartition IdentityCachePartition::next() { return IdentityCachePartition(g_next_cache_partition.fetch_add(1)); }

SharedIdentityResolver::SharedIdentityResolver(std::shared_ptr<const ResolveIdentity> inner)
    : inner_(std::move(inner)), cache_partition_([this] {
        std::optional<IdentityCachePartition> own = inner_->cache_partition();
        return own ? *own : IdentityCachePartition::next();
      }()) {}

void SharedIdentityResolver::fmt_debug(::base::DebugFormatter& f) const {
  struct Inner {
    const ResolveIdentity& r;
    void fmt_debug(::base::DebugFormatter& f) const { r.fmt_debug(f); }
  };
  f.debug_struct("SharedIdentityResolver").field("inner", Inner{*inner_}).field("cache_partition", cache_partition_).finish();
}

}  // namespace nxr_trelk_runtime_api::client::identity
