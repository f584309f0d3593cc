#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/app_config.h"

namespace cv::shell {

// True when a graphical session is there: $DISPLAY or $WAYLAND_DISPLAY set.
bool display_available();

// The browser command line of the application window.
std::vector<std::string> window_command(const std::string& launch_url, const std::filesystem::path& data_dir,
                                        const WindowConfig& window);

// Starts the window (Debian's chromium in app mode) without a shell, in a
// process group of its own, its output in `<data>/webview/chromium.log`.
// Returns its process id; throws std::runtime_error when it cannot start.
pid_t open_window(const std::string& launch_url, const std::filesystem::path& data_dir, const WindowConfig& window);

// Asks the window's process group to end.
void close_window(pid_t pid);

}  // namespace cv::shell
