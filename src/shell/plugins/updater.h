#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/record.h"

namespace cv::shell {

// A failed check, download, verification or install; the text is shown to
// the user as it stands.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The platform key of this build in a release manifest.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// Largest manifest and largest release download accepted.
inline constexpr size_t kManifestMaxBytes = 1 << 20;
inline constexpr size_t kDownloadMaxBytes = size_t{512} << 20;
// The whole fetch of a manifest: a server that sends it slowly, but just
// fast enough for the download's speed floor, would otherwise keep a check
// going for a quarter of an hour.
inline constexpr std::chrono::milliseconds kManifestDeadline = std::chrono::seconds(30);

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // the manifest's `pub_date`
  std::optional<std::string> body;  // the manifest's `notes`; the page gets "" when absent
  std::string url;                  // this platform's download
  std::string signature;            // its minisign signature (Base64 of the file, or the file)
  json::Value raw;                  // the whole manifest
};

// The manifest address: `CORVALUNDE_UPDATE_URL` (what stands in front of
// "/latest.json") when set, else the configured endpoint.
std::string update_manifest_url(const std::string& configured_endpoint);
// The public key: `CORVALUNDE_UPDATE_PUBKEY` when set, else the configured one.
std::string update_public_key(const std::string& configured_pubkey);

// Reads a release manifest; nullopt when its version is not newer than
// `current_version`. Throws `UpdateError`.
std::optional<UpdateOffer> read_update_offer(const json::Value& manifest, const std::string& current_version);
// Fetches the manifest within `deadline` and reads it. Throws `UpdateError`.
std::optional<UpdateOffer> check_for_update(const std::string& manifest_url, const std::string& current_version,
                                            std::chrono::milliseconds deadline = kManifestDeadline);

// Downloads the offer, verifies it against `public_key` and only then puts it
// in place of `target`. The signature's trusted comment must name the offered
// version and this platform ("version:0.14.0 platform:linux-x86_64", fields
// apart by tabs or spaces), and that version must be newer than the running
// one: the signature covers the file, and only that comment ties the file to
// a version. Throws `UpdateError`; `target` is untouched then.
void download_and_install(const UpdateOffer& offer, const std::string& public_key,
                          const std::filesystem::path& target);

// Replaces `target` with `bytes` as one step: a temporary file beside it
// (mode 0755, flushed to disk) renamed over it. Throws `UpdateError`.
void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The file of the running program, with symbolic links resolved.
std::filesystem::path running_executable();

}  // namespace cv::shell
