#include "relay_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <iterator>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "json/record.h"
#include "netplay/relay_frames.h"

namespace cv::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Frame = std::shared_ptr<const std::string>;

namespace {

// Symbols that cannot be mistaken for one another when read aloud or typed.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr size_t kCodeLength = 6;
constexpr uint8_t kTableSeats = 4;
// After accept found no descriptor (or memory) free: the pause before the
// next try, so that the loop doesn't spin while the shortage lasts.
constexpr std::chrono::milliseconds kAcceptPause{100};
// A read buffer grown past this by one long frame is given back.
constexpr size_t kKeptReadBuffer = 64 * 1024;

Frame frame_of(const netplay::ServerFrame& f) { return std::make_shared<const std::string>(netplay::server_frame_json(f)); }
Frame error_frame(std::string message, std::string code) {
  return frame_of(netplay::server::Error{std::move(message), std::move(code)});
}

std::string upper_ascii(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Connections not in a room yet, by address.
using PendingCounts = std::unordered_map<std::string, size_t>;

// One connection counted against its address until it takes a seat or ends.
class PendingSlot {
 public:
  PendingSlot() = default;
  PendingSlot(PendingCounts& counts, std::string key) : counts_(&counts), key_(std::move(key)) { ++counts[key_]; }
  PendingSlot(PendingSlot&& other) noexcept
      : counts_(std::exchange(other.counts_, nullptr)), key_(std::move(other.key_)) {}
  PendingSlot& operator=(PendingSlot&& other) noexcept {
    if (this != &other) {
      release();
      counts_ = std::exchange(other.counts_, nullptr);
      key_ = std::move(other.key_);
    }
    return *this;
  }
  ~PendingSlot() { release(); }

  void release() {
    if (!counts_) return;
    if (auto it = counts_->find(key_); it != counts_->end() && --it->second == 0) counts_->erase(it);
    counts_ = nullptr;
  }

 private:
  PendingCounts* counts_ = nullptr;
  std::string key_;
};

}  // namespace

// One connection as the rooms see it.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  virtual ~Peer() = default;
  // Queues one message. When it fills the queue, the connection whose frame
  // is being handled is not read again until this one has caught up.
  virtual void send(Frame data, bool binary = false) = 0;
  // Ends the connection at once, without a closing handshake.
  virtual void drop() = 0;
  // Sends what is queued, then closes with the handshake.
  virtual void close_after_flush() = 0;
  // Bytes waiting to go out.
  virtual size_t queued_bytes() const = 0;
  // The queue is at its limits and the connection still open.
  virtual bool full() const = 0;
  // This connection stops being read until `receiver` is no longer full.
  virtual void wait_for(Peer& receiver) = 0;
  // Something this connection waited for has changed: it looks again.
  virtual void resume() = 0;

  // `p` waits for this one's queue: it is woken when the queue drains or ends.
  void add_waiting(const std::weak_ptr<Peer>& p) {
    auto same = [&](const std::weak_ptr<Peer>& w) { return !w.owner_before(p) && !p.owner_before(w); };
    if (std::none_of(waiting.begin(), waiting.end(), same)) waiting.push_back(p);
  }
  void wake_waiting() {
    for (const auto& w : std::exchange(waiting, {}))
      if (auto p = w.lock()) p->resume();
  }

  std::string address;  // whose limits it counts against (see address_key)
  std::string room;     // empty while in no room
  uint8_t seat = 0;
  bool greeted = false;
  size_t failed_joins = 0;
  PendingSlot pending;
  std::vector<std::weak_ptr<Peer>> waiting;
};

struct Room {
  uint32_t v = 1;
  std::string address;  // the host's
  std::array<std::shared_ptr<Peer>, kTableSeats> seats;
  // Until a guest has joined, the room closes when this runs out.
  std::unique_ptr<asio::steady_timer> unjoined;
  uint64_t serial = 0;
  bool table() const { return v == 2; }
};

// What the relay keeps of one address: its open rooms and its allowance of
// joins that named no room.
struct AddressState {
  size_t rooms = 0;
  double tries = 0;
  std::chrono::steady_clock::time_point counted;
};

struct RelayServer::Core {
  explicit Core(ServerOptions o) : options(std::move(o)), acceptor(ioc) {
    spare_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Core() {
    if (spare_descriptor >= 0) ::close(spare_descriptor);
  }

  ServerOptions options;
  // Declared before the context, whose pending handlers still count down.
  size_t open_connections = 0;
  size_t queued_bytes = 0;
  PendingCounts pending;
  // Held so that a connection can still be refused when no descriptor is free.
  int spare_descriptor = -1;
  asio::io_context ioc{1};
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor;
  std::thread thread;
  std::unordered_map<std::string, Room> rooms;
  std::set<std::shared_ptr<Peer>> peers;
  std::unordered_map<std::string, AddressState> addresses;
  size_t sweep_addresses_at = 4096;
  uint64_t last_room_serial = 0;
  // The connection whose frame is being handled: whoever it fills waits for it.
  Peer* handling = nullptr;
  std::random_device random;
  // Test hooks.
  std::deque<HookAnswer> next_answers;
  std::optional<std::string> refused_token;
  std::vector<SeenFrame> seen;
  std::vector<std::string> server_names;

  // --- what each address may do ---------------------------------------------------

  // The state of `key` with the tries it has earned back since it was last counted.
  AddressState& address(const std::string& key) {
    if (addresses.size() >= sweep_addresses_at) forget_idle_addresses();
    const auto now = std::chrono::steady_clock::now();
    const double most = static_cast<double>(options.limits.address_failed_joins);
    auto [it, fresh] = addresses.try_emplace(key, AddressState{0, most, now});
    AddressState& a = it->second;
    if (!fresh && a.tries < most) {
      const auto interval = std::max(options.limits.failed_join_interval, std::chrono::milliseconds(1));
      a.tries = std::min(most, a.tries + std::chrono::duration<double>(now - a.counted) / interval);
    }
    a.counted = now;
    return a;
  }

  // Addresses with no room and all their tries are the same as unknown ones.
  void forget_idle_addresses() {
    const auto now = std::chrono::steady_clock::now();
    const double most = static_cast<double>(options.limits.address_failed_joins);
    const auto interval = std::max(options.limits.failed_join_interval, std::chrono::milliseconds(1));
    for (auto it = addresses.begin(); it != addresses.end();) {
      const AddressState& a = it->second;
      const bool idle = a.rooms == 0 && a.tries + std::chrono::duration<double>(now - a.counted) / interval >= most;
      it = idle ? addresses.erase(it) : std::next(it);
    }
    sweep_addresses_at = std::max<size_t>(4096, addresses.size() * 2);
  }

  // A slot for one more connection from `key` outside any room; none once
  // the address holds as many as it may.
  std::optional<PendingSlot> hold_pending(const std::string& key) {
    if (auto it = pending.find(key); it != pending.end() && it->second >= options.limits.max_pending_per_address)
      return std::nullopt;
    return PendingSlot(pending, key);
  }

  // A join that seats nobody: the connection is closed after a few.
  void refuse_join(Peer& p, Frame answer) {
    p.send(std::move(answer));
    if (++p.failed_joins >= options.limits.max_failed_joins) p.close_after_flush();
  }

  // Frees room for `bytes` more waiting bytes by dropping the connections
  // that have the most waiting. False when `p` itself had to go.
  bool make_room(size_t bytes, const Peer& p) {
    while (queued_bytes > 0 && queued_bytes + bytes > options.limits.max_total_queue_bytes) {
      Peer* worst = nullptr;
      for (const auto& other : peers)
        if (!worst || other->queued_bytes() > worst->queued_bytes()) worst = other.get();
      if (!worst || worst->queued_bytes() == 0) break;
      worst->drop();
      if (worst == &p) return false;
    }
    return true;
  }

  // --- rooms ------------------------------------------------------------------------

  std::string new_code() {
    std::uniform_int_distribution<size_t> pick(0, kCodeAlphabet.size() - 1);
    while (true) {
      std::string code;
      for (size_t i = 0; i < kCodeLength; ++i) code += kCodeAlphabet[pick(random)];
      if (!rooms.count(code)) return code;
    }
  }

  void on_message(Peer& p, bool text, const std::string& data) {
    auto frame = text ? netplay::parse_client_frame(data) : std::nullopt;
    if (!frame) return p.send(error_frame("That frame could not be read.", "bad_frame"));
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, netplay::client::Host>) {
            greet(p, "host", f.v, f.token, "");
          } else if constexpr (std::is_same_v<F, netplay::client::Join>) {
            greet(p, "join", f.v, f.token, f.code);
          } else if constexpr (std::is_same_v<F, netplay::client::Data>) {
            forward(p, f);
          } else {
            leave(p);
            p.close_after_flush();
          }
        },
        *frame);
  }

  void greet(Peer& p, const std::string& tag, uint32_t v, const std::string& token, const std::string& code) {
    if (p.greeted) return p.send(error_frame("This connection is already in a room.", "bad_request"));
    if (options.test_hooks) {
      seen.push_back({tag, v, token, code, std::chrono::steady_clock::now()});
      if (!next_answers.empty()) {
        HookAnswer a = std::move(next_answers.front());
        next_answers.pop_front();
        switch (a.kind) {
          case HookAnswer::Kind::Silent:
            p.greeted = true;
            return;
          case HookAnswer::Kind::Error:
            return p.send(error_frame(a.message, a.code));
          case HookAnswer::Kind::Drop:
            return p.drop();
          case HookAnswer::Kind::Raw:
            for (auto& f : a.frames) p.send(std::make_shared<const std::string>(std::move(f)));
            break;
        }
      }
      if (refused_token && token == *refused_token)
        return p.send(error_frame("Your sign-in was refused.", "unauthorized"));
    }
    if (v != 1 && v != 2) return p.send(error_frame("This relay opens rooms of kind 1 and 2 only.", "bad_version"));
    AddressState& from = address(p.address);
    if (tag == "host") {
      if (rooms.size() >= options.limits.max_rooms)
        return p.send(error_frame("The relay has no space for another room right now — try again later.", "busy"));
      if (from.rooms >= options.limits.max_rooms_per_address)
        return p.send(error_frame("Too many rooms are open from your network — close one and try again.",
                                  "too_many_rooms"));
      const std::string c = new_code();
      Room& r = rooms[c];
      r.v = v;
      r.address = p.address;
      r.serial = ++last_room_serial;
      r.unjoined = std::make_unique<asio::steady_timer>(ioc, options.limits.unjoined_room_timeout);
      r.unjoined->async_wait([this, c, serial = r.serial](const error_code& ec) {
        if (!ec) close_unjoined(c, serial);
      });
      ++from.rooms;
      r.seats[0] = p.shared_from_this();
      p.room = c;
      p.seat = 0;
      p.greeted = true;
      p.pending.release();
      netplay::server::Hosting hosting{c, {}, {}};
      if (r.table()) {
        hosting.seat = 0;
        hosting.seats = kTableSeats;
      }
      return p.send(frame_of(hosting));
    }
    // Codes are short enough to guess: an address that keeps naming rooms
    // that don't exist is slowed down, whatever code it tries next.
    if (from.tries < 1)
      return refuse_join(p, error_frame("Too many tries with codes of no open room — wait a few seconds and try again.",
                                        "slow_down"));
    const std::string c = upper_ascii(code);
    auto it = rooms.find(c);
    if (it == rooms.end()) {
      from.tries -= 1;
      return refuse_join(p, error_frame("No room has that code — check it with the host.", "not_found"));
    }
    Room& r = it->second;
    if (r.v != v)
      return p.send(error_frame(r.table() ? "That room is a table — join it as a table."
                                          : "That room is for two players — join it without the table option.",
                                "wrong_kind"));
    const uint8_t last = r.table() ? kTableSeats - 1 : 1;
    uint8_t seat = 1;
    while (seat <= last && r.seats[seat]) ++seat;
    if (seat > last) return p.send(error_frame("That room is full.", "room_full"));
    r.seats[seat] = p.shared_from_this();
    // Joined once, the room stays for as long as its host does: a guest whose
    // connection broke comes back with the same code.
    r.unjoined.reset();
    p.room = c;
    p.seat = seat;
    p.greeted = true;
    p.pending.release();
    netplay::server::Joined joined;
    if (r.table()) {
      joined.seat = seat;
      joined.seats = kTableSeats;
      joined.peers.emplace();
      for (uint8_t s = 0; s < kTableSeats; ++s)
        if (s != seat && r.seats[s]) joined.peers->push_back(s);
    }
    p.send(frame_of(joined));
    const Frame arrived = frame_of(netplay::server::PeerJoined{r.table() ? std::optional<uint8_t>(seat) : std::nullopt});
    for (auto& other : r.seats)
      if (other && other.get() != &p) other->send(arrived);
  }

  void forward(Peer& p, const netplay::client::Data& f) {
    auto it = p.room.empty() ? rooms.end() : rooms.find(p.room);
    if (it == rooms.end()) return p.send(error_frame("Open or join a room first.", "bad_request"));
    Room& r = it->second;
    const Frame out =
        frame_of(netplay::server::Data{f.payload, r.table() ? std::optional<uint8_t>(p.seat) : std::nullopt});
    if (r.table() && f.to) {
      // A seat that is empty (or the sender's own) gets nothing.
      if (*f.to < kTableSeats && *f.to != p.seat && r.seats[*f.to]) r.seats[*f.to]->send(out);
      return;
    }
    for (auto& other : r.seats)
      if (other && other.get() != &p) other->send(out);
  }

  // The peer leaves its room; the host's leaving closes it.
  void leave(Peer& p) {
    if (p.room.empty()) return;
    auto it = rooms.find(p.room);
    p.room.clear();
    if (it == rooms.end()) return;
    Room& r = it->second;
    r.seats[p.seat].reset();
    const Frame left = frame_of(netplay::server::PeerLeft{r.table() ? std::optional<uint8_t>(p.seat) : std::nullopt});
    if (p.seat != 0) {
      for (auto& other : r.seats)
        if (other) other->send(left);
      return;
    }
    const Frame closed = r.table() ? error_frame("The host closed the table.", "room_closed") : nullptr;
    for (auto& other : r.seats) {
      if (!other) continue;
      other->send(left);
      if (closed) other->send(closed);
      other->room.clear();
      other->close_after_flush();
    }
    if (auto a = addresses.find(r.address); a != addresses.end() && a->second.rooms > 0) --a->second.rooms;
    rooms.erase(it);
  }

  // A room nobody came to holds a place that an honest host may need.
  void close_unjoined(const std::string& code, uint64_t serial) {
    auto it = rooms.find(code);
    if (it == rooms.end() || it->second.serial != serial || !it->second.unjoined) return;
    const std::shared_ptr<Peer> host = it->second.seats[0];
    if (!host) return;
    host->send(error_frame("No one joined this room in time, so it was closed — open a new one.", "room_expired"));
    leave(*host);
    host->close_after_flush();
  }

  std::shared_ptr<Peer> seated(const std::string& code, uint8_t seat) {
    auto it = rooms.find(code);
    if (it == rooms.end() || seat >= kTableSeats) return nullptr;
    return it->second.seats[seat];
  }

  // --- test control over HTTP ---------------------------------------------------------

  http::response<http::string_body> control(const http::request<http::string_body>& req) {
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    auto fail = [&](http::status s, std::string text) {
      res.result(s);
      res.body() = json::Value(text).dump();
    };
    const std::string target(req.target());
    json::Value body = json::Value::object();
    if (!req.body().empty()) {
      body = json::Value::parse(req.body(), nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        fail(http::status::bad_request, "the body must be a JSON object");
        return res;
      }
    }
    auto text = [&](const char* key) { return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string(); };
    auto seat = [&]() { return static_cast<uint8_t>(body.contains("seat") && body["seat"].is_number_unsigned() ? body["seat"].get<unsigned>() : 0); };
    if (target == "/__test/first-frames" && req.method() == http::verb::get) {
      json::Value out = json::Value::array();
      for (const auto& f : seen) out.push_back({{"tag", f.tag}, {"v", f.v}, {"token", f.token}, {"code", f.code}});
      res.body() = out.dump();
    } else if (target == "/__test/answer-next" && req.method() == http::verb::post && body.contains("answers") &&
               body["answers"].is_array()) {
      next_answers.clear();
      for (const auto& a : body["answers"]) {
        HookAnswer h;
        const std::string kind = a.value("kind", "");
        h.kind = kind == "error" ? HookAnswer::Kind::Error
                 : kind == "drop" ? HookAnswer::Kind::Drop
                 : kind == "raw"  ? HookAnswer::Kind::Raw
                                  : HookAnswer::Kind::Silent;
        h.message = a.value("message", "");
        h.code = a.value("code", "");
        if (a.contains("frames") && a["frames"].is_array())
          for (const auto& f : a["frames"])
            if (f.is_string()) h.frames.push_back(f.get<std::string>());
        next_answers.push_back(std::move(h));
      }
      res.body() = "null";
    } else if (target == "/__test/refuse-token" && req.method() == http::verb::post) {
      refused_token = text("token");
      res.body() = "null";
    } else if (target == "/__test/drop" && req.method() == http::verb::post) {
      auto p = seated(text("code"), seat());
      if (p) p->drop();
      res.body() = p ? "true" : "false";
    } else if (target == "/__test/send" && req.method() == http::verb::post) {
      auto p = seated(text("code"), seat());
      if (p) p->send(std::make_shared<const std::string>(text("data")), body.value("binary", false));
      res.body() = p ? "true" : "false";
    } else {
      fail(http::status::not_found, "no such test route");
    }
    return res;
  }

  // Runs `fn` on the server's thread and waits for its result.
  template <class F>
  auto on_thread(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (thread.get_id() == std::this_thread::get_id()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    asio::post(ioc, [task] { (*task)(); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      throw std::runtime_error("the relay is not running");
    return result.get();
  }

  // --- connections --------------------------------------------------------------------

  asio::awaitable<void> accept_loop();
  // `slot` counts the connection against its address (empty behind a proxy,
  // where the address is known only from the request).
  template <class Stream>
  asio::awaitable<void> serve_http(Stream& stream, asio::ip::address from, PendingSlot slot);
  asio::awaitable<void> handle(tcp::socket socket, asio::ip::address from, PendingSlot slot);
  // Accept found no descriptor free: turns away the connections waiting.
  void refuse_waiting();
};

namespace {

// One WebSocket connection of a player.
template <class Ws>
class Connection : public Peer {
 public:
  Connection(RelayServer::Core& core, Ws ws) : core_(core), ws_(std::move(ws)), first_frame_(ws_.get_executor()) {}
  ~Connection() override { forget_queue(); }

  asio::awaitable<void> serve() {
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    first_frame_.expires_after(core_.options.limits.first_frame_timeout);
    first_frame_.async_wait([weak = std::weak_ptr<Connection>(self)](const error_code& ec) {
      if (auto c = weak.lock(); c && !ec && !c->greeted) c->drop();
    });
    beast::flat_buffer buffer;
    while (!dropped_) {
      error_code ec;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      const bool text = ws_.got_text();
      // One on its way out (after "bye", or too many failed joins) is not heard any more.
      if (!closing_) {
        core_.handling = this;
        core_.on_message(*this, text, beast::buffers_to_string(buffer.data()));
        core_.handling = nullptr;
      }
      buffer.consume(buffer.size());
      if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
      if (greeted) first_frame_.cancel();
      if (!held_by_.empty()) co_await caught_up();
    }
    first_frame_.cancel();
    core_.leave(*this);
    dropped_ = true;
    forget_queue();
    wake_waiting();
    core_.peers.erase(self);
  }

  void send(Frame data, bool binary) override {
    if (dropped_ || closing_) return;
    const size_t size = data->size();
    if (!core_.make_room(size, *this)) return;
    queue_.push_back({std::move(data), binary});
    bytes_ += size;
    core_.queued_bytes += size;
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ws_.get_executor(), write_all(std::static_pointer_cast<Connection>(shared_from_this())),
                     asio::detached);
    }
    if (full()) {
      if (core_.handling) core_.handling->wait_for(*this);
      watch_stall();
    }
  }

  void drop() override {
    dropped_ = true;
    forget_queue();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    resume();
    wake_waiting();
  }

  size_t queued_bytes() const override { return bytes_; }

  bool full() const override {
    const Limits& limits = core_.options.limits;
    return !dropped_ && (queue_.size() >= limits.max_queue || bytes_ >= limits.max_queue_bytes);
  }

  void wait_for(Peer& receiver) override { held_by_.push_back(receiver.weak_from_this()); }

  void resume() override {
    if (resume_) resume_->cancel();
  }

  void close_after_flush() override {
    if (closing_ || dropped_) return;
    closing_ = true;
    resume();
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ws_.get_executor(), write_all(std::static_pointer_cast<Connection>(shared_from_this())),
                     asio::detached);
    }
  }

 private:
  struct Outgoing {
    Frame data;
    bool binary = false;
  };

  void forget_queue() {
    core_.queued_bytes -= bytes_;
    bytes_ = 0;
    queue_.clear();
  }

  // Not read while a connection it filled is still full. One on its way out
  // reads on, for the closing handshake.
  asio::awaitable<void> caught_up() {
    while (!dropped_ && !closing_) {
      bool held = false;
      // Each round signs up again: a connection that drained and filled up
      // once more has forgotten who waited for it.
      for (const auto& w : held_by_) {
        if (auto p = w.lock(); p && p->full()) {
          p->add_waiting(weak_from_this());
          held = true;
        }
      }
      if (!held) break;
      timer(resume_).expires_at(asio::steady_timer::time_point::max());
      error_code ignored;
      co_await resume_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    held_by_.clear();
  }

  // A full queue must keep moving: one that sends nothing for the stall time
  // is stuck, and dropped so that its senders are read again.
  void watch_stall() {
    if (stall_watched_) return;
    stall_watched_ = true;
    timer(stall_).expires_after(core_.options.limits.stall_timeout);
    stall_->async_wait([weak = std::weak_ptr<Connection>(std::static_pointer_cast<Connection>(shared_from_this())),
                       seen = written_](const error_code& ec) {
      auto c = weak.lock();
      if (!c) return;
      c->stall_watched_ = false;
      if (ec || !c->full()) return;
      if (c->written_ == seen) return c->drop();
      c->watch_stall();
    });
  }

  // Made when first needed: most connections are never held back.
  asio::steady_timer& timer(std::unique_ptr<asio::steady_timer>& t) {
    if (!t) t = std::make_unique<asio::steady_timer>(ws_.get_executor());
    return *t;
  }

  // `self` keeps the connection alive until the last write is done. The
  // frame being written stays in the queue (and counted) until it is out.
  asio::awaitable<void> write_all(std::shared_ptr<Connection> self) {
    (void)self;
    while (!queue_.empty() && !dropped_) {
      Outgoing next = queue_.front();
      ws_.text(!next.binary);
      error_code ec;
      co_await ws_.async_write(asio::buffer(*next.data), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        drop();
        break;
      }
      if (!dropped_ && !queue_.empty()) {
        bytes_ -= queue_.front().data->size();
        core_.queued_bytes -= queue_.front().data->size();
        queue_.pop_front();
        ++written_;
        if (!waiting.empty() && !full()) wake_waiting();
      }
    }
    if (closing_ && !dropped_) {
      error_code ignored;
      co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ignored));
    }
    writing_ = false;
  }

  RelayServer::Core& core_;
  Ws ws_;
  asio::steady_timer first_frame_;
  // Cancelled to wake `caught_up`.
  std::unique_ptr<asio::steady_timer> resume_;
  std::unique_ptr<asio::steady_timer> stall_;
  std::deque<Outgoing> queue_;
  size_t bytes_ = 0;
  // Frames gone out, so that the stall watch sees whether the queue moves.
  size_t written_ = 0;
  // The connections this one's last frame filled.
  std::vector<std::weak_ptr<Peer>> held_by_;
  bool writing_ = false;
  bool closing_ = false;
  bool dropped_ = false;
  bool stall_watched_ = false;
};

template <class Ws>
void tune(Ws& ws, const Limits& limits) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = limits.handshake_timeout;
  t.idle_timeout = limits.idle_timeout;
  t.keep_alive_pings = true;
  ws.set_option(t);
  ws.read_message_max(limits.max_frame_bytes);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "corvalunde-relay"); }));
}

template <class Stream>
beast::tcp_stream& tcp_of(Stream& s) {
  return beast::get_lowest_layer(s);
}

// The key an address's limits are kept under. An IPv6 user is usually given
// a whole /64, so that prefix counts as one address.
std::string address_key(const asio::ip::address& a) {
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
  }
  return a.to_string();
}

// The player's address behind a proxy: the last entry of X-Forwarded-For,
// the one the proxy itself added. Nothing when there is none to read.
std::optional<asio::ip::address> forwarded_address(const http::request<http::string_body>& req) {
  std::string_view list;
  bool found = false;
  for (const auto& field : req) {
    if (!beast::iequals(field.name_string(), "X-Forwarded-For")) continue;
    list = std::string_view(field.value().data(), field.value().size());
    found = true;
  }
  if (!found) return std::nullopt;
  std::string_view last = list.substr(list.rfind(',') == std::string_view::npos ? 0 : list.rfind(',') + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  error_code ec;
  const auto a = asio::ip::make_address(std::string(last), ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

// The request and the upgrade run under the deadline that `handle` set at accept.
template <class Stream>
asio::awaitable<void> RelayServer::Core::serve_http(Stream& stream, asio::ip::address from, PendingSlot slot) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  error_code ec;
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto req = parser.release();
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (websocket::is_upgrade(req) && (path == "/relay" || path == "/relay/" || path == "/")) {
    if (options.forwarded_for) {
      if (auto forwarded = forwarded_address(req)) from = *forwarded;
      auto counted = hold_pending(address_key(from));
      if (!counted) co_return;
      slot = std::move(*counted);
    }
    tcp_of(stream).expires_never();
    websocket::stream<Stream> ws(std::move(stream));
    tune(ws, options.limits);
    co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto conn = std::make_shared<Connection<websocket::stream<Stream>>>(*this, std::move(ws));
    conn->address = address_key(from);
    conn->pending = std::move(slot);
    peers.insert(conn);
    co_await conn->serve();
    co_return;
  }
  http::response<http::string_body> res{http::status::upgrade_required, req.version()};
  res.set(http::field::content_type, "text/plain");
  res.body() = "This is a corvalunde play relay: connect with a WebSocket to /relay.\n";
  if (path == "/health") {
    res.result(http::status::ok);
    res.body() = "ok\n";
  } else if (options.test_hooks && path.rfind("/__test/", 0) == 0) {
    res = control(req);
  } else if (websocket::is_upgrade(req)) {
    res.result(http::status::not_found);
    res.body() = "Not found.\n";
  }
  res.set(http::field::server, "corvalunde-relay");
  res.keep_alive(false);
  res.prepare_payload();
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  tcp_of(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> RelayServer::Core::handle(tcp::socket socket, asio::ip::address from, PendingSlot slot) {
  // Counted from accept until the connection is gone, whatever stage it reached.
  struct Counted {
    size_t& open;
    ~Counted() { --open; }
  } counted{open_connections};
  error_code ec;
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(options.limits.handshake_timeout);
  if (!tls) {
    co_await serve_http(stream, from, std::move(slot));
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *tls);
  co_await secure.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  co_await serve_http(secure, from, std::move(slot));
}

void RelayServer::Core::refuse_waiting() {
  if (spare_descriptor < 0) return;
  ::close(spare_descriptor);
  // The freed descriptor takes each waiting connection in turn, only to close it.
  for (int fd; (fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(fd);
  spare_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

asio::awaitable<void> RelayServer::Core::accept_loop() {
  asio::steady_timer pause(ioc);
  while (acceptor.is_open()) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      // The connection stays waiting and accept would fail at once again:
      // turn away who waits now rather than leave them hanging, then let the
      // shortage pass (handshakes time out) before the next try.
      if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system)
        refuse_waiting();
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (ec) continue;
    if (open_connections >= options.limits.max_connections) continue;  // the socket closes here
    const auto from = socket.remote_endpoint(ec).address();
    if (ec) continue;
    // Behind a proxy every connection comes from it; the player's address is
    // counted once the request names it.
    PendingSlot slot;
    if (!options.forwarded_for) {
      auto counted = hold_pending(address_key(from));
      if (!counted) continue;
      slot = std::move(*counted);
    }
    ++open_connections;
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(ioc, handle(std::move(socket), from, std::move(slot)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        std::cerr << "corvalunde-relay: connection failed: " << x.what() << "\n";
      }
    });
  }
}

RelayServer::RelayServer(ServerOptions options) : core_(std::make_shared<Core>(std::move(options))) {
  Core& c = *core_;
  if (!c.options.tls_cert.empty() || !c.options.tls_key.empty()) {
    if (c.options.tls_cert.empty() || c.options.tls_key.empty())
      throw std::runtime_error("TLS needs both a certificate (--tls-cert) and its key (--tls-key)");
    c.tls.emplace(ssl::context::tls_server);
    c.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    c.tls->use_certificate_chain_file(c.options.tls_cert);
    c.tls->use_private_key_file(c.options.tls_key, ssl::context::pem);
    if (c.options.test_hooks) {
      SSL_CTX* ctx = c.tls->native_handle();
      SSL_CTX_set_tlsext_servername_arg(ctx, &c);
      SSL_CTX_set_tlsext_servername_callback(ctx, +[](SSL* ssl, int*, void* arg) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        static_cast<Core*>(arg)->server_names.push_back(name ? name : "");
        return SSL_TLSEXT_ERR_OK;
      });
    }
  }
  error_code ec;
  const auto address = asio::ip::make_address(c.options.address, ec);
  if (ec) throw std::runtime_error("not an IP address: " + c.options.address);
  const tcp::endpoint at(address, c.options.port);
  c.acceptor.open(at.protocol());
  c.acceptor.set_option(tcp::acceptor::reuse_address(true));
  c.acceptor.bind(at, ec);
  if (ec) throw std::runtime_error("cannot listen on " + c.options.address + ":" + std::to_string(c.options.port) + ": " + ec.message());
  c.acceptor.listen(asio::socket_base::max_listen_connections);
  // The refusal after a failed accept takes connections straight from it.
  c.acceptor.native_non_blocking(true);
  asio::co_spawn(c.ioc, c.accept_loop(), asio::detached);
}

RelayServer::~RelayServer() { stop(); }

uint16_t RelayServer::port() const { return core_->acceptor.local_endpoint().port(); }
bool RelayServer::tls() const { return core_->tls.has_value(); }

void RelayServer::run(bool handle_signals) {
  std::optional<asio::signal_set> signals;
  if (handle_signals) {
    signals.emplace(core_->ioc, SIGINT, SIGTERM);
    signals->async_wait([this](const error_code& ec, int) {
      if (!ec) core_->ioc.stop();
    });
  }
  core_->ioc.run();
}

void RelayServer::start() {
  core_->thread = std::thread([core = core_] { core->ioc.run(); });
}

void RelayServer::stop() {
  Core& c = *core_;
  if (c.ioc.stopped()) return;
  asio::post(c.ioc, [&c] {
    error_code ignored;
    c.acceptor.close(ignored);
    for (const auto& p : std::vector<std::shared_ptr<Peer>>(c.peers.begin(), c.peers.end())) p->drop();
    c.rooms.clear();
    c.ioc.stop();
  });
  if (c.thread.joinable()) {
    if (c.thread.get_id() == std::this_thread::get_id()) {
      c.thread.detach();
    } else {
      c.thread.join();
    }
  }
}

size_t RelayServer::room_count() {
  return core_->on_thread([this] { return core_->rooms.size(); });
}
size_t RelayServer::connection_count() {
  return core_->on_thread([this] { return core_->peers.size(); });
}

void RelayServer::answer_next(std::vector<HookAnswer> answers) {
  core_->on_thread([this, &answers] {
    if (!core_->options.test_hooks) return;
    core_->next_answers.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
  });
}

void RelayServer::refuse_token(std::string token) {
  core_->on_thread([this, &token] {
    if (core_->options.test_hooks) core_->refused_token = std::move(token);
  });
}

bool RelayServer::drop(const std::string& code, uint8_t seat) {
  return core_->on_thread([&] {
    auto p = core_->options.test_hooks ? core_->seated(code, seat) : nullptr;
    if (p) p->drop();
    return p != nullptr;
  });
}

bool RelayServer::send_raw(const std::string& code, uint8_t seat, std::string data, bool binary) {
  return core_->on_thread([&] {
    auto p = core_->options.test_hooks ? core_->seated(code, seat) : nullptr;
    if (p) p->send(std::make_shared<const std::string>(std::move(data)), binary);
    return p != nullptr;
  });
}

std::vector<SeenFrame> RelayServer::first_frames() {
  return core_->on_thread([this] { return core_->seen; });
}

std::vector<std::string> RelayServer::server_names() {
  return core_->on_thread([this] { return core_->server_names; });
}

}  // namespace cv::relay
