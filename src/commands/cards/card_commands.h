#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// The catalogue's synchronous commands: look-ups, rulings, scan matching and
// the picture-hash store.
void register_card_commands(Dispatcher& d);
}
}  // namespace cv
