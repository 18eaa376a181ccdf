// The HMAC and HKDF key methods.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/hkdf/hkdf.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/hkdf_cases.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using HmacKeyMethod = tessil_test::CleanErrorQueue;
using HkdfKeyMethod = tessil_test::CleanErrorQueue;

using tessil_test::evp_error;

// Through these tables the tests can call a hook directly, without the checks of the public
// EVP_PKEY functions.
const EVP_PKEY_METHOD* hmac_meth() { return EVP_PKEY_hmac_pkey_meth(); }
const EVP_PKEY_METHOD* hkdf_meth() { return EVP_PKEY_hkdf_pkey_meth(); }

// A key-generation context of the HMAC key type.
EVP_PKEY_CTX* hmac_keygen_ctx() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  EXPECT_NE(ctx, nullptr);
  // The operation has to be set before a key can be staged, because the MAC key command is sent
  // for EVP_PKEY_OP_KEYGEN.
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  return ctx;
}

// Looks straight into the context data, so the reference is good only while the context lives.
const HMAC_KEY& staged(const EVP_PKEY_CTX* ctx) {
  return static_cast<const HMAC_PKEY_CTX*>(ctx->data)->ktmp;
}
Bytes bytes_of(const HMAC_KEY& key) { return Bytes(key.key, key.key + key.key_len); }

// The key of a generated HMAC key object.
Bytes generated_key(EVP_PKEY_CTX* ctx) {
  EVP_PKEY* pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  // The function returns a value, so a gtest ASSERT cannot be used; the early return keeps a
  // failed generation from being dereferenced below.
  if (pkey == nullptr) return {};
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_HMAC);
  // The bytes are copied out before EVP_PKEY_free releases the key object that owns them.
  const Bytes key = bytes_of(*static_cast<const HMAC_KEY*>(pkey->pkey.ptr));
  EVP_PKEY_free(pkey);
  return key;
}

TEST_F(HmacKeyMethod, RecordsAndTheEncodingMethod) {
  // Repeated calls must hand out the same table, so callers can compare methods by address.
  EXPECT_EQ(hmac_meth(), EVP_PKEY_hmac_pkey_meth());
  EXPECT_EQ(hmac_meth()->pkey_id, EVP_PKEY_HMAC);
  EXPECT_NE(hmac_meth()->keygen, nullptr);
  EXPECT_EQ(hmac_meth()->sign, nullptr);
  EXPECT_EQ(hmac_meth()->verify, nullptr);
  EXPECT_EQ(hmac_meth()->derive, nullptr);
  const EVP_PKEY_ASN1_METHOD* ameth = evp_pkey_asn1_find(EVP_PKEY_HMAC);
  ASSERT_EQ(ameth, &hmac_asn1_meth);
  EXPECT_EQ(ameth->oid_len, 0);
  EXPECT_EQ(ameth->oid[0], 0xff);
  EXPECT_STREQ(ameth->pem_str, "HMAC");
  EXPECT_EQ(ameth->pub_decode, nullptr);
  EXPECT_EQ(ameth->set_pub_raw, nullptr);
}

// Three results are told apart: 1 for a staged key, 0 for a known name with an unusable value, and
// -2 for an unknown name. Names are case-sensitive, so "Key" is unknown, while hex digits may be
// of either case.
TEST_F(HmacKeyMethod, StagingByTextControlAndCommand) {
  struct Case {
    const char* name;
    const char* value;
    int result;
    Bytes key;  // staged afterwards (when result is 1)
  };
  // Longer than the 32767-byte limit, to show that the "key" control cuts the text and still
  // succeeds.
  const std::string long_text(40000, 'k');
  const Case cases[] = {
      {"key", "abc", 1, {'a', 'b', 'c'}},
      {"key", "", 1, {}},
      {"hexkey", "0aFf", 1, {0x0a, 0xff}},
      {"hexkey", "A0b1C2", 1, {0xa0, 0xb1, 0xc2}},
      {"hexkey", "abc", 0, {}},
      {"hexkey", "zz", 0, {}},
      {"hexkey", nullptr, 0, {}},
      {"key", nullptr, 0, {}},
      {"Key", "abc", -2, {}},
      {"rawkey", "abc", -2, {}},
      {"key", long_text.c_str(), 1, Bytes(32767, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? std::string(c.value).substr(0, 8) : "null"));
    EVP_PKEY_CTX* ctx = hmac_keygen_ctx();
    // Emptying the queue ties the next error check to ctrl_str alone: even its refusals must queue
    // nothing.
    ERR_clear_error();
    EXPECT_EQ(hmac_meth()->ctrl_str(ctx, c.name, c.value), c.result);
    EXPECT_EQ(ERR_peek_error(), 0u);
    if (c.result == 1) {
      EXPECT_EQ(bytes_of(staged(ctx)), c.key);
      // Generating as well as peeking shows that the staged bytes reach the key object unchanged.
      EXPECT_EQ(generated_key(ctx), c.key);
    }
    EVP_PKEY_CTX_free(ctx);
  }

  // The text controls go through the key-generation operation.
  EVP_PKEY_CTX* fresh = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  // The type is right but keygen_init was never called, so EVP_PKEY_CTX_ctrl refuses the command
  // before hmac_ctrl sees it.
  EXPECT_EQ(hmac_meth()->ctrl_str(fresh, "key", "abc"), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_NO_OPERATION_SET));
  EVP_PKEY_CTX_free(fresh);

  EVP_PKEY_CTX* ctx = hmac_keygen_ctx();
  uint8_t key[4] = {9, 8, 7, 6};
  auto command = [&](int cmd, int len) {
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, cmd, len, key);
  };
  ERR_clear_error();
  EXPECT_EQ(command(EVP_PKEY_CTRL_SET_MAC_KEY, 4), 1);
  EXPECT_EQ(bytes_of(staged(ctx)), Bytes(key, key + 4));
  // Just outside both ends of the range: 32768 is one above the limit, and -1 turns into a huge
  // unsigned value.
  for (int len : {32768, -1}) {
    EXPECT_EQ(command(EVP_PKEY_CTRL_SET_MAC_KEY, len), -2) << len;
    EXPECT_EQ(ERR_peek_error(), 0u) << len;
  }
  // The refused lengths must not have disturbed the four bytes staged before them.
  EXPECT_EQ(bytes_of(staged(ctx)), Bytes(key, key + 4));
  // The pointer passed is still `key`, so it is the zero length alone that clears the staged key.
  EXPECT_EQ(command(EVP_PKEY_CTRL_SET_MAC_KEY, 0), 1);
  EXPECT_EQ(staged(ctx).key, nullptr);
  EXPECT_EQ(staged(ctx).key_len, 0u);
  // The HMAC method has no case for this number, so it falls to the default branch, which does
  // queue an error, unlike a bad key length.
  EXPECT_EQ(command(4119, 0), -2);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_COMMAND_NOT_SUPPORTED));
  EVP_PKEY_CTX_free(ctx);
}

TEST_F(HmacKeyMethod, KeyGeneration) {
  // Nothing staged: the empty key.
  EVP_PKEY_CTX* ctx = hmac_keygen_ctx();
  // Starting from null makes EVP_PKEY_keygen create the object; the second call below gets the
  // same pointer and reuses it.
  EVP_PKEY* pkey = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  const auto* key = static_cast<const HMAC_KEY*>(pkey->pkey.ptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key, nullptr);
  EXPECT_EQ(key->key_len, 0u);
  // Into an object that already holds a key: that key is replaced.
  ASSERT_EQ(hmac_meth()->ctrl_str(ctx, "key", "second"), 1);
  ASSERT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  EXPECT_EQ(bytes_of(*static_cast<const HMAC_KEY*>(pkey->pkey.ptr)), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));

  ERR_clear_error();
  // Calling the hook directly is what lets a null key object reach its own check.
  EXPECT_EQ(hmac_meth()->keygen(ctx, nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  // The data pointer is set aside and put back, so that freeing the context can still release it.
  void* data = ctx->data;
  ctx->data = nullptr;
  EXPECT_EQ(hmac_meth()->keygen(ctx, pkey), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_OPERATION_NOT_INITIALIZED));
  ctx->data = data;

  // Copying a context gives the copy the staged key and leaves the source's in place.
  EVP_PKEY_CTX* copy = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(copy, nullptr);
  // Different addresses with equal bytes prove that the key was duplicated and not shared.
  EXPECT_NE(staged(copy).key, staged(ctx).key);
  EXPECT_EQ(bytes_of(staged(copy)), bytes_of(staged(ctx)));
  EVP_PKEY_CTX_free(copy);
  // Generating from the source after the copy is gone shows that freeing the copy did not take the
  // source's key with it.
  EXPECT_EQ(generated_key(ctx), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));

  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);

  ERR_clear_error();
  // This key lives on the stack and owns no buffer, so it needs no release. HMAC_KEY_copy queues
  // an error for null, while HMAC_KEY_set just returns 0.
  HMAC_KEY empty{};
  EXPECT_EQ(HMAC_KEY_copy(nullptr, &empty), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(HMAC_KEY_copy(&empty, nullptr), 0);
  EXPECT_EQ(HMAC_KEY_set(nullptr, nullptr, 0), 0);
}

TEST_F(HmacKeyMethod, RawKeyHooks) {
  const EVP_PKEY_ASN1_METHOD* ameth = &hmac_asn1_meth;
  EVP_PKEY* pkey = EVP_PKEY_new();
  // Setting the type attaches the method but no HMAC_KEY, which is the state the first
  // get_priv_raw call needs.
  ASSERT_EQ(EVP_PKEY_set_type(pkey, EVP_PKEY_HMAC), 1);
  // An arbitrary marker value: finding it unchanged shows that a failed query writes no length.
  size_t len = 99;
  EXPECT_EQ(ameth->get_priv_raw(pkey, nullptr, &len), 0);  // no key yet
  EXPECT_EQ(len, 99u);
  const uint8_t key[] = {1, 2, 3, 4, 5, 6, 7};
  // The last two arguments are a public key, which the HMAC hook ignores; passing something there
  // must make no difference.
  ASSERT_EQ(ameth->set_priv_raw(pkey, key, sizeof key, key, 1), 1);
  EXPECT_EQ(ameth->set_priv_raw(pkey, key, 3, nullptr, 0), 0);  // already holds a key
  // The upper bound over all digests, reported with no digest chosen; it is not the length of a
  // particular MAC.
  EXPECT_EQ(EVP_PKEY_size(pkey), 64);

  EXPECT_EQ(ameth->get_priv_raw(pkey, nullptr, &len), 1);
  EXPECT_EQ(len, sizeof key);
  uint8_t out[16] = {};
  // Six bytes offered for a seven-byte key: the call must fail and leave the capacity as given.
  len = sizeof key - 1;
  EXPECT_EQ(ameth->get_priv_raw(pkey, out, &len), 0);
  EXPECT_EQ(len, sizeof key - 1);
  EXPECT_EQ(ameth->get_priv_raw(pkey, out, nullptr), 0);
  len = sizeof out;
  EXPECT_EQ(ameth->get_priv_raw(pkey, out, &len), 1);
  EXPECT_EQ(Bytes(out, out + len), Bytes(key, key + sizeof key));
  EXPECT_EQ(ERR_peek_error(), 0u);
  EVP_PKEY_free(pkey);

  // A zero-length key is the empty key.
  pkey = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_set_type(pkey, EVP_PKEY_HMAC), 1);
  ASSERT_EQ(ameth->set_priv_raw(pkey, key, 0, nullptr, 0), 1);
  len = 5;
  // The object now holds an HMAC_KEY with no bytes, so reading it succeeds with length 0, whereas
  // an object without any HMAC_KEY fails.
  EXPECT_EQ(ameth->get_priv_raw(pkey, out, &len), 1);
  EXPECT_EQ(len, 0u);
  EVP_PKEY_free(pkey);
}

// A derive context of the HKDF key type.
EVP_PKEY_CTX* hkdf_ctx() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  EXPECT_NE(ctx, nullptr);
  // The HKDF setters are refused until an operation is set, so each context starts with
  // derive_init.
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  return ctx;
}

const HKDF_PKEY_CTX& hkdf_of(const EVP_PKEY_CTX* ctx) {
  return *static_cast<const HKDF_PKEY_CTX*>(ctx->data);
}

// Failure comes back as an empty result, so callers that expect one also look at the error queue
// where the cause matters. On success the result shrinks to the length reported, which matters
// when extracting into a larger buffer.
Bytes derive(EVP_PKEY_CTX* ctx, size_t len) {
  Bytes out(len);
  size_t out_len = len;
  if (EVP_PKEY_derive(ctx, out.data(), &out_len) != 1) return {};
  out.resize(out_len);
  return out;
}

// One test case of the RFC: the inputs, the pseudorandom key that the extract step gives, and the
// output that the expand step makes from it.
struct Rfc5869 {
  Bytes ikm, salt, info, prk, okm;
};
Rfc5869 rfc5869_case1() {
  for (const auto& r : tessil_test::rsp_counted_cases("KDF/rfc-5869-HKDF-SHA256.txt")) {
    if (tessil_test::rsp_value(r, "COUNT") == "1") {
      return {from_hex(tessil_test::rsp_value(r, "IKM")), from_hex(tessil_test::rsp_value(r, "salt")),
              from_hex(tessil_test::rsp_value(r, "info")), from_hex(tessil_test::rsp_value(r, "PRK")),
              from_hex(tessil_test::rsp_value(r, "OKM"))};
    }
  }
  // A missing record is reported without stopping, since this function returns a value; the
  // caller's size check on the output then ends the test.
  ADD_FAILURE() << "no case 1";
  return {};
}

// One context serves the whole table, so the rows build on each other and the checks after the
// loop depend on their order.
TEST_F(HkdfKeyMethod, TextControls) {
  EVP_PKEY_CTX* ctx = hkdf_ctx();
  struct Case {
    const char* name;
    const char* value;
    int result;
  };
  // The refused hex values fail for different reasons: "0x12" has a character that is no hex
  // digit, and "123" has an odd number of digits. "7477" decodes to the letters "tw".
  const Case cases[] = {
      {"mode", "EXTRACT_ONLY", 1},  {"mode", "extract_only", 0}, {"mode", "EXPAND", 0},
      {"mode", nullptr, 0},         {"md", "SHA256", 1},         {"md", "sha256", 1},
      {"salt", "pepper", 1},        {"hexsalt", "0x12", 0},      {"hexsalt", "123", 0},
      {"key", "secret", 1},         {"hexkey", "a0B1", 1},       {"info", "one", 1},
      {"hexinfo", "7477", 1},       {"Key", "x", -2},            {"digest", "SHA256", -2},
  };
  for (const Case& c : cases) {
    ERR_clear_error();
    EXPECT_EQ(hkdf_meth()->ctrl_str(ctx, c.name, c.value), c.result) << c.name << " " << (c.value ? c.value : "null");
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
  // What stands now: the mode of the first accepted value, the last key, the last salt, and
  // both info additions in order.
  const HKDF_PKEY_CTX& data = hkdf_of(ctx);
  // The later "extract_only" and "EXPAND" were refused and must not have changed the mode.
  EXPECT_EQ(data.mode, EVP_PKEY_HKDF_MODE_EXTRACT_ONLY);
  EXPECT_EQ(data.md, EVP_sha256());
  EXPECT_EQ(Bytes(data.key, data.key + data.key_len), Bytes({0xa0, 0xb1}));
  EXPECT_EQ(Bytes(data.salt, data.salt + data.salt_len), Bytes({'p', 'e', 'p', 'p', 'e', 'r'}));
  // Info is appended where key and salt are replaced: "one" followed by the decoded "tw" gives
  // five bytes.
  EXPECT_EQ(Bytes(CBB_data(&data.info), CBB_data(&data.info) + CBB_len(&data.info)),
            Bytes({'o', 'n', 'e', 't', 'w'}));

  // An unknown digest name is a refusal that does queue an error, and the digest chosen earlier
  // stays in force.
  EXPECT_EQ(hkdf_meth()->ctrl_str(ctx, "md", "SHA-257"), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_INVALID_DIGEST_TYPE));
  EXPECT_EQ(data.md, EVP_sha256());
  EXPECT_EQ(hkdf_meth()->ctrl_str(ctx, "md", "SHA512"), 1);
  EXPECT_EQ(data.md, EVP_sha512());
  EVP_PKEY_CTX_free(ctx);
}

TEST_F(HkdfKeyMethod, CommandsAndTheirChecks) {
  EVP_PKEY_CTX* ctx = hkdf_ctx();
  ERR_clear_error();
  // Modes run from 0 to 2, so 3 and -1 are the nearest values outside; neither may change the
  // initial mode 0.
  EXPECT_EQ(EVP_PKEY_CTX_hkdf_mode(ctx, 3), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_INVALID_OPERATION));
  EXPECT_EQ(EVP_PKEY_CTX_hkdf_mode(ctx, -1), 0);
  EXPECT_EQ(hkdf_of(ctx).mode, 0);
  // With -1 for both key type and operation, EVP_PKEY_CTX_ctrl skips those checks and the HMAC
  // command reaches the HKDF method, which answers 0 where the HMAC method gives -2 for an unknown
  // command.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SET_MAC_KEY, 0, nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_COMMAND_NOT_SUPPORTED));
  EVP_PKEY_CTX_free(ctx);

  // The setters need a derive context of the HKDF type.
  const uint8_t salt[] = {1, 2};
  EVP_PKEY_CTX* fresh = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  EVP_PKEY_CTX* hmac = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  // This context has an operation but the wrong key type, while `fresh` has the right type and no
  // operation, so each setter call below fails for one reason only.
  ASSERT_EQ(EVP_PKEY_keygen_init(hmac), 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(fresh, salt, 2), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_NO_OPERATION_SET));
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(hmac, salt, 2), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  EVP_PKEY_CTX_free(fresh);
  EVP_PKEY_CTX_free(hmac);
}

int set_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, 0,
                           const_cast<EVP_MD*>(md));
}

// A derive context with mode, digest, key, salt and info (the info in two additions).
EVP_PKEY_CTX* hkdf_ctx_with(int mode, const EVP_MD* md, const Bytes& key, const Bytes& salt,
                            const Bytes& info) {
  EVP_PKEY_CTX* ctx = hkdf_ctx();
  EXPECT_EQ(EVP_PKEY_CTX_hkdf_mode(ctx, mode), 1);
  EXPECT_EQ(set_md(ctx, md), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx, key.data(), key.size()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), salt.size()), 1);
  // With an odd length the second part gets the extra byte, so 5 bytes are added as 2 and 3. Empty
  // info becomes two additions of zero bytes, which must also succeed.
  const size_t half = info.size() / 2;
  EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), half), 1);
  EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data() + half, info.size() - half), 1);
  return ctx;
}

TEST_F(HkdfKeyMethod, DeriveInEachModeAndItsFailures) {
  const Rfc5869 tc = rfc5869_case1();
  // Stops here if the vector was not loaded, and fixes the length that the derivations below ask
  // for.
  ASSERT_EQ(tc.okm.size(), 42u);

  EVP_PKEY_CTX* both = hkdf_ctx_with(EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND, EVP_sha256(), tc.ikm,
                                     tc.salt, tc.info);
  size_t len = 7;
  EXPECT_EQ(EVP_PKEY_derive(both, nullptr, &len), 1);
  EXPECT_EQ(len, 7u);  // the caller chooses the length
  EXPECT_EQ(derive(both, 42), tc.okm);
  EXPECT_EQ(derive(both, 42), tc.okm);  // parameters stay for the next derive
  // A copy derives the same.
  EVP_PKEY_CTX* copy = EVP_PKEY_CTX_dup(both);
  ASSERT_NE(copy, nullptr);
  // Freeing the original first means the copy can only derive correctly from parameters of its
  // own.
  EVP_PKEY_CTX_free(both);
  EXPECT_EQ(derive(copy, 42), tc.okm);
  EVP_PKEY_CTX_free(copy);

  EVP_PKEY_CTX* extract = hkdf_ctx_with(EVP_PKEY_HKDF_MODE_EXTRACT_ONLY, EVP_sha256(), tc.ikm,
                                        tc.salt, tc.info);
  len = 0;
  // When only extracting, the length is set by the digest and not by the caller: 32 bytes for
  // SHA-256.
  EXPECT_EQ(EVP_PKEY_derive(extract, nullptr, &len), 1);
  EXPECT_EQ(len, 32u);
  // One byte short of the SHA-256 output, the largest buffer that must be refused.
  Bytes prk(31);
  len = 31;
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_derive(extract, prk.data(), &len), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_BUFFER_TOO_SMALL));
  EXPECT_EQ(derive(extract, 32), tc.prk);
  Bytes roomy(50);
  len = roomy.size();
  // A larger buffer is fine, and the length comes back as the 32 bytes written.
  EXPECT_EQ(EVP_PKEY_derive(extract, roomy.data(), &len), 1);
  EXPECT_EQ(len, 32u);
  EVP_PKEY_CTX_free(extract);

  // Expanding only: the key is the PRK.
  EVP_PKEY_CTX* expand = hkdf_ctx_with(EVP_PKEY_HKDF_MODE_EXPAND_ONLY, EVP_sha256(), tc.prk, {},
                                       tc.info);
  // Feeding in the extract step's result gives the same output as running both steps on the
  // original key.
  EXPECT_EQ(derive(expand, 42), tc.okm);
  // Too long for SHA-256: HKDF's own error.
  ERR_clear_error();
  // HKDF can expand to at most 255 digest blocks; for SHA-256 that is 255 * 32 = 8160 bytes, so
  // this is one too many.
  Bytes too_long(8161);
  len = too_long.size();
  EXPECT_EQ(EVP_PKEY_derive(expand, too_long.data(), &len), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, HKDF_R_OUTPUT_TOO_LARGE));
  // An empty key counts as none.
  ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(expand, tc.prk.data(), 0), 1);
  EXPECT_EQ(derive(expand, 42), Bytes());
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_NO_KEY_SET));
  EVP_PKEY_CTX_free(expand);

  EVP_PKEY_CTX* no_md = hkdf_ctx();
  // With a key in place, the digest is the only thing missing. Even the length query fails without
  // one.
  ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(no_md, tc.ikm.data(), tc.ikm.size()), 1);
  len = 0;
  EXPECT_EQ(EVP_PKEY_derive(no_md, nullptr, &len), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_MISSING_PARAMETERS));
  EVP_PKEY_CTX_free(no_md);
}

using tessil_test::hkdf_digest_named;

TEST_F(HkdfKeyMethod, Rfc5869AndWycheproof) {
  size_t count = 0;
  for (const auto& c : tessil_test::hkdf_rsp_cases("KDF/rfc-5869-HKDF-SHA256.txt")) {
    const Bytes prk = from_hex(c.prk);
    // 0 extracts and expands, 1 only extracts and 2 only expands. Mode 2 therefore takes the PRK
    // as its key, and mode 1 asks for exactly the digest size and is compared with the PRK.
    for (int mode : {0, 1, 2}) {
      EVP_PKEY_CTX* ctx = hkdf_ctx_with(mode, c.md, mode == 2 ? prk : c.ikm, c.salt, c.info);
      EXPECT_EQ(to_hex(derive(ctx, mode == 1 ? EVP_MD_size(c.md) : c.size)),
                mode == 1 ? c.prk : c.okm)
          << c.where << " mode " << mode;
      EVP_PKEY_CTX_free(ctx);
    }
    count++;
  }
  // Guards against a vector file that yields no cases, with which the loop would pass without
  // testing anything.
  EXPECT_EQ(count, 3u);

  for (const auto& c : tessil_test::hkdf_wycheproof_cases()) {
    if (c.ikm.empty()) continue;  // an empty key counts as no key here
    EVP_PKEY_CTX* ctx = hkdf_ctx_with(0, c.md, c.ikm, c.salt, c.info);
    const Bytes okm = derive(ctx, c.size);
    if (c.valid) {
      EXPECT_EQ(to_hex(okm), c.okm) << c.where;
    } else {
      // An invalid vector must make the derivation fail, which derive() reports as an empty
      // result.
      EXPECT_TRUE(okm.empty()) << c.where;
    }
    EVP_PKEY_CTX_free(ctx);
  }
}

// Parameters set through the text controls, against `openssl kdf` with the same options.
TEST_F(HkdfKeyMethod, AgreesWithOpensslKdf) {
  // A fixed seed makes each run use the same inputs, so a mismatch can be reproduced.
  std::mt19937_64 rng(969);
  std::vector<tessil_test::Argv> commands;
  std::vector<std::string> ours;
  static constexpr const char* kModes[] = {"EXTRACT_AND_EXPAND", "EXTRACT_ONLY", "EXPAND_ONLY"};
  for (const char* md : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    for (int mode = 0; mode < 3; mode++) {
      // The key gets 1 to 80 bytes because an empty one counts as no key; salt and info may be
      // empty, with up to 69 and 49 bytes.
      const std::string key = to_hex(tessil_test::random_bytes(rng, 1 + rng() % 80)),
                        salt = to_hex(tessil_test::random_bytes(rng, rng() % 70)),
                        info = to_hex(tessil_test::random_bytes(rng, rng() % 50));
      // Extracting has one possible length, the digest size; the other modes take a random one
      // from 1 to 200.
      const size_t len = mode == 1 ? EVP_MD_size(hkdf_digest_named(md)) : 1 + rng() % 200;
      EVP_PKEY_CTX* ctx = hkdf_ctx();
      for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
               {"mode", kModes[mode]}, {"md", md}, {"hexkey", key}, {"hexsalt", salt},
               {"hexinfo", info}}) {
        EXPECT_EQ(hkdf_meth()->ctrl_str(ctx, name, value.c_str()), 1) << name;
      }
      ours.push_back(to_hex(derive(ctx, len)));
      EVP_PKEY_CTX_free(ctx);
      tessil_test::Argv kdf = {"openssl", "kdf", "-keylen", std::to_string(len), "-kdfopt", std::string("digest:") + md,
                               "-kdfopt", std::string("mode:") + kModes[mode], "-kdfopt", "hexkey:" + key};
      // Empty salt and info are left off the command line, while our side sets them to empty
      // strings; both must mean the same.
      if (!salt.empty()) kdf.insert(kdf.end(), {"-kdfopt", "hexsalt:" + salt});
      if (!info.empty()) kdf.insert(kdf.end(), {"-kdfopt", "hexinfo:" + info});
      kdf.push_back("HKDF");
      // `commands` and `ours` grow in step, one entry per digest and mode, so the comparison after
      // the loops can match them by position.
      commands.push_back(std::move(kdf));
    }
  }
  tessil_test::expect_hex_outputs(commands, ours);
}

}  // namespace
