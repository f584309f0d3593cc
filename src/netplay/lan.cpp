/*
 * Runs LAN netplay over plain TCP sockets and detached threads. A host opens a listener, learns
 * its LAN address by routing a UDP socket, publishes a room code and lets a LanListener thread
 * accept one guest; a guest decodes the code and connects within a time-out. Either side then
 * hands its socket to attach_lan_peer, which stores a LanLink for sending in the session and
 * starts reader_thread on a duplicate descriptor to read newline-delimited messages. The session's
 * generation number ties each thread to the session that started it, so work left over from a
 * stopped session does not change a newer one.
 */
#include "netplay/lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "base/text/utf8.h"
#include "netplay/clamp.h"
#include "netplay/peer.h"
#include "services/cards/card_lookups.h"

namespace cv::netplay {

namespace {

std::string sys_error(int err) {
  char buf[256];
  // This is the GNU form of strerror_r, which returns a pointer to the text; that pointer may not
  // be buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

std::optional<sockaddr_in> ipv4_sockaddr(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Only dotted IPv4 text is accepted; host names are not resolved.
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

LanEndpoint endpoint_of(const sockaddr_in& a) { return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

// Owns one descriptor and closes it unless release hands it on, so early returns and throws do not
// leak sockets.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Binds and listens; -1 with `error` set on failure.
int open_listener(const std::string& address, uint16_t port, std::string& error) {
  auto addr = ipv4_sockaddr(address, port);
  if (!addr) {
    error = "invalid listening address " + address;
    return -1;
  }
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    error = sys_error(errno);
    return -1;
  }
  // Connections of an earlier room may linger in TIME_WAIT; they must not
  // push the next room off its port. A port another program listens on
  // stays refused.
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A backlog of 1, since a room serves a single guest.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd.get(), 1) != 0) {
    error = sys_error(errno);
    return -1;
  }
  return fd.release();
}

void tune_socket(int fd, const LanOptions& o) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // The keep-alive settings come from LanOptions, in seconds, as the socket options expect.
  int idle = static_cast<int>(o.keepalive_idle.count()), interval = static_cast<int>(o.keepalive_interval.count());
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &o.keepalive_count, sizeof o.keepalive_count);
  // send_timeout in milliseconds is split into seconds and microseconds: 2500 ms becomes 2 s plus
  // 500000 µs. A blocked send then fails instead of hanging.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(o.send_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((o.send_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects within `timeout`; throws the system's text of the failure.
int connect_within(const LanEndpoint& to, std::chrono::milliseconds timeout) {
  // The socket is non-blocking only for the connect, so that poll can bound the wait.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) throw std::runtime_error(sys_error(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(to.port);
  a.sin_addr.s_addr = htonl(to.address);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    // An immediate success skips the wait; any error other than EINPROGRESS fails at once.
    if (errno != EINPROGRESS) throw std::runtime_error(sys_error(errno));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd p{fd.get(), POLLOUT, 0};
    while (true) {
      // The remaining time is recomputed on each turn, so retries after EINTR do not extend the
      // deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error(sys_error(ETIMEDOUT));
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw std::runtime_error(sys_error(errno));
      if (r > 0) break;
    }
    // Being writable only means the attempt has ended; SO_ERROR tells whether it succeeded, for
    // example by reporting ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) throw std::runtime_error(sys_error(err));
  }
  // The socket goes back to blocking mode, because the reader and LanLink::send use plain blocking
  // calls.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

// The room's listening socket and the thread waiting on it. Only that
// thread closes the socket; `stop` wakes it and waits until the port is free.
class LanListener : public SessionWorker, public std::enable_shared_from_this<LanListener> {
 public:
  // The eventfd is the stop signal that poll watches beside the listening socket.
  LanListener(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC)) {}
  ~LanListener() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  void start(NetEventSink sink, NetplayState state, uint64_t generation) {
    // The thread holds a shared_ptr, so the listener outlives a session that has dropped it.
    // finish then releases the port after run_session_thread returns.
    std::thread([self = shared_from_this(), sink = std::move(sink), state = std::move(state), generation] {
      run_session_thread([&] { self->run(sink, state, generation); });
      self->finish();
    }).detach();
  }

  void stop() noexcept override {
    // Writing to the eventfd wakes poll. The wait gives up after 5 s, and if the write fails it
    // returns without waiting at all.
    std::unique_lock lock(mu_);
    if (done_) return;
    uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) return;
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; });
  }

 private:
  void run(const NetEventSink& sink, const NetplayState& state, uint64_t generation) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int accepted = -1, err = 0;
    sockaddr_in peer{};
    while (true) {
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        err = errno;
        break;
      }
      // The wake is checked before accepting, so a stop wins over a pending connection.
      if (fds[1].revents) return;  // stopped with its session: nothing to report
      socklen_t len = sizeof peer;
      accepted = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      // Transient accept failures go back to poll; ECONNABORTED means a guest left before it was
      // accepted.
      if (accepted < 0 && (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)) continue;
      if (accepted < 0) err = errno;
      break;
    }
    // One connection per room: later guests find no listener.
    finish();
    // Listening failed. If this is still the current session, it becomes Disconnected and the
    // reason is logged.
    if (accepted < 0) {
      if (auto s = try_lock_session(state); s && (*s)->generation == generation) {
        (*s)->status = NetStatus::Disconnected;
        push_log_line(**s, "Stopped listening: " + sys_error(err));
      }
      publish_status(sink, state);
      return;
    }
    Fd conn(accepted);
    {
      auto s = try_lock_session(state);
      // The session was stopped or replaced meanwhile, so conn closes the accepted socket on
      // return.
      if (!s || (*s)->generation != generation) return;
      push_log_line(**s, "Peer connected from " + endpoint_text(endpoint_of(peer)) + ".");
    }
    try {
      // The descriptor is handed over, and attach_lan_peer takes ownership of it even when it
      // throws.
      attach_lan_peer(sink, state, conn.release(), generation);
    } catch (const AppError&) {
      // The room stays as it is; the guest sees its connection end.
    }
    publish_status(sink, state);
  }

  // Runs under mu_ and works only once: it closes the listening socket, marks the listener done
  // and wakes the wait in stop. It is called both when run stops listening and after the thread
  // ends.
  void finish() {
    std::lock_guard lock(mu_);
    if (done_) return;
    ::close(fd_);
    fd_ = -1;
    done_ = true;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int fd_;
  int wake_;
  bool done_ = false;
};

void reader_thread(NetEventSink sink, NetplayState state, int fd, uint64_t generation, std::weak_ptr<LanLink> weak,
                   std::shared_ptr<std::atomic<bool>> closed) {
  run_session_thread([&] {
    // Reading stops at EOF, at an error, at an over-long line, or when this callback returns
    // false.
    read_lines(fd, [&](std::string_view line) {
      // closed is shared with LanLink; once it is set, no further line is handled.
      if (closed->load()) return false;
      ReadOutcome in = read_net_message(line);
      // An unparsable line is skipped and the connection is kept.
      if (!in.message) return true;  // not a message: skipped
      auto link = weak.lock();
      if (!link) return false;
      // Every message is sanitised before it is handled, and the link is held alive for the
      // duration of the call.
      handle_net_message(sink, state, sanitize_net_message(std::move(*in.message)), generation, std::nullopt,
                         link.get());
      // A handler that closed the link ends the loop here.
      return !closed->load();
    });
  });
  ::close(fd);
  run_session_thread([&] {
    if (auto s = try_lock_session(state); s && (*s)->generation == generation) {
      NetSession& session = **s;
      // After a refusal or a Bye the link is already gone and the log says why.
      auto link = weak.lock();
      // Only the link this thread served is cleared; a different link in the session is left
      // alone.
      if (link && session.link == link) {
        session.status = NetStatus::Disconnected;
        session.link.reset();
        push_log_line(session, "Peer disconnected.");
      }
    }
  });
  publish_status(sink, state);
}

}  // namespace

std::string hosted_room_json(const HostedRoom& room) {
  json::Writer w;
  w.begin_object().key("room_code").string(room.room_code).key("address").string(room.address).end_object();
  return w.take();
}

std::optional<uint32_t> probe_lan_address(const std::string& probe_target) {
  // Port 80 is only needed to form the address; nothing is sent to it.
  auto target = ipv4_sockaddr(probe_target, 80);
  if (!target) return std::nullopt;
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  // A UDP connect only chooses the route; no packet leaves.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET)
    return std::nullopt;
  const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr);
  if (address == 0) return std::nullopt;
  return address;
}

LanLink::~LanLink() {
  // closed is set first so the reader handles no further lines. shutdown acts on the socket both
  // descriptors share, so it also wakes the reader's blocked read.
  closed_->store(true);
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
}

void LanLink::send(const NetMessage& m) {
  std::string text = write_net_message(m);
  text += '\n';
  // The limit is checked before locking, and the newline counts toward kMaxLineBytes.
  if (text.size() > kMaxLineBytes)
    throw AppError::invalid_input("send failed: the message is longer than " + std::to_string(kMaxLineBytes) +
                                  " bytes");
  // mu_ keeps concurrent sends from interleaving their bytes on the stream.
  std::lock_guard lock(mu_);
  size_t off = 0;
  while (off < text.size()) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not the end of the process.
    ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw AppError::invalid_input("send failed: " + sys_error(errno));
    if (n == 0) throw AppError::invalid_input("send failed: the connection took no bytes");
    off += static_cast<size_t>(n);
  }
}

void LanLink::close() noexcept {
  // No lock: shutting down also wakes a send that waits on a full buffer.
  closed_->store(true);
  ::shutdown(fd_, SHUT_RDWR);
}

std::shared_ptr<LanLink> attach_lan_peer(const NetEventSink& sink, const NetplayState& state, int fd,
                                         uint64_t generation) {
  // The options are set before duplicating and apply to the one socket that both descriptors
  // share.
  tune_socket(fd, state.lan());
  // The reader gets its own descriptor for the same socket, and each side closes only its own.
  Fd read_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (read_fd.get() < 0) {
    int err = errno;
    ::close(fd);
    throw AppError::invalid_input("could not clone socket: " + sys_error(err));
  }
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto link = std::make_shared<LanLink>(fd, closed);
  {
    auto s = lock_session(state);
    // If the session was replaced meanwhile, link is dropped here and its destructor closes fd.
    if (s->generation != generation) throw AppError::other("the session has ended");
    s->link = link;
    s->status = NetStatus::Connected;
  }
  // The reader holds only a weak_ptr, so it never keeps the link alive, along with the shared
  // closed flag.
  std::thread(reader_thread, sink, state, read_fd.release(), generation, std::weak_ptr<LanLink>(link), closed)
      .detach();
  return link;
}

void read_lines(int fd, const std::function<bool(std::string_view)>& on_line, size_t max_line) {
  char buf[8192];
  std::string line;
  line.reserve(4096);
  // Each complete line is made valid UTF-8 and trimmed; a blank result is skipped and reading
  // continues.
  auto deliver = [&]() {
    const std::string text = cards::trim_unicode_space(text::to_valid_utf8(line));
    line.clear();
    return text.empty() || on_line(text);
  };
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    size_t pos = 0;
    const auto size = static_cast<size_t>(n);
    while (pos < size) {
      const void* nl = std::memchr(buf + pos, '\n', size - pos);
      // take runs through the newline when this chunk holds one, and otherwise to the chunk's end.
      // With 10 bytes and '\n' at index 3, take is 4 and the next 6 bytes wait for more data.
      const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - (buf + pos)) + 1 : size - pos;
      // An over-long line ends the connection's reading.
      if (line.size() + take > max_line) return;
      line.append(buf + pos, take);
      pos += take;
      if (nl && !deliver()) return;
    }
  }
  // A last line without a newline is still delivered at EOF; after a read error it is dropped.
  if (!line.empty()) deliver();
}

HostedRoom host_lan_session(const NetEventSink& sink, const NetplayState& state, std::string player,
                            std::optional<NetDeck> deck) {
  // Any previous session is stopped before the new listener opens.
  stop_session(state);
  const LanOptions& o = state.lan();
  std::string error;
  int listen_fd = open_listener(o.listen_address, o.port, error);
  // If the configured port cannot be opened, port 0 lets the system choose a free one.
  if (listen_fd < 0 && o.port != 0) listen_fd = open_listener(o.listen_address, 0, error);
  if (listen_fd < 0) throw AppError::invalid_input("could not open a listening port: " + error);
  Fd listener(listen_fd);
  // getsockname gives the port actually bound, which is needed when port 0 was used.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    throw AppError::invalid_input("no local address: " + sys_error(errno));
  // The listener binds listen_address, but the room code carries the probed LAN address.
  const auto address = probe_lan_address(o.probe_target);
  if (!address) throw AppError::invalid_input("could not determine this machine's LAN address");

  const LanEndpoint here{*address, ntohs(bound.sin_port)};
  HostedRoom room{encode_room_code(here), endpoint_text(here)};
  auto worker = std::make_shared<LanListener>(listener.release());
  uint64_t generation = 0;
  {
    auto s = lock_session(state);
    // Bumping the generation detaches the threads of any earlier session from this one.
    generation = ++s->generation;
    s->role = NetRole::Host;
    s->status = NetStatus::Listening;
    s->player = std::move(player);
    s->local_deck = std::move(deck);
    s->peer_name.reset();
    s->peer_deck.reset();
    s->seat.reset();
    s->table_seats.reset();
    s->seats.clear();
    s->room_code = room.room_code;
    s->address = room.address;
    s->worker = worker;
    push_log_line(*s, "Hosting on " + room.address + " — share code " + room.room_code);
  }
  publish_status(sink, state);
  // The listener thread starts only after the session records it as its worker.
  worker->start(sink, state, generation);
  return room;
}

void join_lan_session(const NetEventSink& sink, const NetplayState& state, std::string_view code, std::string player,
                      std::optional<NetDeck> deck) {
  // The code is parsed before stopping, so a bad code leaves the current session running.
  const auto to = parse_room_code(code);
  if (!to) throw AppError::invalid_input("that doesn't look like a room code — expected something like ABCDE-FGHJK");
  stop_session(state);
  const std::string host = ipv4_text(to->address), port = std::to_string(to->port);
  uint64_t generation = 0;
  // The deck is copied for the Hello because the original moves into the session.
  std::optional<NetDeck> hello_deck = deck;
  {
    auto s = lock_session(state);
    generation = ++s->generation;
    s->role = NetRole::Guest;
    s->status = NetStatus::Connecting;
    s->player = player;
    s->local_deck = std::move(deck);
    s->peer_name.reset();
    s->peer_deck.reset();
    s->room_code = std::string(code);
    s->seat.reset();
    s->table_seats.reset();
    s->seats.clear();
    s->address = host + ":" + port;
    push_log_line(*s, "Connecting to " + host + ":" + port + "…");
  }
  publish_status(sink, state);

  int fd = -1;
  try {
    // This is a blocking connect of up to connect_timeout, made outside the session lock.
    fd = connect_within(*to, state.lan().connect_timeout);
  } catch (const std::runtime_error& e) {
    if (auto s = try_lock_session(state); s && (*s)->generation == generation) {
      (*s)->status = NetStatus::Disconnected;
      push_log_line(**s, "Could not reach " + host + ":" + port + ": " + e.what());
    }
    publish_status(sink, state);
    throw AppError::invalid_input("could not reach " + host + ":" + port +
                                  " — check both PCs are on the same network and the host allowed the app through "
                                  "the firewall (" + e.what() + ")");
  }
  attach_lan_peer(sink, state, fd, generation);
  // The link is already in the session, so the Hello goes out through it.
  send_net_message(state, msg::Hello{kNetProtocolVersion, std::move(player), std::move(hello_deck)});
  publish_status(sink, state);
}

}  // namespace cv::netplay
