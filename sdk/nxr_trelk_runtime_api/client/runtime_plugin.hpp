#pragma once
// Runtime plugins: units of configuration that contribute a frozen configuration layer and
// runtime components to every call. A client holds its client plugins, an operation adds its
// operation plugins; both lists stay sorted by each plugin's Order (stably), and applying a list
// pushes the layers onto the call's bag and merges the components in list order, so that a
// later plugin wins over an earlier one.

#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::runtime_plugin {

using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::FrozenLayer;
using runtime_components::RuntimeComponentsBuilder;

// Smaller orders are applied first.
enum class Order { Defaults, Overrides, NestedComponents };
void fmt_debug(::base::DebugFormatter& f, Order order);

// The components a plugin contributes: lent from the plugin, or made for the call.
class ComponentsContribution {
 public:
  ComponentsContribution(const RuntimeComponentsBuilder& borrowed) : v_(&borrowed) {}
  ComponentsContribution(RuntimeComponentsBuilder&& owned) : v_(std::move(owned)) {}
  const RuntimeComponentsBuilder& get() const {
    if (const auto* b = std::get_if<const RuntimeComponentsBuilder*>(&v_)) return **b;
    return std::get<RuntimeComponentsBuilder>(v_);
  }
  bool is_borrowed() const { return v_.index() == 0; }

 private:
  std::variant<const RuntimeComponentsBuilder*, RuntimeComponentsBuilder> v_;
};

class RuntimePlugin {
 public:
  virtual ~RuntimePlugin() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual Order order() const { return Order::Overrides; }
  // A layer to push onto the call's bag.
  virtual std::optional<FrozenLayer> config() const { return std::nullopt; }
  // Given the components merged so far from earlier plugins.
  virtual ComponentsContribution runtime_components(const RuntimeComponentsBuilder& current) const = 0;
};

class SharedRuntimePlugin : public shared::SharedHandle<RuntimePlugin> {
 public:
  using SharedHandle::SharedHandle;
  Order order() const { return inner_->order(); }
  std::optional<FrozenLayer> config() const { return inner_->config(); }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder& current) const {
    return inner_->runtime_components(current);
  }
};

// A plugin of fixed parts.
class StaticRuntimePlugin final : public RuntimePlugin {
 public:
  StaticRuntimePlugin() = default;
  StaticRuntimePlugin with_config(FrozenLayer layer) && {
    config_ = std::move(layer);
    return std::move(*this);
  }
  StaticRuntimePlugin with_runtime_components(RuntimeComponentsBuilder components) && {
    runtime_components_ = std::move(components);
    return std::move(*this);
  }
  StaticRuntimePlugin with_order(Order order) && {
    order_ = order;
    return std::move(*this);
  }

  // The stored order, or Overrides.
  Order order() const override { return order_.value_or(Order::Overrides); }
  std::optional<FrozenLayer> config() const override { return config_; }
  // The stored builder, lent; or the empty builder.
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override;
  // StaticRuntimePlugin { config: .., runtime_components: .., order: .. }
  void fmt_debug(::base::DebugFormatter& f) const override;

 private:
  std::optional<FrozenLayer> config_;
  std::optional<RuntimeComponentsBuilder> runtime_components_;
  std::optional<Order> order_;
};

class RuntimePlugins {
 public:
  RuntimePlugins() = default;

  // Inserted after every plugin of smaller or equal order, before the first of greater order.
  template <class T>
  RuntimePlugins with_client_plugin(T plugin) && {
    insert(client_plugins_, shared::maybe_shared<SharedRuntimePlugin>(std::move(plugin)));
    return std::move(*this);
  }
  RuntimePlugins with_client_plugins(std::vector<SharedRuntimePlugin> plugins) &&;
  template <class T>
  RuntimePlugins with_operation_plugin(T plugin) && {
    insert(operation_plugins_, shared::maybe_shared<SharedRuntimePlugin>(std::move(plugin)));
    return std::move(*this);
  }

  const std::vector<SharedRuntimePlugin>& client_plugins() const { return client_plugins_; }
  const std::vector<SharedRuntimePlugin>& operation_plugins() const { return operation_plugins_; }

  // Applies a list to the call's bag: the accumulated components, merged in list order.
  std::expected<RuntimeComponentsBuilder, ::base::BoxError> apply_client_configuration(ConfigBag& bag) const;
  std::expected<RuntimeComponentsBuilder, ::base::BoxError> apply_operation_configuration(ConfigBag& bag) const;

  // RuntimePlugins { client_plugins: [..], operation_plugins: [..] }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("RuntimePlugins").field("client_plugins", client_plugins_).field("operation_plugins", operation_plugins_).finish();
  }

 private:
  static void insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin plugin);

  std::vector<SharedRuntimePlugin> client_plugins_;
  std::vector<SharedRuntimePlugin> operation_plugins_;
};

}  // namespace nxr_trelk_runtime_api::client::runtime_plugin
