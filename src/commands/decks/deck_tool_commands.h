#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// Versions and their comparison, deck codes read back, buildability, the
// printing and basic-land optimisers, deck comparison, combos and suggestions.
void register_deck_tool_commands(Dispatcher& d);

}  // namespace cv::commands
