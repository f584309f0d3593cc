#pragma once

#include <string_view>

namespace cv::shell {

// The script served at /__shell/bridge.js. It defines
// `window.__CORVALUNDE__ = { invoke, listen, assetUrl }` over the /ipc
// socket, and the two page scripts of the shell: external links open in the
// system browser, and alert/confirm become native dialogs.
std::string_view bridge_script();

}  // namespace cv::shell
