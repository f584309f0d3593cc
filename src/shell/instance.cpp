/*
 * Guards a data folder with an advisory file lock and keeps the shell's port beside it. take asks
 * for an exclusive lock for a window or exclusive command and a shared one for a plain command,
 * writes an exclusive holder's pid and name into the lock file, and on refusal works out who is in
 * the way to choose the message. instance_holder reads that note back.
 */
#include "shell/instance.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "base/app_error.h"
#include "base/data_dir.h"

namespace cv::shell {

namespace fs = std::filesystem;

namespace {

InstanceHolder read_holder(const fs::path& path) {
  std::ifstream in(path);
  InstanceHolder holder;
  // A missing or empty file leaves pid -1 and what empty; the rest of the line after the pid
  // becomes what, so "4242 invoke restore" gives "invoke restore".
  if (!(in >> holder.pid)) holder.pid = -1;
  std::getline(in >> std::ws, holder.what);
  return holder;
}

FileLock take(const fs::path& data_dir, InstanceUse use, const std::string& what) {
  const fs::path path = data_dir / kInstanceLockFileName;
  const std::string folder = data_dir.string();
  const bool exclusive = use != InstanceUse::Command;
  std::optional<FileLock> lock;
  try {
    lock = FileLock::try_take(path, exclusive ? FileLock::Mode::Exclusive : FileLock::Mode::Shared);
  } catch (const AppError& e) {
    throw InstanceError(e.detail());
  }
  if (lock) {
    if (exclusive) {
      const std::string note = std::to_string(::getpid()) + " " + what + "\n";
      // The note replaces any earlier content; write failures are ignored, as the lock itself is
      // what keeps others out.
      if (::ftruncate(lock->fd(), 0) == 0) {
        ssize_t ignored = ::pwrite(lock->fd(), note.data(), note.size(), 0);
        (void)ignored;
      }
    }
    return std::move(*lock);
  }

  // Commands share the lock; anything else holds it alone. A shared lock
  // that is free now tells which of the two keeps us out.
  bool commands_only = false;
  if (exclusive) {
    try {
      // The probe lock is a temporary and is released at the end of this statement.
      commands_only = FileLock::try_take(path, FileLock::Mode::Shared).has_value();
    } catch (const AppError&) {
    }
  }
  // When a shared lock is refused, someone holds the lock exclusively, and the note it wrote says
  // who.
  const std::string holder = commands_only ? "" : read_holder(path).what;
  if (commands_only) {
    throw InstanceError("a `corvalunde invoke` command is using the data folder " + folder +
                        ". Wait for it to finish, then try again.");
  }
  if (holder.starts_with("invoke ")) {
    throw InstanceError("`corvalunde " + holder + "` is using the data folder " + folder +
                        " and needs it to itself. Wait for it to finish, then try again.");
  }
  if (use == InstanceUse::Window) {
    throw InstanceError("Corvalunde is already running with the data folder " + folder +
                        ". Close it first, or choose another folder with CORVALUNDE_DATA_DIR.");
  }
  throw InstanceError("Corvalunde is running with the data folder " + folder +
                      ", and `invoke` does not run beside it. Close its window first, or choose another folder "
                      "with CORVALUNDE_DATA_DIR.");
}

}  // namespace

InstanceLock::InstanceLock(const fs::path& data_dir, InstanceUse use, const std::string& what)
    : lock_(take(data_dir, use, what)) {}

std::optional<InstanceHolder> instance_holder(const fs::path& data_dir) {
  InstanceHolder holder = read_holder(data_dir / kInstanceLockFileName);
  if (holder.pid <= 0 || holder.what.empty()) return std::nullopt;
  return holder;
}

std::optional<uint16_t> read_port_file(const fs::path& data_dir) {
  std::ifstream in(data_dir / "shell-port");
  long port = 0;
  // Ports below 1024 or above 65535, and unreadable content, count as no port.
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
