/*
 * Test helpers for scratch folders and for running the built binary as a child process. TempDir
 * makes a unique folder with mkdtemp and deletes it with all its content when destroyed.
 * RunningCorvalunde owns such a folder as io_. It writes the given standard input to a file there
 * before forking, and the child reads and writes files in that folder, so out() and err() can
 * reread the output while the process runs or after it ends. first_line, wait and wait_for share
 * reaped_ and status_, so the child is reaped once and later calls reuse the stored status.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <stdexcept>
#include <vector>

namespace cv::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvalunde-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a writable
  // std::string and not a literal.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Stops when read returns 0 at end of file or a negative value on error, so an error just ends the
// text early.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

RunningCorvalunde::RunningCorvalunde(const std::vector<std::string>& args,
                                     const std::vector<std::pair<std::string, std::string>>& env,
                                     const std::string& stdin_text) {
  // io_ is a member and is already built here, so its folder exists before these files are created
  // in it.
  const auto in_path = io_ / "stdin", out_path = io_ / "stdout", err_path = io_ / "stderr";
  {
    int fd = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (write(fd, stdin_text.data(), stdin_text.size()) < 0) throw std::runtime_error("write failed");
    close(fd);
  }
  // Standard input is written and closed before the fork, so the child sees the whole text from
  // its first read.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> all{CORVALUNDE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails, and 127 is then the exit code the parent sees.
    _exit(127);
  }
}

RunningCorvalunde::~RunningCorvalunde() {
  // There is nothing to kill when the child was already reaped or the fork never produced a pid.
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string RunningCorvalunde::out() const {
  int fd = open((io_ / "stdout").c_str(), O_RDONLY);
  std::string text = fd >= 0 ? read_all(fd) : std::string();
  if (fd >= 0) close(fd);
  return text;
}

std::string RunningCorvalunde::err() const {
  int fd = open((io_ / "stderr").c_str(), O_RDONLY);
  std::string text = fd >= 0 ? read_all(fd) : std::string();
  if (fd >= 0) close(fd);
  return text;
}

std::string RunningCorvalunde::first_line(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const std::string text = out();
    if (const size_t nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
    if (std::chrono::steady_clock::now() >= until) return {};
    // Once the child is reaped, one more pass only returns empty, because the output file can no
    // longer grow.
    if (!reaped_) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        continue;  // read once more what it wrote before it ended
      }
    } else {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RunningCorvalunde::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

ProcessResult RunningCorvalunde::result(int status) const {
  ProcessResult r;
  // For example, exit(3) gives 3, while death by SIGKILL gives -1 because WIFEXITED is false.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = out();
  r.err = err();
  return r;
}

ProcessResult RunningCorvalunde::wait() {
  // Setting reaped_ makes the destructor skip the kill, and repeated calls return the same stored
  // status.
  if (!reaped_) waitpid(pid_, &status_, 0);
  reaped_ = true;
  return result(status_);
}

std::optional<ProcessResult> RunningCorvalunde::wait_for(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!reaped_) {
    // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 10 ms until
    // the child ends or `until` passes.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return result(status_);
}

ProcessResult run_corvalunde(const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             const std::string& stdin_text) {
  // The temporary is destroyed only after wait() has reaped the child, so its destructor sends no
  // signal and just removes the folder.
  return RunningCorvalunde(args, env, stdin_text).wait();
}

}  // namespace cv::test
