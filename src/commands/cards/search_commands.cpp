/*
 * Registers search_cards, which reads a whole CardSearchQuery from the query argument and runs it
 * on the locked shared connection.
 */
#include "commands/cards/search_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/search/card_search.h"

namespace cv::commands {

void register_search_commands(Dispatcher& d) {
  d.add_sync("search_cards", [](AppContext& ctx, const Args& args) {
    auto query = args.get<search::CardSearchQuery>("query");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(search::search_cards(*conn, query));
  });
}

}  // namespace cv::commands
