#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_types::config_bag {

namespace {

// The entries of a layer as a list of their boxes, in the layer's order.
struct ItemsView {
  const typeid_map::LayerItems& items;
  void fmt_debug(::base::DebugFormatter& f) const {
    auto list = f.debug_list();
    for (const auto& [key, box] : items) list.entry(box);
    list.finish();
  }
};

struct LayersView {
  const ConfigBag& bag;
  void fmt_debug(::base::DebugFormatter& f) const {
    auto list = f.debug_list();
    BagIter it = bag.layers();
    while (const Layer* layer = it.next()) list.entry(*layer);
    list.finish();
  }
};

}  // namespace

std::optional<Layer> Layer::try_clone() const {
  Layer copy(name_);
  copy.key_classes_ = key_classes_;
  copy.items_.reserve(items_.size());
  for (const auto& [key, box] : items_) {
    std::optional<TypeErasedBox> c = box.try_clone();
    if (!c) return std::nullopt;
    copy.items_.insert_or_assign(key, std::move(*c));
  }
  return copy;
}

void Layer::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("Layer").field("name", name()).field("items", ItemsView{items_}).finish();
}

Layer CloneableLayer::copy_of(const Layer& layer) {
  std::optional<Layer> copy = layer.try_clone();
  if (!copy) ::base::panic("only cloneable types can be inserted");
  return std::move(*copy);
}

void ConfigBag::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("ConfigBag").field("layers", LayersView{*this}).finish();
}

}  // namespace nxr_trelk_types::config_bag
