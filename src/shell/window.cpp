#include "shell/window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace cv::shell {

namespace fs = std::filesystem;

bool display_available() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::vector<std::string> window_command(const std::string& launch_url, const fs::path& data_dir,
                                        const WindowConfig& window) {
  std::vector<std::string> cmd = {
      "chromium",
      "--app=" + launch_url,
      "--user-data-dir=" + (data_dir / "webview").string(),
      "--window-size=" + std::to_string(window.width) + "," + std::to_string(window.height),
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
  };
  // Chromium refuses to start as root unless its sandbox is off.
  if (::geteuid() == 0) cmd.push_back("--no-sandbox");
  return cmd;
}

pid_t open_window(const std::string& launch_url, const fs::path& data_dir, const WindowConfig& window) {
  fs::path profile = data_dir / "webview";
  std::error_code ec;
  fs::create_directories(profile, ec);
  ::chmod(profile.c_str(), 0700);
  const std::string log = (profile / "chromium.log").string();

  std::vector<std::string> args = window_command(launch_url, data_dir, window);
  if (::geteuid() == 0)
    std::cerr << "[corvalunde] warning: running as root, so the window's browser runs without its sandbox\n";
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  // The host blocks its stop signals to wait for them; the browser must get
  // an ordinary mask and dispositions.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A group of its own: Ctrl-C reaches the host, which then closes the
  // window and all the browser's helper processes together.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(std::string("cannot start chromium: ") + std::strerror(rc));
  return pid;
}

void close_window(pid_t pid) {
  if (pid <= 0) return;
  if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
}

}  // namespace cv::shell
