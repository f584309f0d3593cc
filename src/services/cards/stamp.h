#pragma once

#include <chrono>
#include <string>

namespace cv::cards {

// RFC 3339 in UTC with the offset written "+00:00"; the fraction of a second
// has 3, 6 or 9 digits, the fewest that show it exactly, and is left out when
// it is zero: "2024-05-01T12:00:00.250+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
inline std::string rfc3339_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace cv::cards
