#pragma once
// The query pair writer: key=value pairs appended to a request path, the first after "?" and
// the others after "&". Nothing is encoded here; values go through fmt_string first.
//
//   std::string uri = "/federation/credentials";
//   Writer w(uri);
//   w.push_kv("role_name", fmt_string(role));

#include <string>
#include <string_view>

#include "base/cow_str.hpp"

namespace nxr_trelk_http::query {

// The text percent-encoded (unchanged, without a copy, when nothing needs encoding).
base::CowStr fmt_string(std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& output) : output_(&output) {}
  void push_kv(std::string_view key, std::string_view value);

 private:
  std::string* output_;
  char separator_ = '?';
};

}  // namespace nxr_trelk_http::query
