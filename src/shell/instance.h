#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/file_lock.h"

namespace cv::shell {

class InstanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who uses a data folder. The window needs it to itself; `invoke` commands
// may run side by side, except one that replaces the database under
// everyone (a restore), which needs the folder to itself too.
enum class InstanceUse { Window, Command, ExclusiveCommand };

// The one running instance of a data folder: an advisory lock on
// `<data>/shell.lock`, released when the process ends (or execs).
class InstanceLock {
 public:
  // Throws InstanceError when the folder is in use in a way that excludes
  // `use`, or the file cannot be opened. `what` names the holder in the
  // lock file for the refusal texts of others ("window", "invoke NAME").
  InstanceLock(const std::filesystem::path& data_dir, InstanceUse use = InstanceUse::Window,
               const std::string& what = "window");

 private:
  FileLock lock_;
};

// Who holds a data folder alone, as it wrote itself into the lock file: its
// process id and "window", "headless" or "invoke NAME". Nullopt when the file
// names nobody.
struct InstanceHolder {
  pid_t pid = -1;
  std::string what;
};
std::optional<InstanceHolder> instance_holder(const std::filesystem::path& data_dir);

// The port kept in `<data>/shell-port`; nullopt when the file is missing or
// holds no valid port.
std::optional<uint16_t> read_port_file(const std::filesystem::path& data_dir);
// Writes the file atomically; failures are ignored (the next run picks anew).
void write_port_file(const std::filesystem::path& data_dir, uint16_t port);

}  // namespace cv::shell
