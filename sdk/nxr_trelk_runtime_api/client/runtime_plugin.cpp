#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"

#include "base/log.hpp"

namespace nxr_trelk_runtime_api::client::runtime_plugin {

namespace {

constexpr std::string_view log_target = "nxr_trelk_runtime_api::client::runtime_plugin";

std::expected<RuntimeComponentsBuilder, ::base::BoxError> apply(const std::vector<SharedRuntimePlugin>& plugins,
                                                              ConfigBag& bag, std::string_view builder_name) {
  RuntimeComponentsBuilder builder(builder_name);
  for (const SharedRuntimePlugin& plugin : plugins) {
    if (std::optional<FrozenLayer> layer = plugin.config()) bag.push_shared_layer(std::move(*layer));
    ComponentsContribution contribution = plugin.runtime_components(builder);
    builder.merge_from(contribution.get());
  }
  return builder;
}

}  // namespace

void fmt_debug(::base::DebugFormatter& f, Order order) {
  switch (order) {
    case Order::Defaults: f.write("Defaults"); return;
    case Order::Overrides: f.write("Overrides"); return;
    case Order::NestedComponents: f.write("NestedComponents"); return;
  }
}

ComponentsContribution StaticRuntimePlugin::runtime_components(const RuntimeComponentsBuilder&) const {
  if (runtime_components_) return ComponentsContribution(*runtime_components_);
  return ComponentsContribution(runtime_components::EMPTY_RUNTIME_COMPONENTS_BUILDER());
}

void StaticRuntimePlugin::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("StaticRuntimePlugin")
      .field("config", config_)
      .field("runtime_components", runtime_components_)
      .field("order", order_)
      .finish();
}

void RuntimePlugins::insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin plugin) {
  const Order order = plugin.order();
  auto at = list.begin();
  while (at != list.end() && at->order() <= order) ++at;
  list.insert(at, std::move(plugin));
}

RuntimePlugins RuntimePlugins::with_client_plugins(std::vector<SharedRuntimePlugin> plugins) && {
  for (SharedRuntimePlugin& p : plugins) insert(client_plugins_, std::move(p));
  return std::move(*this);
}

std::expected<RuntimeComponentsBuilder, ::base::BoxError> RuntimePlugins::apply_client_configuration(ConfigBag& bag) const {
  KIV_TRACE("applying client runtime plugins");
  return apply(client_plugins_, bag, "apply_client_configuration");
}

std::expected<RuntimeComponentsBuilder, ::base::BoxError> RuntimePlugins::apply_operation_configuration(
    ConfigBag& bag) const {
  KIV_TRACE("applying operation runtime plugins");
  return apply(operation_plugins_, bag, "apply_operation_configuration");
}

}  // namespace nxr_trelk_runtime_api::client::runtime_plugin
