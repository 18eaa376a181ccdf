#pragma once
// The records and enumerations of the telemetry metrics service.
//
//   auto datum = MetricDatum::builder().metric_name("x").unit(Unit::Kind::None).value(1.0).build();

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_types/error/operation.hpp"
#include "nxr_trelk_types/sealed_enum.hpp"

namespace orvn_fennick_telemetry_client::types {

using nxr_trelk_types::error::operation::BuildError;

#define ORVN_FENNICK_UNIT_VALUES(X) \
  X(Bytes, "Bytes")                 \
  X(Count, "Count")                 \
  X(Milliseconds, "Milliseconds")   \
  X(None, "None")                   \
  X(Percent, "Percent")
// The unit of a data point's value.
NXR_SEALED_ENUM(Unit, ORVN_FENNICK_UNIT_VALUES)

#define ORVN_FENNICK_NXR_PRODUCT_VALUES(X)         \
  X(Mistlow, "NXR Mistlow")                        \
  X(FennickHaldor, "NXR Fennick for Haldor")       \
  X(FennickPimsley, "NXR Fennick for Pimsley")     \
  X(FennickQuennet, "NXR Fennick for Quennet")     \
  X(FennickStarrow, "NXR Fennick for Starrow")     \
  X(SayloomTerminal, "Sayloom for Terminal")       \
  X(SayloomNotebooks, "Sayloom for Notebooks")     \
  X(Canary, "canary")
// The sending product.
NXR_SEALED_ENUM(NxrProduct, ORVN_FENNICK_NXR_PRODUCT_VALUES)

// One key/value pair of a data point; each part is written only when set.
struct MetadataEntry {
  std::optional<std::string> key;
  std::optional<std::string> value;

  class Builder {
   public:
    Builder& key(std::string k) {
      key_ = std::move(k);
      return *this;
    }
    Builder& value(std::string v) {
      value_ = std::move(v);
      return *this;
    }
    MetadataEntry build() const { return MetadataEntry{key_, value_}; }

   private:
    std::optional<std::string> key_;
    std::optional<std::string> value_;
  };
  static Builder builder() { return {}; }

  bool operator==(const MetadataEntry&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// One data point.
struct MetricDatum {
  std::string metric_name;
  std::int64_t epoch_timestamp = 0;
  Unit unit;
  double value = 0.0;
  std::optional<std::vector<MetadataEntry>> metadata;
  bool passive = false;

  class Builder {
   public:
    Builder& metric_name(std::string name) {
      metric_name_ = std::move(name);
      return *this;
    }
    Builder& epoch_timestamp(std::int64_t t) {
      epoch_timestamp_ = t;
      return *this;
    }
    Builder& unit(Unit u) {
      unit_ = std::move(u);
      return *this;
    }
    Builder& value(double v) {
      value_ = v;
      return *this;
    }
    Builder& metadata(std::vector<MetadataEntry> entries) {
      metadata_ = std::move(entries);
      return *this;
    }
    Builder& passive(bool p) {
      passive_ = p;
      return *this;
    }
    // Fails for a missing metric name, then for a missing unit.
    std::expected<MetricDatum, BuildError> build() const;

   private:
    std::optional<std::string> metric_name_;
    std::optional<std::int64_t> epoch_timestamp_;
    std::optional<Unit> unit_;
    std::optional<double> value_;
    std::optional<std::vector<MetadataEntry>> metadata_;
    std::optional<bool> passive_;
  };
  static Builder builder() { return {}; }

  bool operator==(const MetricDatum&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

}  // namespace orvn_fennick_telemetry_client::types
