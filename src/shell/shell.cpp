#include "shell/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/app_error.h"
#include "base/data_dir.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "shell/app_config.h"
#include "shell/command_router.h"
#include "shell/embedded.h"
#include "shell/icons.h"
#include "shell/instance.h"
#include "shell/plugins/dialogs.h"
#include "shell/plugins/plugin_host.h"
#include "shell/server.h"
#include "shell/window.h"
#include "shell/x11_window.h"

namespace cv::shell {

namespace fs = std::filesystem;

namespace {

enum class Ending { Signal, WindowClosed, Exit, Restart };

struct Requests {
  std::atomic<bool> exit{false};
  std::atomic<bool> restart{false};
};

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  return set;
}

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

fs::path own_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Waits for whatever ends the run: a stop signal, the window's end, or a
// plugin's exit or restart. `window_status` gets the window's wait status.
Ending wait_for_end(const sigset_t& signals, pid_t window, const Requests& requests, int& window_status) {
  for (;;) {
    if (requests.restart) return Ending::Restart;
    if (requests.exit) return Ending::Exit;
    timespec tick{0, 100'000'000};
    int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) return Ending::Signal;
    if (window > 0 && waitpid(window, &window_status, WNOHANG) == window) return Ending::WindowClosed;
  }
}

void end_window(pid_t window) {
  close_window(window);
  int status = 0;
  for (int i = 0; i < 50; ++i) {
    if (waitpid(window, &status, WNOHANG) == window) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-window, SIGKILL);
  waitpid(window, &status, 0);
}

// A restarted image must not inherit the listening socket or any other
// descriptor of this run.
void close_on_exec_all() {
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) fds.push_back(fd);
  }
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::string window_failure(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM && WTERMSIG(status) != SIGINT)
    return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  return {};
}

// Replaces this process with a fresh run of the program, same arguments.
[[noreturn]] void exec_again(const fs::path& executable, char** argv) {
  std::cout.flush();
  std::fflush(nullptr);
  close_on_exec_all();
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  const fs::path program = executable.empty() ? fs::path(argv[0]) : executable;
  ::execv(program.c_str(), argv);
  std::cerr << "error while running Corvalunde: cannot restart " << program.string() << ": " << std::strerror(errno)
            << '\n';
  std::fflush(nullptr);
  std::_Exit(1);
}

// The minimum size never exceeds the size the window opened at, so that on
// a small screen the window still fits.
std::unique_ptr<WindowKeeper> keep_window(pid_t window, const AppConfig& config, const WindowPlacement& placement,
                                          double scale) {
  WindowKeeper::Options options;
  options.browser = window;
  options.wm_class = config.product_name;
  options.min_width = std::min(config.window.min_width, placement.width);
  options.min_height = std::min(config.window.min_height, placement.height);
  options.scale = scale;
  try {
    options.icons = app_icons();
  } catch (const std::exception& e) {
    std::cerr << "[corvalunde] warning: the window keeps the browser's icon: " << e.what() << '\n';
  }
  return WindowKeeper::start(std::move(options));
}

// A second start of the window: the running one comes forward instead. When
// it cannot (it serves without a window, it is an `invoke` command, or its
// window is on another display), the refusal shows in a window of its own,
// since a program started from a menu has nobody reading its standard error.
int refuse_second_start(const fs::path& data_dir, const std::string& wm_class, const std::string& refusal) {
  if (std::optional<InstanceHolder> holder = instance_holder(data_dir);
      holder && holder->what == "window" && bring_window_forward(holder->pid, wm_class)) {
    std::cerr << "Corvalunde is already running with the data folder " << data_dir.string()
              << "; its window has been brought forward.\n";
    return 0;
  }
  std::cerr << "error while running Corvalunde: " << refusal << '\n';
  // Nothing waits for the stop signals here: Ctrl-C ends the program while
  // the message shows.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  FileDialogOptions options;
  options.title = wm_class;
  try {
    show_dialog(DialogKind::Error, options, refusal);
  } catch (const std::exception& e) {
    std::cerr << "[corvalunde] " << e.what() << '\n';
  }
  return 1;
}

struct RunResult {
  Ending ending = Ending::Signal;
  int status = 0;
  bool drained = true;
};

RunResult serve(bool headless, bool test_mode, const AppConfig& config, ManagedStates& states,
                const fs::path& executable, char** argv) {
  AppState* app = states.app.get();
  const fs::path data_dir = app->data_dir;

  std::optional<uint16_t> stored = read_port_file(data_dir);
  ServerOptions options;
  options.port = stored.value_or(0);
  const char* cloud = std::getenv("CORVALUNDE_CLOUD_URL");
  const char* anon_key = std::getenv("CORVALUNDE_CLOUD_ANON_KEY");
  options.csp = loopback_csp(config.csp, cloud && *cloud ? std::optional<std::string_view>(cloud) : std::nullopt);
  options.published.cloud_url = cloud && *cloud ? std::string(cloud) : config.cloud_url;
  options.published.cloud_anon_key = anon_key && *anon_key ? std::string(anon_key) : config.cloud_anon_key;
  // Tests point the camera link's STUN server at loopback.
  if (const char* stun = std::getenv("CORVALUNDE_STUN_URL"); stun && *stun) options.published.stun_url = stun;
  options.published.zoom_hotkeys = config.window.zoom_hotkeys;
  options.web_files = embedded_web_files();
  options.asset_roots = [app] {
    fs::path cache;
    {
      auto c = app->cache.lock();
      cache = *c;
    }
    return std::vector<fs::path>{cache, app->data_dir / "deck_covers"};
  };
  if (options.web_files.empty())
    std::cerr << "[corvalunde] this build holds no interface files (web/dist was empty when it was built)\n";

  // Declared before the server, so that it goes after it: the server's
  // thread removes the page once the window has used the launch address.
  std::optional<LaunchPage> page;
  if (!headless) {
    remove_stale_launch_pages(data_dir);
    options.on_launch = [&page] {
      if (page) page->remove();
    };
  }
  ShellServer server(std::move(options));
  if (server.moved_port()) {
    // The stored port stays: the page's local storage belongs to its origin
    // and comes back with it once the port is free again.
    std::cerr << "[corvalunde] warning: port " << *stored << " is in use; serving on port " << server.port()
              << " for this run. Settings the interface keeps in the window (such as the layout) belong to port "
              << *stored << " and return when it is free.\n";
  } else if (stored != server.port()) {
    write_port_file(data_dir, server.port());
  }

  Requests requests;
  PluginContext plugin_context;
  plugin_context.data_dir = data_dir;
  plugin_context.request_restart = [&requests] { requests.restart = true; };
  plugin_context.request_exit = [&requests] { requests.exit = true; };
  PluginHost plugins(std::move(plugin_context));

  Dispatcher dispatcher;
  register_all_commands(dispatcher);
  AppContext base;
  base.state = app;
  base.net = states.net.get();
  base.events = &server.events();
  CommandRouter router(
      dispatcher, base, [&plugins](std::string_view name, const json::Value& args) { return plugins.call(name, args); },
      test_mode);
  if (!headless) page.emplace(data_dir, server.launch_url());
  server.start([&router](std::string cmd, json::Value args, Responder reply) {
    router.submit(std::move(cmd), std::move(args), std::move(reply));
  });

  pid_t window = -1;
  std::unique_ptr<WindowKeeper> keeper;
  if (headless) {
    if (test_mode) std::cerr << "[corvalunde] test mode\n";
    std::cout << server.launch_url() << std::endl;
  } else {
    const std::optional<ScreenInfo> screen = query_screen();
    std::optional<WindowPlacement> placement;
    if (screen) placement = centred_placement(*screen, config.window.width, config.window.height);
    if (!config.window.zoom_hotkeys) forget_page_zoom(data_dir);
    window = open_window(page->url(), data_dir, config.window, config.product_name, placement);
    if (placement) keeper = keep_window(window, config, *placement, screen->scale);
  }

  RunResult result;
  const sigset_t signals = stop_signals();
  result.ending = wait_for_end(signals, window, requests, result.status);
  if (page) page->remove();
  if (window > 0 && result.ending != Ending::WindowClosed) end_window(window);
  // The peer hears that this side left, and no netplay thread emits into
  // the server once it is gone.
  states.net->shutdown();
  server.stop();
  result.drained = router.stop(std::chrono::seconds(5));
  if (!result.drained) {
    // A task still runs on the managed states; unwinding would pull them
    // away under it. The database keeps its journal, so ending here is safe.
    if (result.ending == Ending::Restart) exec_again(executable, argv);
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return result;
}

}  // namespace

int run_shell(bool headless, char** argv) {
  const fs::path executable = own_executable();
  bool test_mode = false;
  if (std::getenv(kTestModeVariable)) {
    if (headless) {
      test_mode = env_is(kTestModeVariable, "1");
    } else {
      // The plugins read the switch themselves: without --headless it must be gone.
      if (env_is(kTestModeVariable, "1"))
        std::cerr << "[corvalunde] " << kTestModeVariable << " is ignored without --headless\n";
      ::unsetenv(kTestModeVariable);
    }
  }

  if (!headless && !display_available()) {
    std::cerr << "Corvalunde cannot open its window: there is no display (DISPLAY and WAYLAND_DISPLAY are both "
                 "unset).\n"
                 "Run `corvalunde --headless` to serve the interface without a window; it prints an address to "
                 "open in a browser on this computer.\n";
    return 1;
  }

  // Only the wait of `serve` takes the stop signals: block them before any
  // thread exists, so that every thread inherits the mask.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  AppConfig config;
  try {
    run_on_startup_thread([&config] { config = build_app_config(); });
  } catch (const StartupThreadError& e) {
    std::cerr << e.what() << '\n';
    return 101;
  } catch (const std::exception& e) {
    std::cerr << "the generated context panicked during creation: " << e.what() << '\n';
    return 101;
  }

  // One instance per data folder, decided before setup touches the database.
  std::optional<InstanceLock> lock;
  fs::path data_dir;
  try {
    DataDirChoice choice = resolve_data_dir();
    data_dir = choice.path;
    create_data_dir(choice.path);
    lock.emplace(choice.path, InstanceUse::Window, headless ? "headless" : "window");
  } catch (const AppError& e) {
    std::cerr << e.detail() << '\n';
    return 1;
  } catch (const InstanceError& e) {
    if (!headless) return refuse_second_start(data_dir, config.product_name, e.what());
    std::cerr << "error while running Corvalunde: " << e.what() << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }

  ManagedStates states;
  try {
    states = setup_app();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }

  RunResult result;
  try {
    result = serve(headless, test_mode, config, states, executable, argv);
  } catch (const std::exception& e) {
    std::cerr << "error while running Corvalunde: " << e.what() << '\n';
    return 1;
  }

  if (result.ending == Ending::Restart) {
    lock.reset();
    states = {};
    exec_again(executable, argv);
  }
  if (result.ending == Ending::WindowClosed) {
    std::string failure = window_failure(result.status);
    if (!failure.empty()) {
      std::cerr << "error while running Corvalunde: the window " << failure << " (see "
                << (states.app->data_dir / "webview" / "chromium.log").string() << ")\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace cv::shell
