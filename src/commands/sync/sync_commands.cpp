#include "commands/sync/sync_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/games/games.h"
#include "services/jobs/job_guard.h"
#include "services/scryfall/scryfall_sync.h"
#include "services/sync/catalog_job.h"
#include "base/progress.h"
#include "services/sync/status.h"

namespace cv::commands {

namespace {

constexpr const char* kTaskFailed = "sync task failed: ";

// The Magic card sync: one job slot, and an `error` event when it fails (the
// interface's progress bar listens for it; a refused start sends none).
std::string sync_magic(AppContext& ctx, const std::string& dataset) {
  jobs::JobGuard guard = jobs::begin_job(sync::card_sync_label("mtg"));
  try {
    return json::to_json(
        scryfall::run_scryfall_sync(ctx.app_state(), ctx.events, dataset, std::move(guard), scryfall::ScryfallOptions::from_environment()));
  } catch (const AppError& e) {
    sync::emit_sync_progress(ctx.events, sync::phase::kError, 0, 0, e.display());
    throw;
  }
}

}  // namespace

void register_sync_commands(Dispatcher& d) {
  d.add_async(
      "sync_scryfall",
      [](AppContext& ctx, const Args& args) {
        auto dataset = args.opt<std::string>("dataset");
        return sync_magic(ctx, dataset.value_or(scryfall::kDefaultDataset));
      },
      kTaskFailed);

  d.add_async(
      "sync_game",
      [](AppContext& ctx, const Args& args) {
        auto game = args.get<std::string>("game");
        games::require_game_key(game);
        if (game == "mtg") return sync_magic(ctx, scryfall::kDefaultDataset);
        // A game whose importer this build lacks is refused like an unknown
        // one, before the job slot is touched.
        const sync::CatalogImporter* importer = sync::find_catalog_importer(game);
        if (!importer) throw AppError::invalid_input("unknown game '" + game + "'");
        jobs::JobGuard guard = jobs::begin_job(sync::card_sync_label(game));
        return json::to_json(sync::run_game_catalog_task(ctx.app_state(), ctx.events, game, std::move(guard), *importer));
      },
      kTaskFailed);

  d.add_sync("db_status",
             [](AppContext& ctx, const Args&) { return json::to_json(sync::db_status(ctx.app_state())); });
  d.add_sync("auto_sync_due", [](AppContext& ctx, const Args&) {
    return std::string(sync::auto_sync_due(ctx.app_state()) ? "true" : "false");
  });
}

}  // namespace cv::commands
