#include "nxr_runtime/generated_paginator.hpp"

namespace nxr_runtime::generated_paginator {

std::string PaginationError::message() const {
  switch (kind_) {
    case Kind::RepeatedToken: return "the service repeated an earlier page token; paging stopped";
    case Kind::TooManyPages: break;
  }
  return "the service offered more than " + std::to_string(MAX_PAGES) + " pages; paging stopped";
}

void PaginationError::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("PaginationError")
      .field("kind", ::base::DebugRaw{kind_ == Kind::RepeatedToken ? "RepeatedToken" : "TooManyPages"})
      .finish();
}

}  // namespace nxr_runtime::generated_paginator
