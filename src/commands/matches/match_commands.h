#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// Match records, their statistics and the play log (rows of one table).
void register_match_commands(Dispatcher& d);

}  // namespace cv::commands
