#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// sync_pending, sync_keep_both, the ten cloud-sync commands (first-sync
// check and choices, push, pull, erase, account deletion) and the devices.
void register_cloud_sync_commands(Dispatcher& d);

}  // namespace cv::commands
