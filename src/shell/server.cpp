// The only translation unit of the host that includes Beast: it is slow to compile.
#include "shell/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <list>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/access.h"
#include "shell/bridge_script.h"
#include "shell/files.h"

namespace cv::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

namespace {

constexpr size_t kMaxMessage = 64u * 1024u * 1024u;      // one IPC frame
constexpr size_t kMaxQueued = 256u * 1024u * 1024u;      // unsent frames of one socket

class WsSession;
class HttpSession;

}  // namespace

struct ShellServer::Impl : std::enable_shared_from_this<ShellServer::Impl>, EventSink {
  explicit Impl(ServerOptions opts)
      : options(std::move(opts)), site(options.web_files), bridge(bridge_script(options.published)) {}
  ~Impl() override {
    if (acceptor) {
      beast::error_code ec;
      acceptor->close(ec);
      acceptor.reset();
    }
  }

  void emit(std::string_view event, const std::string& payload_json) override;
  void on_frame(const std::shared_ptr<WsSession>& session, std::string text);
  void listen(uint16_t requested);
  void accept();

  ServerOptions options;
  SiteFiles site;
  std::string bridge;  // the script of /__shell/bridge.js, made once
  std::unique_ptr<AccessKeys> keys;
  CallHandler handler;
  bool moved = false;
  std::set<WsSession*> sockets;  // socket thread only
  size_t connections = 0;         // socket thread only
  // Connections that have not shown the cookie yet, oldest first; socket thread only.
  std::list<std::weak_ptr<HttpSession>> strangers;
  std::optional<net::steady_timer> backoff;
  std::thread thread;
  std::optional<tcp::acceptor> acceptor;
  // Last, so that it goes first: the sessions its handlers hold still find
  // the members above when they end.
  net::io_context ioc{1};
};

namespace {

using Impl = ShellServer::Impl;

void common_headers(http::fields& f) {
  f.set(http::field::server, "Corvalunde");
  f.set("X-Content-Type-Options", "nosniff");
  f.set("Referrer-Policy", "no-referrer");
}

http::message_generator text_response(const Request& req, http::status status, std::string_view text) {
  http::response<http::string_body> res{status, req.version()};
  common_headers(res.base());
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(text) + "\n";
  res.prepare_payload();
  return res;
}

http::message_generator redirect_home(const Request& req, const std::string& cookie) {
  http::response<http::empty_body> res{http::status::found, req.version()};
  common_headers(res.base());
  res.set(http::field::location, "/");
  res.set(http::field::set_cookie, cookie);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

// The launch address answered for a navigation that another site started
// (the window's launch page is a file): a redirect in that chain would count
// as cross-site and go without the SameSite=Strict cookie, so the page moves
// on to "/" itself, from the loopback origin.
http::message_generator forward_home(const Request& req, const std::string& cookie) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  common_headers(res.base());
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::set_cookie, cookie);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=/\">"
      "<title>Corvalunde</title></head><body></body></html>\n";
  res.prepare_payload();
  return res;
}

http::message_generator bridge_response(const Request& req, const std::string& csp, const std::string& script) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  common_headers(res.base());
  res.set(http::field::content_type, "text/javascript; charset=utf-8");
  res.set(http::field::cache_control, "no-cache");
  if (!csp.empty()) res.set("Content-Security-Policy", csp);
  res.keep_alive(req.keep_alive());
  res.body() = script;
  res.prepare_payload();
  return res;
}

bool tag_matches(std::string_view if_none_match, const std::string& tag) {
  if (if_none_match.empty()) return false;
  if (if_none_match == "*") return true;
  const std::string strong = "\"" + tag + "\"";
  size_t pos = 0;
  while (pos < if_none_match.size()) {
    size_t end = if_none_match.find(',', pos);
    if (end == std::string_view::npos) end = if_none_match.size();
    std::string_view item = if_none_match.substr(pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == strong) return true;
    pos = end + 1;
  }
  return false;
}

http::message_generator file_response(const Request& req, const SiteFiles::File& file, const std::string& csp) {
  const std::string etag = "W/\"" + file.tag + "\"";
  auto headers = [&](http::fields& f) {
    common_headers(f);
    f.set(http::field::etag, etag);
    f.set(http::field::cache_control, "no-cache");
    f.set(http::field::vary, "Accept-Encoding");
    if (!csp.empty()) f.set("Content-Security-Policy", csp);
  };
  if (tag_matches(req[http::field::if_none_match], file.tag)) {
    http::response<http::empty_body> res{http::status::not_modified, req.version()};
    headers(res.base());
    res.keep_alive(req.keep_alive());
    return res;
  }
  if (accepts_gzip(req[http::field::accept_encoding])) {
    http::response<http::span_body<const char>> res{http::status::ok, req.version()};
    headers(res.base());
    res.set(http::field::content_type, file.mime);
    res.set(http::field::content_encoding, "gzip");
    res.body() = {file.gzip.data(), file.gzip.size()};
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  http::response<http::string_body> res{http::status::ok, req.version()};
  headers(res.base());
  res.set(http::field::content_type, file.mime);
  res.body() = gunzip(file.gzip);
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

http::message_generator asset_response(const Request& req, const Impl& srv, std::string_view encoded) {
  std::vector<std::filesystem::path> roots;
  try {
    if (srv.options.asset_roots) roots = srv.options.asset_roots();
  } catch (const std::exception& e) {
    return text_response(req, http::status::internal_server_error, e.what());
  }
  auto path = resolve_asset(encoded, roots);
  if (!path) return text_response(req, http::status::not_found, "not found");
  http::file_body::value_type body;
  beast::error_code ec;
  body.open(path->c_str(), beast::file_mode::scan, ec);
  if (ec) return text_response(req, http::status::not_found, "not found");
  auto size = body.size();
  http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                      std::make_tuple(http::status::ok, req.version())};
  common_headers(res.base());
  res.set(http::field::content_type, mime_type(path->filename().string()));
  res.set(http::field::cache_control, "no-cache");
  res.content_length(size);
  res.keep_alive(req.keep_alive());
  return res;
}

// Every header of a kind, joined: a request may split its cookies.
std::string joined(const Request& req, http::field field) {
  std::string out;
  for (auto [it, end] = req.equal_range(field); it != end; ++it) {
    if (!out.empty()) out += "; ";
    out += std::string(it->value());
  }
  return out;
}

bool host_ok(const Request& req, const AccessKeys& keys) {
  return req.count(http::field::host) == 1 && req[http::field::host] == keys.host();
}

// Path and query of an origin-form target; nullopt for any other form.
std::optional<std::pair<std::string_view, std::string_view>> split_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::make_pair(target, std::string_view());
  return std::make_pair(target.substr(0, q), target.substr(q + 1));
}

// `trusted` is set when the request carried the session cookie or redeemed
// the launch address.
http::message_generator handle(const Request& req, Impl& srv, bool& trusted) {
  const AccessKeys& keys = *srv.keys;
  if (req.method() != http::verb::get) return text_response(req, http::status::method_not_allowed, "method not allowed");
  if (!host_ok(req, keys)) return text_response(req, http::status::forbidden, "forbidden: wrong host");
  auto target = split_target(req.target());
  if (!target) return text_response(req, http::status::not_found, "not found");
  auto [path, query] = *target;

  if (path == "/launch") {
    if (!srv.keys->redeem(query_param(query, "t")))
      return text_response(req, http::status::forbidden, "forbidden: this launch address is not valid");
    if (srv.options.on_launch) srv.options.on_launch();
    trusted = true;
    if (req["Sec-Fetch-Site"] == "cross-site") return forward_home(req, keys.session_cookie());
    return redirect_home(req, keys.session_cookie());
  }
  if (!keys.cookie_ok(joined(req, http::field::cookie))) return text_response(req, http::status::forbidden, "forbidden");
  trusted = true;

  if (path == kBridgePath) return bridge_response(req, srv.options.csp, srv.bridge);
  if (path == "/ipc") return text_response(req, http::status::bad_request, "expected a WebSocket upgrade");
  if (path.starts_with("/asset/")) return asset_response(req, srv, path.substr(7));
  const SiteFiles::File* file = srv.site.lookup(percent_decode(path));
  if (!file) return text_response(req, http::status::not_found, "not found");
  return file_response(req, *file, srv.options.csp);
}

// Why an upgrade is refused, or empty when it may go ahead.
std::optional<std::pair<http::status, std::string_view>> upgrade_refusal(const Request& req, const AccessKeys& keys) {
  if (!host_ok(req, keys)) return std::make_pair(http::status::forbidden, "forbidden: wrong host");
  if (!keys.cookie_ok(joined(req, http::field::cookie))) return std::make_pair(http::status::forbidden, "forbidden");
  if (req.count(http::field::origin) != 1 || req[http::field::origin] != keys.origin())
    return std::make_pair(http::status::forbidden, "forbidden: wrong origin");
  auto target = split_target(req.target());
  if (!target || target->first != "/ipc") return std::make_pair(http::status::not_found, "not found");
  return std::nullopt;
}

// Counts one open connection for as long as it lives, whichever session
// holds it.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(Impl& srv) : srv_(srv) { ++srv_.connections; }
  ~ConnectionSlot() { --srv_.connections; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  Impl& srv_;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Impl& srv, tcp::socket&& socket, std::unique_ptr<ConnectionSlot> slot)
      : srv_(srv), slot_(std::move(slot)), ws_(std::move(socket)) {}
  ~WsSession() { srv_.sockets.erase(this); }

  void run(Request req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "Corvalunde"); }));
    ws_.read_message_max(kMaxMessage);
    // One frame per message: split into Beast's default 4 KB fragments, a
    // 20 MB answer costs thousands of writes here and as many reassembly
    // steps in the page.
    ws_.auto_fragment(false);
    req_ = std::move(req);
    ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void send(std::string frame) {
    if (!open_) return;
    queued_ += frame.size();
    if (queued_ > kMaxQueued) {
      // A page that reads nothing must not make the host hold everything.
      open_ = false;
      beast::get_lowest_layer(ws_).close();
      return;
    }
    outbox_.push_back(std::move(frame));
    if (outbox_.size() == 1) write();
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    srv_.sockets.insert(this);
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      open_ = false;
      return;
    }
    if (ws_.got_text()) {
      std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      srv_.on_frame(shared_from_this(), std::move(text));
    } else {
      buffer_.consume(buffer_.size());
    }
    read();
  }

  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    if (ec) {
      open_ = false;
      outbox_.clear();
      queued_ = 0;
      return;
    }
    queued_ -= outbox_.front().size();
    outbox_.pop_front();
    if (!outbox_.empty()) write();
  }

  Impl& srv_;
  std::unique_ptr<ConnectionSlot> slot_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  Request req_;
  std::deque<std::string> outbox_;
  size_t queued_ = 0;
  bool open_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Impl& srv, tcp::socket&& socket)
      : srv_(srv), slot_(std::make_unique<ConnectionSlot>(srv)), stream_(std::move(socket)) {}
  ~HttpSession() { trust(); }

  // On the socket thread.
  void run() {
    srv_.strangers.push_back(weak_from_this());
    stranger_ = std::prev(srv_.strangers.end());
    // Too many strangers: the oldest goes. A page that was let in shows its
    // cookie with its first request, long before it would be the oldest.
    while (srv_.strangers.size() > srv_.options.limits.max_strangers) {
      std::shared_ptr<HttpSession> oldest = srv_.strangers.front().lock();
      srv_.strangers.pop_front();
      if (oldest) {
        oldest->stranger_.reset();
        oldest->close();
      }
    }
    read();
  }

 private:
  // No longer a stranger (or gone).
  void trust() {
    if (!stranger_) return;
    srv_.strangers.erase(*stranger_);
    stranger_.reset();
  }

  void close() {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    stream_.expires_after(stranger_ ? srv_.options.limits.stranger_idle : srv_.options.limits.idle);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) return;
    Request& req = parser_->get();
    if (websocket::is_upgrade(req)) {
      if (auto refusal = upgrade_refusal(req, *srv_.keys)) {
        req.keep_alive(false);
        write(text_response(req, refusal->first, refusal->second));
        return;
      }
      stream_.expires_never();
      trust();
      std::make_shared<WsSession>(srv_, stream_.release_socket(), std::move(slot_))->run(parser_->release());
      return;
    }
    bool trusted = false;
    http::message_generator res = [&]() -> http::message_generator {
      try {
        return handle(req, srv_, trusted);
      } catch (const std::exception& e) {
        return text_response(req, http::status::internal_server_error, e.what());
      }
    }();
    if (trusted) trust();
    write(std::move(res));
  }

  void write(http::message_generator msg) {
    bool keep_alive = msg.keep_alive();
    beast::async_write(stream_, std::move(msg),
                       [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                         if (ec) return;
                         if (!keep_alive) {
                           self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                           return;
                         }
                         self->read();
                       });
  }

  Impl& srv_;
  std::unique_ptr<ConnectionSlot> slot_;
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> stranger_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// The code unit of the `\uXXXX` escape at `i`, or -1.
int escaped_unit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int d = hex_digit(text[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// `text` with every `\u` escape of a lone UTF-16 surrogate replaced by
// U+FFFD, or nullopt when it holds none. JSON readers refuse such strings,
// yet the frame's id is still worth finding, to answer it.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const int unit = escaped_unit(text, i);
    if (unit < 0) {
      ++i;  // another escape: skip its second character
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out.append(text.substr(copied, i - copied));
      out.append("\\ufffd");
      copied = i + 6;
      changed = true;
    }
    i += 5;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::string quoted(std::string_view s) {
  return json::Value(std::string(s)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace

void ShellServer::Impl::emit(std::string_view event, const std::string& payload_json) {
  std::string frame = "{\"event\":" + quoted(event) + ",\"payload\":" + (payload_json.empty() ? "null" : payload_json) + "}";
  net::post(ioc, [self = weak_from_this(), frame = std::move(frame)] {
    auto srv = self.lock();
    if (!srv) return;
    // Sending may close a socket, which leaves the set: walk a copy.
    std::vector<WsSession*> targets(srv->sockets.begin(), srv->sockets.end());
    for (WsSession* s : targets) s->send(frame);
  });
}

void ShellServer::Impl::on_frame(const std::shared_ptr<WsSession>& session, std::string text) {
  std::weak_ptr<WsSession> weak_session = session;
  std::weak_ptr<Impl> weak_srv = weak_from_this();
  json::Value msg = json::Value::parse(text, nullptr, false);
  // A call whose text holds a lone surrogate is refused, but answered.
  bool lone_surrogate = false;
  if (msg.is_discarded()) {
    if (auto repaired = without_lone_surrogates(text)) {
      msg = json::Value::parse(*repaired, nullptr, false);
      lone_surrogate = !msg.is_discarded();
    }
  }
  std::string id = "null";
  if (msg.is_object() && msg.contains("id") && (msg["id"].is_number() || msg["id"].is_string()))
    id = msg["id"].dump(-1, ' ', false, json::Value::error_handler_t::replace);

  Responder reply = [weak_srv, weak_session, id](Answer a) {
    // Built around the answer's own buffer: an answer of tens of megabytes
    // is moved along the text once, not copied into new ones.
    std::string frame = std::move(a.json);
    if (frame.empty()) frame = "null";
    frame.insert(0, "{\"id\":" + id + (a.ok ? ",\"ok\":" : ",\"err\":"));
    frame += '}';
    auto srv = weak_srv.lock();
    if (!srv) return;
    net::post(srv->ioc, [weak_session, frame = std::move(frame)]() mutable {
      if (auto s = weak_session.lock()) s->send(std::move(frame));
    });
  };

  if (lone_surrogate) {
    if (id != "null") reply({false, quoted("invalid IPC message: a string holds a lone UTF-16 surrogate")});
    return;
  }
  if (!msg.is_object() || id == "null" || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    if (id != "null") reply({false, quoted("invalid IPC message: expected {\"id\", \"cmd\", \"args\"}")});
    return;
  }
  json::Value args = msg.contains("args") && !msg["args"].is_null() ? std::move(msg["args"]) : json::Value::object();
  if (!handler) {
    reply({false, quoted("the host is not ready")});
    return;
  }
  handler(msg["cmd"].get<std::string>(), std::move(args), std::move(reply));
}

void ShellServer::Impl::listen(uint16_t requested) {
  auto try_bind = [&](uint16_t port) -> bool {
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
    tcp::acceptor a(ioc);
    beast::error_code ec;
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return false;
    acceptor.emplace(std::move(a));
    return true;
  };
  if (requested != 0 && try_bind(requested)) return;
  moved = requested != 0;
  // A fixed port keeps the page's origin (and its local storage) from run to
  // run; one below the kernel's ephemeral range is less likely to be taken
  // later by some outgoing connection.
  std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> dist(20000, 32767);
  for (int i = 0; i < 32; ++i) {
    if (try_bind(static_cast<uint16_t>(dist(rng)))) return;
  }
  if (try_bind(0)) return;
  throw std::runtime_error("cannot listen on 127.0.0.1");
}

void ShellServer::Impl::accept() {
  // The handler lives in `ioc`, which this object owns: a plain pointer, or
  // the two would keep each other alive.
  acceptor->async_accept(ioc, [self = this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !self->acceptor || !self->acceptor->is_open()) return;
    if (ec) {
      // Descriptors used up, most likely: accepting again at once would
      // fail again at once, in a loop. Idle connections time out meanwhile.
      self->backoff.emplace(self->ioc, self->options.limits.accept_backoff);
      self->backoff->async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec) self->accept();
      });
      return;
    }
    if (self->connections >= self->options.limits.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<HttpSession>(*self, std::move(socket))->run();
    }
    self->accept();
  });
}

ShellServer::ShellServer(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->listen(impl_->options.port);
  impl_->keys = std::make_unique<AccessKeys>(impl_->acceptor->local_endpoint().port());
}

ShellServer::~ShellServer() { stop(); }

uint16_t ShellServer::port() const { return impl_->keys->port(); }
bool ShellServer::moved_port() const { return impl_->moved; }
std::string ShellServer::launch_url() const { return impl_->keys->launch_url(); }
EventSink& ShellServer::events() { return *impl_; }

void ShellServer::start(CallHandler handler) {
  impl_->handler = std::move(handler);
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] {
    for (;;) {
      try {
        impl->ioc.run();
        return;
      } catch (const std::exception&) {
        // A handler that throws must not take the server down with it.
      }
    }
  });
}

void ShellServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->ioc.stop();
  impl_->thread.join();
}

}  // namespace cv::shell
