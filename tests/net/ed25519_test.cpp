// Ed25519 checks without a signer: fixed signatures and crafted refusals.
#include "net/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "net/ed25519_vectors.h"

namespace quillon {
namespace {

using testing::crafted_bad_cases;
using testing::from_hex;
using testing::kSignedVectors;
using testing::kSmallOrderKeys;
using testing::vector_message;

TEST(Ed25519, SignedMessagesOfEverySizeAreAccepted) {
  for (const auto& v : kSignedVectors) {
    EXPECT_TRUE(ed25519_verify(vector_message(v.size), from_hex(v.signature), from_hex(v.key))) << v.size;
  }
}

TEST(Ed25519, AFlippedBitAnywhereIsRefused) {
  enum Part { Message, R, S, Key };
  struct Flip {
    Part part;
    std::size_t byte;  // counted from the end when `from_end`
    bool from_end;
    int bit;
  } flips[] = {
      {Message, 0, false, 0}, {Message, 0, true, 7}, {R, 0, false, 0}, {R, 0, true, 7}, {R, 17, false, 3},
      {S, 0, false, 0},       {S, 0, true, 4},       {S, 9, false, 6}, {Key, 0, false, 0}, {Key, 0, true, 7},
      {Key, 20, false, 1},
  };
  for (const auto& v : kSignedVectors) {
    for (const Flip& f : flips) {
      std::string message = vector_message(v.size);
      std::string sig = from_hex(v.signature);
      std::string key = from_hex(v.key);
      std::string* target = f.part == Message ? &message : f.part == Key ? &key : &sig;
      // R and S share the 64-byte signature, so both flip a byte of sig, and S starts 32 bytes in.
      std::size_t offset = f.part == S ? 32 : 0;
      std::size_t length = f.part == Message ? message.size() : 32;
      // The empty-message vector has no message byte to flip, and length - 1 would wrap around.
      if (length == 0) continue;
      // {S, 0, true, 4} gives 32 + (32 - 1 - 0) = 63, the top byte of S, while the same form for R
      // gives 31. With the one-byte message both message flips land on byte 0.
      std::size_t at = offset + (f.from_end ? length - 1 - f.byte : f.byte);
      (*target)[at] = static_cast<char>((*target)[at] ^ (1 << f.bit));
      EXPECT_FALSE(ed25519_verify(message, sig, key))
          << "size " << v.size << ", part " << f.part << ", byte " << at << ", bit " << f.bit;
    }
  }
}

// S + L passes the group equation as S does.
TEST(Ed25519, UnreducedScalarIsRefused) {
  const std::string order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  for (const auto& v : kSignedVectors) {
    std::string sig = from_hex(v.signature);
    unsigned carry = 0;
    // Both numbers are little-endian, so the carry runs from byte 0 upwards. The first vector's S
    // starts with 5f: 0x5f + 0xed = 0x14c stores 4c and carries 1. S is below L, so the sum stays
    // under 2^254 and no carry is left after byte 31.
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
      sig[32 + i] = static_cast<char>(sum & 0xff);
      carry = sum >> 8;
    }
    EXPECT_FALSE(ed25519_verify(vector_message(v.size), sig, from_hex(v.key))) << v.size;
  }
}

TEST(Ed25519, SmallOrderKeysAreRefusedWhateverTheMessage) {
  const std::string base_and_one = from_hex(testing::kBasePoint) + from_hex(testing::kIdentity);
  for (const auto& [name, key] : kSmallOrderKeys) {
    // For a key of order 8 the challenge fits only about one message in eight, so a single message
    // could be refused by the equation alone. With 64 of them, a verifier that lacks the key check
    // almost surely accepts some.
    for (int i = 0; i < 64; ++i) {
      EXPECT_FALSE(ed25519_verify("message " + std::to_string(i), base_and_one, from_hex(key))) << name << ", " << i;
    }
  }
}

TEST(Ed25519, CraftedEncodingsAreRefused) {
  for (const auto& c : crafted_bad_cases()) EXPECT_FALSE(ed25519_verify(c.message, c.signature, c.key)) << c.name;
}

}  // namespace
}  // namespace quillon
