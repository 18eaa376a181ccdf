/*
 * Builds the replies to socket commands and names their kinds: success and error both start from
 * reply_to and then set their one member, while the two name functions share a single reflection
 * lookup.
 */
#include "kiv_proto/local_channel.hpp"

#include <google/protobuf/descriptor.h>

#include "kiv_proto/debug.hpp"

namespace kiv_proto::local_channel {

namespace {

std::string member_name(const google::protobuf::Message& m, std::string_view oneof) {
  const auto* o = m.GetDescriptor()->FindOneofByName(std::string(oneof));
  // `oneof` must be a name declared in m's type, since a failed lookup would pass null on here.
  // With no member set, the result is null.
  const auto* f = m.GetReflection()->GetOneofFieldDescriptor(m, o);
  return f ? upper_camel(f->name()) : std::string("None");
}

}  // namespace

bool wants_reply(const ::local::Command& command) {
  return !(command.has_no_response() && command.no_response());
}

::local::CommandResponse reply_to(const ::local::Command& command) {
  ::local::CommandResponse out;
  // Copying without the check would mark an id as present that the command did not have.
  if (command.has_id()) out.set_id(command.id());
  return out;
}

::local::CommandResponse success(const ::local::Command& command) {
  auto out = reply_to(command);
  out.mutable_success();
  return out;
}

::local::CommandResponse error(const ::local::Command& command, std::string message) {
  auto out = reply_to(command);
  out.mutable_error()->set_message(std::move(message));
  return out;
}

std::string command_kind_name(const ::local::Command& command) { return member_name(command, "command"); }
std::string hook_kind_name(const ::local::Hook& hook) { return member_name(hook, "hook"); }

}  // namespace kiv_proto::local_channel
