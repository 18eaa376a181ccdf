#include "nxr_trelk_runtime_api/client/endpoint/error.hpp"

#include "base/overload.hpp"

namespace nxr_trelk_runtime_api::client::endpoint::error {

std::string InvalidEndpointError::message() const {
  return std::visit(::base::Overload{
                        [](const EndpointMustHaveScheme&) { return std::string("endpoint must contain a valid scheme"); },
                        [](const FailedToConstructAuthority& k) {
                          return "endpoint must contain a valid authority: " + k.authority;
                        },
                        [](const FailedToConstructUri&) { return std::string("failed to construct URI"); },
                    },
                    kind_);
}

const ::base::DynError* InvalidEndpointError::source() const {
  return std::visit(::base::Overload{
                        [](const EndpointMustHaveScheme&) -> const ::base::DynError* { return nullptr; },
                        [](const FailedToConstructAuthority& k) -> const ::base::DynError* { return k.source->get(); },
                        [](const FailedToConstructUri& k) -> const ::base::DynError* { return k.source.get(); },
                    },
                    kind_);
}

void InvalidEndpointError::fmt_debug(::base::DebugFormatter& f) const {
  struct KindView {
    const Kind& kind;
    void fmt_debug(::base::DebugFormatter& f) const {
      std::visit(::base::Overload{
                     [&](const EndpointMustHaveScheme&) { f.write("EndpointMustHaveScheme"); },
                     [&](const FailedToConstructAuthority& k) {
                       f.debug_struct("FailedToConstructAuthority").field("authority", k.authority).field("source", *k.source).finish();
                     },
                     [&](const FailedToConstructUri& k) {
                       f.debug_struct("FailedToConstructUri").field("source", k.source).finish();
                     },
                 },
                 kind);
    }
  };
  f.debug_struct("InvalidEndpointError").field("kind", KindView{kind_}).finish();
}

}  // namespace nxr_trelk_runtime_api::client::endpoint::error
