/*
 * Registers commands that read one setting, write one setting and read all settings, each under
 * the app state's database lock.
 */
#include "state/app_state.h"
#include "app/dispatcher.h"
#include "commands/settings/settings_commands.h"
#include "services/settings/settings_store.h"

namespace cv::commands {

void register_settings_commands(Dispatcher& d) {
  d.add_sync("get_setting", [](AppContext& ctx, const Args& args) {
    auto key = args.get<std::string>("key");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(settings::get_setting(*conn, key));
  });
  d.add_sync("set_setting", [](AppContext& ctx, const Args& args) {
    auto key = args.get<std::string>("key");
    // Key and value are both required strings. The value is stored through upsert_setting, and the
    // command returns null.
    auto value = args.get<std::string>("value");
    auto conn = ctx.app_state().db.lock();
    settings::upsert_setting(*conn, key, value);
    return std::string("null");
  });
  d.add_sync("get_all_settings", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(settings::get_all_settings(*conn));
  });
}

}  // namespace cv::commands
