#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv::test {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs the built `corvalunde` with arguments and environment; captures its output.
struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ProcessResult run_corvalunde(const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env = {},
                             const std::string& stdin_text = "");

// The built `corvalunde` running in the background, its output going to
// files. Killed (SIGKILL) and reaped when the object goes, if still running.
class RunningCorvalunde {
 public:
  RunningCorvalunde(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {},
                    const std::string& stdin_text = "");
  ~RunningCorvalunde();
  RunningCorvalunde(const RunningCorvalunde&) = delete;
  RunningCorvalunde& operator=(const RunningCorvalunde&) = delete;

  pid_t pid() const { return pid_; }
  // What it wrote so far.
  std::string out() const;
  std::string err() const;
  // Waits until its standard output holds a whole line and returns the
  // first; empty when the process ended or `seconds` passed first.
  std::string first_line(double seconds);
  void signal(int sig);
  // Waits for the end; the exit code is -1 for a process ended by a signal.
  ProcessResult wait();
  // Nullopt when it still runs after `seconds`.
  std::optional<ProcessResult> wait_for(double seconds);

 private:
  ProcessResult result(int status) const;
  TempDir io_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace cv::test
