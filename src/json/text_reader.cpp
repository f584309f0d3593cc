#include "json/text_reader.h"

namespace cv::json {

std::optional<std::vector<std::string_view>> array_elements(std::string_view text) {
  std::vector<std::string_view> elements;
  try {
    TextReader r(text);
    r.check_skipped_numbers();
    r.ws();
    r.array([&] {
      const char* begin = r.position();
      r.skip_value();
      elements.emplace_back(begin, static_cast<size_t>(r.position() - begin));
    });
    r.ws();
    if (!r.at_end()) return std::nullopt;
  } catch (const Bail&) {
    return std::nullopt;
  }
  return elements;
}

}  // namespace cv::json
