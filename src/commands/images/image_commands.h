/*
 * Declares the hook that adds the image commands to a dispatcher.
 */
#pragma once

namespace cv {
class Dispatcher;
namespace commands {
void register_image_commands(Dispatcher& d);
}
}  // namespace cv
