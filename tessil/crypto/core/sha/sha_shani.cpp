// SHA-1 and SHA-256 block routines on the SHA extensions.

#include <immintrin.h>

#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha_rounds.hpp"

#define TESSIL_SHANI_FN __attribute__((target("sha,sse4.1"), always_inline)) inline

TESSIL_BEGIN_NAMESPACE

namespace {

// Four SHA-1 rounds of group g (0 to 19) with function F = g / 5. On entry `abcd` holds A in
// its top lane, `e_prev` the ABCD of the previous group (or, for g = 0, E in the top lane).
template <int F>
TESSIL_SHANI_FN void sha1_group(int g, __m128i& abcd, __m128i& e_prev, __m128i (&msg)[4]) {
  __m128i& w = msg[g & 3];
  // e + W: E of this group is rotl30 of A four rounds back.
  const __m128i ew = g == 0 ? _mm_add_epi32(e_prev, w) : _mm_sha1nexte_epu32(e_prev, w);
  e_prev = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, ew, F);
}

// Computes the message words of group g (4 to 19) into msg[g & 3].
TESSIL_SHANI_FN void sha1_next_msg(int g, __m128i (&msg)[4]) {
  // W[t..t+3] = sha1msg2(sha1msg1(W[t-16..], W[t-12..]) ^ W[t-8..], W[t-4..]).
  __m128i x = _mm_sha1msg1_epu32(msg[(g - 4) & 3], msg[(g - 3) & 3]);
  x = _mm_xor_si128(x, msg[(g - 2) & 3]);
  msg[g & 3] = _mm_sha1msg2_epu32(x, msg[(g - 1) & 3]);
}

}  // namespace

__attribute__((target("sha,sse4.1"))) void sha1_block_data_order_hw(uint32_t* state,
                                                                    const uint8_t* data,
                                                                    size_t num) {
  // Reverses the 16 bytes: big-endian words with W0 in the top lane, the order SHA1RNDS4 takes.
  const __m128i mask = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  do {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i msg[4];
    for (int g = 0; g < 4; g++) {
      msg[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                mask);
    }
    __m128i e_prev = e0;
#pragma GCC unroll 20
    for (int g = 0; g < 20; g++) {
      if (g >= 4) {
        sha1_next_msg(g, msg);
      }
      switch (g / 5) {
        case 0:
          sha1_group<0>(g, abcd, e_prev, msg);
          break;
        case 1:
          sha1_group<1>(g, abcd, e_prev, msg);
          break;
        case 2:
          sha1_group<2>(g, abcd, e_prev, msg);
          break;
        default:
          sha1_group<3>(g, abcd, e_prev, msg);
          break;
      }
    }
    // E after 80 rounds is rotl30 of A of the last group's input, added to the saved E.
    e0 = _mm_sha1nexte_epu32(e_prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
    data += 64;
  } while (--num != 0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

__attribute__((target("sha,sse4.1"))) void sha256_block_data_order_hw(uint32_t* state,
                                                                      const uint8_t* data,
                                                                      size_t num) {
  const __m128i mask = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  // From A..D, E..H to the pairs ABEF and CDGH that SHA256RNDS2 works on (lanes listed from
  // the top: A B E F means A in lane 3, F in lane 0).
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));   // D C B A
  __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // H G F E
  tmp = _mm_shuffle_epi32(tmp, 0xB1);            // C D A B
  cdgh = _mm_shuffle_epi32(cdgh, 0x1B);          // E F G H
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);  // A B E F
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);       // C D G H
  do {
    const __m128i abef_save = abef;
    const __m128i cdgh_save = cdgh;
    __m128i msg[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
      __m128i& w = msg[g & 3];
      if (g < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                             mask);
      } else {
        // W[t..t+3] = msg2(msg1(W[t-16..], W[t-12..]) + W[t-7..t-4], W[t-4..]).
        __m128i x = _mm_sha256msg1_epu32(msg[(g - 4) & 3], msg[(g - 3) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(msg[(g - 1) & 3], msg[(g - 2) & 3], 4));
        w = _mm_sha256msg2_epu32(x, msg[(g - 1) & 3]);
      }
      const __m128i k =
          _mm_load_si128(reinterpret_cast<const __m128i*>(sha_detail::kSha256K + 4 * g));
      __m128i wk = _mm_add_epi32(w, k);
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abef_save);
    cdgh = _mm_add_epi32(cdgh, cdgh_save);
    data += 64;
  } while (--num != 0);
  // Back to A..D and E..H.
  tmp = _mm_shuffle_epi32(abef, 0x1B);      // F E B A
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);     // D C H G
  abef = _mm_blend_epi16(tmp, cdgh, 0xF0);  // D C B A
  cdgh = _mm_alignr_epi8(cdgh, tmp, 8);     // H G F E
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abef);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), cdgh);
}

TESSIL_END_NAMESPACE
