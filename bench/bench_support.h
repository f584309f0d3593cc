#pragma once

// What the import benchmarks share: a loopback server in a process of its
// own (so that the bodies it holds never count toward the importer's peak
// memory), runs in child processes (so that each run's peak is its own), and
// the clocks. On a machine that other work keeps busy, wall time says
// little; CPU time stays far more comparable between runs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

// The number after `flag` on the command line ("--runs 3"), else `fallback`.
inline int int_arg(int argc, char** argv, const char* flag, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// This process's peak resident memory so far, in MB.
inline double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// CPU time of this process (all threads), in seconds.
inline double process_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// CPU time of the calling thread, in milliseconds.
inline double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Prints one of the targets with the figure and whether it is met;
// answers whether it is.
inline bool print_target(const char* what, double figure, const char* unit, double limit, bool at_least) {
  const bool met = at_least ? figure >= limit : figure < limit;
  std::printf("target %-44s %s %g %s: %.1f %s, %s\n", what, at_least ? ">=" : "<", limit, unit, figure, unit,
              met ? "met" : "NOT met");
  return met;
}

// Where an import's writing thread spent its time (see services/sync/import_phases.h).
template <class Phases>
inline void print_phases(const Phases& p) {
  double any = 0;
  for (double w : p.wall) any += w;
  if (any == 0) return;  // an importer that does not time its steps
  std::printf("  writing thread, per step (wall s / thread CPU s):");
  for (size_t i = 0; i < p.wall.size(); ++i)
    std::printf("%s %s %.2f / %.2f", i ? "," : "", Phases::kNames[i], p.wall[i], p.cpu[i]);
  std::printf("\n");
  if (p.log_copy > 0) std::printf("  the log copied into the file on another thread meanwhile: %.2f s\n", p.log_copy);
  if (p.name_index_wall > 0)
    std::printf("  the name index built on the gathering thread meanwhile: %.2f / %.2f s\n", p.name_index_wall,
                p.name_index_cpu);
}

// Serves GET requests on 127.0.0.1 from a child process. `make_routes` runs
// in the child and maps each path to a body, or to "@/path/of/a/file" for a
// file sent straight from disk; it gets the server's own base address (for
// bodies that name other routes). Other paths answer 404.
class ChildServer {
 public:
  using Routes = std::map<std::string, std::string>;

  explicit ChildServer(const std::function<Routes(const std::string& base)>& make_routes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
      std::perror("bind");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    int ready[2];
    if (::pipe(ready) != 0) std::exit(1);
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const Routes routes = make_routes(base_);
      (void)!::write(ready[1], "r", 1);  // timing starts once the bodies exist
      ::close(ready[1]);
      serve(fd, routes);
    }
    ::close(fd);
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) std::exit(1);
    ::close(ready[0]);
  }
  ~ChildServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  const std::string& base() const { return base_; }

 private:
  static void send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  [[noreturn]] static void serve(int listen_fd, const Routes& routes) {
    for (;;) {
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      const size_t start = head.find(' ') + 1;
      std::string path = head.substr(start, head.find(' ', start) - start);
      path = path.substr(0, path.find('?'));
      auto route = routes.find(path);
      if (route == routes.end()) {
        const std::string none = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(c, none.data(), none.size());
      } else if (route->second.rfind('@', 0) == 0) {
        const std::string file = route->second.substr(1);
        struct stat st {};
        ::stat(file.c_str(), &st);
        const std::string top = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                                "\r\nConnection: close\r\n\r\n";
        send_all(c, top.data(), top.size());
        int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        off_t off = 0;
        while (off < st.st_size && ::sendfile(c, f, &off, static_cast<size_t>(st.st_size - off)) > 0) {
        }
        ::close(f);
      } else {
        const std::string top = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(route->second.size()) + "\r\nConnection: close\r\n\r\n";
        send_all(c, top.data(), top.size());
        send_all(c, route->second.data(), route->second.size());
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  std::string base_;
  pid_t pid_ = -1;
};

// Runs `body` in a child process and returns its exit status (1 when it did
// not end normally). `Shared` is memory both processes see, for the child's
// figures.
template <class Shared>
int run_in_child(Shared*& shared, const std::function<int(Shared&)>& body) {
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  shared = new (mem) Shared{};
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int rc = body(*shared);
    std::fflush(stdout);
    std::_Exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A fresh folder under /tmp, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* label) {
    std::string tmpl = std::string("/tmp/corvalunde-") + label + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::exit(1);
    path_ = tmpl;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
