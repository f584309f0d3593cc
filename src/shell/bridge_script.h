#pragma once

#include <string>

#include "net/cloud_client.h"

namespace cv::shell {

// The script served at /__shell/bridge.js. It defines
// `window.__CORVALUNDE__ = { invoke, listen, assetUrl, cloud }` over the /ipc
// socket, and the two page scripts of the shell: external links open in the
// system browser, and alert/confirm become native dialogs. `cloud` is
// {url, anonKey}: the cloud backend the interface signs in to, the same one
// the host's cloud commands use.
std::string bridge_script(const net::CloudConfig& cloud);

}  // namespace cv::shell
