/*
 * Builds a PluginConfig from two parsed JSON records. The app record supplies the product name,
 * version, identifier and the updater's first endpoint and public key. The capabilities record
 * supplies the allowed and denied command tables and the opener's address patterns. Small helpers
 * fetch required members and throw ConfigError with a dotted path naming the place at fault.
 * Optional sections such as deniedCommands and globalScopes are skipped when they are absent or
 * not objects. A command is listed only if one of its grants names the local context and the
 * window main.
 */
#include "shell/plugins/plugin_config.h"

namespace cv::shell {

namespace {

// Throws rather than returning a fallback, so each required member is checked before use; `where`
// is the dotted path that starts the message, e.g. a missing `plugins` in the app record gives
// "app has no member `plugins`".
const json::Value& member(const json::Value& obj, const char* key, const std::string& where) {
  if (!obj.is_object()) throw ConfigError(where + " is not an object");
  auto it = obj.find(key);
  if (it == obj.end()) throw ConfigError(where + " has no member `" + key + "`");
  return *it;
}

std::string text(const json::Value& obj, const char* key, const std::string& where) {
  const json::Value& v = member(obj, key, where);
  if (!v.is_string()) throw ConfigError(where + "." + key + " is not a string");
  return v.get<std::string>();
}

// A grant counts only when it is for the page's own origin and names `main`.
bool grants_main_window(const json::Value& grants) {
  // A grant list that is not an array grants nothing rather than failing. Entries that are not
  // objects, lack a string context equal to "local", or lack a windows array are skipped, and one
  // matching entry is enough.
  if (!grants.is_array()) return false;
  for (const auto& g : grants) {
    if (!g.is_object()) continue;
    auto ctx = g.find("context");
    auto windows = g.find("windows");
    if (ctx == g.end() || !ctx->is_string() || ctx->get<std::string>() != "local") continue;
    if (windows == g.end() || !windows->is_array()) continue;
    for (const auto& w : *windows) {
      if (w.is_string() && w.get<std::string>() == "main") return true;
    }
  }
  return false;
}

// Each entry must be an object with a string `url`; any other entry throws with "[]" appended to
// the list path, so one bad pattern rejects the whole configuration.
std::vector<std::string> url_patterns(const json::Value& list, const std::string& where) {
  std::vector<std::string> out;
  if (!list.is_array()) throw ConfigError(where + " is not an array");
  for (const auto& entry : list) {
    out.push_back(text(entry, "url", where + "[]"));
  }
  return out;
}

}  // namespace

PluginConfig parse_plugin_config(const json::Value& app, const json::Value& capabilities) {
  PluginConfig cfg;
  cfg.product_name = text(app, "productName", "app");
  cfg.version = text(app, "version", "app");
  cfg.identifier = text(app, "identifier", "app");

  // Each nested lookup names its parent path, so a missing `plugins` and a missing `updater` give
  // different messages.
  const json::Value& updater = member(member(app, "plugins", "app"), "updater", "app.plugins");
  const json::Value& endpoints = member(updater, "endpoints", "app.plugins.updater");
  // Only the first endpoint is kept and later entries are never read; an empty array or a
  // non-string first entry is rejected.
  if (!endpoints.is_array() || endpoints.empty() || !endpoints.front().is_string()) {
    throw ConfigError("app.plugins.updater.endpoints must hold at least one address");
  }
  cfg.update_endpoint = endpoints.front().get<std::string>();
  cfg.update_pubkey = text(updater, "pubkey", "app.plugins.updater");

  // allowedCommands is required, while deniedCommands below is read only when present and an
  // object.
  const json::Value& allowed = member(capabilities, "allowedCommands", "capabilities");
  if (!allowed.is_object()) throw ConfigError("capabilities.allowedCommands is not an object");
  for (const auto& [name, grants] : allowed.items()) {
    if (grants_main_window(grants)) cfg.allowed_commands.insert(name);
  }
  if (auto it = capabilities.find("deniedCommands"); it != capabilities.end() && it->is_object()) {
    for (const auto& [name, grants] : it->items()) {
      if (grants_main_window(grants)) cfg.denied_commands.insert(name);
    }
  }
  // Each level is optional, but an `allow` or `deny` that is present must be an array of url
  // objects.
  if (auto scopes = capabilities.find("globalScopes"); scopes != capabilities.end() && scopes->is_object()) {
    if (auto opener = scopes->find("opener"); opener != scopes->end()) {
      if (auto allow = opener->find("allow"); allow != opener->end()) {
        cfg.opener_allow = url_patterns(*allow, "capabilities.globalScopes.opener.allow");
      }
      if (auto deny = opener->find("deny"); deny != opener->end()) {
        cfg.opener_deny = url_patterns(*deny, "capabilities.globalScopes.opener.deny");
      }
    }
  }
  return cfg;
}

}  // namespace cv::shell
