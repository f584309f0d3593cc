#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// The local storefront: listings, storefront, cart, checkout, orders,
// buyer–seller messages, the overview and the demo seed.
void register_marketplace_commands(Dispatcher& d);
}  // namespace commands
}  // namespace cv
