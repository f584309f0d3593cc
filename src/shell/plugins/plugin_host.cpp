/*
 * Dispatches the shell's plugin commands by name to member handlers, after checking the full
 * "plugin:" name against the configured allowed and denied sets. Each handler takes the bare
 * command name and an argument object and returns its result as JSON text. call wraps that text in
 * an Answer and turns any thrown exception into an error answer carrying the message. In test
 * mode, opener and dialog handlers append records to a JSONL file and draw answers from a queue
 * instead of starting programs or showing dialogs. Update checks store each offer under a numeric
 * rid for a later install, and separate mutexes keep checks, stored offers and installs apart.
 */
#include "shell/plugins/plugin_host.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/args.h"
#include "shell/plugins/dialogs.h"
#include "shell/plugins/spawn.h"

namespace cv::shell {

namespace {

constexpr const char* kAnswersFile = "test-dialog-answers.json";
constexpr const char* kCallsFile = "test-plugin-calls.jsonl";

// The message is written as a JSON string value, and the answer is marked as failed.
Answer error_answer(const std::string& text) {
  json::Writer w;
  w.string(text);
  return {false, w.take()};
}

// An unset variable never matches, and the comparison is exact, so values such as "true" or "1 "
// do not count.
bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

// `*` in a pattern stands for any run of characters, '/' included.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Matches with one backtrack point: after a mismatch following a `*`, the star is retried one
  // text character further on. For example, "a*c" against "abbc" sets the star at pattern index 1,
  // fails 'c' against 'b' twice while mark moves to 2 and then 3, then matches 'c' and ends with
  // both strings used up.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Schemes are compared case-blind, as browsers read them.
std::string lower_scheme(const std::string& url) {
  std::string out = url;
  // Only the part before the first colon is lowered; a string without a colon comes back
  // unchanged. Host and path keep their case, so patterns must match them exactly.
  size_t colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (size_t i = 0; i < colon; ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

std::string file_uri(const std::filesystem::path& path) {
  // Each byte outside letters, digits, '/', '-', '.', '_' and '~' is percent-encoded in uppercase
  // hex, byte by byte, so a space becomes %20 and a multi-byte UTF-8 character becomes several
  // escapes.
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string in_quotes(const std::string& s) { return "“" + s + "”"; }

}  // namespace

// Delegates with the compiled configuration; the two-argument form takes a configuration directly.
PluginHost::PluginHost(PluginContext context) : PluginHost(std::move(context), compiled_plugin_config()) {}

PluginHost::PluginHost(PluginContext context, PluginConfig config)
    : context_(std::move(context)), config_(std::move(config)) {
  test_mode_ = env_is("CORVALUNDE_TEST_MODE", "1");
  if (test_mode_) {
    if (const char* queued = std::getenv("CORVALUNDE_TEST_DIALOG_ANSWERS")) {
      json::Value answers = json::Value::parse(queued, nullptr, false);
      // A value that is not an array leaves the queue empty after a warning, so every dialog then
      // answers as cancelled.
      if (answers.is_array()) {
        for (auto& a : answers) test_answers_.push_back(std::move(a));
      } else {
        std::cerr << "[corvalunde] CORVALUNDE_TEST_DIALOG_ANSWERS is not a JSON array; dialogs answer as cancelled\n";
      }
    }
  }
  // Resolved now: once an update has replaced the file, the running
  // program's own link no longer names it.
  install_path_ = context_.install_path;
  // A failure to find the running executable is swallowed here; install_path_ stays empty, and
  // only an install attempt reports it.
  if (install_path_.empty()) {
    try {
      install_path_ = running_executable();
    } catch (const UpdateError&) {
    }
  }
  // Keys are the names without "plugin:"; the transparent comparator lets call look up a
  // string_view without building a string.
  handlers_ = {
      {"app|version", &PluginHost::app_version},
      {"app|name", &PluginHost::app_name},
      {"app|identifier", &PluginHost::app_identifier},
      {"opener|open_url", &PluginHost::opener_open_url},
      {"opener|reveal_item_in_dir", &PluginHost::opener_reveal_item_in_dir},
      {"dialog|open", &PluginHost::dialog_open},
      {"dialog|save", &PluginHost::dialog_save},
      {"dialog|message", &PluginHost::dialog_message},
      {"dialog|confirm", &PluginHost::dialog_confirm},
      {"process|exit", &PluginHost::process_exit},
      {"process|restart", &PluginHost::process_restart},
      {"updater|check", &PluginHost::updater_check},
      {"updater|download_and_install", &PluginHost::updater_download_and_install},
  };
}

Answer PluginHost::call(std::string_view name, const json::Value& args) {
  const std::string full = "plugin:" + std::string(name);
  // A command must be in the allowed set and absent from the denied set, so denial wins when a
  // name is in both. This check runs before the handler lookup, so an unlisted name is refused by
  // the ACL even when no handler exists.
  if (!config_.allowed_commands.count(full) || config_.denied_commands.count(full)) {
    return error_answer("Command " + full + " not allowed by ACL");
  }
  auto it = handlers_.find(name);
  // Reached only for names the configuration allows but the map lacks.
  if (it == handlers_.end()) return error_answer(command_not_found(full));
  // Argument errors name the command without its plugin.
  const std::string command(name.substr(name.find('|') + 1));
  try {
    // A null argument value becomes an empty object, so handlers can read optional members the
    // same way for both.
    return {true, (this->*(it->second))(command, args.is_null() ? json::Value::object() : args)};
  } catch (const std::exception& e) {
    return error_answer(e.what());
  }
}

// --- app -------------------------------------------------------------------------

std::string PluginHost::app_version(const std::string&, const json::Value&) {
  return json::Writer().string(config_.version).take();
}

std::string PluginHost::app_name(const std::string&, const json::Value&) {
  return json::Writer().string(config_.product_name).take();
}

std::string PluginHost::app_identifier(const std::string&, const json::Value&) {
  return json::Writer().string(config_.identifier).take();
}

// --- opener ----------------------------------------------------------------------

bool PluginHost::url_allowed(const std::string& url) const {
  // Any control character, space or DEL anywhere rejects the address before pattern matching.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const std::string normal = lower_scheme(url);
  // Deny patterns are tried first and override any allow match; with no allow patterns, no address
  // is accepted.
  for (const auto& p : config_.opener_deny) {
    if (glob_match(p, normal)) return false;
  }
  for (const auto& p : config_.opener_allow) {
    if (glob_match(p, normal)) return true;
  }
  return false;
}

std::string PluginHost::opener_open_url(const std::string& command, const json::Value& args) {
  Payload payload{args};
  std::string url = Args(command, payload).get<std::string>("url");
  // The check also runs in test mode, so a refused address throws before anything is recorded.
  if (!url_allowed(url)) throw std::runtime_error("Opening " + in_quotes(url) + " is not allowed.");
  if (test_mode_) {
    record_test_call("opener|open_url", json::Value{{"url", url}}, nullptr);
    return "null";
  }
  // start_program does not wait for xdg-open, so only a failure to start it is reported here, not
  // xdg-open's own exit status.
  std::string failure = start_program({"xdg-open", url});
  if (!failure.empty()) throw std::runtime_error("Could not open " + in_quotes(url) + ": " + failure + ".");
  return "null";
}

std::string PluginHost::opener_reveal_item_in_dir(const std::string& command, const json::Value& args) {
  Payload payload{args};
  Args a(command, payload);
  std::vector<std::string> paths;
  // `paths` takes precedence and `path` is read only when `paths` is absent; every listed path
  // must exist before anything is recorded or run.
  if (auto many = a.opt<std::vector<std::string>>("paths")) {
    paths = *many;
  } else {
    paths.push_back(a.get<std::string>("path"));
  }
  for (const auto& p : paths) {
    if (!std::filesystem::exists(p)) throw std::runtime_error("The path " + in_quotes(p) + " does not exist.");
  }
  if (test_mode_) {
    record_test_call("opener|reveal_item_in_dir", json::Value{{"paths", paths}}, nullptr);
    return "null";
  }
  // The desktop's file manager shows the items selected; without one, the
  // folder of the first item opens.
  std::string uris = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    uris += (i ? ", '" : "'") + file_uri(std::filesystem::absolute(paths[i])) + "'";
  }
  uris += "]";
  auto shown = run_program({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            uris, ""});
  // A spawn failure or a non-zero gdbus exit falls back to opening the first item's parent folder,
  // and only a failure of that fallback is reported.
  if (shown && shown->exit_code == 0) return "null";
  std::string folder = std::filesystem::absolute(paths.front()).parent_path().string();
  std::string failure = start_program({"xdg-open", folder});
  if (!failure.empty()) throw std::runtime_error("Could not show " + in_quotes(paths.front()) + ": " + failure + ".");
  return "null";
}

// --- dialog ----------------------------------------------------------------------

json::Value PluginHost::next_test_answer() {
  // The lock also serialises the file's read-modify-write between concurrent dialog calls.
  std::lock_guard lock(test_mutex_);
  const std::filesystem::path file = context_.data_dir / kAnswersFile;
  // When present, the file takes priority over the queue read at construction. An existing file
  // holding an empty array answers as a cancel even if the environment queue still has answers.
  if (std::filesystem::exists(file)) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    json::Value queue = json::Value::parse(text.str(), nullptr, false);
    if (!queue.is_array()) throw std::runtime_error("The queued dialog answers in " + file.string() + " are not a JSON array.");
    if (queue.empty()) return nullptr;
    json::Value answer = queue.front();
    queue.erase(queue.begin());
    // The rest of the queue goes to a side file that is then renamed over the original, so the
    // file is replaced in one step rather than rewritten in place.
    const std::filesystem::path temp = file.string() + ".tmp";
    std::ofstream(temp) << queue.dump();
    std::filesystem::rename(temp, file);
    return answer;
  }
  if (test_answers_.empty()) return nullptr;
  json::Value answer = std::move(test_answers_.front());
  test_answers_.pop_front();
  return answer;
}

void PluginHost::record_test_call(const std::string& command, const json::Value& args, const json::Value* answer) {
  std::lock_guard lock(test_mutex_);
  json::Value line{{"cmd", command}, {"args", args}};
  if (answer) line["answer"] = *answer;
  // The file is opened in append mode on each call, so records from earlier calls and runs are
  // kept.
  std::ofstream out(context_.data_dir / kCallsFile, std::ios::app);
  out << line.dump() << '\n';
}

std::string PluginHost::dialog_open(const std::string& command, const json::Value& args) {
  Payload payload{args};
  // Absent options fall back to default-constructed options.
  auto options = Args(command, payload).opt<FileDialogOptions>("options").value_or(FileDialogOptions{});
  json::Value answer;
  if (test_mode_) {
    answer = next_test_answer();
    // The raw arguments, not the parsed options, are recorded together with the answer that is
    // returned.
    record_test_call("dialog|open", args, &answer);
  } else {
    answer = show_dialog(DialogKind::Open, options);
  }
  // A cancelled or empty-queue answer is null and serialises as "null".
  return answer.dump();
}

std::string PluginHost::dialog_save(const std::string& command, const json::Value& args) {
  Payload payload{args};
  auto options = Args(command, payload).opt<FileDialogOptions>("options").value_or(FileDialogOptions{});
  // Multiple and directory flags are cleared, whatever the page sent.
  options.multiple.reset();
  options.directory.reset();
  json::Value answer;
  if (test_mode_) {
    answer = next_test_answer();
    record_test_call("dialog|save", args, &answer);
  } else {
    answer = show_dialog(DialogKind::Save, options);
  }
  return answer.dump();
}

std::string PluginHost::dialog_message(const std::string& command, const json::Value& args) {
  Payload payload{args};
  Args a(command, payload);
  std::string message = a.get<std::string>("message");
  FileDialogOptions options;
  options.title = a.opt<std::string>("title");
  if (test_mode_) {
    // A message dialog draws no queued answer, so its record has no answer member.
    record_test_call("dialog|message", args, nullptr);
    return "null";
  }
  show_dialog(DialogKind::Message, options, message);
  return "null";
}

std::string PluginHost::dialog_confirm(const std::string& command, const json::Value& args) {
  Payload payload{args};
  Args a(command, payload);
  std::string message = a.get<std::string>("message");
  FileDialogOptions options;
  options.title = a.opt<std::string>("title");
  json::Value answer;
  if (test_mode_) {
    answer = next_test_answer();
    // An empty queue becomes false, so a confirmation always returns a boolean. Any other
    // non-boolean answer throws after it has been taken from the queue and is not recorded.
    if (answer.is_null()) answer = false;
    if (!answer.is_boolean()) throw std::runtime_error("The queued answer of a confirmation must be true or false.");
    record_test_call("dialog|confirm", args, &answer);
  } else {
    answer = show_dialog(DialogKind::Confirm, options, message);
  }
  return answer.dump();
}

// --- process ---------------------------------------------------------------------

std::string PluginHost::process_exit(const std::string&, const json::Value&) {
  // Without a callback, exit and restart do nothing but still answer null.
  if (context_.request_exit) context_.request_exit();
  return "null";
}

std::string PluginHost::process_restart(const std::string&, const json::Value&) {
  if (context_.request_restart) context_.request_restart();
  return "null";
}

// --- updater ---------------------------------------------------------------------

std::optional<UpdateOffer> PluginHost::fetch_update_offer() {
  // One check at a time: a slow server keeps each one waiting up to its
  // deadline, on one of the threads that answer the page's other calls.
  std::unique_lock check(check_mutex_, std::try_to_lock);
  // try_to_lock makes a second concurrent check fail at once instead of waiting behind the first.
  if (!check.owns_lock()) throw std::runtime_error("An update check is already running. Try again in a moment.");
  return check_for_update(update_manifest_url(config_.update_endpoint), config_.version,
                          context_.update_check_deadline);
}

std::string PluginHost::updater_check(const std::string&, const json::Value&) {
  auto offer = fetch_update_offer();
  // A null result is passed on as JSON null, and nothing is stored.
  if (!offer) return "null";
  int64_t rid;
  {
    std::lock_guard lock(update_mutex_);
    // Ids start at 1 and only grow, so an id is never reused. Nothing here removes offers, so each
    // successful check adds an entry.
    rid = next_rid_++;
    offers_[rid] = *offer;
  }
  json::Writer w;
  w.begin_object();
  w.key("rid").integer(rid);
  w.key("currentVersion").string(offer->current_version);
  w.key("version").string(offer->version);
  w.key("date");
  // A missing date is written as null, while a missing body becomes an empty string.
  offer->date ? w.string(*offer->date) : w.null();
  w.key("body").string(offer->body.value_or(""));
  // The manifest's raw JSON is re-serialised and embedded as is.
  w.key("rawJson").raw(offer->raw.dump());
  w.end_object();
  return w.take();
}

std::string PluginHost::updater_download_and_install(const std::string& command, const json::Value& args) {
  Payload payload{args};
  Args a(command, payload);
  // The page hands back the handle of its check, or just its `rid`.
  auto rid = a.opt<int64_t>("rid");
  if (!rid) {
    if (auto handle = a.opt<json::Value>("update"); handle && handle->is_object() && handle->contains("rid")) {
      Payload inner{*handle};
      rid = Args(command, inner).get<int64_t>("rid");
    }
  }
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(update_mutex_);
    // A given rid must still be stored, or the call fails. Without one, the offer with the highest
    // rid, that is the latest stored check, is used.
    if (rid) {
      auto it = offers_.find(*rid);
      if (it == offers_.end()) throw std::runtime_error("This update is no longer known. Check for updates again.");
      offer = it->second;
    } else if (!offers_.empty()) {
      offer = offers_.rbegin()->second;
    }
  }
  // Without a handle from an earlier check, ask the endpoint now.
  if (!offer) offer = fetch_update_offer();
  if (!offer) throw std::runtime_error("No update is available.");

  // Taken only after the offer is settled, so a concurrent second install is refused instead of
  // queued.
  std::unique_lock install(install_mutex_, std::try_to_lock);
  if (!install.owns_lock()) throw std::runtime_error("An update is already being installed.");
  if (install_path_.empty()) throw std::runtime_error("Could not install the update: the program's own file cannot be found.");
  shell::download_and_install(*offer, update_public_key(config_.update_pubkey), install_path_);
  // A restart is requested only after download_and_install returns; if it throws, the restart is
  // skipped and call turns the exception into an error answer.
  if (context_.request_restart) context_.request_restart();
  return "null";
}

}  // namespace cv::shell
