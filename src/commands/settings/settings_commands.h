/*
 * Declares the hook that adds the key and value settings commands.
 */
#pragma once

namespace cv {
class Dispatcher;
namespace commands {
void register_settings_commands(Dispatcher& d);
}
}  // namespace cv
