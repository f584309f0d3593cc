#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// Local-network play, the session's status, chat, boards and signals, and
// the card look-ups of the play table.
void register_netplay_commands(Dispatcher& d);

}  // namespace cv::commands
