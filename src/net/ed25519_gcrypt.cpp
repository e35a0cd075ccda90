#include "net/ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "net/gcrypt_init.h"

// The check runs on libgcrypt's curve arithmetic rather than gcry_pk_verify:
// that one takes the message inside an S-expression, which holds at most
// 64 KiB, while a launcher is megabytes long. The digest is streamed instead.
namespace quillon {
namespace {

using Bytes32 = std::array<unsigned char, 32>;

struct MpiRelease {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
struct PointRelease {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
struct ContextRelease {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
struct DigestClose {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;
using Point = std::unique_ptr<gcry_mpi_point, PointRelease>;
using Context = std::unique_ptr<gcry_context, ContextRelease>;
using Digest = std::unique_ptr<gcry_md_handle, DigestClose>;

// The group order L, little-endian as the scalar is stored.
constexpr Bytes32 kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The neutral element (0, 1) as encoded.
constexpr Bytes32 kIdentity = {1};

bool scalar_is_reduced(const unsigned char* s) {
  for (std::size_t i = kOrder.size(); i-- > 0;) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

Mpi number(unsigned long value) { return Mpi(gcry_mpi_set_ui(nullptr, value)); }

// Ed25519 stores numbers little-endian; libgcrypt reads them big-endian.
Mpi from_little_endian(const unsigned char* data, std::size_t size) {
  std::array<unsigned char, 64> big{};
  std::reverse_copy(data, data + size, big.begin());
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, big.data(), size, nullptr) != 0) return nullptr;
  return Mpi(m);
}

// The curve's constants, made afresh per check: a libgcrypt curve context
// keeps scratch values and must not be shared between threads.
struct Curve {
  Context ctx;
  Mpi p, order, d, sqrt_minus_one, root_exponent, zero, one;
  Point base;

  bool open() {
    gcry_ctx_t c = nullptr;
    if (gcry_mpi_ec_new(&c, nullptr, "Ed25519") != 0) return false;
    ctx.reset(c);
    p.reset(gcry_mpi_ec_get_mpi("p", c, 1));
    base.reset(gcry_mpi_ec_get_point("g", c, 1));
    if (!p || !base) return false;
    order = from_little_endian(kOrder.data(), kOrder.size());
    zero = number(0);
    one = number(1);
    // d = -121665 / 121666
    d = number(0);
    Mpi inverse = number(0), numerator = number(121665), denominator = number(121666);
    if (gcry_mpi_invm(inverse.get(), denominator.get(), p.get()) == 0) return false;
    gcry_mpi_mulm(d.get(), numerator.get(), inverse.get(), p.get());
    gcry_mpi_subm(d.get(), zero.get(), d.get(), p.get());
    // sqrt(-1) = 2^((p-1)/4); the square root's exponent is (p-5)/8.
    Mpi exponent = number(0), two = number(2);
    gcry_mpi_sub_ui(exponent.get(), p.get(), 1);
    gcry_mpi_rshift(exponent.get(), exponent.get(), 2);
    sqrt_minus_one = number(0);
    gcry_mpi_powm(sqrt_minus_one.get(), two.get(), exponent.get(), p.get());
    root_exponent = number(0);
    gcry_mpi_sub_ui(root_exponent.get(), p.get(), 5);
    gcry_mpi_rshift(root_exponent.get(), root_exponent.get(), 3);
    return order != nullptr;
  }

  Mpi mul(gcry_mpi_t a, gcry_mpi_t b) const {
    Mpi r = number(0);
    gcry_mpi_mulm(r.get(), a, b, p.get());
    return r;
  }

  // A point from its encoding: y below p, x recovered from the curve equation
  // and its low bit. Anything else is not an encoding.
  Point decode(const unsigned char* encoded) const {
    Bytes32 bytes;
    std::copy(encoded, encoded + bytes.size(), bytes.begin());
    const bool x_odd = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7f;
    Mpi y = from_little_endian(bytes.data(), bytes.size());
    if (!y || gcry_mpi_cmp(y.get(), p.get()) >= 0) return nullptr;
    // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1
    Mpi y2 = mul(y.get(), y.get());
    Mpi u = number(0), v = number(0);
    gcry_mpi_subm(u.get(), y2.get(), one.get(), p.get());
    Mpi dy2 = mul(d.get(), y2.get());
    gcry_mpi_addm(v.get(), dy2.get(), one.get(), p.get());
    // x = u v^3 (u v^7)^((p-5)/8)
    Mpi v3 = mul(mul(v.get(), v.get()).get(), v.get());
    Mpi uv7 = mul(u.get(), mul(mul(v3.get(), v3.get()).get(), v.get()).get());
    Mpi root = number(0);
    gcry_mpi_powm(root.get(), uv7.get(), root_exponent.get(), p.get());
    Mpi x = mul(mul(u.get(), v3.get()).get(), root.get());
    Mpi check = mul(v.get(), mul(x.get(), x.get()).get());
    Mpi minus_u = number(0);
    gcry_mpi_subm(minus_u.get(), zero.get(), u.get(), p.get());
    if (gcry_mpi_cmp(check.get(), u.get()) != 0) {
      if (gcry_mpi_cmp(check.get(), minus_u.get()) != 0) return nullptr;
      x = mul(x.get(), sqrt_minus_one.get());
    }
    const bool is_zero = gcry_mpi_cmp_ui(x.get(), 0) == 0;
    if (is_zero && x_odd) return nullptr;
    if ((gcry_mpi_test_bit(x.get(), 0) != 0) != x_odd) gcry_mpi_subm(x.get(), zero.get(), x.get(), p.get());
    return Point(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
  }

  std::optional<Bytes32> encode(gcry_mpi_point_t point) const {
    Mpi x = number(0), y = number(0);
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, ctx.get()) != 0) return std::nullopt;
    std::array<unsigned char, 32> big{};
    std::size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, big.data(), big.size(), &written, y.get()) != 0) return std::nullopt;
    // Printed without leading zeros: right-align before turning it around.
    std::copy_backward(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(written), big.end());
    std::fill(big.begin(), big.end() - static_cast<std::ptrdiff_t>(written), 0);
    Bytes32 out;
    std::reverse_copy(big.begin(), big.end(), out.begin());
    if (gcry_mpi_test_bit(x.get(), 0) != 0) out[31] |= 0x80;
    return out;
  }

  Point times(gcry_mpi_t scalar, gcry_mpi_point_t point) const {
    Point r(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(r.get(), scalar, point, ctx.get());
    return r;
  }

  // One of the eight points of order dividing 8: [8]P is the neutral element.
  bool small_order(gcry_mpi_point_t point) const {
    Mpi eight = number(8);
    auto e = encode(times(eight.get(), point).get());
    return !e || *e == kIdentity;
  }
};

// SHA-512 of R || A || M read as a number below L.
Mpi challenge(std::string_view r, std::string_view a, std::string_view message, gcry_mpi_t order) {
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA512, 0) != 0) return nullptr;
  Digest digest(h);
  gcry_md_write(h, r.data(), r.size());
  gcry_md_write(h, a.data(), a.size());
  gcry_md_write(h, message.data(), message.size());
  const unsigned char* sum = gcry_md_read(h, GCRY_MD_SHA512);
  if (sum == nullptr) return nullptr;
  Mpi k = from_little_endian(sum, 64);
  if (!k) return nullptr;
  gcry_mpi_mod(k.get(), k.get(), order);
  return k;
}

}  // namespace

bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view public_key) {
  if (signature.size() != 64 || public_key.size() != 32) return false;
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  const auto* key = reinterpret_cast<const unsigned char*>(public_key.data());
  // An unreduced S satisfies the equation as well: it would be a second
  // signature nobody made.
  if (!scalar_is_reduced(sig + 32) || !gcrypt_ready()) return false;
  Curve curve;
  if (!curve.open()) return false;
  // A key or R of small order lets one signature fit many messages.
  Point a = curve.decode(key);
  if (!a || curve.small_order(a.get())) return false;
  Point r = curve.decode(sig);
  if (!r || curve.small_order(r.get())) return false;
  Mpi k = challenge(signature.substr(0, 32), public_key, message, curve.order.get());
  Mpi s = from_little_endian(sig + 32, 32);
  if (!k || !s) return false;

  // [S]B == R + [k]A
  Point left = curve.times(s.get(), curve.base.get());
  Point ka = curve.times(k.get(), a.get());
  Point right(gcry_mpi_point_new(0));
  gcry_mpi_ec_add(right.get(), r.get(), ka.get(), curve.ctx.get());
  const auto l = curve.encode(left.get());
  const auto rr = curve.encode(right.get());
  return l && rr && *l == *rr;
}

}  // namespace quillon
