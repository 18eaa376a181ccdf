/*
 * Checks a layered, type-keyed configuration store through its public operations, mostly by
 * filling layers, pushing them onto a bag and comparing what a lookup reads. Small value types
 * choose replace or append storage through their `Storer` alias, and that choice decides whether
 * `load` gives a pointer or a walk. Pushed layers are frozen below one writable head, so tests
 * fill a layer first, push it by move, and from then on write through the head. Table-driven cases
 * share the helpers near the top, while the allocation test relies on the replaced global
 * `operator new`. The closing death test uses a peer struct to build states that the typed
 * operations do not produce.
 */
#include "nxr_trelk_types/config_bag.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>


// Counts allocations of the calling thread, for the checks that lookups allocate nothing.
namespace {
// Nothing resets this counter, so a check must take a reading before and after the code it
// measures and compare the two.
thread_local std::size_t g_allocations = 0;
}
// This replaces the allocator for the whole test program, the standard library and the test
// framework included.
void* operator new(std::size_t n) {
  ++g_allocations;
  // `malloc(0)` may return null, which would be taken here for a failure and thrown as
  // `bad_alloc`, so an empty request asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced `operator new` comes from `malloc`, so it has to go back through
// `free`. The sized form below is needed too, because the compiler may call either one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Named as the shared configuration's application name, so that its unset marker reads as the
// program's does.
namespace nxr_types::app_name {
// The qualified name of this type is part of the expected debug texts below, so moving or renaming
// it breaks those checks.
struct AppName {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<AppName>;
  std::string name;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("AppName").field(name).finish(); }
};
}  // namespace nxr_types::app_name

namespace nxr_trelk_types::config_bag {

struct ConfigBagTestPeer {
  // Stores a box of another type under S's key, which the typed operations never do.
  template <class S, class Wrong>
  static void put_wrong_type(Layer& layer, Wrong value) {
    // The key comes from `S::StoredType` while the box holds a `Wrong`, for instance the int 42
    // under the key for `Value<Setting>`. A later typed read then finds an entry whose content
    // does not match its key.
    layer.insert_box<typename S::StoredType>(TypeErasedBox(std::move(value)));
  }
  // Writes through the plain layer inside the cloneable one, so the box is stored without the
  // ability to be cloned. Copying the outer layer afterwards meets an entry it cannot copy.
  template <class S>
  static void put_uncloneable(CloneableLayer& layer, typename S::StoredType value) {
    layer.inner_.put_directly<S>(std::move(value));
  }
};

}  // namespace nxr_trelk_types::config_bag

// In config_bag_identity_test.cpp, over a type of the same name as SameName here.
namespace identity_fixture {
// The other `SameName` sits in an unnamed namespace, so it cannot be named from here. These
// functions pass only text, a layer and ints across the boundary.
std::string_view same_name_text();
void store_same_name(nxr_trelk_types::config_bag::Layer& layer, int v);
int load_same_name(const nxr_trelk_types::config_bag::Layer& layer);
}  // namespace identity_fixture

namespace {

using namespace nxr_trelk_types::config_bag;

// The name and the unnamed namespace must match those of the other file's type. If either
// differed, the two type names would no longer read alike and the identity test would stop at its
// first assertion.
struct SameName {
  using Storer = StoreReplace<SameName>;
  int v;
  void fmt_debug(base::DebugFormatter& f) const { f.value(v); }
};
using nxr_types::app_name::AppName;

struct Setting {
  using Storer = StoreReplace<Setting>;
  std::string v;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Setting").field(v).finish(); }
};

// Append storage keeps a `std::vector<Feature>` per layer, so `load<Feature>()` yields a range
// over several layers instead of one pointer.
struct Feature {
  using Storer = StoreAppend<Feature>;
  std::string v;
  void fmt_debug(base::DebugFormatter& f) const { f.write(v); }
};

// A store kind whose merge is the walk itself.
struct AllEntries {
  using StoredType = Value<Setting>;
  using ReturnedType = ItemIter<AllEntries>;
  // Returning the iterator untouched leaves the merging to the caller, who sees each stored
  // `Value<Setting>`. It reads the entries of `StoreReplace<Setting>` because both kinds have the
  // same stored type.
  static ReturnedType merge_iter(ItemIter<AllEntries> iter) { return iter; }
};

// Builds the marker that says a value was deliberately cleared, carrying the type's name as its
// text. For append storage `T` is the whole list type, as in `unset<std::vector<Feature>>()`, not
// the item type.
template <class T>
Value<T> unset() {
  return Value<T>::ExplicitlyUnset(value::type_text<T>());
}

// The three layers of a call: the client's, the operation's above it, and the head.
struct ThreeLayers {
  Layer client{"client"};
  Layer operation{"operation"};
  ConfigBag bag = ConfigBag::base();
  // The head belongs to the bag itself, so it can be written both before and after `push`.
  Layer& head() { return bag.interceptor_state(); }
  ConfigBag& push() {
    // The layer pushed last is the nearer one, so the operation's entries win over the client's.
    // Both members are moved from here, so they must be filled beforehand and `push` called once.
    bag.push_layer(std::move(client)).push_layer(std::move(operation));
    return bag;
  }
};

// Copies the string out, so that a missing value compares as `std::nullopt` and the result does
// not point into the bag.
std::optional<std::string> replace_lookup(const ConfigBag& bag) {
  const Setting* s = bag.load<Setting>();
  return s == nullptr ? std::nullopt : std::optional<std::string>(s->v);
}

// Joins the items in walk order, so one string comparison checks both content and order. The comma
// depends on the text so far being non-empty, which means the first item needs a non-empty name.
std::string append_walk(const ConfigBag& bag) {
  std::string out;
  for (const Feature& f : bag.load<Feature>()) out += (out.empty() ? "" : ",") + f.v;
  return out;
}

// Fills the three layers of each case, pushes them and compares what `lookup` reads.
template <class Case, std::size_t N, class Lookup>
void run_table(const Case (&cases)[N], Lookup lookup) {
  for (const Case& c : cases) {
    // Each case gets fresh layers, since `push` empties the old ones and entries left in a head
    // would leak into the next case.
    ThreeLayers t;
    c.fill(t);
    t.push();
    EXPECT_EQ(lookup(t.bag), c.expected) << c.what;
  }
}

// The nearest layer holding any entry for the key decides the result, and an unset marker counts
// as an entry. A marker therefore gives no value at all, not the older value beneath it.
TEST(ConfigBag, ReplaceLookupTakesTheNearestEntry) {
  using Fill = std::function<void(ThreeLayers&)>;
  auto set = [](std::string v) { return Value<Setting>::Set(Setting{std::move(v)}); };
  struct Case {
    const char* what;
    Fill fill;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"nothing anywhere", [](ThreeLayers&) {}, std::nullopt},
      {"client only", [](ThreeLayers& t) { t.client.store_put(Setting{"A"}); }, "A"},
      {"operation over client",
       [](ThreeLayers& t) {
         t.client.store_put(Setting{"A"});
         t.operation.store_put(Setting{"B"});
       },
       "B"},
      {"head over both",
       [](ThreeLayers& t) {
         t.client.store_put(Setting{"A"});
         t.operation.store_put(Setting{"B"});
         t.head().store_put(Setting{"C"});
       },
       "C"},
      {"unset in the head hides the frozen values",
       [&](ThreeLayers& t) {
         t.client.store_put(Setting{"A"});
         t.operation.put_directly<StoreReplace<Setting>>(set("B"));
         t.head().put_directly<StoreReplace<Setting>>(unset<Setting>());
       },
       std::nullopt},
      {"unset in the newer frozen layer hides the older value",
       [](ThreeLayers& t) {
         t.client.store_put(Setting{"A"});
         t.operation.put_directly<StoreReplace<Setting>>(unset<Setting>());
       },
       std::nullopt},
      {"a newer value over an older unset marker",
       [&](ThreeLayers& t) {
         // A marker hides only what lies below it. Here it is in the client layer and "B" is
         // above, so the lookup ends at "B" before reaching the marker.
         t.client.put_directly<StoreReplace<Setting>>(unset<Setting>());
         t.operation.put_directly<StoreReplace<Setting>>(set("B"));
       },
       "B"},
      {"the later of two writes to one layer",
       [](ThreeLayers& t) { t.client.store_put(Setting{"A1"}).store_put(Setting{"A2"}); }, "A2"},
  };
  run_table(cases, replace_lookup);
}

// The walk goes from the head down to the oldest layer, and within a layer from the last item
// appended to the first. With a1, a2 in the client, o1 in the operation and h1, h2 in the head,
// that reads h2, h1, o1, a2, a1.
TEST(ConfigBag, AppendWalkGoesNearestFirstAndStopsAtAnUnsetMarker) {
  using Fill = std::function<void(ThreeLayers&)>;
  using Kind = StoreAppend<Feature>;
  struct Case {
    const char* what;
    Fill fill;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing anywhere", [](ThreeLayers&) {}, ""},
      {"each layer last item first",
       [](ThreeLayers& t) {
         t.client.store_append(Feature{"a1"}).store_append(Feature{"a2"});
         t.operation.store_append(Feature{"o1"});
         t.head().store_append(Feature{"h1"}).store_append(Feature{"h2"});
       },
       "h2,h1,o1,a2,a1"},
      {"d, c, b, a",
       [](ThreeLayers& t) {
         t.client.store_append(Feature{"a"}).store_append(Feature{"b"});
         t.operation.store_append(Feature{"c"});
         t.head().store_append(Feature{"d"});
       },
       "d,c,b,a"},
      {"an unset marker ends the walk",
       [](ThreeLayers& t) {
         t.client.store_append(Feature{"a1"}).store_append(Feature{"a2"});
         t.operation.put_directly<Kind>(unset<std::vector<Feature>>());
         t.head().store_append(Feature{"h1"}).store_append(Feature{"h2"});
       },
       "h2,h1"},
      {"an empty list is passed over",
       [](ThreeLayers& t) {
         t.client.store_append(Feature{"a1"});
         // A set but empty list is not an unset marker: it adds no items and the walk carries on,
         // so a1 is still reached.
         t.operation.put_directly<Kind>(Value<std::vector<Feature>>::Set({}));
         t.head().store_append(Feature{"h1"});
       },
       "h1,a1"},
      {"store_append over an unset marker makes a one-item list",
       [](ThreeLayers& t) {
         t.client.store_append(Feature{"a1"});
         t.operation.put_directly<Kind>(unset<std::vector<Feature>>());
         // Appending replaces the marker with a list holding o1, so the marker no longer stops the
         // walk. The client's a1 shows again and the result is "o1,a1", not "o1".
         t.operation.store_append(Feature{"o1"});
       },
       "o1,a1"},
  };
  run_table(cases, append_walk);
}

TEST(ConfigBag, ReplaceAndAppendOfOneTypeHaveDifferentKeys) {
  struct Both {
    using Storer = StoreReplace<Both>;
    int v;
    void fmt_debug(base::DebugFormatter& f) const { f.value(v); }
  };
  Layer layer("l");
  layer.store_put(Both{1});
  // The replace entry is keyed by `Value<Both>` and this one by `Value<std::vector<Both>>`, so the
  // second write does not disturb the first although both concern the same type.
  layer.put_directly<StoreAppend<Both>>(Value<std::vector<Both>>::Set({Both{2}}));
  EXPECT_EQ(layer.load<Both>()->v, 1);
  EXPECT_EQ(layer.get<StoreAppend<Both>>()->as_set()->at(0).v, 2);
}

TEST(ConfigBag, StoreOrUnsetWithNoValueHidesADefault) {
  Layer defaults("default_retry_config");
  defaults.store_put(AppName{"default"});
  CloneableLayer client("orvn_sayloom_client::config::Config");
  // Storing no value writes an unset marker instead of leaving the layer untouched. Without the
  // marker the lookup would fall through to "default" in the layer below.
  client.store_or_unset<AppName>(std::nullopt);
  ConfigBag bag = ConfigBag::base();
  bag.push_layer(std::move(defaults)).push_layer(std::move(client).into_layer());
  EXPECT_EQ(bag.load<AppName>(), nullptr);
  // The first layer the bag yields is the head. It is still empty, which shows that the hiding
  // comes from the marker in the frozen client layer.
  EXPECT_EQ(base::debug_string(*bag.layers().next()), R"(Layer { name: "interceptor_state", items: [] })");
}

TEST(ConfigBag, ItemIterGivesTheEndAgain) {
  ThreeLayers t;
  t.client.store_put(Setting{"A"});
  t.head().store_put(Setting{"C"});
  t.operation.put_directly<StoreReplace<Setting>>(unset<Setting>());
  ConfigBag& bag = t.push();
  // A kind of its own over the stored type of the replace kind sees every entry, unset too.
  ItemIter<AllEntries> it = bag.sourced_get<AllEntries>();
  const Value<Setting>* head = it.next();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->as_set()->v, "C");
  const Value<Setting>* operation = it.next();
  ASSERT_NE(operation, nullptr);
  EXPECT_TRUE(operation->is_unset());
  const Value<Setting>* client = it.next();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->as_set()->v, "A");
  EXPECT_EQ(it.next(), nullptr);
  // Asking again after the end must still give null, so a caller may call `next` once too often
  // without harm.
  EXPECT_EQ(it.next(), nullptr);

  AppendItemIter<Feature> empty = bag.load<Feature>();
  EXPECT_EQ(empty.next(), nullptr);
  EXPECT_EQ(empty.next(), nullptr);
}

TEST(ConfigBag, GetMutCopiesUpFromTheOldestFrozenLayer) {
  // Unlike `load`, which takes the nearest layer, get_mut searches the frozen layers from the
  // first pushed and passes over unset markers: written so on purpose.
  Layer older("client");
  older.store_put(Setting{"X1"});
  // Keeping a handle to the frozen layer lets the end of the test check that editing through the
  // bag left the original alone.
  FrozenLayer shared_older = std::move(older).freeze();
  Layer middle("middle");
  middle.put_directly<StoreReplace<Setting>>(unset<Setting>());
  Layer newer("operation");
  newer.store_put(Setting{"X2"});

  Layer oldest("oldest");
  oldest.put_directly<StoreReplace<Setting>>(unset<Setting>());

  ConfigBag bag = ConfigBag::base();
  // From oldest to newest the frozen layers hold unset, X1, unset, X2. `load` starts at the newest
  // and gives X2, while `get_mut` starts at the oldest, skips the first marker and takes X1.
  bag.push_layer(std::move(oldest))
      .push_shared_layer(shared_older)
      .push_layer(std::move(middle))
      .push_layer(std::move(newer));
  EXPECT_EQ(bag.load<Setting>()->v, "X2");

  Setting* s = bag.get_mut<Setting>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->v, "X1");
  s->v = "changed";
  // The copy now sits in the head, the nearest layer, so `load` switches from X2 to the edited
  // copy of X1.
  EXPECT_EQ(bag.load<Setting>()->v, "changed");
  EXPECT_EQ(bag.get_mut<Setting>(), s);  // copied once, found in the head afterwards
  EXPECT_EQ(shared_older.load<Setting>()->v, "X1");
}

TEST(ConfigBag, GetMutOverOnlyUnsetMarkersGivesNone) {
  ThreeLayers t;
  t.client.put_directly<StoreReplace<Setting>>(unset<Setting>());
  t.operation.put_directly<StoreReplace<Setting>>(unset<Setting>());
  ConfigBag& bag = t.push();
  EXPECT_EQ(bag.get_mut<Setting>(), nullptr);
  // A search that finds no value must leave the head untouched, without a default or a marker put
  // there.
  EXPECT_TRUE(bag.interceptor_state().empty());

  // A marker in the head itself also counts as no value for `get_mut`.
  bag.interceptor_state().put_directly<StoreReplace<Setting>>(unset<Setting>());
  EXPECT_EQ(bag.get_mut<Setting>(), nullptr);
}

TEST(ConfigBag, GetMutFromInterceptorStateReadsOnlyTheHead) {
  ThreeLayers t;
  t.client.store_put(Setting{"frozen"});
  ConfigBag& bag = t.push();
  // Unlike `get_mut`, this call does not fall back to the frozen layers and copy a value up. The
  // empty head checked next confirms that nothing was copied.
  EXPECT_EQ(bag.get_mut_from_interceptor_state<Setting>(), nullptr);
  EXPECT_TRUE(bag.interceptor_state().empty());
  bag.interceptor_state().store_put(Setting{"head"});
  bag.get_mut_from_interceptor_state<Setting>()->v = "changed";
  EXPECT_EQ(bag.load<Setting>()->v, "changed");
}

TEST(ConfigBag, DebugTextsCompactAndPretty) {
  ConfigBag bag = ConfigBag::base();
  // The compact and pretty forms are compared character by character. An empty list stays `[]` in
  // both, while the pretty form puts each nested part on its own line with a trailing comma.
  EXPECT_EQ(base::debug_string(bag.interceptor_state()), R"(Layer { name: "interceptor_state", items: [] })");
  EXPECT_EQ(base::debug_string_pretty(bag.interceptor_state()),
            "Layer {\n"
            "    name: \"interceptor_state\",\n"
            "    items: [],\n"
            "}");

  FrozenLayer empty = Layer("empty").freeze();
  EXPECT_EQ(base::debug_string(empty), R"(FrozenLayer(Layer { name: "empty", items: [] }))");
  EXPECT_EQ(base::debug_string_pretty(empty),
            "FrozenLayer(\n"
            "    Layer {\n"
            "        name: \"empty\",\n"
            "        items: [],\n"
            "    },\n"
            ")");

  Layer one("one");
  one.store_put(Setting{"v"});
  // A box stored through a plain `Layer` prints as `[!Clone]`, and one stored through a
  // `CloneableLayer` as `[Clone]`, so the text shows which entries can be copied.
  EXPECT_EQ(base::debug_string(one), R"(Layer { name: "one", items: [TypeErasedBox[!Clone]:Set(Setting("v"))] })");
  EXPECT_EQ(base::debug_string_pretty(one),
            "Layer {\n"
            "    name: \"one\",\n"
            "    items: [\n"
            "        TypeErasedBox[!Clone]:Set(\n"
            "            Setting(\n"
            "                \"v\",\n"
            "            ),\n"
            "        ),\n"
            "    ],\n"
            "}");

  CloneableLayer config("Config");
  config.store_or_unset<AppName>(std::nullopt);
  EXPECT_EQ(base::debug_string(config),
            R"(CloneableLayer(Layer { name: "Config", items: [TypeErasedBox[Clone]:ExplicitlyUnset("nxr_types::app_name::AppName")] }))");
  EXPECT_EQ(base::debug_string_pretty(config),
            "CloneableLayer(\n"
            "    Layer {\n"
            "        name: \"Config\",\n"
            "        items: [\n"
            "            TypeErasedBox[Clone]:ExplicitlyUnset(\n"
            "                \"nxr_types::app_name::AppName\",\n"
            "            ),\n"
            "        ],\n"
            "    },\n"
            ")");

  EXPECT_EQ(base::debug_string(TypeErasedBox(unset<AppName>())),
            R"(TypeErasedBox[!Clone]:ExplicitlyUnset("nxr_types::app_name::AppName"))");
  EXPECT_EQ(base::debug_string(Layer(std::string("owned name")).with_name("renamed")),
            R"(Layer { name: "renamed", items: [] })");
}

TEST(ConfigBag, CloneableLayerCopiesDeeply) {
  CloneableLayer source("client");
  source.store_put(AppName{"app"});
  source.store_put(Setting{"s"});
  CloneableLayer copy = source;
  EXPECT_EQ(copy.name(), "client");
  // Only the lengths are compared, so the check holds in whatever order the two entries are
  // printed.
  EXPECT_EQ(base::debug_string(copy).size(), base::debug_string(source).size());
  copy.store_put(AppName{"changed"});
  // Had the copy shared its boxes with the source, the write to the copy would show here as
  // "changed".
  EXPECT_EQ(source.load<AppName>()->name, "app");
  EXPECT_EQ(copy.load<AppName>()->name, "changed");
  EXPECT_EQ(copy.load<Setting>()->v, "s");

  Layer plain("plain");
  plain.store_put(Setting{"no clone"});
  // One entry stored without cloning support makes the whole layer refuse, and the result is an
  // empty optional, not a partial copy. A layer with no entries has nothing to refuse, so it does
  // copy.
  EXPECT_FALSE(plain.try_clone().has_value());
  std::optional<Layer> empty_copy = Layer("empty").try_clone();
  ASSERT_TRUE(empty_copy.has_value());
  EXPECT_EQ(empty_copy->name(), "empty");
}

TEST(ConfigBag, OneFrozenLayerSharedByTwoBags) {
  Layer client("client");
  client.store_put(Setting{"shared"});
  client.store_append(Feature{"c"});
  FrozenLayer shared = std::move(client).freeze();
  ConfigBag first = ConfigBag::base();
  ConfigBag second = ConfigBag::base();
  first.push_shared_layer(shared);
  second.push_shared_layer(shared);
  first.interceptor_state().store_put(Setting{"first"});
  first.interceptor_state().store_append(Feature{"f"});
  EXPECT_EQ(first.load<Setting>()->v, "first");
  EXPECT_EQ(second.load<Setting>()->v, "shared");
  EXPECT_EQ(append_walk(first), "f,c");
  EXPECT_EQ(append_walk(second), "c");

  // Many threads read the one layer while each writes its own head.
  std::vector<std::thread> threads;
  // The threads only count mismatches here, and the test thread checks the total once they are
  // joined.
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. `shared` is
    // captured by reference and outlives them, because they are joined before the test ends.
    threads.emplace_back([&shared, &wrong, i] {
      for (int round = 0; round < 200; ++round) {
        ConfigBag bag = ConfigBag::base();
        bag.push_shared_layer(shared);
        if (bag.load<Setting>()->v != "shared") ++wrong;
        bag.interceptor_state().store_put(Setting{std::to_string(i)});
        bag.interceptor_state().store_append(Feature{"h"});
        // The thread's own number hides "shared", and its "h" comes before the layer's "c". Any
        // other reading would mean that a write in one bag had reached another.
        if (bag.load<Setting>()->v != std::to_string(i) || append_walk(bag) != "h,c") ++wrong;
        if (bag.get_mut<Setting>() == nullptr) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared.load<Setting>()->v, "shared");
}

TEST(ConfigBag, LookupsAllocateNothing) {
  ThreeLayers t;
  t.client.store_put(Setting{"A"}).store_append(Feature{"a"});
  t.operation.store_append(Feature{"o"});
  t.head().store_append(Feature{"h"});
  ConfigBag& bag = t.push();
  // With the client, the operation and the head this makes fifteen layers, so a lookup that needed
  // heap space for a longer walk would be caught.
  for (int i = 0; i < 12; ++i) bag.push_layer(Layer("empty"));
  std::size_t before = g_allocations;
  const Setting* hit = bag.load<Setting>();
  const AppName* miss = bag.load<AppName>();
  std::size_t items = 0;
  for ([[maybe_unused]] const Feature& f : bag.load<Feature>()) ++items;
  // `get_mut` would copy the client's value into the head, so the measured stretch uses the
  // head-only call, which finds nothing here.
  Setting* mutable_hit = bag.get_mut_from_interceptor_state<Setting>();
  // The reading is taken before any `EXPECT`, so allocations made by the test framework do not
  // enter the count.
  std::size_t after = g_allocations;
  EXPECT_EQ(after, before);
  EXPECT_NE(hit, nullptr);
  EXPECT_EQ(miss, nullptr);
  EXPECT_EQ(mutable_hit, nullptr);
  EXPECT_EQ(items, 3u);
}

// Markers that bags seldom hold share one key class: each is still found in whichever layer
// holds it, and a bag holding one of them does not answer for another.
template <int N>
struct Marker {
  using Storer = StoreReplace<Marker>;
  // Puts the type in the shared key class. Each `N` is still a type of its own, so `Marker<1>` and
  // `Marker<2>` must not be mistaken for each other.
  static constexpr bool seldom_stored = true;
  int v;
  void fmt_debug(base::DebugFormatter& f) const { f.value(v); }
};

TEST(ConfigBag, SeldomStoredKeysAreFoundInEveryKindOfLayer) {
  struct Case {
    const char* what;
    std::function<void(ConfigBag&)> fill;
  };
  const Case cases[] = {
      {"the head, after the frozen layers",
       [](ConfigBag& b) {
         b.push_layer(Layer("frozen"));
         b.interceptor_state().store_put(Marker<1>{7});
       }},
      {"a pushed layer under an empty one",
       [](ConfigBag& b) {
         Layer l("far");
         l.store_put(Marker<1>{7});
         b.push_layer(std::move(l)).push_layer(Layer("near"));
       }},
      {"a shared layer",
       [](ConfigBag& b) {
         Layer l("shared");
         l.store_put(Marker<1>{7});
         b.push_shared_layer(std::move(l).freeze());
       }},
      {"a copy of a cloneable layer",
       [](ConfigBag& b) {
         CloneableLayer l("client");
         l.store_put(Marker<1>{7});
         // The inner `CloneableLayer(l)` makes a copy and the original is dropped, so the later
         // lookup proves that copying carries over whatever is needed to find seldom stored keys.
         b.push_layer(CloneableLayer(l).into_layer());
       }},
  };
  for (const Case& c : cases) {
    ConfigBag bag = ConfigBag::base();
    // Looking before filling checks that an earlier miss does not stick once the key is stored.
    EXPECT_EQ(bag.load<Marker<1>>(), nullptr) << c.what;
    c.fill(bag);
    ASSERT_NE(bag.load<Marker<1>>(), nullptr) << c.what;
    EXPECT_EQ(bag.load<Marker<1>>()->v, 7) << c.what;
    // `Marker<2>` falls in the same key class as the stored `Marker<1>`, so a lookup that looked
    // no further than the class would wrongly report a hit.
    EXPECT_EQ(bag.load<Marker<2>>(), nullptr) << c.what;
    EXPECT_EQ(bag.load<Setting>(), nullptr) << c.what;
  }
  ConfigBag bag = ConfigBag::base();
  bag.interceptor_state().put_directly<StoreReplace<Marker<1>>>(unset<Marker<1>>());
  EXPECT_EQ(bag.load<Marker<1>>(), nullptr);
}

TEST(ConfigBag, TypesAreKeyedByIdentityNotByName) {
  // Two distinct types whose names read alike (each in an unnamed namespace of its own file).
  ASSERT_EQ(base::type_name<SameName>(), identity_fixture::same_name_text());
  Layer layer("l");
  layer.store_put(SameName{1});
  identity_fixture::store_same_name(layer, 2);
  // With keys made from names the second store would land on the first entry, and the values 1 and
  // 2 could not both be read back.
  EXPECT_EQ(layer.load<SameName>()->v, 1);
  EXPECT_EQ(identity_fixture::load_same_name(layer), 2);
}

// GoogleTest runs suites whose names end in `DeathTest` ahead of the others, so this one runs
// before the sharing test starts its threads. Each `EXPECT_DEATH` statement runs in a child
// process, which leaves `layer` usable for the next check.
TEST(ConfigBagDeathTest, BrokenInvariantsStopWithTheirTexts) {
  Layer layer("l");
  ConfigBagTestPeer::put_wrong_type<StoreReplace<Setting>>(layer, 42);
  EXPECT_DEATH((void)layer.load<Setting>(), "^typechecked\n");
  EXPECT_DEATH((void)layer.get_mut<StoreReplace<Setting>>(), "^typechecked\n");
  Layer list("list");
  ConfigBagTestPeer::put_wrong_type<StoreAppend<Feature>>(list, 42);
  // Appending has to read the list already stored under the key, so it meets the int 42 and stops
  // just as a lookup does.
  EXPECT_DEATH(list.store_append(Feature{"x"}), "^typechecked\n");

  CloneableLayer config("config");
  ConfigBagTestPeer::put_uncloneable<StoreReplace<Setting>>(config, Value<Setting>::Set(Setting{"s"}));
  // Storing the plain box goes unnoticed. It is the copy of the layer that needs every entry to be
  // cloneable and stops with this text.
  EXPECT_DEATH({ CloneableLayer copy = config; }, "^only cloneable types can be inserted\n");
}

}  // namespace
