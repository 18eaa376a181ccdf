#pragma once
// Capability detection as a pure function of what CPUID and XGETBV report, so that it can run
// over the processor itself or over synthetic values.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct cpuid_regs {
  uint32_t eax, ebx, ecx, edx;
};

struct cpuid_source {
  // CPUID of `leaf` and `subleaf`.
  void (*cpuid)(void* ctx, uint32_t leaf, uint32_t subleaf, cpuid_regs* out);
  // XCR0; called only when CPUID reports OSXSAVE.
  uint64_t (*xgetbv)(void* ctx);
  void* ctx;
};

// The processor's own CPUID and XGETBV.
const cpuid_source* cpucap_hardware_source();

// The four words as detection leaves them, before any override.
void cpucap_detect(const cpuid_source* source, uint32_t out[4]);

TESSIL_END_NAMESPACE
