#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// sync_scryfall, sync_game, db_status, auto_sync_due.
void register_sync_commands(Dispatcher& d);

}  // namespace cv::commands
