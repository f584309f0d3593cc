/*
 * Declares the function that registers the dashboard_summary command on a dispatcher.
 */
#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// dashboard_summary.
void register_dashboard_commands(Dispatcher& d);

}  // namespace cv::commands
