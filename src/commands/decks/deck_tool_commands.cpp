/*
 * Registers the deck tools: saved versions and their diffs, reading deck codes back, buildability,
 * the printing and basic-land optimisers, deck comparison, suggestions and combos. Every command
 * except combos is synchronous. Each one reads its arguments, takes the shared database lock,
 * calls one decks service and answers its JSON, or null for edits. find_deck_combos runs as a task
 * and gets the lockable database rather than a locked connection.
 */
#include "commands/decks/deck_tool_commands.h"

#include "app/dispatcher.h"
#include "services/combos/combos.h"
#include "services/decks/buildability.h"
#include "services/decks/deck_cards.h"
#include "services/decks/deck_codes.h"
#include "services/decks/deck_comparison.h"
#include "services/decks/deck_optimizers.h"
#include "services/decks/deck_snapshots.h"
#include "services/decks/deck_suggestions.h"
#include "services/decks/deck_versions.h"
#include "state/app_state.h"

namespace cv::commands {

namespace {
// A single shared null answer for the commands that return nothing.
const std::string kNull = "null";
}

void register_deck_tool_commands(Dispatcher& d) {
  d.add_sync("save_deck_version", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto name = args.get<std::string>("name");
    auto notes = args.opt<std::string>("notes");
    auto conn = ctx.app_state().db.lock();
    // Saving a version writes a deck snapshot under the given name, and the notes are optional.
    return json::to_json(decks::write_deck_snapshot(*conn, deck_id, name, notes));
  });
  d.add_sync("list_deck_versions", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::list_deck_versions(*conn, deck_id));
  });
  d.add_sync("delete_deck_version", [](AppContext& ctx, const Args& args) {
    auto version_id = args.get<int64_t>("versionId");
    auto conn = ctx.app_state().db.lock();
    decks::delete_deck_version(*conn, version_id);
    return kNull;
  });
  d.add_sync("restore_deck_version", [](AppContext& ctx, const Args& args) {
    auto version_id = args.get<int64_t>("versionId");
    auto conn = ctx.app_state().db.lock();
    decks::restore_deck_version(*conn, version_id);
    return kNull;
  });
  d.add_sync("diff_deck_versions", [](AppContext& ctx, const Args& args) {
    auto from = args.get<int64_t>("fromVersionId");
    auto to = args.get<int64_t>("toVersionId");
    auto conn = ctx.app_state().db.lock();
    // The two version ids are passed as from and then to, in the order the caller named them.
    return json::to_json(decks::diff_deck_versions(*conn, from, to));
  });
  d.add_sync("diff_version_against_deck", [](AppContext& ctx, const Args& args) {
    auto version_id = args.get<int64_t>("versionId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::diff_version_against_deck(*conn, version_id));
  });

  d.add_sync("import_deck_code", [](AppContext& ctx, const Args& args) {
    auto code = args.get<std::string>("code");
    // A code that cannot be read is refused before the lock is taken.
    const decks::ShareDeck deck = decks::decode_deck_code(code);
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::import_deck_code(*conn, deck));
  });

  d.add_sync("deck_buildability", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::deck_buildability(*conn, deck_id));
  });

  d.add_sync("set_deck_card_printing", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto category = args.get<std::string>("category");
    auto from = args.get<std::string>("fromScryfallId");
    auto to = args.get<std::string>("toScryfallId");
    auto conn = ctx.app_state().db.lock();
    // The printing swap is named by the deck, the category and both printing ids.
    decks::set_deck_card_printing(*conn, deck_id, category, from, to);
    return kNull;
  });
  d.add_sync("optimize_deck_printings", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto criterion = args.get<std::string>("criterion");
    // Both filters are false when not sent.
    auto owned_only = args.opt<bool>("limitToCollection").value_or(false);
    auto priced_only = args.opt<bool>("requirePriced").value_or(false);
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::optimize_deck_printings(*conn, deck_id, criterion, owned_only, priced_only));
  });
  d.add_sync("optimize_deck_basics", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::optimize_deck_basics(*conn, deck_id));
  });

  d.add_sync("compare_decks", [](AppContext& ctx, const Args& args) {
    // The two deck ids are read as aId and bId and passed to compare_decks in that order.
    auto a = args.get<int64_t>("aId");
    auto b = args.get<int64_t>("bId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::compare_decks(*conn, a, b));
  });

  d.add_sync("deck_suggestions", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    // Without a limit, eight suggestions are asked for.
    auto limit = args.opt<uint32_t>("limit").value_or(8);
    auto conn = ctx.app_state().db.lock();
    return json::to_json(decks::suggest_cards(*conn, deck_id, limit));
  });

  // Runs as a task, not on the command thread: the service may take up to
  // its time-out to answer, and the database lock is held only to read the deck.
  d.add_async("find_deck_combos", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    // Passes ctx.app_state().db itself, leaving the lock to find_deck_combos.
    return json::to_json(combos::find_deck_combos(ctx.app_state().db, deck_id));
  });
}

}  // namespace cv::commands
