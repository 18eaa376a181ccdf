// The CPU-jitter collector. Each sample is the time (the processor's time-stamp counter) one
// walk over a small memory area takes; its variation comes from caches, pipelines and
// interrupts. Deltas are health-tested and every sample is hashed, 64 samples per output bit,
// into SHA-256 blocks of 32 bytes.
#include "tessil/crypto/rand_extra/jitter.hpp"

#include <x86intrin.h>

#include <cstring>

#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

struct jent_collector {
  uint8_t mem[2048];
  size_t mem_pos;
  uint64_t prev_time, prev_delta;
  // Repetition-count test: the current run of equal deltas.
  unsigned rct_count;
  // Adaptive-proportion test: the window's first delta and how often it came back.
  uint64_t apt_base;
  unsigned apt_count, apt_observations;
  bool failed;
};

namespace {

constexpr unsigned kSamplesPerBit = 64;
// Cutoffs for an assumed entropy of at least 1/8 bit per sample at alpha = 2^-30.
constexpr unsigned kRctCutoff = 240;
constexpr unsigned kAptWindow = 512;
constexpr unsigned kAptCutoff = 500;
constexpr unsigned kStartupSamples = 1024;

uint64_t timestamp() {
  unsigned aux;
  return __rdtscp(&aux);
}

// One memory walk, timed; returns the delta to the previous sample and runs the health tests.
uint64_t sample(jent_collector* ec) {
  for (int i = 0; i < 64; i++) {
    ec->mem_pos = (ec->mem_pos + 67) % sizeof(ec->mem);
    ec->mem[ec->mem_pos] = uint8_t(ec->mem[ec->mem_pos] + 1);
  }
  __asm__ volatile("" : : "r"(ec->mem) : "memory");
  const uint64_t now = timestamp();
  const uint64_t delta = now - ec->prev_time;
  ec->prev_time = now;
  if (delta == ec->prev_delta) {
    if (++ec->rct_count >= kRctCutoff) ec->failed = true;
  } else {
    ec->rct_count = 0;
  }
  ec->prev_delta = delta;
  if (ec->apt_observations == 0) {
    ec->apt_base = delta;
    ec->apt_count = 1;
  } else if (delta == ec->apt_base && ++ec->apt_count >= kAptCutoff) {
    ec->failed = true;
  }
  if (++ec->apt_observations >= kAptWindow) ec->apt_observations = 0;
  if (delta == 0) ec->failed = true;
  return delta;
}

jent_collector* real_alloc(unsigned, unsigned) {
  auto* ec = static_cast<jent_collector*>(TESSIL_zalloc(sizeof(jent_collector)));
  if (ec == nullptr) return nullptr;
  ec->prev_time = timestamp();
  uint64_t first = 0;
  bool varied = false;
  for (unsigned i = 0; i < kStartupSamples; i++) {
    const uint64_t d = sample(ec);
    if (i == 0) first = d;
    varied |= d != first;
  }
  if (ec->failed || !varied) {
    TESSIL_free(ec);
    return nullptr;
  }
  return ec;
}

ssize_t real_read(jent_collector* ec, char* data, size_t len) {
  if (ec == nullptr || ec->failed) return -1;
  uint8_t block[SHA256_DIGEST_LENGTH];
  for (size_t done = 0; done < len;) {
    SHA256_CTX sha;
    SHA256_Init(&sha);
    for (unsigned i = 0; i < 8 * SHA256_DIGEST_LENGTH * kSamplesPerBit; i++) {
      const uint64_t d = sample(ec);
      SHA256_Update(&sha, &d, sizeof(d));
    }
    SHA256_Final(block, &sha);
    if (ec->failed) {
      TESSIL_cleanse(block, sizeof(block));
      TESSIL_cleanse(data, len);
      return -2;
    }
    const size_t n = len - done < sizeof(block) ? len - done : sizeof(block);
    std::memcpy(data + done, block, n);
    done += n;
  }
  TESSIL_cleanse(block, sizeof(block));
  return static_cast<ssize_t>(len);
}

void real_free(jent_collector* ec) { TESSIL_free(ec); }

jitter_calls g_calls = {real_alloc, real_read, real_free};

}  // namespace

jent_collector* jent_entropy_collector_alloc(unsigned osr, unsigned flags) {
  return real_alloc(osr, flags);
}
ssize_t jent_read_entropy(jent_collector* ec, char* data, size_t len) { return real_read(ec, data, len); }
void jent_entropy_collector_free(jent_collector* ec) { real_free(ec); }

jitter_calls* jitter_calls_for_testing() { return &g_calls; }

TESSIL_END_NAMESPACE
