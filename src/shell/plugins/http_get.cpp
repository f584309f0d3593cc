#include "shell/plugins/http_get.h"

#include "net/http_client.h"

namespace cv::shell {

std::string http_get(const std::string& url, size_t max_bytes, std::optional<std::chrono::milliseconds> deadline) {
  net::HttpOptions options;
  options.user_agent = "Corvalunde/" CORVALUNDE_VERSION;
  // A release download has no total time-out, only a floor on its speed.
  options.low_speed = net::LowSpeedLimit{};
  options.total_timeout = deadline;
  options.max_body_bytes = max_bytes;
  try {
    net::HttpResponse response = net::HttpClient(std::move(options)).get(url);
    net::require_success(response);
    return std::move(response.body);
  } catch (const net::TransportError& e) {
    throw HttpGetError(e.what());
  } catch (const net::StatusError& e) {
    throw HttpGetError(e.what());
  }
}

}  // namespace cv::shell
