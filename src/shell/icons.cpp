/*
 * Turns the application's embedded icons into RGBA pixel buffers. decode_png walks the PNG chunks,
 * gathers the IDAT data, inflates it with zlib's uncompress and undoes each row's filter using
 * paeth and the row above; app_icons collects the raw window icon and the decoded PNG icons and
 * orders them by width.
 */
#include "shell/icons.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "shell/embedded.h"

namespace cv::shell {

namespace {

uint32_t be32(std::string_view s, size_t at) {
  // Reads four bytes as a big-endian number, the order PNG uses for chunk lengths and picture
  // sizes.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint8_t paeth(int a, int b, int c) {
  // Returns whichever of a, b, c is nearest to a + b - c, preferring a, then b: a=10, b=20, c=10
  // gives p=20 and returns b.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

IconImage decode_png(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (!png.starts_with(kSignature)) throw std::runtime_error("not a PNG file");
  IconImage image;
  std::string compressed;
  bool header = false;
  for (size_t at = kSignature.size();;) {
    // Each chunk is a 4-byte length, a 4-byte type, the body and 4 more bytes; the length test
    // subtracts rather than adds so a huge length cannot overflow.
    if (at + 12 > png.size()) throw std::runtime_error("the PNG file ends early");
    const uint32_t length = be32(png, at);
    const std::string_view kind = png.substr(at + 4, 4);
    if (length > png.size() - at - 12) throw std::runtime_error("the PNG file ends early");
    const std::string_view body = png.substr(at + 8, length);
    if (kind == "IHDR") {
      if (length != 13) throw std::runtime_error("the PNG header is damaged");
      image.width = be32(body, 0);
      image.height = be32(body, 4);
      // bit depth 8, colour type 6 (RGBA), compression 0, filter 0, no interlace
      if (body.substr(8) != std::string_view("\x08\x06\x00\x00\x00", 5))
        throw std::runtime_error("only 8-bit RGBA PNG files without interlacing are read");
      if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096)
        throw std::runtime_error("the PNG picture's size is out of range");
      header = true;
    } else if (kind == "IDAT") {
      compressed.append(body);
    } else if (kind == "IEND") {
      break;
    }
    // Chunk types other than IHDR, IDAT and IEND are skipped, and a file without IEND runs out and
    // throws.
    at += 12 + length;
  }
  if (!header) throw std::runtime_error("the PNG file has no header");

  const size_t stride = size_t{image.width} * 4;
  // Each row is preceded by one filter byte: a 32-pixel-wide picture has a 128-byte stride and 129
  // bytes per row, and the data must inflate to exactly that times the height.
  std::string raw((stride + 1) * image.height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      raw_size != raw.size())
    throw std::runtime_error("the PNG picture data is damaged");

  image.rgba.resize(stride * image.height);
  for (size_t y = 0; y < image.height; ++y) {
    const auto filter = static_cast<uint8_t>(raw[y * (stride + 1)]);
    const auto* in = reinterpret_cast<const uint8_t*>(raw.data()) + y * (stride + 1) + 1;
    uint8_t* row = image.rgba.data() + y * stride;
    const uint8_t* up = y ? row - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // a, b and c are the same channel of the left, upper and upper-left pixels, already decoded
      // in rgba, and 0 beyond the picture's edge.
      const int a = i >= 4 ? row[i - 4] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= 4 ? up[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: throw std::runtime_error("the PNG picture data is damaged");
      }
      row[i] = static_cast<uint8_t>(in[i] + predicted);
    }
  }
  return image;
}

std::vector<IconImage> app_icons() {
  const EmbeddedSet files = embedded_config_files();
  std::vector<IconImage> icons;
  if (const EmbeddedFile* raw = files.find("window-icon.rgba")) {
    IconImage icon{32, 32, {}};
    const std::string pixels = content_of(*raw);
    // The window icon is stored as raw pixels, so it must be exactly 32 * 32 * 4 = 4096 bytes.
    if (pixels.size() != size_t{icon.width} * icon.height * 4)
      throw std::runtime_error("the window icon is not 32 x 32 RGBA pixels");
    icon.rgba.assign(pixels.begin(), pixels.end());
    icons.push_back(std::move(icon));
  }
  for (std::string_view name : {"128x128.png", "128x128@2x.png"}) {
    if (const EmbeddedFile* png = files.find(name)) icons.push_back(decode_png(content_of(*png)));
  }
  std::sort(icons.begin(), icons.end(), [](const IconImage& a, const IconImage& b) { return a.width < b.width; });
  return icons;
}

}  // namespace cv::shell
