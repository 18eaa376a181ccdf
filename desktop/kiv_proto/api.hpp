#pragma once
// The web-view API envelopes: which reply member answers each request member, the replies the
// desktop process builds, the names of notification kinds, and how a page's FilePath becomes a
// file-system path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_proto/kiv.pb.h"
#include "kiv_proto/kiv_message.hpp"

namespace kiv_proto::api {

// The field number of the ServerOriginatedMessage member that answers a request member when it
// succeeds: its own response member, or 3 (`success`) for the requests without one. 0 for a
// number that is no request member.
int reply_field_for(int request_field);
inline int reply_field_for(::kiv::ClientOriginatedMessage::SubmessageCase request) {
  return reply_field_for(static_cast<int>(request));
}

// The request's id, when it has one (0 is an id).
std::optional<std::int64_t> request_id(const ::kiv::ClientOriginatedMessage& request);

// A failed request: `error` with the text.
::kiv::ServerOriginatedMessage error_reply(std::optional<std::int64_t> id, std::string text);
// A request answered without data of its own: `success`, always true.
::kiv::ServerOriginatedMessage success_reply(std::optional<std::int64_t> id);
// A pushed notification, with the id of the request that subscribed to its kind.
::kiv::ServerOriginatedMessage notification_message(std::optional<std::int64_t> id,
                                                    ::kiv::Notification notification);
// The protobuf form of notification_message(id, notification), as encode_protobuf writes it,
// without copying the notification into the envelope.
std::expected<std::string, KivMessageEncodeError> encode_notification_message(std::optional<std::int64_t> id,
                                                                              const ::kiv::Notification& notification);

// The name by which a notification kind is written in error replies ("NotifyOnPrompt",
// "NotifyOnEditbuffferChange"); empty for an undeclared number.
std::string_view notification_type_reply_name(int type);
// The kind's serialized name in state dumps ("prompt", "editbuffer_change"); empty for an
// undeclared number.
std::string_view notification_type_serialized_name(int type);

// Turns a page's FilePath into a file-system path. `home` is the user's home directory, when
// known; a leading "~" alone or followed by "/" is replaced by it when `expand_tilde_in_path` is
// present and true.
std::filesystem::path resolve_file_path(const ::kiv::FilePath& path,
                                        const std::optional<std::filesystem::path>& home);

// The FilePath the desktop process writes for a path of its own: absolute, not relative to
// anything, no tilde expansion.
::kiv::FilePath absolute_file_path(const std::filesystem::path& path);

}  // namespace kiv_proto::api
