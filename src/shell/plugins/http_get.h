#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace cv::shell {

class HttpGetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fetches `url` (http or https, redirects followed) and returns the body of a
// 2xx answer, within `deadline` in all when one is given. Throws
// `HttpGetError` for a transport failure (the deadline passed included),
// another status, or a body longer than `max_bytes`.
std::string http_get(const std::string& url, size_t max_bytes,
                     std::optional<std::chrono::milliseconds> deadline = std::nullopt);

}  // namespace cv::shell
