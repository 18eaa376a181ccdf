/*
 * Turns raw CPUID and XGETBV answers into the four capability words. The load-time constructor
 * calls TESSIL_cpuid_setup, which detects into TESSIL_ia32cap_P and then lets an environment
 * variable change the two pairs of words. Detection reads the processor only through a
 * cpuid_source, so the same code also runs on made-up answers.
 */
#include "tessil/crypto/core/cpucap/cpucap.hpp"

#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessil/crypto/core/cpucap/internal.hpp"

TESSIL_BEGIN_NAMESPACE

uint32_t TESSIL_ia32cap_P[4] = {0, 0, 0, 0};

namespace {

void hardware_cpuid(void*, uint32_t leaf, uint32_t subleaf, cpuid_regs* out) {
  __cpuid_count(leaf, subleaf, out->eax, out->ebx, out->ecx, out->edx);
}

uint64_t hardware_xgetbv(void*) {
  uint32_t lo, hi;
  // ECX 0 selects XCR0. The instruction faults unless the OS has enabled XSAVE, so cpucap_detect
  // calls this only when bit 27 of leaf 1 ECX is set.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
  return static_cast<uint64_t>(hi) << 32 | lo;
}

constexpr cpuid_source kHardware = {hardware_cpuid, hardware_xgetbv, nullptr};

constexpr uint32_t bit(unsigned n) { return 1u << n; }

// The program image's constructor: before the default-priority static initialisers, so no code
// of the program, and no thread it starts, can see the words unfilled.
__attribute__((constructor(101))) void cpucap_constructor() { TESSIL_cpuid_setup(); }

}  // namespace

const cpuid_source* cpucap_hardware_source() { return &kHardware; }

void cpucap_detect(const cpuid_source* source, uint32_t out[4]) {
  cpuid_regs r;
  source->cpuid(source->ctx, 0, 0, &r);
  const uint32_t max_leaf = r.eax;
  const bool intel = r.ebx == 0x756e6547 && r.edx == 0x49656e69 && r.ecx == 0x6c65746e;
  const bool amd = r.ebx == 0x68747541 && r.edx == 0x69746e65 && r.ecx == 0x444d4163;

  uint32_t w2 = 0, w3 = 0;
  // A leaf above the maximum does not give meaningful feature bits, so words 2 and 3 then stay 0.
  if (max_leaf >= 7) {
    source->cpuid(source->ctx, 7, 0, &r);
    w2 = r.ebx;
    w3 = r.ecx;
  }
  source->cpuid(source->ctx, 1, 0, &r);
  const uint32_t signature = r.eax;
  uint32_t w1 = r.ecx;
  uint32_t w0 = r.edx;

  if (amd) {
    uint32_t family = (signature >> 8) & 0xf;
    // The extended family counts only when the base field is 0xf: signature 0x00830F10 gives 0xf +
    // 8 = 0x17 and loses RDRAND, 0x00A20F10 gives 0x19 and keeps it.
    if (family == 0xf) {
      family += (signature >> 20) & 0xff;
    }
    // RDRAND of these families is not relied on.
    if (family <= 0x17) {
      w1 &= ~bit(30);
    }
  }

  w0 &= ~bit(20);
  w0 |= bit(28);
  if (intel) {
    w0 |= bit(30);
    // Two many-core models whose XSAVE support is not relied on.
    const uint32_t model = signature & 0x0fff0ff0;
    // The mask dropped the stepping, so 0x00050671 and 0x00050673 both match the first value.
    if (model == 0x00050670 || model == 0x00080650) {
      w1 &= ~bit(26);
    }
  } else {
    w0 &= ~bit(30);
  }

  w1 &= ~bit(11);

  const uint64_t xcr0 = (w1 & bit(27)) ? source->xgetbv(source->ctx) : 0;
  // Without YMM state (SSE and AVX state both enabled) no AVX instruction may run.
  if ((xcr0 & 6) != 6) {
    w1 &= ~(bit(12) | bit(28));
    w2 &= ~(bit(5) | bit(16) | bit(21) | bit(30) | bit(31));
  }
  // AVX-512 also needs the opmask and both ZMM state components.
  if ((xcr0 & 0xe6) != 0xe6) {
    w2 &= ~bit(16);
  }
  // Comes after the model check above, so those two models lose bit 19 as well.
  if ((w1 & bit(26)) == 0) {
    w2 &= ~bit(19);
  }

  out[0] = w0;
  out[1] = w1;
  out[2] = w2;
  out[3] = w3;
}

void handle_cpu_env(uint32_t* out, const char* in) {
  const bool clear = in[0] == '~';
  const bool add = in[0] == '|';
  const char* text = (clear || add) ? in + 1 : in;

  unsigned long value;
  // Only a lower-case x marks hex: "0X10" is read as decimal, stops at the X and yields 0.
  if (text[0] == '0' && text[1] == 'x') {
    if (std::sscanf(text + 2, "%lx", &value) != 1) {
      return;
    }
  } else if (std::sscanf(text, "%lu", &value) != 1) {
    return;
  }
  const auto lo = static_cast<uint32_t>(value);
  const auto hi = static_cast<uint32_t>(value >> 32);

  // Setting a bit the processor lacks could let unsupported instructions run, so such a request
  // ends the process; clearing needs no check.
  if (!clear && (out[0] != 0 || out[1] != 0)) {
    const bool missing = (~out[0] & lo & ~bit(30)) != 0 || (~out[1] & hi) != 0;
    if (missing) {
      std::fprintf(stderr,
                   "Fatal Error: HW capability found: 0x%02X 0x%02X, but HW capability "
                   "requested: 0x%02X 0x%02X.\n",
                   out[0], out[1], lo, hi);
      std::abort();
    }
  }

  if (clear) {
    out[0] &= ~lo;
    out[1] &= ~hi;
  } else if (add) {
    out[0] |= lo;
    out[1] |= hi;
  } else {
    out[0] = lo;
    out[1] = hi;
  }
}

void TESSIL_cpuid_setup() {
  cpucap_detect(&kHardware, TESSIL_ia32cap_P);
  const char* env = std::getenv("TESSIL_ia32cap");
  if (env == nullptr) {
    return;
  }
  handle_cpu_env(&TESSIL_ia32cap_P[0], env);
  // The second half is applied even when the first held no number.
  const char* colon = std::strchr(env, ':');
  if (colon != nullptr) {
    handle_cpu_env(&TESSIL_ia32cap_P[2], colon + 1);
  }
}

TESSIL_END_NAMESPACE
