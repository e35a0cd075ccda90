/*
 * Tests the updater from comparing versions to restarting into a new build. The plain tests cover
 * version order, batch text, manifest parsing and Ed25519 signatures, the last with libsodium as a
 * second judge. The Updater fixture runs whole downloads against its own loopback server:
 * publish() puts up a launcher, its manifest and the manifest's signature, then run() downloads on
 * the test's thread, or the apply_updates command does so in the background. Both report through
 * the same progress, done and error state in st, which the tests read beside the files on disk and
 * the debug log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "net/ed25519.h"
#include "net/ed25519_vectors.h"
#include "net/update_channel.h"
#include "net/update_manifest.h"
#include "net/updater.h"
#include "net_fixture.h"
#include "platform/fake/fake_process.h"

namespace quillon {
namespace {

using quillon::testing::LoopbackServer;
using quillon::testing::NetFixture;
using ::testing::HasSubstr;
using ::testing::Not;

// Versions compare as lists of numbers, and the text around the digits is ignored. "v2.10" gives
// 2, 10 against 2, 6 and is newer, although a text comparison would put it first. "v2.6" and
// "beta-v2.6" give equal lists, so neither is newer.
TEST(VersionCompare, DigitRunsDecide) {
  struct Case {
    const char* server;
    const char* current;
    bool newer;
  } cases[] = {
      {"beta-v2.6.1", "beta-v2.6", true},
      {"v2.6", "beta-v2.6", false},
      {"beta-v2.5", "canary-v2.6", false},
      {"", "beta-v2.6", false},
      {"v2.10", "beta-v2.6", true},
      {"v3", "beta-v2.6", true},
      {"v2.6.0", "beta-v2.6", true},  // the longer list is greater
      {"no digits", "beta-v2.6", false},
      {"v2..7", "beta-v2.6", true},  // empty runs are skipped
      {"v4294967295", "v4294967294", true},
      {"v4294967296", "beta-v2.6", true},  // too big: newer when the texts differ
      {"v1.4294967296", "beta-v2.6", true},
      {"v4294967296", "v4294967296", false},
      {"v2.6", "v99999999999", true},
  };
  // A number that does not fit in 32 bits switches to the plain "texts differ" rule on either
  // side: "v2.6" counts as newer than "v99999999999", while two identical oversized texts do not.
  for (const Case& c : cases) EXPECT_EQ(version_is_newer(c.server, c.current), c.newer) << c.server << " vs " << c.current;
}

// The inputs use forward slashes and the script must show backslashes. The whole text is compared,
// because a changed quote, redirect or line ending would alter what the command interpreter does.
TEST(UpdateBatch, TextIsExactWithBackslashesAndCrLf) {
  const std::string text =
      update_batch_text("C:/Users/ada/AppData/Local/Temp", "C:/Program Files/Quillon/Quillon.exe",
                        "C:/Users/ada/AppData/Local/Temp/Quillon_new.exe");
  const std::string t = "C:\\Users\\ada\\AppData\\Local\\Temp";
  const std::string e = "C:\\Program Files\\Quillon\\Quillon.exe";
  const std::string n = t + "\\Quillon_new.exe";
  // Just the directory is converted. The log's file name is joined to it with a forward slash, so
  // the expected text mixes both kinds.
  const std::string log = " >> \"" + t + "/quillon_update.log\"";
  // The order matters: wait for the program to exit, delete the old executable, move the new one
  // to its place, start it, then let the script delete itself through %~f0, its own full path. The
  // start command takes a first quoted argument as a window title, so the empty pair of quotes
  // keeps the quoted path from being read as one.
  const std::string expected = "@echo off\r\n"
                               "echo [updater] waiting for process to exit..." + log + "\r\n"
                               "timeout /t 4 /nobreak >nul\r\n"
                               "echo [updater] replacing " + e + " with " + n + log + "\r\n"
                               "del /f \"" + e + "\" 2>> \"" + t + "/quillon_update.log\"\r\n"
                               "move /y \"" + n + "\" \"" + e + "\"" + log + " 2>>&1\r\n"
                               "echo [updater] exit code %ERRORLEVEL%" + log + "\r\n"
                               "start \"\" \"" + e + "\"" + log + " 2>>&1\r\n"
                               "del \"%~f0\"\r\n";
  EXPECT_EQ(text, expected);
}

TEST(UpdateSignature, RawOrBase64SignatureOfTheExactBytes) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string key(reinterpret_cast<char*>(pk), sizeof pk);
  const std::string data = "launcher bytes";
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
  const std::string raw(reinterpret_cast<char*>(sig), sizeof sig);
  // The macro's length includes the terminating NUL, which is why std::string(b64) below can find
  // the end.
  char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);

  EXPECT_TRUE(signature_matches(data, raw, key));
  // A signature file saved as text may end in a newline, and the base64 form must still be
  // accepted with it.
  EXPECT_TRUE(signature_matches(data, std::string(b64) + "\n", key));
  EXPECT_FALSE(signature_matches(data + "!", raw, key));
  EXPECT_FALSE(signature_matches(data, raw.substr(1), key));
  EXPECT_FALSE(signature_matches(data, "", key));
  EXPECT_FALSE(signature_matches(data, raw, ""));
  // This key has the right length but did not make the signature, so it gets past a length check
  // and has to be refused by the verification itself. The line above covers a missing key.
  EXPECT_FALSE(signature_matches(data, raw, std::string(32, 'k')));
}

// The same signature with L added to its scalar still satisfies the curve
// equation; a verifier that takes it accepts a second signature nobody made.
TEST(UpdateSignature, UnreducedScalarIsRefused) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string key(reinterpret_cast<char*>(pk), sizeof pk);
  const std::string data = "manifest";
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
  // The least significant byte comes first, as in the S half of a signature, so the two can be
  // added byte by byte from index 0.
  static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // S < L < 2^253, so S + L still fits in the 32 bytes.
  unsigned char bumped[crypto_sign_BYTES];
  // R, the first 32 bytes, stays as signed. The loop changes just S, which starts at byte 32.
  std::memcpy(bumped, sig, sizeof sig);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Schoolbook addition with a carry. The largest sum is 255 + 255 + 1 = 511, so the carry is 0
    // or 1; for example 0xf0 + 0xed = 0x1dd stores 0xdd and carries 1.
    const unsigned v = bumped[32 + i] + order[i] + carry;
    bumped[32 + i] = static_cast<unsigned char>(v);
    carry = v >> 8;
  }
  // The untouched signature must pass first, otherwise the refusal below could have some cause
  // other than the enlarged scalar.
  EXPECT_TRUE(signature_matches(data, std::string(reinterpret_cast<char*>(sig), sizeof sig), key));
  EXPECT_FALSE(signature_matches(data, std::string(reinterpret_cast<char*>(bumped), sizeof bumped), key));
}

// The explicit length keeps NUL bytes, which keys and signatures may contain and at which a C
// string would end.
std::string bytes_of(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The lengths are checked first because libsodium takes bare pointers and reads 64 signature bytes
// and 32 key bytes whatever the strings hold. The && stops before that call when a size is wrong.
// libsodium returns 0 for a valid signature, hence the comparison.
bool sodium_accepts(const std::string& message, const std::string& sig, const std::string& key) {
  return sig.size() == crypto_sign_BYTES && key.size() == crypto_sign_PUBLICKEYBYTES &&
         crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// A launcher is megabytes long: its signature is checked over all of it, and
// at the sizes around the old 64 KiB limit. A flipped bit in the message, R,
// S or the key is refused, as libsodium refuses it.
TEST(UpdateSignature, ALargeDownloadIsChecked) {
  ASSERT_GE(sodium_init(), 0);
  // The sizes cover an empty message, a single byte, both sides of 65536 and 3 << 20 = 3145728
  // bytes. Each size gets a fresh key pair and random contents.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{3} << 20}) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string data(size, '\0');
    randombytes_buf(data.data(), data.size());
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    const std::string key = bytes_of(pk, sizeof pk);
    const std::string signature = bytes_of(sig, sizeof sig);
    EXPECT_TRUE(signature_matches(data, signature, key)) << size;

    struct Flip {
      const char* part;
      // R fills bytes 0 to 31 of the signature and S bytes 32 to 63, so offset 5 lands in R and 39
      // in S. The message is damaged in its last byte, which a verifier that stops early would
      // miss.
      std::size_t at;
    } flips[] = {{"message", size == 0 ? 0 : size - 1}, {"R", 5}, {"S", 32 + 7}, {"key", 30}};
    for (const Flip& f : flips) {
      // Fresh copies for each flip keep one piece of damage from hiding the effect of the next.
      std::string m = data, s = signature, k = key;
      // The first letter picks the string: m for the message, k for the key, and anything else,
      // here R and S, for the signature.
      std::string& target = f.part[0] == 'm' ? m : f.part[0] == 'k' ? k : s;
      // The empty message has no byte to flip, and indexing it would reach past its contents.
      if (target.empty()) continue;
      // XOR with a nonzero mask changes the byte whatever its value, so the refusals below can be
      // demanded outright.
      target[f.at] = static_cast<char>(target[f.at] ^ 0x10);
      EXPECT_FALSE(ed25519_verify(m, s, k)) << size << ", " << f.part;
      EXPECT_FALSE(sodium_accepts(m, s, k)) << size << ", " << f.part;
    }
  }
}

// The fixed signatures the Windows tests check are libsodium's own.
TEST(UpdateSignature, FixedVectorsAreLibsodiumsSignatures) {
  ASSERT_GE(sodium_init(), 0);
  // Ed25519 signing is deterministic: the same seed and message give the same key and signature.
  // That is what allows an exact byte comparison with stored values instead of a mere
  // verification.
  for (const auto& v : testing::kSignedVectors) {
    const std::string seed = testing::from_hex(v.seed);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
    const std::string message = testing::vector_message(v.size);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    EXPECT_EQ(bytes_of(pk, sizeof pk), testing::from_hex(v.key)) << v.size;
    EXPECT_EQ(bytes_of(sig, sizeof sig), testing::from_hex(v.signature)) << v.size;
  }
}

// Every crafted refusal is libsodium's too; the small-order R signature does
// satisfy the group equation, so only the small-order check refuses it.
TEST(UpdateSignature, CraftedRefusalsAreLibsodiumsToo) {
  ASSERT_GE(sodium_init(), 0);
  // Both verifiers are asked, so a case that libsodium would accept shows up as a wrong case and
  // not as a difference in strictness.
  for (const auto& c : testing::crafted_bad_cases()) {
    EXPECT_FALSE(sodium_accepts(c.message, c.signature, c.key)) << c.name;
    EXPECT_FALSE(ed25519_verify(c.message, c.signature, c.key)) << c.name;
  }
  // This signature has R = B and S = 1, so the equation [S]B = R + [k]A holds whenever [k]A is the
  // neutral element. The neutral point's encoding, a 1 followed by zeros, is also the scalar one
  // in little-endian form, which is why it can fill the S half.
  const std::string base_and_one = testing::from_hex(testing::kBasePoint) + testing::from_hex(testing::kIdentity);
  for (const auto& [name, key] : testing::kSmallOrderKeys) {
    // k is a hash that includes the message, so varying the text varies k. For a key of order 8,
    // about one k in eight makes [k]A vanish, or roughly 8 of the 64 messages, so a check of the
    // equation alone would let some through.
    for (int i = 0; i < 64; ++i) {
      EXPECT_FALSE(sodium_accepts("message " + std::to_string(i), base_and_one, testing::from_hex(key))) << name;
    }
  }

  // The case is taken by position, so the name is asserted next. Reordering the list then fails
  // here instead of quietly testing a different signature.
  const auto forged = testing::crafted_bad_cases()[8];
  ASSERT_EQ(std::string(forged.name), "R the neutral element, S = k·a");
  crypto_hash_sha512_state h;
  // Rebuilds k as Ed25519 defines it, SHA-512 over R, the key and the message in that order, then
  // reduced modulo the group order. Another order of updates would give an unrelated k.
  crypto_hash_sha512_init(&h);
  crypto_hash_sha512_update(&h, reinterpret_cast<const unsigned char*>(forged.signature.data()), 32);
  crypto_hash_sha512_update(&h, reinterpret_cast<const unsigned char*>(forged.key.data()), 32);
  crypto_hash_sha512_update(&h, reinterpret_cast<const unsigned char*>(forged.message.data()), forged.message.size());
  unsigned char wide[crypto_hash_sha512_BYTES], k[32], sb[32], ka[32];
  crypto_hash_sha512_final(&h, wide);
  crypto_core_ed25519_scalar_reduce(k, wide);
  // The noclamp variants multiply by the scalar exactly as given. Clamping would change some of
  // its bits and the two sides would no longer match.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, reinterpret_cast<const unsigned char*>(forged.signature.data()) + 32), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka, k, reinterpret_cast<const unsigned char*>(forged.key.data())), 0);
  // R is the neutral element and adds nothing, so comparing [S]B with [k]A alone settles the whole
  // equation.
  EXPECT_EQ(bytes_of(sb, 32), bytes_of(ka, 32));  // [S]B = O + [k]A
}

// Random damage to a good signature or key: both verifiers decide alike.
TEST(UpdateSignature, AgreesWithLibsodiumOnDamagedSignatures) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  const std::string message = "manifest";
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  for (int i = 0; i < 400; ++i) {
    std::string s = bytes_of(sig, sizeof sig), k = bytes_of(pk, sizeof pk);
    // The key is chosen one time in three and the signature otherwise. With 32 and 64 bytes this
    // makes each of the 96 bytes equally likely: 1/3 × 1/32 = 2/3 × 1/64 = 1/96.
    std::string& target = randombytes_uniform(3) == 0 ? k : s;
    const std::uint32_t at = randombytes_uniform(static_cast<std::uint32_t>(target.size()));
    target[at] = static_cast<char>(randombytes_uniform(256));
    // The random byte equals the old one about once in 256 draws, which leaves the signature
    // valid. The test therefore asks for agreement, not for refusal.
    EXPECT_EQ(ed25519_verify(message, s, k), sodium_accepts(message, s, k)) << "case " << i;
  }
}

// The update service is a peer of our own: it serves whatever the test
// publishes, counts requests and can stall the launcher download midway.
struct Updater : NetFixture {
  std::string public_key;
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  FakeProcessControl process;
  std::string log_text;
  LoopbackServer peer;
  // Guards files and hits, which the server's handlers use while the test's thread publishes and
  // counts.
  std::mutex mutex;
  std::map<std::string, std::string> files;  // "{channel}/{name}" or "version"
  std::map<std::string, int> hits;           // path -> requests
  std::atomic<bool> stall_download{false};   // send half, then wait for release()

  Updater() {
    EXPECT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, secret_key);
    public_key.assign(reinterpret_cast<char*>(pk), sizeof pk);
    // The state trusts the key made just above, so whatever sign() signs passes as this build's
    // own.
    st.service.update_public_key = public_key;
    st.process = &process;
    // The old build is a small file in the temporary directory and exe_path points to it, so an
    // in-place install replaces this file and tests can tell from its text whether it was touched.
    dir.write("bin/quillon", "old build");
    process.exe_path = dir.file("bin/quillon");
    open_debug_log(dir.file("debug.log"));

    peer.server.Get("/v1/version", [&](const httplib::Request& req, httplib::Response& res) { serve(req, res, "version"); });
    // Group 1 captures launcher, launcher.manifest or launcher.manifest.sig. Joined to the channel
    // parameter it gives the key used by put(), such as "stable/launcher.manifest".
    peer.server.Get(R"(/v1/download/(launcher(\.manifest(\.sig)?)?))",
                    [&](const httplib::Request& req, httplib::Response& res) {
                      serve(req, res, req.get_param_value("channel") + "/" + req.matches[1].str());
                    });
    peer.start();
    st.service.base_url = peer.url();
  }
  ~Updater() override {
    // Members are destroyed in reverse order, so mutex, files and hits would go before peer.
    // Stopping the server first keeps its handlers from using them afterwards.
    peer.stop();
    close_debug_log();
  }

  void serve(const httplib::Request& req, httplib::Response& res, const std::string& key) {
    std::string body;
    {
      std::lock_guard<std::mutex> l(mutex);
      // Counted before the lookup, so a request answered with 404 is a hit too.
      ++hits[req.path];
      auto it = files.find(key);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      // A copy is taken under the lock, so a later put() cannot change a response already being
      // sent.
      body = it->second;
    }
    // Just the launcher itself stalls. The manifest and its signature are answered at once, so a
    // stalled download has already passed those checks.
    if (!stall_download || req.path != "/v1/download/launcher") {
      res.set_content(body, "application/octet-stream");
      return;
    }
    // The content provider runs after serve() has returned, so it shares ownership of the body
    // instead of referring to the local variable.
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [this, shared](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t half = shared->size() / 2;
                               // The first call, at offset 0, sends half. The next call starts at
                               // that half and waits in peer.hang() until the test calls
                               // peer.release(), then sends the remainder.
                               if (offset == 0) return sink.write(shared->data(), half);
                               peer.hang();
                               return sink.write(shared->data() + offset, shared->size() - offset);
                             });
  }
  int hit_count(const std::string& path) {
    std::lock_guard<std::mutex> l(mutex);
    // A path that was never requested is inserted with 0, so asking about it is harmless.
    return hits[path];
  }
  void put(const std::string& key, const std::string& body) {
    std::lock_guard<std::mutex> l(mutex);
    files[key] = body;
  }

  std::string sign(const std::string& data) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), secret_key);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  static std::string sha256_hex(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Two hex digits per byte plus the terminating NUL: 32 × 2 + 1 = 65.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
  }
  static std::string manifest_for(const std::string& build, const std::string& version = "beta-v2.7",
                                  const std::string& channel = "stable") {
    // The digest and size are taken from the build, so the manifest fits it unless a test swaps
    // the file afterwards. The default version is newer than the beta-v2.6 label the tests run
    // with.
    return dump_json(Json{{"version", version}, {"channel", channel}, {"sha256", sha256_hex(build)},
                          {"size", build.size()}});
  }
  // A release as the service publishes it: the file, its manifest and the manifest's signature.
  void publish(const std::string& channel, const std::string& build, const std::string& manifest) {
    put(channel + "/launcher", build);
    put(channel + "/launcher.manifest", manifest);
    // The manifest is signed as given, even with bad contents, so a test can get past the
    // signature check and reach a later one. The launcher has no signature of its own; the digest
    // and size in the signed manifest tie it down.
    put(channel + "/launcher.manifest.sig", sign(manifest));
  }
  UpdateDownload job(const std::string& channel = "stable") {
    UpdateDownload j;
    const std::string base = st.service.base_url + "/v1/download/";
    j.manifest_url = base + "launcher.manifest?channel=" + channel;
    j.manifest_signature_url = base + "launcher.manifest.sig?channel=" + channel;
    j.url = base + "launcher?channel=" + channel;
    j.channel = channel;
    j.current_version = update_label(channel);
    j.temp_dir = st.temp_dir;
    j.exe_path = *process.exe_path;
    // With this set, the verified build also replaces the file at exe_path during the run, without
    // waiting for the batch.
    j.install_in_place = true;
    j.service = st.service;
    // The job reports into the fixture's own state, so progress(), error() and update_done show
    // what it did.
    j.state = UpdateState{st.update_progress, st.update_done, st.update_error};
    return j;
  }
  void run(const UpdateDownload& j) {
    ::testing::internal::CaptureStderr();
    // Runs on the calling thread, so the results can be checked as soon as it returns. Downloads
    // started by apply_updates need wait_for_outcome() instead.
    run_update_download(j);
    log_text = ::testing::internal::GetCapturedStderr();
  }
  std::uint32_t progress() { return *st.update_progress->lock(); }
  std::optional<std::string> error() { return *st.update_error->lock(); }
  // What a rejected download must leave behind: progress back at 0, a reason, no downloaded,
  // partial or batch file, and the old program untouched.
  void expect_discarded() {
    EXPECT_EQ(progress(), 0u);
    EXPECT_FALSE(st.update_done->load());
    EXPECT_TRUE(error().has_value());
    EXPECT_FALSE(dir.exists("Quillon_new.exe"));
    EXPECT_FALSE(dir.exists("Quillon_new.exe.part"));
    EXPECT_FALSE(dir.exists("Quillon_update.bat"));
    EXPECT_EQ(dir.read("bin/quillon"), "old build");
  }
  // Polls get_update_progress as the page does, until done or an error.
  Json wait_for_outcome() {
    Json value;
    // Gives up after 1000 polls of 10 ms, about ten seconds. The last value is then returned as it
    // is, and the caller's comparison fails on it instead of the test hanging.
    for (int i = 0; i < 1000; ++i) {
      value = call("get_update_progress").value;
      if (value["done"] == true || !value["error"].is_null()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return value;
  }
};

std::string big_payload(std::size_t n) {
  std::string s(n, '\0');
  // The pattern starts 7, 138, 13 and, since 131 is odd, runs through all 256 byte values before
  // it repeats. NUL bytes and line endings are thus included, which exposes code that treats the
  // download as text.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

TEST(UpdateManifest, ReadsTheFourFieldsAndRefusesTheRest) {
  const std::string digest(64, 'a');
  // The extra "notes" field must be ignored, while the digest is given in capitals to show that
  // either case is read.
  auto m = read_update_manifest(
      R"({"version":"beta-v2.7","channel":"stable","sha256":")" + std::string(64, 'A') + R"(","size":12,"notes":"x"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "beta-v2.7");
  EXPECT_EQ(m->channel, "stable");
  EXPECT_EQ(m->sha256, digest);  // lower-cased for comparison
  EXPECT_EQ(m->size, 12u);

  // Apart from the last two, which are not manifests at all, each text breaks one thing in an
  // otherwise complete manifest, so the reason can be tied to it. A repeated key is refused
  // instead of letting one of the two versions win.
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {R"({"channel":"stable","sha256":")" + digest + R"(","size":1})", "no version"},
      {R"({"version":"","channel":"stable","sha256":")" + digest + R"(","size":1})", "no version"},
      {R"({"version":"v3","sha256":")" + digest + R"(","size":1})", "no channel"},
      {R"({"version":"v3","channel":"stable","sha256":")" + digest.substr(1) + R"(","size":1})", "no sha256 digest"},
      {R"({"version":"v3","channel":"stable","sha256":")" + std::string(64, 'g') + R"(","size":1})", "no sha256 digest"},
      {R"({"version":"v3","channel":"stable","sha256":")" + digest + R"(","size":0})", "no size"},
      {R"({"version":"v3","channel":"stable","sha256":")" + digest + R"(","size":-5})", "no size"},
      {R"({"version":"v3","channel":"stable","sha256":")" + digest + R"(","size":1.5})", "no size"},
      {R"({"version":"v3","version":"v4","channel":"stable","sha256":")" + digest + R"(","size":1})", "duplicate"},
      {"[1]", "not an object"},
      {std::string(1000, '[') + std::string(1000, ']'), kJsonTooDeep},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(read_update_manifest(c.text, &error)) << c.text;
    EXPECT_THAT(error, HasSubstr(c.why)) << c.text;
  }
}

TEST_F(Updater, VersionAndCheckFollowTheChannel) {
  // Stable offers 2, 6, 1 against the running 2, 6 and is newer. Canary offers the same version
  // that is running, and "odd" holds a number where a text belongs.
  put("version", R"({"stable":{"version":"beta-v2.6.1"},"canary":{"version":"canary-v2.6"},"odd":{"version":5}})");
  auto r = call("get_version");
  EXPECT_EQ(r.value, Json::parse(R"({"version":"beta-v2.6","channel":"stable"})"));
  EXPECT_THAT(err, HasSubstr("[version] channel=stable ver=beta-v2.6"));

  r = call("check_updates");
  EXPECT_EQ(r.value, Json::parse(R"({"update_available":true,"new_version":"beta-v2.6.1"})"));
  EXPECT_THAT(err, HasSubstr("[UPD] checking: channel=stable current=beta-v2.6 url=" + peer.url() + "/v1/version"));
  EXPECT_THAT(err, HasSubstr("[UPD] server=beta-v2.6.1 current=beta-v2.6 newer=true"));

  struct Case {
    const char* file;
    const char* label;
    bool available;
  } cases[] = {
      {R"({"channel":"canary"})", "canary-v2.6", false},
      {R"({"channel":5})", "beta-v2.6", true},  // not a text: stable
      {R"({"channel":"odd"})", "beta-v2.6", false},
      {R"({"channel":"nightly"})", "beta-v2.6", false},  // no entry
  };
  // The channel file is rewritten between calls with no restart, so both commands have to read it
  // afresh.
  for (const Case& c : cases) {
    dir.write("channel_mode.json", c.file);
    EXPECT_EQ(call("get_version").value["version"], c.label) << c.file;
    EXPECT_EQ(call("check_updates").value["update_available"], c.available) << c.file;
  }
  dir.write("channel_mode.json", R"({"channel":""})");
  EXPECT_EQ(call("get_version").value, Json::parse(R"({"version":"beta-v2.6","channel":""})"));
}

TEST_F(Updater, CheckFailureOffersNothing) {
  auto r = call("check_updates");  // no version document: 404
  EXPECT_EQ(r.value, Json::parse(R"({"update_available":false})"));
  EXPECT_THAT(err, HasSubstr("[UPD] check failed: "));
  put("version", "not json");
  r = call("check_updates");
  EXPECT_EQ(r.value, Json::parse(R"({"update_available":false})"));
  // The document was fetched but did not parse, so the check must stop before it compares and logs
  // a server version.
  EXPECT_THAT(err, Not(HasSubstr("server=")));
}

TEST_F(Updater, ServiceVersionTextCannotForgeLogLines) {
  put("version", R"({"stable":{"version":"v1\n[UPD] server=v9 newer=true\u0000"}})");
  call("check_updates");
  // The log shows both characters as visible escapes on a single line. The digit runs in the text
  // are 1 and 9, and 1, 9 is less than 2, 6, so the genuine result is newer=false.
  EXPECT_THAT(err, HasSubstr("[UPD] server=v1\\n[UPD] server=v9 newer=true\\x00 current=beta-v2.6 newer=false\n"));
  const std::string log = dir.read("debug.log");
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_THAT(log, Not(HasSubstr("\n[UPD] server=v9")));
}

TEST_F(Updater, VerifiedDownloadIsWrittenInstalledAndReported) {
  const std::string build = big_payload(300 * 1024);
  publish("stable", build, manifest_for(build));
  run(job());
  EXPECT_EQ(progress(), 100u);
  EXPECT_TRUE(st.update_done->load());
  EXPECT_FALSE(error().has_value());
  // Compared inside EXPECT_TRUE so that a failure does not print 300 KiB of binary data.
  EXPECT_TRUE(dir.read("Quillon_new.exe") == build);
  EXPECT_FALSE(dir.exists("Quillon_new.exe.part"));
  const std::string batch = dir.read("Quillon_update.bat");
  EXPECT_EQ(batch, update_batch_text(dir.str(), dir.file("bin/quillon"), dir.file("Quillon_new.exe")));
  EXPECT_TRUE(dir.read("bin/quillon") == build);
  auto perms = std::filesystem::status(dir.file("bin/quillon")).permissions();
  // The installed file must be executable by its owner, or the restart could not start it on a
  // system with permission bits.
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_FALSE(dir.exists("bin/quillon.update"));

  const std::string log = dir.read("debug.log");
  EXPECT_THAT(log, HasSubstr("[UPD] download: " + peer.url() + "/v1/download/launcher?channel=stable -> " +
                             dir.file("Quillon_new.exe")));
  EXPECT_THAT(log, HasSubstr("[UPD] current_exe: " + dir.file("bin/quillon")));
  EXPECT_THAT(log, HasSubstr("[UPD] downloaded 307200 bytes to " + dir.file("Quillon_new.exe")));
  EXPECT_THAT(log, HasSubstr("[UPD] batch written to " + dir.file("Quillon_update.bat") + " (" +
                             std::to_string(batch.size()) + " bytes)"));
}

// The batch is written in the bytes the system's command interpreter reads.
TEST_F(Updater, TheBatchIsWrittenAsTheProcessControlEncodesIt) {
  const std::string build = big_payload(1000);
  publish("stable", build, manifest_for(build));
  UpdateDownload download = job();
  // The added prefix shows up in the file, which proves that the function's result is written and
  // not the plain text.
  download.batch_bytes = [](const std::string& text) { return "encoded:" + text; };
  run(download);
  EXPECT_EQ(dir.read("Quillon_update.bat"),
            "encoded:" + update_batch_text(dir.str(), dir.file("bin/quillon"), dir.file("Quillon_new.exe")));
}

TEST_F(Updater, UnverifiedOrStaleDownloadsAreDiscardedWithAReason) {
  const std::string build = big_payload(70000);
  const std::string good = manifest_for(build);
  const std::string digest = sha256_hex(build);
  auto manifest = [&](const std::string& version, const std::string& channel, const std::string& sha,
                      std::size_t size) {
    return dump_json(Json{{"version", version}, {"channel", channel}, {"sha256", sha}, {"size", size}});
  };
  // The manifest and signature cases fail before the launcher matters. The file cases pass those
  // checks and differ in the body: one byte more than 70000, one byte less, or the same length
  // with byte 0 changed from 7 to 0x42, which the checksum alone can reveal.
  struct Case {
    const char* what;
    std::string manifest;
    std::string signature;  // "-" for none published
    std::string file;
    std::string key;
    const char* why;
  } cases[] = {
      {"tampered manifest", good, sign(good + " "), build, public_key, "is not signed with this build's key"},
      {"wrong key", good, sign(good), build, std::string(32, '\x01'), "is not signed with this build's key"},
      {"no signature", good, "-", build, public_key, "gave no update signature"},
      {"garbage signature", good, "not a signature", build, public_key, "is not signed with this build's key"},
      {"no key", good, sign(good), build, "", "this build has no key to check updates with"},
      {"other channel", manifest("beta-v2.7", "canary", digest, build.size()), "", build, public_key,
       "is for the \"canary\" channel, not \"stable\""},
      {"same version", manifest("beta-v2.6", "stable", digest, build.size()), "", build, public_key,
       "the version offered, beta-v2.6, is not newer than this one, beta-v2.6"},
      {"older version", manifest("beta-v2.5.9", "stable", digest, build.size()), "", build, public_key,
       "not newer"},
      {"other file", good, "", build + "x", public_key, "longer than the 70000 bytes announced"},
      {"short file", good, "", build.substr(1), public_key, "incomplete: 69999 of 70000 bytes"},
      {"swapped bytes", good, "", std::string(build).replace(0, 1, "\x42"), public_key,
       "its checksum differs"},
      {"too large", manifest("beta-v2.7", "stable", digest, kMaxUpdateBytes + 1), "", build, public_key,
       "too large"},
      {"deep manifest", std::string(100, '[') + std::string(100, ']'), "", build, public_key, kJsonTooDeep},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> l(mutex);
      files.clear();
    }
    // Publishes a correctly signed release first. The signature column then removes the signature
    // with "-", replaces it, or, when left empty, keeps the valid one so that the manifest's
    // contents are what gets refused.
    publish("stable", c.file, c.manifest);
    if (c.signature == "-") {
      std::lock_guard<std::mutex> l(mutex);
      files.erase("stable/launcher.manifest.sig");
    } else if (!c.signature.empty()) {
      put("stable/launcher.manifest.sig", c.signature);
    }
    UpdateDownload j = job();
    j.service.update_public_key = c.key;
    *st.update_progress->lock() = 42;
    open_debug_log(dir.file("debug.log"));
    // Progress was set to 42 beforehand, so the 0 that expect_discarded() wants has to come from
    // this run.
    run(j);
    expect_discarded();
    EXPECT_THAT(error().value_or(""), HasSubstr(c.why));
    const std::string log = dir.read("debug.log");
    EXPECT_THAT(log, HasSubstr("[UPD] download discarded: " + error().value_or("?")));
    EXPECT_THAT(log, Not(HasSubstr("[UPD] batch written")));
  }
}

TEST_F(Updater, FailedAndEmptyDownloads) {
  *st.update_progress->lock() = 42;
  run(job("nightly"));  // nothing published: the manifest is missing
  EXPECT_EQ(progress(), 0u);
  EXPECT_THAT(error().value_or(""), HasSubstr("gave no update description"));

  const std::string build = "build";
  publish("stable", build, manifest_for(build));
  {
    std::lock_guard<std::mutex> l(mutex);
    // The manifest and its signature stay up and verify, so the failure comes from the launcher
    // request itself.
    files.erase("stable/launcher");
  }
  *st.update_progress->lock() = 42;
  run(job());
  EXPECT_EQ(progress(), 0u);
  EXPECT_THAT(dir.read("debug.log"), HasSubstr("[UPD] download failed: "));
  EXPECT_THAT(error().value_or(""), HasSubstr("the download could not start ("));

  // The manifest still announces the 5 bytes of "build". An empty body gets its own reason here,
  // not the "incomplete" one, and leaves progress alone, unlike the two failures above.
  publish("stable", "", manifest_for(build));
  *st.update_progress->lock() = 42;
  run(job());
  EXPECT_EQ(progress(), 42u);  // left where it was
  EXPECT_FALSE(st.update_done->load());
  EXPECT_EQ(error(), "the download was empty");
  EXPECT_THAT(dir.read("debug.log"), HasSubstr("[UPD] ERROR: downloaded 0 bytes"));
  EXPECT_FALSE(dir.exists("Quillon_new.exe"));
  EXPECT_FALSE(dir.exists("Quillon_new.exe.part"));
}

TEST_F(Updater, DownloadStreamsToTempAndRunsOnceAtATime) {
  const std::string build = big_payload(400000);
  publish("stable", build, manifest_for(build));
  // Set before the command, because the background download may request the launcher at any moment
  // after it.
  stall_download = true;
  EXPECT_EQ(call("apply_updates").value, Json::parse(R"({"status":"downloading"})"));
  for (int i = 0; i < 1000 && progress() < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Half arrived: it is on disk, not held back in memory, and the page sees half.
  EXPECT_EQ(progress(), 50u);
  // Progress can reach 50 before the bytes are visible in the file, so this waits up to five
  // seconds for the first 200000 of 400000.
  for (int i = 0; i < 500 && dir.read("Quillon_new.exe.part").size() < build.size() / 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string part = dir.read("Quillon_new.exe.part");
  EXPECT_TRUE(part == build.substr(0, build.size() / 2)) << part.size() << " bytes on disk";
  EXPECT_EQ(call("get_update_progress").value, Json::parse(R"({"progress":50,"done":false,"error":null})"));

  // Further calls while it runs start nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("apply_updates").value, Json::parse(R"({"status":"downloading"})"));
  peer.release();
  EXPECT_EQ(wait_for_outcome(), Json::parse(R"({"progress":100,"done":true,"error":null})"));
  // One request each, although apply_updates was called four times by now.
  EXPECT_EQ(hit_count("/v1/download/launcher.manifest"), 1);
  EXPECT_EQ(hit_count("/v1/download/launcher"), 1);
  EXPECT_TRUE(dir.read("bin/quillon") == build);

  // Once a build waits for the restart, there is nothing more to fetch.
  call("apply_updates");
  // Nothing signals that a download did not start, so a mistaken one gets a moment to make its
  // request before the count is read again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(hit_count("/v1/download/launcher.manifest"), 1);
}

TEST_F(Updater, StoppingTheProgramEndsARunningDownloadAtOnce) {
  const std::string build = big_payload(400000);
  publish("stable", build, manifest_for(build));
  stall_download = true;
  call("apply_updates");
  for (int i = 0; i < 1000 && progress() < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(progress(), 50u) << "the download should be stalled halfway";

  // The stop runs on its own thread, since stop_and_join() waits for the download and would
  // otherwise block the test before it could measure the time.
  auto stopping = std::async(std::launch::async, [&] { st.workers->stop_and_join(); });
  // Recorded before the stalled peer is released. Afterwards the download could end just by
  // receiving its data, which would prove nothing about the stop.
  const bool ended = stopping.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  // A download that ignored the stop gets the rest, so the test ends either way.
  peer.release();
  stopping.wait();
  EXPECT_TRUE(ended) << "the download thread outlived the stop by more than a second";
  // A stop is treated like any other discarded download: it leaves a reason and no partial file.
  expect_discarded();
  EXPECT_FALSE(st.update_running->load());
  EXPECT_THAT(dir.read("debug.log"), HasSubstr("[UPD] download stopped"));
}

TEST_F(Updater, BodyBrokenMidwayWritesNothing) {
  LoopbackServer broken;
  broken.server.Get("/launcher", [&](const httplib::Request&, httplib::Response& res) {
    // Promises more than it sends, then closes.
    res.set_content_provider(100000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      // Returning false makes the server drop the connection, so the client has 5000 of the 100000
      // bytes it was promised.
      if (offset > 0) return false;
      std::string part(5000, 'x');
      sink.write(part.data(), part.size());
      return true;
    });
  });
  broken.start();
  const std::string build(100000, 'x');
  publish("stable", build, manifest_for(build));
  UpdateDownload j = job();
  // Just the launcher comes from the broken server. The manifest and signature still come from the
  // fixture's peer and match the full build, so the broken body is the one thing that can fail.
  j.url = broken.url() + "/launcher";
  run(j);
  expect_discarded();
  EXPECT_THAT(error().value_or(""), HasSubstr("the download broke off ("));
  EXPECT_THAT(dir.read("debug.log"), Not(HasSubstr("download failed")));
}

TEST_F(Updater, FailureReachesThePageAndARetryClearsIt) {
  const std::string build = big_payload(1000);
  // The version equals the running one, so the refusal comes from the manifest and does not depend
  // on timing.
  publish("stable", build, manifest_for(build, "beta-v2.6"));  // not newer
  call("apply_updates");
  Json outcome = wait_for_outcome();
  EXPECT_EQ(outcome["progress"], 0);
  EXPECT_EQ(outcome["done"], false);
  EXPECT_EQ(outcome["error"], "the version offered, beta-v2.6, is not newer than this one, beta-v2.6");

  // Retried as soon as the reason shows: that download has ended, so a new one starts.
  publish("stable", build, manifest_for(build, "beta-v2.6.1"));
  call("apply_updates");
  // The null error shows that the new run cleared the reason left by the first.
  EXPECT_EQ(wait_for_outcome(), Json::parse(R"({"progress":100,"done":true,"error":null})"));
}

TEST_F(Updater, CommandsDriveTheDownloadAndRestart) {
  const std::string build = big_payload(200000);
  publish("canary", build, manifest_for(build, "canary-v2.7", "canary"));
  // apply_updates takes no channel argument here. It reads this file, and the manifest must name
  // the same channel to be accepted.
  dir.write("channel_mode.json", R"({"channel":"canary"})");
  auto r = call("apply_updates");
  EXPECT_EQ(r.value, Json::parse(R"({"status":"downloading"})"));
  EXPECT_EQ(wait_for_outcome(), Json::parse(R"({"progress":100,"done":true,"error":null})"));
  EXPECT_TRUE(dir.read("bin/quillon") == build);

  // The handler records the status instead of ending the test process, and -1 would show that it
  // was never called.
  int exit_status = -1;
  shell.set_exit_handler([&](int s) { exit_status = s; });
  call("restart_app");
  EXPECT_EQ(exit_status, 0);
  ASSERT_EQ(process.started().size(), 1u);
  // As the build is already in place, the program itself is started and not the batch.
  EXPECT_EQ(process.started()[0].first, dir.file("bin/quillon"));
  EXPECT_THAT(dir.read("debug.log"), HasSubstr("[UPD] restart: spawning batch " + dir.file("Quillon_update.bat")));
}

TEST_F(Updater, RestartWithTheBatchFlowStartsCmdAndExitsEvenWhenStartFails) {
  process.in_place = false;
  // The fake reports that nothing could be started, yet the exit handler must still be called with
  // 0.
  process.start_result = false;
  int exit_status = -1;
  shell.set_exit_handler([&](int s) { exit_status = s; });
  call("restart_app");
  EXPECT_EQ(exit_status, 0);
  ASSERT_EQ(process.started().size(), 1u);
  EXPECT_EQ(process.started()[0].first, "cmd");
  // The outer cmd uses start to launch a second cmd that runs the batch, so the script does not
  // depend on the program that is about to exit. The empty argument is the window title that start
  // expects, and the batch path must have backslashes for cmd.
  EXPECT_EQ(process.started()[0].second,
            (std::vector<std::string>{"/c", "start", "", "cmd", "/c", backslashed(dir.file("Quillon_update.bat"))}));
}

}  // namespace
}  // namespace quillon
