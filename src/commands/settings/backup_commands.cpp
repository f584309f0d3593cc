/*
 * Registers commands that export the app state to a backup file, inspect a backup, and import one
 * back into the app state.
 */
#include "commands/settings/backup_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/backup/backup_service.h"

namespace cv::commands {

void register_backup_commands(Dispatcher& d) {
  d.add_sync("export_backup", [](AppContext& ctx, const Args& args) {
    auto dest = args.get<std::string>("dest");
    // The exported byte count is wrapped in files::ByteSize before it is serialized.
    return json::to_json(files::ByteSize{backup::export_backup(ctx.app_state(), dest)});
  });
  // Needs no app state: inspecting reads only the backup at src.
  d.add_sync("inspect_backup", [](AppContext&, const Args& args) {
    auto src = args.get<std::string>("src");
    return json::to_json(backup::inspect_backup(src));
  });
  d.add_sync("import_backup", [](AppContext& ctx, const Args& args) {
    auto src = args.get<std::string>("src");
    return json::to_json(backup::import_backup(ctx.app_state(), src));
  });
}

}  // namespace cv::commands
