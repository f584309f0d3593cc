#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/icons.h"

namespace cv::shell {

// The browser's app mode takes a size and a position but no minimum size,
// no icon beyond the page's 16-pixel one, and has no way to be brought
// forward from outside. The host speaks to the X server itself for these
// (through XCB, which reports a lost connection instead of ending the
// process). Chromium is started on X11 whenever $DISPLAY is set, so this
// applies under XWayland too.

// An area of the X screen, in device pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What the window's placement depends on: the usable part of the monitor it
// opens on, and the browser's scale (device pixels per logical pixel).
struct ScreenInfo {
  ScreenArea area;
  double scale = 1.0;
};

// Where the window opens and how big, in the browser's logical pixels (the
// units of --window-position and --window-size).
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The configured size, made to fit the area when the screen is smaller,
// centred on it.
WindowPlacement centred_placement(const ScreenInfo& screen, int width, int height);

// The primary monitor (else the whole screen) less the desktop's panels, and
// the scale Xft.dpi asks for, from the X server that $DISPLAY names. Nullopt
// when no X server answers.
std::optional<ScreenInfo> query_screen();

// Keeps what the host wants on the browser's window while it lives: the
// minimum size (WM_NORMAL_HINTS) and the icon at every size
// (_NET_WM_ICON). Chromium writes both properties itself when it creates the
// window and again later (a new favicon, for one), so the keeper watches
// them and puts its own values back.
class WindowKeeper {
 public:
  struct Options {
    pid_t browser = -1;
    std::string wm_class;
    int min_width = 0;   // logical pixels
    int min_height = 0;
    double scale = 1.0;
    std::vector<IconImage> icons;
  };

  // Nullptr when no X server answers; the window then opens without these.
  static std::unique_ptr<WindowKeeper> start(Options options);
  ~WindowKeeper();
  WindowKeeper(const WindowKeeper&) = delete;
  WindowKeeper& operator=(const WindowKeeper&) = delete;

 private:
  struct Impl;
  explicit WindowKeeper(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The parent of a process on this machine, from /proc; -1 when it is gone.
pid_t parent_process(pid_t pid);

// For a second start of the program: finds the window whose browser is a
// child of `host_pid` and asks the window manager to bring it forward (or,
// with none running, raises and focuses it). False when no such window is
// on the X server that $DISPLAY names.
bool bring_window_forward(pid_t host_pid, const std::string& wm_class);

}  // namespace cv::shell
