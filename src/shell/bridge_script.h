#pragma once

#include <string>
#include <string_view>

namespace cv::shell {

// What the host tells the page at run time, since the interface is built once.
struct PagePublished {
  std::string cloud_url;       // the cloud backend's base address
  std::string cloud_anon_key;  // its public anonymous key
  std::string stun_url;        // the STUN server of the camera link; empty: the page's own
};

// The script served at /__shell/bridge.js. It defines
// `window.__CORVALUNDE__ = { invoke, listen, assetUrl }` over the /ipc
// socket, publishes `window.__CORVALUNDE_CLOUD__ = { url, anonKey }` and
// `window.__CORVALUNDE_PLAY__ = { stunUrl }`, and
// runs the two page scripts of the shell: external links open in the system
// browser, and alert/confirm become native dialogs.
std::string bridge_script(const PagePublished& published = {});

}  // namespace cv::shell
