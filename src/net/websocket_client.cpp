/*
 * Implements the WebSocket client over Beast, with a plain or a TLS stream chosen by the address's
 * scheme. `open` parses the address, arms the single deadline kept in Impl, then resolves,
 * connects, tunes the socket, runs the TLS handshake for wss and finally the WebSocket handshake,
 * checking after each await whether the deadline fired or `abort` ran. Once open, `read`,
 * `write_text` and `close` go to whichever of `plain` or `secure` exists, through templates shared
 * by both stream types. The timer, the abort flag, the streams and the read buffer are shared by
 * every operation, and `close` re-arms the same timer with the closing limit.
 */
#include "net/websocket_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace cv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Used for ports: true only for a non-empty run of ASCII digits, so "", "+80" and " 80" are all
// refused.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The certificate check's own reason, when that is why the handshake failed.
std::string describe(const error_code& ec, SSL* ssl) {
  // Starts from the error's own message. The certificate verdict is read only for an error in the
  // SSL category with a stream at hand, and only a verdict other than X509_V_OK is appended in
  // parentheses.
  std::string text = ec.message();
  if (ssl && ec.category() == asio::error::get_ssl_category()) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) text += " (" + std::string(X509_verify_cert_error_string(verdict)) + ")";
  }
  return text;
}

// A relay that vanished without a word is noticed by the system's keep-alive.
void tune(tcp::socket& socket) {
  // The options are best effort and their errors are ignored. With these numbers a silent peer is
  // noticed after 30 s idle plus 3 unanswered probes 10 s apart, about 60 s in all.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  int idle = 30, interval = 10, count = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

template <class Ws>
asio::awaitable<void> handshake(Ws& ws, const WsUrl& url, const WsClientOptions& o) {
  // Beast's websocket timeouts take over from the tcp_stream expiry; a leftover expiry would
  // otherwise cut the connection during later reads.
  beast::get_lowest_layer(ws).expires_never();
  // Starts from Beast's suggested client settings and replaces only the handshake limit with
  // open_timeout.
  websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::client);
  t.handshake_timeout = o.open_timeout;
  ws.set_option(t);
  // An incoming message over max_message_bytes fails the read (by default 2u << 20, that is
  // 2,097,152 bytes).
  ws.read_message_max(o.max_message_bytes);
  // The decorator stamps the upgrade request with a User-Agent built from the version macro.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, "corvalunde/" CORVALUNDE_VERSION);
  }));
  // host_header keeps the port and any IPv6 brackets as written, and target keeps the query.
  co_await ws.async_handshake(url.host_header, url.target, asio::use_awaitable);
  // From now on the limit only bounds the closing handshake.
  t.handshake_timeout = o.close_timeout;
  ws.set_option(t);
}

template <class Ws>
asio::awaitable<std::optional<WsMessage>> read_on(Ws& ws, beast::flat_buffer& buffer, SSL* ssl) {
  // The buffer is reused across reads and cleared first, so each message holds only its own bytes;
  // got_text reports the opcode of the message just read.
  buffer.clear();
  error_code ec;
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  // A normal close, an EOF, or a TLS stream cut off without its closing alert all count as the end
  // of the stream; any other error becomes a WsError.
  if (ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated)
    co_return std::nullopt;
  if (ec) throw WsError(describe(ec, ssl));
  co_return WsMessage{ws.got_text(), beast::buffers_to_string(buffer.data())};
}

template <class Ws>
asio::awaitable<void> write_on(Ws& ws, const std::string& text, SSL* ssl) {
  // Every write goes out as a text frame; binary messages are only ever received.
  ws.text(true);
  error_code ec;
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw WsError(describe(ec, ssl));
}

template <class Ws>
asio::awaitable<void> close_on(Ws& ws) {
  error_code ignored;
  // The outcome is dropped: whether the close fails or times out, close() returns normally.
  co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

std::optional<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  if (url.rfind("wss://", 0) == 0) {
    out.tls = true;
    url.remove_prefix(6);
  } else if (url.rfind("ws://", 0) == 0) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end), rest = end == std::string_view::npos ? "" : url.substr(end);
  // User info before an '@' is refused outright rather than parsed.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  // An IPv6 literal: the host is taken from inside the brackets, "[]" is refused, and only ":port"
  // may follow. "[::1]:9000" gives the host "::1" and the port "9000".
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (!all_digits(port)) return std::nullopt;
    }
  } else {
    // Without brackets, the first colon splits host from port. An unbracketed "::1" therefore
    // leaves ":1" as its port, which fails the digit check.
    const size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (!all_digits(port)) return std::nullopt;
    }
    if (out.host.empty()) return std::nullopt;
  }
  // The five-digit limit is checked before stoul, so the conversion cannot overflow. "0" and
  // values above 65535 are refused, while leading zeros such as "0080" pass and are kept as
  // written.
  if (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535))
    return std::nullopt;
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  // The Host header is the authority verbatim, with its port and brackets included.
  out.host_header = std::string(authority);
  rest = rest.substr(0, rest.find('#'));
  out.target = rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  return out;
}

// Holds all the state the operations share: at most one of plain or secure once opened, the TLS
// context that secure borrows, the resolver, the deadline timer and its bookkeeping, and the read
// buffer.
struct WebSocketClient::Impl {
  Impl(asio::any_io_executor ex, WsClientOptions o)
      : executor(ex), options(std::move(o)), resolver(ex), deadline(ex) {}
  // A timer handler still queued after Impl is gone holds its own copy of alive, finds false here
  // and returns without touching the freed members.
  ~Impl() { *alive = false; }

  // One deadline at a time (opening, then closing): when it passes, the
  // connection is dropped and the operation under way fails.
  void arm(std::chrono::milliseconds limit) {
    // Each arm takes a new number. A handler whose number is no longer current, because of a later
    // arm or disarm, does nothing; so an expiry left over from the opening cannot abort the
    // connection during close.
    const uint64_t mine = ++armed;
    fired = false;
    deadline.expires_after(limit);
    deadline.async_wait([this, mine, alive = alive](const error_code& ec) {
      if (ec || !*alive || mine != armed) return;
      fired = true;
      abort();
    });
  }
  void disarm() {
    // Bumping armed is what truly disarms: cancel alone cannot stop a handler that has already
    // completed and is waiting in the queue.
    ++armed;
    deadline.cancel();
  }

  void abort() noexcept {
    // Closing the socket fails any pending connect, handshake, read or write on it. aborted lets
    // open's check report the cause even when the awaited call itself returned without an error.
    aborted = true;
    resolver.cancel();
    error_code ignored;
    if (secure) beast::get_lowest_layer(*secure).socket().close(ignored);
    if (plain) beast::get_lowest_layer(*plain).socket().close(ignored);
  }

  // Null for a plain connection, which is what describe expects.
  SSL* ssl() { return secure ? secure->next_layer().native_handle() : nullptr; }

  asio::any_io_executor executor;
  WsClientOptions options;
  tcp::resolver resolver;
  asio::steady_timer deadline;
  uint64_t armed = 0;
  // Set only by an expiry of the current arm; open reports it as a time-out.
  bool fired = false;
  bool aborted = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // secure keeps a reference to this context. Because it is declared before secure, it is
  // destroyed after it.
  std::unique_ptr<ssl::context> tls;
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;
  beast::flat_buffer buffer;
};

WebSocketClient::WebSocketClient(asio::any_io_executor executor, WsClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(options))) {}

WebSocketClient::~WebSocketClient() = default;

asio::awaitable<void> WebSocketClient::open(const std::string& url_text) {
  Impl& d = *impl_;
  const auto url = parse_ws_url(url_text);
  if (!url) throw WsError("not a ws:// or wss:// address");
  // The time-out is tested before abandonment because an expiry also sets aborted through abort().
  auto check = [&d] {
    if (d.fired) throw WsError("timed out", true);
    if (d.aborted) throw WsError("the connection was abandoned");
  };
  // One deadline covers resolution, connecting, and both the TLS and the WebSocket handshakes
  // together.
  d.arm(d.options.open_timeout);
  try {
    check();
    auto endpoints = co_await d.resolver.async_resolve(url->host, url->port, asio::use_awaitable);
    check();
    if (url->tls) {
      // A fresh context is made on each open. verify_peer makes the TLS handshake fail on a
      // certificate that the chosen store does not trust.
      d.tls = std::make_unique<ssl::context>(ssl::context::tls_client);
      d.tls->set_verify_mode(ssl::verify_peer);
      if (d.options.ca_file.empty()) {
        d.tls->set_default_verify_paths();
      } else {
        d.tls->load_verify_file(d.options.ca_file);
      }
      d.secure = std::make_unique<Secure>(d.executor, *d.tls);
      SSL* ssl = d.ssl();
      // The certificate must name the host: a DNS name (also sent as SNI) or an IP address.
      error_code not_ip;
      // make_address succeeds only for an IP literal, so an error here means the host is a DNS
      // name.
      asio::ip::make_address(url->host, not_ip);
      if (not_ip) {
        SSL_set_tlsext_host_name(ssl, url->host.c_str());
        SSL_set1_host(ssl, url->host.c_str());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url->host.c_str());
      }
      // async_connect tries each resolved endpoint in turn until one accepts.
      co_await beast::get_lowest_layer(*d.secure).async_connect(endpoints, asio::use_awaitable);
      check();
      tune(beast::get_lowest_layer(*d.secure).socket());
      co_await d.secure->next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
      check();
      co_await handshake(*d.secure, *url, d.options);
    } else {
      d.plain = std::make_unique<Plain>(d.executor);
      co_await beast::get_lowest_layer(*d.plain).async_connect(endpoints, asio::use_awaitable);
      check();
      tune(beast::get_lowest_layer(*d.plain).socket());
      co_await handshake(*d.plain, *url, d.options);
    }
    // This last check catches an abort that landed just as the WebSocket handshake completed.
    check();
  } catch (const boost::system::system_error& e) {
    d.disarm();
    if (d.fired) throw WsError("timed out", true);
    throw WsError(describe(e.code(), d.ssl()));
  } catch (const WsError&) {
    d.disarm();
    throw;
  }
  // Every path out of open disarms, so the opening deadline never outlives open.
  d.disarm();
}

asio::awaitable<std::optional<WsMessage>> WebSocketClient::read() {
  Impl& d = *impl_;
  // secure is tried first; open creates at most one of the two streams. With neither created,
  // reading throws.
  if (d.secure) co_return co_await read_on(*d.secure, d.buffer, d.ssl());
  if (d.plain) co_return co_await read_on(*d.plain, d.buffer, nullptr);
  throw WsError("not connected");
}

asio::awaitable<void> WebSocketClient::write_text(const std::string& text) {
  Impl& d = *impl_;
  if (d.secure) {
    co_await write_on(*d.secure, text, d.ssl());
  } else if (d.plain) {
    co_await write_on(*d.plain, text, nullptr);
  } else {
    throw WsError("not connected");
  }
}

asio::awaitable<void> WebSocketClient::close() {
  Impl& d = *impl_;
  // Reuses the timer with close_timeout. When it fires, the socket is closed, which ends the
  // pending async_close; close_on discards that error. With neither stream open, this only arms
  // and disarms.
  d.arm(d.options.close_timeout);
  if (d.secure) co_await close_on(*d.secure);
  if (d.plain) co_await close_on(*d.plain);
  d.disarm();
}

// Touches the resolver and sockets without a lock, which is why it must run on the executor.
void WebSocketClient::abort() noexcept { impl_->abort(); }

}  // namespace cv::net
