// The method lookups of engines.

#include "tessil/crypto/engine/engine.hpp"

// Reads a key method out of an engine record, with a null engine giving a null method.
TESSIL_BEGIN_NAMESPACE

const rsa_meth_st* ENGINE_get_RSA(const ENGINE* engine) {
  return engine == nullptr ? nullptr : engine->rsa_method;
}

const ec_key_method_st* ENGINE_get_EC(const ENGINE* engine) {
  return engine == nullptr ? nullptr : engine->ec_method;
}

TESSIL_END_NAMESPACE
