// A type named as one of config_bag_test.cpp, for the check that the bag keys by identity.
#include "nxr_trelk_types/config_bag.hpp"

namespace {

struct SameName {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SameName>;
  int v;
  void fmt_debug(base::DebugFormatter& f) const { f.value(v); }
};

}  // namespace

namespace identity_fixture {

std::string_view same_name_text() { return base::type_name<SameName>(); }
void store_same_name(nxr_trelk_types::config_bag::Layer& layer, int v) { layer.store_put(SameName{v}); }
int load_same_name(const nxr_trelk_types::config_bag::Layer& layer) { return layer.load<SameName>()->v; }

}  // namespace identity_fixture
