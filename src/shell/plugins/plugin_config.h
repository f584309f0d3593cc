#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace cv::shell {

// What the plugins read of the application configuration: the resolved
// permission tables of the window `main`, the opener's address patterns and
// the updater's settings.
struct PluginConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Full names, "plugin:<group>|<command>", that hold a grant for the local
  // origin and the window `main`.
  std::set<std::string> allowed_commands;
  std::set<std::string> denied_commands;
  // Patterns such as "https://*"; `*` stands for any run of characters.
  std::vector<std::string> opener_allow;
  std::vector<std::string> opener_deny;
  std::string update_endpoint;  // the release-manifest address
  std::string update_pubkey;    // Base64 of a minisign public-key file
};

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the configuration record (app.json) and the capability tables
// (capabilities.json). Throws `ConfigError` naming the member at fault.
PluginConfig parse_plugin_config(const json::Value& app, const json::Value& capabilities);

// The configuration compiled into the host.
const PluginConfig& compiled_plugin_config();

}  // namespace cv::shell
