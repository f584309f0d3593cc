/*
 * Builds a throwaway PostgreSQL cluster in a private temporary folder: it picks a bin folder, runs
 * initdb, then starts postgres listening only on a Unix socket in that folder, with durability
 * settings off. Under root, the folder and log go to the postgres account and both child processes
 * drop to it. The constructor returns only once the server answers a ping; on failure it deletes
 * the folder and throws with the log text. stop(), also run by the destructor, shuts the server
 * down and removes the folder.
 */
#include "temp_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gateway {

namespace fs = std::filesystem;

namespace {

// The version is the folder name's leading number from atoi, so "16" beats "15" and a non-numeric
// name counts as 0; a folder only counts when it has bin/initdb.
fs::path newest_bindir() {
  fs::path best;
  int best_version = -1;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    int version = std::atoi(e.path().filename().c_str());
    if (version > best_version && fs::exists(e.path() / "bin" / "initdb")) {
      best_version = version;
      best = e.path() / "bin";
    }
  }
  if (best.empty()) throw std::runtime_error("no PostgreSQL found under /usr/lib/postgresql (install the postgresql package)");
  return best;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Forks and execs `argv`; the child writes its output to `log`, drops to the
// given account when asked, and is killed when this process dies.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, bool drop, uid_t uid, gid_t gid) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before fork so the child can tell whether its parent died before the death signal was
  // armed.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // O_APPEND lets initdb and postgres share one log; dup2 copies do not inherit O_CLOEXEC, so
    // only the original descriptor closes at exec.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    if (drop) {
      // Groups, then group, then user: once setuid succeeds the child may no longer change its
      // groups or group.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    }
    // Set after the change of account, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGQUIT);  // PostgreSQL's immediate shutdown
    // Exit codes 125, 126 and 127 let wait_for tell a dead parent, a failed account change and a
    // failed exec apart.
    if (getppid() != parent) _exit(125);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Retries waitpid on EINTR; returns the exit code, or -1 when the child died from a signal or
// waitpid failed.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TempCluster::TempCluster(fs::path bindir) : bindir_(bindir.empty() ? newest_bindir() : std::move(bindir)) {
  // mkdtemp fills in the XXXXXX in place and creates the folder readable only by its owner.
  std::string tmpl = (fs::temp_directory_path() / "corvalunde-cloud-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder for PostgreSQL");
  folder_ = tmpl;
  if (geteuid() == 0) {
    // initdb refuses to run as root.
    struct passwd* pw = getpwnam("postgres");
    if (!pw) throw std::runtime_error("running as root needs the postgres account to run PostgreSQL");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    drop_privileges_ = true;
    if (chown(folder_.c_str(), uid_, gid_) != 0) throw std::runtime_error("cannot hand " + folder_.string() + " to postgres");
  }
  const fs::path log = folder_ / "postgres.log";
  {
    // Created by this process so it can be handed to postgres before the children append to it.
    std::ofstream touch(log);
  }
  if (drop_privileges_ && chown(log.c_str(), uid_, gid_) != 0) throw std::runtime_error("cannot hand the log to postgres");

  const pid_t init = spawn({(bindir_ / "initdb").string(), "-D", (folder_ / "data").string(), "-U", "postgres", "-A", "trust",
                            "-E", "UTF8", "--locale=C", "-N"},
                           log, drop_privileges_, uid_, gid_);
  if (wait_for(init) != 0) {
    std::string why = slurp(log);
    fs::remove_all(folder_);
    throw std::runtime_error("initdb failed:\n" + why);
  }
  // An empty listen_addresses disables TCP, so clients reach the server only through the socket
  // that -k puts in the folder.
  server_ = spawn({(bindir_ / "postgres").string(), "-D", (folder_ / "data").string(), "-k", folder_.string(), "-c",
                   "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off",
                   "-c", "max_connections=40"},
                  log, drop_privileges_, uid_, gid_);
  const std::string info = conninfo();
  // 600 tries at 50 ms each give the 30 s in the message below.
  for (int i = 0; i < 600; ++i) {
    if (PQping(info.c_str()) == PQPING_OK) return;
    int status = 0;
    // WNOHANG reaps a server that already exited; server_ becomes -1 so stop() never signals a
    // reaped pid.
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      std::string why = slurp(log);
      fs::remove_all(folder_);
      throw std::runtime_error("PostgreSQL did not start:\n" + why);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string why = slurp(log);
  stop();
  throw std::runtime_error("PostgreSQL did not answer within 30 s:\n" + why);
}

TempCluster::~TempCluster() { stop(); }

// A folder path as host makes libpq connect through the Unix socket in that folder.
std::string TempCluster::conninfo() const { return "host=" + folder_.string() + " user=postgres dbname=postgres"; }

void TempCluster::stop() {
  if (server_ > 0) {
    // SIGINT asks PostgreSQL for a fast shutdown; wait_for then reaps the process.
    kill(server_, SIGINT);  // fast shutdown
    wait_for(server_);
    server_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    // Cleared so a second stop() leaves the file system alone.
    folder_.clear();
  }
}

}  // namespace gateway
