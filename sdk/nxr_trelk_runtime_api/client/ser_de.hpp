#pragma once
// The operation's own ends of a call: the request serializer that turns the type-erased input
// into an HTTP request, and the response deserializer that turns the response into the output
// or the operation's error. Each operation stores both in its configuration layer.

#include <expected>
#include <optional>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::ser_de {

using interceptors::context::Input;
using interceptors::context::OutputOrError;
using interceptors::context::Request;
using interceptors::context::Response;
using nxr_trelk_types::config_bag::ConfigBag;

class SerializeRequest {
 public:
  virtual ~SerializeRequest() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual std::expected<Request, ::base::BoxError> serialize_input(Input input, ConfigBag& bag) const = 0;
};

class DeserializeResponse {
 public:
  virtual ~DeserializeResponse() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  // Takes over a response whose body is still streaming; by default declines, and the
  // orchestrator reads the whole body and calls deserialize_nonstreaming.
  virtual std::optional<OutputOrError> deserialize_streaming(Response&) const { return std::nullopt; }
  // The response with its body in memory.
  virtual OutputOrError deserialize_nonstreaming(const Response& response) const = 0;
};

// A bag item.
class SharedRequestSerializer : public shared::SharedHandle<SerializeRequest> {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SharedRequestSerializer>;
  using SharedHandle::SharedHandle;
  std::expected<Request, ::base::BoxError> serialize_input(Input input, ConfigBag& bag) const {
    return inner_->serialize_input(std::move(input), bag);
  }
};

// A bag item.
class SharedResponseDeserializer : public shared::SharedHandle<DeserializeResponse> {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SharedResponseDeserializer>;
  using SharedHandle::SharedHandle;
  std::optional<OutputOrError> deserialize_streaming(Response& response) const {
    return inner_->deserialize_streaming(response);
  }
  OutputOrError deserialize_nonstreaming(const Response& response) const {
    return inner_->deserialize_nonstreaming(response);
  }
};

}  // namespace nxr_trelk_runtime_api::client::ser_de
