/*
 * Starts and ends the chromium window of the interface and manages the files it uses in the data
 * folder. A LaunchPage writes a private HTML file that redirects to the server's one-time launch
 * address. Its file URI is what open_window passes as `--app`, and remove() deletes that file only
 * once, whether it is called early or from the destructor. window_command builds the browser's
 * arguments, open_window spawns the browser in a process group of its own with its output in
 * webview/chromium.log, and close_window sends SIGTERM to that group.
 */
#include "shell/window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "services/files/file_service.h"
#include "shell/plugins/spawn.h"

extern char** environ;

namespace cv::shell {

namespace fs = std::filesystem;

// An empty variable counts as unset, so at least one of the two must hold a non-empty value.
bool display_available() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

namespace {

constexpr std::string_view kLaunchPageName = "launch.html";
// Earlier versions' pages: launch-<random>.html.
constexpr std::string_view kOldLaunchPagePrefix = "launch-";
constexpr std::string_view kOldLaunchPageSuffix = ".html";

// The page's text. The launch address holds only letters, digits and
// `:/.?=`, so it goes into the attribute and the script as it is.
std::string launch_page_text(const std::string& launch_url) {
  // Letters, digits and `:/.?=_-` pass. Any other character throws before the file is touched, so
  // nothing that would need HTML or script escaping is ever written.
  for (char c : launch_url) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '/' || c == '.' || c == '?' ||
                       c == '=' || c == '_' || c == '-';
    if (!plain) throw std::runtime_error("unexpected character in the launch address");
  }
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         launch_url + "\"><title>Corvalunde</title><script>location.replace(\"" + launch_url +
         "\");</script></head><body></body></html>\n";
}

}  // namespace

LaunchPage::LaunchPage(const fs::path& data_dir, const std::string& launch_url)
    : path_(data_dir / std::string(kLaunchPageName)) {
  const std::string text = launch_page_text(launch_url);
  ::unlink(path_.c_str());
  // The old file is unlinked first so that O_EXCL can succeed. A file or symlink put there in
  // between then makes open fail rather than being written through.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write the launch page " + path_.string() + ": " + std::strerror(errno));
  // fchmod sets 0600 again because the creation mode is masked by the umask. A short write counts
  // as a failure.
  const bool written =
      ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path_.c_str());
    throw std::runtime_error("cannot write the launch page " + path_.string() + ": " + std::strerror(err));
  }
}

LaunchPage::~LaunchPage() { remove(); }

void LaunchPage::remove() noexcept {
  // The exchange makes the unlink happen once, even though the socket thread's on_launch, the main
  // thread and the destructor can all call remove().
  if (!removed_.exchange(true)) ::unlink(path_.c_str());
}

std::string LaunchPage::url() const { return files::file_uri(path_); }

void remove_stale_launch_pages(const fs::path& data_dir) noexcept {
  std::error_code ec;
  std::vector<fs::path> stale;
  // An error simply ends the scan. Paths are collected first and unlinked after the loop, so the
  // directory is not changed while it is being iterated.
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kLaunchPageName || (name.starts_with(kOldLaunchPagePrefix) && name.ends_with(kOldLaunchPageSuffix)))
      stale.push_back(it->path());
  }
  for (const auto& p : stale) ::unlink(p.c_str());
}

void forget_page_zoom(const fs::path& data_dir) noexcept {
  try {
    const fs::path prefs = data_dir / "webview" / "Default" / "Preferences";
    std::ifstream in(prefs, std::ios::binary);
    if (!in) return;
    // Parsing without exceptions turns unreadable JSON into a discarded value, which is not an
    // object, so the file is left alone.
    auto doc = nlohmann::json::parse(in, nullptr, false);
    in.close();
    if (!doc.is_object()) return;
    const auto levels = nlohmann::json::json_pointer("/partition/per_host_zoom_levels");
    if (!doc.contains(levels) || !doc[levels].is_object()) return;
    bool changed = false;
    for (auto& [partition, hosts] : doc[levels].items())
      if (hosts.is_object()) changed = hosts.erase("127.0.0.1") > 0 || changed;
    if (!changed) return;
    // The new text goes to a temporary file that is then renamed over Preferences, so a failed
    // write leaves the original intact. If the rename fails, the temporary file is deleted.
    const fs::path tmp = prefs.string() + ".corvalunde-tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << doc.dump();
      if (!out) return;
    }
    ::chmod(tmp.c_str(), 0600);
    std::error_code ec;
    fs::rename(tmp, prefs, ec);
    if (ec) fs::remove(tmp, ec);
  } catch (const std::exception&) {
  }
}

std::vector<std::string> window_command(const std::string& page_url, const fs::path& data_dir,
                                        const WindowConfig& window, const std::string& wm_class,
                                        const std::optional<WindowPlacement>& placement) {
  // A placement's size takes precedence over the configured size.
  const int width = placement ? placement->width : window.width;
  const int height = placement ? placement->height : window.height;
  std::vector<std::string> cmd = {
      "chromium",
      "--app=" + page_url,
      "--user-data-dir=" + (data_dir / "webview").string(),
      "--class=" + wm_class,
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
  };
  // Without a placement (no screen information), the browser picks its own position and platform.
  if (placement) {
    cmd.push_back("--window-position=" + std::to_string(placement->x) + "," + std::to_string(placement->y));
    // The host keeps the minimum size and the icons through X11, and on a
    // Wayland desktop the browser would otherwise pick Wayland.
    cmd.push_back("--ozone-platform=x11");
  }
  cmd.insert(cmd.end(), {"--no-first-run", "--disable-background-networking", "--disable-component-update",
                         "--disable-sync"});
  // Chromium refuses to start as root unless its sandbox is off.
  if (::geteuid() == 0) cmd.push_back("--no-sandbox");
  return cmd;
}

pid_t open_window(const std::string& page_url, const fs::path& data_dir, const WindowConfig& window,
                  const std::string& wm_class, const std::optional<WindowPlacement>& placement) {
  fs::path profile = data_dir / "webview";
  std::error_code ec;
  fs::create_directories(profile, ec);
  ::chmod(profile.c_str(), 0700);
  const std::string log = (profile / "chromium.log").string();

  std::vector<std::string> args = window_command(page_url, data_dir, window, wm_class, placement);
  if (::geteuid() == 0)
    std::cerr << "[corvalunde] warning: running as root, so the window's browser runs without its sandbox\n";
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Standard input reads /dev/null, standard output goes to the log (truncated on every launch),
  // and standard error is duplicated onto it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  // A group of its own: Ctrl-C reaches the host, which then closes the
  // window and all the browser's helper processes together.
  posix_spawnattr_setpgroup(&attr, 0);
  ordinary_signals(&attr, POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error(std::string("cannot start chromium: ") + std::strerror(rc));
  return pid;
}

void close_window(pid_t pid) {
  if (pid <= 0) return;
  // The negative pid addresses the whole process group. If that call fails, the signal goes to the
  // browser process alone.
  if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
}

}  // namespace cv::shell
