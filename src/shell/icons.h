#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace cv::shell {

// A picture as rows of 8-bit red, green, blue and alpha, from the top left.
struct IconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Reads a PNG of 8-bit RGBA without interlacing, the form of the icons this
// build carries. Throws std::runtime_error for anything else or damaged data.
IconImage decode_png(std::string_view png);

// The application icon at every size the build carries, smallest first: the
// 32 x 32 window icon (config/window-icon.rgba) and the larger pictures of
// config/icons.
std::vector<IconImage> app_icons();

}  // namespace cv::shell
