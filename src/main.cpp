/*
 * Command-line entry point. main picks a mode from the first argument: a single dispatched command
 * (invoke), the command list, the desktop menu entry, version, help, or the shell with or without
 * a window. For invoke, run_invoke takes the data folder's instance lock, builds the app state,
 * dispatches one command, and waits on a condition variable for its answer. It then prints the
 * answer on standard output and routes the command's events to standard error through
 * StderrEvents. Exit status is 0 on success, 1 on failure and 2 on a usage or JSON error.
 */
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "base/app_error.h"
#include "base/data_dir.h"
#include "shell/app_config.h"
#include "shell/desktop_entry.h"
#include "shell/instance.h"
#include "shell/shell.h"
#include "base/text/json_string.h"

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  corvalunde                      start the application\n"
    "  corvalunde --headless           serve the interface without a window and print its address\n"
    "  corvalunde invoke NAME [JSON]   run one command (JSON defaults to {}; - reads it from standard input)\n"
    "  corvalunde --list-commands      list the commands this build answers\n"
    "  corvalunde --install-desktop-entry\n"
    "                                  add Corvalunde to this user's desktop menu, with its icons\n"
    "  corvalunde --version            print the version\n";

// Events of an `invoke` go to standard error: a progress bar on a terminal,
// one JSON line each otherwise.
class StderrEvents : public cv::EventSink {
 public:
  // Decided once at construction: a redirected standard error never gets the progress bar.
  StderrEvents() : tty_(isatty(STDERR_FILENO) == 1) {}
  ~StderrEvents() override { end_bar(); }

  // Ends the progress line so that what follows starts on a line of its own.
  void end_bar() {
    // Events may come from detached worker threads, so each write to stderr happens under mu_.
    std::lock_guard lock(mu_);
    if (bar_shown_) std::fputc('\n', stderr);
    bar_shown_ = false;
  }

  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    // Progress events are drawn in place only on a terminal; elsewhere they become JSON lines like
    // any other event.
    if (tty_ && event == "sync://progress") {
      draw_progress(payload_json);
      return;
    }
    // Any other event first ends an open bar line, so its JSON line does not land after the bar's
    // text.
    if (bar_shown_) {
      std::fputc('\n', stderr);
      bar_shown_ = false;
    }
    std::string line = R"({"event":)";
    cv::text::append_json_quoted(line, event);
    // payload_json is inserted as is and must already be valid JSON.
    line += R"(,"payload":)" + payload_json + "}\n";
    std::fputs(line.c_str(), stderr);
  }

 private:
  void draw_progress(const std::string& payload_json) {
    // A payload that does not come out as an object is skipped without drawing anything.
    auto p = cv::json::Value::parse(payload_json, nullptr, false);
    if (!p.is_object()) return;
    auto num = [&](const char* k) { return p.contains(k) && p[k].is_number() ? p[k].get<double>() : 0.0; };
    double processed = num("processed"), total = num("total");
    std::string message = p.contains("message") && p["message"].is_string() ? p["message"].get<std::string>() : "";
    constexpr int width = 30;
    // Example: processed 45 and total 60 give 30 × 0.75 = 22 '#', then 8 '-' to fill the width,
    // and 75%.
    int filled = total > 0 ? static_cast<int>(width * std::min(1.0, processed / total)) : 0;
    std::string bar(filled, '#');
    bar.resize(width, '-');
    // 57 chars plus "..." make exactly 60, the padded field width. Padding to 60 overwrites what a
    // longer earlier message left on the line after the carriage return.
    if (message.size() > 60) message = message.substr(0, 57) + "...";
    if (total > 0) {
      std::fprintf(stderr, "\r[%s] %3d%% %-60s", bar.c_str(), static_cast<int>(100 * processed / total),
                   message.c_str());
    } else {
      // Phases that cannot know their total still show that work goes on.
      std::fprintf(stderr, "\r%12.0f done  %-60s", processed, message.c_str());
    }
    std::fflush(stderr);
    bar_shown_ = true;
  }

  std::mutex mu_;
  bool tty_;
  bool bar_shown_ = false;
};

// Commands that replace the database under everyone.
constexpr std::string_view kCommandsNeedingTheFolderAlone[] = {"import_backup"};

// Builds a fresh dispatcher only to read the registered command names.
int list_commands() {
  cv::Dispatcher d;
  cv::register_all_commands(d);
  for (const auto& name : d.names()) std::cout << name << '\n';
  return 0;
}

// The entry goes to the user's XDG data folder, the parent of the default
// data folder.
int install_desktop_entry() {
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running executable.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto per_user = cv::per_user_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (ec || !per_user) {
    std::cerr << "Cannot add Corvalunde to the desktop menu: "
              << (ec ? "the program's own path is unknown." : "neither XDG_DATA_HOME nor HOME names a folder.") << '\n';
    return 1;
  }
  try {
    const auto entry =
        cv::shell::install_desktop_entry(per_user->parent_path(), executable, cv::shell::build_app_config());
    std::cout << entry.string() << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Cannot add Corvalunde to the desktop menu: " << e.what() << '\n';
    return 1;
  }
}

// Example: "invoke sync -" reads the whole of standard input as the JSON arguments. With no JSON
// argument, "{}" is used.
int run_invoke(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << kUsage;
    return 2;
  }
  std::string name = argv[2];
  std::string text = argc > 3 ? argv[3] : "{}";
  if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  cv::Payload payload;
  try {
    payload.value = cv::json::Value::parse(text);
  } catch (const std::exception& e) {
    std::cerr << "the arguments are not valid JSON: " << e.what() << '\n';
    return 2;
  }

  // Never beside the window on the same folder: its jobs and a command here
  // would each write through their own connection, and a restore would
  // replace the file under the other's feet. Commands may run side by side,
  // but one that replaces the database needs the folder to itself.
  std::optional<cv::shell::InstanceLock> instance;
  // The lock is taken before setup_app, so no state is built while another instance owns the
  // folder. Declared before states, it is destroyed after them and so outlives the state at
  // return.
  try {
    const cv::DataDirChoice choice = cv::resolve_data_dir();
    cv::create_data_dir(choice.path);
    // Only names listed in kCommandsNeedingTheFolderAlone get the exclusive lock.
    const bool alone = std::find(std::begin(kCommandsNeedingTheFolderAlone), std::end(kCommandsNeedingTheFolderAlone),
                                 name) != std::end(kCommandsNeedingTheFolderAlone);
    instance.emplace(choice.path, alone ? cv::shell::InstanceUse::ExclusiveCommand : cv::shell::InstanceUse::Command,
                 "invoke " + name);
  } catch (const cv::AppError& e) {
    std::cerr << e.detail() << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "error while running Corvalunde: " << e.what() << '\n';
    return 1;
  }

  cv::ManagedStates states;
  try {
    states = cv::setup_app();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }

  cv::Dispatcher dispatcher;
  cv::register_all_commands(dispatcher);
  StderrEvents events;
  cv::AppContext ctx;
  ctx.state = states.app.get();
  ctx.net = states.net.get();
  ctx.events = &events;
  // Background work runs on detached threads; the process exits without joining them.
  ctx.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };

  std::mutex mu;
  std::condition_variable cv_done;
  bool done = false;
  cv::Answer answer;
  // The callback may run on another thread, so answer and done are set under mu. The done flag
  // also covers a callback that fires before the wait starts.
  bool handled = dispatcher.dispatch(ctx, name, std::move(payload), [&](cv::Answer a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    done = true;
    cv_done.notify_one();
  });
  // An unknown name returns here, before any wait.
  if (!handled) {
    std::cerr << cv::command_not_found(name) << '\n';
    return 1;
  }
  std::unique_lock lock(mu);
  cv_done.wait(lock, [&] { return done; });
  // A room opened by this one command ends with it.
  states.net->shutdown();
  // Finishes the bar line so the answer starts on its own line on a shared terminal.
  events.end_bar();
  if (answer.ok) {
    std::cout << answer.json << '\n';
    return 0;
  }
  // An error whose JSON is a string is printed without quotes; any other error JSON is printed
  // raw.
  auto err = cv::json::Value::parse(answer.json, nullptr, false);
  std::cerr << (err.is_string() ? err.get<std::string>() : answer.json) << '\n';
  return 1;
}

}  // namespace

// Only the first argument picks the mode; the remaining arguments are read by run_invoke, or
// rejected for the window and headless modes.
int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (first == "invoke") return run_invoke(argc, argv);
  if (first == "--list-commands") return list_commands();
  if (first == "--install-desktop-entry") return install_desktop_entry();
  if (first == "--version" || first == "-V") {
    std::cout << "Corvalunde " << CORVALUNDE_VERSION << '\n';
    return 0;
  }
  if (first == "--help" || first == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (first.empty() || first == "--headless") {
    if (argc > 2) {
      std::cerr << "unexpected argument: " << argv[2] << "\n\n" << kUsage;
      return 2;
    }
    // Receives argv whole, together with the headless flag.
    return cv::shell::run_shell(first == "--headless", argv);
  }
  std::cerr << "unknown option: " << first << "\n\n" << kUsage;
  return 2;
}
