/*
 * Registers the collection commands: single-item edits, the collection list in full or lean form,
 * the trade binder, bulk edits over id lists and value summaries. Each lambda reads its arguments
 * first. It takes the shared database lock only when there is work to do, then calls one
 * collection service. The answer is that service's result as JSON, or the text null for edits that
 * return nothing. Output buffer sizes for the list are estimated from the row count with the
 * constants below.
 */
#include "commands/collection/collection_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/collection/bulk_edits.h"
#include "services/collection/collection_items.h"
#include "services/collection/collection_value.h"

namespace cv::commands {

namespace {
// Room for an answer of that many rows, a little over what a row takes, so
// that a list of tens of thousands is written into one buffer, never copied
// into a larger one on the way.
constexpr size_t kItemBytes = 2048;
// Example: 10,000 lean rows ask for 6,400,000 bytes up front, where 10,000 full items would ask
// for 20,480,000.
constexpr size_t kLeanRowBytes = 640;
}  // namespace

// The id-list commands answer 0 for an empty list without taking the lock.
void register_collection_commands(Dispatcher& d) {
  d.add_sync("add_collection_item", [](AppContext& ctx, const Args& args) {
    auto item = args.get<collection::NewCollectionItem>("item");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::add_collection_item(*conn, item));
  });
  d.add_sync("collect_card", [](AppContext& ctx, const Args& args) {
    auto scryfall_id = args.get<std::string>("scryfallId");
    // quantity may be absent, and the optional goes to collect_card unchanged.
    auto quantity = args.opt<int64_t>("quantity");
    auto conn = ctx.app_state().db.lock();
    collection::collect_card(*conn, scryfall_id, quantity);
    return std::string("null");
  });
  d.add_sync("update_collection_item", [](AppContext& ctx, const Args& args) {
    auto item = args.get<collection::UpdateCollectionItem>("item");
    auto conn = ctx.app_state().db.lock();
    collection::update_collection_item(*conn, item);
    return std::string("null");
  });
  d.add_sync("remove_collection_item", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto conn = ctx.app_state().db.lock();
    collection::remove_collection_item(*conn, id);
    return std::string("null");
  });
  // `limit` and `lean` are the long lists' own: without them the answer is the
  // whole list of whole records, as every other caller expects.
  d.add_sync("list_collection", [](AppContext& ctx, const Args& args) {
    auto filter = args.opt<std::string>("filter");
    auto limit = args.opt<uint32_t>("limit");
    // lean is false when the caller does not send it.
    bool lean = args.opt<bool>("lean").value_or(false);
    auto conn = ctx.app_state().db.lock();
    if (lean) {
      auto rows = collection::list_collection_rows(*conn, filter, limit);
      // The hint scales with the row count, so an empty list asks for no extra room.
      return json::to_json(rows, rows.size() * kLeanRowBytes);
    }
    // With a limit the three-argument overload is called, and without one the two-argument
    // overload is called.
    auto items = limit ? collection::list_collection(*conn, filter, limit) : collection::list_collection(*conn, filter);
    return json::to_json(items, items.size() * kItemBytes);
  });
  d.add_sync("trade_binder", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::trade_binder(*conn));
  });
  d.add_sync("set_collection_trade", [](AppContext& ctx, const Args& args) {
    auto ids = args.get<std::vector<int64_t>>("ids");
    auto on = args.get<bool>("on");
    if (ids.empty()) return json::to_json(int64_t{0});
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::set_collection_trade(*conn, ids, on));
  });

  d.add_sync("bulk_update_collection", [](AppContext& ctx, const Args& args) {
    auto edit = args.get<collection::BulkCollectionEdit>("edit");
    // For a bulk edit the emptiness test is on the edit's own id list, read as part of the edit
    // argument.
    if (edit.ids.empty()) return json::to_json(int64_t{0});
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::bulk_update_collection(*conn, edit));
  });
  d.add_sync("bulk_remove_collection", [](AppContext& ctx, const Args& args) {
    auto ids = args.get<std::vector<int64_t>>("ids");
    if (ids.empty()) return json::to_json(int64_t{0});
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::bulk_remove_collection(*conn, ids));
  });
  d.add_sync("bulk_move_to_wishlist", [](AppContext& ctx, const Args& args) {
    auto ids = args.get<std::vector<int64_t>>("ids");
    if (ids.empty()) return json::to_json(int64_t{0});
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::bulk_move_to_wishlist(*conn, ids));
  });

  d.add_sync("collection_summary", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::collection_summary(*conn));
  });
  d.add_sync("collection_pnl", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::collection_pnl(*conn));
  });
  d.add_sync("missing_cards", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::missing_cards(*conn));
  });
  d.add_sync("owned_oracle_quantities", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(collection::owned_oracle_quantities(*conn));
  });
}

}  // namespace cv::commands
