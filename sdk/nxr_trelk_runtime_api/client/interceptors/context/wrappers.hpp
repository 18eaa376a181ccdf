#pragma once
// The views of the interceptor context that hooks receive. Each borrows the context for one
// hook call, read-only (…Ref) or with write access (…Mut), and shows what exists in the phase
// of its hooks. An accessor whose item the phase guarantees stops the program, naming itself,
// when the item is missing: that is a fault of the orchestrator's order of steps.

#include <optional>

namespace nxr_trelk_runtime_api::http {
class Request;
class Response;
}  // namespace nxr_trelk_runtime_api::http
namespace nxr_trelk_runtime_api::client::interceptors::context {

class InterceptorContext;
class Input;
class Output;
class Error;

using Request = nxr_trelk_runtime_api::http::Request;
using Response = nxr_trelk_runtime_api::http::Response;

namespace wrappers {

class BeforeSerializationInterceptorContextRef {
 public:
  BeforeSerializationInterceptorContextRef(const InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input& input() const;
  const InterceptorContext& inner() const { return *ctx_; }

 private:
  const InterceptorContext* ctx_;
};

class BeforeSerializationInterceptorContextMut {
 public:
  BeforeSerializationInterceptorContextMut(InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input& input() const;
  Input& input_mut() const;
  InterceptorContext& inner_mut() const { return *ctx_; }

 private:
  InterceptorContext* ctx_;
};

class BeforeTransmitInterceptorContextRef {
 public:
  BeforeTransmitInterceptorContextRef(const InterceptorContext& ctx) : ctx_(&ctx) {}
  const Request& request() const;
  const InterceptorContext& inner() const { return *ctx_; }

 private:
  const InterceptorContext* ctx_;
};

class BeforeTransmitInterceptorContextMut {
 public:
  BeforeTransmitInterceptorContextMut(InterceptorContext& ctx) : ctx_(&ctx) {}
  const Request& request() const;
  Request& request_mut() const;
  InterceptorContext& inner_mut() const { return *ctx_; }

 private:
  InterceptorContext* ctx_;
};

class BeforeDeserializationInterceptorContextRef {
 public:
  BeforeDeserializationInterceptorContextRef(const InterceptorContext& ctx) : ctx_(&ctx) {}
  const Response& response() const;
  const InterceptorContext& inner() const { return *ctx_; }

 private:
  const InterceptorContext* ctx_;
};

class BeforeDeserializationInterceptorContextMut {
 public:
  BeforeDeserializationInterceptorContextMut(InterceptorContext& ctx) : ctx_(&ctx) {}
  const Response& response() const;
  Response& response_mut() const;
  InterceptorContext& inner_mut() const { return *ctx_; }

 private:
  InterceptorContext* ctx_;
};

class AfterDeserializationInterceptorContextRef {
 public:
  AfterDeserializationInterceptorContextRef(const InterceptorContext& ctx) : ctx_(&ctx) {}
  const Response& response() const;
  const InterceptorContext& inner() const { return *ctx_; }

 private:
  const InterceptorContext* ctx_;
};

// At the end of an attempt or of the call any item may be missing: the accessors give null.
class FinalizerInterceptorContextRef {
 public:
  FinalizerInterceptorContextRef(const InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input* input() const;
  const Request* request() const;
  const Response* response() const;
  const InterceptorContext& inner() const { return *ctx_; }

 private:
  const InterceptorContext* ctx_;
};

class FinalizerInterceptorContextMut {
 public:
  FinalizerInterceptorContextMut(InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input* input() const;
  Input* input_mut() const;
  const Request* request() const;
  Request* request_mut() const;
  const Response* response() const;
  Response* response_mut() const;
  const InterceptorContext& inner() const { return *ctx_; }
  InterceptorContext& inner_mut() const { return *ctx_; }

 private:
  InterceptorContext* ctx_;
};

}  // namespace wrappers

}  // namespace nxr_trelk_runtime_api::client::interceptors::context
