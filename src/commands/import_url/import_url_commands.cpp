#include "commands/import_url/import_url_commands.h"

#include "app/dispatcher.h"
#include "services/deck_sites/deck_sites.h"

namespace cv::commands {

void register_import_url_commands(Dispatcher& d) {
  // Runs off the command thread and touches no state: fetches may overlap.
  d.add_async(
      "fetch_deck_from_url",
      [](AppContext&, const Args& args) {
        auto url = args.get<std::string>("url");
        return json::to_json(deck_sites::fetch_deck_by_url(url));
      },
      "deck fetch task failed: ");
}

}  // namespace cv::commands
