#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "backup/state_fixture.h"
#include "shell/beast_client.h"
#include "shell/instance.h"
#include "shell/window.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cv::shell::InstanceError;
using cv::shell::InstanceLock;

TEST(ShellInstance, OneInstancePerDataFolder) {
  cv::test::TempDir a, b;
  {
    InstanceLock first(a.path());
    EXPECT_THROW(InstanceLock second(a.path()), InstanceError);
    EXPECT_NO_THROW(InstanceLock other(b.path()));
  }
  // Released with its holder.
  EXPECT_NO_THROW(InstanceLock again(a.path()));
}

TEST(ShellInstance, PortFileKeepsTheOrigin) {
  cv::test::TempDir d;
  EXPECT_FALSE(cv::shell::read_port_file(d.path()).has_value());
  cv::shell::write_port_file(d.path(), 27123);
  EXPECT_EQ(cv::shell::read_port_file(d.path()), 27123);
  for (const char* bad : {"", "abc", "80", "70000", "-5"}) {
    std::ofstream(d / "shell-port") << bad;
    EXPECT_FALSE(cv::shell::read_port_file(d.path()).has_value()) << bad;
  }
}

TEST(ShellWindow, ChromiumInAppModeWithItsOwnProfile) {
  const std::vector<std::string> common = {"--no-first-run", "--disable-background-networking",
                                           "--disable-component-update", "--disable-sync"};
  struct Case {
    const char* what;
    std::optional<cv::shell::WindowPlacement> placement;
    std::vector<std::string> placed;
  };
  const Case cases[] = {
      {"no X server to ask", std::nullopt, {"--window-size=1440,900"}},
      {"placed on the screen",
       cv::shell::WindowPlacement{240, 90, 1366, 768},
       {"--window-size=1366,768", "--window-position=240,90", "--ozone-platform=x11"}},
  };
  for (const auto& c : cases) {
    auto cmd = cv::shell::window_command("file:///data/launch.html", "/data", cv::shell::WindowConfig{}, "Corvalunde",
                                         c.placement);
    std::vector<std::string> expected = {"chromium", "--app=file:///data/launch.html", "--user-data-dir=/data/webview",
                                         "--class=Corvalunde"};
    expected.insert(expected.end(), c.placed.begin(), c.placed.end());
    expected.insert(expected.end(), common.begin(), common.end());
    if (::geteuid() == 0) expected.push_back("--no-sandbox");
    EXPECT_EQ(cmd, expected) << c.what;
  }
}

TEST(ShellWindow, WithoutADisplayTheProgramPointsToHeadless) {
  cv::test::TempDir d;
  auto r = cv::test::run_corvalunde({}, {{"CORVALUNDE_DATA_DIR", d.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  // Nothing was set up for a window that cannot open.
  EXPECT_FALSE(std::filesystem::exists(d / "corvalunde.db"));
}

TEST(ShellWindow, TheLaunchPageIsOwnerOnlyAndForwardsToTheLaunchAddress) {
  cv::test::TempDir d;
  const std::string launch = "http://127.0.0.1:27123/launch?t=0123abcd";
  // One name every run, so that the window's class does not change; a page
  // that a killed run left behind is replaced.
  cv::test::write_file(d / "launch.html", "left behind");
  ::chmod((d / "launch.html").c_str(), 0644);
  {
    cv::shell::LaunchPage page(d.path(), launch);
    const fs::path path = page.path();
    EXPECT_EQ(path, d / "launch.html");
    EXPECT_EQ(page.url(), "file://" + path.string());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = cv::test::read_file(path);
    EXPECT_NE(text.find("url=" + launch + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("location.replace(\"" + launch + "\")"), std::string::npos) << text;
    page.remove();
    EXPECT_FALSE(fs::exists(path));
  }
  // Pages an earlier run left behind (it was killed) go at the next start,
  // those of earlier versions too.
  cv::test::write_file(d / "launch.html", "old");
  cv::test::write_file(d / "launch-0011.html", "old");
  cv::test::write_file(d / "notes.html", "the user's");
  cv::shell::remove_stale_launch_pages(d.path());
  EXPECT_FALSE(fs::exists(d / "launch.html"));
  EXPECT_FALSE(fs::exists(d / "launch-0011.html"));
  EXPECT_TRUE(fs::exists(d / "notes.html"));
  EXPECT_THROW(cv::shell::LaunchPage(d.path(), "http://127.0.0.1:1/launch?t=<script>"), std::runtime_error);
}

TEST(ShellWindow, APageZoomKeptFromEarlierRunsIsForgotten) {
  const std::string zoomed =
      R"({"browser":{"x":1},"partition":{"per_host_zoom_levels":{"x":{"127.0.0.1":{"zoom_level":2.2},)"
      R"("example.org":{"zoom_level":-1.0}}}}})";
  const std::string kept = R"({"browser":{"x":1},"partition":{"per_host_zoom_levels":{"x":{"example.org":)"
                           R"({"zoom_level":-1.0}}}}})";
  const std::string unrelated = R"({"partition":{"per_host_zoom_levels":{"x":{"example.org":{"zoom_level":1.0}}}}})";
  struct Case {
    const char* what;
    std::optional<std::string> before, after;
  };
  const Case cases[] = {
      {"the page's host loses its level, other hosts keep theirs", zoomed, kept},
      {"nothing to forget: the file stays byte for byte", unrelated, unrelated},
      {"unreadable: left alone", std::string("{\"partition\":"), std::string("{\"partition\":")},
      {"no profile yet", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    cv::test::TempDir d;
    const fs::path prefs = d / "webview" / "Default" / "Preferences";
    if (c.before) {
      fs::create_directories(prefs.parent_path());
      cv::test::write_file(prefs, *c.before);
    }
    cv::shell::forget_page_zoom(d.path());
    if (!c.after) {
      EXPECT_FALSE(fs::exists(prefs)) << c.what;
      continue;
    }
    const std::string after = cv::test::read_file(prefs);
    if (c.before == c.after) {
      EXPECT_EQ(after, *c.after) << c.what;
    } else {
      EXPECT_EQ(nlohmann::json::parse(after), nlohmann::json::parse(*c.after)) << c.what;
    }
  }
}

// The program with a window whose browser is a stand-in: `chromium` on its
// PATH is the given script, which finds its own folder in $STANDIN.
struct StandInWindow {
  explicit StandInWindow(const std::string& script) {
    fs::create_directories(dir / "bin");
    fs::create_directories(standin);
    cv::test::write_file(dir / "bin" / "chromium", "#!/bin/sh\n" + script);
    fs::permissions(dir / "bin" / "chromium", fs::perms::owner_all);
    const char* path_env = std::getenv("PATH");
    host = std::make_unique<cv::test::RunningCorvalunde>(
        std::vector<std::string>{},
        std::vector<std::pair<std::string, std::string>>{
            {"CORVALUNDE_DATA_DIR", data.string()},
            {"PATH", (dir / "bin").string() + ":" + (path_env ? path_env : "/usr/bin:/bin")},
            {"DISPLAY", ":99"},
            {"STANDIN", standin.string()}});
  }
  cv::test::TempDir dir;
  const fs::path data = dir / "data", standin = dir / "standin";
  std::unique_ptr<cv::test::RunningCorvalunde> host;
};

// The launch token buys the session cookie, so no other process may read it:
// while the window starts, no process's arguments or environment hold it.
TEST(ShellWindow, NoProcessArgumentsOrEnvironmentHoldTheLaunchToken) {
  // It tells the test which page it was given, then stays until the test
  // lets it go, as a window stays open.
  StandInWindow window(
      "for a in \"$@\"; do case \"$a\" in --app=*) printf '%s' \"${a#--app=}\" > \"$STANDIN/app.tmp\"; "
      "mv \"$STANDIN/app.tmp\" \"$STANDIN/app\";; esac; done\n"
      "while [ ! -e \"$STANDIN/quit\" ]; do sleep 0.05; done\n");
  const fs::path standin = window.standin;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(standin / "app") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(standin / "app")) << window.host->err();

  const std::string app = cv::test::read_file(standin / "app");
  ASSERT_TRUE(app.starts_with("file://")) << app;
  const fs::path page = app.substr(7);
  const std::string text = cv::test::read_file(page);
  const size_t t = text.find("/launch?t=");
  ASSERT_NE(t, std::string::npos) << text;
  const std::string token = text.substr(t + 10, 64);
  ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

  std::vector<std::string> holders;
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* what : {"cmdline", "environ"}) {
      const std::string content = cv::test::read_file(proc.path() / what);
      if (content.find(token) != std::string::npos) holders.push_back(pid + "/" + what);
    }
  }
  EXPECT_TRUE(holders.empty()) << holders.front();

  // The page goes once the window has used it.
  const std::string url = text.substr(text.find("http://127.0.0.1:"), t + 10 + 64 - text.find("http://127.0.0.1:"));
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(17)));
  const auto launched = cv::test::shell::http_get(port, url.substr(url.find("/launch")));
  EXPECT_EQ(launched.result_int(), 302u);
  EXPECT_FALSE(fs::exists(page));

  // Closing the window ends the program.
  cv::test::write_file(standin / "quit", "");
  const auto ended = window.host->wait_for(20);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
}

// Debian's Chromium, given the launch page as the window is, gets through to
// the interface with its session cookie.
TEST(ShellWindow, TheBrowserGetsInThroughTheLaunchPage) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "/usr/bin/chromium is missing";
  // Headless: it loads the page it was given, writes what it ended up
  // showing, and closes.
  StandInWindow window(
      "for a in \"$@\"; do case \"$a\" in --app=*) app=\"${a#--app=}\";; esac; done\n"
      "exec /usr/bin/chromium --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage "
      "--disable-background-networking --disable-component-update --disable-sync --no-first-run "
      "--user-data-dir=\"$STANDIN/profile\" --virtual-time-budget=10000 --dump-dom \"$app\" > \"$STANDIN/dom\" "
      "2>/dev/null\n");
  const auto ended = window.host->wait_for(90);
  ASSERT_TRUE(ended.has_value()) << "the window did not close";
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
  const std::string dom = cv::test::read_file(window.standin / "dom");
  EXPECT_EQ(dom.find("forbidden"), std::string::npos) << dom;
  // The interface's page (or, in a build without it, the server's own answer
  // for a missing page, which also needs the cookie).
  EXPECT_TRUE(dom.find("/__shell/bridge.js") != std::string::npos || dom.find("not found") != std::string::npos)
      << dom;
  for (const auto& e : fs::directory_iterator(window.data))
    EXPECT_FALSE(e.path().filename().string().starts_with("launch")) << e.path();
}

// CPU time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::string stat = cv::test::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// When descriptors run out, accepting fails at once, again and again: the
// server must pause between tries rather than spin.
TEST(ShellProcess, AcceptFailuresDoNotSpin) {
  cv::test::TempDir d;
  cv::test::RunningCorvalunde host({"--headless"}, {{"CORVALUNDE_DATA_DIR", d.path().string()}});
  const std::string url = host.first_line(30);
  ASSERT_FALSE(url.empty()) << host.err();
  const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.find("127.0.0.1:") + 10)));
  // Few descriptors, so that idle connections use them up.
  rlimit few{};
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, nullptr, &few), 0);
  few.rlim_cur = 24;
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, &few, nullptr), 0);

  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int i = 0; i < 60; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = cpu_ticks(host.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = cpu_ticks(host.pid()) - before;
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 5) << "ticks of CPU in one idle second";

  host.signal(SIGTERM);
  const auto ended = host.wait_for(15);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
}

}  // namespace
