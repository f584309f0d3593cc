/*
 * Registers the game commands, which list the supported games together with the active one, read
 * the active game and write it. The listing reads the active game and builds the game infos under
 * the same lock, so both come from one database state.
 */
#include "commands/games/games_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/games/games.h"

namespace cv::commands {

void register_games_commands(Dispatcher& d) {
  d.add_sync("list_supported_games", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    std::string active = games::read_active_game(*conn);
    return json::to_json(games::game_infos(games::supported_games(), *conn, active));
  });
  d.add_sync("get_active_game", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(games::read_active_game(*conn));
  });
  d.add_sync("set_active_game", [](AppContext& ctx, const Args& args) {
    auto game = args.get<std::string>("game");
    auto conn = ctx.app_state().db.lock();
    games::write_active_game(*conn, game);
    return std::string("null");
  });
}

}  // namespace cv::commands
