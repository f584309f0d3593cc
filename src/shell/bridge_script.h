#pragma once

#include <string>
#include <string_view>

namespace cv::shell {

// What the host tells the page at run time, since the interface is built once.
struct PagePublished {
  std::string cloud_url;       // the cloud backend's base address
  std::string cloud_anon_key;  // its public anonymous key
  std::string stun_url;        // the STUN server of the camera link; empty: the page's own
  bool zoom_hotkeys = false;   // whether the browser's zoom shortcuts work
};

// The script served at /__shell/bridge.js. It defines
// `window.__CORVALUNDE__ = { invoke, listen, assetUrl }` over the /ipc
// socket, publishes `window.__CORVALUNDE_CLOUD__ = { url, anonKey }` and
// `window.__CORVALUNDE_PLAY__ = { stunUrl }`, and
// runs the page scripts of the shell: external links open in the system
// browser, alert/confirm become native dialogs, and (unless
// `zoom_hotkeys`) the browser's zoom shortcuts and Ctrl+wheel do nothing.
std::string bridge_script(const PagePublished& published = {});

}  // namespace cv::shell
