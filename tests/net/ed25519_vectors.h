#pragma once
// Ed25519 cases for systems with no signer at hand: signatures libsodium made
// for fixed keys and messages (the Linux tests make them again and compare),
// and crafted signatures and keys that a verifier must refuse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

inline std::string from_hex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return out;
}

// Pseudo-random bytes, the same on every system.
inline std::string vector_message(std::size_t size) {
  std::string m(size, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(size) * 2654435761u + 1;
  for (char& c : m) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return m;
}

struct SignedVector {
  std::size_t size;  // of vector_message(size)
  const char* seed;  // the secret key's seed
  const char* key;
  const char* signature;
};

// The first is RFC 8032's first test (the empty message).
inline const SignedVector kSignedVectors[] = {
    {0, "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {1, "01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3da",
     "e4030998cfd5ad1723c169f956aa0b9eb8619b5992bd612c2af428ebc79f8df0",
     "15ab0d0c2a3625df4c5827a364016d87eb0584e7c780fd181e5551414d90c62bcf348c81021db7c68262e6568d7c669b4e13050f9b976d3b0e070f0462300f02"},
    {65535, "20272e353c434a51585f666d747b828990979ea5acb3bac1c8cfd6dde4ebf2f9",
     "0360edf1a07c2925df03f78df48e545f6d12f64e76a0957bd38d08092e1a04fe",
     "10cd5935c1b8a76fdc9ab9a18591af0e23feb26d992716f85c0398bcb2ab07f3456681b97bbe6169ed8767e63d2dbf5a76fc369b6f1545db292f60893b5d2b0d"},
    {65536, "3f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a1118",
     "bf530b2238c62b5f2af0f7fd9315320f2817f70bfd4f1b29e0f5d96b68d420c3",
     "f61466fa33a2093c3a1ffdd23c6a211afd3ebea715978df900c86434205621e1dcc6ebb8244496e28817222ba31e392fca7d24418498a4bb975f712c1e87e302"},
    {3145728, "5e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b22293037",
     "c2301f8e1229aec39d373d5ab91afad238cdccc74a6433024a388a7fb4556004",
     "67f35d9784a361634c78935579ea22021eeef31d00cd4df73c93da9cd20d57f1f78371c4d275276738b8c25a56cee95e05b468c76d979a7a0b534e714b5eac05"},
};

// Point encodings (little-endian y, x's low bit on top).
inline constexpr const char* kBasePoint = "5866666666666666666666666666666666666666666666666666666666666666";
inline constexpr const char* kIdentity = "0100000000000000000000000000000000000000000000000000000000000000";

// Keys of order 1, 2, 4 and 8: with R = B and S = 1 (written as kIdentity) the group equation holds
// whenever the challenge is a multiple of the key's order (always, for the
// neutral element), so only refusing the key stops such a signature.
inline const std::vector<std::pair<const char*, const char*>> kSmallOrderKeys = {
    {"neutral element", kIdentity},
    {"order 2 (y = -1)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"order 4 (y = 0)", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"order 4, other x", "0000000000000000000000000000000000000000000000000000000000000080"},
    {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
    {"order 8, other y", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
};

struct BadCase {
  const char* name;
  std::string key;        // raw bytes
  std::string signature;  // raw bytes
  std::string message;
};

// Each of these is refused by libsodium, and must be here too.
inline std::vector<BadCase> crafted_bad_cases() {
  const SignedVector& v = kSignedVectors[0];
  const std::string key = from_hex(v.key);
  const std::string sig = from_hex(v.signature);
  const std::string r = sig.substr(0, 32);
  const std::string s = sig.substr(32);
  const std::string msg = vector_message(v.size);
  const std::string base_and_one = from_hex(kBasePoint) + from_hex(kIdentity);  // R = B, S = 1
  return {
      // Non-canonical keys: y written as p + c.
      {"neutral key written as p + 1", from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       base_and_one, "any"},
      {"neutral key with x's sign set", from_hex("0100000000000000000000000000000000000000000000000000000000000080"),
       base_and_one, "any"},
      {"key y = p", from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), base_and_one, "any"},
      {"key y = p + 3 (on the curve once reduced)",
       from_hex("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), sig, msg},
      {"key y = 2 (no x fits)", from_hex("0200000000000000000000000000000000000000000000000000000000000000"), sig, msg},
      {"key all ones", std::string(32, '\xff'), sig, msg},
      // R: off the curve, unreduced, or of small order with S = k·a, which
      // satisfies the group equation for the key's owner.
      {"R y = 2 (no x fits)", key, from_hex("0200000000000000000000000000000000000000000000000000000000000000") + s, msg},
      {"R y = p + 3", key, from_hex("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f") + s, msg},
      {"R the neutral element, S = k·a",
       from_hex("32b53e882e3daac180d7a5f6224d61b6401b43f901db09f0e4d84ce4e4a2718b"),
       from_hex("0100000000000000000000000000000000000000000000000000000000000000"
                "484c7fa5b5f08b202c1345e6ca95e5363272af5c3c2dd57412b01c7ac81e5209"),
       "small-order R"},
      // S not below L.
      {"S = L", key, r + from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"), msg},
      {"S = 2^256 - 1", key, r + std::string(32, '\xff'), msg},
      // Lengths.
      {"signature of 63 bytes", key, sig.substr(0, 63), msg},
      {"signature of 65 bytes", key, sig + '\0', msg},
      {"key of 31 bytes", key.substr(0, 31), sig, msg},
      {"key of 33 bytes", key + '\0', sig, msg},
      {"empty signature and key", "", "", msg},
  };
}

}  // namespace quillon::testing
