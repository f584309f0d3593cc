#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// `list_supported_games`, `get_active_game`, `set_active_game`.
void register_games_commands(Dispatcher& d);
}
}  // namespace cv
