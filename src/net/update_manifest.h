#pragma once
// The signed description of an update: which build it is, for which channel,
// and the digest and size of its file. The signature covers the manifest, the
// manifest covers the file, so an old signed build cannot be served again as
// the new one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

struct UpdateManifest {
  std::string version;
  std::string channel;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

// Reads the manifest's JSON text: {"version": "...", "channel": "...",
// "sha256": "<hex>", "size": N}, other keys ignored. Nothing, with the reason in
// `error`, when a field is missing or malformed.
std::optional<UpdateManifest> read_update_manifest(std::string_view text, std::string* error = nullptr);

// Incremental SHA-256 of a file as it streams in.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void add(std::string_view bytes);
  // Lower-case hex of everything added; call once.
  std::string hex();

 private:
  struct Digest;
  std::unique_ptr<Digest> digest_;
};

}  // namespace quillon
