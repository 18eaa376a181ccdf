#pragma once
// The kernel's random number generator: getrandom, or "/dev/urandom" on a kernel without it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Fills `len` bytes, waiting for the kernel pool; never fails (prints "entropy fill failed"
// through perror and aborts instead). Length 0 makes no system call.
void CRYPTO_sysrand(uint8_t* out, size_t len);
// Fills without waiting: 1 when filled; 0 with the buffer zeroed when the pool is not ready yet.
int CRYPTO_sysrand_if_available(uint8_t* out, size_t len);

// The three kernel calls, replaceable by tests (before the first fill) for what a seccomp filter
// cannot script. Production binds the real calls; getrandom is the raw system call.
struct sysrand_kernel_calls {
  ssize_t (*getrandom)(void* buf, size_t len, unsigned flags);
  ssize_t (*read)(int fd, void* buf, size_t len);
  int (*ioctl_entropy_count)(int fd, int* bits);
};
sysrand_kernel_calls* sysrand_kernel_calls_for_testing();

TESSIL_END_NAMESPACE
