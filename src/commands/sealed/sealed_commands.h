#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// Owned sealed products and the search of the sealed-product catalogue.
void register_sealed_commands(Dispatcher& d);
}  // namespace commands
}  // namespace cv
