/*
 * Registers dashboard_summary, which takes no arguments and builds its summary from the whole app
 * state.
 */
#include "commands/dashboard/dashboard_commands.h"

#include "app/dispatcher.h"
#include "services/analytics/dashboard.h"

namespace cv::commands {

void register_dashboard_commands(Dispatcher& d) {
  d.add_sync("dashboard_summary", [](AppContext& ctx, const Args&) {
    return json::to_json(analytics::dashboard_summary(ctx.app_state()));
  });
}

}  // namespace cv::commands
