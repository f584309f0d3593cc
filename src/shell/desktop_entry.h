#pragma once

#include <filesystem>
#include <string>

#include "shell/app_config.h"

namespace cv::shell {

// One argument of a desktop entry's Exec key, quoted as freedesktop.org's
// desktop entry format asks, and escaped once more as a value of the file.
std::string desktop_exec_argument(const std::string& argument);

// The desktop entry that starts `executable`. Its StartupWMClass is the
// window's class, which is how a dock ties the running window to the entry.
std::string desktop_entry_text(const std::filesystem::path& executable, const AppConfig& config);

// Writes the entry (`applications/<identifier>.desktop`) and the icons
// (`icons/hicolor/<size>/apps/<identifier>.png`) under `data_home`, the
// user's XDG data folder, replacing earlier ones. Returns the entry's path;
// throws std::runtime_error when a file cannot be written.
std::filesystem::path install_desktop_entry(const std::filesystem::path& data_home,
                                            const std::filesystem::path& executable, const AppConfig& config);

}  // namespace cv::shell
