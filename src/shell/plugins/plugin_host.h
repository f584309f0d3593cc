#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "json/record.h"
#include "shell/plugins/plugin_config.h"
#include "shell/plugins/updater.h"

namespace cv::shell {

struct PluginContext {
  std::filesystem::path data_dir;
  std::function<void()> request_restart;
  std::function<void()> request_exit;
  // The program file that an update replaces; empty means the running
  // executable. Tests point it at a copy.
  std::filesystem::path install_path;
  // How long one update check may wait for the manifest in all.
  std::chrono::milliseconds update_check_deadline = kManifestDeadline;
};

// The shell's own plugin commands: app, opener, dialog, process and updater.
//
// Every call first passes the capability check of the configuration. Calls
// may block (dialogs wait for the user, the updater for the network), so the
// caller runs them off its command thread; `call` is safe from any thread.
//
// Test mode (environment `CORVALUNDE_TEST_MODE=1`): nothing is opened or
// shown. Links and dialogs are appended, one JSON object a line
// ({"cmd","args"[,"answer"]}), to `<data_dir>/test-plugin-calls.jsonl`.
// Open, save and confirm dialogs take their answers, first come first served,
// from the JSON array in `<data_dir>/test-dialog-answers.json` when that file
// exists (each answer is removed from it as it is used), else from the JSON
// array in `CORVALUNDE_TEST_DIALOG_ANSWERS`, read when the host is made. An
// answer is what the dialog answers: a path, a list of paths, true/false, or
// null for cancel; an empty queue answers as a cancel.
class PluginHost {
 public:
  explicit PluginHost(PluginContext context);
  PluginHost(PluginContext context, PluginConfig config);

  // `name` is without the "plugin:" prefix, e.g. "app|version".
  cv::Answer call(std::string_view name, const cv::json::Value& args);

  bool test_mode() const { return test_mode_; }

 private:
  using Handler = std::string (PluginHost::*)(const std::string& command, const json::Value& args);

  std::string app_version(const std::string&, const json::Value&);
  std::string app_name(const std::string&, const json::Value&);
  std::string app_identifier(const std::string&, const json::Value&);
  std::string opener_open_url(const std::string&, const json::Value&);
  std::string opener_reveal_item_in_dir(const std::string&, const json::Value&);
  std::string dialog_open(const std::string&, const json::Value&);
  std::string dialog_save(const std::string&, const json::Value&);
  std::string dialog_message(const std::string&, const json::Value&);
  std::string dialog_confirm(const std::string&, const json::Value&);
  std::string process_exit(const std::string&, const json::Value&);
  std::string process_restart(const std::string&, const json::Value&);
  std::string updater_check(const std::string&, const json::Value&);
  std::string updater_download_and_install(const std::string&, const json::Value&);

  std::optional<UpdateOffer> fetch_update_offer();
  bool url_allowed(const std::string& url) const;
  json::Value next_test_answer();
  void record_test_call(const std::string& command, const json::Value& args, const json::Value* answer);

  PluginContext context_;
  PluginConfig config_;
  bool test_mode_ = false;
  std::filesystem::path install_path_;
  std::map<std::string, Handler, std::less<>> handlers_;

  std::mutex test_mutex_;
  std::deque<json::Value> test_answers_;

  std::mutex check_mutex_;
  std::mutex update_mutex_;
  std::map<int64_t, UpdateOffer> offers_;
  int64_t next_rid_ = 1;
  std::mutex install_mutex_;
};

}  // namespace cv::shell
