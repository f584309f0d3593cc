#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// price_history_for, top_movers, portfolio_value_history, collection_insights, set_completion.
void register_analytics_commands(Dispatcher& d);

}  // namespace cv::commands
