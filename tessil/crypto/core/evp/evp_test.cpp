/*
 * Exercises key objects and key contexts through two made-up key types whose whole key is one
 * byte, plus HMAC and HKDF contexts. That byte doubles as the type's parameters, with zero meaning
 * that they are missing, so sharing, comparing and copying keys can be checked with tiny values.
 * The two lookup hooks defined here make the types visible to the library's ordinary type search.
 * One type implements digest signing and derivation, the other only whole-message signing, which
 * gives the tests a method with gaps. A process-wide release counter shows when a key is really
 * freed, and tests compare it with a value saved beforehand.
 */
#include "tessil/crypto/core/evp/evp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/pkey_types.hpp"

// The test binary's key types (see tessil/test/pkey_types.hpp).
namespace {

using namespace tessil;

// Counts calls of test_key_free for both test types. It is never reset, so only differences
// between two readings mean anything; it is atomic because keys are also used from several
// threads.
std::atomic<int> releases{0};

// Reads 0 for a null key and for an object without key data, the same value as a stored zero byte.
// Derivation relies on this when no peer is set.
uint8_t key_byte(const EVP_PKEY* pkey) {
  return pkey == nullptr || pkey->pkey.ptr == nullptr ? 0
                                                      : *static_cast<const uint8_t*>(pkey->pkey.ptr);
}

void test_key_free(EVP_PKEY* pkey) {
  TESSIL_free(pkey->pkey.ptr);
  releases++;
}
// Zero marks missing parameters, so a key made with byte 0 accepts copied parameters and passes as
// a peer without a comparison.
int test_param_missing(const EVP_PKEY* pkey) { return key_byte(pkey) == 0; }
int test_param_cmp(const EVP_PKEY* a, const EVP_PKEY* b) { return key_byte(a) == key_byte(b); }
// A destination fresh from EVP_PKEY_new has no storage yet and gets its byte here; one made by
// new_test_key is overwritten in place, which avoids leaking its old block.
int test_param_copy(EVP_PKEY* to, const EVP_PKEY* from) {
  if (to->pkey.ptr == nullptr) {
    to->pkey.ptr = TESSIL_malloc(1);
  }
  *static_cast<uint8_t*>(to->pkey.ptr) = key_byte(from);
  return 1;
}
int test_size(const EVP_PKEY*) { return 64; }

// Value-initialisation leaves the hooks not named here null, so the library sees those operations
// as absent for the test types.
EVP_PKEY_ASN1_METHOD asn1_method(int type) {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = type;
  m.pem_str = "TEST";
  m.info = "test key type";
  m.pkey_size = test_size;
  m.param_missing = test_param_missing;
  m.param_copy = test_param_copy;
  m.param_cmp = test_param_cmp;
  m.pkey_free = test_key_free;
  return m;
}
const EVP_PKEY_ASN1_METHOD kPrehashAsn1 = asn1_method(tessil_test::kPrehashType);
const EVP_PKEY_ASN1_METHOD kOneShotAsn1 = asn1_method(tessil_test::kOneShotType);

// The test method keeps no private data, so there is nothing to copy. The hook still has to exist,
// because EVP_PKEY_CTX_dup refuses a method without one.
int prehash_copy(EVP_PKEY_CTX*, EVP_PKEY_CTX*) { return 1; }
// Always fails, to drive EVP_PKEY_keygen into the branch that frees the output object.
int prehash_keygen(EVP_PKEY_CTX*, EVP_PKEY*) { return 0; }
// Signs by XORing each digest byte with the key byte: with key 7, digest byte 0x0F becomes 0x08. A
// null sig asks for the size and gets 64, the upper bound that test_size also reports; the length
// actually written equals the digest's.
int prehash_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest,
                 size_t digest_len) {
  if (sig == nullptr) {
    *sig_len = 64;
    return 1;
  }
  if (*sig_len < digest_len) {
    return 0;
  }
  for (size_t i = 0; i < digest_len; i++) sig[i] = digest[i] ^ key_byte(ctx->pkey);
  *sig_len = digest_len;
  return 1;
}
// Recomputes the XOR and compares byte by byte. The length test comes first, so the loop cannot
// read past the end of sig.
int prehash_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest,
                   size_t digest_len) {
  if (sig_len != digest_len) return 0;
  for (size_t i = 0; i < digest_len; i++) {
    if (sig[i] != (digest[i] ^ key_byte(ctx->pkey))) return 0;
  }
  return 1;
}
// The shared byte is key XOR peer, so keys 0x30 and 0 give 0x30. A null key pointer only asks for
// the length, which is 1.
int prehash_derive(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* key_len) {
  if (key != nullptr) key[0] = key_byte(ctx->pkey) ^ key_byte(ctx->peerkey);
  *key_len = 1;
  return 1;
}
// Answers 1 for the peer key command, not 2, so EVP_PKEY_derive_set_peer goes on to its own type
// and parameter checks and stores the peer in the context. Other commands get -2.
int prehash_ctrl(EVP_PKEY_CTX*, int cmd, int, void*) {
  return cmd == EVP_PKEY_CTRL_MD || cmd == EVP_PKEY_CTRL_PEER_KEY ? 1 : -2;
}

// Hashes the message followed by the key byte, so the result depends on both and anyone holding
// the same byte can recompute it.
void oneshot_signature(const EVP_PKEY_CTX* ctx, const uint8_t* msg, size_t len, uint8_t out[32]) {
  SHA256_CTX sha;
  SHA256_Init(&sha);
  SHA256_Update(&sha, msg, len);
  const uint8_t b = key_byte(ctx->pkey);
  SHA256_Update(&sha, &b, 1);
  SHA256_Final(out, &sha);
}
// A null sig only reports the size, 32. A buffer shorter than that fails before anything is
// written, and *sig_len keeps its value.
int oneshot_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg,
                 size_t len) {
  if (sig != nullptr) {
    if (*sig_len < 32) return 0;
    oneshot_signature(ctx, msg, len, sig);
  }
  *sig_len = 32;
  return 1;
}
int oneshot_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* msg,
                   size_t len) {
  uint8_t expected[32];
  oneshot_signature(ctx, msg, len, expected);
  // The length is tested before memcmp, so a short signature is rejected without being read beyond
  // its end.
  return sig_len == 32 && std::memcmp(sig, expected, 32) == 0;
}

// Leaves init, cleanup and the sign and verify init hooks null, so contexts of this type also
// cover the paths that skip optional hooks.
EVP_PKEY_METHOD prehash_method() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = tessil_test::kPrehashType;
  m.copy = prehash_copy;
  m.keygen = prehash_keygen;
  m.sign = prehash_sign;
  m.verify = prehash_verify;
  m.derive = prehash_derive;
  m.ctrl = prehash_ctrl;
  return m;
}
// Has neither sign, copy nor ctrl. Tests use it to show that sign init succeeds on sign_message
// alone while EVP_PKEY_sign, duplication and control are refused.
EVP_PKEY_METHOD oneshot_method() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = tessil_test::kOneShotType;
  m.sign_message = oneshot_sign;
  m.verify_message = oneshot_verify;
  return m;
}
const EVP_PKEY_METHOD kPrehashMethod = prehash_method();
const EVP_PKEY_METHOD kOneShotMethod = oneshot_method();

}  // namespace

TESSIL_BEGIN_NAMESPACE

const EVP_PKEY_ASN1_METHOD* evp_pkey_asn1_find_for_testing(int type) {
  // Returns the address of a static table, so key objects can keep the pointer without owning it.
  if (type == tessil_test::kPrehashType) return &kPrehashAsn1;
  if (type == tessil_test::kOneShotType) return &kOneShotAsn1;
  return nullptr;
}

// Called by evp_pkey_meth_find after both built-in lists have missed. Null for other types lets an
// unknown id such as 4 still end in the unsupported algorithm error.
const EVP_PKEY_METHOD* evp_pkey_meth_find_for_testing(int type) {
  if (type == tessil_test::kPrehashType) return &kPrehashMethod;
  if (type == tessil_test::kOneShotType) return &kOneShotMethod;
  return nullptr;
}

TESSIL_END_NAMESPACE

tessil::EVP_PKEY* tessil_test::new_test_key(int type, uint8_t byte) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  auto* key = static_cast<uint8_t*>(TESSIL_malloc(1));
  *key = byte;
  // A successful assign hands the byte to pkey, whose release goes through test_key_free; the
  // caller frees only the key object.
  EXPECT_EQ(EVP_PKEY_assign(pkey, type, key), 1);
  return pkey;
}

int tessil_test::test_key_releases() { return releases.load(); }

namespace {

using tessil_test::kOneShotType;
using tessil_test::kPrehashType;
using tessil_test::new_test_key;
using tessil_test::newest_error_data;
using tessil_test::test_key_releases;

using KeyObject = tessil_test::CleanErrorQueue;
using KeyContext = tessil_test::CleanErrorQueue;

using tessil_test::evp_error;

// An HMAC key object holding `key`.
EVP_PKEY* new_hmac_key(const std::string& key) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  // The type comes first because it installs ameth, and the raw key is then set through that
  // table.
  EXPECT_EQ(EVP_PKEY_set_type(pkey, EVP_PKEY_HMAC), 1);
  EXPECT_EQ(pkey->ameth->set_priv_raw(pkey, reinterpret_cast<const uint8_t*>(key.data()),
                                      key.size(), nullptr, 0),
            1);
  return pkey;
}

// Two references need two frees, and the counter must move only on the second. The null free at
// the end has to be harmless.
TEST_F(KeyObject, ReferencesReleaseTheKeyOnceThroughTheMethod) {
  EVP_PKEY* pkey = new_test_key(kPrehashType, 7);
  EXPECT_EQ(EVP_PKEY_id(pkey), kPrehashType);
  const int before = test_key_releases();
  EXPECT_EQ(EVP_PKEY_up_ref(pkey), 1);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(test_key_releases(), before);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(test_key_releases(), before + 1);
  EVP_PKEY_free(nullptr);

  // Setting a type releases the key held, and assigning a null key fails but keeps the type.
  pkey = new_test_key(kPrehashType, 7);
  // The old key of byte 7 is released as the type changes, taking the counter to before + 2. The
  // object then holds no key data, so its final free must leave the counter alone.
  EXPECT_EQ(EVP_PKEY_assign(pkey, kOneShotType, nullptr), 0);
  EXPECT_EQ(test_key_releases(), before + 2);
  EXPECT_EQ(EVP_PKEY_id(pkey), kOneShotType);
  EXPECT_EQ(pkey->pkey.ptr, nullptr);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(test_key_releases(), before + 2);
}

TEST_F(KeyObject, TypeLookupAndQueries) {
  // With a null object the call is a plain lookup: it reports whether the type exists and has
  // nothing to modify.
  EXPECT_EQ(EVP_PKEY_set_type(nullptr, EVP_PKEY_HMAC), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(EVP_PKEY_set_type(nullptr, 5), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_UNSUPPORTED_ALGORITHM));
  EXPECT_STREQ(newest_error_data(), "algorithm 5");

  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_new_raw_public_key(EVP_PKEY_HMAC, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_UNSUPPORTED_ALGORITHM));

  EVP_PKEY* a = new_hmac_key("k1");
  EVP_PKEY* b = new_hmac_key("k2");
  EVP_PKEY* other = new_test_key(kPrehashType, 1);
  EVP_PKEY* empty = EVP_PKEY_new();
  // Creating the keys might leave entries in the queue, so it is cleared before the errors checked
  // below are provoked.
  ERR_clear_error();
  uint8_t out[64];
  size_t out_len = sizeof out;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(a, out, &out_len), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(empty, out, &out_len), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));

  // Three outcomes are told apart: -2 when the type has no way to compare parameters, -1 when the
  // types differ, and 0, tested elsewhere, when the parameters differ.
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a, b), -2);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a, other), -1);
  EXPECT_EQ(EVP_PKEY_missing_parameters(a), 0);
  EXPECT_EQ(EVP_PKEY_size(a), 64);
  EXPECT_EQ(EVP_PKEY_bits(a), 0);
  // Null and typeless objects report zero rather than failing, so callers can query them without a
  // check beforehand.
  EXPECT_EQ(EVP_PKEY_size(nullptr), 0);
  EXPECT_EQ(EVP_PKEY_size(empty), 0);
  EXPECT_EQ(EVP_PKEY_bits(nullptr), 0);
  EXPECT_EQ(EVP_PKEY_id(empty), EVP_PKEY_NONE);

  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_get0_RSA(a), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_EXPECTING_AN_RSA_KEY));
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(a), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_EXPECTING_AN_EC_KEY_KEY));

  for (EVP_PKEY* p : {a, b, other, empty}) EVP_PKEY_free(p);
}

// Each row builds two keys, copies the parameters and checks result, error and destination byte.
// In the second row a destination byte of 0 counts as missing, so 5 is copied over it; in the
// fourth, 4 is already a parameter, so the copy fails and 4 must survive.
TEST_F(KeyObject, CopyParameters) {
  struct Case {
    const char* what;
    int to_type;  // 0: an empty object
    uint8_t to_byte, from_byte;
    int from_type;
    int ok;
    int reason;
    uint8_t after;  // the destination's parameter byte afterwards
  };
  const Case cases[] = {
      {"empty destination takes method and parameters", 0, 0, 5, kPrehashType, 1, 0, 5},
      {"missing destination parameters are copied", kPrehashType, 0, 5, kPrehashType, 1, 0, 5},
      {"equal parameters", kPrehashType, 5, 5, kPrehashType, 1, 0, 5},
      {"different parameters never change", kPrehashType, 4, 5, kPrehashType, 0,
       EVP_R_DIFFERENT_PARAMETERS, 4},
      {"source without parameters", kPrehashType, 0, 0, kPrehashType, 0,
       EVP_R_MISSING_PARAMETERS, 0},
      {"different types", kOneShotType, 0, 5, kPrehashType, 0, EVP_R_DIFFERENT_KEY_TYPES, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    // Type 0 selects an object without a type, which differs from a typed key holding byte 0: the
    // first has to adopt the source's type too.
    EVP_PKEY* to = c.to_type == 0 ? EVP_PKEY_new() : new_test_key(c.to_type, c.to_byte);
    EVP_PKEY* from = new_test_key(c.from_type, c.from_byte);
    EXPECT_EQ(EVP_PKEY_copy_parameters(to, from), c.ok);
    EXPECT_EQ(ERR_peek_last_error(), c.ok ? 0u : evp_error(c.reason));
    EXPECT_EQ(key_byte(to), c.after);
    if (c.to_type == 0) {
      EXPECT_EQ(EVP_PKEY_id(to), c.from_type);
    }
    EVP_PKEY_free(to);
    EVP_PKEY_free(from);
  }
  // Two HMAC keys: no parameter operations, so the destination counts as having parameters
  // that cannot be compared.
  EVP_PKEY* a = new_hmac_key("a");
  EVP_PKEY* b = new_hmac_key("b");
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_copy_parameters(a, b), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_DIFFERENT_PARAMETERS));
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

// Covers both constructors and what they do on failure: an unknown id queues an error with the
// number, while a null or typeless key returns null silently.
TEST_F(KeyContext, CreationByTypeAndByKey) {
  for (int id : {EVP_PKEY_HMAC, EVP_PKEY_HKDF}) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(id, nullptr);
    ASSERT_NE(ctx, nullptr) << id;
    EXPECT_EQ(ctx->operation, EVP_PKEY_OP_UNDEFINED);
    EXPECT_EQ(ctx->pmeth->pkey_id, id);
    EVP_PKEY_CTX_free(ctx);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(EVP_PKEY_CTX_new_id(4, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_UNSUPPORTED_ALGORITHM));
  EXPECT_STREQ(newest_error_data(), "algorithm 4");

  ERR_clear_error();
  EVP_PKEY* empty = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_CTX_new(empty, nullptr), nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_new(nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EVP_PKEY_free(empty);

  // A context holds a reference on its key.
  EVP_PKEY* pkey = new_test_key(kPrehashType, 3);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_NE(ctx, nullptr);
  const int before = test_key_releases();
  // The test gives up its own reference while the context still holds one, so the counter must
  // stay put until the context is freed.
  EVP_PKEY_free(pkey);
  EXPECT_EQ(test_key_releases(), before);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(test_key_releases(), before + 1);
  EVP_PKEY_CTX_free(nullptr);
}

// One table of refusals, each expected to return 0 with one particular reason. The rows share
// contexts and run in order; none completes an init, so the "without init" rows still find the
// operation undefined.
TEST_F(KeyContext, OperationsTheMethodLacksOrThatAreNotInitialised) {
  EVP_PKEY_CTX* hmac = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  EVP_PKEY_CTX* hkdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  EVP_PKEY* key = new_test_key(kPrehashType, 9);
  EVP_PKEY* oneshot_key = new_test_key(kOneShotType, 9);
  EVP_PKEY_CTX* prehash = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_CTX* oneshot = EVP_PKEY_CTX_new(oneshot_key, nullptr);
  uint8_t buf[64];
  size_t len = sizeof buf;
  constexpr int kUnsupported = EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE;

  struct Case {
    const char* what;
    // The calls capture contexts and buffers by reference and run later in the loop, after the
    // error queue has been cleared for that row.
    std::function<int()> call;
    int reason;
  };
  const std::vector<Case> cases = {
      {"sign init, HMAC", [&] { return EVP_PKEY_sign_init(hmac); }, kUnsupported},
      {"verify init, HMAC", [&] { return EVP_PKEY_verify_init(hmac); }, kUnsupported},
      {"derive init, HMAC", [&] { return EVP_PKEY_derive_init(hmac); }, kUnsupported},
      {"keygen init, HKDF", [&] { return EVP_PKEY_keygen_init(hkdf); }, kUnsupported},
      {"encapsulate, HMAC",
       [&] { return EVP_PKEY_encapsulate(hmac, buf, &len, buf, &len); }, kUnsupported},
      {"decapsulate, HKDF",
       [&] { return EVP_PKEY_decapsulate(hkdf, buf, &len, buf, 1); }, kUnsupported},
      {"sign, one-shot key", [&] { return EVP_PKEY_sign(oneshot, buf, &len, buf, 32); },
       kUnsupported},
      {"verify, one-shot key", [&] { return EVP_PKEY_verify(oneshot, buf, 32, buf, 32); },
       kUnsupported},
      {"sign without init", [&] { return EVP_PKEY_sign(prehash, buf, &len, buf, 32); },
       EVP_R_OPERATION_NOT_INITIALIZED},
      {"derive without init", [&] { return EVP_PKEY_derive(hkdf, buf, &len); },
       EVP_R_OPERATION_NOT_INITIALIZED},
      {"keygen without init",
       [&] {
         // The operation check comes before any allocation, so out stays null and nothing has to
         // be freed.
         EVP_PKEY* out = nullptr;
         return EVP_PKEY_keygen(hmac, &out);
       },
       EVP_R_OPERATION_NOT_INITIALIZED},
      {"digest on a fresh context", [&] { return EVP_PKEY_CTX_set_signature_md(hmac, EVP_sha256()); },
       EVP_R_NO_OPERATION_SET},
      {"control, method without ctrl",
       [&] { return EVP_PKEY_CTX_ctrl(oneshot, -1, -1, EVP_PKEY_CTRL_MD, 0, nullptr); },
       EVP_R_COMMAND_NOT_SUPPORTED},
      {"control, null context",
       [&] { return EVP_PKEY_CTX_ctrl(nullptr, -1, -1, EVP_PKEY_CTRL_MD, 0, nullptr); },
       EVP_R_COMMAND_NOT_SUPPORTED},
      {"control, other key type",
       [&] { return EVP_PKEY_CTX_ctrl(hmac, EVP_PKEY_HKDF, -1, EVP_PKEY_CTRL_MD, 0, nullptr); },
       kUnsupported},
      {"digest by a null name", [&] { return EVP_PKEY_CTX_md(hkdf, -1, 4111, nullptr); },
       EVP_R_INVALID_DIGEST_TYPE},
      {"digest by an unknown name", [&] { return EVP_PKEY_CTX_md(hkdf, -1, 4111, "SHA-256x"); },
       EVP_R_INVALID_DIGEST_TYPE},
  };
  for (const Case& c : cases) {
    ERR_clear_error();
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(ERR_peek_last_error(), evp_error(c.reason)) << c.what;
  }
  // Initialised for one operation, a control of another set is refused.
  ASSERT_EQ(EVP_PKEY_derive_init(hkdf), 1);
  EXPECT_EQ(hkdf->operation, EVP_PKEY_OP_DERIVE);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(hkdf, EVP_sha256()), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_INVALID_OPERATION));
  // Sign init passes for a method with sign or sign message.
  EXPECT_EQ(EVP_PKEY_sign_init(oneshot), 1);
  EXPECT_EQ(oneshot->operation, EVP_PKEY_OP_SIGN);
  EXPECT_EQ(EVP_PKEY_verify_init(oneshot), 1);
  EXPECT_EQ(oneshot->operation, EVP_PKEY_OP_VERIFY);

  for (EVP_PKEY_CTX* c : {hmac, hkdf, prehash, oneshot}) EVP_PKEY_CTX_free(c);
  EVP_PKEY_free(key);
  EVP_PKEY_free(oneshot_key);
}

// Covers the three kinds of output pointer: a null address, a caller's existing key and a null
// key. The test method's keygen fails each time, so the last two must end up null.
TEST_F(KeyContext, KeygenFreesTheObjectItFailedToFill) {
  EVP_PKEY* parent = new_test_key(kPrehashType, 1);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(parent, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, nullptr), 0);

  EVP_PKEY* passed = new_test_key(kPrehashType, 2);
  const int before = test_key_releases();
  // The caller's key was the only reference, so the failed call releases it at once and the
  // counter rises by one.
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &passed), 0);
  EXPECT_EQ(passed, nullptr);
  EXPECT_EQ(test_key_releases(), before + 1);

  EVP_PKEY* fresh = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &fresh), 0);
  EXPECT_EQ(fresh, nullptr);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(parent);
}

TEST_F(KeyContext, DuplicateSharesKeysAndCopiesMethodState) {
  // An HMAC key-generation context with a staged key: both copies generate that key.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  const uint8_t staged[] = {1, 2, 3, 4, 5};
  // Staging needs the keygen init above, since the control is limited to that operation. The key
  // length travels in p1 and the bytes in p2.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY,
                              sizeof staged, const_cast<uint8_t*>(staged)),
            1);
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->operation, EVP_PKEY_OP_KEYGEN);
  // Different data pointers show that the method state was duplicated, not shared; sharing would
  // make the two context frees clash.
  EXPECT_NE(dup->data, ctx->data);
  // The duplicate goes first and is freed before the source generates, so the source succeeds only
  // if its staged key is independent.
  for (EVP_PKEY_CTX* c : {dup, ctx}) {
    EVP_PKEY* pkey = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(c, &pkey), 1);
    EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_HMAC);
    uint8_t out[8];
    size_t out_len = sizeof out;
    ASSERT_EQ(pkey->ameth->get_priv_raw(pkey, out, &out_len), 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), std::vector<uint8_t>(staged, staged + 5));
    EVP_PKEY_free(pkey);
    if (c == dup) EVP_PKEY_CTX_free(dup);  // the source keeps its own staged key
  }
  EVP_PKEY_CTX_free(ctx);

  // Key and peer gain a reference in the copy; a method without copy gives null silently.
  EVP_PKEY* key = new_test_key(kPrehashType, 5);
  EVP_PKEY* peer = new_test_key(kPrehashType, 5);
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_EQ(EVP_PKEY_derive_init(derive), 1);
  // Both keys hold byte 5, so their parameters match and the peer is accepted.
  ASSERT_EQ(EVP_PKEY_derive_set_peer(derive, peer), 1);
  EVP_PKEY_CTX* copy = EVP_PKEY_CTX_dup(derive);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->pkey, key);
  EXPECT_EQ(copy->peerkey, peer);
  // After these two frees the key and peer live on through the contexts alone. Freeing the
  // original must change nothing, and freeing the copy releases both, hence before + 2.
  EVP_PKEY_free(key);
  EVP_PKEY_free(peer);
  const int before = test_key_releases();
  EVP_PKEY_CTX_free(derive);
  EXPECT_EQ(test_key_releases(), before);
  EVP_PKEY_CTX_free(copy);
  EXPECT_EQ(test_key_releases(), before + 2);

  EVP_PKEY* oneshot_key = new_test_key(kOneShotType, 1);
  EVP_PKEY_CTX* oneshot = EVP_PKEY_CTX_new(oneshot_key, nullptr);
  // Cleared so that the later check proves the refused duplication queued nothing of its own.
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_dup(oneshot), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EVP_PKEY_CTX_free(oneshot);
  EVP_PKEY_free(oneshot_key);
}

// The key byte acts as the parameters here: 0x30 matches 0x30, 0x31 differs, and 0 counts as
// missing and skips the comparison.
TEST_F(KeyContext, DerivePeer) {
  EVP_PKEY* key = new_test_key(kPrehashType, 0x30);
  EVP_PKEY* same_params = new_test_key(kPrehashType, 0x30);
  EVP_PKEY* other_params = new_test_key(kPrehashType, 0x31);
  EVP_PKEY* no_params = new_test_key(kPrehashType, 0);
  EVP_PKEY* other_type = new_test_key(kOneShotType, 0x30);
  EVP_PKEY_CTX* bare = EVP_PKEY_CTX_new_id(kPrehashType, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_CTX* hmac = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);

  struct Case {
    const char* what;
    EVP_PKEY_CTX* ctx;
    EVP_PKEY* peer;
    int reason;  // 0: accepted
  };
  ERR_clear_error();
  // Checked before any init, because the init below would make this refusal unreachable.
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, same_params), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_OPERATION_NOT_INITIALIZED));
  ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
  // bare gets an operation but has no key, so its row gets past the operation check and fails on
  // the missing key.
  ASSERT_EQ(EVP_PKEY_derive_init(bare), 1);
  const Case cases[] = {
      {"HMAC has no derive", hmac, same_params, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE},
      {"no key", bare, same_params, EVP_R_NO_KEY_SET},
      {"other type", ctx, other_type, EVP_R_DIFFERENT_KEY_TYPES},
      {"other parameters", ctx, other_params, EVP_R_DIFFERENT_PARAMETERS},
      {"same parameters", ctx, same_params, 0},
      {"peer without parameters", ctx, no_params, 0},
  };
  // Row order matters: the two accepted peers come last, so the second replaces the first and is
  // the one used by the derivation below.
  for (const Case& c : cases) {
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_derive_set_peer(c.ctx, c.peer), c.reason == 0) << c.what;
    EXPECT_EQ(ERR_peek_last_error(), c.reason == 0 ? 0u : evp_error(c.reason)) << c.what;
    if (c.reason == 0) {
      EXPECT_EQ(c.ctx->peerkey, c.peer) << c.what;
    }
  }
  uint8_t out = 0;
  size_t out_len = 0;
  EXPECT_EQ(EVP_PKEY_derive(ctx, nullptr, &out_len), 1);
  EXPECT_EQ(out_len, 1u);
  EXPECT_EQ(EVP_PKEY_derive(ctx, &out, &out_len), 1);
  EXPECT_EQ(out, 0x30);  // the key byte XOR the last peer's (0)

  // The contexts go before the counter is read. Each key is then held by the test alone, so
  // freeing five keys must give exactly five releases; a leaked peer reference would make it
  // fewer.
  for (EVP_PKEY_CTX* c : {bare, ctx, hmac}) EVP_PKEY_CTX_free(c);
  // The replaced peer's reference was dropped, the last one's by the free above.
  const int before = test_key_releases();
  for (EVP_PKEY* p : {key, same_params, other_params, no_params, other_type}) EVP_PKEY_free(p);
  EXPECT_EQ(test_key_releases(), before + 5);
}

// Four threads run 500 rounds each on one key. A round takes three references, through the
// context, its duplicate and the explicit call, and drops all three, so the count must return to
// 1. A lost update would leave it wrong or free the key early.
TEST_F(KeyContext, KeySharedByContextsOnFourThreadsIsReleasedOnce) {
  EVP_PKEY* pkey = new_test_key(kPrehashType, 0x42);
  const int before = test_key_releases();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; i++) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(ctx);
        EVP_PKEY_up_ref(pkey);
        // Failures are counted in an atomic and checked after the join, which keeps assertions out
        // of the worker threads.
        if (ctx == nullptr || dup == nullptr || EVP_PKEY_sign_init(dup) != 1) failures++;
        // The source context is freed before its duplicate, so the duplicate's own reference is
        // exercised too.
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pkey);
        EVP_PKEY_CTX_free(dup);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(test_key_releases(), before);
  // Read only after the join, when no other thread can still change the count.
  EXPECT_EQ(pkey->references, 1u);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(test_key_releases(), before + 1);
}

}  // namespace
