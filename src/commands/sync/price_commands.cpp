#include "commands/sync/price_commands.h"

#include "app/dispatcher.h"
#include "services/jobs/job_guard.h"
#include "services/pricing/price_coverage.h"
#include "services/tcgcsv_prices/price_refresh.h"
#include "services/tcgcsv_prices/sealed_catalogue.h"
#include "state/app_state.h"

namespace cv::commands {

// The two tcgcsv jobs take the one job slot before they look at the game,
// so an unsupported game fails inside the job and frees the slot again.
void register_price_commands(Dispatcher& d) {
  d.add_async(
      "refresh_prices",
      [](AppContext& ctx, const Args& args) {
        auto game = args.get<std::string>("game");
        jobs::JobGuard guard = jobs::begin_job(tcgcsv::price_refresh_label(game));
        return json::to_json(tcgcsv::pricing_sync_task(ctx.app_state(), ctx.events, game, std::move(guard),
                                                       tcgcsv::TcgcsvOptions::from_environment()));
      },
      "price refresh task failed: ");

  d.add_async(
      "sync_sealed_products",
      [](AppContext& ctx, const Args& args) {
        auto game = args.get<std::string>("game");
        jobs::JobGuard guard = jobs::begin_job(tcgcsv::sealed_sync_label(game));
        return json::to_json(tcgcsv::sealed_sync_task(ctx.app_state(), ctx.events, game, std::move(guard),
                                                      tcgcsv::TcgcsvOptions::from_environment()));
      },
      "sealed sync task failed: ");

  d.add_sync("price_coverage", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(pricing::price_coverage(*conn));
  });
}

}  // namespace cv::commands
