#include "shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace cv::shell {

namespace fs = std::filesystem;

InstanceLock::InstanceLock(const fs::path& data_dir) {
  fs::path path = data_dir / "shell.lock";
  // O_CLOEXEC: neither the browser nor a restarted image of this program
  // may inherit the lock.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw InstanceError("cannot open " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK)
      throw InstanceError("Corvalunde is already running with the data folder " + data_dir.string() +
                          ". Close it first, or choose another folder with CORVALUNDE_DATA_DIR.");
    throw InstanceError("cannot lock " + path.string() + ": " + std::strerror(err));
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    ssize_t ignored = ::pwrite(fd_, pid.data(), pid.size(), 0);
    (void)ignored;
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<uint16_t> read_port_file(const fs::path& data_dir) {
  std::ifstream in(data_dir / "shell-port");
  long port = 0;
  if (!(in >> port) || port < 1024 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

void write_port_file(const fs::path& data_dir, uint16_t port) {
  fs::path path = data_dir / "shell-port";
  fs::path tmp = data_dir / "shell-port.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << '\n';
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
}

}  // namespace cv::shell
