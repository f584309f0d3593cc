/*
 * Declares the hook that adds the file and cache commands.
 */
#pragma once

namespace cv {
class Dispatcher;
namespace commands {
void register_file_commands(Dispatcher& d);
}
}  // namespace cv
