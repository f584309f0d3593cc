/*
 * Tests the desktop window on X11. Checks of window placement and icon decoding need no display.
 * The AppWindow tests start Xvfb (VirtualScreen), open their own xcb connection (XClient), and run
 * the real corvalunde binary (WindowHost) with every outside service pointed at a closed loopback
 * port, inside its own network namespace when one can be made. The browser's top-level window is
 * found by matching the parent of its _NET_WM_PID to the host's pid. Through it the tests check
 * geometry, WM_CLASS, size hints and icons, saved zoom levels, focus after a second start, and the
 * dialog shown when a headless instance holds the data folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/state_fixture.h"
#include "shell/icons.h"
#include "shell/instance.h"
#include "shell/plugins/spawn.h"
#include "shell/x11_window.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using cv::shell::ScreenInfo;
using cv::shell::WindowPlacement;

// The repository root, set at build time; the reference icon files are read from its config
// folder.
const fs::path kRepo = CORVALUNDE_REPO_DIR;

TEST(WindowPlacement, CentredOnTheUsableAreaAndFittedToIt) {
  struct Case {
    const char* what;
    ScreenInfo screen;
    WindowPlacement expected;
  };
  // Worked cases for a 1440x900 window: (1920-1440)/2=240 and (1080-900)/2=90; with the panel,
  // y=32+(1048-900)/2=106; on the right monitor, x=1920+(2560-1440)/2=2480. A smaller screen clips
  // the window to its full size at the origin, and scale 2 gives the same result as the 1.0 case,
  // so the area is measured after dividing by the scale.
  const Case cases[] = {
      {"a full-HD screen", {{0, 0, 1920, 1080}, 1.0}, {240, 90, 1440, 900}},
      {"a panel along the top", {{0, 32, 1920, 1048}, 1.0}, {240, 106, 1440, 900}},
      {"the primary monitor right of another", {{1920, 0, 2560, 1440}, 1.0}, {2480, 270, 1440, 900}},
      {"a screen smaller than the window", {{0, 0, 1366, 768}, 1.0}, {0, 0, 1366, 768}},
      {"twice the scale", {{0, 0, 3840, 2160}, 2.0}, {240, 90, 1440, 900}},
  };
  for (const auto& c : cases) {
    const WindowPlacement p = cv::shell::centred_placement(c.screen, 1440, 900);
    // Comparing as vectors prints all four numbers when a case fails.
    EXPECT_EQ((std::vector<int>{p.x, p.y, p.width, p.height}),
              (std::vector<int>{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
        << c.what;
  }
}

TEST(AppIcons, TheWindowIconAndItsLargerSizes) {
  const std::string reference = cv::test::read_file(kRepo / "config" / "window-icon.rgba");
  const auto icons = cv::shell::app_icons();
  ASSERT_EQ(icons.size(), 3u);
  for (const auto& [icon, size] : {std::pair{&icons[0], 32u}, {&icons[1], 128u}, {&icons[2], 256u}}) {
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->height, size);
    ASSERT_EQ(icon->rgba.size(), size_t{size} * size * 4);
    // The star in the middle, nothing in the corners.
    const size_t centre = (size_t{size / 2} * size + size / 2) * 4;
    EXPECT_EQ(icon->rgba[centre + 3], 255) << size;
    EXPECT_EQ(icon->rgba[3], 0) << size;
  }
  // The smallest icon must match the raw RGBA reference file byte for byte.
  EXPECT_EQ(std::string(icons[0].rgba.begin(), icons[0].rgba.end()), reference);
  // The same picture as a PNG whose rows use each of the five filters.
  const auto png = cv::shell::decode_png(cv::test::read_file(kRepo / "config" / "icons" / "32x32.png"));
  EXPECT_EQ(std::string(png.rgba.begin(), png.rgba.end()), reference);
}

TEST(AppIcons, DamagedPicturesAreRefused) {
  const std::string good = cv::test::read_file(kRepo / "config" / "icons" / "32x32.png");
  std::string rgb = good;
  // Offset 25 is the 8-byte PNG signature, then the 8-byte length and type of IHDR, then byte 9 of
  // its data, which holds the colour type.
  rgb[8 + 8 + 9] = 2;  // colour type: RGB without alpha
  std::string scrambled = good;
  // Flips bits in bytes 60 to 89, past the 33 bytes of signature and IHDR.
  for (size_t i = 60; i < 90; ++i) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not a PNG", "GIF89a......"},
      {"cut short", good.substr(0, 40)},
      {"not RGBA", rgb},
      {"damaged picture data", scrambled},
  };
  // Each damaged input must throw std::runtime_error rather than return a picture.
  for (const auto& [what, bytes] : cases) EXPECT_THROW(cv::shell::decode_png(bytes), std::runtime_error) << what;
}

// ---------------------------------------------------------------------------
// The real window under a virtual X server.

constexpr int kScreenWidth = 1600, kScreenHeight = 1000;

// Xvfb on a display number it picks itself.
class VirtualScreen {
 public:
  // The child's fd 3 is the pipe's write end, and Xvfb writes its chosen display number and a
  // newline there through -displayfd 3. On any failure display_ stays empty, which the fixture
  // treats as a reason to skip.
  VirtualScreen() {
    int fds[2];
    // If the pipe fails, pid_ stays -1 and no server is started.
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The parent reads until a newline or for at most 30 seconds.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && number.find('\n') == std::string::npos) {
      // The 500 ms poll timeout lets the loop recheck the deadline.
      if (::poll(&p, 1, 500) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      // End of file or an error means Xvfb exited without naming a display.
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualScreen() {
    // Only a child that was actually forked is stopped and reaped.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Not copyable, so only one object ever stops the child.
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// True when a network namespace of our own can be made, so that the browser
// and the host reach nothing but their own loopback.
bool can_isolate_network() {
  // Tries to make a network namespace and bring its loopback up; a zero exit means the host can be
  // isolated the same way.
  const auto r = cv::shell::run_program({"unshare", "-n", "sh", "-c", "ip link set lo up"});
  return r && r->exit_code == 0;
}

// The test's own connection to the virtual screen.
class XClient {
 public:
  // root_ is set only on a working connection, so ok() reports whether the connection can be used.
  explicit XClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~XClient() { xcb_disconnect(c_); }
  bool ok() const { return root_ != XCB_WINDOW_NONE; }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }

  // Passing 0 for only_if_exists creates the atom if needed; NONE comes back when there is no
  // reply.
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }
  // The default limit is 2^18 32-bit words (1 MiB). The three icons need 32²+128²+256²+6 = 82950
  // words, so they fit. The value comes back as raw bytes and is empty when the property is
  // absent.
  std::string property(xcb_window_t w, xcb_atom_t name, uint32_t words = 1u << 18) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
                                     nullptr);
    std::string out;
    if (r && r->type != XCB_ATOM_NONE)
      out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 static_cast<size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return out;
  }
  // Reads the bytes as 32-bit words and drops any trailing bytes that do not fill a word.
  std::vector<uint32_t> cardinals(xcb_window_t w, const char* name) {
    const std::string bytes = property(w, atom(name));
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  // The (instance, class) pair of WM_CLASS.
  std::pair<std::string, std::string> wm_class(xcb_window_t w) {
    const std::string v = property(w, XCB_ATOM_WM_CLASS);
    const size_t split = v.find('\0');
    if (split == std::string::npos) return {};
    // The class runs from the first NUL to the next one, or to the end if there is no second NUL.
    return {v.substr(0, split), v.substr(split + 1, v.find('\0', split + 1) - split - 1)};
  }
  std::vector<xcb_window_t> top_level() {
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    std::vector<xcb_window_t> out;
    if (r) out.assign(xcb_query_tree_children(r), xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
    std::free(r);
    return out;  // bottom to top
  }
  // A mapped top-level window that `wanted` accepts.
  xcb_window_t find(const std::function<bool(xcb_window_t)>& wanted) {
    for (xcb_window_t w : top_level()) {
      auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
      const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (viewable && wanted(w)) return w;
    }
    return XCB_WINDOW_NONE;
  }
  // The browser's main window (of the normal type) whose browser `owner`
  // started, whatever its class.
  xcb_window_t browser_window_of(pid_t owner) {
    const xcb_atom_t normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    return find([&](xcb_window_t w) {
      const auto types = cardinals(w, "_NET_WM_WINDOW_TYPE");
      const auto pid = cardinals(w, "_NET_WM_PID");
      return std::find(types.begin(), types.end(), normal) != types.end() && !pid.empty() &&
             cv::shell::parent_process(static_cast<pid_t>(pid[0])) == owner;
    });
  }
  // Size comes from the geometry and position from translating the origin to the root, so the
  // result is absolute. The result is empty if either request fails.
  std::vector<int> geometry(xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
    std::vector<int> out;
    if (g && t) out = {t->dst_x, t->dst_y, g->width, g->height};
    std::free(g);
    std::free(t);
    return out;
  }
  xcb_window_t focus() {
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const xcb_window_t w = r ? r->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(r);
    return w;
  }
  // Distinct colours in the lower two thirds of the window's picture (the
  // browser may show a notice bar along the top), sampled on a grid.
  size_t colours(xcb_window_t w, const std::vector<int>& geo) {
    auto* img = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<uint16_t>(geo[2]),
                          static_cast<uint16_t>(geo[3]), ~0u),
        nullptr);
    std::set<uint32_t> seen;
    if (img && xcb_get_image_data_length(img) >= geo[2] * geo[3] * 4) {
      const auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
      for (int y = geo[3] / 3; y < geo[3]; y += 7)
        for (int x = 0; x < geo[2]; x += 7) seen.insert(px[y * geo[2] + x] & 0xffffff);
    }
    std::free(img);
    return seen.size();
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

// Polls every 50 ms until the deadline, then checks once more so a condition that turns true at
// the deadline still counts.
bool eventually(const std::function<bool()>& done, int seconds = 60) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Every outside service the host or the page could call points at a closed
// loopback port.
std::vector<std::pair<std::string, std::string>> host_environment(const fs::path& data, const std::string& display) {
  // Port 9 on loopback has no listener. Both the host and the second start use this environment,
  // so they see the same folder and display.
  const std::string closed = "http://127.0.0.1:9";
  std::vector<std::pair<std::string, std::string>> env = {
      {"CORVALUNDE_DATA_DIR", data.string()}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""},
      {"CORVALUNDE_RELAY_URL", "ws://127.0.0.1:9"}, {"CORVALUNDE_STUN_URL", "stun:127.0.0.1:9"},
      {"CORVALUNDE_CLOUD_ANON_KEY", "test-key"}};
  for (const char* name : {"CORVALUNDE_SCRYFALL_API", "CORVALUNDE_YGOPRODECK_API", "CORVALUNDE_POKEMON_DATA",
                           "CORVALUNDE_LORCAST_API", "CORVALUNDE_TCGCSV", "CORVALUNDE_MOXFIELD_API",
                           "CORVALUNDE_ARCHIDEKT", "CORVALUNDE_SPELLBOOK_API", "CORVALUNDE_UPDATE_URL",
                           "CORVALUNDE_CLOUD_URL"})
    env.emplace_back(name, closed);
  return env;
}

// `corvalunde` with its window, in a network namespace of its own when one
// can be made.
class WindowHost {
 public:
  WindowHost(const fs::path& data, const std::string& display, bool isolate, std::vector<std::string> args = {}) {
    // The child's stderr goes to a file in this object's own folder so err() can add it to failure
    // messages.
    const fs::path err = io_ / "stderr";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(e, 2);
      // The environment is changed only in the child, so the test process keeps its own.
      for (const auto& [k, v] : host_environment(data, display)) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<std::string> all;
      // The shell brings loopback up, then runs the binary and its arguments as $0 and "$@"; exec
      // replaces the shell rather than adding another process.
      if (isolate) all = {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
      all.push_back(CORVALUNDE_BINARY);
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~WindowHost() {
    // A host the test never stopped is stopped here, so no browser outlives its test.
    if (!ended_) stop();
  }
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  pid_t pid() const { return pid_; }
  std::string err() const { return cv::test::read_file(io_ / "stderr"); }

  // Asks it to end (it closes its window) and returns its exit code; -1 when
  // it had to be killed.
  int stop() {
    ended_ = true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      // Polls for 60 seconds without blocking; death by a signal also gives -1, and after the
      // deadline the process is killed and reaped.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    return -1;
  }

 private:
  cv::test::TempDir io_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when the browser or Xvfb is not available on the machine.
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "/usr/bin/chromium is missing";
    screen_ = std::make_unique<VirtualScreen>();
    if (screen_->display().empty()) GTEST_SKIP() << "no X server could be started (Xvfb is missing or failed)";
    x_ = std::make_unique<XClient>(screen_->display());
    ASSERT_TRUE(x_->ok()) << "cannot connect to " << screen_->display();
    // Decided once per test and handed to every host it starts.
    isolate_ = can_isolate_network();
  }
  void TearDown() override {
    // The X connection closes before the virtual screen it talks to goes away.
    x_.reset();
    screen_.reset();
  }

  std::unique_ptr<WindowHost> start(const fs::path& data, std::vector<std::string> args = {}) {
    return std::make_unique<WindowHost>(data, screen_->display(), isolate_, std::move(args));
  }
  xcb_window_t wait_for_window(WindowHost& host) {
    xcb_window_t w = XCB_WINDOW_NONE;
    // Waits up to 120 seconds, then reports the host's stderr if no window appeared.
    eventually([&] { return (w = x_->browser_window_of(host.pid())) != XCB_WINDOW_NONE; }, 120);
    EXPECT_NE(w, XCB_WINDOW_NONE) << host.err();
    return w;
  }
  // The launch page has been left and the interface has drawn itself.
  bool wait_until_drawn(WindowHost& host, xcb_window_t w, const fs::path& data) {
    const std::vector<int> geo = x_->geometry(w);
    // Drawn means launch.html has left the data folder and the sampled area shows at least 12
    // distinct colours.
    const bool drawn = geo.size() == 4 && eventually(
                                              [&] {
                                                return !fs::exists(data / "launch.html") &&
                                                       x_->colours(w, geo) >= 12;
                                              },
                                              120);
    EXPECT_TRUE(drawn) << host.err();
    return drawn;
  }
  // A second start of the program beside the first, with the same folder.
  std::unique_ptr<cv::test::RunningCorvalunde> start_again(const fs::path& data) {
    return std::make_unique<cv::test::RunningCorvalunde>(std::vector<std::string>{},
                                                        host_environment(data, screen_->display()));
  }

  std::unique_ptr<VirtualScreen> screen_;
  std::unique_ptr<XClient> x_;
  bool isolate_ = false;
  cv::test::TempDir dir_;
};

TEST_F(AppWindow, OpensCentredAtItsSizeWithTheSameClassEveryRun) {
  std::string first_instance;
  for (int run = 0; run < 2; ++run) {
    auto host = start(dir_ / "data");
    const xcb_window_t w = wait_for_window(*host);
    ASSERT_NE(w, XCB_WINDOW_NONE);
    // Centred on the 1600x1000 screen: x=(1600-1440)/2=80 and y=(1000-900)/2=50.
    EXPECT_EQ(x_->geometry(w), (std::vector<int>{(kScreenWidth - 1440) / 2, (kScreenHeight - 900) / 2, 1440, 900}));
    const auto [instance, klass] = x_->wm_class(w);
    EXPECT_EQ(klass, "Corvalunde");
    if (run == 0) first_instance = instance;
    else EXPECT_EQ(instance, first_instance) << "the window's class changed between runs";
    EXPECT_EQ(host->stop(), 0) << host->err();
    // The old window must be gone before the next run, or browser_window_of could find it again.
    ASSERT_TRUE(eventually([&] { return x_->browser_window_of(host->pid()) == XCB_WINDOW_NONE; }));
  }
}

// The icon as _NET_WM_ICON carries it: width, height, then ARGB pixels.
std::vector<uint32_t> net_wm_icon(const std::vector<cv::shell::IconImage>& icons) {
  std::vector<uint32_t> out;
  for (const auto& icon : icons) {
    out.push_back(icon.width);
    out.push_back(icon.height);
    // RGBA bytes become one ARGB word each: a=0xff, r=0x11, g=0x22, b=0x33 gives 0xff112233.
    for (size_t i = 0; i < icon.rgba.size(); i += 4)
      out.push_back(uint32_t{icon.rgba[i + 3]} << 24 | uint32_t{icon.rgba[i]} << 16 |
                    uint32_t{icon.rgba[i + 1]} << 8 | icon.rgba[i + 2]);
  }
  return out;
}

TEST_F(AppWindow, KeepsItsMinimumSizeAndIconsWhenTheBrowserRewritesThem) {
  auto host = start(dir_ / "data");
  const xcb_window_t w = wait_for_window(*host);
  ASSERT_NE(w, XCB_WINDOW_NONE);
  const std::vector<uint32_t> icons = net_wm_icon(cv::shell::app_icons());
  // WM_NORMAL_HINTS: flags, then (after four obsolete fields) the minimum size.
  auto min_size = [&] {
    const auto h = x_->cardinals(w, "WM_NORMAL_HINTS");
    // Bit 16 marks a minimum size, found in words 5 and 6; without it the result is 0x0.
    return h.size() >= 7 && (h[0] & 16) ? std::pair<uint32_t, uint32_t>{h[5], h[6]} : std::pair<uint32_t, uint32_t>{};
  };
  auto kept = [&] {
    const auto [mw, mh] = min_size();
    return mw == 900 && mh == 640 && x_->cardinals(w, "_NET_WM_ICON") == icons;
  };
  EXPECT_TRUE(eventually(kept)) << "minimum " << min_size().first << "x" << min_size().second << ", icon of "
                                << x_->cardinals(w, "_NET_WM_ICON").size() << " words";

  // What the browser writes when it sets the window up and when the page's
  // favicon arrives: its own small minimum and a 16-pixel icon.
  uint32_t hints[18] = {16 | 4, 0, 0, 0, 0, 60, 56};
  xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      hints);
  std::vector<uint32_t> favicon = {16, 16};
  // Width and height, then 256 pixels of one colour for a 16x16 icon.
  favicon.resize(2 + 256, 0xff336699);
  xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, w, x_->atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                      static_cast<uint32_t>(favicon.size()), favicon.data());
  xcb_flush(x_->get());
  // The host must put back its 900x640 minimum and its own icons after both overwrites.
  EXPECT_TRUE(eventually(kept)) << "the browser's own values stayed";
  EXPECT_EQ(host->stop(), 0) << host->err();
}

TEST_F(AppWindow, ZoomShortcutsAndCtrlWheelLeaveThePageAtItsSize) {
  const fs::path data = dir_ / "data";
  auto host = start(data);
  const xcb_window_t w = wait_for_window(*host);
  ASSERT_NE(w, XCB_WINDOW_NONE);
  // The bridge script in the page's head has run.
  ASSERT_TRUE(wait_until_drawn(*host, w, data));
  const std::vector<int> geo = x_->geometry(w);

  // xdotool takes the window id as a decimal number.
  const std::string id = std::to_string(w);
  const cv::test::ScopedEnv display("DISPLAY", screen_->display());
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto r = cv::shell::run_program(args);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : "xdotool is missing");
  };
  // Every zoom shortcut in turn, followed by Ctrl with the wheel turned up (button 4) twice at the
  // window's centre.
  xdotool({"windowfocus", "--sync", id, "key", "--clearmodifiers", "ctrl+minus", "ctrl+0", "ctrl+equal",
           "ctrl+equal", "ctrl+plus", "ctrl+KP_Add"});
  xdotool({"mousemove", "--window", id, std::to_string(geo[2] / 2), std::to_string(geo[3] / 2), "keydown", "ctrl",
           "click", "4", "click", "4", "keyup", "ctrl"});
  // The browser acts on a key after the page has let it go by, in the order
  // the keys came. Once the developer tools' window (Ctrl+Shift+I) shows,
  // the keys before it have been through the page and the browser.
  xdotool({"key", "--clearmodifiers", "ctrl+shift+i"});
  ASSERT_TRUE(eventually([&] {
    for (xcb_window_t t : x_->top_level())
      if (t != w && x_->property(t, XCB_ATOM_WM_NAME).starts_with("DevTools")) return true;
    return false;
  })) << "the developer tools never opened";
  EXPECT_EQ(host->stop(), 0) << host->err();

  // The browser keeps a zoom level for each host in the profile's preferences.
  const auto prefs =
      nlohmann::json::parse(cv::test::read_file(data / "webview" / "Default" / "Preferences"), nullptr, false);
  ASSERT_TRUE(prefs.is_object());
  std::vector<std::string> zoomed;
  if (prefs.contains("partition") && prefs["partition"].contains("per_host_zoom_levels")) {
    // Collects every host in every partition whose saved zoom level is not zero.
    for (const auto& [partition, hosts] : prefs["partition"]["per_host_zoom_levels"].items())
      for (const auto& [name, level] : hosts.items())
        if (level.is_object() && level.value("zoom_level", 0.0) != 0.0)
          zoomed.push_back(name + " at " + std::to_string(level.value("zoom_level", 0.0)));
  }
  // The message after << is built only when the check fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(zoomed.empty()) << zoomed.front();
}

TEST_F(AppWindow, ASecondStartBringsTheRunningWindowForward) {
  const fs::path data = dir_ / "data";
  auto host = start(data);
  const xcb_window_t app = wait_for_window(*host);
  ASSERT_NE(app, XCB_WINDOW_NONE);
  ASSERT_TRUE(wait_until_drawn(*host, app, data));

  // Another program's window covers it and has the focus.
  xcb_connection_t* c = x_->get();
  const xcb_window_t other = xcb_generate_id(c);
  // A window the size of the screen, standing in for another program that covers the app.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, x_->root(), 0, 0, kScreenWidth, kScreenHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, other);
  auto order = [&] {
    const auto tops = x_->top_level();
    const auto a = std::find(tops.begin(), tops.end(), app), o = std::find(tops.begin(), tops.end(), other);
    // top_level() lists from bottom to top, so finding the app first means it lies below the other
    // window.
    return a < o ? "below" : "above";
  };
  // The browser may still raise and focus its new window itself: the other
  // window takes the top and the focus until both hold.
  ASSERT_TRUE(eventually([&] {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, other, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, other, XCB_CURRENT_TIME);
    return order() == std::string("below") && x_->focus() == other;
  }));

  auto second = start_again(data);
  const auto ended = second->wait_for(60);
  ASSERT_TRUE(ended.has_value()) << "the second start did not end";
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
  // The second start must exit with 0, say "brought forward", and leave the app on top with the
  // focus.
  EXPECT_NE(ended->err.find("brought forward"), std::string::npos) << ended->err;
  EXPECT_TRUE(eventually([&] { return order() == std::string("above") && x_->focus() == app; }))
      << "the running window stayed " << order();
  EXPECT_EQ(host->stop(), 0) << host->err();
}

TEST_F(AppWindow, ASecondStartBesideOneWithoutAWindowSaysWhyInAWindow) {
  const fs::path data = dir_ / "data";
  auto headless = start(data, {"--headless"});
  // It holds the folder once it has written itself into the lock file.
  ASSERT_TRUE(eventually([&] { return cv::shell::instance_holder(data).has_value(); })) << headless->err();

  auto second = start_again(data);
  xcb_window_t dialog = XCB_WINDOW_NONE;
  EXPECT_TRUE(eventually([&] {
    // The dialog is found by the class part of its WM_CLASS.
    dialog = x_->find([&](xcb_window_t w) { return x_->wm_class(w).second == "Zenity"; });
    return dialog != XCB_WINDOW_NONE;
  })) << second->err();
  if (dialog != XCB_WINDOW_NONE) {
    EXPECT_EQ(x_->property(dialog, x_->atom("_NET_WM_NAME")), "Corvalunde");
    // The person reads it and closes it.
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = dialog;
    close.type = x_->atom("WM_PROTOCOLS");
    close.data.data32[0] = x_->atom("WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_->get(), 0, dialog, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    xcb_flush(x_->get());
  }
  const auto ended = second->wait_for(60);
  ASSERT_TRUE(ended.has_value()) << "the second start did not end";
  // The second start exits with 1 and names the data folder that is in use.
  EXPECT_EQ(ended->exit_code, 1);
  EXPECT_NE(ended->err.find("already running with the data folder " + data.string()), std::string::npos)
      << ended->err;
  EXPECT_EQ(headless->stop(), 0) << headless->err();
}

}  // namespace
