#pragma once

#include <string>
#include <string_view>

namespace cv::text {

// Appends `s` as a JSON string literal (quotes included): the one quoter that
// every JSON writer of the host uses.
void append_json_quoted(std::string& out, std::string_view s);

}  // namespace cv::text
