#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded.h"

namespace cv::shell {

// The address of the bridge script that every page of the interface loads first.
inline constexpr std::string_view kBridgePath = "/__shell/bridge.js";

// The value of a hexadecimal digit, or -1.
int hex_digit(char c);

// "%2F" → "/"; malformed escapes stay as they are.
std::string percent_decode(std::string_view s);

// The Content-Type for a file name, by its extension.
std::string_view mime_type(std::string_view file_name);

// True when an Accept-Encoding header admits gzip.
bool accepts_gzip(std::string_view accept_encoding);

// The interface files as the shell serves them. HTML pages get the bridge
// script tag at the top of their head (unless they load it themselves), so
// the bridge exists before any script of the interface runs.
class SiteFiles {
 public:
  struct File {
    std::string_view gzip;
    uint64_t size = 0;
    std::string tag;
    std::string_view mime;
  };

  explicit SiteFiles(EmbeddedSet files);

  // The file for a decoded request path ("/", "/assets/app.js"). Paths that
  // name no file give index.html; nullptr only when that is missing too.
  const File* lookup(std::string_view path) const;
  size_t size() const { return files_.size(); }

 private:
  std::map<std::string, File, std::less<>> files_;
  std::deque<std::string> owned_;  // derived content; a deque keeps it in place
};

// Inserts the bridge script tag right after the opening <head> tag (or at
// the start when there is none). Pages that already load it are unchanged.
std::string with_bridge_tag(std::string_view html);

// The local file that `/asset/<encoded>` names, when it lies inside one of
// `roots` once symbolic links and `..` are resolved; nullopt otherwise.
// Only absolute paths to regular files qualify.
std::optional<std::filesystem::path> resolve_asset(std::string_view encoded,
                                                   const std::vector<std::filesystem::path>& roots);

}  // namespace cv::shell
