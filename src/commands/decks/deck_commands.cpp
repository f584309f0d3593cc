/*
 * Registers the deck commands on the dispatcher. Most of them read their arguments, take the
 * shared database lock and call one deck service. They answer with its result as JSON, or with the
 * shared null text when the service returns nothing. Export and cover setting take the whole app
 * state instead of a connection. Cover clearing builds its directory from the state's data
 * directory, and the game-changer list needs no state at all.
 */
#include "commands/decks/deck_commands.h"

#include "app/dispatcher.h"
#include "services/deck_validation/deck_stats.h"
#include "services/decks/deck_cards.h"
#include "services/decks/deck_codes.h"
#include "services/decks/deck_covers.h"
#include "services/decks/deck_lists.h"
#include "services/decks/deck_store.h"
#include "state/app_state.h"

namespace cv::commands {

namespace {
// A single shared null answer for every command here that has nothing to return. Each lambda
// returns it by value.
const std::string kNull = "null";
}

void register_deck_commands(Dispatcher& d) {
  d.add_sync("list_decks", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::list_decks(*conn));
  });
  d.add_sync("get_deck", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    const decks::DeckDetail detail = decks::get_deck(*conn, deck_id);
    // json_size_hint works out the output size from the finished detail before it is written.
    return json::to_json(detail, decks::json_size_hint(detail));
  });
  d.add_sync("create_deck", [](AppContext& ctx, const Args& args) {
    auto deck = args.get<decks::NewDeck>("deck");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::create_deck(*conn, deck));
  });
  d.add_sync("update_deck", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    // name, format and description are each optional, and any left unset go to update_deck as
    // empty optionals.
    auto name = args.opt<std::string>("name");
    auto format = args.opt<std::string>("format");
    auto description = args.opt<std::string>("description");
    auto conn = ctx.app_state().db.lock();
    decks::update_deck(*conn, deck_id, name, format, description);
    return kNull;
  });
  d.add_sync("delete_deck", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    decks::delete_deck(*conn, deck_id);
    return kNull;
  });
  d.add_sync("duplicate_deck", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::duplicate_deck(*conn, deck_id));
  });

  d.add_sync("set_deck_card", [](AppContext& ctx, const Args& args) {
    auto entry = args.get<decks::UpdateDeckCard>("entry");
    auto conn = ctx.app_state().db.lock();
    decks::set_deck_card(*conn, entry);
    return kNull;
  });
  d.add_sync("increment_deck_card", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto scryfall_id = args.get<std::string>("scryfallId");
    auto category = args.get<std::string>("category");
    // delta is any int64 the caller sends. It goes unchanged to the service together with the
    // deck, card and category that name the entry.
    auto delta = args.get<int64_t>("delta");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::increment_deck_card(*conn, deck_id, scryfall_id, category, delta));
  });
  d.add_sync("move_deck_card", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto scryfall_id = args.get<std::string>("scryfallId");
    auto from = args.get<std::string>("fromCategory");
    // Both the category the card leaves and the one it joins are required arguments.
    auto to = args.get<std::string>("toCategory");
    auto conn = ctx.app_state().db.lock();
    decks::move_deck_card(*conn, deck_id, scryfall_id, from, to);
    return kNull;
  });
  d.add_sync("replace_deck_cards", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    // The whole new card list is read before the lock is taken, and replace_deck_cards receives it
    // in one call.
    auto cards = args.get<std::vector<decks::DeckCardInput>>("cards");
    auto conn = ctx.app_state().db.lock();
    decks::replace_deck_cards(*conn, deck_id, cards);
    return kNull;
  });
  d.add_sync("set_deck_card_category", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto scryfall_id = args.get<std::string>("scryfallId");
    auto category = args.get<std::string>("category");
    // customCategory is optional and is sent alongside the required category.
    auto custom = args.opt<std::string>("customCategory");
    auto conn = ctx.app_state().db.lock();
    decks::set_deck_card_category(*conn, deck_id, scryfall_id, category, custom);
    return kNull;
  });
  d.add_sync("set_deck_card_tags", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto scryfall_id = args.get<std::string>("scryfallId");
    auto category = args.get<std::string>("category");
    auto tags = args.get<std::vector<std::string>>("tags");
    auto conn = ctx.app_state().db.lock();
    decks::set_deck_card_tags(*conn, deck_id, scryfall_id, category, tags);
    return kNull;
  });
  d.add_sync("list_deck_tags", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::list_deck_tags(*conn, deck_id));
  });
  d.add_sync("list_deck_categories", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::list_deck_categories(*conn, deck_id));
  });

  d.add_sync("export_deck", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto path = args.get<std::string>("path");
    auto form = args.opt<std::string>("format");
    // export_deck gets the app state rather than a locked connection, with an optional output
    // format.
    decks::export_deck(ctx.app_state(), deck_id, path, form);
    return kNull;
  });
  d.add_sync("import_deck", [](AppContext& ctx, const Args& args) {
    auto name = args.get<std::string>("name");
    auto format = args.get<std::string>("format");
    auto text = args.get<std::string>("text");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::import_deck(*conn, name, format, text));
  });
  d.add_sync("export_deck_code", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::export_deck_code(*conn, deck_id));
  });

  d.add_sync("set_deck_cover", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto source = args.get<std::string>("sourcePath");
    // No lock is taken here. set_deck_cover gets the whole app state together with the source file
    // path.
    return json::to_json(decks::set_deck_cover(ctx.app_state(), deck_id, source));
  });
  d.add_sync("clear_deck_cover", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    AppState& state = ctx.app_state();
    auto conn = state.db.lock();
    // The covers directory comes from the data directory, and clearing runs under the lock held
    // just above.
    decks::clear_deck_cover(*conn, decks::covers_dir(state.data_dir), deck_id);
    return kNull;
  });

  d.add_sync("game_changer_names", [](AppContext&, const Args&) {
    // Uses neither the context nor the database, since the list comes from deck_validation alone.
    return json::to_json(deck_validation::game_changer_names());
  });
}

}  // namespace cv::commands
