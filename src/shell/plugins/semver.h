#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::shell {

// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release and an
// optional build part (ignored for ordering).
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers

  // nullopt when `text` is not a semantic version. A leading "v" is allowed,
  // as release manifests sometimes carry one.
  static std::optional<SemVer> parse(std::string_view text);
};

// Semantic-version precedence: <0, 0 or >0.
int compare(const SemVer& a, const SemVer& b);

}  // namespace cv::shell
