#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// `search_cards`.
void register_search_commands(Dispatcher& d);
}
}  // namespace cv
