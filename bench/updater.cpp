// Update checks and the checks of a downloaded build: the manifest signature and
// the digest of the file as it streams in.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

#include "net/update_manifest.h"
#include "net/updater.h"

namespace {

void BM_VersionIsNewer(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillon::version_is_newer("beta-v2.6.10.3", "beta-v2.6.10"));
  }
}
BENCHMARK(BM_VersionIsNewer);

// A launcher of the given size in MiB signed with a fresh key: the program's
// check (libgcrypt's digest and curve arithmetic), and libsodium's beside it
// as the yardstick.
template <bool kLibsodium>
void BM_VerifyDownload(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium");
    return;
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  std::string data(static_cast<std::size_t>(state.range(0)) << 20, 'q');
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
  const std::string key(reinterpret_cast<char*>(pk), sizeof pk);
  const std::string signature(reinterpret_cast<char*>(sig), sizeof sig);
  for (auto _ : state) {
    if constexpr (kLibsodium) {
      benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                                           data.size(), pk));
    } else {
      benchmark::DoNotOptimize(quillon::signature_matches(data, signature, key));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK_TEMPLATE(BM_VerifyDownload, false)->Name("BM_VerifyDownload")->Arg(0)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_VerifyDownload, true)->Name("BM_VerifyDownloadLibsodium")->Arg(0)->Arg(32)->Unit(benchmark::kMillisecond);

// The digest a download is checked by, fed in the 64 KiB pieces it arrives in.
void BM_DigestDownload(benchmark::State& state) {
  const std::string piece(64 * 1024, 'q');
  const std::int64_t pieces = state.range(0) * 16;
  for (auto _ : state) {
    quillon::Sha256Stream digest;
    for (std::int64_t i = 0; i < pieces; ++i) digest.add(piece);
    benchmark::DoNotOptimize(digest.hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pieces * static_cast<std::int64_t>(piece.size()));
}
BENCHMARK(BM_DigestDownload)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
