/*
 * Turns the embedded app.json and capabilities.json into an AppConfig, requiring certain members
 * and throwing AppConfigError when they are missing or malformed. loopback_csp rewrites a content
 * security policy one directive at a time. In connect-src it swaps an https/wss pair for the cloud
 * origins, or appends them; in every directive it maps webview-only sources to 'self' and drops
 * duplicates regardless of case. run_on_startup_thread runs a function on its own thread with an 8
 * MiB stack and passes its exception back.
 */
#include "shell/app_config.h"

#include <pthread.h>

#include <cctype>
#include <exception>
#include <regex>
#include <sstream>
#include <vector>

#include "shell/embedded.h"

namespace cv::shell {

namespace {

// Parsing with exceptions disabled returns a discarded value for bad JSON. That case, and any
// valid document that is not an object, end in the same error.
json::Value parse_document(std::string_view text, const char* name) {
  json::Value v = json::Value::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) throw AppConfigError(std::string(name) + " is not a JSON object");
  return v;
}

// {"app","security","csp"} walks three nested objects. A missing key or a step that is not an
// object gives nullptr instead of throwing.
const json::Value* member(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* cur = &v;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string text_member(const json::Value& v, std::initializer_list<const char*> path, const char* what) {
  const json::Value* m = member(v, path);
  if (!m || !m->is_string()) throw AppConfigError(std::string("configuration has no ") + what);
  return m->get<std::string>();
}

// Accepts "1.2.3" and "1.0.0-beta.1+build"; rejects "01.2.3", "1.2" and text around the version.
bool is_semver(const std::string& v) {
  static const std::regex re(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  return std::regex_match(v, re);
}

bool is_url(const std::string& u) {
  static const std::regex re(R"(^[A-Za-z][A-Za-z0-9+.-]*://[^/\s?#]+(/[^\s]*)?$)");
  return std::regex_match(u, re);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a source such as "https://asset.localhost:8080/x", lower-cased;
// empty for keywords and bare schemes.
std::string source_host(std::string_view src) {
  auto scheme_end = src.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = src.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/:"));
  return lower(rest);
}

bool is_webview_source(std::string_view src) {
  std::string s = lower(src);
  if (s == "asset:" || s == "ipc:") return true;
  std::string host = source_host(s);
  // ".localhost" is 10 characters, so the size check demands a label before it; ".localhost" alone
  // does not count. Only the exact texts "asset:" and "ipc:" pass without a host.
  return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"));
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string tok;
  while (in >> tok) out.push_back(tok);
  return out;
}

// scheme://host[:port] of an address, or nullopt when it is not http(s).
std::optional<std::pair<std::string, std::string>> cloud_origins(std::string_view url) {
  std::string u = std::string(url);
  while (!u.empty() && std::isspace(static_cast<unsigned char>(u.back()))) u.pop_back();
  std::string scheme;
  if (lower(u).starts_with("https://")) {
    scheme = "https";
  } else if (lower(u).starts_with("http://")) {
    scheme = "http";
  } else {
    return std::nullopt;
  }
  std::string authority = u.substr(scheme.size() + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  return std::make_pair(scheme + "://" + authority, (scheme == "https" ? "wss://" : "ws://") + authority);
}

}  // namespace

AppConfig parse_app_config(std::string_view app_json, std::string_view capabilities_json) {
  json::Value app = parse_document(app_json, "app.json");
  AppConfig cfg;
  cfg.product_name = text_member(app, {"productName"}, "product name");
  cfg.version = text_member(app, {"version"}, "version");
  if (!is_semver(cfg.version)) throw AppConfigError("version \"" + cfg.version + "\" is not a semantic version");
  cfg.identifier = text_member(app, {"identifier"}, "identifier");
  if (const json::Value* dev = member(app, {"build", "devUrl"}); dev && dev->is_string()) {
    if (!is_url(dev->get<std::string>()))
      throw AppConfigError("development address \"" + dev->get<std::string>() + "\" is not a URL");
  }

  const json::Value* windows = member(app, {"app", "windows"});
  bool found = false;
  if (windows && windows->is_array()) {
    for (const auto& w : *windows) {
      // Windows not labelled "main" are ignored. Members of the wrong type leave their defaults,
      // and a second "main" overwrites the first member by member.
      if (!w.is_object() || w.value("label", "") != "main") continue;
      found = true;
      cfg.window.label = "main";
      if (w.contains("title") && w["title"].is_string()) cfg.window.title = w["title"].get<std::string>();
      if (w.contains("url") && w["url"].is_string()) cfg.window.url = w["url"].get<std::string>();
      if (w.contains("width") && w["width"].is_number()) cfg.window.width = w["width"].get<int>();
      if (w.contains("height") && w["height"].is_number()) cfg.window.height = w["height"].get<int>();
      if (w.contains("minWidth") && w["minWidth"].is_number()) cfg.window.min_width = w["minWidth"].get<int>();
      if (w.contains("minHeight") && w["minHeight"].is_number()) cfg.window.min_height = w["minHeight"].get<int>();
      if (w.contains("zoomHotkeysEnabled") && w["zoomHotkeysEnabled"].is_boolean())
        cfg.window.zoom_hotkeys = w["zoomHotkeysEnabled"].get<bool>();
    }
  }
  if (!found) throw AppConfigError("configuration has no window `main`");

  cfg.csp = text_member(app, {"app", "security", "csp"}, "content security policy");
  if (const json::Value* u = member(app, {"cloud", "url"}); u && u->is_string()) cfg.cloud_url = u->get<std::string>();
  if (const json::Value* k = member(app, {"cloud", "anonKey"}); k && k->is_string())
    cfg.cloud_anon_key = k->get<std::string>();
  // Copied whole, of any JSON type, whenever it is present.
  if (const json::Value* u = member(app, {"plugins", "updater"})) cfg.updater = *u;
  cfg.capabilities = parse_document(capabilities_json, "capabilities.json");
  return cfg;
}

AppConfig build_app_config() {
  EmbeddedSet files = embedded_config_files();
  const EmbeddedFile* app = files.find("app.json");
  const EmbeddedFile* caps = files.find("capabilities.json");
  if (!app) throw AppConfigError("the build embedded no app.json");
  if (!caps) throw AppConfigError("the build embedded no capabilities.json");
  return parse_app_config(content_of(*app), content_of(*caps));
}

std::string loopback_csp(std::string_view csp, std::optional<std::string_view> cloud_url) {
  std::optional<std::pair<std::string, std::string>> cloud;
  if (cloud_url) cloud = cloud_origins(*cloud_url);

  std::string out;
  size_t start = 0;
  // Using `<=` lets the text after the last ';', or the whole policy when there is no ';', be
  // handled. Empty segments such as a trailing "; ;" are skipped.
  while (start <= csp.size()) {
    size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::vector<std::string> tokens = split_ws(csp.substr(start, end - start));
    start = end + 1;
    if (tokens.empty()) continue;

    const std::string name = lower(tokens[0]);
    std::vector<std::string> sources(tokens.begin() + 1, tokens.end());
    // The first https source that has a wss twin with the same rest, ignoring case, is replaced
    // together with that twin. Without such a pair, both cloud origins are appended. All this
    // happens only when the cloud address is http(s).
    if (name == "connect-src" && cloud) {
      bool replaced = false;
      for (auto& s : sources) {
        std::string l = lower(s);
        if (!l.starts_with("https://")) continue;
        std::string twin = "wss://" + l.substr(8);
        for (auto& t : sources) {
          if (lower(t) == twin) {
            s = cloud->first;
            t = cloud->second;
            replaced = true;
            break;
          }
        }
        if (replaced) break;
      }
      if (!replaced) {
        sources.push_back(cloud->first);
        sources.push_back(cloud->second);
      }
    }

    std::vector<std::string> kept;
    for (auto& s : sources) {
      // Mapping can turn several sources into 'self', and the check below keeps the first of
      // these. The directive name stays as written even though it was matched in lower case.
      std::string v = is_webview_source(s) ? "'self'" : s;
      bool seen = false;
      for (const auto& k : kept) seen = seen || lower(k) == lower(v);
      if (!seen) kept.push_back(v);
    }
    if (!out.empty()) out += "; ";
    out += tokens[0];
    for (const auto& k : kept) out += " " + k;
  }
  return out;
}

namespace {

// Points at the caller's function and lives on the caller's stack, which is safe because the
// caller joins before returning.
struct StartupJob {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

// An exception escaping the thread's entry would not reach the caller, so it is stored here and
// rethrown after the join.
void* startup_entry(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_on_startup_thread(const std::function<void()>& fn) {
  constexpr size_t kStack = 8u * 1024u * 1024u;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw StartupThreadError();
  StartupJob job{&fn, nullptr};
  pthread_t thread;
  // The attributes are destroyed on both paths before any throw, so a failure leaks nothing.
  bool made = pthread_attr_setstacksize(&attr, kStack) == 0 &&
              pthread_create(&thread, &attr, &startup_entry, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) throw StartupThreadError();
  pthread_setname_np(thread, "cv-startup");
  // Blocks until the function returns, so the call behaves as a synchronous one with a larger
  // stack.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace cv::shell
