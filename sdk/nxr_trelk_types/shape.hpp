#pragma once
// The records of the generated clients, from one field table per record: the immutable record,
// its builder with one optional slot per field, the builder's checks of the required slots, and
// the correction that fills empty required slots of a record read from a response.
//
//   // X(presence, field, Type, "jsonKey", reader): presence REQ, OPT, DEF (a count whose unset
//   // value is 0: no absent state, not checked by build) or SEN (optional, and shown only as
//   // "*** Sensitive Data Redacted ***" in the debug form); the key and the reader are used by
//   // the JSON readers (nxr_trelk_json/deserialize/shape.hpp), and for request shapes the reader
//   // column names the writer of a nested record (nxr_trelk_json/serialize/shape.hpp).
//   #define MY_PROFILE_FIELDS(X)
//     X(REQ, qel, std::string, "qel", read_string)
//     X(OPT, description, std::string, "description", read_string)      (lines joined by "\")
//   NXR_SHAPE_RECORD(Profile, MY_PROFILE_FIELDS)
//
// gives `Profile` (const accessors qel() -> const std::string&, description() -> const
// std::optional<std::string>&; equality; the debug form "Profile { qel: "a", description: None }")
// and `ProfileBuilder` (qel(v), set_qel(optional), get_qel(); build() failing with
// "qel was not specified but it is required when building Profile"; correct_errors()).
// NXR_SHAPE_RECORD_EX adds fields that are not read from JSON (the request id of an output).
// Types with a comma are given through an alias.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/error/operation.hpp"
#include "nxr_trelk_types/sealed_enum.hpp"

namespace nxr_trelk_types::shape {

// Write access to the fields of a built record, for the rare piece that must change one in
// place (an operation's idempotency token): specialised beside the record that needs it.
template <class Record>
struct Mutable;

inline constexpr std::string_view kSensitiveDataRedacted = "*** Sensitive Data Redacted ***";

// The value a record field holds before its builder fills it.
template <class T>
T placeholder() {
  if constexpr (std::is_same_v<T, date_time::DateTime>) {
    return date_time::DateTime::from_secs(0);
  } else {
    return T{};
  }
}

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The value a reader puts into an empty required slot: the empty string, Unknown holding
// "no value was set", an empty list, the Unix epoch, zero or false, a record of such values.
template <class T>
T correction() {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string();
  } else if constexpr (is_vector<T>::value) {
    return T{};
  } else if constexpr (std::is_same_v<T, date_time::DateTime>) {
    return date_time::DateTime::from_secs_and_nanos(0, 0);
  } else if constexpr (requires { T::unknown(std::string()); }) {
    return T::unknown(std::string(sealed_enum::kNoValueWasSet));
  } else {
    return T{};
  }
}

}  // namespace nxr_trelk_types::shape

#define NXR_SHAPE_NO_FIELDS(X)
#define NXR_SHAPE_TYPE_REQ(T) T
#define NXR_SHAPE_TYPE_OPT(T) std::optional<T>
#define NXR_SHAPE_TYPE_DEF(T) T
#define NXR_SHAPE_TYPE_SEN(T) std::optional<T>

#define NXR_SHAPE_MEMBER_(p, name, T, key, reader) \
  NXR_SHAPE_TYPE_##p(T) name##_ = ::nxr_trelk_types::shape::placeholder<NXR_SHAPE_TYPE_##p(T)>();
#define NXR_SHAPE_ACCESSOR_(p, name, T, key, reader) \
  const NXR_SHAPE_TYPE_##p(T) & name() const { return name##_; }
#define NXR_SHAPE_DEBUG_REQ(name) s.field(#name, name##_);
#define NXR_SHAPE_DEBUG_OPT(name) s.field(#name, name##_);
#define NXR_SHAPE_DEBUG_DEF(name) s.field(#name, name##_);
#define NXR_SHAPE_DEBUG_SEN(name) s.field(#name, ::base::DebugRedacted{::nxr_trelk_types::shape::kSensitiveDataRedacted});
#define NXR_SHAPE_DEBUG_(p, name, T, key, reader) NXR_SHAPE_DEBUG_##p(name)
#define NXR_SHAPE_SLOT_(p, name, T, key, reader) std::optional<T> name##_;
#define NXR_SHAPE_SETTERS_(p, name, T, key, reader)                  \
  Builder_& name(T value) {                                          \
    name##_ = std::move(value);                                      \
    return *this;                                                    \
  }                                                                  \
  Builder_& set_##name(std::optional<T> value) {                     \
    name##_ = std::move(value);                                      \
    return *this;                                                    \
  }                                                                  \
  const std::optional<T>& get_##name() const { return name##_; }
#define NXR_SHAPE_CORRECT_REQ(name, T) \
  if (!name##_) name##_ = ::nxr_trelk_types::shape::correction<T>();
#define NXR_SHAPE_CORRECT_OPT(name, T)
#define NXR_SHAPE_CORRECT_DEF(name, T)
#define NXR_SHAPE_CORRECT_SEN(name, T)
#define NXR_SHAPE_CORRECT_(p, name, T, key, reader) NXR_SHAPE_CORRECT_##p(name, T)
#define NXR_SHAPE_CHECK_REQ(name)                                                                     \
  if (!name##_) {                                                                                      \
    return std::unexpected(::nxr_trelk_types::error::operation::BuildError::missing_field(             \
        #name, #name " was not specified but it is required when building " + std::string(record_name_))); \
  }
#define NXR_SHAPE_CHECK_OPT(name)
#define NXR_SHAPE_CHECK_DEF(name)
#define NXR_SHAPE_CHECK_SEN(name)
#define NXR_SHAPE_CHECK_(p, name, T, key, reader) NXR_SHAPE_CHECK_##p(name)
#define NXR_SHAPE_MOVE_REQ(name) out.name##_ = std::move(*name##_);
#define NXR_SHAPE_MOVE_OPT(name) out.name##_ = std::move(name##_);
#define NXR_SHAPE_MOVE_DEF(name) out.name##_ = name##_.value_or(0);
#define NXR_SHAPE_MOVE_SEN(name) out.name##_ = std::move(name##_);
#define NXR_SHAPE_MOVE_(p, name, T, key, reader) NXR_SHAPE_MOVE_##p(name)

#define NXR_SHAPE_RECORD(Record, FIELDS) NXR_SHAPE_RECORD_EX(Record, FIELDS, NXR_SHAPE_NO_FIELDS)

#define NXR_SHAPE_RECORD_EX(Record, FIELDS, EXTRA)                                                       \
  class Record;                                                                                          \
  class Record##Builder {                                                                                \
    using Builder_ = Record##Builder;                                                                    \
                                                                                                         \
   public:                                                                                               \
    FIELDS(NXR_SHAPE_SETTERS_)                                                                           \
    EXTRA(NXR_SHAPE_SETTERS_)                                                                            \
    /* Fills every empty required slot with its kind's default. */                                      \
    Builder_& correct_errors() {                                                                         \
      FIELDS(NXR_SHAPE_CORRECT_)                                                                         \
      EXTRA(NXR_SHAPE_CORRECT_)                                                                          \
      return *this;                                                                                      \
    }                                                                                                    \
    /* Fails at the first empty required slot, in declaration order. */                                 \
    std::expected<Record, ::nxr_trelk_types::error::operation::BuildError> build() &&;                  \
                                                                                                         \
   private:                                                                                              \
    FIELDS(NXR_SHAPE_SLOT_)                                                                              \
    EXTRA(NXR_SHAPE_SLOT_)                                                                               \
  };                                                                                                     \
  class Record {                                                                                         \
   public:                                                                                               \
    static Record##Builder builder() { return Record##Builder(); }                                       \
    FIELDS(NXR_SHAPE_ACCESSOR_)                                                                          \
    EXTRA(NXR_SHAPE_ACCESSOR_)                                                                           \
    bool operator==(const Record&) const = default;                                                      \
    void fmt_debug(::base::DebugFormatter& f) const {                                                    \
      auto s = f.debug_struct(#Record);                                                                  \
      FIELDS(NXR_SHAPE_DEBUG_)                                                                           \
      EXTRA(NXR_SHAPE_DEBUG_)                                                                            \
      s.finish();                                                                                        \
    }                                                                                                    \
                                                                                                         \
   private:                                                                                              \
    friend class Record##Builder;                                                                        \
    friend struct ::nxr_trelk_types::shape::Mutable<Record>;                                             \
    FIELDS(NXR_SHAPE_MEMBER_)                                                                            \
    EXTRA(NXR_SHAPE_MEMBER_)                                                                             \
  };                                                                                                     \
  inline std::expected<Record, ::nxr_trelk_types::error::operation::BuildError> Record##Builder::build() && { \
    [[maybe_unused]] constexpr std::string_view record_name_ = #Record;                                  \
    FIELDS(NXR_SHAPE_CHECK_)                                                                             \
    EXTRA(NXR_SHAPE_CHECK_)                                                                              \
    Record out;                                                                                          \
    FIELDS(NXR_SHAPE_MOVE_)                                                                              \
    EXTRA(NXR_SHAPE_MOVE_)                                                                               \
    return out;                                                                                          \
  }

// `RecordBuilder fn(RecordBuilder)`: a named corrector (for `Profile`, profile_correct_errors).
#define NXR_SHAPE_CORRECTOR(fn, Record) \
  inline Record##Builder fn(Record##Builder builder) { return std::move(builder.correct_errors()); }
