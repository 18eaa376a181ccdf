#pragma once
// The generated message types of every catalogue and their names under kiv_proto::proto.
// Generated code is heavy: include this only where messages are built or read.
//
//   kiv_proto::proto::local::LocalMessage     (= ::local::LocalMessage)
//   kiv_proto::proto::remote::hostbound::Handshake  (= ::remote::Hostbound_Handshake)

#include "kiv_proto/kiv.pb.h"
#include "kiv_proto/debug.hpp"
#include "kiv_proto/kiv_common.pb.h"
#include "kiv_proto/kiv_message.hpp"
#include "kiv_proto/kivterm.pb.h"
#include "kiv_proto/local.pb.h"
#include "kiv_proto/mux.pb.h"
#include "kiv_proto/remote.pb.h"
#include "kiv_proto/stress.pb.h"

namespace kiv_proto::proto {

namespace kiv_common {
using namespace ::kiv_common;
namespace json {
using Number = ::kiv_common::Json_Number;
using Array = ::kiv_common::Json_Array;
using Object = ::kiv_common::Json_Object;
}  // namespace json
}  // namespace kiv_common

namespace kiv {
using namespace ::kiv;
}  // namespace kiv

namespace kivterm {
using namespace ::kivterm;
namespace intercept_request {
using SetKivjsIntercepts = ::kivterm::InterceptRequest_SetKivjsIntercepts;
using SetKivjsVisible = ::kivterm::InterceptRequest_SetKivjsVisible;
}  // namespace intercept_request
namespace term_color {
using Rgb = ::kivterm::TermColor_Rgb;
}  // namespace term_color
}  // namespace kivterm

namespace local {
using namespace ::local;
}  // namespace local

namespace remote {
using namespace ::remote;
namespace hostbound {
using Handshake = ::remote::Hostbound_Handshake;
using Request = ::remote::Hostbound_Request;
using Response = ::remote::Hostbound_Response;
namespace response {
using ReadFileResponse = ::remote::Hostbound_Response_ReadFileResponse;
}  // namespace response
}  // namespace hostbound
namespace clientbound {
using HandshakeResponse = ::remote::Clientbound_HandshakeResponse;
using NotifyChildSessionStarted = ::remote::Clientbound_NotifyChildSessionStarted;
using Request = ::remote::Clientbound_Request;
using Response = ::remote::Clientbound_Response;
}  // namespace clientbound
}  // namespace remote

namespace mux {
using namespace ::mux;
}  // namespace mux

namespace stress {
using namespace ::stress;
}  // namespace stress

}  // namespace kiv_proto::proto
