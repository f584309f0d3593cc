#pragma once

namespace cv {
class Dispatcher;
}

namespace cv::commands {

// refresh_prices, sync_sealed_products, price_coverage.
void register_price_commands(Dispatcher& d);

}  // namespace cv::commands
