#pragma once
// Engines: a record of key methods supplied from outside the library. Key constructors ask an
// engine they are given for its method; this system always passes none, so the default methods
// are used everywhere.

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct rsa_meth_st;
struct ec_key_method_st;

struct ENGINE {
  const rsa_meth_st* rsa_method;
  const ec_key_method_st* ec_method;
};

// The engine's RSA and EC key methods; null for a null engine.
const rsa_meth_st* ENGINE_get_RSA(const ENGINE* engine);
const ec_key_method_st* ENGINE_get_EC(const ENGINE* engine);

TESSIL_END_NAMESPACE
