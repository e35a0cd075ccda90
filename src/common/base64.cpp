/*
 * Converts bytes to padded Base64 and back through one alphabet, whose reverse table is built at
 * compile time. Decoding first gathers digits and counts padding, then checks the layout, and only
 * then unpacks bits, so a malformed length is refused before any byte is produced.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace quillon {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit digit, or -1 outside the alphabet. The index is cast to
// unsigned char because a plain char may be negative.
constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecoding = decoding_table();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing ones count as zero bits. "M" (0x4D) gives digits 19
    // and 16, hence "TQ==".
    const std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string digits;
  std::size_t padding = 0;
  for (char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    // A digit after padding, or an unknown character.
    if (padding > 0 || kDecoding[static_cast<unsigned char>(c)] < 0) return std::nullopt;
    digits += c;
  }
  if ((digits.size() + padding) % 4 != 0 || padding > 2) return std::nullopt;
  const std::size_t tail = digits.size() % 4;
  // A lone digit carries only six bits; padding must fill exactly the last group.
  if (tail == 1 || (tail == 0 && padding != 0) || (tail != 0 && tail + padding != 4)) return std::nullopt;

  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    // Old bits shift out of the top harmlessly, since only the low `bits` bits are still unread,
    // twelve at most. "TR==" yields 0x4D and leaves 0001 over, so it is refused below.
    acc = (acc << 6) | static_cast<std::uint32_t>(kDecoding[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over must be zero, or two texts would decode to the same bytes.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace quillon
