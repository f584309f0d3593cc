/*
 * Starts external programs with posix_spawnp, which searches PATH. Each child reads standard input
 * from /dev/null, gets an empty signal mask and has the listed signals reset to their defaults.
 * run_program captures stdout and stderr through pipes, waits for the exit, and returns the exit
 * code with both outputs. start_program launches without waiting and reaps the child on a detached
 * thread. Both describe spawn failures as text and name a program that cannot be found as not
 * installed.
 */
#include "shell/plugins/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace cv::shell {

namespace {

// The pointers borrow argv's strings, so the result is valid only while argv lives unchanged; the
// trailing null ends the list as exec requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Retries on EINTR. A child ended by a signal and a waitpid failure both give -1, so the two
// cannot be told apart.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string describe_spawn_error(const std::string& program, int err) {
  if (err == ENOENT) return program + " is not installed";
  return "could not start " + program + ": " + std::strerror(err);
}

// Either spawn call with ordinary signals.
int spawn(pid_t* pid, std::vector<char*>& args, const posix_spawn_file_actions_t* actions) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ordinary_signals(&attr);
  const int rc = posix_spawnp(pid, args[0], actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

// Without these settings a spawned child inherits the parent's blocked and ignored signals, such
// as an ignored SIGPIPE; here it starts with an empty mask and default handlers for the listed
// signals.
void ordinary_signals(posix_spawnattr_t* attr, short extra_flags) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

std::optional<ProgramResult> run_program(const std::vector<std::string>& argv, std::string* spawn_error) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of this and other children; the dup2 onto
  // descriptors 1 and 2 gives the child copies without the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    if (spawn_error) *spawn_error = std::strerror(errno);
    return std::nullopt;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    if (spawn_error) *spawn_error = std::strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = spawn(&pid, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends are closed in the parent right after spawning, so the reads below see end of
  // file once the child and anything it started close theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (spawn_error) *spawn_error = describe_spawn_error(argv[0], rc);
    return std::nullopt;
  }

  ProgramResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[4096];
  // Both pipes are drained together, so a child filling one pipe cannot block while the parent
  // waits on the other. A pipe closes on end of file or on a read error other than EINTR, and a
  // poll error other than EINTR ends the loop early.
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // Waiting comes after both pipes close, so the child is never stuck writing into a full pipe;
  // the exit code is -1 when there is no normal exit status.
  result.exit_code = wait_for(pid);
  return result;
}

std::string start_program(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = spawn(&pid, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // A non-empty string means the spawn failed; success returns an empty one.
  if (rc != 0) return describe_spawn_error(argv[0], rc);
  // The detached thread reaps the child so it does not remain a zombie; the caller learns only of
  // spawn failures, never the program's exit status.
  std::thread([pid] { wait_for(pid); }).detach();
  return {};
}

}  // namespace cv::shell
