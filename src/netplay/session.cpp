/*
 * Implements the netplay session helpers: transport options read from the environment, an event
 * gate that shutdown can close, locking of the shared record, the status snapshot in JSON, a
 * bounded chat log and session teardown. Commands lock through lock_session and threads through
 * try_lock_session. publish_status serializes and emits while holding the lock. send_net_message
 * and stop_session copy or take the link out under the lock and use it only after releasing it, so
 * neither sends on the network while the record is held.
 */
#include "netplay/session.h"

#include <cstdlib>
#include <iostream>

#include "netplay/clamp.h"

namespace cv::netplay {

std::string_view role_name(NetRole r) noexcept { return r == NetRole::Host ? "host" : "guest"; }

std::string_view status_name(NetStatus s) noexcept {
  switch (s) {
    case NetStatus::Idle: return "idle";
    case NetStatus::Listening: return "listening";
    case NetStatus::Connecting: return "connecting";
    case NetStatus::Connected: return "connected";
    case NetStatus::Disconnected: return "disconnected";
  }
  // Reached only by a value outside the enumerators, which is then reported as idle.
  return "idle";
}

LanOptions lan_options_from_env() {
  LanOptions o;
  auto set = [](const char* name, std::string& field) {
    const char* v = std::getenv(name);
    // An unset or empty variable leaves the default in place.
    if (v && *v) field = v;
  };
  set("CORVALUNDE_LAN_LISTEN_ADDRESS", o.listen_address);
  set("CORVALUNDE_LAN_PROBE_ADDRESS", o.probe_target);
  return o;
}

RelayOptions relay_options_from_env() {
  RelayOptions o;
  const char* v = std::getenv("CORVALUNDE_RELAY_URL");
  if (!v || !*v) return o;
  // Trailing slashes are trimmed so that a base ending in '/' does not become '//relay'.
  std::string base(v);
  while (!base.empty() && (base.back() == '/' || base.back() == ' ')) base.pop_back();
  while (!base.empty() && base.front() == ' ') base.erase(0, 1);
  // rfind from position 0 is a prefix test, and any other scheme keeps the built-in default_url.
  if (base.rfind("ws://", 0) == 0 || base.rfind("wss://", 0) == 0) {
    o.default_url = base + "/relay";
  } else if (!base.empty()) {
    std::cerr << "[corvalunde] ignoring CORVALUNDE_RELAY_URL: not a ws:// or wss:// address\n";
  }
  return o;
}

void EventGate::bind(EventSink* target) {
  std::lock_guard lock(mu_);
  // Once closed, a later bind is ignored, so a command that arrives during shutdown cannot
  // reattach a sink.
  if (!closed_) target_ = target;
}

void EventGate::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  target_ = nullptr;
}

void EventGate::emit(std::string_view event, const std::string& payload_json) {
  // The mutex is held across the target's emit, so close cannot return while a delivery is still
  // running, and threads reach the sink one at a time.
  std::lock_guard lock(mu_);
  if (!target_) return;
  try {
    target_->emit(event, payload_json);
  } catch (...) {
    // A failed emit is ignored.
  }
}

NetplayState::NetplayState() : shared_(std::make_shared<Shared>()) {}

NetEventSink NetplayState::sink(EventSink* target) const {
  // Every sink shares the one gate, so each call redirects all existing NetEventSinks of this
  // state to the newest target.
  shared_->gate->bind(target);
  return NetEventSink(shared_->gate);
}

void NetplayState::shutdown() noexcept {
  try {
    // stop_session can throw StateLocked; it is swallowed so that the gate is still closed.
    stop_session(*this);
  } catch (...) {
  }
  shared_->gate->close();
}

SessionLock lock_session(const NetplayState& state) { return state.session().lock(); }

std::optional<SessionLock> try_lock_session(const NetplayState& state) {
  // The lock is taken even when the record is poisoned, and it is released on the nullopt path.
  SessionLock lock(state.session());
  if (state.session().poisoned()) return std::nullopt;
  return lock;
}

namespace {

template <class T>
void optional_string(json::Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

void optional_integer(json::Writer& w, std::string_view key, const std::optional<uint8_t>& v) {
  w.key(key);
  if (v) {
    w.uinteger(*v);
  } else {
    w.null();
  }
}

void optional_board(json::Writer& w, std::string_view key, const std::optional<PublicBoard>& b) {
  w.key(key);
  if (b) {
    write_public_board(w, *b);
  } else {
    w.null();
  }
}

void trim_log(std::vector<ChatLine>& log) {
  // Keeps the newest kMaxLogLines lines. With 501 lines, only the first one is erased.
  if (log.size() > kMaxLogLines) log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kMaxLogLines));
}

}  // namespace

std::string status_json(const NetSession& s) {
  json::Writer w;
  w.begin_object();
  w.key("role");
  if (s.role) {
    w.string(role_name(*s.role));
  } else {
    w.null();
  }
  // A session that never set a status is reported as idle.
  w.key("status").string(status_name(s.status.value_or(NetStatus::Idle)));
  optional_string(w, "room_code", s.room_code);
  optional_string(w, "address", s.address);
  w.key("player").string(s.player);
  optional_string(w, "peer_name", s.peer_name);
  optional_string(w, "peer_deck_name", s.peer_deck ? std::optional(s.peer_deck->name) : std::nullopt);
  optional_string(w, "local_deck_name", s.local_deck ? std::optional(s.local_deck->name) : std::nullopt);
  optional_string(w, "transport", s.link ? std::optional(std::string(s.link->name())) : std::nullopt);
  w.key("log").begin_array();
  for (const auto& line : s.log) {
    w.begin_object();
    w.key("from").string(line.from);
    w.key("text").string(line.text);
    w.key("system").boolean(line.system);
    w.end_object();
  }
  w.end_array();
  optional_board(w, "peer_board", s.peer_board);
  optional_integer(w, "seat", s.seat);
  optional_integer(w, "table_seats", s.table_seats);
  w.key("seats").begin_array();
  // The map is ordered by key, so seats appear in ascending seat order.
  for (const auto& [number, info] : s.seats) {
    w.begin_object();
    w.key("seat").uinteger(info.seat);
    optional_string(w, "name", info.name);
    optional_string(w, "deck_name", info.deck_name);
    optional_board(w, "board", info.board);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

void publish_status(const NetEventSink& sink, const NetplayState& state) {
  auto lock = try_lock_session(state);
  if (!lock) return;
  sink.emit_status(status_json(**lock));
}

void push_log_line(NetSession& s, std::string text) {
  s.log.push_back({"system", std::move(text), true});
  trim_log(s.log);
}

void push_chat_line(NetSession& s, std::string from, std::string text) {
  s.log.push_back({std::move(from), std::move(text), false});
  trim_log(s.log);
}

void send_net_message(const NetplayState& state, const NetMessage& m, std::optional<uint8_t> target) {
  std::shared_ptr<NetLink> link;
  {
    auto s = lock_session(state);
    // The shared_ptr copy keeps the link alive for the send, even if stop_session takes it out of
    // the record in the meantime.
    link = s->link;
  }
  if (!link) throw AppError::invalid_input("not connected");
  link->send_to(sanitize_net_message(m), target);
}

void stop_session(const NetplayState& state) {
  std::shared_ptr<NetLink> link;
  std::shared_ptr<SessionWorker> worker;
  {
    auto s = lock_session(state);
    // Threads that carry the old generation stop changing the record from here on.
    ++s->generation;
    link = std::move(s->link);
    s->link.reset();
    worker = std::move(s->worker);
    s->worker.reset();
    // Role, player, log, local deck and access token are kept, so the next snapshot still carries
    // the chat history.
    s->status = NetStatus::Idle;
    s->peer_name.reset();
    s->peer_deck.reset();
    s->peer_board.reset();
    s->room_code.reset();
    s->address.reset();
    s->seat.reset();
    s->table_seats.reset();
    s->seats.clear();
  }
  // Runs after the lock is released, so a slow or failing peer never blocks other users of the
  // record.
  if (link) {
    try {
      link->send(msg::Bye{"left the session"});
    } catch (...) {
      // Best effort: the link is closed in any case.
    }
    link->close();
  }
  if (worker) worker->stop();
}

}  // namespace cv::netplay
