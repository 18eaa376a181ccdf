#pragma once
// Scans of protobuf binary data against a message type's descriptors (wire_scan.cpp).

#include <cstdint>
#include <span>

namespace google::protobuf {
class Descriptor;
}

namespace kiv_proto {

// Whether data that parsed as `type` may have left anything among the unknown fields of the
// message or of one below it: a field number the type does not declare, a declared field with
// another wire type than its own, a value of a closed enumeration, a group, an extension. False
// only when none of these is in the data, so that dropping unknown fields after the parse can be
// left out. Types outside the generated pool always answer true.
bool may_leave_unknown_fields(const google::protobuf::Descriptor& type, std::span<const std::uint8_t> data);

}  // namespace kiv_proto
