// The Keccak sponge, SHA-3 and SHAKE.

#include "tessil/crypto/core/sha/sha3.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/pieces.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::Piece;
using tessil_test::to_hex;

using tessil_test::message_of;

// Hashes the pieces in order and returns the digest in hex. The buffer holds 64 bytes for the
// longest digest, 512 bits, and only the first bits / 8 of them are printed. EXPECT is used, not
// ASSERT, because gtest's ASSERT macros return without a value and so cannot stand in a function
// that returns a string.
std::string sha3(size_t bits, const std::vector<Piece>& pieces) {
  KECCAK1600_CTX ctx;
  EXPECT_EQ(SHA3_Init(&ctx, bits), 1);
  for (const auto& [p, n] : pieces) EXPECT_EQ(SHA3_Update(&ctx, p, n), 1);
  uint8_t out[64];
  EXPECT_EQ(SHA3_Final(out, &ctx), 1);
  return to_hex(out, bits / 8);
}

// The rate in bytes picks the variant, 168 for SHAKE128 and 136 for SHAKE256, and SHAKE_Final is
// given the output length.
std::string shake(size_t rate, const std::vector<Piece>& pieces, size_t out_len) {
  KECCAK1600_CTX ctx;
  EXPECT_EQ(SHAKE_Init(&ctx, rate), 1);
  for (const auto& [p, n] : pieces) EXPECT_EQ(SHAKE_Absorb(&ctx, p, n), 1);
  // The one extra byte keeps data() a real pointer when out_len is 0.
  Bytes out(out_len + 1);
  EXPECT_EQ(SHAKE_Final(out.data(), &ctx, out_len), 1);
  return to_hex(out.data(), out_len);
}

TEST(Keccak, PermutationOfTheZeroState) {
  uint64_t a[5][5] = {};
  KeccakF1600(a);
  // The second lane sits in a[0][1], so the last index moves fastest in memory: a[y][x] in
  // Keccak's coordinates. a[4][4] is the 25th and last lane.
  EXPECT_EQ(a[0][0], 0xF1258F7940E1DDE7ull);
  EXPECT_EQ(a[0][1], 0x84D5CCF933C0478Aull);
  EXPECT_EQ(a[4][4], 0xEAF1FF7B5CECA249ull);
}

TEST(Keccak, AbsorbAndSqueezeOnABareState) {
  const size_t r = 136;
  std::mt19937_64 rng(3);
  const Bytes in = tessil_test::random_bytes(rng, 2 * r + 5);
  uint64_t a[5][5] = {};
  // Absorb takes whole blocks only and returns the count of bytes left over. With 135 bytes and a
  // rate of 136 there is no whole block, so the state must stay zero.
  EXPECT_EQ(Keccak1600_Absorb(a, in.data(), r - 1, r), r - 1);
  const uint64_t zero[5][5] = {};
  EXPECT_EQ(std::memcmp(a, zero, sizeof a), 0);
  // 277 bytes make two blocks of 136 with 5 left, and those 5 are the caller's to pad.
  EXPECT_EQ(Keccak1600_Absorb(a, in.data(), 2 * r + 5, r), 5u);

  uint64_t before[5][5];
  std::memcpy(before, a, sizeof a);
  uint8_t out[2 * 136];
  // A squeeze of no bytes must not permute, even with padded set; otherwise an empty request would
  // skip a block of the stream.
  Keccak1600_Squeeze(a, out, 0, r, /*padded=*/1);
  EXPECT_EQ(std::memcmp(a, before, sizeof a), 0);

  uint64_t b[5][5];
  std::memcpy(b, a, sizeof a);
  // Two blocks in one call must equal one block in each of two calls. The second split call passes
  // 1 because the first block has already been handed out; the first passes 0, as the single call
  // does.
  Keccak1600_Squeeze(a, out, 2 * r, r, 0);
  uint8_t split[2 * 136];
  Keccak1600_Squeeze(b, split, r, r, 0);
  Keccak1600_Squeeze(b, split + r, r, r, 1);
  EXPECT_EQ(to_hex(out, sizeof out), to_hex(split, sizeof split));
}

TEST(Keccak, FourWayAbsorbPadsEachState) {
  const size_t r = 168;
  const Bytes in(r - 1, 0);
  KECCAK1600_CTX_x4 x4;
  SHAKE128_Init_x4(&x4);
  // With 167 zero bytes only one byte of the block is free, so the domain byte 0x1F and the
  // closing 0x80 fall together in byte 167 and give 0x9F. Zero input on a zero state leaves just
  // the padding to be seen, provided the state has not been permuted yet.
  SHAKE128_Absorb_once_x4(&x4, in.data(), in.data(), in.data(), in.data(), r - 1);
  for (int k = 0; k < 4; k++) {
    // The four states lie end to end, 25 words each, so state k starts at word 25 * k.
    const auto* bytes = reinterpret_cast<const uint8_t*>(x4.A + 25 * k);
    EXPECT_EQ(bytes[r - 1], 0x1F | 0x80) << k;
  }
  // Init must clear what the first absorb left behind, or the check for zero bytes below fails.
  SHAKE128_Init_x4(&x4);
  // Null inputs are allowed with length 0. The padding then takes two separate bytes, 0 and 167;
  // the rest, with the capacity bytes 168 to 199, must be zero.
  SHAKE128_Absorb_once_x4(&x4, nullptr, nullptr, nullptr, nullptr, 0);
  for (int k = 0; k < 4; k++) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(x4.A + 25 * k);
    EXPECT_EQ(bytes[0], 0x1F);
    EXPECT_EQ(bytes[r - 1], 0x80);
    for (size_t i = 1; i < 200; i++) {
      if (i != r - 1) {
        ASSERT_EQ(bytes[i], 0) << i;
      }
    }
  }
}

// Under every capability mask: the four-state kernel where AVX2 is set, four permutations
// otherwise.
TEST(DispatchKeccak, FourWayStreamsEqualSingleOnes) {
  std::mt19937_64 rng(4);
  // Around the rate of 168: 167 leaves one byte for the padding, 168 fills a block and needs
  // another for the padding alone, 169 spills one byte over, and 400 is two blocks and 64 bytes.
  for (size_t len : {0, 33, 167, 168, 169, 400}) {
    Bytes in[4];
    for (auto& b : in) b = tessil_test::random_bytes(rng, len);
    in[2] = in[1];  // two equal inputs give equal streams
    KECCAK1600_CTX_x4 x4;
    SHAKE128_Init_x4(&x4);
    SHAKE128_Absorb_once_x4(&x4, in[0].data(), in[1].data(), in[2].data(), in[3].data(), len);
    Bytes out[4];
    for (auto& o : out) o.resize(4 * 168);
    // Three blocks and then one: the second call has to go on from the state the first one left,
    // at offset 504 of each stream.
    SHAKE128_Squeezeblocks_x4(out[0].data(), out[1].data(), out[2].data(), out[3].data(), &x4, 3);
    SHAKE128_Squeezeblocks_x4(out[0].data() + 3 * 168, out[1].data() + 3 * 168,
                              out[2].data() + 3 * 168, out[3].data() + 3 * 168, &x4, 1);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(to_hex(out[k]), shake(168, {{in[k].data(), len}}, 4 * 168)) << len << " " << k;
    }
    EXPECT_EQ(out[1], out[2]);
    // At length 0 all four inputs are empty and their streams are equal, so the difference is
    // checked for longer inputs only.
    if (len > 0) {
      EXPECT_NE(out[0], out[1]);
    }

    // The SHAKE256 rate is 136, so these lengths ask for nothing, exactly one block, one byte more
    // than a block, and two blocks plus 28 bytes.
    for (size_t out_len : {0, 136, 137, 300}) {
      Bytes o[4];
      // The spare 0xEE byte is part of the comparison below, so a write past out_len in any of the
      // four outputs shows up.
      for (auto& b : o) b.assign(out_len + 1, 0xEE);
      ASSERT_EQ(SHAKE256_x4(in[0].data(), in[1].data(), in[2].data(), in[3].data(), len,
                            o[0].data(), o[1].data(), o[2].data(), o[3].data(), out_len),
                1);
      for (int k = 0; k < 4; k++) {
        Bytes single(out_len + 1, 0xEE);
        ASSERT_NE(SHAKE256(in[k].data(), len, single.data(), out_len), nullptr);
        EXPECT_EQ(o[k], single) << len << " " << out_len << " " << k;
      }
    }
  }
}

// The AVX2 kernel on random states against four single permutations: the outputs of every
// block, the state left behind, and the words next to each output left alone.
TEST(Keccak, FourWayAvx2EqualsFourPermutations) {
  using namespace tessil_test;
  TESSIL_REQUIRE_CPU(kAVX2);
  std::mt19937_64 rng(1600);
  // 0 permutes without any output, 8 copies a single word, and 200 copies the whole state.
  for (size_t r : {0, 8, 136, 168, 200}) {
    // With 0 blocks the kernel must leave both the states and the outputs as they were.
    for (size_t blocks : {0, 1, 3}) {
      uint64_t A[4 * 25], want[4][5][5];
      for (int k = 0; k < 4; k++) {
        // Both layouts get the same word: word i of state k is A[25 * k + i] and also row i / 5,
        // column i % 5.
        for (int i = 0; i < 25; i++) A[25 * k + i] = want[k][i / 5][i % 5] = rng();
      }
      Bytes out[4], expect[4];
      for (int k = 0; k < 4; k++) out[k].assign(blocks * r + 8, 0xEE), expect[k] = out[k];
      for (size_t b = 0; b < blocks; b++) {
        for (int k = 0; k < 4; k++) {
          // The permutation comes before each copy and none follows the last one, so the state
          // left behind is the one the last block was read from.
          KeccakF1600(want[k]);
          std::memcpy(expect[k].data() + b * r, want[k], r);
        }
      }
      uint8_t* const outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
      keccak1600_x4_avx2(A, outs, blocks, r);
      for (int k = 0; k < 4; k++) {
        EXPECT_EQ(std::memcmp(A + 25 * k, want[k], 200), 0) << r << " " << blocks << " " << k;
        EXPECT_EQ(out[k], expect[k]) << r << " " << blocks << " " << k;
      }
    }
  }
}

TEST(Sha3, NistShortAndLongMessages) {
  std::mt19937_64 rng(202);
  for (size_t bits : {224, 256, 384, 512}) {
    // The capacity is twice the digest length and the rest of the 1600 bits is the rate: 256 gives
    // (1600 - 512) / 8 = 136 bytes, 512 gives 72.
    const size_t rate = (1600 - 2 * bits) / 8;
    for (const char* kind : {"ShortMsg", "LongMsg"}) {
      const auto records =
          tessil_test::read_rsp("hashes/SHA3/SHA3_" + std::to_string(bits) + kind + ".rsp");
      // Without a lower bound, a file that yielded no records would let the loop below pass
      // without testing anything.
      ASSERT_GT(records.size(), 50u);
      for (const auto& r : records) {
        const Bytes msg = message_of(r);
        // However the message is cut up, the digest must be the same; this exercises the buffering
        // in SHA3_Update.
        for (const auto& pieces : tessil_test::standard_splits(msg, rate, rng)) {
          ASSERT_EQ(sha3(bits, pieces), r.at("MD")) << bits << " Len=" << r.at("Len");
        }
      }
    }
  }
}

TEST(Sha3, NistMonteCarlo) {
  for (size_t bits : {224, 256, 384, 512}) {
    const auto records =
        tessil_test::read_rsp("hashes/SHA3/SHA3_" + std::to_string(bits) + "Monte.rsp");
    // The seed record and 100 checkpoints.
    ASSERT_EQ(records.size(), 101u);
    Bytes md = from_hex(records[0].at("Seed"));
    for (size_t j = 1; j < records.size(); j++) {
      // Each digest is the next message, and only every thousandth is compared, so one wrong hash
      // spoils all later checkpoints.
      for (int i = 0; i < 1000; i++) {
        KECCAK1600_CTX ctx;
        SHA3_Init(&ctx, bits);
        SHA3_Update(&ctx, md.data(), md.size());
        // The digest overwrites the message in md, which works because the seed is as long as the
        // digest; a shorter seed would leave too little room.
        SHA3_Final(md.data(), &ctx);
      }
      ASSERT_EQ(to_hex(md), records[j].at("MD")) << bits << " COUNT=" << records[j].at("COUNT");
    }
  }
}

TEST(Shake, NistShortLongAndVariableOutput) {
  std::mt19937_64 rng(128);
  for (size_t level : {128, 256}) {
    // 128 gives 168 bytes and 256 gives 136.
    const size_t rate = (1600 - 2 * level) / 8;
    const std::string base = "hashes/SHAKE/SHAKE" + std::to_string(level);
    for (const char* kind : {"ShortMsg", "LongMsg"}) {
      const auto records = tessil_test::read_rsp(base + kind + ".rsp");
      ASSERT_GT(records.size(), 50u);
      for (const auto& r : records) {
        // "[Outputlen = 128]": bits.
        const size_t out_len = std::stoul(r.at("[]").substr(12)) / 8;
        const Bytes msg = message_of(r);
        for (const auto& pieces : tessil_test::standard_splits(msg, rate, rng)) {
          ASSERT_EQ(shake(rate, pieces, out_len), r.at("Output")) << level << " Len=" << r.at("Len");
        }
      }
    }
    const auto records = tessil_test::read_rsp(base + "VariableOut.rsp");
    ASSERT_GT(records.size(), 100u);
    for (const auto& r : records) {
      const Bytes msg = from_hex(r.at("Msg"));
      // Here the length stands in each record instead of the section header; it is in bits as
      // well.
      const size_t out_len = std::stoul(r.at("Outputlen")) / 8;
      ASSERT_EQ(shake(rate, {{msg.data(), msg.size()}}, out_len), r.at("Output"))
          << level << " COUNT=" << r.at("COUNT");
    }
  }
}

TEST(Shake, NistMonteCarlo) {
  for (size_t level : {128, 256}) {
    const size_t rate = (1600 - 2 * level) / 8;
    const auto records =
        tessil_test::read_rsp("hashes/SHAKE/SHAKE" + std::to_string(level) + "Monte.rsp");
    ASSERT_GE(records.size(), 101u);
    // The output length range comes from the section headers.
    const size_t min_bytes = level == 128 ? 16 : 2;
    const size_t max_bytes = level == 128 ? 140 : 250;
    Bytes output = from_hex(records[0].at("Msg"));
    // The first output has the greatest length. After that out_len carries over from one
    // checkpoint to the next, so it must not be reset inside the loop.
    size_t out_len = max_bytes;
    for (size_t j = 1; j < records.size(); j++) {
      for (int i = 0; i < 1000; i++) {
        // The next message is the first 16 bytes of the last output. SHAKE256 outputs can be as
        // short as 2 bytes, and the zero fill makes up the rest.
        Bytes m(16, 0);
        std::memcpy(m.data(), output.data(), std::min<size_t>(16, output.size()));
        output = from_hex(shake(rate, {{m.data(), m.size()}}, out_len));
        // The last two bytes, read big-endian, choose the next length. Reading them needs an
        // output of at least 2 bytes, which min_bytes ensures.
        const unsigned rightmost = output[output.size() - 2] << 8 | output[output.size() - 1];
        // For SHAKE128 the modulus is 140 - 16 + 1 = 125: a value of 256 leaves 6, so the next
        // output has 22 bytes.
        out_len = min_bytes + rightmost % (max_bytes - min_bytes + 1);
      }
      ASSERT_EQ(to_hex(output), records[j].at("Output")) << level << " COUNT=" << records[j].at("COUNT");
    }
  }
}

TEST(Sha3, InitRejectsOtherSizes) {
  KECCAK1600_CTX ctx;
  // A non-zero fill makes the later comparison meaningful: a refused Init must not have changed
  // any byte.
  std::memset(&ctx, 0x77, sizeof ctx);
  const KECCAK1600_CTX before = ctx;
  for (size_t bits : {0, 255, 1024}) EXPECT_EQ(SHA3_Init(&ctx, bits), 0) << bits;
  // 200 would leave no capacity at all, and 128 belongs to neither SHAKE variant.
  for (size_t rate : {200, 128}) EXPECT_EQ(SHAKE_Init(&ctx, rate), 0) << rate;
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  EXPECT_EQ(SHA3_Init(nullptr, 256), 0);
  ASSERT_EQ(SHA3_Init(&ctx, 384), 1);
  // (1600 - 768) / 8 = 104 bytes of rate, and 384 / 8 = 48 bytes of digest.
  EXPECT_EQ(ctx.block_size, 104u);
  EXPECT_EQ(ctx.md_size, 48u);
}

TEST(Sha3, StateMachine) {
  KECCAK1600_CTX ctx;
  uint8_t out[64];
  SHA3_256_Init(&ctx);
  EXPECT_EQ(SHA3_Update(&ctx, nullptr, 0), 1);
  // A null pointer with a length is refused without harm to the context: the digest below is still
  // that of the empty message.
  EXPECT_EQ(SHA3_Update(&ctx, nullptr, 5), 0);
  EXPECT_EQ(SHA3_Update(nullptr, "a", 1), 0);
  ASSERT_EQ(SHA3_256_Final(out, &ctx), 1);
  EXPECT_EQ(to_hex(out, 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(SHA3_Final(out, &ctx), 0);
  EXPECT_EQ(SHA3_Update(&ctx, "a", 1), 0);
  // An empty update succeeds even after Final, since it has nothing to add.
  EXPECT_EQ(SHA3_Update(&ctx, "a", 0), 1);
  EXPECT_EQ(SHA3_Final(nullptr, &ctx), 0);

  uint8_t one_shot[32];
  // The match also shows that the refused Final calls above left the first digest in out alone.
  EXPECT_EQ(to_hex(SHA3_256(nullptr, 0, one_shot), 32), to_hex(out, 32));

  // A last block of r - 1 bytes ends in pad | 0x80.
  const Bytes msg(135, 'x');
  SHA3_256_Init(&ctx);
  SHA3_Update(&ctx, msg.data(), msg.size());
  SHA3_Final(out, &ctx);
  // After Final the buffer still holds the padded block. SHA-3's domain byte is 0x06, so the
  // shared last byte is 0x06 | 0x80; for SHAKE below it is 0x1F | 0x80.
  EXPECT_EQ(ctx.buf[135], 0x86);
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  SHAKE_Absorb(&ctx, msg.data(), msg.size());
  SHAKE_Final(out, &ctx, 10);
  EXPECT_EQ(ctx.buf[135], 0x9F);

  // SHA3_Final on a SHAKE context that was never given a length writes nothing.
  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  std::memset(out, 0xCC, sizeof out);
  // The call reports success all the same, and the context stays in the absorbing state.
  EXPECT_EQ(SHA3_Final(out, &ctx), 1);
  EXPECT_EQ(out[0], 0xCC);
  EXPECT_EQ(ctx.state, KECCAK1600_STATE_ABSORB);
}

TEST(Shake, SqueezesContinueOneStream) {
  std::mt19937_64 rng(9);
  const Bytes msg = tessil_test::random_bytes(rng, 50);
  // 468 bytes are two blocks of 168 and 132 more, taken in one SHAKE_Final as the reference for
  // the splits below.
  const std::string whole = shake(168, {{msg.data(), msg.size()}}, 468);
  // Each list adds up to 468. Between them the cuts fall inside a block, right on its end at 168
  // and 336, and around requests for no bytes, including one before any output.
  for (const std::vector<size_t>& parts :
       {std::vector<size_t>{100, 68, 300}, {168, 300}, {1, 167, 168, 132}, {468}, {0, 200, 0, 268}}) {
    KECCAK1600_CTX ctx;
    SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
    SHAKE_Absorb(&ctx, msg.data(), msg.size());
    Bytes out(468);
    size_t at = 0;
    for (size_t n : parts) {
      ASSERT_EQ(SHAKE_Squeeze(out.data() + at, &ctx, n), 1);
      at += n;
    }
    EXPECT_EQ(to_hex(out), whole) << parts.size();
    // Squeezing has begun: no more input, and no Final.
    EXPECT_EQ(SHAKE_Absorb(&ctx, "x", 1), 0);
    EXPECT_EQ(SHAKE_Absorb(&ctx, "x", 0), 1);
    EXPECT_EQ(SHAKE_Final(out.data(), &ctx, 5), 0);
  }

  KECCAK1600_CTX ctx;
  uint8_t out[8];
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  // An empty squeeze does not end the absorbing phase, which is why Absorb and Final below are
  // still accepted.
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 0), 1);
  EXPECT_EQ(ctx.state, KECCAK1600_STATE_ABSORB);
  EXPECT_EQ(SHAKE_Absorb(&ctx, nullptr, 0), 1);
  EXPECT_EQ(SHAKE_Absorb(&ctx, nullptr, 1), 0);
  EXPECT_EQ(SHAKE_Absorb(nullptr, "x", 1), 0);
  EXPECT_EQ(SHAKE_Final(out, &ctx, 8), 1);
  // Final closes the stream: unlike a run of squeezes, it cannot be continued.
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 8), 0);
  EXPECT_EQ(SHAKE_Absorb(&ctx, "x", 1), 0);
}

}  // namespace
