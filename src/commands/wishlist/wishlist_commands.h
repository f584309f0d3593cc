#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// The wishlist's list, totals, single-row and move commands.
void register_wishlist_commands(Dispatcher& d);
}  // namespace commands
}  // namespace cv
