/*
 * Parses the embedded app.json and capabilities.json once into one shared PluginConfig.
 */
#include "shell/embedded.h"
#include "shell/plugins/plugin_config.h"

namespace cv::shell {

const PluginConfig& compiled_plugin_config() {
  // If parsing throws, the static stays uninitialized and the next call tries again.
  static const PluginConfig config = [] {
    EmbeddedSet files = embedded_config_files();
    const EmbeddedFile* app = files.find("app.json");
    const EmbeddedFile* caps = files.find("capabilities.json");
    if (!app || !caps) throw ConfigError("the build embedded no app.json or capabilities.json");
    return parse_plugin_config(json::Value::parse(content_of(*app)), json::Value::parse(content_of(*caps)));
  }();
  return config;
}

}  // namespace cv::shell
