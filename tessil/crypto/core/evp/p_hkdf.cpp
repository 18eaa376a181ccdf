// The HKDF key type: HKDF (RFC 5869) through the derive operation of a key context, its mode,
// digest, key, salt and info set by control commands or by name-and-value text controls.

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/hkdf/hkdf.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"

// Runs HKDF as a derive-only key type, with all of its inputs held in one HKDF_PKEY_CTX hung on
// the key context. Controls fill that state first: the text names and the public setters at the
// end all become control commands, which pkey_hkdf_ctrl stores. The derive step then checks the
// digest and the key and picks extract, expand or both by the stored mode. The state owns its key,
// salt and info buffers, so copying duplicates them and cleanup releases them.
TESSIL_BEGIN_NAMESPACE

namespace {

// The longest text the text controls pass on.
constexpr size_t kMaxTextLength = 32767;

HKDF_PKEY_CTX* hkdf_data(EVP_PKEY_CTX* ctx) { return static_cast<HKDF_PKEY_CTX*>(ctx->data); }

// The zeroed block matters: key and salt start null with length 0, which copy, derive and cleanup
// rely on. ctx->data is set only once the info buffer exists, so a failure leaves no half-built
// state behind and the block has to be freed here.
int pkey_hkdf_init(EVP_PKEY_CTX* ctx) {
  auto* data = static_cast<HKDF_PKEY_CTX*>(TESSIL_zalloc(sizeof(HKDF_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  if (!CBB_init(&data->info, 0)) {
    TESSIL_free(data);
    return 0;
  }
  ctx->data = data;
  return 1;
}

// Accepts a context without data, and clears the pointer so that a second call does nothing.
void pkey_hkdf_cleanup(EVP_PKEY_CTX* ctx) {
  HKDF_PKEY_CTX* data = hkdf_data(ctx);
  if (data == nullptr) {
    return;
  }
  TESSIL_free(data->key);
  TESSIL_free(data->salt);
  CBB_cleanup(&data->info);
  TESSIL_free(data);
  ctx->data = nullptr;
}

int pkey_hkdf_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_hkdf_init(dst)) {
    return 0;
  }
  // The digest pointer is shared, while key, salt and info get their own storage; sharing those
  // would make both cleanups free the same blocks. An empty key or salt is skipped and stays null
  // from init.
  const HKDF_PKEY_CTX* from = hkdf_data(src);
  HKDF_PKEY_CTX* to = hkdf_data(dst);
  to->mode = from->mode;
  to->md = from->md;
  bool ok = true;
  if (from->key_len != 0) {
    to->key = static_cast<uint8_t*>(TESSIL_memdup(from->key, from->key_len));
    to->key_len = from->key_len;
    ok = to->key != nullptr;
  }
  if (ok && from->salt_len != 0) {
    to->salt = static_cast<uint8_t*>(TESSIL_memdup(from->salt, from->salt_len));
    to->salt_len = from->salt_len;
    ok = to->salt != nullptr;
  }
  ok = ok && CBB_add_bytes(&to->info, CBB_data(&from->info), CBB_len(&from->info));
  if (!ok) {
    // The framework discards the destination without its cleanup: release what was made here.
    pkey_hkdf_cleanup(dst);
    return 0;
  }
  return 1;
}

int pkey_hkdf_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  const HKDF_PKEY_CTX* data = hkdf_data(ctx);
  if (data->md == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // An empty key counts as no key, even if one of zero length was set. Both checks come before the
  // size query, so a query on an incomplete context fails too.
  if (data->key_len == 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // A size query. In the two expanding modes *out_len is left as the caller set it.
  if (out == nullptr) {
    // The caller chooses the length, except when extracting only.
    if (data->mode == EVP_PKEY_HKDF_MODE_EXTRACT_ONLY) {
      *out_len = EVP_MD_size(data->md);
    }
    return 1;
  }
  switch (data->mode) {
    case EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND:
      return HKDF(out, *out_len, data->md, data->key, data->key_len, data->salt, data->salt_len,
                  CBB_data(&data->info), CBB_len(&data->info));
    case EVP_PKEY_HKDF_MODE_EXTRACT_ONLY:
      // Extraction yields one whole digest and is never cut short: with SHA-256, room for 20 bytes
      // is refused, while room for 64 succeeds and *out_len becomes 32.
      if (*out_len < EVP_MD_size(data->md)) {
        TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
        return 0;
      }
      return HKDF_extract(out, out_len, data->md, data->key, data->key_len, data->salt,
                          data->salt_len);
    case EVP_PKEY_HKDF_MODE_EXPAND_ONLY:
      // The stored key is used directly as the PRK, and a salt that was set plays no part.
      return HKDF_expand(out, *out_len, data->md, data->key, data->key_len,
                         CBB_data(&data->info), CBB_len(&data->info));
    default:
      TESSIL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
      return 0;
  }
}

int pkey_hkdf_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  HKDF_PKEY_CTX* data = hkdf_data(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_HKDF_MODE:
      if (p1 != EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND && p1 != EVP_PKEY_HKDF_MODE_EXTRACT_ONLY &&
          p1 != EVP_PKEY_HKDF_MODE_EXPAND_ONLY) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
      }
      data->mode = p1;
      return 1;
    case EVP_PKEY_CTRL_HKDF_MD:
      data->md = static_cast<const EVP_MD*>(p2);
      return 1;
    case EVP_PKEY_CTRL_HKDF_KEY:
      return CBS_stow(static_cast<const CBS*>(p2), &data->key, &data->key_len);
    case EVP_PKEY_CTRL_HKDF_SALT:
      return CBS_stow(static_cast<const CBS*>(p2), &data->salt, &data->salt_len);
    // Info accumulates over calls: adding "ab" and then "cd" derives the same output as adding
    // "abcd" once.
    case EVP_PKEY_CTRL_HKDF_INFO: {
      const auto* info = static_cast<const CBS*>(p2);
      return CBB_add_bytes(&data->info, CBS_data(info), CBS_len(info));
    }
    default:
      TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// The CBS only borrows the bytes and lives on this stack frame, so the control handler must copy
// them before it returns, as the key, salt and info cases do.
int hkdf_bytes_ctrl(EVP_PKEY_CTX* ctx, int cmd, const uint8_t* bytes, size_t len) {
  CBS cbs;
  CBS_init(&cbs, bytes, len);
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, cmd, 0, &cbs);
}

// A text value as bytes, or decoded from hexadecimal for the "hex" form of the name.
int hkdf_text_ctrl(EVP_PKEY_CTX* ctx, int cmd, bool hex, const char* value) {
  if (!hex) {
    return hkdf_bytes_ctrl(ctx, cmd, reinterpret_cast<const uint8_t*>(value),
                           TESSIL_strnlen(value, kMaxTextLength));
  }
  // The same text gives different input in each form: "0a0b" is four bytes under "salt" but the
  // two bytes 0x0a 0x0b under "hexsalt". The decoded buffer is temporary and is freed whether or
  // not the control succeeds.
  size_t len = 0;
  uint8_t* bytes = TESSIL_hexstr2buf(value, &len);
  if (bytes == nullptr) {
    return 0;
  }
  const int ret = hkdf_bytes_ctrl(ctx, cmd, bytes, len);
  TESSIL_free(bytes);
  return ret;
}

// An unknown name returns -2, whereas a null value or an unknown mode word returns 0, so callers
// can tell an unsupported control from a bad value.
int pkey_hkdf_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) {
    return 0;
  }
  if (std::strcmp(type, "mode") == 0) {
    int mode;
    if (std::strcmp(value, "EXTRACT_AND_EXPAND") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND;
    } else if (std::strcmp(value, "EXTRACT_ONLY") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXTRACT_ONLY;
    } else if (std::strcmp(value, "EXPAND_ONLY") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXPAND_ONLY;
    } else {
      return 0;
    }
    return EVP_PKEY_CTX_hkdf_mode(ctx, mode);
  }
  if (std::strcmp(type, "md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, value);
  }
  struct Text {
    const char* name;
    int cmd;
    bool hex;
  };
  static constexpr Text kTexts[] = {
      {"salt", EVP_PKEY_CTRL_HKDF_SALT, false}, {"hexsalt", EVP_PKEY_CTRL_HKDF_SALT, true},
      {"key", EVP_PKEY_CTRL_HKDF_KEY, false},   {"hexkey", EVP_PKEY_CTRL_HKDF_KEY, true},
      {"info", EVP_PKEY_CTRL_HKDF_INFO, false}, {"hexinfo", EVP_PKEY_CTRL_HKDF_INFO, true},
  };
  for (const Text& text : kTexts) {
    if (std::strcmp(type, text.name) == 0) {
      return hkdf_text_ctrl(ctx, text.cmd, text.hex, value);
    }
  }
  return -2;
}

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(EVP_PKEY_METHOD, EVP_PKEY_hkdf_pkey_meth) {
  *out = {};
  // Slots not assigned below stay null from the reset above, which marks signing, key generation
  // and the rest as absent for this type.
  out->pkey_id = EVP_PKEY_HKDF;
  out->init = pkey_hkdf_init;
  out->copy = pkey_hkdf_copy;
  out->cleanup = pkey_hkdf_cleanup;
  out->derive = pkey_hkdf_derive;
  out->ctrl = pkey_hkdf_ctrl;
  out->ctrl_str = pkey_hkdf_ctrl_str;
}

int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX* ctx, int mode) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MODE, mode,
                           nullptr);
}

int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX* ctx, const uint8_t* key, size_t key_len) {
  return hkdf_bytes_ctrl(ctx, EVP_PKEY_CTRL_HKDF_KEY, key, key_len);
}

int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX* ctx, const uint8_t* salt, size_t salt_len) {
  return hkdf_bytes_ctrl(ctx, EVP_PKEY_CTRL_HKDF_SALT, salt, salt_len);
}

int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX* ctx, const uint8_t* info, size_t info_len) {
  return hkdf_bytes_ctrl(ctx, EVP_PKEY_CTRL_HKDF_INFO, info, info_len);
}

TESSIL_END_NAMESPACE
