/*
 * Registers the card catalogue's synchronous commands on the dispatcher. Each is a lambda that
 * reads its named arguments, takes the shared database lock, calls one card, rulings or scan
 * service and writes the result as JSON. Arguments are read before the lock is taken, so reading
 * them never holds the database. The two hash-store commands turn between the wire form and stored
 * hash pairs outside the lock.
 */
#include "commands/cards/card_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/cards/card_lookups.h"
#include "services/cards/card_rulings.h"
#include "services/scan/hash_cache.h"
#include "services/scan/scan_match.h"

namespace cv::commands {

void register_card_commands(Dispatcher& d) {
  d.add_sync("get_card", [](AppContext& ctx, const Args& args) {
    auto id = args.get<std::string>("scryfallId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cards::get_card(*conn, id));
  });
  d.add_sync("get_printings", [](AppContext& ctx, const Args& args) {
    auto id = args.get<std::string>("oracleId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cards::get_printings(*conn, id));
  });
  d.add_sync("find_by_set_number", [](AppContext& ctx, const Args& args) {
    auto set_code = args.get<std::string>("setCode");
    auto number = args.get<std::string>("number");
    // game is optional. When the caller sends none it goes to find_by_set_number unset, so that
    // function settles which game is meant.
    auto game = args.opt<std::string>("game");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cards::find_by_set_number(*conn, set_code, number, game));
  });
  d.add_sync("list_sets", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cards::list_sets(*conn));
  });
  d.add_sync("list_rarities", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cards::list_rarities(*conn));
  });
  d.add_sync("random_card", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cards::random_card(*conn));
  });
  d.add_sync("related_cards", [](AppContext& ctx, const Args& args) {
    auto id = args.get<std::string>("oracleId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cards::related_cards(*conn, id));
  });
  // Takes the database lock itself, and not across the request to the service.
  d.add_sync("card_rulings", [](AppContext& ctx, const Args& args) {
    auto id = args.get<std::string>("scryfallId");
    // The default rulings source is picked on each call. The service gets the lockable database
    // itself rather than a locked connection.
    return json::to_json(cards::card_rulings(ctx.app_state().db, id, cards::default_rulings_source()));
  });
  d.add_sync("scan_match", [](AppContext& ctx, const Args& args) {
    auto text = args.get<std::string>("text");
    auto limit = args.opt<int64_t>("limit");
    auto conn = ctx.app_state().db.lock();
    // Even an absent limit goes through clamp_scan_limit, which turns the optional value into the
    // number of candidates asked for.
    return json::to_json(scan::scan_candidates(*conn, text, scan::clamp_scan_limit(limit)));
  });
  d.add_sync("card_hashes_get", [](AppContext& ctx, const Args& args) {
    auto recipe = args.get<std::string>("recipe");
    auto ids = args.get<std::vector<std::string>>("ids");
    std::vector<scan::HashPair> pairs;
    {
      auto conn = ctx.app_state().db.lock();
      pairs = scan::hash_cache_get(*conn, recipe, ids);
    }
    return json::to_json(scan::encode_hash_entries(pairs));
  });
  d.add_sync("card_hashes_put", [](AppContext& ctx, const Args& args) {
    auto recipe = args.get<std::string>("recipe");
    auto entries = args.get<std::vector<scan::CardHashDto>>("entries");
    // Entries are decoded before the lock is taken, so only the write itself holds it.
    auto pairs = scan::decode_hash_entries(entries);
    auto conn = ctx.app_state().db.lock();
    // The count returned by hash_cache_put is cast to int64_t before being written as JSON.
    return json::to_json(static_cast<int64_t>(scan::hash_cache_put(*conn, recipe, pairs)));
  });
}

}  // namespace cv::commands
