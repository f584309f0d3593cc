#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_config.h"
#include "shell/x11_window.h"

namespace cv::shell {

// True when a graphical session is there: $DISPLAY or $WAYLAND_DISPLAY set.
bool display_available();

// Any local process can read another's arguments and environment, so the
// one-time launch address never goes there. The window is given this page
// instead: a file in the data folder (itself owner-only) that only the owner
// may read, which forwards to the launch address. It is removed once the
// address has been used, and at the latest when the object goes.
//
// The browser names its app window's WM_CLASS instance after the address it
// was started with, so the page keeps one name (`launch.html`): the window's
// class stays the same from run to run and a taskbar can group and pin it.
// Only the folder's one instance writes it (the instance lock).
class LaunchPage {
 public:
  // Replaces a page an earlier run left behind. Throws std::runtime_error
  // when the page cannot be written.
  LaunchPage(const std::filesystem::path& data_dir, const std::string& launch_url);
  ~LaunchPage();
  LaunchPage(const LaunchPage&) = delete;
  LaunchPage& operator=(const LaunchPage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The page's `file://` address.
  std::string url() const;
  // Safe to call from any thread, and more than once.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
  std::atomic<bool> removed_{false};
};

// Deletes the launch pages of earlier runs that ended without removing theirs
// (earlier versions gave each run's page a name of its own).
void remove_stale_launch_pages(const std::filesystem::path& data_dir) noexcept;

// The browser keeps a zoom level for each host in its profile. One kept from
// runs in which the zoom shortcuts still worked would stay for good once
// they are off, so the page's host (127.0.0.1) loses it before the window
// starts. Anything else in the profile is left as it is, and a file that
// cannot be read is not touched.
void forget_page_zoom(const std::filesystem::path& data_dir) noexcept;

// The browser command line of the application window; `page_url` is the
// address of the launch page, `wm_class` the class of its window. With a
// placement (an X server answered) the window opens there, on X11.
std::vector<std::string> window_command(const std::string& page_url, const std::filesystem::path& data_dir,
                                        const WindowConfig& window, const std::string& wm_class,
                                        const std::optional<WindowPlacement>& placement = std::nullopt);

// Starts the window (Debian's chromium in app mode) without a shell, in a
// process group of its own, its output in `<data>/webview/chromium.log`.
// Returns its process id; throws std::runtime_error when it cannot start.
pid_t open_window(const std::string& page_url, const std::filesystem::path& data_dir, const WindowConfig& window,
                  const std::string& wm_class, const std::optional<WindowPlacement>& placement);

// Asks the window's process group to end.
void close_window(pid_t pid);

}  // namespace cv::shell
