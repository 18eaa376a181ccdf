// The random generators of the private context: SEED-SRC, the library's random bytes, at the
// root, and CTR-DRBG, the library's CTR-DRBG seeded from its parent (the seed source, or the
// primary DRBG for the engine's per-thread public and private ones). A DRBG reseeds when asked
// for prediction resistance, after its reseed interval (requests or seconds), and after a fork
// or snapshot restore.

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <new>

#include "tls_crypto_provider/ossl_common.hpp"

namespace tls_crypto_provider::ossl {

namespace {

using suite::Reason;

// In bits. It is the highest strength either generator accepts, the strength both report, and the
// entropy a DRBG asks of its parent: 256 bits, which give_seed turns into 32 bytes.
constexpr unsigned kStrength = 256;

// A seed for a child: at least min_len bytes and enough for the entropy asked, in secure memory
// the engine frees, filled by fill (false: nothing is handed out).
template <typename Fill>
size_t give_seed(const ProviderContext* prov, unsigned char** buffer, int entropy, size_t min_len, size_t max_len,
                 Fill fill) {
  // The entropy is in bits and rounds up to whole bytes: 256 gives (256 + 7) / 8 = 32, and 1 gives
  // 1. A negative entropy counts as 0, so min_len alone decides. With entropy 256 and min_len 48
  // the seed is 48 bytes; with min_len 16 it is 32.
  const size_t len = std::max(min_len, static_cast<size_t>(std::max(entropy, 0) + 7) / 8);
  // The seed is never shortened to fit. Entropy 256 with max_len 16 needs 32 bytes and is refused,
  // because a shorter seed would carry less entropy than the caller counts on.
  if (len > max_len || entropy > static_cast<int>(kStrength)) {
    raise(prov, Reason::InvalidArgument, "seed length not available");
    return 0;
  }
  // Memory from the secure allocator has to go back through the matching secure free, here on
  // failure and in seed_clear_seed on success.
  auto* buf = static_cast<unsigned char*>(OPENSSL_secure_malloc(len));
  if (buf == nullptr) return 0;
  // *buffer is written only after fill succeeds, so a caller that gets 0 back has nothing to
  // release.
  if (!fill(buf, len)) {
    OPENSSL_secure_clear_free(buf, len);
    return 0;
  }
  *buffer = buf;
  // Ownership passes to the caller, who hands the buffer back through the clear-seed function with
  // this same length, since that length decides how much is wiped.
  return len;
}

// What both generators report: their state, strength and largest request.
int put_generator_params(int state, OSSL_PARAM params[]) {
  // Locate gives null for a parameter the caller did not ask for, and that one is skipped. Only a
  // requested value that cannot be stored makes the call fail.
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
  if (p != nullptr && OSSL_PARAM_set_int(p, state) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
  if (p != nullptr && OSSL_PARAM_set_uint(p, kStrength) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::kDrbgMaxRequest) != 1) return 0;
  return 1;
}

// ---- SEED-SRC ----

struct SeedCtx {
  const ProviderContext* prov;
  // Moved by seed_instantiate and seed_uninstantiate alone. It gates seed_generate and is what the
  // state parameter reports.
  int state = EVP_RAND_STATE_UNINITIALISED;
};

// This is the root of the seeding chain, so a parent is refused rather than ignored. A failed
// allocation comes back as null.
void* seed_newctx(void* provctx, void* parent, const OSSL_DISPATCH*) {
  const ProviderContext* prov = provider_of(provctx);
  if (parent != nullptr) {
    raise(prov, Reason::InvalidArgument, "a seed source has no parent");
    return nullptr;
  }
  note_context(Counted::SeedSrc);
  return new (std::nothrow) SeedCtx{prov};
}

void seed_freectx(void* vctx) { delete static_cast<SeedCtx*>(vctx); }

// No seed is drawn here, because the random bytes come from the library at each request.
// Instantiating checks the strength and opens the gate for seed_generate; the personalisation
// string and parameters are not read.
int seed_instantiate(void* vctx, unsigned strength, int, const unsigned char*, size_t, const OSSL_PARAM[]) {
  auto* ctx = static_cast<SeedCtx*>(vctx);
  if (strength > kStrength) {
    raise(ctx->prov, Reason::InvalidArgument, "strength not available");
    return 0;
  }
  ctx->state = EVP_RAND_STATE_READY;
  return 1;
}

int seed_uninstantiate(void* vctx) {
  static_cast<SeedCtx*>(vctx)->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

int seed_generate(void* vctx, unsigned char* out, size_t outlen, unsigned strength, int, const unsigned char*,
                  size_t) {
  auto* ctx = static_cast<SeedCtx*>(vctx);
  if (ctx->state != EVP_RAND_STATE_READY || strength > kStrength) {
    raise(ctx->prov, Reason::InvalidArgument, "seed source not ready for that strength");
    return 0;
  }
  suite::random_bytes({out, outlen});
  return 1;
}

// The source keeps no generator state of its own between requests, so there is nothing to refresh
// and success is the full answer.
int seed_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) { return 1; }

// A child DRBG reaches this through fetch_seed. Length checks, allocation and cleanup are left to
// give_seed; the lambda only fills the buffer and cannot report failure.
size_t seed_get_seed(void* vctx, unsigned char** buffer, int entropy, size_t min_len, size_t max_len, int,
                     const unsigned char*, size_t) {
  return give_seed(static_cast<SeedCtx*>(vctx)->prov, buffer, entropy, min_len, max_len,
                   [](unsigned char* buf, size_t len) {
                     suite::random_bytes({buf, len});
                     return true;
                   });
}

// Serves both generators, since the seeds of both come from give_seed and so from the same
// allocator. The length must be the one returned with the buffer.
void seed_clear_seed(void*, unsigned char* buffer, size_t len) { OPENSSL_secure_clear_free(buffer, len); }

// The library's random bytes need no lock.
int no_locking(void*) { return 1; }
// Returns 1 because fetch_seed treats any other answer from a parent's lock as a failure and gives
// up on the seed.
int no_lock(void*) { return 1; }
void no_unlock(void*) {}

int seed_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  return put_generator_params(static_cast<SeedCtx*>(vctx)->state, params);
}

// Descriptors only: the null data pointers mean that name and type count here. Keep the list in
// step with put_generator_params, which fills the values.
const OSSL_PARAM kSeedGettable[] = {
    OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
    OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
    OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM* seed_gettable_ctx_params(void*, void*) { return kSeedGettable; }

const OSSL_DISPATCH kSeedFunctions[] = {
    entry(OSSL_FUNC_RAND_NEWCTX, seed_newctx),
    entry(OSSL_FUNC_RAND_FREECTX, seed_freectx),
    entry(OSSL_FUNC_RAND_INSTANTIATE, seed_instantiate),
    entry(OSSL_FUNC_RAND_UNINSTANTIATE, seed_uninstantiate),
    entry(OSSL_FUNC_RAND_GENERATE, seed_generate),
    entry(OSSL_FUNC_RAND_RESEED, seed_reseed),
    entry(OSSL_FUNC_RAND_GET_SEED, seed_get_seed),
    entry(OSSL_FUNC_RAND_CLEAR_SEED, seed_clear_seed),
    entry(OSSL_FUNC_RAND_ENABLE_LOCKING, no_locking),
    entry(OSSL_FUNC_RAND_LOCK, no_lock),
    entry(OSSL_FUNC_RAND_UNLOCK, no_unlock),
    entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, seed_get_ctx_params),
    entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, seed_gettable_ctx_params),
    kEnd,
};

// ---- CTR-DRBG ----

struct Parent {
  // Null means no parent, and fetch_seed then draws from the library's random bytes. The pointer
  // is borrowed: drbg_freectx does not release the parent, which has to outlive this context.
  void* ctx = nullptr;
  // Each function stays null when the parent's dispatch table does not offer it, so each is tested
  // before it is called.
  OSSL_FUNC_rand_get_seed_fn* get_seed = nullptr;
  OSSL_FUNC_rand_clear_seed_fn* clear_seed = nullptr;
  OSSL_FUNC_rand_generate_fn* generate = nullptr;
  OSSL_FUNC_rand_enable_locking_fn* enable_locking = nullptr;
  OSSL_FUNC_rand_lock_fn* lock = nullptr;
  OSSL_FUNC_rand_unlock_fn* unlock = nullptr;
};

// The state of one DRBG. Its methods do not lock it themselves; whoever shares it between threads
// brackets the calls with drbg_lock and drbg_unlock.
struct DrbgCtx {
  explicit DrbgCtx(const ProviderContext* p) : prov(p) {}
  const ProviderContext* prov;
  Parent parent;
  suite::CtrDrbg drbg;
  int state = EVP_RAND_STATE_UNINITIALISED;
  std::unique_ptr<std::mutex> mutex;  // once locking is enabled
  // 65536 generate calls by default; 0 turns the limit off. A call counts once however many bytes
  // it asks for.
  unsigned reseed_requests = 1u << 16;
  // In seconds; 0, the default, turns the time limit off.
  time_t reseed_interval = 0;
  unsigned requests_since_seed = 0;
  time_t seeded_at = 0;
  // Counts each successful seeding, the first instantiation included, and is reported as the
  // reseed counter. Uninstantiating does not set it back.
  unsigned seedings = 0;
};

using Seed = std::array<uint8_t, suite::kDrbgSeedLen>;

// Full-entropy seed material from the parent (locked while it is asked), or from the library's
// random bytes when there is none.
bool fetch_seed(DrbgCtx* ctx, Seed& seed, bool prediction_resistance) {
  // Without a parent context the seed comes straight from the library. A parent that exists but
  // fails never falls back to this path: the failure is reported instead, so a broken chain does
  // not go unnoticed.
  const Parent& p = ctx->parent;
  if (p.ctx == nullptr) {
    suite::random_bytes(seed);
    return true;
  }
  // The lock covers the request, the copy and the release of the parent's buffer. From here on the
  // code must reach the unlock below, so do not add an early return in between.
  if (p.lock != nullptr && p.lock(p.ctx) != 1) return false;
  bool ok = false;
  if (p.get_seed != nullptr) {
    unsigned char* buf = nullptr;
    // Minimum and maximum are both the seed size, so the parent must give exactly that many bytes.
    // Passing on prediction resistance makes a DRBG parent reseed itself first, and so on up to
    // the root.
    const size_t n = p.get_seed(p.ctx, &buf, static_cast<int>(kStrength), seed.size(), seed.size(),
                                prediction_resistance ? 1 : 0, nullptr, 0);
    // A length other than the seed size is a failure, which also keeps the copy within the array.
    ok = n == seed.size() && buf != nullptr;
    if (ok) std::copy(buf, buf + n, seed.begin());
    // Runs for a refused seed as well, so that a buffer of the wrong length is still given back to
    // the parent.
    if (buf != nullptr && p.clear_seed != nullptr) p.clear_seed(p.ctx, buf, n);
  } else if (p.generate != nullptr) {
    // For a parent that offers no get_seed: its ordinary output at full strength is written
    // directly into the seed, and no buffer has to be released.
    ok = p.generate(p.ctx, seed.data(), seed.size(), kStrength, prediction_resistance ? 1 : 0, nullptr, 0) == 1;
  }
  if (p.unlock != nullptr) p.unlock(p.ctx);
  if (!ok) raise(ctx->prov, Reason::InternalFault, "the parent generator gave no seed");
  return ok;
}

void* drbg_newctx(void* provctx, void* parent, const OSSL_DISPATCH* calls) {
  note_context(Counted::CtrDrbg);
  auto* ctx = new (std::nothrow) DrbgCtx(provider_of(provctx));
  // A null context is returned as the failure; without a parent the context is complete as it is
  // and the table is not read.
  if (ctx == nullptr || parent == nullptr) return ctx;
  ctx->parent.ctx = parent;
  // The parent's dispatch table ends at function id 0. Ids that the DRBG does not use are passed
  // over.
  for (; calls != nullptr && calls->function_id != 0; ++calls) {
    switch (calls->function_id) {
      case OSSL_FUNC_RAND_GET_SEED: ctx->parent.get_seed = OSSL_FUNC_rand_get_seed(calls); break;
      case OSSL_FUNC_RAND_CLEAR_SEED: ctx->parent.clear_seed = OSSL_FUNC_rand_clear_seed(calls); break;
      case OSSL_FUNC_RAND_GENERATE: ctx->parent.generate = OSSL_FUNC_rand_generate(calls); break;
      case OSSL_FUNC_RAND_ENABLE_LOCKING: ctx->parent.enable_locking = OSSL_FUNC_rand_enable_locking(calls); break;
      case OSSL_FUNC_RAND_LOCK: ctx->parent.lock = OSSL_FUNC_rand_lock(calls); break;
      case OSSL_FUNC_RAND_UNLOCK: ctx->parent.unlock = OSSL_FUNC_rand_unlock(calls); break;
      default: break;
    }
  }
  return ctx;
}

void drbg_freectx(void* vctx) { delete static_cast<DrbgCtx*>(vctx); }

// Declared early because drbg_instantiate applies its parameters through it.
int drbg_set_ctx_params(void* vctx, const OSSL_PARAM params[]);

// Restarts both reseed limits together. It is called only after the DRBG has accepted a seed;
// calling it earlier would let a failed reseed count as done.
void note_seeded(DrbgCtx* ctx) {
  ctx->requests_since_seed = 0;
  ctx->seeded_at = std::time(nullptr);
  ++ctx->seedings;
}

int drbg_instantiate(void* vctx, unsigned strength, int prediction_resistance, const unsigned char* pstr,
                     size_t pstr_len, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  return guarded(ctx->prov, 0, [&] {
    // Parameters come first, so an unsupported cipher or derivation setting is refused before the
    // parent is asked for a seed.
    if (drbg_set_ctx_params(vctx, params) != 1) return 0;
    if (strength > kStrength) {
      raise(ctx->prov, Reason::InvalidArgument, "strength not available");
      return 0;
    }
    Seed seed;
    // When no seed arrives, the state stays as it was; only a seed that the DRBG itself rejects
    // leads to the error state.
    if (!fetch_seed(ctx, seed, prediction_resistance != 0)) return 0;
    auto ok = ctx->drbg.instantiate(seed, {pstr, pstr_len});
    // Wiped before the result is looked at, so that the seed is cleared from the stack on failure
    // as well as on success.
    OPENSSL_cleanse(seed.data(), seed.size());
    if (!ok) {
      raise(ctx->prov, ok.error());
      ctx->state = EVP_RAND_STATE_ERROR;
      return 0;
    }
    ctx->state = EVP_RAND_STATE_READY;
    note_seeded(ctx);
    return 1;
  });
}

int drbg_uninstantiate(void* vctx) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  ctx->drbg.uninstantiate();
  ctx->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

// Shared by drbg_reseed and the automatic reseed in generate_locked, and expects a READY context.
// Caller entropy longer than the seed wraps round: with a seed of n bytes, byte n is XORed into
// seed[0] again. Empty entropy leaves the parent's seed unchanged.
int reseed_now(DrbgCtx* ctx, bool prediction_resistance, suite::Bytes entropy, suite::Bytes additional) {
  Seed seed;
  // The counters are untouched when this fails, so a reseed that was due stays due and the next
  // generate call tries again.
  if (!fetch_seed(ctx, seed, prediction_resistance)) return 0;
  // Entropy the caller adds is folded into the fresh seed, never put in its place.
  for (size_t i = 0; i < entropy.size(); ++i) seed[i % seed.size()] ^= entropy[i];
  auto ok = ctx->drbg.reseed(seed, additional);
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!ok) {
    raise(ctx->prov, ok.error());
    // From here drbg_generate and drbg_reseed refuse to work; a new drbg_instantiate brings the
    // context back to READY.
    ctx->state = EVP_RAND_STATE_ERROR;
    return 0;
  }
  note_seeded(ctx);
  return 1;
}

int drbg_reseed(void* vctx, int prediction_resistance, const unsigned char* ent, size_t ent_len,
                const unsigned char* addin, size_t addin_len) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  if (ctx->state != EVP_RAND_STATE_READY) {
    raise(ctx->prov, Reason::InvalidArgument, "generator not instantiated");
    return 0;
  }
  return guarded(ctx->prov, 0,
                 [&] { return reseed_now(ctx, prediction_resistance != 0, {ent, ent_len}, {addin, addin_len}); });
}

// The common path of drbg_generate and drbg_get_seed. It takes no lock, despite the name: the
// caller already holds it, and the mutex is not recursive, so locking here would block the thread
// on itself.
int generate_locked(DrbgCtx* ctx, unsigned char* out, size_t outlen, unsigned strength, bool prediction_resistance,
                    suite::Bytes additional) {
  if (ctx->state != EVP_RAND_STATE_READY || strength > kStrength) {
    raise(ctx->prov, Reason::InvalidArgument, "generator not ready for that strength");
    return 0;
  }
  // The count is compared before it is raised. With reseed_requests at 2, the first two calls
  // after a seeding run on that seed; the third finds 2 >= 2 and reseeds first, after which the
  // count goes from 0 to 1.
  const bool due = prediction_resistance || ctx->drbg.stale() ||
                   (ctx->reseed_requests != 0 && ctx->requests_since_seed >= ctx->reseed_requests) ||
                   (ctx->reseed_interval > 0 && std::time(nullptr) - ctx->seeded_at >= ctx->reseed_interval);
  // A failed reseed ends the request, so no output is produced from a state that was due for
  // renewal.
  if (due && reseed_now(ctx, prediction_resistance, {}, {}) != 1) return 0;
  ++ctx->requests_since_seed;
  // Large requests are cut into pieces the DRBG accepts: if the limit were 100, 250 bytes would go
  // as 100, 100 and 50. The additional input is mixed in with the first piece only. A length of 0
  // skips the loop and succeeds.
  for (size_t done = 0; done < outlen;) {
    const size_t n = std::min(outlen - done, suite::kDrbgMaxRequest);
    auto ok = ctx->drbg.generate({out + done, n}, done == 0 ? additional : suite::Bytes{});
    if (!ok) {
      raise(ctx->prov, ok.error());
      // Earlier pieces may already be in out, so after a 0 the caller must not use the buffer.
      return 0;
    }
    done += n;
  }
  return 1;
}

int drbg_generate(void* vctx, unsigned char* out, size_t outlen, unsigned strength, int prediction_resistance,
                  const unsigned char* addin, size_t addin_len) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  return guarded(ctx->prov, 0, [&] {
    return generate_locked(ctx, out, outlen, strength, prediction_resistance != 0, {addin, addin_len});
  });
}

// As a parent: the seed of a child DRBG comes from this one's output (its caller holds the lock).
size_t drbg_get_seed(void* vctx, unsigned char** buffer, int entropy, size_t min_len, size_t max_len,
                     int prediction_resistance, const unsigned char* adin, size_t adin_len) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  // The output is generated at full strength whatever entropy was asked. If the generator fails,
  // the lambda yields false and give_seed wipes and frees the buffer.
  return give_seed(ctx->prov, buffer, entropy, min_len, max_len, [&](unsigned char* buf, size_t len) {
    return guarded(ctx->prov, 0, [&] {
             return generate_locked(ctx, buf, len, kStrength, prediction_resistance != 0, {adin, adin_len});
           }) == 1;
  });
}

// Goes up the chain, so that a parent shared by several children gets its mutex too; a seed source
// answers with no_locking. A repeated call keeps the existing mutex, which another thread may be
// holding. Enable locking before the context is shared, not between a lock and its unlock.
int drbg_enable_locking(void* vctx) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  return guarded(ctx->prov, 0, [&] {
    if (!ctx->mutex) ctx->mutex = std::make_unique<std::mutex>();
    if (ctx->parent.enable_locking != nullptr && ctx->parent.enable_locking(ctx->parent.ctx) != 1) return 0;
    return 1;
  });
}

int drbg_lock(void* vctx) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  // Without a mutex locking was never enabled, and the call succeeds without doing anything.
  if (ctx->mutex) ctx->mutex->lock();
  return 1;
}

void drbg_unlock(void* vctx) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  if (ctx->mutex) ctx->mutex->unlock();
}

int drbg_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  if (put_generator_params(ctx->state, params) != 1) return 0;
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DRBG_PARAM_RESEED_REQUESTS);
  if (p != nullptr && OSSL_PARAM_set_uint(p, ctx->reseed_requests) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL);
  if (p != nullptr && OSSL_PARAM_set_time_t(p, ctx->reseed_interval) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DRBG_PARAM_RESEED_COUNTER);
  if (p != nullptr && OSSL_PARAM_set_uint(p, ctx->seedings) != 1) return 0;
  return 1;
}

// Parameters are applied one after the other, so a failure can leave earlier ones set. The cipher
// and derivation settings are only checked, because the implementation is fixed; the two reseed
// limits are stored and take effect at the next generate call.
int drbg_set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<DrbgCtx*>(vctx);
  if (params == nullptr) return 1;
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_DRBG_PARAM_CIPHER)) {
    const char* name = nullptr;
    if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1 || OPENSSL_strcasecmp(name, "AES-256-CTR") != 0) {
      raise(ctx->prov, Reason::InvalidArgument, "the CTR-DRBG runs on AES-256-CTR only");
      return 0;
    }
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_DRBG_PARAM_USE_DF)) {
    int use_df = 0;
    // Only 0 passes. Without a derivation function the seed goes into the DRBG as it is, which is
    // why fetch_seed insists on its exact length.
    if (OSSL_PARAM_get_int(p, &use_df) != 1 || use_df != 0) {
      raise(ctx->prov, Reason::InvalidArgument, "the CTR-DRBG takes full-entropy seeds, without a derivation function");
      return 0;
    }
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_DRBG_PARAM_RESEED_REQUESTS);
      p != nullptr && OSSL_PARAM_get_uint(p, &ctx->reseed_requests) != 1) {
    return 0;
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL);
      p != nullptr && OSSL_PARAM_get_time_t(p, &ctx->reseed_interval) != 1) {
    return 0;
  }
  return 1;
}

const OSSL_PARAM kDrbgGettable[] = {
    OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
    OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
    OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
    OSSL_PARAM_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, nullptr),
    OSSL_PARAM_time_t(OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL, nullptr),
    OSSL_PARAM_uint(OSSL_DRBG_PARAM_RESEED_COUNTER, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM kDrbgSettable[] = {
    OSSL_PARAM_utf8_string(OSSL_DRBG_PARAM_CIPHER, nullptr, 0),
    OSSL_PARAM_utf8_string(OSSL_DRBG_PARAM_PROPERTIES, nullptr, 0),
    OSSL_PARAM_int(OSSL_DRBG_PARAM_USE_DF, nullptr),
    OSSL_PARAM_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, nullptr),
    OSSL_PARAM_time_t(OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM* drbg_gettable_ctx_params(void*, void*) { return kDrbgGettable; }
const OSSL_PARAM* drbg_settable_ctx_params(void*, void*) { return kDrbgSettable; }

// The lock entries matter to children as well: drbg_newctx of a child receives its parent's table
// and picks the seed, generate and lock functions from it.
const OSSL_DISPATCH kDrbgFunctions[] = {
    entry(OSSL_FUNC_RAND_NEWCTX, drbg_newctx),
    entry(OSSL_FUNC_RAND_FREECTX, drbg_freectx),
    entry(OSSL_FUNC_RAND_INSTANTIATE, drbg_instantiate),
    entry(OSSL_FUNC_RAND_UNINSTANTIATE, drbg_uninstantiate),
    entry(OSSL_FUNC_RAND_GENERATE, drbg_generate),
    entry(OSSL_FUNC_RAND_RESEED, drbg_reseed),
    entry(OSSL_FUNC_RAND_GET_SEED, drbg_get_seed),
    entry(OSSL_FUNC_RAND_CLEAR_SEED, seed_clear_seed),
    entry(OSSL_FUNC_RAND_ENABLE_LOCKING, drbg_enable_locking),
    entry(OSSL_FUNC_RAND_LOCK, drbg_lock),
    entry(OSSL_FUNC_RAND_UNLOCK, drbg_unlock),
    entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, drbg_get_ctx_params),
    entry(OSSL_FUNC_RAND_SET_CTX_PARAMS, drbg_set_ctx_params),
    entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, drbg_gettable_ctx_params),
    entry(OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS, drbg_settable_ctx_params),
    kEnd,
};

// The engine fetches by the names in the first column; the row of nulls ends the table.
const OSSL_ALGORITHM kAlgorithms[] = {
    {"CTR-DRBG", kProperties, kDrbgFunctions, "the CTR-DRBG on tessil"},
    {"SEED-SRC", kProperties, kSeedFunctions, "tessil's random bytes as a seed source"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* rand_algorithms() { return kAlgorithms; }

}  // namespace tls_crypto_provider::ossl
