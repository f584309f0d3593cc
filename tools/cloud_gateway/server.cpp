/*
 * Turns each HTTP request into a routed answer: Gateway::route checks the `apikey` (header first,
 * then query parameter), sends /auth/v1/ and the outbox to Auth, and for /rest/v1/ verifies an
 * HS256 token, derives the caller's role and claims, and passes them to Rest. HttpServer::Impl
 * runs a blocking accept loop on its own thread and a detached thread per connection, which parses
 * requests with Beast, converts them with to_request, calls the handler and writes the responses
 * until keep-alive ends. The `active` set and the `running` count, guarded by `mu` and signalled
 * through `idle`, let stop() shut open sockets and wait for every connection thread.
 */
#include "server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <set>

#include "jwt.h"

namespace gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Decodes %XX escapes only when both hex digits are valid, otherwise keeps the '%' literally; with
// plus_is_space, '+' becomes a space. Example: "a%2Fb+c" gives "a/b c", and "%zz" stays "%zz".
std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the '%', so a trailing "%4" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexval(s[i + 1]);
      const int lo = hexval(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

namespace {

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Response kong_error(std::string message, std::string hint) {
  json body = {{"message", std::move(message)}};
  if (!hint.empty()) body["hint"] = std::move(hint);
  return Response::json(401, body.dump());
}

Response token_refused(const std::string& why) {
  // Only the exact text "JWT expired" maps to PGRST303; every other refusal reason is PGRST301 and
  // is also echoed in WWW-Authenticate.
  const char* code = why == "JWT expired" ? "PGRST303" : "PGRST301";
  Response r = Response::json(401, error_body(code, why));
  r.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" + why + "\"");
  return r;
}

// Every answer allows any origin and exposes Content-Range and the other headers the client reads;
// preflights also echo the requested headers, or a default list, and may be cached for 86400 s.
void add_cors(const Request& request, Response& r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Location, X-Supabase-Api-Version");
  if (request.method == "OPTIONS") {
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    r.headers.emplace_back("Access-Control-Allow-Headers",
                           request.header("access-control-request-headers")
                               .value_or("authorization, apikey, content-type, prefer, range, x-client-info, accept-profile, "
                                         "content-profile, x-supabase-api-version"));
    r.headers.emplace_back("Access-Control-Max-Age", "86400");
  }
}

}  // namespace

Response Gateway::route(const Request& request) {
  // The lambda lets every early return still pass through add_cors below, so error answers carry
  // CORS headers too.
  Response r = [&]() -> Response {
    // Preflights are answered before the key check, so they need no apikey.
    if (request.method == "OPTIONS") return Response::empty(200);
    const std::string& path = request.path;
    // rfind with position 0 is a prefix test.
    const bool rest = path.rfind("/rest/v1/", 0) == 0;
    const bool auth = path.rfind("/auth/v1/", 0) == 0;
    const bool outbox = path == "/__gateway/outbox";
    if (!rest && !auth && !outbox) return Response::json(404, R"({"message":"no Route matched with those values"})");

    auto apikey = request.header("apikey");
    if (!apikey) apikey = request.param("apikey");
    if (!apikey) return kong_error("No API key found in request", "No `apikey` request header or url param was found.");
    if (*apikey != keys_.anon_key && *apikey != keys_.service_key)
      return kong_error("Invalid API key", "Double check your Supabase `anon` or `service_role` API key.");

    if (outbox) {
      if (*apikey != keys_.service_key) return kong_error("Invalid API key", "The outbox needs the service key.");
      return Response::json(200, auth_.outbox_json(request.param("email").value_or("")));
    }
    // substr(9) drops the nine characters of "/auth/v1/" (the same length as "/rest/v1/"), so
    // "/auth/v1/token" reaches Auth as "token".
    if (auth) return auth_.handle(request, std::string_view(path).substr(9));

    // With no Authorization header the apikey itself is verified as the token, so its own role
    // claim decides the caller.
    std::string token = *apikey;
    if (auto h = request.header("authorization")) {
      // Only the prefixes "Bearer " and "bearer " are accepted; a shorter or different header is
      // refused with a fixed decode message.
      if (h->size() < 7 || (h->compare(0, 7, "Bearer ") != 0 && h->compare(0, 7, "bearer ") != 0))
        return token_refused("JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got 1)");
      token = h->substr(7);
    }
    auto check = verify_hs256(token, keys_.jwt_secret, now_seconds());
    if (!check.claims) return token_refused(check.error);
    Caller caller;
    caller.claims = *check.claims;
    // A missing or non-string role claim falls back to anon.
    caller.role = caller.claims.contains("role") && caller.claims["role"].is_string() ? caller.claims["role"].get<std::string>() : "anon";
    static const std::set<std::string> roles = {"anon", "authenticated", "service_role"};
    // Roles other than these three are refused like a bad token, with 401.
    if (!roles.count(caller.role)) return token_refused("role \"" + caller.role + "\" does not exist");
    // Either profile header naming a schema other than public gives 406; absent headers pass.
    for (const char* name : {"accept-profile", "content-profile"}) {
      auto profile = request.header(name);
      if (profile && *profile != "public") {
        std::string details = "Only the following schemas are exposed: public";
        return Response::json(406, error_body("PGRST106", "The schema must be one of the following: public", &details));
      }
    }
    return rest_.handle(request, caller, std::string_view(path).substr(9));
  }();
  add_cors(request, r);
  return r;
}

// --- the listener ------------------------------------------------------------------

struct HttpServer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mu;
  std::condition_variable idle;
  // Raw pointers into sockets owned by the connection threads, kept only so stop() can shut them
  // down.
  std::set<tcp::socket*> active;
  // Connection threads still running; stop() waits on `idle` until this reaches zero.
  size_t running = 0;
  std::atomic<bool> stopping{false};

  // One thread per connection: the clients are a few tests and one browser.
  void accept_loop() {
    for (;;) {
      // The shared_ptr keeps the socket alive inside the detached thread that serves it.
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Checked before `ec`, so the wake-up connection made by stop() is dropped rather than
      // served.
      if (stopping) return;
      if (ec) continue;
      {
        // Registered before the thread starts, so a concurrent stop() either shuts this socket or
        // waits for its thread.
        std::lock_guard lock(mu);
        active.insert(socket.get());
        ++running;
      }
      std::thread([this, socket] {
        serve(*socket);
        // The entry is erased under the lock before the lambda's socket copy is destroyed, so
        // stop() never touches a freed socket.
        std::lock_guard lock(mu);
        active.erase(socket.get());
        --running;
        idle.notify_all();
      }).detach();
    }
  }

  // Splits the target at the first '?': the path keeps '+', and the query is split on '&' into
  // ordered name/value pairs with '+' as space. Empty pairs are skipped and a pair without '='
  // gets an empty value, so "?a=1&&b" gives (a,1),(b,""). Header names are lowercased, and a
  // repeated header keeps its last value.
  static Request to_request(const bhttp::request<bhttp::string_body>& in) {
    Request r;
    r.method = std::string(in.method_string());
    const std::string target(in.target());
    const size_t q = target.find('?');
    r.path = url_decode(target.substr(0, q), false);
    if (q != std::string::npos) {
      std::string_view query = std::string_view(target).substr(q + 1);
      while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
          const size_t eq = pair.find('=');
          r.query.emplace_back(url_decode(pair.substr(0, eq), true),
                               eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
    }
    for (const auto& field : in) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(field.value());
    }
    r.body = in.body();
    return r;
  }

  void serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // A body over 16 MiB makes the read fail, which ends the connection.
      parser.body_limit(16 * 1024 * 1024);
      boost::system::error_code ec;
      // The buffer lives across iterations, so bytes read past one request stay for the next.
      bhttp::read(socket, buffer, parser, ec);
      if (ec) break;
      const auto& in = parser.get();
      Response out;
      // Handler exceptions become a 500 carrying what(), so they never escape the detached thread.
      try {
        out = handler(to_request(in));
      } catch (const std::exception& e) {
        out = Response::json(500, json{{"message", e.what()}}.dump());
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(out.status), in.version()};
      for (const auto& [name, value] : out.headers) res.set(name, value);
      res.keep_alive(in.keep_alive());
      if (in.method() != bhttp::verb::head) res.body() = std::move(out.body);
      res.prepare_payload();
      bhttp::write(socket, res, ec);
      // The connection ends on a write error or when the request did not ask to stay open.
      if (ec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

// Listens before starting the accept thread, so port() already holds the real port, even when 0
// was asked, by the time the constructor returns.
HttpServer::HttpServer(Handler handler, const std::string& address, uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  tcp::endpoint endpoint(asio::ip::make_address(address), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  // exchange makes stop() run once; later calls, including the destructor's, return at once.
  if (!impl_ || impl_->stopping.exchange(true)) return;
  boost::system::error_code ec;
  impl_->acceptor.cancel(ec);
  impl_->acceptor.close(ec);
  // A blocking accept may not notice the close: wake it with a connection.
  {
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::unique_lock lock(impl_->mu);
  // Shutting the sockets down makes blocked reads in the connection threads fail, so they exit;
  // the wait releases `mu` so they can remove themselves.
  for (auto* s : impl_->active) s->shutdown(tcp::socket::shutdown_both, ec);
  impl_->idle.wait(lock, [this] { return impl_->running == 0; });
}

}  // namespace gateway
