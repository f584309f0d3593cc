/*
 * Exercises the loopback shell server end to end through real HTTP and WebSocket clients. A data
 * folder, app state and command dispatcher are built once for the suite, and each test starts a
 * fresh server on a port the system picks, with a command router that passes socket calls to the
 * dispatcher and records plugin calls. Most tests first redeem the launch address for the session
 * cookie. They then check which requests the cookie, Host and Origin checks let through, how
 * embedded files, the bridge script and cached pictures are served, and how calls are answered and
 * events broadcast. The last two tests cover connection limits and port choice, and they call
 * stop() before start() because the fixture holds only one server and one router.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "shell/beast_client.h"
#include "shell/command_router.h"
#include "shell/embedded.h"
#include "shell/server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::test::shell;
using cv::json::Value;

// The exact policy the server must repeat in the Content-Security-Policy header of page responses.
constexpr const char* kCsp = "default-src 'self'; img-src 'self' data:; connect-src 'self'";
// The head holds a title so that a test can find the bridge script tag placed between `<head>` and
// `<title>`.
const std::string kPage = "<!doctype html><html><head><title>Corvalunde</title></head><body></body></html>";
// Served both as is and gzipped, so the plain and compressed paths can be compared byte for byte
// with this text.
const std::string kScript = "export const answer = 42;\n";

// Builds the file set the server serves. The gzipped bodies and the array are function-local
// statics, so they are built once and live for the whole test program.
cv::shell::EmbeddedSet site_files() {
  static const std::string page_gz = cv::shell::gzip(kPage), script_gz = cv::shell::gzip(kScript);
  // Each entry pairs a path with its gzip body, the size before compression and a short tag.
  static const std::array<cv::shell::EmbeddedFile, 2> files{{
      {"assets/app.js", script_gz, kScript.size(), "js1"},
      {"index.html", page_gz, kPage.size(), "page1"},
  }};
  return cv::shell::EmbeddedSet(files);
}

// Percent-encodes every byte of a path except letters, digits, '.', '-' and '_'. Slashes therefore
// become %2F and a whole absolute path travels as one segment after /asset/; for example "/tmp/a
// b" becomes "%2Ftmp%2Fa%20b".
std::string encode(const fs::path& p) {
  std::string out;
  // Iterating as unsigned char keeps bytes above 127 non-negative, which isalnum requires.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      // Four bytes hold '%', two uppercase hex digits and the terminator; byte 0x2F gives "%2F".
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class ShellServerTest : public ::testing::Test {
 protected:
  // The data folder variable is set before setup_app, so the app state and its deck_covers folder
  // land in the temporary directory.
  static void SetUpTestSuite() {
    data_ = new cv::test::TempDir();
    setenv("CORVALUNDE_DATA_DIR", data_->path().c_str(), 1);
    states_ = new cv::ManagedStates(cv::setup_app());
    dispatcher_ = new cv::Dispatcher();
    cv::register_all_commands(*dispatcher_);
  }
  // Frees in reverse order of creation and unsets the variable only after the state that read it
  // is gone.
  static void TearDownTestSuite() {
    delete dispatcher_;
    delete states_;
    delete data_;
    unsetenv("CORVALUNDE_DATA_DIR");
  }

  // Port 0 lets the system choose a free port, so each test gets its own server and its own launch
  // token.
  void SetUp() override { start(0); }
  void TearDown() override { stop(); }

  void start(uint16_t port, cv::shell::ConnectionLimits limits = {}) {
    cv::shell::ServerOptions options;
    options.port = port;
    options.limits = limits;
    options.csp = kCsp;
    options.web_files = site_files();
    // The anonymous key holds a quote, "</script>" and a non-ASCII character so the bridge test
    // can check that they are escaped; the STUN address is checked there too.
    options.published = {"https://cloud.test", "anon\"key</script>\u00e9", "stun:127.0.0.1:19302"};
    cv::AppState* app = states_->app.get();
    // Returns the image cache path, read under its lock when the lambda runs, and
    // data_dir/deck_covers; the picture test relies on these being the only roots.
    options.asset_roots = [app] {
      fs::path cache = *app->cache.lock();
      return std::vector<fs::path>{cache, app->data_dir / "deck_covers"};
    };
    server_ = std::make_unique<cv::shell::ShellServer>(std::move(options));
    cv::AppContext base;
    base.state = app;
    base.net = states_->net.get();
    // The router sends events through the server's own hub, so what server_->events() emits
    // reaches the open sockets.
    base.events = &server_->events();
    router_ = std::make_unique<cv::shell::CommandRouter>(
        *dispatcher_, base,
        [this](std::string_view name, const Value& args) {
          std::lock_guard lock(mu_);
          plugin_calls_.emplace_back(std::string(name), args);
          return cv::Answer{true, "\"0.13.0\""};
        },
        false);
    // Each socket call goes to the router together with the Responder that sends its answer back.
    server_->start([this](std::string cmd, Value args, cv::Responder reply) {
      router_->submit(std::move(cmd), std::move(args), std::move(reply));
    });
  }

  // The server stops first so no new calls arrive, then the router drains for at most five
  // seconds. The router is destroyed before the server because its context points at the server's
  // event hub.
  void stop() {
    // Returns early when no server exists, so a second stop does nothing.
    if (!server_) return;
    server_->stop();
    router_->stop(std::chrono::seconds(5));
    router_.reset();
    server_.reset();
  }

  uint16_t port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string origin() const { return "http://" + host(); }
  std::string launch_target() const {
    std::string url = server_->launch_url();
    return url.substr(origin().size());
  }

  // Redeems the launch address and returns "name=value" for a Cookie header.
  std::string cookie() {
    Response res = http_get(port(), launch_target());
    auto set = header_values(res, "Set-Cookie");
    // Returns an empty string unless there is exactly one Set-Cookie, as after a token was already
    // redeemed and the answer is 403.
    if (set.size() != 1) return {};
    // Keeps "name=value" before the first ';' and drops the attributes.
    return set[0].substr(0, set[0].find(';'));
  }

  Headers with_cookie(const std::string& c, Headers more = {}) {
    more.emplace_back("Cookie", c);
    return more;
  }

  // Header names are compared in lowercase because HTTP names are case-insensitive; any
  // Access-Control-* field counts.
  static bool has_cors_headers(const Response& res) {
    for (const auto& f : res.base()) {
      std::string name(f.name_string());
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name.starts_with("access-control-")) return true;
    }
    return false;
  }

  // Suite-wide objects live behind static pointers so SetUpTestSuite can build them once for every
  // test; server_ and router_ are rebuilt for each test.
  static inline cv::test::TempDir* data_ = nullptr;
  static inline cv::ManagedStates* states_ = nullptr;
  static inline cv::Dispatcher* dispatcher_ = nullptr;
  std::unique_ptr<cv::shell::ShellServer> server_;
  std::unique_ptr<cv::shell::CommandRouter> router_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Value>> plugin_calls_;
};

TEST_F(ShellServerTest, LaunchAddressTradesItsTokenForASessionCookieOnce) {
  EXPECT_TRUE(server_->launch_url().starts_with("http://127.0.0.1:" + std::to_string(port()) + "/launch?t="));
  Response launch = http_get(port(), launch_target());
  EXPECT_EQ(launch.result_int(), 302u);
  EXPECT_EQ(launch[http::field::location], "/");
  auto set = header_values(launch, "Set-Cookie");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_NE(set[0].find("HttpOnly"), std::string::npos);
  EXPECT_NE(set[0].find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(set[0].find("Path=/"), std::string::npos);
  const std::string c = set[0].substr(0, set[0].find(';'));
  // 256 bits as hexadecimal digits after the name.
  EXPECT_EQ(c.size() - c.find('=') - 1, 64u);

  // The same token a second time is refused with no cookie, so each launch address works once.
  Response again = http_get(port(), launch_target());
  EXPECT_EQ(again.result_int(), 403u);
  EXPECT_TRUE(header_values(again, "Set-Cookie").empty());

  Response page = http_get(port(), "/", with_cookie(c));
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page["Content-Security-Policy"], kCsp);
  // The bridge script must be the first element in the head, ahead of the page's own title.
  EXPECT_NE(page.body().find("<head><script src=\"/__shell/bridge.js\"></script><title>"), std::string::npos);
  EXPECT_FALSE(has_cors_headers(launch) || has_cors_headers(page));
}

// The window arrives from its launch page, a file: a redirect in a chain that
// another site started would go without the Strict cookie, so the answer is a
// page that moves on to "/" from the loopback origin itself.
TEST_F(ShellServerTest, ALaunchFromAnotherSiteMovesOnFromOurOwnPage) {
  Response launch = http_get(port(), launch_target(), {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(launch.result_int(), 200u);
  auto set = header_values(launch, "Set-Cookie");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_NE(set[0].find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(launch.body().find("<meta http-equiv=\"refresh\" content=\"0;url=/\">"), std::string::npos)
      << launch.body();
  // The cookie from this path opens the page just as the one from the redirect does.
  EXPECT_EQ(http_get(port(), "/", with_cookie(set[0].substr(0, set[0].find(';')))).result_int(), 200u);
}

TEST_F(ShellServerTest, RequestsWithoutTheCookieOrFromAnotherHostAreRefused) {
  const std::string c = cookie();
  ASSERT_FALSE(c.empty());
  // The same cookie name with 64 zeros: the right length but the wrong secret.
  const std::string other_value = c.substr(0, c.find('=') + 1) + std::string(64, '0');
  struct Case {
    std::string what;
    std::string target;
    Headers headers;
    unsigned status;
  };
  const Case cases[] = {
      {"no cookie", "/", {}, 403},
      {"wrong secret", "/", {{"Cookie", other_value}}, 403},
      {"secret cut short", "/", {{"Cookie", c.substr(0, c.size() - 1)}}, 403},
      {"host by name", "/", {{"Cookie", c}, {"Host", "localhost:" + std::to_string(port())}}, 403},
      {"host on another port", "/", {{"Cookie", c}, {"Host", "127.0.0.1:" + std::to_string(port() + 1)}}, 403},
      {"bridge without cookie", "/__shell/bridge.js", {}, 403},
      {"asset without cookie", "/asset/%2Fetc%2Fhostname", {}, 403},
      {"wrong launch token", "/launch?t=" + std::string(64, 'a'), {}, 403},
      {"cookie accepted", "/", {{"Cookie", "other=1; " + c}}, 200},
  };
  for (const auto& cs : cases) {
    Response res = http_get(port(), cs.target, cs.headers);
    EXPECT_EQ(res.result_int(), cs.status) << cs.what;
    EXPECT_FALSE(has_cors_headers(res)) << cs.what;
    // Refusals stay short and never carry the page itself.
    if (cs.status == 403) {
      EXPECT_LT(res.body().size(), 100u) << cs.what;
      EXPECT_EQ(res.body().find(kPage), std::string::npos) << cs.what;
    }
  }
}

TEST_F(ShellServerTest, InterfaceFilesComeWithTypesPolicyAndCompression) {
  const Headers h = with_cookie(cookie());
  // An unknown path with a query still gets index.html, so deep links into the interface load the
  // page.
  Response deep = http_get(port(), "/decks/42?tab=list", h);
  EXPECT_EQ(deep.result_int(), 200u);
  EXPECT_EQ(deep[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(deep.body().find("<title>Corvalunde</title>"), std::string::npos);
  EXPECT_EQ(deep["Content-Security-Policy"], kCsp);

  Response js = http_get(port(), "/assets/app.js", h);
  EXPECT_EQ(js.result_int(), 200u);
  EXPECT_EQ(js[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body(), kScript);
  // Without Accept-Encoding the body is sent uncompressed and has no Content-Encoding.
  EXPECT_TRUE(js[http::field::content_encoding].empty());

  Headers gz = h;
  gz.emplace_back("Accept-Encoding", "gzip, deflate, br");
  Response packed = http_get(port(), "/assets/app.js", gz);
  EXPECT_EQ(packed[http::field::content_encoding], "gzip");
  EXPECT_EQ(cv::shell::gunzip(packed.body()), kScript);

  Headers cond = h;
  // Sending back the ETag from the first answer yields 304 Not Modified.
  cond.emplace_back("If-None-Match", std::string(js[http::field::etag]));
  EXPECT_EQ(http_get(port(), "/assets/app.js", cond).result_int(), 304u);

  Response bridge = http_get(port(), "/__shell/bridge.js", h);
  EXPECT_EQ(bridge.result_int(), 200u);
  EXPECT_EQ(bridge[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_NE(bridge.body().find("window, '__CORVALUNDE__'"), std::string::npos);
  // The cloud settings as one JSON literal, quotes and non-ASCII escaped.
  EXPECT_NE(bridge.body().find("'__CORVALUNDE_CLOUD__', { value: Object.freeze("
                               R"({"url":"https://cloud.test","anonKey":"anon\"key</script>\u00e9"}))"),
            std::string::npos)
      << bridge.body().substr(bridge.body().size() - 200);
  EXPECT_NE(bridge.body().find(R"('__CORVALUNDE_PLAY__', { value: Object.freeze({"stunUrl":"stun:127.0.0.1:19302"}))"),
            std::string::npos);
}

TEST_F(ShellServerTest, PicturesOnlyFromTheImageCacheAndDeckCovers) {
  const fs::path cache = *states_->app->cache.lock();
  const fs::path covers = states_->app->data_dir / "deck_covers";
  fs::create_directories(cache / "normal");
  fs::create_directories(covers);
  // A picture in each allowed root, plus a private file in the data folder that lies outside both
  // roots.
  std::ofstream(cache / "normal" / "card.jpg") << "jpeg bytes";
  std::ofstream(covers / "3.png") << "png bytes";
  std::ofstream(data_->path() / "private.txt") << "private";
  // The data folder is shared by the suite, and create_symlink fails if the link already exists,
  // so any earlier link is removed first.
  fs::remove(cache / "escape.jpg");
  // A link inside the cache that points outside it; its refusal shows that the resolved target is
  // checked, not just the path's prefix.
  fs::create_symlink(data_->path() / "private.txt", cache / "escape.jpg");

  const Headers h = with_cookie(cookie());
  Response card = http_get(port(), "/asset/" + encode(cache / "normal" / "card.jpg"), h);
  EXPECT_EQ(card.result_int(), 200u);
  EXPECT_EQ(card.body(), "jpeg bytes");
  EXPECT_EQ(card[http::field::content_type], "image/jpeg");
  Response cover = http_get(port(), "/asset/" + encode(covers / "3.png"), h);
  EXPECT_EQ(cover.result_int(), 200u);
  EXPECT_EQ(cover.body(), "png bytes");

  // A ".." escape, the link, a file outside the roots and a system file. All get 404 even with a
  // valid cookie, and no body may show the private text.
  const std::string refused[] = {
      encode(cache / "normal" / ".." / ".." / "private.txt"),
      encode(cache / "escape.jpg"),
      encode(data_->path() / "private.txt"),
      "%2Fetc%2Fpasswd",
  };
  for (const auto& target : refused) {
    Response res = http_get(port(), "/asset/" + target, h);
    EXPECT_EQ(res.result_int(), 404u) << target;
    EXPECT_EQ(res.body().find("private"), std::string::npos) << target;
  }
}

TEST_F(ShellServerTest, SocketUpgradeNeedsCookieHostAndOwnOrigin) {
  const std::string c = cookie();
  // Each refusal leaves out or spoils one part: the cookie, the Origin, a foreign Origin, Origin
  // by name, or the Host header given by name. Only the full set upgrades with 101.
  EXPECT_EQ(WsClient(port(), {{"Origin", origin()}}).status(), 403u);
  EXPECT_EQ(WsClient(port(), {{"Cookie", c}}).status(), 403u);
  EXPECT_EQ(WsClient(port(), {{"Cookie", c}, {"Origin", "http://evil.example"}}).status(), 403u);
  EXPECT_EQ(WsClient(port(), {{"Cookie", c}, {"Origin", "http://localhost:" + std::to_string(port())}}).status(), 403u);
  EXPECT_EQ(WsClient(port(), {{"Cookie", c}, {"Origin", origin()}}, "localhost:" + std::to_string(port())).status(),
            403u);
  WsClient good(port(), {{"Cookie", c}, {"Origin", origin()}});
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.status(), 101u);
}

TEST_F(ShellServerTest, CallsAreAnsweredByIdAndEventsReachEverySocket) {
  const std::string c = cookie();
  WsClient a(port(), {{"Cookie", c}, {"Origin", origin()}});
  WsClient b(port(), {{"Cookie", c}, {"Origin", origin()}});
  ASSERT_TRUE(a.ok() && b.ok());

  // Sends a frame and parses the next one. This relies on answers coming back in order and on no
  // event arriving before the emit below.
  auto call = [&](WsClient& ws, const std::string& frame) { ws.send(frame); return Value::parse(ws.read()); };

  Value set = call(a, R"({"id":1,"cmd":"set_setting","args":{"key":"currency","value":"eur"}})");
  EXPECT_EQ(set, Value::parse(R"({"id":1,"ok":null})"));
  Value got = call(a, R"({"id":2,"cmd":"get_setting","args":{"key":"currency"}})");
  EXPECT_EQ(got, Value::parse(R"({"id":2,"ok":"eur"})"));

  // Command names are matched case-sensitively.
  Value unknown = call(a, R"({"id":3,"cmd":"Get_setting","args":{"key":"currency"}})");
  EXPECT_EQ(unknown, Value::parse(R"({"id":3,"err":"Command Get_setting not found"})"));

  Value invalid = call(a, R"({"id":4,"cmd":"get_setting","args":{}})");
  ASSERT_TRUE(invalid.contains("err")) << invalid.dump();
  EXPECT_TRUE(invalid["err"].get<std::string>().starts_with("invalid args `key` for command `get_setting`: "))
      << invalid.dump();

  // The "plugin:" prefix routes to the plugin handler with the rest of the name. Missing args
  // arrive as an empty object, and a string id is echoed unchanged.
  Value plugin = call(b, R"({"id":"p1","cmd":"plugin:app|version"})");
  EXPECT_EQ(plugin, Value::parse(R"({"id":"p1","ok":"0.13.0"})"));
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(plugin_calls_.size(), 1u);
    EXPECT_EQ(plugin_calls_[0].first, "app|version");
    EXPECT_EQ(plugin_calls_[0].second, Value::object());
  }

  Value malformed = call(a, R"({"id":5,"args":{}})");
  EXPECT_TRUE(malformed.contains("err")) << malformed.dump();

  // The payload is given as JSON text and must arrive as a parsed object on both sockets.
  server_->events().emit("sync://progress", R"({"phase":"cards","processed":1,"total":2,"message":"m"})");
  const Value expected = Value::parse(
      R"({"event":"sync://progress","payload":{"phase":"cards","processed":1,"total":2,"message":"m"}})");
  EXPECT_EQ(Value::parse(a.read()), expected);
  EXPECT_EQ(Value::parse(b.read()), expected);
}

TEST_F(ShellServerTest, ACallWithALoneSurrogateIsAnsweredWithAnError) {
  const std::string c = cookie();
  WsClient ws(port(), {{"Cookie", c}, {"Origin", origin()}});
  ASSERT_TRUE(ws.ok());
  // A lone surrogate is answered with an error that keeps the call's id; a valid pair passes, and
  // reading an unset key gives null.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":7,"cmd":"get_setting","args":{"key":"\udc00"}})", R"({"id":7,"err":"invalid IPC message: a string holds a lone UTF-16 surrogate"})"},
      {R"({"id":"x","cmd":"get_setting","args":{"key":"a\ud800b"}})", R"({"id":"x","err":"invalid IPC message: a string holds a lone UTF-16 surrogate"})"},
      // A pair is a character like any other.
      {R"({"id":8,"cmd":"get_setting","args":{"key":"\ud83d\ude00"}})", R"({"id":8,"ok":null})"},
  };
  for (const auto& [frame, answer] : cases) {
    ws.send(frame);
    EXPECT_EQ(Value::parse(ws.read()), Value::parse(answer)) << frame;
  }
}

// Connections that never show the cookie cannot use up the descriptors: the
// oldest stranger goes when too many wait, and idle ones are closed.
TEST_F(ShellServerTest, StrangersAreCappedAndClosedWhenIdle) {
  // Restarts with a cap of four waiting strangers and a 400 ms idle limit.
  stop();
  cv::shell::ConnectionLimits limits;
  limits.max_strangers = 4;
  limits.stranger_idle = std::chrono::milliseconds(400);
  start(0, limits);
  const std::string c = cookie();

  net::io_context ioc;
  std::vector<tcp::socket> idle;
  // Forty raw connections that never send a byte and so never show the cookie.
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({net::ip::make_address("127.0.0.1"), port()});
  }
  // A non-blocking peek fails with EAGAIN only while the socket is open and empty; a socket the
  // server closed returns 0 or another error and is not counted.
  auto still_open = [&] {
    int open = 0;
    for (auto& s : idle) {
      char byte;
      const ssize_t n = ::recv(s.native_handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    }
    return open;
  };
  // The page is still served, over a new connection and its cookie.
  EXPECT_EQ(http_get(port(), "/", with_cookie(c)).result_int(), 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms the cap leaves at most four strangers open.
  EXPECT_LE(still_open(), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // About 900 ms in, well past the 400 ms idle limit, none remain, and the server still serves the
  // page.
  EXPECT_EQ(still_open(), 0);
  EXPECT_EQ(http_get(port(), "/", with_cookie(c)).result_int(), 200u);
}

TEST_F(ShellServerTest, KeepsTheAskedPortAndMovesWhenItIsTaken) {
  const uint16_t first = port();
  stop();
  // A port freed by stop() is taken again, and moved_port() stays false.
  start(first);
  EXPECT_EQ(port(), first);
  EXPECT_FALSE(server_->moved_port());

  net::io_context ioc;
  // The holder keeps a free port bound so the server cannot have it. The server then reports that
  // it moved, and its launch address still works on the new port.
  tcp::acceptor holder(ioc, {net::ip::make_address("127.0.0.1"), 0});
  const uint16_t taken = holder.local_endpoint().port();
  stop();
  start(taken);
  EXPECT_TRUE(server_->moved_port());
  EXPECT_NE(port(), taken);
  EXPECT_EQ(http_get(port(), launch_target()).result_int(), 302u);
}

}  // namespace
