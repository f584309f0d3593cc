/*
 * Registers file commands on a Dispatcher: reading a text file, saving binary data, clearing and
 * relocating the cache, and reporting the app's paths.
 */
#include "commands/settings/file_commands.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "services/files/byte_size.h"
#include "services/files/file_service.h"

namespace cv::commands {

void register_file_commands(Dispatcher& d) {
  d.add_sync("read_text_file", [](AppContext&, const Args& args) {
    auto path = args.get<std::string>("path");
    // Reads only the given path; no app state is involved.
    return json::to_json(files::read_text_file(path));
  });
  d.add_sync("save_binary", [](AppContext& ctx, const Args& args) {
    auto path = args.get<std::string>("path");
    // The data stays base64 text here and reaches save_binary still encoded.
    auto data = args.get<std::string>("dataBase64");
    // Only the (unlocked, never-changing) data folder is read from the state,
    // to keep the live database's files out of reach.
    files::save_binary(path, data, ctx.app_state().database_path());
    return std::string("null");
  });
  d.add_sync("clear_cache", [](AppContext& ctx, const Args&) {
    // The amount cleared is wrapped in files::ByteSize before serializing.
    return json::to_json(files::ByteSize{files::clear_cache(ctx.app_state())});
  });
  d.add_sync("set_cache_location", [](AppContext& ctx, const Args& args) {
    auto path = args.get<std::string>("path");
    files::set_cache_location(ctx.app_state(), path);
    return std::string("null");
  });
  d.add_sync("get_paths", [](AppContext& ctx, const Args&) {
    return json::to_json(files::get_paths(ctx.app_state()));
  });
}

}  // namespace cv::commands
