/*
 * Registers the import and export commands. Each hands the whole app state to a collection
 * service, not a locked connection, so no database lock is taken in this file. A CSV import can
 * come from a file path or from text already read. List and wishlist imports take pasted text, and
 * export writes to a path and answers null.
 */
#include "commands/collection/import_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/collection/export.h"
#include "services/collection/import.h"

namespace cv::commands {

void register_import_commands(Dispatcher& d) {
  d.add_sync("import_collection_csv", [](AppContext& ctx, const Args& args) {
    auto path = args.get<std::string>("path");
    return json::to_json(collection::import_collection_csv(ctx.app_state(), path));
  });
  d.add_sync("import_collection_csv_text", [](AppContext& ctx, const Args& args) {
    auto content = args.get<std::string>("content");
    // Text that was already read goes to import_collection_rows, not import_collection_csv, since
    // there is no file to open.
    return json::to_json(collection::import_collection_rows(ctx.app_state(), content));
  });
  d.add_sync("import_collection_list", [](AppContext& ctx, const Args& args) {
    auto text = args.get<std::string>("text");
    return json::to_json(collection::import_collection_list(ctx.app_state(), text));
  });
  d.add_sync("import_wishlist", [](AppContext& ctx, const Args& args) {
    auto text = args.get<std::string>("text");
    return json::to_json(collection::import_wishlist(ctx.app_state(), text));
  });
  d.add_sync("export_collection_csv", [](AppContext& ctx, const Args& args) {
    auto path = args.get<std::string>("path");
    collection::export_collection_csv(ctx.app_state(), path);
    return std::string("null");
  });
  d.add_sync("match_wishlist_haves", [](AppContext& ctx, const Args& args) {
    auto list_text = args.get<std::string>("listText");
    // The wishlist text is matched against the app state, and whatever the service returns is
    // written as JSON.
    return json::to_json(collection::match_wishlist_haves(ctx.app_state(), list_text));
  });
}

}  // namespace cv::commands
