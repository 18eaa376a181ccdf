#pragma once
// The JSON writers of the generated request shapes, from the same field tables as the records
// (nxr_trelk_types/shape.hpp): members in declaration order, absent optional members left out
// (never null), no white space.
//
//   NXR_SHAPE_MEMBERS_WRITER(ser_list_things_input_input, ListThingsInput, LIST_THINGS_INPUT_FIELDS)
//   std::string body;
//   JsonObjectWriter obj(body);
//   ser_list_things_input_input(obj, input);
//   obj.finish();                                   // {"maxResults":5,"nextToken":"a"}

#include <cstdint>
#include <string>

#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_json::serialize::shape {

inline void write_value(JsonValueWriter out, const std::string& value) { out.string(value); }
inline void write_value(JsonValueWriter out, bool value) { out.boolean(value); }
inline void write_value(JsonValueWriter out, std::int64_t value) {
  out.number(value < 0 ? nxr_trelk_types::Number::neg_int(value)
                       : nxr_trelk_types::Number::pos_int(static_cast<std::uint64_t>(value)));
}
inline void write_value(JsonValueWriter out, std::int32_t value) { write_value(out, static_cast<std::int64_t>(value)); }

// The compact JSON object of a record whose members `write_members` writes.
template <class Record, class Writer>
std::string object_text(const Record& record, Writer write_members) {
  std::string out;
  JsonObjectWriter obj(out);
  write_members(obj, record);
  obj.finish();
  return out;
}

}  // namespace nxr_trelk_json::serialize::shape

#define NXR_SHAPE_WRITE_REQ(name, k) write_value(obj_.key(k), record_.name());
#define NXR_SHAPE_WRITE_OPT(name, k) \
  if (const auto& v_ = record_.name()) write_value(obj_.key(k), *v_);
#define NXR_SHAPE_WRITE_(p, name, T, k, reader) NXR_SHAPE_WRITE_##p(name, k)

// `void fn(JsonObjectWriter&, const Record&)`: the record's members into an open object.
#define NXR_SHAPE_MEMBERS_WRITER(fn, Record, FIELDS)                                             \
  inline void fn(::nxr_trelk_json::serialize::JsonObjectWriter& obj_, const Record& record_) { \
    using ::nxr_trelk_json::serialize::shape::write_value;                                        \
    FIELDS(NXR_SHAPE_WRITE_)                                                                      \
  }
