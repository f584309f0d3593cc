/*
 * Registers five synchronous analytics commands. Each handler reads its arguments, locks the
 * shared database connection held in the application state, runs one analytics query on it and
 * returns the result converted to JSON; the lock is released when the handler returns.
 */
#include "commands/analytics/analytics_commands.h"

#include "app/dispatcher.h"
#include "services/analytics/insights.h"
#include "services/analytics/price_history.h"
#include "state/app_state.h"

namespace cv::commands {

void register_analytics_commands(Dispatcher& d) {
  d.add_sync("price_history_for", [](AppContext& ctx, const Args& args) {
    // Arguments are read before the database lock is taken, so the lock is held only for the
    // query.
    auto scryfall_id = args.get<std::string>("scryfallId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(analytics::price_history_for(*conn, scryfall_id));
  });
  d.add_sync("top_movers", [](AppContext& ctx, const Args& args) {
    // An absent limit is passed on as empty and left to top_movers.
    auto limit = args.opt<uint32_t>("limit");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(analytics::top_movers(*conn, limit));
  });
  d.add_sync("portfolio_value_history", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(analytics::portfolio_value_history(*conn));
  });
  d.add_sync("collection_insights", [](AppContext& ctx, const Args& args) {
    // An absent count is likewise passed on as empty and left to collection_insights.
    auto top = args.opt<uint32_t>("top");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(analytics::collection_insights(*conn, top));
  });
  d.add_sync("set_completion", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(analytics::set_completion(*conn));
  });
}

}  // namespace cv::commands
