// CTR_DRBG (SP 800-90A) over AES-256 with ctr_len = 32: V's last four bytes are the counter.
#include "tessil/crypto/core/rand/ctrdrbg.hpp"

#include <cstring>

#include "tessil/crypto/mem.hpp"

// Produces pseudorandom bytes from a caller-owned state: an AES key schedule, the block V and a
// count of generate calls. Init derives the first key and V from the seed, reseed mixes in new
// seed material, and generate encrypts successive values of V. Reseed and generate both end in
// ctr_drbg_update, which replaces key and V, so earlier output can't be recomputed from the later
// state. Init has to come first, because it also sets the AES function pointers that the others
// call.
TESSIL_BEGIN_NAMESPACE

// The update step from an all-zero key and V: AES-256 under the zero key of the big-endian
// values 1, 2 and 3.
extern const uint8_t kInitMask[CTR_DRBG_ENTROPY_LEN];
// The separate extern declaration gives this array external linkage, which a const at namespace
// scope lacks by default; the test refers to it by name.
const uint8_t kInitMask[CTR_DRBG_ENTROPY_LEN] = {
    0x53, 0x0f, 0x8a, 0xfb, 0xc7, 0x45, 0x36, 0xb9, 0xa9, 0x63, 0xb4, 0xf1,
    0xc4, 0xcb, 0x73, 0x8b, 0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e,
    0x07, 0x4e, 0xc5, 0xd3, 0xba, 0xf3, 0x9d, 0x18, 0x72, 0x60, 0x03, 0xca,
    0x37, 0xa6, 0x2a, 0x74, 0xd1, 0xa2, 0xf5, 0x8e, 0x75, 0x06, 0x35, 0x8e,
};

namespace {

constexpr size_t kChunkSize = 8192;

uint32_t load_be32(const uint8_t* p) {
  // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Adds modulo 2^32 with no carry into the first twelve bytes: FF FF FF FF plus 1 gives 00 00 00
// 00.
void ctr32_add(CTR_DRBG_STATE* drbg, uint32_t n) {
  store_be32(drbg->counter + 12, load_be32(drbg->counter + 12) + n);
}

// Treats the buffers as half-open ranges, so a 48-byte buffer and one starting at its offset 48 do
// not overlap, while offset 47 does. An empty range overlaps nothing, which lets a null pointer
// with length 0 through.
bool overlaps(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  const auto ia = reinterpret_cast<uintptr_t>(a), ib = reinterpret_cast<uintptr_t>(b);
  return a_len != 0 && b_len != 0 && ia < ib + b_len && ib < ia + a_len;
}

void set_key(CTR_DRBG_STATE* drbg, const uint8_t key[32]) {
  drbg->ctr = aes_ctr_set_key(&drbg->ks, nullptr, &drbg->block, key, 32);
}

// CTR_DRBG_Update with `data` zero-padded to 48 bytes.
void ctr_drbg_update(CTR_DRBG_STATE* drbg, const uint8_t* data, size_t data_len) {
  uint8_t temp[CTR_DRBG_ENTROPY_LEN];
  // All three blocks are made under the old key; only then may set_key replace it.
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i += 16) {
    ctr32_add(drbg, 1);
    drbg->block(drbg->counter, temp + i, &drbg->ks);
  }
  // data_len must not exceed 48, which the callers check. With length 0, data may be null.
  for (size_t i = 0; i < data_len; i++) temp[i] ^= data[i];
  set_key(drbg, temp);
  std::memcpy(drbg->counter, temp + 32, 16);
  TESSIL_cleanse(temp, sizeof(temp));
}

}  // namespace

int CTR_DRBG_init(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                  const uint8_t* personalization, size_t personalization_len) {
  // The two inputs are XORed, so a personalization at the entropy's own address would cancel it to
  // zeros.
  if (overlaps(personalization, personalization_len, entropy, CTR_DRBG_ENTROPY_LEN)) return 0;
  if (personalization_len > CTR_DRBG_ENTROPY_LEN) return 0;
  uint8_t seed_material[CTR_DRBG_ENTROPY_LEN];
  std::memcpy(seed_material, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < personalization_len; i++) seed_material[i] ^= personalization[i];
  // XORing the precomputed mask gives the result of an update from a zero key and V without
  // running AES.
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i++) seed_material[i] ^= kInitMask[i];
  set_key(drbg, seed_material);
  std::memcpy(drbg->counter, seed_material + 32, 16);
  drbg->reseed_counter = 1;
  TESSIL_cleanse(seed_material, sizeof(seed_material));
  return 1;
}

int CTR_DRBG_reseed(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t* additional_data, size_t additional_data_len) {
  if (overlaps(additional_data, additional_data_len, entropy, CTR_DRBG_ENTROPY_LEN)) return 0;
  uint8_t seed_material[CTR_DRBG_ENTROPY_LEN];
  const uint8_t* material = entropy;
  if (additional_data_len != 0) {
    // Refused before the update, so the state keeps its old key, V and count.
    if (additional_data_len > CTR_DRBG_ENTROPY_LEN) return 0;
    std::memcpy(seed_material, entropy, CTR_DRBG_ENTROPY_LEN);
    for (size_t i = 0; i < additional_data_len; i++) seed_material[i] ^= additional_data[i];
    material = seed_material;
  }
  ctr_drbg_update(drbg, material, CTR_DRBG_ENTROPY_LEN);
  drbg->reseed_counter = 1;
  TESSIL_cleanse(seed_material, sizeof(seed_material));
  return 1;
}

int CTR_DRBG_generate(CTR_DRBG_STATE* drbg, uint8_t* out, size_t out_len,
                      const uint8_t* additional_data, size_t additional_data_len) {
  if (out_len > CTR_DRBG_MAX_GENERATE_LENGTH || drbg->reseed_counter > kMaxReseedCount) return 0;
  if (additional_data_len != 0) {
    if (additional_data_len > CTR_DRBG_ENTROPY_LEN) return 0;
    ctr_drbg_update(drbg, additional_data, additional_data_len);
  }
  // Every output block is E(K, V) after an increment of V, in order.
  while (out_len >= 16) {
    // Whole blocks only, at most 8192 bytes a round: 8200 bytes become 8192 here and 8 in the tail
    // below.
    const size_t todo = out_len >= kChunkSize ? kChunkSize : out_len & ~size_t{15};
    // The CTR routine XORs its keystream into the input, so zeros yield the bare keystream.
    std::memset(out, 0, todo);
    ctr32_add(drbg, 1);
    drbg->ctr(out, out, todo / 16, &drbg->ks, drbg->counter);
    // V was moved to the first block before the call and now moves on to the last one used: for 48
    // bytes, 1 and then 2 make 3.
    ctr32_add(drbg, static_cast<uint32_t>(todo / 16 - 1));
    out += todo;
    out_len -= todo;
  }
  if (out_len > 0) {
    uint8_t block[16];
    ctr32_add(drbg, 1);
    drbg->block(drbg->counter, block, &drbg->ks);
    std::memcpy(out, block, out_len);
    TESSIL_cleanse(block, sizeof(block));
  }
  // Always runs, also with no additional input: then it only refreshes K and V.
  ctr_drbg_update(drbg, additional_data, additional_data_len);
  // Starts at 1 after seeding, so it is one more than the generate calls completed since then.
  drbg->reseed_counter++;
  return 1;
}

// Wipes the function pointers along with the key, so the state needs CTR_DRBG_init, not a reseed,
// before further use.
void CTR_DRBG_clear(CTR_DRBG_STATE* drbg) { TESSIL_cleanse(drbg, sizeof(*drbg)); }

TESSIL_END_NAMESPACE
