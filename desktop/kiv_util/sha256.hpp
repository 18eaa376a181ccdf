#pragma once
// SHA-256, as 64 lower-case hexadecimal digits: of a whole byte string, or streamed.
//
//   kiv_util::Sha256 sha;
//   sha.update(chunk);            // any number of times
//   auto hex = sha.finish_hex();  // once

#include <memory>
#include <string>
#include <string_view>

namespace kiv_util {

std::string sha256_hex(std::string_view bytes);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given; the object is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kiv_util
