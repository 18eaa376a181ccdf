#pragma once
// The layered, type-keyed configuration bag of a service call.
//
// A layer maps a stored type to at most one entry, a `Value`: `Set` with the value, or
// `ExplicitlyUnset`, which hides the type in every layer below. A bag is its own mutable
// layer "interceptor_state" above a stack of frozen, shared layers; a lookup walks from the top
// down (the interceptor-state layer, then the frozen layers from the last pushed to the first).
//
// Every storable type names its store kind, which fixes the stored type (the key) and how the
// entries of several layers merge:
//
//   struct Region { using Storer = config_bag::StoreReplace<Region>; ... };   nearest value wins
//   struct Feature { using Storer = config_bag::StoreAppend<Feature>; ... };  all lists, nearest
//                                                                              first, last item
//                                                                              first
// A kind of a type's own (the timeout merge) shares the stored type of another kind and so
// reads the same entries, through `ConfigBag::sourced_get<Kind>()`.
//
// Lookups allocate and copy nothing: they return pointers into the stored entries (null for
// none) or a lazy iterator. Empty layers are passed over without a probe, and a probe hashes the
// type identity as it stands. A bag belongs to one task; frozen layers never change and are
// read from any number of threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "base/panic.hpp"
#include "base/type_id.hpp"
#include "nxr_trelk_types/type_erasure.hpp"

namespace nxr_trelk_types::config_bag {

using type_erasure::TypeErasedBox;

namespace value {

// The text that names a type in an unset marker: its qualified name.
template <class T>
constexpr std::string_view type_text() {
  return ::base::type_name<T>();
}

template <class T>
class Value {
 public:
  // The default is `Set` of T's default (for a list, an empty list).
  Value()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}

  static Value Set(T value) { return Value(std::in_place_index<0>, std::move(value)); }
  // `type_name` is a static text naming the type, for debug output only.
  static Value ExplicitlyUnset(std::string_view type_name) { return Value(std::in_place_index<1>, Unset{type_name}); }

  bool is_set() const { return v_.index() == 0; }
  bool is_unset() const { return v_.index() == 1; }
  // The value of a `Set` entry, or null.
  const T* as_set() const { return std::get_if<0>(&v_); }
  T* as_set() { return std::get_if<0>(&v_); }
  // The type text of an unset marker.
  std::string_view unset_name() const { return is_unset() ? std::get<1>(v_).name : std::string_view(); }

  // Set(<value>) / ExplicitlyUnset("<type text>")
  void fmt_debug(::base::DebugFormatter& f) const {
    if (const T* v = as_set()) {
      f.debug_tuple("Set").field(*v).finish();
    } else {
      f.debug_tuple("ExplicitlyUnset").field(std::get<1>(v_).name).finish();
    }
  }

 private:
  struct Unset {
    std::string_view name;
  };
  template <std::size_t I, class... A>
  explicit Value(std::in_place_index_t<I> i, A&&... args) : v_(i, std::forward<A>(args)...) {}

  std::variant<T, Unset> v_;
};

}  // namespace value

using value::Value;

template <class S>
class ItemIter;
template <class U>
class AppendItemIter;

namespace storable {

// Replace: the nearest entry decides; `Set` gives its value, `ExplicitlyUnset` gives none.
template <class T>
struct StoreReplace {
  using StoredType = Value<T>;
  using ReturnedType = const T*;
  static ReturnedType merge_iter(ItemIter<StoreReplace> iter);
};

// Append: every layer's list, nearest layer first and within a layer the last item first; an
// unset marker ends the sequence.
template <class U>
struct StoreAppend {
  using StoredType = Value<std::vector<U>>;
  using ReturnedType = AppendItemIter<U>;
  static ReturnedType merge_iter(ItemIter<StoreAppend> iter);
};

template <class S>
concept Store = requires(ItemIter<S> iter) {
  typename S::StoredType;
  typename S::ReturnedType;
  { S::merge_iter(std::move(iter)) } -> std::same_as<typename S::ReturnedType>;
};

// The store kind of a storable type: its member alias `Storer`, or a specialisation of this
// trait for a type that cannot name one.
template <class T>
struct StorerOf {
  using type = typename T::Storer;
};
template <class T>
using StorerFor = typename StorerOf<T>::type;

template <class T>
concept Storable = requires { typename StorerOf<T>::type; };

template <class T>
concept ReplaceStorable = Storable<T> && std::is_same_v<StorerFor<T>, StoreReplace<T>>;
template <class T>
concept AppendStorable = Storable<T> && std::is_same_v<StorerFor<T>, StoreAppend<T>>;

// A type that a bag hardly ever holds but that is looked up all the time (a marker whose
// presence turns something off) can say so: `static constexpr bool seldom_stored = true;`.
// Such keys share one key class that no other key has, so a bag without any of them answers
// their lookups from that class alone.
template <class Stored>
struct SeldomStored : std::false_type {};
template <class T>
struct SeldomStored<Value<T>> : std::bool_constant<requires { requires T::seldom_stored; }> {};

template <class S>
struct IsStoreReplace : std::false_type {};
template <class T>
struct IsStoreReplace<StoreReplace<T>> : std::true_type {};
}  // namespace storable

using storable::Storable;
using storable::Store;
using storable::StoreAppend;
using storable::StoreReplace;

namespace typeid_map {
// The layer map hashes a type identity by its own value, unmixed.
using IdHasher = ::base::TypeIdHasher;

// The entries of one layer, in one array sorted by key. A layer holds a handful of entries: one
// array costs one allocation where a node map costs one per entry and one for its buckets, and
// a search of a few keys is as quick as a hash. Callers keep pointers to the boxed values, which
// live in the boxes' own storage and do not move when the array does.
class LayerItems {
 public:
  struct Entry {
    ::base::TypeId key;
    TypeErasedBox box;
  };

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  const TypeErasedBox* find(::base::TypeId key) const {
    auto it = lower_bound(key);
    return it != entries_.end() && it->key == key ? &it->box : nullptr;
  }
  TypeErasedBox* find(::base::TypeId key) { return const_cast<TypeErasedBox*>(std::as_const(*this).find(key)); }
  // Stores the box under `key`, releasing an earlier box of that key.
  TypeErasedBox& insert_or_assign(::base::TypeId key, TypeErasedBox box) {
    if (entries_.capacity() == 0) entries_.reserve(kFirstCapacity);
    auto it = lower_bound(key);
    if (it != entries_.end() && it->key == key) {
      it->box = std::move(box);
      return it->box;
    }
    return entries_.insert(it, Entry{key, std::move(box)})->box;
  }

 private:
  // Enough for what a call keeps in its own layer, in the first allocation.
  static constexpr std::size_t kFirstCapacity = 8;

  std::vector<Entry>::const_iterator lower_bound(::base::TypeId key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key.hash(),
                            [](const Entry& e, std::uint64_t k) { return e.key.hash() < k; });
  }
  std::vector<Entry>::iterator lower_bound(::base::TypeId key) {
    return entries_.begin() + (std::as_const(*this).lower_bound(key) - entries_.cbegin());
  }

  std::vector<Entry> entries_;
};
}  // namespace typeid_map

// A layer's name: a static text (a string literal, kept as it stands) or an owned one.
class LayerName {
 public:
  template <std::size_t N>
  constexpr LayerName(const char (&literal)[N]) : name_(std::string_view(literal, N - 1)) {}
  LayerName(std::string owned) : name_(std::move(owned)) {}
  static LayerName from_static(std::string_view text) { return LayerName(StaticTag{}, text); }

  std::string_view view() const {
    if (const auto* s = std::get_if<std::string_view>(&name_)) return *s;
    return std::get<std::string>(name_);
  }

 private:
  struct StaticTag {};
  LayerName(StaticTag, std::string_view text) : name_(text) {}
  std::variant<std::string_view, std::string> name_;
};

class FrozenLayer;
struct ConfigBagTestPeer;

class Layer {
 public:
  explicit Layer(LayerName name) : name_(std::move(name)) {}
  Layer(Layer&&) noexcept = default;
  Layer& operator=(Layer&&) noexcept = default;

  std::string_view name() const { return name_.view(); }
  // The same entries under another name.
  Layer with_name(LayerName name) && {
    name_ = std::move(name);
    return std::move(*this);
  }
  FrozenLayer freeze() &&;
  bool empty() const { return items_.empty(); }

  // Stores an entry of S's stored type under S's key (debug function, no clone function),
  // replacing and releasing any earlier entry of that key in this layer.
  template <Store S>
  Layer& put_directly(typename S::StoredType value) {
    insert_box<typename S::StoredType>(TypeErasedBox(std::move(value)));
    return *this;
  }
  // `Set` of the value, replace kind.
  template <storable::ReplaceStorable T>
  Layer& store_put(T value) {
    return put_directly<StoreReplace<T>>(Value<T>::Set(std::move(value)));
  }
  // Appends one item to this layer's list of U; an unset marker here becomes a one-item list.
  template <storable::AppendStorable U>
  Layer& store_append(U item);

  // This layer's entry under S's key, or null.
  template <Store S>
  const typename S::StoredType* get() const;
  template <Store S>
  typename S::StoredType* get_mut();
  // This layer's entry under S's key, storing the stored type's default first when absent.
  template <Store S>
  typename S::StoredType& get_mut_or_default();

  // The lookup of T's kind over this layer alone.
  template <Storable T>
  typename storable::StorerFor<T>::ReturnedType load() const;

  // A copy with every entry copied through its clone function; none when an entry has none.
  std::optional<Layer> try_clone() const;

  // Layer { name: "...", items: [...] }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  template <class S>
  friend class ItemIter;
  friend class CloneableLayer;
  friend class ConfigBag;
  friend struct ConfigBagTestPeer;
  using Map = typeid_map::LayerItems;

  // One of 64 classes of keys: most lookups ask for a type the layer does not hold, and a clear
  // bit in `key_classes_` answers them without hashing into the map. Class 0 belongs to the
  // seldom-stored keys alone.
  static constexpr std::uint64_t kSeldomClass = 1;
  template <class Stored>
  static std::uint64_t key_class() {
    if constexpr (storable::SeldomStored<Stored>::value) {
      return kSeldomClass;
    } else {
      const std::uint64_t bit = (::base::TypeId::of<Stored>().hash() >> 4) & 63;
      return std::uint64_t{1} << (bit | (bit == 0));
    }
  }
  template <class Stored>
  void insert_box(TypeErasedBox box) {
    key_classes_ |= key_class<Stored>();
    items_.insert_or_assign(::base::TypeId::of<Stored>(), std::move(box));
  }
  template <class Stored>
  const TypeErasedBox* find() const {
    if ((key_classes_ & key_class<Stored>()) == 0) return nullptr;
    return items_.find(::base::TypeId::of<Stored>());
  }
  template <class Stored>
  TypeErasedBox* find() {
    if ((key_classes_ & key_class<Stored>()) == 0) return nullptr;
    return items_.find(::base::TypeId::of<Stored>());
  }
  template <class Stored>
  static const Stored& checked(const TypeErasedBox& box) {
    const Stored* v = box.downcast_ref<Stored>();
    if (v == nullptr) ::base::panic("typechecked");
    return *v;
  }
  template <class Stored>
  static Stored& checked(TypeErasedBox& box) {
    Stored* v = box.downcast_mut<Stored>();
    if (v == nullptr) ::base::panic("typechecked");
    return *v;
  }

  LayerName name_;
  Map items_;
  std::uint64_t key_classes_ = 0;  // a set bit for the class of every key ever inserted
};

// A shared, read-only layer. Copies share the layer; it is released with the last handle.
class FrozenLayer {
 public:
  explicit FrozenLayer(Layer layer) : layer_(std::make_shared<const Layer>(std::move(layer))) {}

  const Layer& layer() const { return *layer_; }
  std::string_view name() const { return layer_->name(); }
  bool empty() const { return layer_->empty(); }
  template <Store S>
  const typename S::StoredType* get() const {
    return layer_->get<S>();
  }
  template <Storable T>
  typename storable::StorerFor<T>::ReturnedType load() const {
    return layer_->load<T>();
  }
  std::optional<Layer> try_clone() const { return layer_->try_clone(); }

  // FrozenLayer(Layer { ... })
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("FrozenLayer").field(*layer_).finish(); }

 private:
  std::shared_ptr<const Layer> layer_;
};

inline FrozenLayer Layer::freeze() && { return FrozenLayer(std::move(*this)); }

// A layer whose every entry can be copied, so that the whole layer can be: client
// configuration builders keep their settings in one.
class CloneableLayer {
 public:
  explicit CloneableLayer(LayerName name) : inner_(std::move(name)) {}
  // Copies every entry; an entry without a clone function cannot be stored through this class,
  // and finding one is a broken invariant.
  CloneableLayer(const CloneableLayer& other) : inner_(copy_of(other.inner_)) {}
  CloneableLayer& operator=(const CloneableLayer& other) {
    if (this != &other) inner_ = copy_of(other.inner_);
    return *this;
  }
  CloneableLayer(CloneableLayer&&) noexcept = default;
  CloneableLayer& operator=(CloneableLayer&&) noexcept = default;

  std::string_view name() const { return inner_.name(); }
  bool empty() const { return inner_.empty(); }

  template <storable::ReplaceStorable T>
    requires std::is_copy_constructible_v<T>
  CloneableLayer& store_put(T value) {
    return put_directly_cloneable<StoreReplace<T>>(Value<T>::Set(std::move(value)));
  }
  // `Set` of the value when there is one, else the unset marker with T's type text.
  template <storable::ReplaceStorable T>
    requires std::is_copy_constructible_v<T>
  CloneableLayer& store_or_unset(std::optional<T> value) {
    if (value) return store_put<T>(std::move(*value));
    return put_directly_cloneable<StoreReplace<T>>(Value<T>::ExplicitlyUnset(value::type_text<T>()));
  }
  template <Store S>
    requires std::is_copy_constructible_v<typename S::StoredType>
  CloneableLayer& put_directly_cloneable(typename S::StoredType value) {
    inner_.insert_box<typename S::StoredType>(TypeErasedBox::new_with_clone(std::move(value)));
    return *this;
  }

  template <Store S>
  const typename S::StoredType* get() const {
    return inner_.get<S>();
  }
  template <Storable T>
  typename storable::StorerFor<T>::ReturnedType load() const {
    return inner_.load<T>();
  }

  // The plain layer with the same name and entries.
  Layer into_layer() && { return std::move(inner_); }
  FrozenLayer freeze() && { return std::move(inner_).freeze(); }

  // CloneableLayer(Layer { ... })
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("CloneableLayer").field(inner_).finish(); }

 private:
  friend struct ConfigBagTestPeer;
  static Layer copy_of(const Layer& layer);

  Layer inner_;
};

// Walks the entries under one store kind's key through a bag's layers, nearest first: the
// interceptor-state layer, then the frozen layers from the last pushed. It yields every entry,
// set or unset, and interprets none; the kind's merge does. After the end it gives the end.
template <class S>
class ItemIter {
 public:
  using Stored = typename S::StoredType;

  ItemIter(const Layer* head, const FrozenLayer* frozen_begin, const FrozenLayer* frozen_end)
      : head_(head), begin_(frozen_begin), end_(frozen_end) {}

  const Stored* next() {
    while (true) {
      const Layer* layer;
      if (head_ != nullptr) {
        layer = std::exchange(head_, nullptr);
      } else if (begin_ != end_) {
        --end_;
        layer = &end_->layer();
      } else {
        return nullptr;
      }
      if (const TypeErasedBox* box = layer->template find<Stored>()) return &Layer::checked<Stored>(*box);
    }
  }

 private:
  const Layer* head_;
  const FrozenLayer* begin_;
  const FrozenLayer* end_;
};

// The items of an append-kind type through the layers: see StoreAppend. Also a range:
//   for (const Feature& f : bag.load<Feature>()) ...
template <class U>
class AppendItemIter {
 public:
  explicit AppendItemIter(ItemIter<StoreAppend<U>> inner) : inner_(std::move(inner)) {}

  const U* next() {
    while (true) {
      if (remaining_ > 0) return &(*list_)[--remaining_];
      if (done_) return nullptr;
      const Value<std::vector<U>>* entry = inner_.next();
      const std::vector<U>* list = entry == nullptr ? nullptr : entry->as_set();
      if (list == nullptr) {  // the end, or an unset marker, which ends the sequence
        done_ = true;
        return nullptr;
      }
      list_ = list;
      remaining_ = list->size();
    }
  }

  class iterator {
   public:
    using value_type = U;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(AppendItemIter* owner) : owner_(owner), current_(owner->next()) {}
    const U& operator*() const { return *current_; }
    const U* operator->() const { return current_; }
    iterator& operator++() {
      current_ = owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return current_ == nullptr; }

   private:
    AppendItemIter* owner_ = nullptr;
    const U* current_ = nullptr;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  ItemIter<StoreAppend<U>> inner_;
  const std::vector<U>* list_ = nullptr;
  std::size_t remaining_ = 0;
  bool done_ = false;
};

template <class T>
const T* storable::StoreReplace<T>::merge_iter(ItemIter<StoreReplace> iter) {
  const Value<T>* first = iter.next();
  return first == nullptr ? nullptr : first->as_set();
}

template <class U>
AppendItemIter<U> storable::StoreAppend<U>::merge_iter(ItemIter<StoreAppend> iter) {
  return AppendItemIter<U>(std::move(iter));
}

template <Store S>
const typename S::StoredType* Layer::get() const {
  const TypeErasedBox* box = find<typename S::StoredType>();
  return box == nullptr ? nullptr : &checked<typename S::StoredType>(*box);
}

template <Store S>
typename S::StoredType* Layer::get_mut() {
  TypeErasedBox* box = find<typename S::StoredType>();
  return box == nullptr ? nullptr : &checked<typename S::StoredType>(*box);
}

template <Store S>
typename S::StoredType& Layer::get_mut_or_default() {
  using Stored = typename S::StoredType;
  TypeErasedBox* box = find<Stored>();
  if (box == nullptr) {
    key_classes_ |= key_class<Stored>();
    box = &items_.insert_or_assign(::base::TypeId::of<Stored>(), TypeErasedBox(Stored()));
  }
  return checked<Stored>(*box);
}

template <storable::AppendStorable U>
Layer& Layer::store_append(U item) {
  using Stored = Value<std::vector<U>>;
  Stored& entry = get_mut_or_default<StoreAppend<U>>();
  if (std::vector<U>* list = entry.as_set()) {
    list->push_back(std::move(item));
  } else {
    std::vector<U> one;
    one.push_back(std::move(item));
    entry = Stored::Set(std::move(one));
  }
  return *this;
}

template <Storable T>
typename storable::StorerFor<T>::ReturnedType Layer::load() const {
  using S = storable::StorerFor<T>;
  return S::merge_iter(ItemIter<S>(this, nullptr, nullptr));
}

// The layers of a bag, nearest first.
class BagIter {
 public:
  BagIter(const Layer* head, const FrozenLayer* frozen_begin, const FrozenLayer* frozen_end)
      : head_(head), begin_(frozen_begin), end_(frozen_end) {}
  const Layer* next() {
    if (head_ != nullptr) return std::exchange(head_, nullptr);
    if (begin_ == end_) return nullptr;
    --end_;
    return &end_->layer();
  }

 private:
  const Layer* head_;
  const FrozenLayer* begin_;
  const FrozenLayer* end_;
};

class ConfigBag {
 public:
  // A new bag: an empty interceptor-state layer "interceptor_state", no frozen layers.
  static ConfigBag base() { return ConfigBag(); }

  ConfigBag(ConfigBag&&) noexcept = default;
  ConfigBag& operator=(ConfigBag&&) noexcept = default;

  // The bag's own layer, where a call keeps what it learns while it runs.
  Layer& interceptor_state() { return head_; }
  const Layer& interceptor_state() const { return head_; }

  // Freezes the layer and puts it on top of the frozen layers.
  ConfigBag& push_layer(Layer layer) {
    tail_.emplace_back(std::move(layer));
    tail_classes_ |= tail_.back().layer().key_classes_;
    return *this;
  }
  // Puts a shared layer on top of the frozen layers; it stays shared.
  ConfigBag& push_shared_layer(FrozenLayer layer) {
    tail_classes_ |= layer.layer().key_classes_;
    tail_.push_back(std::move(layer));
    return *this;
  }

  // T's lookup by its store kind.
  template <Storable T>
  typename storable::StorerFor<T>::ReturnedType load() const {
    return sourced_get<storable::StorerFor<T>>();
  }
  // S's merge over the entries under S's key, nearest layer first.
  // A key whose class no layer holds is in none of them: the merge then sees no entry at all,
  // without a walk over the layers (most lookups, such as every interceptor's disable check,
  // ask for such a key).
  template <Store S>
  typename S::ReturnedType sourced_get() const {
    if (((head_.key_classes_ | tail_classes_) & Layer::key_class<typename S::StoredType>()) == 0) {
      if constexpr (storable::IsStoreReplace<S>::value) {
        return nullptr;  // a replace kind's merge over no entry
      } else {
        return S::merge_iter(ItemIter<S>(nullptr, nullptr, nullptr));
      }
    }
    return S::merge_iter(ItemIter<S>(&head_, tail_.data(), tail_.data() + tail_.size()));
  }

  // False when no layer holds any seldom-stored key: a lookup of any of them then gives none.
  bool may_hold_seldom_stored() const { return ((head_.key_classes_ | tail_classes_) & Layer::kSeldomClass) != 0; }

  // A changeable T in the interceptor-state layer. When that layer has no entry for T, the
  // frozen layers are searched from the first pushed (the reverse of `load`'s order, passing
  // over unset markers) and the first value found is copied up; none when no layer sets T.
  template <storable::ReplaceStorable T>
    requires std::is_copy_constructible_v<T>
  T* get_mut() {
    using S = StoreReplace<T>;
    if (Value<T>* entry = head_.get_mut<S>()) return entry->as_set();
    for (const FrozenLayer& layer : tail_) {
      const Value<T>* entry = layer.get<S>();
      if (entry == nullptr || entry->is_unset()) continue;
      head_.store_put<T>(T(*entry->as_set()));
      return head_.get_mut<S>()->as_set();
    }
    return nullptr;
  }
  // A changeable T that the interceptor-state layer itself sets; the frozen layers are not read.
  template <storable::ReplaceStorable T>
  T* get_mut_from_interceptor_state() {
    Value<T>* entry = head_.get_mut<StoreReplace<T>>();
    return entry == nullptr ? nullptr : entry->as_set();
  }

  BagIter layers() const { return BagIter(&head_, tail_.data(), tail_.data() + tail_.size()); }

  // ConfigBag { layers: [<nearest first>] }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  ConfigBag() : head_("interceptor_state") {}

  Layer head_;
  std::vector<FrozenLayer> tail_;
  std::uint64_t tail_classes_ = 0;  // the key classes of every frozen layer together
};

}  // namespace nxr_trelk_types::config_bag
