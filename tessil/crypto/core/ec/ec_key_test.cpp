// Elliptic-curve keys: the life cycle with its reference count and key methods, the setters'
// refusals, the plain and the strict key checks, key generation, and the CAVP public-key and
// key-pair rows, on every built-in group whose method is in place.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/engine/engine.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil_test {
namespace {

using tessil::EC_KEY;
using tessil::EC_KEY_METHOD;


// Exercises key objects through their public functions, and reaches into the raw fields where a
// bad state cannot be made otherwise. The tests go from creation and reference counting through
// setter refusals and the two key checks to generation, and end with published CAVP rows read from
// disk. Most of them repeat the same steps for each built-in group and name the group in the
// trace. Expected failures are matched against the error queue right after the call that causes
// them, so the order of calls and expectations matters.
class EcKeyTest : public CleanErrorQueue {};

// A key method whose init answers as told and whose finish counts.
int g_init_result = 1;
// The counter and the init answer are globals because the callbacks are bare function pointers
// that receive nothing but the key; the test sets both before it relies on them.
int g_finished = 0;
int counting_init(EC_KEY*) { return g_init_result; }
void counting_finish(EC_KEY*) { g_finished++; }

TEST_F(EcKeyTest, LifeCycleReferencesAndMethods) {
  const EC_GROUP* group = tessil::EC_group_secp256k1();
  EcKey key(tessil::EC_KEY_new());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->conv_form, tessil::POINT_CONVERSION_UNCOMPRESSED);
  EXPECT_EQ(key->references, 1u);
  EXPECT_EQ(key->eckey_method, tessil::EC_KEY_get_default_method());
  EXPECT_EQ(tessil::EC_KEY_Tessil(), tessil::EC_KEY_get_default_method());
  const EC_KEY_METHOD* def = tessil::EC_KEY_Tessil();
  // The default table has no callbacks and no flags, so a key made with it runs neither init nor
  // finish and is not opaque.
  EXPECT_TRUE(def->init == nullptr && def->finish == nullptr && def->sign == nullptr &&
              def->sign_sig == nullptr && def->flags == 0);
  EXPECT_EQ(tessil::EC_KEY_get0_group(key.get()), nullptr);
  EXPECT_EQ(tessil::EC_KEY_get0_public_key(key.get()), nullptr);
  EXPECT_EQ(tessil::EC_KEY_get0_private_key(key.get()), nullptr);
  EXPECT_EQ(tessil::EC_KEY_get_enc_flags(key.get()), 0u);
  EXPECT_EQ(tessil::EC_KEY_is_opaque(key.get()), 0);
  tessil::EC_KEY_free(nullptr);

  // A key freed while another reference is held stays usable through that reference.
  ASSERT_EQ(tessil::EC_KEY_set_group(key.get(), group), 1);
  ASSERT_EQ(tessil::EC_KEY_generate_key(key.get()), 1);
  // The count goes from 1 to 2 and back to 1, so the EcKey holder still owns one reference and the
  // key must pass its check afterwards.
  EXPECT_EQ(tessil::EC_KEY_up_ref(key.get()), 1);
  tessil::EC_KEY_free(key.get());
  EXPECT_EQ(tessil::EC_KEY_check_key(key.get()), 1);

  // Methods come from the engine when it has one; init may refuse the key; finish runs once.
  tessil::ENGINE no_method = {nullptr, nullptr};
  EcKey plain(tessil::EC_KEY_new_method(&no_method));
  EXPECT_EQ(plain->eckey_method, tessil::EC_KEY_get_default_method());
  // The fields are init, finish, sign, sign_sig and flags, in that order. The table is a local
  // that the key only points to, so the hooked key is freed before the test returns.
  EC_KEY_METHOD method = {counting_init, counting_finish, nullptr, nullptr, 0};
  tessil::ENGINE engine = {nullptr, &method};
  g_init_result = 0;
  // With init answering 0, creation releases the half-built key itself and returns null, so there
  // is nothing to free here.
  EXPECT_EQ(tessil::EC_KEY_new_method(&engine), nullptr);
  g_init_result = 1;
  g_finished = 0;
  EC_KEY* hooked = tessil::EC_KEY_new_method(&engine);
  ASSERT_NE(hooked, nullptr);
  EXPECT_EQ(hooked->eckey_method, &method);
  // Two references now exist: the first free must leave finish uncalled, and the second must call
  // it exactly once.
  tessil::EC_KEY_up_ref(hooked);
  tessil::EC_KEY_free(hooked);
  EXPECT_EQ(g_finished, 0);
  tessil::EC_KEY_free(hooked);
  EXPECT_EQ(g_finished, 1);
  EXPECT_TRUE(ErrorsAre({}));
}

TEST_F(EcKeyTest, SetterRefusals) {
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    const EC_GROUP* other = other_group(bg);
    const tessil::BIGNUM* n = tessil::EC_GROUP_get0_order(group);
    Num one = num(1), zero = num(0);
    // n - 1 is the largest private scalar allowed, so it tests the upper edge from inside, while n
    // below tests it from outside.
    Num n_minus_1(tessil::BN_dup(n));
    tessil::BN_sub_word(n_minus_1.get(), 1);

    EcKey key(tessil::EC_KEY_new());
    // Without a group there is no order to check a scalar against and no curve for a point, so
    // both setters must refuse before they store anything.
    EXPECT_EQ(tessil::EC_KEY_set_private_key(key.get(), one.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_MISSING_PARAMETERS});
    EXPECT_EQ(tessil::EC_KEY_set_public_key(key.get(), tessil::EC_GROUP_get0_generator(group)), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_MISSING_PARAMETERS});

    // The group is set once; the same curve again is no change, another is refused.
    ASSERT_EQ(tessil::EC_KEY_set_group(key.get(), group), 1);
    EXPECT_EQ(tessil::EC_KEY_set_group(key.get(), group), 1);
    EXPECT_EQ(tessil::EC_KEY_set_group(key.get(), other), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_GROUP_MISMATCH});
    EXPECT_EQ(tessil::EC_KEY_get0_group(key.get()), group);

    // Private scalars in [1, n - 1]; a refused one leaves the previous scalar.
    ASSERT_EQ(tessil::EC_KEY_set_private_key(key.get(), n_minus_1.get()), 1);
    EXPECT_EQ(tessil::BN_cmp(tessil::EC_KEY_get0_private_key(key.get()), n_minus_1.get()), 0);
    // Zero converts to a scalar without complaint and is refused by the separate zero test, so
    // only one error appears.
    EXPECT_EQ(tessil::EC_KEY_set_private_key(key.get(), zero.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_INVALID_PRIVATE_KEY});
    // n already fails in the conversion, which reports EC_R_INVALID_SCALAR, and the setter then
    // adds its own reason, so two errors are expected in that order.
    EXPECT_EQ(tessil::EC_KEY_set_private_key(key.get(), n), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_INVALID_SCALAR}, {kLibEc, tessil::EC_R_INVALID_PRIVATE_KEY});
    EXPECT_EQ(tessil::BN_cmp(tessil::EC_KEY_get0_private_key(key.get()), n_minus_1.get()), 0);
    EXPECT_EQ(tessil::EC_KEY_get0_public_key(key.get()), nullptr);  // untouched

    // Public points: a copy of one of the group; another group's is refused; null clears.
    const tessil::EC_POINT* g = tessil::EC_GROUP_get0_generator(group);
    ASSERT_EQ(tessil::EC_KEY_set_public_key(key.get(), g), 1);
    // The pointers must differ because the key owns and later frees its point, while the generator
    // belongs to the static group.
    EXPECT_NE(tessil::EC_KEY_get0_public_key(key.get()), g);
    EXPECT_EQ(tessil::EC_POINT_cmp(group, tessil::EC_KEY_get0_public_key(key.get()), g, nullptr),
              0);
    EXPECT_EQ(tessil::EC_KEY_set_public_key(key.get(), tessil::EC_GROUP_get0_generator(other)),
              0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_GROUP_MISMATCH});
    // The group is compared before the old point is released, so a refused point leaves the
    // earlier public key in place.
    EXPECT_NE(tessil::EC_KEY_get0_public_key(key.get()), nullptr);
    // Clearing through null returns 0 like a failure but reports no error, which the empty queue
    // at the end of the loop confirms.
    EXPECT_EQ(tessil::EC_KEY_set_public_key(key.get(), nullptr), 0);
    EXPECT_EQ(tessil::EC_KEY_get0_public_key(key.get()), nullptr);
    EXPECT_TRUE(ErrorsAre({}));
  }
}

TEST_F(EcKeyTest, KeyChecks) {
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    // Two neighbouring scalars: the key is built from 12345, and 12346 serves later as the private
    // half that does not match.
    Num d = num(12345), other_d = num(12346);
    EcKey key = key_from_private(group, d.get());
    EXPECT_EQ(tessil::EC_KEY_check_key(key.get()), 1);
    EXPECT_EQ(tessil::EC_KEY_check_fips(key.get()), 1);

    EXPECT_EQ(tessil::EC_KEY_check_key(nullptr), 0);
    EXPECT_ERRORS({kLibEc, tessil::ERR_R_PASSED_NULL_PARAMETER});
    // This key has a group but no public point, which the check reports with the same reason as a
    // null key.
    EcKey empty(tessil::EC_KEY_new());
    tessil::EC_KEY_set_group(empty.get(), group);
    EXPECT_EQ(tessil::EC_KEY_check_key(empty.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::ERR_R_PASSED_NULL_PARAMETER});

    // A public point alone, in Jacobian form with Z not 1: the strict check does not need it
    // affine.
    Point doubled = new_point(group);
    // Doubling the generator through the method table gives 2G without bringing it back to affine
    // form.
    group->meth->dbl(group, &doubled->raw, &group->generator.raw);
    // The strict check would take its affine branch if Z were one, so the test stops here rather
    // than pass without covering the other branch.
    ASSERT_FALSE(tessil::ec_felem_equal(group, &doubled->raw.Z, tessil::ec_felem_one(group)));
    EcKey pub_only(tessil::EC_KEY_new());
    tessil::EC_KEY_set_group(pub_only.get(), group);
    tessil::EC_KEY_set_public_key(pub_only.get(), doubled.get());
    EXPECT_EQ(tessil::EC_KEY_check_key(pub_only.get()), 1);
    EXPECT_EQ(tessil::EC_KEY_check_fips(pub_only.get()), 1);

    // Infinity, a point off the curve, a private scalar that does not match.
    Point inf = new_point(group);
    // The setter accepts infinity, since it belongs to the group; refusing it is left to the key
    // check.
    tessil::EC_KEY_set_public_key(pub_only.get(), inf.get());
    EXPECT_EQ(tessil::EC_KEY_check_key(pub_only.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_POINT_AT_INFINITY});
    Point off = new_point(group);
    // The point setters refuse coordinates off the curve, so the bad point is made by hand: G with
    // one added to Y, which no longer satisfies the equation.
    off->raw = group->generator.raw;
    tessil::ec_felem_add(group, &off->raw.Y, &off->raw.Y, tessil::ec_felem_one(group));
    // The value is written straight into the point the key already owns, the one left from the
    // infinity case, so no setter gets a chance to refuse it.
    tessil::ec_GFp_simple_point_copy(&pub_only->pub_key->raw, &off->raw);
    EXPECT_EQ(tessil::EC_KEY_check_key(pub_only.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_POINT_IS_NOT_ON_CURVE});
    // Setting a private scalar does not update the public point, so the key now pairs 12346 with
    // 12345 G and the recomputed multiple differs.
    ASSERT_EQ(tessil::EC_KEY_set_private_key(key.get(), other_d.get()), 1);
    EXPECT_EQ(tessil::EC_KEY_check_key(key.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_INVALID_PRIVATE_KEY});
  }
}

TEST_F(EcKeyTest, Generation) {
  EcKey no_group(tessil::EC_KEY_new());
  EXPECT_EQ(tessil::EC_KEY_generate_key(no_group.get()), 0);
  EXPECT_ERRORS({kLibEc, tessil::ERR_R_PASSED_NULL_PARAMETER});
  // Generation fails first, so the strict check does not run and a single error is expected. The
  // clean-up that follows works on a key whose point and scalar are both null.
  EXPECT_EQ(tessil::EC_KEY_generate_key_fips(no_group.get()), 0);
  EXPECT_ERRORS({kLibEc, tessil::ERR_R_PASSED_NULL_PARAMETER});

  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    EcKey a(tessil::EC_KEY_new()), b(tessil::EC_KEY_new());
    tessil::EC_KEY_set_group(a.get(), group);
    tessil::EC_KEY_set_group(b.get(), group);
    ASSERT_EQ(tessil::EC_KEY_generate_key(a.get()), 1);
    ASSERT_EQ(tessil::EC_KEY_generate_key_fips(b.get()), 1);
    for (const EC_KEY* key : {a.get(), b.get()}) {
      EXPECT_EQ(tessil::EC_KEY_check_key(key), 1);
      const tessil::BIGNUM* d = tessil::EC_KEY_get0_private_key(key);
      EXPECT_FALSE(tessil::BN_is_zero(d));
      // Together with the zero test this bounds the scalar to [1, n - 1].
      EXPECT_LT(tessil::BN_cmp(d, tessil::EC_GROUP_get0_order(group)), 0);
    }
    // Both keys draw from the same range of about 2^224 values or more, so equal scalars would
    // point to a broken random source and not to chance.
    EXPECT_NE(tessil::BN_cmp(tessil::EC_KEY_get0_private_key(a.get()),
                             tessil::EC_KEY_get0_private_key(b.get())),
              0);
    // Generating again replaces the pair.
    Num old(tessil::BN_dup(tessil::EC_KEY_get0_private_key(a.get())));
    ASSERT_EQ(tessil::EC_KEY_generate_key(a.get()), 1);
    EXPECT_NE(tessil::BN_cmp(old.get(), tessil::EC_KEY_get0_private_key(a.get())), 0);
    EXPECT_EQ(tessil::EC_KEY_check_key(a.get()), 1);

    // An opaque key fails the strict check: the fips generation drops every key pair, the old
    // one included.
    EC_KEY_METHOD opaque = {nullptr, nullptr, nullptr, nullptr, tessil::ECDSA_FLAG_OPAQUE};
    tessil::ENGINE engine = {nullptr, &opaque};
    EcKey held(tessil::EC_KEY_new_method(&engine));
    tessil::EC_KEY_set_group(held.get(), group);
    // Plain generation does not look at the opaque flag, so it succeeds and gives the key a pair
    // that the strict generation can then be seen to drop.
    ASSERT_EQ(tessil::EC_KEY_generate_key(held.get()), 1);
    EXPECT_EQ(tessil::EC_KEY_is_opaque(held.get()), 1);
    EXPECT_EQ(tessil::EC_KEY_check_fips(held.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_PUBLIC_KEY_VALIDATION_FAILED});
    EXPECT_EQ(tessil::EC_KEY_generate_key_fips(held.get()), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_PUBLIC_KEY_VALIDATION_FAILED});
    EXPECT_EQ(tessil::EC_KEY_get0_public_key(held.get()), nullptr);
    EXPECT_EQ(tessil::EC_KEY_get0_private_key(held.get()), nullptr);
  }
}

// The records of a CAVP file by curve section ("[P-384]"); sub-sections such as the key-pair
// file's method line keep the curve they sit under.
std::vector<std::pair<std::string, RspRecord>> cavp_by_curve(const std::string& relative) {
  std::vector<std::pair<std::string, RspRecord>> out;
  std::string curve;
  std::ifstream in(crypto_vectors_dir() + "/" + relative);
  EXPECT_TRUE(in.good()) << "cannot read " << relative;
  std::string line;
  RspRecord current;
  auto flush = [&] {
    // Empty records are skipped, so several blank or comment lines in a row add nothing.
    if (!current.empty()) out.emplace_back(curve, current);
    current.clear();
  };
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') {
      flush();
      continue;
    }
    if (line[0] == '[') {
      // The record is closed before the curve changes, so it is filed under the heading it was
      // read under.
      flush();
      // For "[P-384]" the third character is the dash, and dropping the two brackets leaves
      // "P-384". A heading without a dash there leaves the curve as it was.
      if (line.size() > 3 && line[2] == '-') curve = line.substr(1, line.size() - 2);
      continue;
    }
    const auto eq = line.find(" = ");
    // In "Qx = 0a" the separator starts at index 2, so the name is "Qx" and the value starts at
    // index 5. A name repeated within one record keeps its last value.
    if (eq != std::string::npos) current[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // The last record may end with the file and no blank line, so it is closed here.
  flush();
  return out;
}

TEST_F(EcKeyTest, CavpPublicKeysAndKeyPairs) {
  for (const auto& bg : builtin_groups()) {
    const EC_GROUP* group = bg.get();
    // The rows seen are counted so that the end of the loop can tell passing from having compared
    // nothing.
    int pkv = 0, pairs = 0;
    for (const auto& [curve, r] : cavp_by_curve("asymmetric/ECDSA/FIPS_186-3/PKV.rsp")) {
      if (curve != bg.name) continue;
      SCOPED_TRACE(curve + " Qx " + r.at("Qx"));
      Point q = new_point(group);
      Num x = hex_num(r.at("Qx")), y = hex_num(r.at("Qy"));
      EcKey key(tessil::EC_KEY_new());
      tessil::EC_KEY_set_group(key.get(), group);
      // A bad row may be refused at any of the three steps; coordinates off the curve or out of
      // range already stop at the first. Only the combined verdict is compared with the file.
      const bool ok =
          tessil::EC_POINT_set_affine_coordinates_GFp(group, q.get(), x.get(), y.get(), nullptr) &&
          tessil::EC_KEY_set_public_key(key.get(), q.get()) &&
          tessil::EC_KEY_check_fips(key.get());
      // Rows meant to fail leave errors behind, and these must not carry over into later rows or
      // tests.
      tessil::ERR_clear_error();
      // Only the first letter of the result is compared, so any text after it does not matter.
      EXPECT_EQ(ok, r.at("Result")[0] == 'P');
      pkv++;
    }
    for (const auto& [curve, r] : cavp_by_curve("asymmetric/ECDSA/FIPS_186-3/KeyPair.rsp")) {
      // A record without d holds no key pair and is passed over.
      if (curve != bg.name || r.count("d") == 0) continue;
      Num d = hex_num(r.at("d"));
      EcKey key = key_from_private(group, d.get());
      Num x(tessil::BN_new()), y(tessil::BN_new());
      ASSERT_EQ(tessil::EC_POINT_get_affine_coordinates_GFp(
                    group, tessil::EC_KEY_get0_public_key(key.get()), x.get(), y.get(), nullptr),
                1);
      // The public point was derived from d alone, so matching Qx and Qy tests the base-point
      // multiplication against the published values.
      EXPECT_EQ(tessil::BN_cmp(x.get(), hex_num(r.at("Qx")).get()), 0);
      EXPECT_EQ(tessil::BN_cmp(y.get(), hex_num(r.at("Qy")).get()), 0);
      EXPECT_EQ(tessil::EC_KEY_check_fips(key.get()), 1);
      pairs++;
    }
    // secp256k1 has no CAVP rows.
    if (bg.name[0] == 'P') {
      EXPECT_GT(pkv, 0) << bg.name;
      EXPECT_GT(pairs, 0) << bg.name;
    }
  }
}

}  // namespace
}  // namespace tessil_test
