#pragma once

// The one refusal the social writes word for themselves: the backend's unique
// violation. Every other refusal keeps the cloud client's text.

#include <string>

#include "base/app_error.h"
#include "net/cloud_client.h"

namespace cv::social {

// Sends a write; the backend's unique violation (its reply body names
// "duplicate key" or the code 23505) becomes InvalidInput `taken`.
inline void send_unique(const net::CloudRequest& request, const std::string& taken) {
  try {
    net::send_cloud_request(request);
  } catch (const AppError& e) {
    const std::string& text = e.detail();
    if (e.kind() == AppError::Kind::Other &&
        (text.find("duplicate key") != std::string::npos || text.find("23505") != std::string::npos))
      throw AppError::invalid_input(taken);
    throw;
  }
}

}  // namespace cv::social
