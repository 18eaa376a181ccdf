/*
 * Turns the serialized descriptor set linked into the program into a protobuf descriptor pool. The
 * first get() runs build(), which parses the bytes and adds the files one by one; later calls
 * return the same pool. Bytes that do not parse or a file that does not build end the process with
 * a message on standard error.
 */
#include "kiv_proto/descriptor_pool.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kiv_proto {

namespace detail {
extern const unsigned char EMBEDDED_DESCRIPTOR_SET[];
extern const std::size_t EMBEDDED_DESCRIPTOR_SET_size;
}  // namespace detail

namespace {

std::atomic<int> builds{0};

[[noreturn]] void broken_build(const std::string& what) {
  std::fprintf(stderr, "embedded descriptor set is invalid: %s\n", what.c_str());
  std::abort();
}

std::shared_ptr<const DescriptorPool> build() {
  builds.fetch_add(1, std::memory_order_relaxed);
  google::protobuf::FileDescriptorSet set;
  auto bytes = embedded_descriptor_set();
  if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) broken_build("does not parse");
  auto pool = std::make_unique<google::protobuf::DescriptorPool>();
  // BuildFile resolves imports against files already in the pool and returns null otherwise, so
  // the set must list a file after those it imports.
  for (const auto& file : set.file()) {
    if (pool->BuildFile(file) == nullptr) broken_build(file.name());
  }
  return std::make_shared<const DescriptorPool>(std::move(pool));
}

}  // namespace

DescriptorPool::DescriptorPool(std::unique_ptr<google::protobuf::DescriptorPool> pool)
    : pool_(std::move(pool)) {}
DescriptorPool::~DescriptorPool() = default;

const google::protobuf::Descriptor* DescriptorPool::get_message_by_name(std::string_view full_name) const {
  return pool_->FindMessageTypeByName(std::string(full_name));
}

// A local static is initialized once even when several threads arrive together; the others wait
// for build() to finish.
std::shared_ptr<const DescriptorPool> DescriptorPoolHandle::get() const {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& pool = *new const std::shared_ptr<const DescriptorPool>(build());
  return pool;
}

int DescriptorPoolHandle::build_count() { return builds.load(std::memory_order_relaxed); }

std::span<const std::uint8_t> embedded_descriptor_set() {
  return {detail::EMBEDDED_DESCRIPTOR_SET, detail::EMBEDDED_DESCRIPTOR_SET_size};
}

}  // namespace kiv_proto
