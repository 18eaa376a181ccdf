// Key management: the provider's keys for X25519, EC (P-256, P-384, P-521), RSA, RSA-PSS,
// Ed25519 and X25519MLKEM768. Public keys come in through import (a certificate's key, which
// the library decodes itself), set_params (a peer's key share) or the decoders; private keys
// only through generation, as the ephemeral half of one key exchange.

#include <openssl/core_names.h>
#include <openssl/core_object.h>
#include <openssl/params.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "tls_crypto_provider/ossl_keys.hpp"

namespace tls_crypto_provider::ossl {

using keys::Kind;

// Keeps the provider's keys as KeyData objects and gives OpenSSL the functions to create, fill,
// check, export and generate them. The families share most functions, and only those that depend
// on the family at compile time are templates. A key's kind names its exact algorithm or curve:
// new_key fixes it from the family, except for EC, where the curve is chosen later. RSA keys hold
// their public key twice, as DER and as two integers. gen_init, gen_set_params and gen make
// exchange keys, whose private half is neither exported nor copied.
Family family_of(Kind kind) {
  switch (kind) {
    case Kind::X25519: return Family::X25519;
    case Kind::P256:
    case Kind::P384:
    case Kind::P521: return Family::Ec;
    case Kind::Rsa: return Family::Rsa;
    case Kind::RsaPss: return Family::RsaPss;
    case Kind::Ed25519: return Family::Ed25519;
    case Kind::X25519MLKEM768: return Family::X25519MLKEM768;
  }
  return Family::X25519;
}

// Letter case does not matter. A name outside the table gives nullopt, which import and
// gen_set_params report as an unsupported curve.
std::optional<Kind> curve_named(std::string_view name) {
  struct Alias {
    const char* name;
    Kind kind;
  };
  static constexpr Alias kAliases[] = {
      {"prime256v1", Kind::P256}, {"P-256", Kind::P256}, {"secp256r1", Kind::P256},
      {"secp384r1", Kind::P384},  {"P-384", Kind::P384}, {"secp521r1", Kind::P521},
      {"P-521", Kind::P521},
  };
  for (const Alias& a : kAliases) {
    // The lengths are compared first because a string_view need not end in a zero byte, and so
    // that "P-25" does not pass for "P-256".
    if (name.size() == std::strlen(a.name) && OPENSSL_strncasecmp(name.data(), a.name, name.size()) == 0) {
      return a.kind;
    }
  }
  return std::nullopt;
}

// curve_named accepts each EC name returned here, so an exported key's group can be imported
// again. Kinds without a group give an empty string.
const char* group_name_of(Kind kind) {
  switch (kind) {
    case Kind::X25519: return "X25519";
    case Kind::P256: return "prime256v1";
    case Kind::P384: return "secp384r1";
    case Kind::P521: return "secp521r1";
    case Kind::X25519MLKEM768: return "X25519MLKEM768";
    default: return "";
  }
}

// The size is fixed for each kind except RSA, where it is counted from the modulus. A key without
// a kind gives 0.
uint32_t KeyData::bits() const {
  if (!kind) return 0;
  switch (*kind) {
    case Kind::X25519: return 253;
    case Kind::P256: return 256;
    case Kind::P384: return 384;
    case Kind::P521: return 521;
    case Kind::Ed25519: return 256;
    case Kind::X25519MLKEM768: return 192;
    case Kind::Rsa:
    case Kind::RsaPss: {
      // Leading zero bytes, such as the one DER puts before a high top bit, do not count towards
      // the size; an empty or all-zero modulus gives 0.
      auto first = std::find_if(rsa_n.begin(), rsa_n.end(), [](uint8_t b) { return b != 0; });
      if (first == rsa_n.end()) return 0;
      uint32_t bits = static_cast<uint32_t>(rsa_n.end() - first) * 8;
      // Takes off the unset high bits of the first byte: 01 00 01 starts at 3 * 8 = 24, and 0x01
      // needs 7 shifts to reach the top bit, which leaves 17. The byte is not zero, so the loop
      // ends.
      for (uint8_t top = *first; (top & 0x80) == 0; top <<= 1) --bits;
      return bits;
    }
  }
  return 0;
}

namespace {

uint32_t security_bits(const KeyData& key) {
  if (!key.kind) return 0;
  switch (*key.kind) {
    case Kind::X25519:
    case Kind::P256:
    case Kind::Ed25519: return 128;
    case Kind::P384:
    case Kind::X25519MLKEM768: return 192;
    case Kind::P521: return 256;
    case Kind::Rsa:
    case Kind::RsaPss: {
      // The NIST SP 800-57 strengths of the modulus sizes.
      const uint32_t bits = key.bits();
      // Tested from the largest size down, so the first one reached decides: 4096 bits fall short
      // of 7680 but reach 3072 and give 128.
      if (bits >= 15360) return 256;
      if (bits >= 7680) return 192;
      if (bits >= 3072) return 128;
      if (bits >= 2048) return 112;
      return bits >= 1024 ? 80 : 0;
    }
  }
  return 0;
}

// The largest signature or secret the key makes.
uint32_t max_size(const KeyData& key) {
  if (!key.kind) return 0;
  switch (*key.kind) {
    case Kind::X25519: return 32;
    // The longest DER form of an ECDSA signature: each integer takes 2 header bytes, a possible
    // zero byte and 32 bytes, so 2 * 35 = 70, and the sequence header adds 2.
    case Kind::P256: return 72;
    case Kind::P384: return 104;
    // P-521 integers take 66 bytes and never need the extra zero byte, as their top byte holds one
    // bit: 2 * (2 + 66) = 136. Contents over 127 bytes need a 3-byte sequence header, hence 139.
    case Kind::P521: return 139;
    case Kind::Ed25519: return 64;
    // The share made by encapsulation is longer than the secret, so its length is the one
    // reported.
    case Kind::X25519MLKEM768: return 1120;
    case Kind::Rsa:
    // Rounded up to whole bytes: 2047 bits give 2054 / 8 = 256.
    case Kind::RsaPss: return (key.bits() + 7) / 8;
  }
  return 0;
}

// ---- RSAPublicKey (RFC 8017) from and to its two integers ----

void put_length(std::vector<uint8_t>& out, size_t len) {
  // DER wants the shortest form, so lengths up to 127 are a single byte.
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
    return;
  }
  uint8_t bytes[sizeof(size_t)];
  size_t n = 0;
  // Collects the length bytes lowest first, and the last loop writes them in reverse: 266 is
  // 0x010A, stored as 0A 01 with n = 2, and comes out as 82 01 0A.
  for (size_t v = len; v != 0; v >>= 8) bytes[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n > 0) out.push_back(bytes[--n]);
}

void put_integer(std::vector<uint8_t>& out, const std::vector<uint8_t>& magnitude) {
  auto first = std::find_if(magnitude.begin(), magnitude.end(), [](uint8_t b) { return b != 0; });
  std::vector<uint8_t> body;
  // DER integers are signed, so a set top bit needs a zero byte in front or the number would read
  // as negative: 80 becomes 02 02 00 80. Zero itself needs one byte and becomes 02 01 00.
  if (first == magnitude.end() || (*first & 0x80) != 0) body.push_back(0);
  body.insert(body.end(), first, magnitude.end());
  out.push_back(0x02);
  put_length(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// The contents are built first because their length stands before them. A 2048-bit n takes 4 + 257
// bytes and an e of 01 00 01 takes 5, so the sequence holds 266 bytes and the whole key is 270.
std::vector<uint8_t> rsa_public_key_der(const std::vector<uint8_t>& n, const std::vector<uint8_t>& e) {
  std::vector<uint8_t> body;
  put_integer(body, n);
  put_integer(body, e);
  std::vector<uint8_t> out{0x30};
  put_length(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// One DER element: its tag, and its contents after `p`; false on a malformed header.
bool read_element(const uint8_t*& p, const uint8_t* end, uint8_t tag, const uint8_t*& body, size_t& len) {
  // A header takes at least two bytes, the tag and the first length byte.
  if (end - p < 2 || p[0] != tag) return false;
  size_t n = p[1];
  p += 2;
  if (n & 0x80) {
    // In the long form the low 7 bits count the length bytes that follow: 82 01 0A means two
    // bytes, giving 266. A count of 0 is the indefinite form, which DER does not have, and more
    // bytes than a size_t holds would overflow n.
    const size_t count = n & 0x7f;
    if (count == 0 || count > sizeof(size_t) || static_cast<size_t>(end - p) < count) return false;
    n = 0;
    for (size_t i = 0; i < count; ++i) n = (n << 8) | *p++;
  }
  // The length is compared with the bytes left and not added to p first, so a huge value cannot
  // carry the pointer past the end.
  if (static_cast<size_t>(end - p) < n) return false;
  body = p;
  len = n;
  // Leaves p at the next element, so a sequence is read by calling again. On failure p may have
  // moved already, but body and len are untouched.
  p += n;
  return true;
}

// Takes a sequence of exactly two integers, n and then e. On failure n may already be overwritten,
// so the outputs count only when this returns true.
bool rsa_integers(const std::vector<uint8_t>& der, std::vector<uint8_t>& n, std::vector<uint8_t>& e) {
  const uint8_t* p = der.data();
  const uint8_t* end = p + der.size();
  const uint8_t* seq = nullptr;
  size_t seq_len = 0;
  // The sequence has to fill the whole input: bytes after it are refused, and so are bytes after e
  // inside it.
  if (!read_element(p, end, 0x30, seq, seq_len) || p != end) return false;
  const uint8_t* q = seq;
  const uint8_t* seq_end = seq + seq_len;
  const uint8_t* body = nullptr;
  size_t len = 0;
  if (!read_element(q, seq_end, 0x02, body, len)) return false;
  // Copied as encoded, so a zero byte in front of a high top bit stays; bits() skips it when it
  // counts.
  n.assign(body, body + len);
  if (!read_element(q, seq_end, 0x02, body, len) || q != seq_end) return false;
  e.assign(body, body + len);
  return true;
}

// An unsigned-integer parameter (native byte order) as big-endian bytes.
bool big_endian_of(const OSSL_PARAM* p, std::vector<uint8_t>& out) {
  if (p->data_type != OSSL_PARAM_UNSIGNED_INTEGER || p->data == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(p->data);
  out.assign(bytes, bytes + p->data_size);
  // On a little-endian machine the number 0x0102 arrives as 02 01 and is stored as 01 02.
  if constexpr (std::endian::native == std::endian::little) std::reverse(out.begin(), out.end());
  return true;
}

// Big-endian bytes into an unsigned-integer parameter (native byte order).
bool set_unsigned(OSSL_PARAM* p, const std::vector<uint8_t>& big_endian) {
  if (p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return false;
  std::vector<uint8_t> native(big_endian);
  if constexpr (std::endian::native == std::endian::little) std::reverse(native.begin(), native.end());
  // Set before the null test, because a parameter with null data asks only how much room the
  // number needs.
  p->return_size = native.size();
  if (p->data == nullptr) return true;
  if (p->data_size < native.size()) return false;
  // The number is widened to the whole buffer. In little-endian order the zeros after it are its
  // high bytes: 0x0102 in 4 bytes is 02 01 00 00.
  std::memset(p->data, 0, p->data_size);
  std::memcpy(p->data, native.data(), native.size());
  // In big-endian order the high bytes come first, so the number moves to the end and the front is
  // cleared: 2 bytes in a buffer of 4 move up by 2.
  if constexpr (std::endian::native == std::endian::big) {
    std::memmove(static_cast<uint8_t*>(p->data) + (p->data_size - native.size()), p->data, native.size());
    std::memset(p->data, 0, p->data_size - native.size());
  }
  // The padding is part of the number now, so the full buffer is the size reported.
  p->return_size = p->data_size;
  return true;
}

// ---- The dispatch functions, one set per family ----

struct GenContext {
  const ProviderContext* prov;
  Family family;
  // Decides in gen whether a key pair is made or only the parameters.
  int selection;
  // Filled from the start by fixed_kind, except for EC, which waits for a group name or a
  // template.
  std::optional<Kind> kind;
};

// EC covers three curves, so the family alone does not settle the kind.
std::optional<Kind> fixed_kind(Family family) {
  switch (family) {
    case Family::X25519: return Kind::X25519;
    case Family::Rsa: return Kind::Rsa;
    case Family::RsaPss: return Kind::RsaPss;
    case Family::Ed25519: return Kind::Ed25519;
    case Family::X25519MLKEM768: return Kind::X25519MLKEM768;
    case Family::Ec: return std::nullopt;
  }
  return std::nullopt;
}

KeyData* key_of(void* keydata) { return static_cast<KeyData*>(keydata); }

// The key starts with its family and, outside EC, its kind, but without key material. The library
// owns it and ends it with free_key.
template <Family F>
void* new_key(void* provctx) {
  return guarded<void*>(provider_of(provctx), nullptr, [&]() -> void* {
    auto* key = new KeyData;
    key->prov = provider_of(provctx);
    key->family = F;
    key->kind = fixed_kind(F);
    return key;
  });
}

void free_key(void* keydata) { delete key_of(keydata); }

// Each part selected has to be present, so a key pair needs both halves; a selection that names
// none of these parts gives 1.
int has(const void* keydata, int selection) {
  const auto* key = static_cast<const KeyData*>(keydata);
  if (key == nullptr) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0 && !key->kind) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && key->pub.empty()) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_private()) return 0;
  return 1;
}

int match(const void* a, const void* b, int selection) {
  const auto* x = static_cast<const KeyData*>(a);
  const auto* y = static_cast<const KeyData*>(b);
  // Compared whatever the selection says, so keys on different curves never match.
  if (x->kind != y->kind) return 0;
  // For RSA, pub is the DER of both integers, so this one comparison covers n and e. Private
  // halves are not compared.
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) return x->pub == y->pub ? 1 : 0;
  return 1;
}

// The kind's public key is one the wrapper takes.
bool public_key_valid(const KeyData& key) {
  if (!key.kind || key.pub.empty()) return false;
  switch (family_of(*key.kind)) {
    case Family::X25519:
    case Family::Ec:
    case Family::X25519MLKEM768: return keys::acceptable_share(*key.kind, key.pub);
    default: return true;  // checked in full by every verification
  }
}

// Goes further than has, in that the public key must also pass public_key_valid. The last
// argument, which asks for a quick or a full check, makes no difference here.
int validate(const void* keydata, int selection, int) {
  const auto* key = static_cast<const KeyData*>(keydata);
  if (key == nullptr) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0 && !key->kind) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !public_key_valid(*key)) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_private()) return 0;
  return 1;
}

int import(void* keydata, int selection, const OSSL_PARAM params[]) {
  KeyData* key = key_of(keydata);
  if (key == nullptr) return 0;
  return guarded<int>(key->prov, 0, [&] {
    // The curve has to be settled before the point is read, since the point is checked against
    // key->kind below.
    if (key->family == Family::Ec) {
      if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME); p != nullptr) {
        const char* name = nullptr;
        if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return 0;
        auto kind = curve_named(name);
        if (!kind) {
          raise(key->prov, suite::Reason::InvalidArgument, "curve not supported");
          return 0;
        }
        key->kind = kind;
      }
      if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0 && !key->kind) return 0;
    }
    // Only parameters were selected, so a missing public key is no error.
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0) return 1;
    if (key->family == Family::Rsa || key->family == Family::RsaPss) {
      const OSSL_PARAM* n = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_N);
      const OSSL_PARAM* e = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_E);
      if (n == nullptr || e == nullptr || !big_endian_of(n, key->rsa_n) || !big_endian_of(e, key->rsa_e)) return 0;
      // pub is rebuilt from the integers, so a key imported this way has the same two forms as one
      // that assign_public took apart from DER.
      key->pub = rsa_public_key_der(key->rsa_n, key->rsa_e);
      return 1;
    }
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY);
    // Either name may carry the bytes; the plain public key is preferred when both are there.
    if (p == nullptr) p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    const void* data = nullptr;
    size_t len = 0;
    if (p == nullptr || !octets_of(p, &data, &len) || !key->kind) return 0;
    // The order matters: public_key_valid reads the bytes that assign_public has just stored in
    // the key.
    return assign_public(*key, data, len) && public_key_valid(*key) ? 1 : 0;
  });
}

// Serves the export table too, so the types named for both directions stay the same. The selection
// is not looked at.
template <Family F>
const OSSL_PARAM* import_types_of(int) {
  static const OSSL_PARAM kRsa[] = {
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_END,
  };
  static const OSSL_PARAM kEc[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  static const OSSL_PARAM kRaw[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  if constexpr (F == Family::Rsa || F == Family::RsaPss) return kRsa;
  if constexpr (F == Family::Ec) return kEc;
  return kRaw;
}

// Passes the group and the public key to the callback. A selected private half is left out without
// an error, and the callback's result is returned.
int export_key(void* keydata, int selection, OSSL_CALLBACK* cb, void* cbarg) {
  KeyData* key = key_of(keydata);
  if (key == nullptr || !key->kind) return 0;
  return guarded<int>(key->prov, 0, [&] {
    // At most three are used: a group name and a point, or two integers, and then the end marker.
    OSSL_PARAM params[4];
    size_t n = 0;
    // The parameters only point at these bytes, so the vectors are declared here, where they live
    // until the callback returns. Integer parameters are in native byte order, hence the reversal.
    std::vector<uint8_t> n_native(key->rsa_n), e_native(key->rsa_e);
    if constexpr (std::endian::native == std::endian::little) {
      std::reverse(n_native.begin(), n_native.end());
      std::reverse(e_native.begin(), e_native.end());
    }
    if (key->family == Family::Ec) {
      // A size of 0 makes the constructor measure the string itself.
      params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                                     const_cast<char*>(group_name_of(*key->kind)), 0);
    }
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->pub.empty()) {
      if (key->family == Family::Rsa || key->family == Family::RsaPss) {
        params[n++] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, n_native.data(), n_native.size());
        params[n++] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, e_native.data(), e_native.size());
      } else {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, key->pub.data(), key->pub.size());
      }
    }
    params[n] = OSSL_PARAM_construct_end();
    return cb(params, cbarg);
  });
}

// Answers what the array asks for and skips what it does not name; the first value that cannot be
// given or does not fit its parameter ends the call with 0.
int get_params(void* keydata, OSSL_PARAM params[]) {
  KeyData* key = key_of(keydata);
  if (key == nullptr) return 0;
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) != nullptr && !OSSL_PARAM_set_int(p, static_cast<int>(key->bits()))) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) != nullptr &&
      !OSSL_PARAM_set_int(p, static_cast<int>(security_bits(*key)))) {
    return 0;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) != nullptr &&
      !OSSL_PARAM_set_int(p, static_cast<int>(max_size(*key)))) {
    return 0;
  }
  const bool rsa = key->family == Family::Rsa || key->family == Family::RsaPss;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)) != nullptr) {
    // The encoded form is the one used as a TLS key share, so RSA and Ed25519 keys, which sign,
    // have none to give.
    if (rsa || key->family == Family::Ed25519 || key->pub.empty()) return 0;
    if (!OSSL_PARAM_set_octet_string(p, key->pub.data(), key->pub.size())) return 0;
  }
  // An RSA key passes over this request without an error; its public key is read as N and E below.
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PUB_KEY)) != nullptr && !rsa) {
    if (key->pub.empty() || !OSSL_PARAM_set_octet_string(p, key->pub.data(), key->pub.size())) return 0;
  }
  // For the other families the parameter is left as it was, which is not a failure.
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) != nullptr && key->family == Family::Ec) {
    if (!key->kind || !OSSL_PARAM_set_utf8_string(p, group_name_of(*key->kind))) return 0;
  }
  if (key->family == Family::Ec) {
    // Named curves only, their points uncompressed: what the certificate and TLS layers ask.
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS)) != nullptr &&
        !OSSL_PARAM_set_int(p, 0)) {
      return 0;
    }
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT)) != nullptr &&
        !OSSL_PARAM_set_utf8_string(p, "uncompressed")) {
      return 0;
    }
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_ENCODING)) != nullptr &&
        !OSSL_PARAM_set_utf8_string(p, "named_curve")) {
      return 0;
    }
  }
  // The digest suggested to a caller who names none. Ed25519 and the exchange-only families leave
  // it unanswered.
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) != nullptr &&
      (rsa || key->family == Family::Ec) && !OSSL_PARAM_set_utf8_string(p, "SHA256")) {
    return 0;
  }
  if (rsa) {
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_N)) != nullptr && !set_unsigned(p, key->rsa_n)) return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_E)) != nullptr && !set_unsigned(p, key->rsa_e)) return 0;
  }
  return 1;
}

const OSSL_PARAM* gettable_params(void*) {
  static const OSSL_PARAM kGettable[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS, nullptr),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_EC_ENCODING, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kGettable;
}

// A peer's key share arrives here; a share the group refuses is refused at once.
int set_params(void* keydata, const OSSL_PARAM params[]) {
  KeyData* key = key_of(keydata);
  if (key == nullptr) return 0;
  return guarded<int>(key->prov, 0, [&] {
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    // The encoded public key is the one parameter read here; an array without it changes nothing
    // and succeeds.
    if (p == nullptr) return 1;
    const void* data = nullptr;
    size_t len = 0;
    if (!octets_of(p, &data, &len) || !key->kind) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Checked before anything is stored, so a refused share leaves the key as it was.
    if (!keys::acceptable_share(*key->kind, {bytes, len})) {
      raise(key->prov, suite::Reason::InvalidKeyShare, "");
      return 0;
    }
    key->pub.assign(bytes, bytes + len);
    // A private half belongs to the public key it was made with; if it stayed, the key would pair
    // it with someone else's share.
    key->exchange.reset();
    return 1;
  });
}

const OSSL_PARAM* settable_params(void*) {
  static const OSSL_PARAM kSettable[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kSettable;
}

void* dup_key(const void* keydata, int selection) {
  const auto* key = static_cast<const KeyData*>(keydata);
  if (key == nullptr) return nullptr;
  // The private half of an exchange is used once and never copied.
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && key->has_private()) return nullptr;
  return guarded<void*>(key->prov, nullptr, [&]() -> void* {
    auto* copy = new KeyData;
    copy->prov = key->prov;
    copy->family = key->family;
    copy->kind = key->kind;
    // Without this selection the copy holds only family and kind, which is enough for
    // gen_set_template.
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
      copy->pub = key->pub;
      copy->rsa_n = key->rsa_n;
      copy->rsa_e = key->rsa_e;
    }
    return copy;
  });
}

// The name of the key type is not always that of the operation: EC keys run ECDH or ECDSA, and
// RSA-PSS keys sign under RSA. Null means that this family names nothing for the operation.
template <Family F>
const char* operation_name(int operation_id) {
  if constexpr (F == Family::Ec) {
    if (operation_id == OSSL_OP_KEYEXCH) return "ECDH";
    if (operation_id == OSSL_OP_SIGNATURE) return "ECDSA";
  }
  if constexpr (F == Family::Rsa || F == Family::RsaPss) {
    if (operation_id == OSSL_OP_SIGNATURE) return "RSA";
  }
  if constexpr (F == Family::X25519) return "X25519";
  if constexpr (F == Family::Ed25519) return "ED25519";
  if constexpr (F == Family::X25519MLKEM768) return "X25519MLKEM768";
  return nullptr;
}

// Generation: the domain parameters alone (a curve), or a fresh exchange key.
template <Family F>
void* gen_init(void* provctx, int selection, const OSSL_PARAM params[]);

int gen_set_params(void* genctx, const OSSL_PARAM params[]) {
  auto* gen = static_cast<GenContext*>(genctx);
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
  // No group is not an error yet, as it may come in a later call or from a template; gen makes the
  // final check.
  if (p == nullptr) return 1;
  const char* name = nullptr;
  if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return 0;
  if (gen->family == Family::Ec) {
    auto kind = curve_named(name);
    if (!kind) {
      raise(gen->prov, suite::Reason::InvalidArgument, "curve not supported");
      return 0;
    }
    gen->kind = kind;
    return 1;
  }
  // The other families have one group, under its own name.
  return gen->kind && OPENSSL_strcasecmp(name, group_name_of(*gen->kind)) == 0 ? 1 : 0;
}

template <Family F>
void* gen_init(void* provctx, int selection, const OSSL_PARAM params[]) {
  // The parameters are applied at once, so an unsupported group fails here and not in gen. The
  // unique_ptr frees the context in that case.
  return guarded<void*>(provider_of(provctx), nullptr, [&]() -> void* {
    auto gen = std::make_unique<GenContext>(GenContext{provider_of(provctx), F, selection, fixed_kind(F)});
    if (gen_set_params(gen.get(), params) != 1) return nullptr;
    return gen.release();
  });
}

const OSSL_PARAM* gen_settable_params(void*, void*) {
  static const OSSL_PARAM kSettable[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kSettable;
}

// Takes only the kind from the template, so a fresh key can be made in the group of an existing
// one. Key material in the template is not touched.
int gen_set_template(void* genctx, void* templ) {
  auto* gen = static_cast<GenContext*>(genctx);
  const KeyData* key = key_of(templ);
  if (key == nullptr || key->family != gen->family || !key->kind) return 0;
  gen->kind = key->kind;
  return 1;
}

void* gen(void* genctx, OSSL_CALLBACK*, void*) {
  auto* gen = static_cast<GenContext*>(genctx);
  return guarded<void*>(gen->prov, nullptr, [&]() -> void* {
    // An EC generation that was given neither a name nor a template ends here.
    if (!gen->kind) {
      raise(gen->prov, suite::Reason::InvalidArgument, "no group set");
      return nullptr;
    }
    auto key = std::make_unique<KeyData>();
    key->prov = gen->prov;
    key->family = gen->family;
    key->kind = gen->kind;
    // When only parameters are selected, the key gets a kind and no public half; set_params can
    // then fill in a peer's share.
    if ((gen->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) {
      auto exchange = keys::Exchange::start(*gen->kind);
      if (!exchange) {
        raise(gen->prov, exchange.error());
        return nullptr;
      }
      // The public half is copied out before the exchange is moved into the key below.
      const keys::Bytes pub = exchange->public_key();
      key->pub.assign(pub.begin(), pub.end());
      key->exchange.emplace(std::move(*exchange));
    }
    return key.release();
  });
}

// Frees the generation context only; keys that gen returned belong to the library.
void gen_cleanup(void* genctx) { delete static_cast<GenContext*>(genctx); }

// A key a decoder of the provider made, handed over by reference.
void* load(const void* reference, size_t reference_sz) {
  // The reference is the address of a KeyData pointer, so its size must be that of a pointer, not
  // of a key.
  if (reference == nullptr || reference_sz != sizeof(KeyData*)) return nullptr;
  KeyData** slot = static_cast<KeyData**>(const_cast<void*>(reference));
  // Ownership moves to the caller. The slot is emptied next, so the key keeps a single owner and
  // is not freed from both sides.
  KeyData* key = *slot;
  *slot = nullptr;
  return key;
}

// Signature keys are never generated here (their public keys come from certificates): their
// generation is refused at its start.
template <Family F>
void* gen_init_of(void* provctx, int selection, const OSSL_PARAM params[]) {
  // The families that can start an exchange go on to gen_init; in the others this branch is
  // compiled out and leaves the error below.
  if constexpr (F == Family::X25519 || F == Family::Ec || F == Family::X25519MLKEM768) {
    return gen_init<F>(provctx, selection, params);
  }
  raise(provider_of(provctx), suite::Reason::InvalidArgument, "keys of this type are not generated");
  return nullptr;
}

// One static table per family. The entries without a template argument are shared and read the
// family from the key or the generation context.
template <Family F>
const OSSL_DISPATCH* functions() {
  static const OSSL_DISPATCH kFunctions[] = {
      entry(OSSL_FUNC_KEYMGMT_NEW, new_key<F>),
      entry(OSSL_FUNC_KEYMGMT_FREE, free_key),
      entry(OSSL_FUNC_KEYMGMT_HAS, has),
      entry(OSSL_FUNC_KEYMGMT_MATCH, match),
      entry(OSSL_FUNC_KEYMGMT_VALIDATE, validate),
      entry(OSSL_FUNC_KEYMGMT_IMPORT, import),
      entry(OSSL_FUNC_KEYMGMT_IMPORT_TYPES, import_types_of<F>),
      entry(OSSL_FUNC_KEYMGMT_EXPORT, export_key),
      entry(OSSL_FUNC_KEYMGMT_EXPORT_TYPES, import_types_of<F>),
      entry(OSSL_FUNC_KEYMGMT_GET_PARAMS, get_params),
      entry(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, gettable_params),
      entry(OSSL_FUNC_KEYMGMT_SET_PARAMS, set_params),
      entry(OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, settable_params),
      entry(OSSL_FUNC_KEYMGMT_DUP, dup_key),
      entry(OSSL_FUNC_KEYMGMT_LOAD, load),
      entry(OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, operation_name<F>),
      entry(OSSL_FUNC_KEYMGMT_GEN_INIT, gen_init_of<F>),
      entry(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, gen_set_params),
      entry(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, gen_settable_params),
      entry(OSSL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, gen_set_template),
      entry(OSSL_FUNC_KEYMGMT_GEN, gen),
      entry(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, gen_cleanup),
      kEnd,
  };
  return kFunctions;
}

}  // namespace

// Stores the bytes as they came and, for RSA, also splits them into the two integers, returning
// false if they are not a well-formed RSAPublicKey. Nothing is checked for other kinds, which is
// why import calls public_key_valid after it.
bool assign_public(KeyData& key, const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  key.pub.assign(p, p + len);
  // The kind has to be set before the call, or an RSA key would keep its DER without the integers
  // that bits() and the exports read.
  if (key.kind && (*key.kind == Kind::Rsa || *key.kind == Kind::RsaPss)) {
    return rsa_integers(key.pub, key.rsa_n, key.rsa_e);
  }
  return true;
}

// With module set, only the hybrid keys are offered, otherwise all six families. The tables are
// static because the pointer returned has to outlive the call.
const OSSL_ALGORITHM* keymgmt_algorithms(bool module) {
  static const OSSL_ALGORITHM kAll[] = {
      {"X25519:1.3.101.110", kProperties, functions<Family::X25519>(), "X25519 on tessil"},
      {"EC:id-ecPublicKey:1.2.840.10045.2.1", kProperties, functions<Family::Ec>(), "EC on tessil"},
      {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, functions<Family::Rsa>(), "RSA on tessil"},
      {"RSA-PSS:RSASSA-PSS:1.2.840.113549.1.1.10", kProperties, functions<Family::RsaPss>(), "RSA-PSS on tessil"},
      {"ED25519:1.3.101.112", kProperties, functions<Family::Ed25519>(), "Ed25519 on tessil"},
      {"X25519MLKEM768", kProperties, functions<Family::X25519MLKEM768>(), "X25519MLKEM768 on tessil"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  static const OSSL_ALGORITHM kModule[] = {
      {"X25519MLKEM768", kProperties, functions<Family::X25519MLKEM768>(), "X25519MLKEM768 on tessil"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return module ? kModule : kAll;
}

}  // namespace tls_crypto_provider::ossl
