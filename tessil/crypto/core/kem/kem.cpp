// The KEM records (ML-KEM-512, -768, -1024; the round-3 Kyber sets come from their own module)
// and their keys.

#include "tessil/crypto/core/kem/kem.hpp"

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/ml_kem/ml_kem.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/kyber/kem_kyber.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// 2.16.840.1.101.3.4.4.1, .2 and .3.
const uint8_t kOIDMLKEM512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
const uint8_t kOIDMLKEM768[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
const uint8_t kOIDMLKEM1024[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};

// Filled at run time and zero until then, so code elsewhere should reach them through
// KEM_find_kem_by_nid, which runs the fill first.
KEM_METHOD kem_ml_kem_512_method, kem_ml_kem_768_method, kem_ml_kem_1024_method;
KEM kem_ml_kem_512, kem_ml_kem_768, kem_ml_kem_1024;
// Methods and records have separate flags because a record's initialiser runs inside its own once
// call and starts the method's from there. Sharing one flag would re-enter a once that is still
// running.
CRYPTO_once_t method_512_once = CRYPTO_ONCE_INIT, method_768_once = CRYPTO_ONCE_INIT,
              method_1024_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t kem_512_once = CRYPTO_ONCE_INIT, kem_768_once = CRYPTO_ONCE_INIT,
              kem_1024_once = CRYPTO_ONCE_INIT;

void kem_ml_kem_512_method_init() {
  // The values are positional and must follow the field order of kem_method_st.
  // keygen_deterministic and encaps have the same function type, so swapping those two would still
  // compile.
  kem_ml_kem_512_method = {ml_kem_512_keygen_deterministic, ml_kem_512_keygen,
                           ml_kem_512_encaps_deterministic, ml_kem_512_encaps, ml_kem_512_decaps};
}
void kem_ml_kem_768_method_init() {
  kem_ml_kem_768_method = {ml_kem_768_keygen_deterministic, ml_kem_768_keygen,
                           ml_kem_768_encaps_deterministic, ml_kem_768_encaps, ml_kem_768_decaps};
}
void kem_ml_kem_1024_method_init() {
  kem_ml_kem_1024_method = {ml_kem_1024_keygen_deterministic, ml_kem_1024_keygen,
                            ml_kem_1024_encaps_deterministic, ml_kem_1024_encaps,
                            ml_kem_1024_decaps};
}

void KEM_ml_kem_512_init() {
  CRYPTO_once(&method_512_once, kem_ml_kem_512_method_init);
  // The six sizes in the middle are all size_t and positional: public key, secret key, ciphertext,
  // shared secret, then the key-generation and encapsulation seeds. A swap would compile and give
  // callers wrong buffer sizes.
  kem_ml_kem_512 = {NID_MLKEM512, kOIDMLKEM512, sizeof kOIDMLKEM512, "MLKEM512 ",
                    MLKEM512_PUBLIC_KEY_BYTES, MLKEM512_SECRET_KEY_BYTES,
                    MLKEM512_CIPHERTEXT_BYTES, MLKEM_SHARED_SECRET_BYTES,
                    MLKEM_KEYPAIR_SEED_BYTES, MLKEM_ENCAPS_SEED_BYTES, &kem_ml_kem_512_method};
}
void KEM_ml_kem_768_init() {
  CRYPTO_once(&method_768_once, kem_ml_kem_768_method_init);
  kem_ml_kem_768 = {NID_MLKEM768, kOIDMLKEM768, sizeof kOIDMLKEM768, "MLKEM768 ",
                    MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES,
                    MLKEM768_CIPHERTEXT_BYTES, MLKEM_SHARED_SECRET_BYTES,
                    MLKEM_KEYPAIR_SEED_BYTES, MLKEM_ENCAPS_SEED_BYTES, &kem_ml_kem_768_method};
}
void KEM_ml_kem_1024_init() {
  CRYPTO_once(&method_1024_once, kem_ml_kem_1024_method_init);
  kem_ml_kem_1024 = {NID_MLKEM1024, kOIDMLKEM1024, sizeof kOIDMLKEM1024, "MLKEM1024 ",
                     MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES,
                     MLKEM1024_CIPHERTEXT_BYTES, MLKEM_SHARED_SECRET_BYTES,
                     MLKEM_KEYPAIR_SEED_BYTES, MLKEM_ENCAPS_SEED_BYTES, &kem_ml_kem_1024_method};
}

// Nulling the pointers lets the key be filled again or freed later without a double free. A new
// key passes through here with both pointers still null.
void free_buffers(KEM_KEY* key) {
  TESSIL_free(key->public_key);
  TESSIL_free(key->secret_key);
  key->public_key = nullptr;
  key->secret_key = nullptr;
}

}  // namespace

// The result points to a shared static record that lives as long as the program, so callers must
// not free it, and keys can store the pointer without owning it.
const KEM* KEM_find_kem_by_nid(int nid) {
  switch (nid) {
    case NID_KYBER512_R3:
      return get_legacy_kem_kyber512_r3();
    case NID_KYBER768_R3:
      return get_legacy_kem_kyber768_r3();
    case NID_KYBER1024_R3:
      return get_legacy_kem_kyber1024_r3();
    case NID_MLKEM512:
      // The once call comes before the address is handed out, so concurrent first callers all see
      // a filled record and later calls skip the work.
      CRYPTO_once(&kem_512_once, KEM_ml_kem_512_init);
      return &kem_ml_kem_512;
    case NID_MLKEM768:
      CRYPTO_once(&kem_768_once, KEM_ml_kem_768_init);
      return &kem_ml_kem_768;
    case NID_MLKEM1024:
      CRYPTO_once(&kem_1024_once, KEM_ml_kem_1024_init);
      return &kem_ml_kem_1024;
    default:
      return nullptr;
  }
}

const EVP_PKEY_ASN1_METHOD* KEM_find_asn1_by_nid(int nid) {
  // The range test relies on the three ML-KEM numbers being consecutive, 988 to 990. A Kyber
  // number such as 974 falls below it and gives null.
  return nid >= NID_MLKEM512 && nid <= NID_MLKEM1024 ? &kem_asn1_meth : nullptr;
}

// Zeroed memory matters: KEM_KEY_init frees whatever the buffer pointers hold, so they must start
// out null. The result is null when the allocation fails.
KEM_KEY* KEM_KEY_new() { return static_cast<KEM_KEY*>(TESSIL_zalloc(sizeof(KEM_KEY))); }

// Can be called again on a key in use: the old buffers are released and their contents lost, even
// if the new allocations then fail.
int KEM_KEY_init(KEM_KEY* key, const KEM* kem) {
  if (key == nullptr || kem == nullptr) {
    return 0;
  }
  key->kem = nullptr;
  free_buffers(key);
  key->kem = kem;
  key->public_key = static_cast<uint8_t*>(TESSIL_malloc(kem->public_key_len));
  key->secret_key = static_cast<uint8_t*>(TESSIL_malloc(kem->secret_key_len));
  // Either allocation may have succeeded alone, so both pointers go through free_buffers. The key
  // ends up with no set and no buffers, as if new.
  if (key->public_key == nullptr || key->secret_key == nullptr) {
    key->kem = nullptr;
    free_buffers(key);
    return 0;
  }
  return 1;
}

void KEM_KEY_free(KEM_KEY* key) {
  if (key == nullptr) {
    return;
  }
  // The set is only forgotten, not freed, because it is a shared record.
  key->kem = nullptr;
  free_buffers(key);
  TESSIL_free(key);
}

const KEM* KEM_KEY_get0_kem(const KEM_KEY* key) { return key->kem; }

// The key must already be bound to a set, which supplies the length, and `in` must hold that many
// bytes. The secret half is neither changed nor compared with the new public key.
int KEM_KEY_set_raw_public_key(KEM_KEY* key, const uint8_t* in) {
  auto* copy = static_cast<uint8_t*>(TESSIL_memdup(in, key->kem->public_key_len));
  if (copy == nullptr) {
    return 0;
  }
  // The old buffer goes only after the copy exists, so running out of memory leaves the key as it
  // was, and `in` may even point into the old buffer.
  TESSIL_free(key->public_key);
  key->public_key = copy;
  return 1;
}

// Works like the public setter but with the secret key length. The public half is not derived from
// it, so a key can hold a secret half alone.
int KEM_KEY_set_raw_secret_key(KEM_KEY* key, const uint8_t* in) {
  auto* copy = static_cast<uint8_t*>(TESSIL_memdup(in, key->kem->secret_key_len));
  if (copy == nullptr) {
    return 0;
  }
  TESSIL_free(key->secret_key);
  key->secret_key = copy;
  return 1;
}

int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY* key, const CBS* seed) {
  if (key == nullptr || seed == nullptr || key->kem == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A key that went through KEM_KEY_init already has both buffers and is refused here. This call
  // needs a key whose set is assigned while both halves are null.
  if (key->public_key != nullptr || key->secret_key != nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);  // already holds key material
    return 0;
  }
  const KEM* kem = key->kem;
  // The generator gets a bare pointer without a length, so the exact size must be settled here: 63
  // or 65 bytes are refused where 64 are needed.
  if (CBS_len(seed) != kem->keygen_seed_len) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);  // not a key-generation seed
    return 0;
  }
  // Kept in locals until generation succeeds, so no failure path leaves the key with half-made
  // material.
  auto* public_key = static_cast<uint8_t*>(TESSIL_malloc(kem->public_key_len));
  auto* secret_key = static_cast<uint8_t*>(TESSIL_malloc(kem->secret_key_len));
  if (public_key == nullptr || secret_key == nullptr) {
    TESSIL_free(public_key);
    TESSIL_free(secret_key);
    return 0;
  }
  // Passed in as buffer sizes; whatever the generator stores back is not used afterwards.
  size_t public_len = kem->public_key_len;
  size_t secret_len = kem->secret_key_len;
  if (!kem->method->keygen_deterministic(public_key, &public_len, secret_key, &secret_len,
                                         CBS_data(seed))) {
    TESSIL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    TESSIL_free(public_key);
    TESSIL_free(secret_key);
    return 0;
  }
  // Ownership moves to the key here, and KEM_KEY_free releases the buffers from now on.
  key->public_key = public_key;
  key->secret_key = secret_key;
  return 1;
}

TESSIL_END_NAMESPACE
