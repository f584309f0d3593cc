/*
 * Registers commands for match records, their statistics and the play log on a Dispatcher. Each
 * handler reads its arguments, locks the app state's database, calls one matches service function
 * and returns its JSON, or the literal null after a delete.
 */
#include "commands/matches/match_commands.h"

#include "app/dispatcher.h"
#include "services/matches/match_records.h"
#include "services/matches/match_stats.h"
#include "services/matches/play_log.h"
#include "state/app_state.h"

namespace cv::commands {

namespace {

// A named function rather than a lambda because two command names share it. It reads id, deletes
// that row under the lock and returns null.
std::string delete_row(AppContext& ctx, const Args& args) {
  auto id = args.get<int64_t>("id");
  auto conn = ctx.app_state().db.lock();
  matches::delete_match(*conn, id);
  return "null";
}

}  // namespace

void register_match_commands(Dispatcher& d) {
  d.add_sync("record_match", [](AppContext& ctx, const Args& args) {
    auto input = args.get<matches::MatchInput>("input");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(matches::record_match(*conn, input));
  });
  d.add_sync("list_matches", [](AppContext& ctx, const Args& args) {
    // Both filters are read with opt and reach list_matches as optionals, so what an omitted one
    // means is decided by the service, not here.
    auto deck_id = args.opt<int64_t>("deckId");
    auto limit = args.opt<int64_t>("limit");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(matches::list_matches(*conn, deck_id, limit));
  });
  d.add_sync("match_stats", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.opt<int64_t>("deckId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(matches::match_stats(*conn, deck_id));
  });
  d.add_sync("log_game", [](AppContext& ctx, const Args& args) {
    auto game = args.get<matches::NewGame>("game");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(matches::log_game(*conn, game));
  });
  d.add_sync("list_games", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.opt<int64_t>("deckId");
    auto limit = args.opt<int64_t>("limit");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(matches::list_games(*conn, deck_id, limit));
  });
  // Unlike match_stats, play_stats takes no deck filter.
  d.add_sync("play_stats", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(matches::play_stats(*conn));
  });
  // One operation under two names: both lists are rows of `matches`.
  d.add_sync("delete_match", delete_row);
  d.add_sync("delete_game", delete_row);
}

}  // namespace cv::commands
