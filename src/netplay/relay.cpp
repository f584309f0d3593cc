#include "netplay/relay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "base/text/case.h"
#include "net/websocket_client.h"
#include "netplay/clamp.h"
#include "netplay/peer.h"
#include "netplay/relay_frames.h"
#include "services/cards/card_lookups.h"
#include "services/settings/settings_store.h"

namespace cv::netplay {

namespace asio = boost::asio;

namespace {

// This side's own seat and the table's size fit a table of four; seats the
// relay names later are kept whatever their number.
constexpr uint8_t kMaxSeat = 3;

// The one answer of a session's first connection to the start that waits
// for it. The supervisor answers at most once; an answer after the start
// gave up goes nowhere.
class StartReply {
 public:
  struct Answer {
    bool ok = false;
    std::string text;
  };

  void answer(bool ok, std::string text) {
    std::lock_guard lock(mu_);
    if (answered_) return;
    answered_ = true;
    answer_ = Answer{ok, std::move(text)};
    cv_.notify_all();
  }
  // Not answered yet: the supervisor still holds the sending end.
  bool open() const {
    std::lock_guard lock(mu_);
    return !answered_;
  }
  // The supervisor ended without an answer.
  void sender_gone() {
    std::lock_guard lock(mu_);
    answered_ = true;
    cv_.notify_all();
  }
  // The answer, or nullopt when none came in time (or none will come).
  std::optional<Answer> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [this] { return answered_; });
    return answer_;
  }
  // The start is done with the session record: the link is stored, or will
  // never be.
  void settle() {
    std::lock_guard lock(mu_);
    settled_ = true;
    cv_.notify_all();
  }
  void wait_settled(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [this] { return settled_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  bool answered_ = false;
  bool settled_ = false;
};

// How one connection ended, as the supervisor sees it.
enum class RelayEnd {
  Failed,    // not into the room (or a rejoin refused); the attempt counts
  Lost,      // a connection that was in the room broke
  Reported,  // the first connection failed and the start has been told
  Closed,    // the link was closed, or the session moved on
  HostLeft,  // two-player guest: the host left and that is logged
};

struct SupervisorInputs {
  NetEventSink sink;
  NetplayState state;
  uint64_t generation = 0;
  std::string url;
  std::optional<std::string> code;
  std::string player;
  std::optional<NetDeck> deck;
  bool table = false;
  std::shared_ptr<RelayQueue> queue;
  std::shared_ptr<StartReply> reply;
  // Which link the session's messages come through. Only compared, never
  // used: holding the link would keep the queue from ever ending.
  const NetLink* link = nullptr;
  RelayOptions options;
};

// Sends one text message; false when the connection failed.
asio::awaitable<bool> delivered(net::WebSocketClient& ws, const std::string& text) {
  try {
    co_await ws.write_text(text);
  } catch (const net::WsError&) {
    co_return false;
  }
  co_return true;
}

std::string message_object(std::string_view message) {
  json::Writer w;
  w.begin_object().key("message").string(message).end_object();
  return w.take();
}

// The relay task of one session, on a thread of its own running an Asio
// context: connection after connection until the session ends.
class RelaySupervisor : public SessionWorker, public std::enable_shared_from_this<RelaySupervisor> {
 public:
  explicit RelaySupervisor(SupervisorInputs in) : in_(std::move(in)) {}
  ~RelaySupervisor() override {
    // The last owner may be the supervisor's own thread.
    if (thread_.joinable()) thread_.detach();
  }

  void start(uint64_t generation) {
    in_.generation = generation;
    in_.queue->set_notify([this] { asio::post(ioc_, [this] { wake(); }); });
    thread_ = std::thread([self = shared_from_this()] {
      run_session_thread([&] {
        asio::co_spawn(self->ioc_, self->supervise(), [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
        self->ioc_.run();
      });
      self->finish();
    });
    started_ = true;
  }

  // Cuts short whatever the task waits for; frames already queued (the
  // peer's Bye) may still leave within the grace time. Returns once the
  // connection is gone.
  void stop() noexcept override {
    if (!started_) return;
    asio::post(ioc_, [this] { request_stop(); });
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock lock(done_mu_);
    done_cv_.wait_for(lock, in_.options.stop_grace + std::chrono::seconds(3), [this] { return done_; });
  }

 private:
  enum class Phase { Connecting, InRoom };

  // --- the session record ---------------------------------------------------------

  // Runs `change` under the lock while the session is still this one.
  template <class F>
  bool if_current(F&& change) {
    auto lock = try_lock_session(in_.state);
    if (!lock || (**lock).generation != in_.generation) return false;
    change(**lock);
    return true;
  }
  bool current() {
    return if_current([](NetSession&) {});
  }
  void publish() { publish_status(in_.sink, in_.state); }

  // --- waits (all on the supervisor's thread) -----------------------------------------

  void wake() {
    woken_ = true;
    wake_timer_.cancel();
  }
  asio::awaitable<void> wait_wake() {
    if (!woken_) {
      wake_timer_.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      co_await wake_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    woken_ = false;
  }
  // False when the wait was cut short by a stop.
  asio::awaitable<bool> pause(std::chrono::milliseconds d) {
    if (stopping_) co_return false;
    pause_timer_.expires_after(d);
    boost::system::error_code ec;
    co_await pause_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && !stopping_;
  }
  // When the limit passes, the connection is dropped and whatever it
  // waits for fails.
  void arm_deadline(std::chrono::milliseconds limit) {
    const uint64_t mine = ++deadline_armed_;
    deadline_fired_ = false;
    deadline_.expires_after(limit);
    deadline_.async_wait([this, mine](const boost::system::error_code& ec) {
      if (ec || mine != deadline_armed_) return;
      deadline_fired_ = true;
      if (ws_) ws_->abort();
      wake();
    });
  }
  void disarm_deadline() {
    ++deadline_armed_;
    deadline_.cancel();
  }

  void request_stop() {
    stopping_ = true;
    pause_timer_.cancel();
    if (phase_ == Phase::InRoom) {
      arm_deadline(in_.options.stop_grace);
    } else if (ws_) {
      ws_->abort();
    }
    wake();
  }

  void finish() {
    in_.queue->receiver_gone();
    in_.reply->sender_gone();
    if (ws_) {
      ws_->abort();
      ws_.reset();
    }
    std::lock_guard lock(done_mu_);
    done_ = true;
    done_cv_.notify_all();
  }

  // --- the supervisor -----------------------------------------------------------------

  asio::awaitable<void> supervise() {
    const RelayOptions& o = in_.options;
    uint32_t attempts = 0;
    bool final_logged = false;
    while (true) {
      RelayEnd end = co_await connection();
      if (end == RelayEnd::Reported) co_return;
      if (end == RelayEnd::Lost) {
        attempts = 0;
        end = RelayEnd::Failed;
      }
      if (end == RelayEnd::HostLeft) final_logged = true;
      if (end != RelayEnd::Failed) break;

      bool guest = false;
      if (auto lock = try_lock_session(in_.state)) guest = (**lock).role == NetRole::Guest;
      if (guest && attempts < o.max_attempts) {
        auto lock = try_lock_session(in_.state);
        if (!lock) break;
        if ((**lock).generation != in_.generation) co_return;
        NetSession& s = **lock;
        s.status = NetStatus::Connecting;
        s.peer_name.reset();
        s.peer_deck.reset();
        push_log_line(s, "Connection lost. Reconnecting… (attempt " + std::to_string(attempts + 1) + " of " +
                             std::to_string(o.max_attempts) + ")");
        lock.reset();
        publish();
        const auto& steps = o.backoff;
        co_await pause(steps.empty() ? std::chrono::milliseconds(0) : steps[std::min<size_t>(attempts, steps.size() - 1)]);
        ++attempts;
        if (!current()) co_return;
        continue;
      }
      if_current([&](NetSession& s) {
        push_log_line(s, guest ? "Could not get back to the room after " + std::to_string(o.max_attempts) +
                                     " tries. The code stays valid for a few more minutes — try joining again."
                               : "Lost the connection to the relay. The room is closed — open a new one to keep "
                                 "playing.");
      });
      final_logged = true;
      break;
    }
    std::shared_ptr<NetLink> dropped;
    if_current([&](NetSession& s) {
      s.status = NetStatus::Disconnected;
      dropped = std::move(s.link);
      s.link.reset();
      if (!final_logged) push_log_line(s, "Disconnected from the relay.");
    });
    dropped.reset();
    publish();
  }

  // --- one connection -----------------------------------------------------------------

  asio::awaitable<RelayEnd> connection() {
    const RelayOptions& o = in_.options;
    const bool rejoin = !in_.reply->open();
    net::WsClientOptions wo;
    wo.open_timeout = o.connect_timeout;
    wo.ca_file = o.ca_file;
    // The relay adds a seat number to what a player sent.
    wo.max_message_bytes = o.max_frame_bytes + 4096;
    auto ws = std::make_shared<net::WebSocketClient>(ioc_.get_executor(), wo);
    ws_ = ws;
    phase_ = Phase::Connecting;
    if (stopping_) ws->abort();

    // A failure before the room: the waiting start hears it on the first connection.
    auto failed = [&](std::string text) {
      if (!in_.reply->open()) return RelayEnd::Failed;
      in_.reply->answer(false, std::move(text));
      return RelayEnd::Reported;
    };

    std::optional<std::string> open_error;
    try {
      co_await ws->open(in_.url);
    } catch (const net::WsError& e) {
      open_error = e.timed_out() ? "timed out reaching the relay" : "could not reach the relay: " + std::string(e.what());
    }
    if (open_error) co_return failed(*open_error);

    // The token goes to the built-in relay only, and is read afresh each time.
    std::string token;
    {
      auto lock = try_lock_session(in_.state);
      if (!lock) {
        ws->abort();
        co_return in_.reply->open() ? failed(AppError::state_locked().display()) : RelayEnd::Closed;
      }
      if (in_.url == o.default_url) token = (**lock).access_token;
    }

    const uint32_t v = in_.table ? 2 : 1;
    const std::string first = in_.code ? relay_frame_json(client::Join{v, token, *in_.code})
                                       : relay_frame_json(client::Host{v, token});
    if (!co_await delivered(*ws, first)) {
      ws->abort();
      co_return failed("failed to send to the relay");
    }

    auto end = co_await verdict(*ws, rejoin, token);
    if (end) {
      ws->abort();
      co_return *end;
    }

    if (!rejoin) {
      // Messages of the room go through the link, which the start stores now.
      in_.reply->wait_settled(std::chrono::seconds(5));
    } else {
      bool back = if_current([](NetSession& s) {
        s.status = NetStatus::Connected;
        push_log_line(s, "Reconnected.");
      });
      if (!back) {
        ws->abort();
        co_return RelayEnd::Closed;
      }
      publish();
      const std::string hello = relay_frame_json(
          client::Data{write_net_message(sanitize_net_message(msg::Hello{kNetProtocolVersion, in_.player, in_.deck})), {}});
      if (!co_await delivered(*ws, hello)) {
        ws->abort();
        co_return RelayEnd::Lost;
      }
    }
    phase_ = Phase::InRoom;
    if (stopping_) arm_deadline(o.stop_grace);
    co_return co_await in_room(ws);  // `ws` outlives the call
  }

  // Waits for the relay to accept the first frame. nullopt: in the room.
  // The first connection waits as long as the start does, which then fails
  // with its own text; a rejoin that gets no answer counts as a failed attempt.
  asio::awaitable<std::optional<RelayEnd>> verdict(net::WebSocketClient& ws, bool rejoin, const std::string& token) {
    auto failed = [&](std::string text) {
      if (!in_.reply->open()) return RelayEnd::Failed;
      in_.reply->answer(false, std::move(text));
      return RelayEnd::Reported;
    };
    if (rejoin) arm_deadline(in_.options.verdict_timeout);
    while (true) {
      std::optional<net::WsMessage> m;
      std::optional<std::string> read_error;
      try {
        m = co_await ws.read();
      } catch (const net::WsError& e) {
        read_error = e.what();
      }
      if (deadline_fired_) co_return RelayEnd::Failed;
      if (read_error) {
        disarm_deadline();
        co_return failed("relay connection failed: " + *read_error);
      }
      if (!m) {
        disarm_deadline();
        co_return failed("the relay closed the connection");
      }
      auto frame = parse_server_frame(m->text, m->data);
      if (!frame) continue;
      if (auto* h = std::get_if<server::Hosting>(&*frame)) {
        disarm_deadline();
        apply_seat_info(in_.state, in_.generation, h->seat, h->seats, std::nullopt);
        in_.reply->answer(true, h->code);
        co_return std::nullopt;
      }
      if (auto* j = std::get_if<server::Joined>(&*frame)) {
        disarm_deadline();
        apply_seat_info(in_.state, in_.generation, j->seat, j->seats, j->peers);
        in_.reply->answer(true, "");
        co_return std::nullopt;
      }
      if (auto* e = std::get_if<server::Error>(&*frame)) {
        disarm_deadline();
        const std::string message = truncate_chars(e->message, kRelayTextChars);
        const bool refused = e->code == "unauthorized" && !token.empty();
        if (!rejoin) {
          if (refused) in_.sink.emit_event(kAuthRefusedEvent, message_object(message));
          co_return failed(refused ? "Your sign-in expired. It is being refreshed — try again." : message);
        }
        if (refused) co_await wait_for_new_token(message, token);
        co_return RelayEnd::Failed;
      }
    }
  }

  // The relay refused the token on a rejoin: ask the interface for a fresh
  // one and give it up to the poll rounds to arrive.
  asio::awaitable<void> wait_for_new_token(const std::string& message, const std::string& sent) {
    in_.sink.emit_event(kAuthRefusedEvent, message_object(message));
    if (if_current([](NetSession& s) { push_log_line(s, "Your sign-in expired — refreshing it and trying again."); }))
      publish();
    for (uint32_t round = 0; round < in_.options.token_poll_rounds; ++round) {
      if (!co_await pause(in_.options.token_poll_interval)) break;
      std::string now;
      if (auto lock = try_lock_session(in_.state)) now = (**lock).access_token;
      if (now != sent) break;
    }
  }

  // --- in the room --------------------------------------------------------------------

  asio::awaitable<RelayEnd> in_room(const std::shared_ptr<net::WebSocketClient>& ws) {
    // One read is always under way; its result waits here for the loop.
    struct Incoming {
      bool ready = false;
      bool failed = false;
      std::optional<net::WsMessage> message;
    };
    auto incoming = std::make_shared<Incoming>();
    auto start_read = [this, ws, incoming] {
      asio::co_spawn(ioc_, ws->read(),
                     [this, ws, incoming](std::exception_ptr e, std::optional<net::WsMessage> m) {
                       incoming->ready = true;
                       incoming->failed = e != nullptr;
                       incoming->message = std::move(m);
                       wake();
                     });
    };
    start_read();
    while (true) {
      std::optional<RelayEnd> end;
      if (incoming->ready) {
        Incoming got = std::move(*incoming);
        *incoming = Incoming{};
        if (got.failed || !got.message) {
          end = RelayEnd::Lost;
        } else {
          if (auto frame = parse_server_frame(got.message->text, got.message->data)) end = on_frame(*frame);
          if (!end) start_read();
        }
      } else if (auto item = in_.queue->pop()) {
        if (item->kind == RelayCommand::Kind::Send) {
          if (!co_await delivered(*ws, item->frame)) end = RelayEnd::Lost;
        } else {
          end = co_await leave(*ws);
        }
      } else if (in_.queue->ended()) {
        end = co_await leave(*ws);
      } else {
        co_await wait_wake();
      }
      if (!end && !current()) end = co_await drain(*ws);
      if (end) {
        ws->abort();
        co_return *end;
      }
    }
  }

  // The session moved on. Whatever it queued on its way out (the peer's
  // Bye comes right after the generation moved, then the Close) still
  // leaves, within the grace time; what the relay sends is no longer read.
  asio::awaitable<RelayEnd> drain(net::WebSocketClient& ws) {
    arm_deadline(in_.options.stop_grace);
    while (!deadline_fired_) {
      if (auto item = in_.queue->pop()) {
        if (item->kind == RelayCommand::Kind::Close) break;
        if (!co_await delivered(ws, item->frame)) co_return RelayEnd::Closed;
      } else if (in_.queue->ended()) {
        break;
      } else {
        co_await wait_wake();
      }
    }
    if (deadline_fired_) co_return RelayEnd::Closed;
    co_return co_await leave(ws);
  }

  asio::awaitable<RelayEnd> leave(net::WebSocketClient& ws) {
    const std::string bye = relay_frame_json(client::Bye{});
    co_await delivered(ws, bye);  // the connection ends in any case
    co_await ws.close();
    co_return RelayEnd::Closed;
  }

  std::optional<RelayEnd> on_frame(const ServerFrame& frame) {
    if (auto* f = std::get_if<server::PeerJoined>(&frame)) {
      if_current([&](NetSession& s) {
        if (f->seat) s.seats.insert_or_assign(*f->seat, SeatInfo{*f->seat, {}, {}, {}});
        s.status = NetStatus::Connected;
        push_log_line(s, "Opponent joined the room.");
      });
      publish();
    } else if (auto* f = std::get_if<server::PeerLeft>(&frame)) {
      std::shared_ptr<NetLink> dropped;
      bool host_left = false;
      if_current([&](NetSession& s) {
        if (f->seat) s.seats.erase(*f->seat);
        if (s.seat) {
          if (f->seat) push_log_line(s, "Seat " + std::to_string(*f->seat + 1) + " left the table.");
        } else if (s.role == NetRole::Host) {
          s.status = NetStatus::Listening;
          s.peer_name.reset();
          s.peer_deck.reset();
          push_log_line(s, "Opponent disconnected. The room is still open — they can rejoin with the same code.");
        } else {
          s.status = NetStatus::Disconnected;
          dropped = std::move(s.link);
          s.link.reset();
          push_log_line(s, "The host left and closed the room.");
          host_left = true;
        }
      });
      dropped.reset();
      publish();
      if (host_left) return RelayEnd::HostLeft;
    } else if (auto* f = std::get_if<server::Data>(&frame)) {
      ReadOutcome in = read_net_message(f->payload);
      if (!in.message) return std::nullopt;
      if (f->from) if_current([&](NetSession& s) { s.seats.try_emplace(*f->from, SeatInfo{*f->from, {}, {}, {}}); });
      handle_net_message(in_.sink, in_.state, sanitize_net_message(std::move(*in.message)), in_.generation, f->from,
                         in_.link);
    } else if (auto* f = std::get_if<server::Error>(&frame)) {
      if_current([&](NetSession& s) { push_log_line(s, "Relay error: " + truncate_chars(f->message, kRelayTextChars)); });
      publish();
    }
    return std::nullopt;
  }

  SupervisorInputs in_;
  asio::io_context ioc_{1};
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;

  // Only touched on the supervisor's thread.
  std::shared_ptr<net::WebSocketClient> ws_;
  Phase phase_ = Phase::Connecting;
  bool stopping_ = false;
  bool woken_ = false;
  asio::steady_timer wake_timer_{ioc_};
  asio::steady_timer pause_timer_{ioc_};
  asio::steady_timer deadline_{ioc_};
  uint64_t deadline_armed_ = 0;
  bool deadline_fired_ = false;
};

}  // namespace

// --- the queue and the link ---------------------------------------------------------

void RelayQueue::push(std::string frame) {
  std::lock_guard lock(mu_);
  if (receiver_gone_) throw AppError::invalid_input("relay connection is closed");
  if (items_.size() >= max_items_ || bytes_ + frame.size() > max_bytes_)
    throw AppError::invalid_input("too many messages are waiting for the relay — try again once the connection is back");
  bytes_ += frame.size();
  items_.push_back({RelayCommand::Kind::Send, std::move(frame)});
  notify_locked();
}

void RelayQueue::push_close() noexcept {
  std::lock_guard lock(mu_);
  if (receiver_gone_) return;
  try {
    items_.push_back({RelayCommand::Kind::Close, {}});
  } catch (...) {
    senders_gone_ = true;
  }
  notify_locked();
}

void RelayQueue::senders_gone() noexcept {
  std::lock_guard lock(mu_);
  senders_gone_ = true;
  notify_locked();
}

std::optional<RelayCommand> RelayQueue::pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  RelayCommand item = std::move(items_.front());
  items_.pop_front();
  bytes_ -= item.frame.size();
  return item;
}

bool RelayQueue::ended() const {
  std::lock_guard lock(mu_);
  return items_.empty() && senders_gone_;
}

void RelayQueue::receiver_gone() noexcept {
  std::lock_guard lock(mu_);
  receiver_gone_ = true;
  items_.clear();
  bytes_ = 0;
  notify_ = nullptr;
}

void RelayQueue::set_notify(std::function<void()> notify) {
  std::lock_guard lock(mu_);
  notify_ = std::move(notify);
}

void RelayQueue::notify_locked() noexcept {
  if (!notify_ || receiver_gone_) return;
  try {
    notify_();
  } catch (...) {
    // The receiver looks at the queue after every event anyway.
  }
}

void RelayLink::send_to(const NetMessage& m, std::optional<uint8_t> seat) {
  std::string frame = relay_frame_json(client::Data{write_net_message(m), seat});
  if (frame.size() > max_frame_bytes_)
    throw AppError::invalid_input("send failed: the message is longer than " + std::to_string(max_frame_bytes_) +
                                  " bytes");
  queue_->push(std::move(frame));
}

// --- starting -----------------------------------------------------------------------

std::string read_relay_url(AppState& app, const NetplayState& net) {
  std::optional<std::string> value;
  {
    auto conn = app.db.lock();
    value = settings::get_setting(*conn, "relay_url");
  }
  if (value) {
    std::string trimmed = cards::trim_unicode_space(*value);
    if (!trimmed.empty()) return trimmed;
  }
  return net.relay().default_url;
}

void apply_seat_info(const NetplayState& state, uint64_t generation, std::optional<uint8_t> seat,
                     std::optional<uint8_t> seats, const std::optional<std::vector<uint8_t>>& peers) {
  auto lock = try_lock_session(state);
  if (!lock || (**lock).generation != generation) return;
  NetSession& s = **lock;
  s.seat = seat && *seat <= kMaxSeat ? seat : std::nullopt;
  s.table_seats = seats ? std::optional<uint8_t>(std::min<uint8_t>(*seats, kMaxSeat + 1)) : std::nullopt;
  if (!peers) return;
  for (uint8_t p : *peers) {
    if (p > kMaxSeat) continue;
    s.seats.try_emplace(p, SeatInfo{p, {}, {}, {}});
  }
}

HostedRoom start_relay_session(const NetEventSink& sink, const NetplayState& state, std::string_view url_text,
                               std::optional<std::string> code, std::string player, std::optional<NetDeck> deck,
                               bool table) {
  const std::string url = cards::trim_unicode_space(url_text);
  if (url.rfind("ws://", 0) != 0 && url.rfind("wss://", 0) != 0)
    throw AppError::invalid_input(
        "the relay address must start with ws:// or wss:// — set it in Settings → Remote play");
  stop_session(state);

  const RelayOptions& o = state.relay();
  auto queue = std::make_shared<RelayQueue>(o.max_queued_messages, o.max_queued_bytes);
  auto link = std::make_shared<RelayLink>(queue, o.max_frame_bytes);
  auto reply = std::make_shared<StartReply>();
  // However the start ends, the supervisor must not wait for it any longer.
  struct Settle {
    StartReply& reply;
    ~Settle() { reply.settle(); }
  } settle{*reply};
  auto supervisor = std::make_shared<RelaySupervisor>(
      SupervisorInputs{sink, state, 0, url, code, player, deck, table, queue, reply, link.get(), o});

  uint64_t generation = 0;
  {
    auto s = lock_session(state);
    generation = ++s->generation;
    s->role = code ? NetRole::Guest : NetRole::Host;
    s->status = NetStatus::Connecting;
    s->player = player;
    s->local_deck = deck;
    s->peer_name.reset();
    s->peer_deck.reset();
    s->room_code = code;
    s->seat.reset();
    s->table_seats.reset();
    s->seats.clear();
    s->address = url;
    s->worker = supervisor;
    push_log_line(*s, code ? "Connecting to room " + *code + "…" : "Opening an internet room…");
  }
  publish_status(sink, state);
  supervisor->start(generation);

  const auto answer = reply->wait(o.start_timeout);
  if (!answer || !answer->ok) {
    const AppError error = answer ? AppError::other(answer->text)
                                  : AppError::invalid_input(
                                        "couldn't reach the relay in time — the other player's network may be "
                                        "blocking it");
    std::shared_ptr<NetLink> dropped;
    if (auto s = try_lock_session(state); s && (**s).generation == generation) {
      (**s).status = NetStatus::Disconnected;
      dropped = std::move((**s).link);
      (**s).link.reset();
      push_log_line(**s, "Could not connect: " + error.display());
    }
    publish_status(sink, state);
    throw error;
  }

  bool superseded = false;
  {
    auto s = lock_session(state);
    if (s->generation != generation) {
      superseded = true;
    } else {
      s->link = link;
      if (code) {
        s->status = NetStatus::Connected;
      } else {
        s->room_code = answer->text;
        s->status = NetStatus::Listening;
        push_log_line(*s, "Internet room open — share code " + answer->text);
      }
    }
  }
  if (superseded) throw AppError::invalid_input("connection superseded");
  reply->settle();
  if (code) {
    try {
      send_net_message(state, msg::Hello{kNetProtocolVersion, std::move(player), std::move(deck)});
    } catch (const AppError&) {
      // Best effort: without it the host never answers, and the session stays as it is.
    }
  }
  publish_status(sink, state);
  return {answer->text, url};
}

void join_relay_session(const NetEventSink& sink, const NetplayState& state, std::string_view url,
                        std::string_view code, std::string player, std::optional<NetDeck> deck, bool table) {
  start_relay_session(sink, state, url, text::unicode_upper(cards::trim_unicode_space(code)), std::move(player),
                      std::move(deck), table);
}

}  // namespace cv::netplay
