// The provider itself: its init function, operation query, parameters and reason strings, the
// errors it raises, the fetch log, and the private library context of the process.

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "base/panic.hpp"
#include "tls_crypto_provider/ossl_common.hpp"
#include "tls_crypto_provider/ossl_keys.hpp"
#include "tls_crypto_provider/provider.hpp"

namespace tls_crypto_provider {

namespace ossl {

namespace {

// The core's error functions; the same in every library context the provider is loaded into.
struct CoreErrors {
  // Opens a new error record; raise does nothing without it.
  OSSL_FUNC_core_new_error_fn* new_error = nullptr;
  // Attaches the source location. Optional: raise skips this step when the core did not supply it.
  OSSL_FUNC_core_set_error_debug_fn* set_error_debug = nullptr;
  // Fills in reason and text. It takes a va_list, which is why set_error exists.
  OSSL_FUNC_core_vset_error_fn* vset_error = nullptr;
};
CoreErrors g_core_errors;
// Null until the first init has run; core_read then reports failure.
OSSL_FUNC_BIO_read_ex_fn* g_core_read = nullptr;
// The first init in the process fills the pointers above, and later loads leave them alone, so
// they can be read without a lock afterwards.
std::once_flag g_core_errors_once;

// The id of a group left out of the TLS-GROUP capability. 0 withholds nothing, since no row of
// kTlsGroups has that id.
std::atomic<uint16_t> g_withheld_group{0};

// Turns variadic arguments into the va_list the core expects. It does not test vset_error, so
// callers must, as raise does.
void set_error(const OSSL_CORE_HANDLE* handle, uint32_t reason, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  g_core_errors.vset_error(handle, reason, fmt, args);
  va_end(args);
}

struct CountedName {
  const char* operation;
  const char* algorithm;
};
// Indexed by Counted, so the rows must keep the enumerators' order. A surplus row does not
// compile, but a forgotten one does and leaves null names at the end.
constexpr std::array<CountedName, static_cast<size_t>(Counted::kCount)> kCountedNames{{
    {"digest", "SHA2-256"},
    {"digest", "SHA2-384"},
    {"digest", "SHA2-512"},
    {"digest", "SHA1"},
    {"mac", "HMAC"},
    {"kdf", "HKDF"},
    {"kdf", "TLS13-KDF"},
    {"kdf", "TLS1-PRF"},
    {"cipher", "AES-128-GCM"},
    {"cipher", "AES-256-GCM"},
    {"cipher", "ChaCha20-Poly1305"},
    {"rand", "CTR-DRBG"},
    {"rand", "SEED-SRC"},
}};
// One counter per row of kCountedNames, shared by all contexts in the process.
std::array<std::atomic<uint64_t>, static_cast<size_t>(Counted::kCount)> g_counts{};

// The numbers are the same Reason values that raise passes to the core, so OpenSSL can print a
// text for each. The zero entry ends the list.
const OSSL_ITEM kReasonStrings[] = {
    {static_cast<unsigned>(suite::Reason::InternalFault), const_cast<char*>("internal fault")},
    {static_cast<unsigned>(suite::Reason::EncryptError), const_cast<char*>("encrypt error")},
    {static_cast<unsigned>(suite::Reason::DecryptError), const_cast<char*>("decrypt error")},
    {static_cast<unsigned>(suite::Reason::OversizedRecord), const_cast<char*>("oversized record")},
    {static_cast<unsigned>(suite::Reason::OutputLength), const_cast<char*>("output length error")},
    {static_cast<unsigned>(suite::Reason::General), const_cast<char*>("general error")},
    {static_cast<unsigned>(suite::Reason::InvalidArgument), const_cast<char*>("invalid argument")},
    {static_cast<unsigned>(suite::Reason::InvalidKeyShare), const_cast<char*>("invalid key share")},
    {static_cast<unsigned>(suite::Reason::RandomFailure), const_cast<char*>("random failure")},
    {0, nullptr},
};

const OSSL_PARAM kGettableParams[] = {
    OSSL_PARAM_DEFN(OSSL_PROV_PARAM_NAME, OSSL_PARAM_UTF8_PTR, nullptr, 0),
    OSSL_PARAM_DEFN(OSSL_PROV_PARAM_VERSION, OSSL_PARAM_UTF8_PTR, nullptr, 0),
    OSSL_PARAM_DEFN(OSSL_PROV_PARAM_BUILDINFO, OSSL_PARAM_UTF8_PTR, nullptr, 0),
    OSSL_PARAM_DEFN(OSSL_PROV_PARAM_STATUS, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* gettable_params(void*) { return kGettableParams; }

// Fills in only what the caller asked for. The strings are literals, so the pointers handed out
// stay valid while this code is loaded.
int get_params(void*, OSSL_PARAM params[]) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, "tessil crypto provider") != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_VERSION);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, "1.0.0") != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_BUILDINFO);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, "tessil 1.0.0") != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS);
  // 1 tells OpenSSL that the provider is running.
  if (p != nullptr && OSSL_PARAM_set_uint(p, 1) != 1) return 0;
  return 1;
}

// Gives the core the algorithm table for an operation, or null when this provider does not offer
// it. Clearing no_store lets the core cache the answer.
const OSSL_ALGORITHM* query_operation(void* provctx, int operation_id, int* no_store) {
  *no_store = 0;
  // The module form stops here: it answers for key management and KEM only, and the rest has to
  // come from other providers.
  if (provider_of(provctx)->module) {
    switch (operation_id) {
      case OSSL_OP_KEYMGMT: return keymgmt_algorithms(true);
      case OSSL_OP_KEM: return kem_algorithms();
      default: return nullptr;
    }
  }
  switch (operation_id) {
    case OSSL_OP_KEYMGMT: return keymgmt_algorithms(false);
    case OSSL_OP_KEYEXCH: return keyexch_algorithms();
    case OSSL_OP_KEM: return kem_algorithms();
    case OSSL_OP_SIGNATURE: return signature_algorithms();
    case OSSL_OP_DECODER: return decoder_algorithms();
    case OSSL_OP_DIGEST: return digest_algorithms();
    case OSSL_OP_CIPHER: return cipher_algorithms();
    case OSSL_OP_MAC: return mac_algorithms();
    case OSSL_OP_KDF: return kdf_algorithms();
    case OSSL_OP_RAND: return rand_algorithms();
    default: return nullptr;
  }
}

const OSSL_ITEM* reason_strings(void*) { return kReasonStrings; }

// The key-exchange groups as the TLS engine learns them (its TLS-GROUP capability). libssl
// counts a group only when its key management comes from the provider that names it.
struct TlsGroup {
  const char* name;
  const char* internal_name;
  const char* algorithm;
  // The group's number on the wire in the TLS handshake, also what g_withheld_group is compared
  // with.
  unsigned id;
  unsigned security_bits;
  // Lowest protocol version that may use the group: TLS 1.3 for the hybrid, TLS 1.0 for the
  // others.
  int min_tls;
  // 1 for a KEM, 0 for a plain key exchange. The module form reports only rows with 1.
  unsigned is_kem;
};
constexpr int kTls12 = 0x0303;
constexpr int kTls13 = 0x0304;
constexpr int kTls10 = 0x0301;
// A curve has one row per public name, with the same id: secp256r1 and P-256 are both 0x0017, so
// either name can be configured and withholding 0x0017 removes both.
constexpr TlsGroup kTlsGroups[] = {
    {"X25519MLKEM768", "X25519MLKEM768", "X25519MLKEM768", 0x11ec, 192, kTls13, 1},
    {"x25519", "X25519", "X25519", 0x001d, 128, kTls10, 0},
    {"secp256r1", "prime256v1", "EC", 0x0017, 128, kTls10, 0},
    {"P-256", "prime256v1", "EC", 0x0017, 128, kTls10, 0},
    {"secp384r1", "secp384r1", "EC", 0x0018, 192, kTls10, 0},
    {"P-384", "secp384r1", "EC", 0x0018, 192, kTls10, 0},
};
static_assert(kTls12 > kTls10);

int get_capabilities(void* provctx, const char* capability, OSSL_CALLBACK* cb, void* arg) {
  // The name is matched without regard to case; a request for another capability gets 0.
  if (OPENSSL_strcasecmp(capability, "TLS-GROUP") != 0) return 0;
  return tls_group_capability(provider_of(provctx)->module, cb, arg);
}

// Frees the context that init allocated for this load. The core's function pointers are
// process-wide and stay.
void teardown(void* provctx) { delete static_cast<ProviderContext*>(provctx); }

const OSSL_DISPATCH kProviderFunctions[] = {
    entry(OSSL_FUNC_PROVIDER_TEARDOWN, teardown),
    entry(OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, gettable_params),
    entry(OSSL_FUNC_PROVIDER_GET_PARAMS, get_params),
    entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, query_operation),
    entry(OSSL_FUNC_PROVIDER_GET_REASON_STRINGS, reason_strings),
    entry(OSSL_FUNC_PROVIDER_GET_CAPABILITIES, get_capabilities),
    kEnd,
};

// Common entry of the built-in and the module form. They differ only in the module flag kept in
// the context, which query_operation and get_capabilities consult later.
int init(bool module, const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
         void** provctx) {
  std::call_once(g_core_errors_once, [in] {
    // The core's table ends with function id 0; ids not handled here are ignored.
    for (const OSSL_DISPATCH* f = in; f->function_id != 0; ++f) {
      switch (f->function_id) {
        case OSSL_FUNC_CORE_NEW_ERROR: g_core_errors.new_error = OSSL_FUNC_core_new_error(f); break;
        case OSSL_FUNC_CORE_SET_ERROR_DEBUG: g_core_errors.set_error_debug = OSSL_FUNC_core_set_error_debug(f); break;
        case OSSL_FUNC_CORE_VSET_ERROR: g_core_errors.vset_error = OSSL_FUNC_core_vset_error(f); break;
        case OSSL_FUNC_BIO_READ_EX: g_core_read = OSSL_FUNC_BIO_read_ex(f); break;
        default: break;
      }
    }
  });
  // The caller is C code, so a failed allocation must come back as null rather than as an
  // exception.
  auto* ctx = new (std::nothrow) ProviderContext{handle, module};
  if (ctx == nullptr) return 0;
  *provctx = ctx;
  *out = kProviderFunctions;
  return 1;
}

int provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
                  void** provctx) {
  return init(false, handle, in, out, provctx);
}

}  // namespace

void raise(const ProviderContext* prov, const suite::Fault& fault, std::source_location where) {
  // Without a context or the core's functions there is nowhere to report to, so the fault is
  // dropped quietly and the caller's return value alone tells of the failure.
  if (prov == nullptr || g_core_errors.new_error == nullptr || g_core_errors.vset_error == nullptr) return;
  // The order matters: this opens the record that the debug and set calls below then fill.
  g_core_errors.new_error(prov->handle);
  if (g_core_errors.set_error_debug != nullptr) {
    g_core_errors.set_error_debug(prov->handle, where.file_name(), static_cast<int>(where.line()),
                                  where.function_name());
  }
  if (fault.text.empty()) {
    set_error(prov->handle, static_cast<uint32_t>(fault.reason), nullptr);
  } else {
    // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    set_error(prov->handle, static_cast<uint32_t>(fault.reason), "%s", fault.text.c_str());
  }
}

int tls_group_capability(bool module, OSSL_CALLBACK* cb, void* arg) {
  // Read once, so one pass over the table sees a single value even if it is changed meanwhile.
  const uint16_t withheld = g_withheld_group.load();
  for (const TlsGroup& g : kTlsGroups) {
    if (module && g.is_kem == 0) continue;
    if (g.id == withheld) continue;
    // OSSL_PARAM wants pointers to writable data, so the constants are copied to locals. These
    // live for one turn of the loop, so the callback must copy what it wants to keep.
    unsigned id = g.id;
    unsigned bits = g.security_bits;
    int min_tls = g.min_tls;
    // 0 means no upper limit on the TLS version.
    int max_tls = 0;
    // -1 rules the group out for DTLS; it serves as both minimum and maximum.
    int no_dtls = -1;
    unsigned is_kem = g.is_kem;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, const_cast<char*>(g.name), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, const_cast<char*>(g.internal_name), 0),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &id),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, const_cast<char*>(g.algorithm), 0),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &bits),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &is_kem),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &min_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &max_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &no_dtls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &no_dtls),
        OSSL_PARAM_construct_end(),
    };
    // A callback that does not return 1 ends the listing and fails the call, though it has already
    // seen the earlier groups.
    if (cb(params, arg) != 1) return 0;
  }
  return 1;
}

int core_read(OSSL_CORE_BIO* bio, void* data, size_t len, size_t* read) {
  if (g_core_read == nullptr) return 0;
  return g_core_read(bio, data, len, read);
}

void note_context(Counted algorithm) {
  // Relaxed order is enough: the counters only tally and guard no other data.
  g_counts[static_cast<size_t>(algorithm)].fetch_add(1, std::memory_order_relaxed);
}

// Finds the hash for a name or dotted OID, ignoring case; an unknown name gives nullopt, which
// callers turn into their own error.
std::optional<suite::Hash> hash_named(std::string_view name) {
  struct Alias {
    const char* name;
    suite::Hash hash;
  };
  static constexpr Alias kAliases[] = {
      {"SHA2-256", suite::Hash::Sha256}, {"SHA-256", suite::Hash::Sha256}, {"SHA256", suite::Hash::Sha256},
      {"2.16.840.1.101.3.4.2.1", suite::Hash::Sha256}, {"SHA2-384", suite::Hash::Sha384},
      {"SHA-384", suite::Hash::Sha384}, {"SHA384", suite::Hash::Sha384},
      {"2.16.840.1.101.3.4.2.2", suite::Hash::Sha384}, {"SHA2-512", suite::Hash::Sha512},
      {"SHA-512", suite::Hash::Sha512}, {"SHA512", suite::Hash::Sha512},
      {"2.16.840.1.101.3.4.2.3", suite::Hash::Sha512},
  };
  for (const Alias& a : kAliases) {
    // A string_view need not end in a NUL, so the lengths are compared first. Without that,
    // "SHA-25" would match "SHA-256" on its six characters.
    if (name.size() == std::strlen(a.name) && OPENSSL_strncasecmp(name.data(), a.name, name.size()) == 0) {
      return a.hash;
    }
  }
  return std::nullopt;
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // On self-assignment the clear below would wipe the very bytes to be copied.
  if (this != &other) {
    // The old secret is wiped before the vector assignment can free or overwrite its buffer.
    clear();
    bytes_ = other.bytes_;
    set_ = other.set_;
  }
  return *this;
}

// Replaces the contents. The old buffer is released first, so data must not point into it. A
// length of 0 still leaves the object set, which differs from never having been assigned.
void SecretBytes::assign(const void* data, size_t len) {
  clear();
  append(data, len);
}

void SecretBytes::append(const void* data, size_t len) {
  // Grown through a fresh buffer, so that no copy is left behind unwiped.
  std::vector<uint8_t> grown;
  // Reserving the full size keeps the inserts from reallocating, which would free a partial copy
  // unwiped: 32 bytes held plus 16 new reserve 48 at once.
  grown.reserve(bytes_.size() + len);
  grown.insert(grown.end(), bytes_.begin(), bytes_.end());
  const auto* p = static_cast<const uint8_t*>(data);
  if (len > 0) grown.insert(grown.end(), p, p + len);
  // Wipes the old buffer only after its bytes are in the new one. It also resets set_, hence the
  // assignment at the end.
  clear();
  bytes_ = std::move(grown);
  set_ = true;
}

void SecretBytes::clear() {
  // OPENSSL_cleanse is not optimised away as a plain memset could be. It must run before the
  // vector's clear, after which size() is 0.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
  bytes_.shrink_to_fit();
  set_ = false;
}

// Lends out the parameter's own memory without copying, so the pointer is good only as long as the
// parameter array. Another data type fails and leaves both outputs untouched.
bool octets_of(const OSSL_PARAM* p, const void** data, size_t* len) {
  if (p->data_type != OSSL_PARAM_OCTET_STRING) return false;
  *data = p->data;
  *len = p->data_size;
  return true;
}

}  // namespace ossl

namespace {

// A context whose set-up failed cannot be used: the TLS client would run without its
// cryptography. Only a broken build gets here.
[[noreturn]] void setup_failed(const char* step) {
  char detail[256] = "no detail";
  // Only peeks, so the error stays queued. The text is cut to fit the buffer; with an empty queue
  // "no detail" remains.
  if (unsigned long e = ERR_peek_last_error(); e != 0) ERR_error_string_n(e, detail, sizeof detail);
  base::panic(std::string("the TLS crypto provider could not be set up (") + step + "): " + detail);
}

OSSL_LIB_CTX* make_library_context() {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  if (ctx == nullptr) setup_failed("OSSL_LIB_CTX_new");
  if (load_into(ctx) == nullptr) setup_failed("loading the provider");
  return ctx;
}

}  // namespace

ossl_lib_ctx_st* library_context() {
  // Built on first use, and only once even when threads race for it. It is not freed, so the
  // pointer holds until the process ends.
  static OSSL_LIB_CTX* const ctx = make_library_context();
  return ctx;
}

// Sets up a context in a fixed order: register, name the generators, load, then prefer this
// provider. Returns null if a step fails.
ossl_provider_st* load_into(ossl_lib_ctx_st* ctx) {
  // Only registers the init function under the name; OSSL_PROVIDER_load below looks it up by that
  // name.
  if (OSSL_PROVIDER_add_builtin(ctx, kProviderName, ossl::provider_init) != 1) return nullptr;
  // The context's generators: our DRBG seeded from our seed source. Named before the first
  // random request of the context, which builds them.
  if (RAND_set_seed_source_type(ctx, "SEED-SRC", ossl::kProperties) != 1 ||
      RAND_set_DRBG_type(ctx, "CTR-DRBG", ossl::kProperties, "AES-256-CTR", nullptr) != 1) {
    return nullptr;
  }
  OSSL_PROVIDER* prov = OSSL_PROVIDER_load(ctx, kProviderName);
  if (prov == nullptr) return nullptr;
  // The question mark makes this a preference: fetches favour this provider, but an algorithm it
  // lacks may come from another one loaded in the context.
  if (EVP_set_default_properties(ctx, "?provider=tessil") != 1) {
    // Undoes the load, so a caller that gets null has no provider left to unload.
    OSSL_PROVIDER_unload(prov);
    return nullptr;
  }
  return prov;
}

int module_provider_init(const ossl_core_handle_st* handle, const ossl_dispatch_st* in,
                         const ossl_dispatch_st** out, void** provctx) {
  return ossl::init(true, handle, in, out, provctx);
}

// Takes effect at the next capability query; a group list OpenSSL has already read is unchanged.
// Passing 0 offers every group again.
void withhold_group_for_testing(uint16_t group) { ossl::g_withheld_group.store(group); }

// Returns a row for each counted algorithm, including those still at 0. Counters are read one by
// one, so contexts created meanwhile may show in some rows and not in others.
std::vector<FetchRecord> fetch_log() {
  std::vector<FetchRecord> out;
  for (size_t i = 0; i < ossl::kCountedNames.size(); ++i) {
    out.push_back({ossl::kCountedNames[i].operation, ossl::kCountedNames[i].algorithm,
                   ossl::g_counts[i].load(std::memory_order_relaxed)});
  }
  return out;
}

}  // namespace tls_crypto_provider
