#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace cv::shell {

class InstanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one running instance of a data folder: an advisory lock on
// `<data>/shell.lock`, released when the process ends (or execs).
class InstanceLock {
 public:
  // Throws InstanceError when another process holds the lock, or the file
  // cannot be opened.
  explicit InstanceLock(const std::filesystem::path& data_dir);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_ = -1;
};

// The port kept in `<data>/shell-port`; nullopt when the file is missing or
// holds no valid port.
std::optional<uint16_t> read_port_file(const std::filesystem::path& data_dir);
// Writes the file atomically; failures are ignored (the next run picks anew).
void write_port_file(const std::filesystem::path& data_dir, uint16_t port);

}  // namespace cv::shell
