#pragma once
// The descriptors of all message catalogues, built once, on first use, from the descriptor set
// embedded at build time ("kiv_common.proto", "kiv.proto", "kivterm.proto", "local.proto",
// "remote.proto", "mux.proto", "stress.proto"). Read-only and shared without locking afterwards.
//
//   const auto* hook = kiv_proto::DESCRIPTOR_POOL->get_message_by_name("local.Hook");

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
}  // namespace google::protobuf

namespace kiv_proto {

class DescriptorPool {
 public:
  explicit DescriptorPool(std::unique_ptr<google::protobuf::DescriptorPool> pool);
  ~DescriptorPool();
  DescriptorPool(const DescriptorPool&) = delete;
  DescriptorPool& operator=(const DescriptorPool&) = delete;

  // The message of that full name ("local.LocalMessage"), or null.
  const google::protobuf::Descriptor* get_message_by_name(std::string_view full_name) const;
  const google::protobuf::DescriptorPool& pool() const { return *pool_; }

 private:
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
};

// The handle of the process-wide pool: the first use from any thread builds it, every later use
// gets the same one.
class DescriptorPoolHandle {
 public:
  std::shared_ptr<const DescriptorPool> get() const;
  const DescriptorPool* operator->() const { return get().get(); }
  // How many times the pool has been built (0 or 1).
  static int build_count();
};

inline constexpr DescriptorPoolHandle DESCRIPTOR_POOL{};

// The embedded FileDescriptorSet, serialized.
std::span<const std::uint8_t> embedded_descriptor_set();

}  // namespace kiv_proto
