/*
 * Registers cache_image as a task. It caches a card image through the image service and answers
 * with the file's path as text.
 */
#include "commands/images/image_commands.h"

#include <unicode/utf8.h>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/images/image_cache.h"

namespace cv::commands {

namespace {

// File names are bytes; the interface gets text, with U+FFFD for what is not UTF-8.
std::string lossy_utf8(const std::string& s) {
  // Example: the bytes a, 0xFF, b become a, U+FFFD, b. Each valid sequence is copied unchanged
  // from start up to the next read position i.
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, len = static_cast<int32_t>(s.size());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

}  // namespace

void register_image_commands(Dispatcher& d) {
  d.add_async("cache_image", [](AppContext& ctx, const Args& args) {
    auto id = args.get<std::string>("scryfallId");
    auto size = args.get<std::string>("size");
    auto path = images::cache_image(ctx.app_state(), id, size);
    return json::to_json(lossy_utf8(path.string()));
  });
}

}  // namespace cv::commands
