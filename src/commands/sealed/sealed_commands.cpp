/*
 * Registers the sealed-product commands on a Dispatcher: adding, listing and deleting owned sealed
 * items, and searching the sealed-product catalogue. Each handler locks the app state's database
 * for its one service call and returns JSON, or null after a delete.
 */
#include "commands/sealed/sealed_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/sealed/sealed_items.h"

namespace cv::commands {

void register_sealed_commands(Dispatcher& d) {
  d.add_sync("add_sealed_item", [](AppContext& ctx, const Args& args) {
    auto item = args.get<collection::NewSealedItem>("item");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(sealed::add_sealed_item(*conn, item));
  });
  d.add_sync("list_sealed_items", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(sealed::list_sealed_items(*conn));
  });
  d.add_sync("delete_sealed_item", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto conn = ctx.app_state().db.lock();
    sealed::delete_sealed_item(*conn, id);
    return std::string("null");
  });
  d.add_sync("search_sealed_products", [](AppContext& ctx, const Args& args) {
    auto query = args.get<std::string>("query");
    // limit is optional and passed through as an optional uint32_t; the search decides what an
    // absent limit means.
    auto limit = args.opt<uint32_t>("limit");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(sealed::search_sealed_products(*conn, query, limit));
  });
}

}  // namespace cv::commands
