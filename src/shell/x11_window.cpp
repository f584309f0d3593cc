/*
 * Uses XCB to work out where the browser's window should open, to keep a minimum size and icons on
 * that window, and to bring an existing window forward. Connection wraps one XCB connection.
 * find_browser_window picks the browser's normal-type window by its class and process id, looking
 * at the root's children and one level below them. query_screen narrows the screen to the primary
 * RandR monitor and the current desktop's work area, and centred_placement turns that area into
 * logical pixels. WindowKeeper::start runs Impl::run on its own thread with its own connection,
 * and the destructor stops that thread through an eventfd.
 */
#include "shell/x11_window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace cv::shell {

namespace {

// WM_SIZE_HINTS: 18 32-bit fields; the minimum size is fields 5 and 6.
constexpr size_t kSizeHintsFields = 18;
// This is the ICCCM flag bit that says the minimum-size fields are set; a window manager ignores
// fields 5 and 6 without it.
constexpr uint32_t kMinSizeFlag = 1u << 4;
constexpr uint32_t kPagerSource = 2;

// XCB replies are malloc'd and must be released with free, so every reply is wrapped at once and
// freed on each return path.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// One connection to the X server named by $DISPLAY, with the atoms in use.
class Connection {
 public:
  // With a null name xcb_connect reads $DISPLAY and reports the default screen's number; the loop
  // walks the setup's roots to that screen. xcb_connect returns a connection object even on
  // failure, so the destructor may always disconnect it, and ok() is false because screen_ stays
  // null.
  Connection() {
    int screen_number = 0;
    conn_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen_ = it.data;
  }
  ~Connection() { xcb_disconnect(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return screen_ && !xcb_connection_has_error(conn_); }
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return screen_->root; }
  const xcb_screen_t& screen() const { return *screen_; }

  // only_if_exists is 0, so a name the server does not know yet is created rather than returned as
  // NONE; NONE comes back only when the request fails.
  xcb_atom_t atom(const char* name) {
    auto reply = own(xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // A property's raw bytes; empty when it is missing or the window is gone.
  std::string property(xcb_window_t window, xcb_atom_t name, uint32_t max_words = 1u << 16) {
    // Reads at most max_words 32-bit words from offset 0, so a longer property comes back cut
    // short. A reply type of NONE means the property is not set.
    auto reply = own(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  }

  // Each value is taken as 4 raw bytes in the server's host order, and a trailing partial word is
  // dropped: 10 bytes give 2 values. An empty property gives an empty vector.
  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t name, uint32_t max_words = 1u << 16) {
    const std::string bytes = property(window, name, max_words);
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  // X lists children bottom to top in stacking order. A failed query, for example on a window that
  // is already gone, yields no children.
  std::vector<xcb_window_t> children(xcb_window_t window) {
    auto reply = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
    if (!reply) return {};
    const xcb_window_t* kids = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(reply.get()));
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// The browser's main window: a top-level window (or one a window manager's
// frame holds) of the given class whose owner passes `owner`, of the normal
// type. Chromium's other top-level windows (its group leader, the clipboard)
// have no window type.
xcb_window_t find_browser_window(Connection& x, const std::string& wm_class,
                                 const std::function<bool(pid_t)>& owner) {
  const xcb_atom_t pid_atom = x.atom("_NET_WM_PID");
  const xcb_atom_t type_atom = x.atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t normal = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
  auto matches = [&](xcb_window_t w) {
    const std::string cls = x.property(w, XCB_ATOM_WM_CLASS, 256);
    // "instance\0class\0"
    const size_t split = cls.find('\0');
    // A value with no NUL has no class part and cannot match.
    if (split == std::string::npos) return false;
    // For "app\0Cls\0" the substring is "Cls\0"; removing the trailing NUL leaves "Cls" to compare
    // with wm_class.
    std::string klass = cls.substr(split + 1);
    if (!klass.empty() && klass.back() == '\0') klass.pop_back();
    if (klass != wm_class) return false;
    const std::vector<uint32_t> pid = x.cardinals(w, pid_atom, 1);
    if (pid.empty() || !owner(static_cast<pid_t>(pid[0]))) return false;
    // Up to 32 atoms are read because a window may list several types; only those that include the
    // normal type match.
    const std::vector<uint32_t> types = x.cardinals(w, type_atom, 32);
    return std::find(types.begin(), types.end(), normal) != types.end();
  };
  // A reparenting window manager puts the client inside a frame, so each top-level window's own
  // children are checked too. The first match in stacking order wins.
  for (xcb_window_t top : x.children(x.root())) {
    if (matches(top)) return top;
    for (xcb_window_t inner : x.children(top))
      if (matches(inner)) return inner;
  }
  return XCB_WINDOW_NONE;
}

// Xft.dpi from the resource database the desktop publishes; what the browser
// scales by on X11.
double xft_scale(Connection& x) {
  // RESOURCE_MANAGER on the root holds "name:\tvalue" text lines. atof skips the whitespace after
  // "Xft.dpi:" and gives 0 for text it cannot read.
  std::istringstream in(x.property(x.root(), XCB_ATOM_RESOURCE_MANAGER));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Xft.dpi:")) continue;
    const double dpi = std::atof(line.c_str() + 8);
    // 0 and implausible values are skipped and later lines are still tried. For example 144 gives
    // 1.5.
    if (dpi >= 48 && dpi <= 960) return dpi / 96.0;
  }
  return 1.0;
}

// For a = {0,0,1920,1080} and b = {0,32,1920,1048} the result is {0,32,1920,1048}. Areas that do
// not overlap give a width or height of 0.
ScreenArea intersect(const ScreenArea& a, const ScreenArea& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

std::optional<ScreenArea> primary_monitor(Connection& x) {
  xcb_connection_t* c = x.get();
  auto version = own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  // GetMonitors needs RandR 1.5, so a server reporting 1.0 to 1.4 falls back to the whole screen.
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return std::nullopt;
  auto monitors = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
  if (!monitors) return std::nullopt;
  std::optional<ScreenArea> first;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const ScreenArea area{it.data->x, it.data->y, it.data->width, it.data->height};
    // The primary monitor wins wherever it is listed. Otherwise the first active monitor is used,
    // and with none at all the result is nullopt.
    if (it.data->primary) return area;
    if (!first) first = area;
  }
  return first;
}

}  // namespace

pid_t parent_process(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
  // last ')'. A vanished process leaves the line empty, and -1 is returned.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The area is in device pixels and the result in logical ones. With area {0,0,3840,2160}, scale 2
// and a requested 1400×900, the logical area is 1920×1080, so x = (1920−1400)/2 = 260 and y =
// (1080−900)/2 = 90. A larger request is clamped to the area, and a scale of 0 or less counts as
// 1.
WindowPlacement centred_placement(const ScreenInfo& screen, int width, int height) {
  const double scale = screen.scale > 0 ? screen.scale : 1.0;
  WindowPlacement p;
  p.width = std::min(width, static_cast<int>(std::floor(screen.area.width / scale)));
  p.height = std::min(height, static_cast<int>(std::floor(screen.area.height / scale)));
  p.x = static_cast<int>(std::lround(screen.area.x / scale + (screen.area.width / scale - p.width) / 2.0));
  p.y = static_cast<int>(std::lround(screen.area.y / scale + (screen.area.height / scale - p.height) / 2.0));
  return p;
}

std::optional<ScreenInfo> query_screen() {
  Connection x;
  if (!x.ok()) return std::nullopt;
  ScreenInfo info;
  info.area = {0, 0, x.screen().width_in_pixels, x.screen().height_in_pixels};
  if (auto monitor = primary_monitor(x); monitor && monitor->width > 0 && monitor->height > 0) info.area = *monitor;
  // The work area leaves out the desktop's panels.
  const std::vector<uint32_t> desktop = x.cardinals(x.root(), x.atom("_NET_CURRENT_DESKTOP"), 1);
  const std::vector<uint32_t> work = x.cardinals(x.root(), x.atom("_NET_WORKAREA"));
  // _NET_WORKAREA holds four cardinals per desktop, so desktop 1 uses words 4 to 7. Without
  // _NET_CURRENT_DESKTOP, desktop 0 is used.
  const size_t at = 4 * (desktop.empty() ? 0 : desktop[0]);
  if (work.size() >= at + 4) {
    const ScreenArea usable = intersect(info.area, {static_cast<int>(work[at]), static_cast<int>(work[at + 1]),
                                                    static_cast<int>(work[at + 2]), static_cast<int>(work[at + 3])});
    // The work area can span every monitor; intersecting it with the chosen monitor keeps the
    // result on that monitor, and an empty overlap keeps the monitor as it is.
    if (usable.width > 0 && usable.height > 0) info.area = usable;
  }
  info.scale = xft_scale(x);
  return info;
}

// After start() the thread alone uses x, window and the cached data. wake is the eventfd the
// destructor writes to end run().
struct WindowKeeper::Impl {
  Options options;
  Connection x;
  int wake = -1;
  std::thread thread;
  xcb_window_t window = XCB_WINDOW_NONE;
  xcb_atom_t hints_atom = XCB_ATOM_WM_NORMAL_HINTS;
  xcb_atom_t icon_atom = XCB_ATOM_NONE;
  std::vector<uint32_t> icon_data;

  // icon_data is built once in _NET_WM_ICON layout: for each icon its width, its height, then one
  // cardinal per pixel.
  explicit Impl(Options o) : options(std::move(o)) {
    if (!x.ok()) return;
    icon_atom = x.atom("_NET_WM_ICON");
    for (const IconImage& icon : options.icons) {
      icon_data.push_back(icon.width);
      icon_data.push_back(icon.height);
      for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        const uint8_t* p = &icon.rgba[i];
        // RGBA bytes {0x11,0x22,0x33,0xFF} become ARGB 0xFF112233. A trailing partial pixel is
        // skipped by the loop bound.
        icon_data.push_back(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
      }
    }
  }

  ~Impl() {
    if (wake >= 0) ::close(wake);
  }

  void keep_min_size() {
    const std::string bytes = x.property(window, hints_atom, kSizeHintsFields);
    uint32_t hints[kSizeHintsFields] = {};
    std::memcpy(hints, bytes.data(), std::min(bytes.size(), sizeof hints));
    // The minimum is converted to device pixels, for example 800 × 1.25 = 1000. Missing hint words
    // read as zero.
    const auto want_w = static_cast<uint32_t>(std::lround(options.min_width * options.scale));
    const auto want_h = static_cast<uint32_t>(std::lround(options.min_height * options.scale));
    // Our own write triggers a PropertyNotify that calls this again, so returning once the hints
    // already satisfy us stops an endless rewrite.
    if ((hints[0] & kMinSizeFlag) && hints[5] >= want_w && hints[6] >= want_h) return;
    hints[0] |= kMinSizeFlag;
    // A larger minimum already set by Chromium is kept, and the other 16 fields are written back
    // unchanged.
    hints[5] = std::max(hints[5], want_w);
    hints[6] = std::max(hints[6], want_h);
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, hints_atom, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kSizeHintsFields, hints);
  }

  void keep_icons() {
    if (icon_data.empty()) return;
    // One word more than our data is read, so a longer property that starts with our data does not
    // compare equal.
    const std::vector<uint32_t> current =
        x.cardinals(window, icon_atom, static_cast<uint32_t>(icon_data.size() + 1));
    if (current == icon_data) return;
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, icon_atom, XCB_ATOM_CARDINAL, 32,
                        static_cast<uint32_t>(icon_data.size()), icon_data.data());
  }

  void adopt(xcb_window_t found) {
    window = found;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selecting these events makes later changes to the hints and icon, and the window's
    // destruction, reach handle(). Both properties are applied once now because Chromium may
    // already have written them.
    xcb_change_window_attributes(x.get(), window, XCB_CW_EVENT_MASK, &mask);
    keep_min_size();
    keep_icons();
  }

  void handle(const xcb_generic_event_t& event) {
    // The top bit marks events sent with SendEvent, and it is masked off so those are handled the
    // same way.
    switch (event.response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.window != window) return;
        if (e.atom == hints_atom) keep_min_size();
        if (e.atom == icon_atom) keep_icons();
        return;
      }
      case XCB_DESTROY_NOTIFY:
        // Clearing the window makes run() search again, so a window the browser creates later is
        // adopted too.
        if (reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == window) window = XCB_WINDOW_NONE;
        return;
      default:
        return;
    }
  }

  void run() {
    const pid_t browser = options.browser;
    const auto is_browser = [browser](pid_t pid) { return pid == browser; };
    for (;;) {
      if (window == XCB_WINDOW_NONE) {
        if (xcb_window_t found = find_browser_window(x, options.wm_class, is_browser)) adopt(found);
      }
      while (xcb_generic_event_t* event = xcb_poll_for_event(x.get())) {
        handle(*event);
        std::free(event);
      }
      // On a lost connection the thread ends; the destructor's write and join still work.
      if (xcb_connection_has_error(x.get())) return;
      // The change_property requests made while handling events are only queued until this flush.
      xcb_flush(x.get());
      pollfd fds[2] = {{xcb_get_file_descriptor(x.get()), POLLIN, 0}, {wake, POLLIN, 0}};
      // Until the window shows, look for it every tenth of a second.
      ::poll(fds, 2, window == XCB_WINDOW_NONE ? 100 : -1);
      if (fds[1].revents) return;
    }
  }
};

std::unique_ptr<WindowKeeper> WindowKeeper::start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (!impl->x.ok()) return nullptr;
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake < 0) return nullptr;
  // The raw pointer stays valid: the Impl moves into the keeper by pointer, and the keeper joins
  // the thread before impl_ is destroyed.
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<WindowKeeper>(new WindowKeeper(std::move(impl)));
}

WindowKeeper::WindowKeeper(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowKeeper::~WindowKeeper() {
  const uint64_t one = 1;
  // Adding 1 to the eventfd counter makes it readable, which wakes poll in run() so the thread
  // returns and join can finish. This must happen before impl_ closes the connection.
  ssize_t ignored = ::write(impl_->wake, &one, sizeof one);
  (void)ignored;
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool bring_window_forward(pid_t host_pid, const std::string& wm_class) {
  Connection x;
  if (!x.ok()) return false;
  const xcb_window_t window =
      find_browser_window(x, wm_class, [host_pid](pid_t pid) { return parent_process(pid) == host_pid; });
  if (window == XCB_WINDOW_NONE) return false;

  const xcb_atom_t active = x.atom("_NET_ACTIVE_WINDOW");
  // A _NET_SUPPORTING_WM_CHECK on the root shows that an EWMH window manager is running, and
  // _NET_SUPPORTED must also list _NET_ACTIVE_WINDOW.
  const bool managed = !x.property(x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), 1).empty();
  const std::vector<uint32_t> supported = x.cardinals(x.root(), x.atom("_NET_SUPPORTED"));
  if (managed && std::find(supported.begin(), supported.end(), active) != supported.end()) {
    // The user asked for the program again, so the request counts as theirs
    // (source 2), which window managers do not refuse as focus stealing.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active;
    message.data.data32[0] = kPagerSource;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // EWMH requests go to the root with the substructure masks so that the window manager, which
    // redirects them, receives them.
    xcb_send_event(x.get(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  } else {
    // With no window manager to ask, the window is mapped, raised and given focus directly.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_map_window(x.get(), window);
    xcb_configure_window(x.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(x.get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  }
  // A round trip: the requests have reached the server before the program ends.
  auto focus = own(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
  return focus != nullptr;
}

}  // namespace cv::shell
