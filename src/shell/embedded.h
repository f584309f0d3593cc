#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cv::shell {

// One file compiled into the host: its gzip-compressed bytes, its size once
// decompressed and a tag of its content for conditional requests.
struct EmbeddedFile {
  std::string_view path;  // relative, '/'-separated ("index.html", "assets/index-1a2b.js")
  std::string_view gzip;
  uint64_t size = 0;
  std::string_view tag;
};

// A set of embedded files sorted by path.
class EmbeddedSet {
 public:
  EmbeddedSet() = default;
  template <size_t N>
  explicit EmbeddedSet(const std::array<EmbeddedFile, N>& files) : files_(files.data(), N) {}
  explicit EmbeddedSet(std::span<const EmbeddedFile> files) : files_(files) {}

  const EmbeddedFile* find(std::string_view path) const;
  std::span<const EmbeddedFile> files() const { return files_; }
  bool empty() const { return files_.empty(); }

 private:
  std::span<const EmbeddedFile> files_;
};

// The built interface (web/dist) and the configuration files (config/*.json,
// by file name), as the build compiled them in.
EmbeddedSet embedded_web_files();
EmbeddedSet embedded_config_files();

// The content of a gzip member. Throws std::runtime_error on corrupt data.
std::string gunzip(std::string_view gz);
// Gzip at the default level, for content the shell derives at start-up.
std::string gzip(std::string_view data);

// A file's decompressed content.
inline std::string content_of(const EmbeddedFile& f) { return gunzip(f.gzip); }

}  // namespace cv::shell
