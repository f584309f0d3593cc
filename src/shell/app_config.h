#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/record.h"

namespace cv::shell {

class AppConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Corvalunde";
  std::string url = "index.html";
  int width = 1440;
  int height = 900;
  int min_width = 900;
  int min_height = 640;
  bool zoom_hotkeys = false;  // the web view's zoom shortcuts
};

// The compiled-in application configuration, made once at start-up and only
// read afterwards.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string csp;           // the policy as the configuration writes it
  std::string cloud_url;       // the cloud backend's base address
  std::string cloud_anon_key;  // and its public anonymous key
  json::Value updater;       // plugins.updater
  json::Value capabilities;  // the resolved permission tables
};

// Reads the configuration documents. Throws AppConfigError when one is
// malformed: not JSON, no `main` window, a version that is not semantic,
// a development address that is not a URL.
AppConfig parse_app_config(std::string_view app_json, std::string_view capabilities_json);

// The configuration compiled into this build (config/app.json and
// config/capabilities.json).
AppConfig build_app_config();

// The policy as the loopback origin sends it. The web view's own sources
// (`asset:`, `ipc:` and hosts under `.localhost`) name what this origin now
// serves itself, so they become 'self'; repeated sources are dropped. When
// `cloud_url` is given, the default cloud backend (the host that connect-src
// names with both https and wss) gives way to that address and its
// WebSocket form, so the interface can reach the backend it is pointed at.
std::string loopback_csp(std::string_view csp, std::optional<std::string_view> cloud_url = std::nullopt);

class StartupThreadError : public std::runtime_error {
 public:
  StartupThreadError() : std::runtime_error("unable to create thread with 8MiB stack") {}
};

// Runs `fn` on a thread with an 8 MiB stack and waits for it. Throws
// StartupThreadError when the thread cannot be made; an exception from `fn`
// is rethrown here.
void run_on_startup_thread(const std::function<void()>& fn);

}  // namespace cv::shell
