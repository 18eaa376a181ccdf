/*
 * Maps object identifiers and names to NIDs. At compile time the table rows are expanded into an
 * array addressed by nid - 1, and three lists of NIDs are sorted by identifier, short name and
 * long name. Each lookup runs a binary search over one list, fetching records from the array to
 * compare with the key. The comparison used for sorting must therefore be the one used for
 * searching.
 */
#include "tessil/crypto/obj/obj.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "tessil/crypto/obj/internal.hpp"
#include "tessil/crypto/obj/obj_dat.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using obj_dat::kNumNids;
using obj_dat::kRows;

// Each slot is numbered first, so a NID without a row still has a record with its own number, null
// names and length 0. Rows then overwrite their slots in whatever order they are listed.
constexpr std::array<ASN1_OBJECT, kNumNids> build_objects() {
  std::array<ASN1_OBJECT, kNumNids> objects{};
  for (int i = 0; i < kNumNids; i++) {
    objects[i] = {nullptr, nullptr, i + 1, 0, nullptr, 0};
  }
  for (const auto& row : kRows) {
    objects[row.nid - 1] = {row.sn, row.ln, row.nid, row.length, row.data, 0};
  }
  return objects;
}

constexpr std::array<ASN1_OBJECT, kNumNids> kObjects = build_objects();

// Length decides before content, so a 3-byte identifier sorts ahead of a 9-byte one whatever their
// bytes are.
constexpr int compare_oid(const ASN1_OBJECT& a, const ASN1_OBJECT& b) {
  if (a.length != b.length) {
    return a.length < b.length ? -1 : 1;
  }
  for (int i = 0; i < a.length; i++) {
    if (a.data[i] != b.data[i]) {
      return a.data[i] < b.data[i] ? -1 : 1;
    }
  }
  return 0;
}

// Bytes compare as unsigned, like strcmp, and both pointers must be non-null; the name indexes
// meet this by leaving out rows without that name.
constexpr int compare_name(const char* a, const char* b) {
  for (;; a++, b++) {
    const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    if (x == 0) {
      return 0;
    }
  }
}

// Supplies the array size for build_index, which must be given the same predicate: a larger count
// would leave zero entries in the index, a smaller one would overrun it.
constexpr size_t count_rows(bool (*has)(const obj_dat::Row&)) {
  size_t n = 0;
  for (const auto& row : kRows) n += has(row) ? 1 : 0;
  return n;
}

constexpr bool has_oid(const obj_dat::Row& r) { return r.length > 0; }
constexpr bool has_sn(const obj_dat::Row& r) { return r.sn != nullptr; }
constexpr bool has_ln(const obj_dat::Row& r) { return r.ln != nullptr; }

// The NIDs of the rows that `has`, sorted by `less` on their records.
template <size_t N>
constexpr std::array<uint16_t, N> build_index(bool (*has)(const obj_dat::Row&),
                                              bool (*less)(int a, int b)) {
  std::array<uint16_t, N> index{};
  size_t n = 0;
  for (const auto& row : kRows) {
    if (has(row)) index[n++] = static_cast<uint16_t>(row.nid);
  }
  std::sort(index.begin(), index.end(), [less](uint16_t a, uint16_t b) { return less(a, b); });
  return index;
}

// Does no range check, so the caller must pass a NID from 1 to kNumNids.
constexpr const ASN1_OBJECT& record(int nid) { return kObjects[nid - 1]; }

constexpr auto kByOid = build_index<count_rows(has_oid)>(
    has_oid, [](int a, int b) { return compare_oid(record(a), record(b)) < 0; });
constexpr auto kByShortName = build_index<count_rows(has_sn)>(
    has_sn, [](int a, int b) { return compare_name(record(a).sn, record(b).sn) < 0; });
constexpr auto kByLongName = build_index<count_rows(has_ln)>(
    has_ln, [](int a, int b) { return compare_name(record(a).ln, record(b).ln) < 0; });

// Objects added at run time: none are in this library, so the index stays absent; lookups
// still consult it under the registry lock before the built-in table.
CRYPTO_STATIC_MUTEX g_global_added_lock = CRYPTO_STATIC_MUTEX_INIT;
const void* g_global_added = nullptr;

bool added_objects_present() {
  CRYPTO_STATIC_MUTEX_lock_read(&g_global_added_lock);
  const bool present = g_global_added != nullptr;
  CRYPTO_STATIC_MUTEX_unlock_read(&g_global_added_lock);
  return present;
}

// Binary search of `index` for the record `cmp` (key against a record) reports 0 for.
template <typename Cmp>
int search(const uint16_t* index, size_t count, Cmp cmp) {
  // The candidates are always the half-open range from lo up to hi, which shrinks on every step
  // until it is empty.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int nid = index[mid];
    TESSIL_CHECK(nid >= 1 && nid <= kNumNids);
    const int c = cmp(record(nid));
    if (c < 0) {
      hi = mid;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      return nid;
    }
  }
  return 0;
}

}  // namespace

// Position 0 holds NID 1, and a number outside the table gives null, including 0.
const ASN1_OBJECT* obj_builtin(int nid) {
  return nid >= 1 && nid <= kNumNids ? &kObjects[nid - 1] : nullptr;
}
size_t obj_num_builtin() { return kObjects.size(); }
obj_index obj_index_by_oid() { return {kByOid.data(), kByOid.size()}; }
obj_index obj_index_by_short_name() { return {kByShortName.data(), kByShortName.size()}; }
obj_index obj_index_by_long_name() { return {kByLongName.data(), kByLongName.size()}; }

// Neither argument may be null, and equality considers the identifier bytes only, not the names or
// the NID.
int OBJ_cmp(const ASN1_OBJECT* a, const ASN1_OBJECT* b) { return compare_oid(*a, *b); }

int OBJ_obj2nid(const ASN1_OBJECT* obj) {
  if (obj == nullptr) {
    return 0;
  }
  // A record that already carries a number is answered from it; only an object with nid 0 needs
  // the search by its bytes.
  if (obj->nid != 0) {
    return obj->nid;
  }
  (void)added_objects_present();
  // An empty identifier yields 0, since the index holds only rows with a length above 0.
  return search(kByOid.data(), kByOid.size(),
                [obj](const ASN1_OBJECT& r) { return compare_oid(*obj, r); });
}

int OBJ_cbs2nid(const CBS* cbs) {
  // The object's length field is an int, so a longer input could not be represented by the cast
  // below.
  if (CBS_len(cbs) > 0x7fffffff) {
    return 0;
  }
  // Value-initialisation leaves nid at 0, which is what sends OBJ_obj2nid to the search. The
  // object borrows the caller's bytes and lives only for this call.
  ASN1_OBJECT obj{};
  obj.data = CBS_data(cbs);
  obj.length = static_cast<int>(CBS_len(cbs));
  return OBJ_obj2nid(&obj);
}

int OBJ_sn2nid(const char* short_name) {
  (void)added_objects_present();
  // The match is exact and case-sensitive, and the name must be a non-null, terminated string.
  return search(kByShortName.data(), kByShortName.size(),
                [short_name](const ASN1_OBJECT& r) { return compare_name(short_name, r.sn); });
}

int OBJ_ln2nid(const char* long_name) {
  (void)added_objects_present();
  return search(kByLongName.data(), kByLongName.size(),
                [long_name](const ASN1_OBJECT& r) { return compare_name(long_name, r.ln); });
}

TESSIL_END_NAMESPACE
