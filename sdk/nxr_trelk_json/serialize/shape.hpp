#pragma once
// The JSON writers of the generated request shapes, from the same field tables as the records
// (nxr_trelk_types/shape.hpp): members in declaration order, absent optional members and zero
// DEF counts left out (never null), no white space.
//
//   NXR_SHAPE_MEMBERS_WRITER(ser_list_things_input_input, ListThingsInput, LIST_THINGS_INPUT_FIELDS)
//   std::string body;
//   JsonObjectWriter obj(body);
//   ser_list_things_input_input(obj, input);
//   obj.finish();                                   // {"maxResults":5,"nextToken":"a"}
//
// Shapes with nested records, enumerations, timestamps, doubles and lists use the checked writer,
// whose field tables name in their last column the writer of each nested record (or of the
// records of a list), and `none` for every other value:
//
//   X(REQ, range, Range, "range", ser_range)  X(OPT, source, std::string, "source", none)
//   NXR_SHAPE_OBJECT_WRITER(ser_ide_diagnostic, IdeDiagnostic, IDE_DIAGNOSTIC_FIELDS)
//   // std::expected<void, SerializationError> ser_ide_diagnostic(JsonObjectWriter&, const IdeDiagnostic&)
//
// Enumerations are written as their wire text (or the kept text of Unknown), timestamps as bare
// epoch seconds, doubles with the shortest digits, a list as an array (an empty one as []).

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/error/operation.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_json::serialize::shape {

inline void write_value(JsonValueWriter out, const std::string& value) { out.string(value); }
inline void write_value(JsonValueWriter out, bool value) { out.boolean(value); }
inline void write_value(JsonValueWriter out, std::int64_t value) {
  out.number(value < 0 ? nxr_trelk_types::Number::neg_int(value)
                       : nxr_trelk_types::Number::pos_int(static_cast<std::uint64_t>(value)));
}
inline void write_value(JsonValueWriter out, std::int32_t value) { write_value(out, static_cast<std::int64_t>(value)); }

inline void write_value(JsonValueWriter out, double value) { out.number(nxr_trelk_types::Number::float_(value)); }

// What a checked writer gives back: nothing, or why the shape cannot be written.
using Written = std::expected<void, nxr_trelk_types::error::operation::SerializationError>;

// The last column of a field that is not a nested record.
struct NoWriter {};
inline constexpr NoWriter none{};

template <class T>
concept WireEnum = requires(const T& v) {
  v.as_str();
  v.kind();
};

// A plain value, an enumeration, a timestamp, or a list of them.
template <class T>
Written write_checked(JsonValueWriter out, const T& value, NoWriter) {
  if constexpr (WireEnum<T>) {
    out.string(value.as_str());
  } else if constexpr (std::same_as<T, nxr_trelk_types::date_time::DateTime>) {
    auto written = out.date_time(value, nxr_trelk_types::date_time::TimestampFormat::EpochSeconds);
    if (!written) return std::unexpected(nxr_trelk_types::error::operation::SerializationError(std::move(written).error()));
  } else {
    write_value(out, value);
  }
  return {};
}

template <class T>
Written write_checked(JsonValueWriter out, const std::vector<T>& values, NoWriter) {
  JsonArrayWriter array = out.start_array();
  for (const T& value : values) {
    if (auto written = write_checked(array.value(), value, none); !written) return written;
  }
  array.finish();
  return {};
}

// A nested record, inside its own braces, written by `members`.
template <class T, class Members>
  requires std::invocable<Members, JsonObjectWriter&, const T&>
Written write_checked(JsonValueWriter out, const T& value, Members members) {
  JsonObjectWriter obj = out.start_object();
  if (auto written = members(obj, value); !written) return written;
  obj.finish();
  return {};
}

template <class T, class Members>
  requires std::invocable<Members, JsonObjectWriter&, const T&>
Written write_checked(JsonValueWriter out, const std::vector<T>& values, Members members) {
  JsonArrayWriter array = out.start_array();
  for (const T& value : values) {
    if (auto written = write_checked(array.value(), value, members); !written) return written;
  }
  array.finish();
  return {};
}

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
#define NXR_SHAPE_WRITE_DEF(name, k) \
  if (record_.name() != 0) write_value(obj_.key(k), record_.name());
#define NXR_SHAPE_WRITE_SEN(name, k) NXR_SHAPE_WRITE_OPT(name, k)
#define NXR_SHAPE_WRITE_(p, name, T, k, reader) NXR_SHAPE_WRITE_##p(name, k)

#define NXR_SHAPE_PUT_(k, v, w) \
  if (auto w_ = write_checked(obj_.key(k), v, w); !w_) return w_;
#define NXR_SHAPE_CHECKED_REQ(name, k, w) NXR_SHAPE_PUT_(k, record_.name(), w)
#define NXR_SHAPE_CHECKED_OPT(name, k, w) \
  if (const auto& v_ = record_.name()) {  \
    NXR_SHAPE_PUT_(k, *v_, w)             \
  }
#define NXR_SHAPE_CHECKED_DEF(name, k, w) \
  if (record_.name() != 0) {              \
    NXR_SHAPE_PUT_(k, record_.name(), w)  \
  }
#define NXR_SHAPE_CHECKED_SEN(name, k, w) NXR_SHAPE_CHECKED_OPT(name, k, w)
#define NXR_SHAPE_CHECKED_(p, name, T, k, w) NXR_SHAPE_CHECKED_##p(name, k, w)

// `void fn(JsonObjectWriter&, const Record&)`: the record's members into an open object.
#define NXR_SHAPE_MEMBERS_WRITER(fn, Record, FIELDS)                                             \
  inline void fn(::nxr_trelk_json::serialize::JsonObjectWriter& obj_, const Record& record_) { \
    using ::nxr_trelk_json::serialize::shape::write_value;                                        \
    FIELDS(NXR_SHAPE_WRITE_)                                                                      \
  }

// `Written fn(JsonObjectWriter&, const Record&)`: the record's members into an open object; the
// first failure of a member ends the writing.
#define NXR_SHAPE_OBJECT_WRITER(fn, Record, FIELDS)                                                 \
  ::nxr_trelk_json::serialize::shape::Written fn(::nxr_trelk_json::serialize::JsonObjectWriter& obj_, \
                                                 const Record& record_) {                            \
    using ::nxr_trelk_json::serialize::shape::none;                                                  \
    using ::nxr_trelk_json::serialize::shape::write_checked;                                         \
    FIELDS(NXR_SHAPE_CHECKED_)                                                                       \
    return {};                                                                                       \
  }
