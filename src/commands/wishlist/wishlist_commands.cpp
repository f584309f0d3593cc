/*
 * Registers the wishlist commands on the dispatcher as synchronous handlers. Each handler takes
 * the application's shared database connection through db.lock(), calls the matching wishlist
 * service function and returns its result as JSON text. The connection obtained from the lock
 * lives until the handler returns.
 */
#include "commands/wishlist/wishlist_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/wishlist/wishlist.h"

namespace cv::commands {

void register_wishlist_commands(Dispatcher& d) {
  d.add_sync("list_wishlist", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(wishlist::list_wishlist(*conn));
  });
  d.add_sync("wishlist_summary", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(wishlist::wishlist_summary(*conn));
  });
  d.add_sync("add_wishlist_item", [](AppContext& ctx, const Args& args) {
    // Arguments are read before db.lock(), so parsing them happens without holding the connection.
    auto item = args.get<collection::NewWishlistItem>("item");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(wishlist::add_wishlist_item(*conn, item));
  });
  d.add_sync("set_wishlist_target", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    // An absent target reaches the service as an empty optional.
    auto target = args.opt<double>("target");
    auto conn = ctx.app_state().db.lock();
    wishlist::set_wishlist_target(*conn, id, target);
    // Commands with no result answer the JSON literal null.
    return std::string("null");
  });
  d.add_sync("remove_wishlist_item", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto conn = ctx.app_state().db.lock();
    wishlist::remove_wishlist_item(*conn, id);
    return std::string("null");
  });
  d.add_sync("wishlist_alert_count", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(wishlist::wishlist_alert_count(*conn));
  });
  d.add_sync("move_wishlist_to_collection", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(wishlist::move_wishlist_to_collection(*conn, id));
  });
}

}  // namespace cv::commands
