#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// The 18 asynchronous `social_*` commands of the cloud account.
void register_social_commands(Dispatcher& d);

}  // namespace cv::commands
