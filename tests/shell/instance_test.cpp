#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "shell/instance.h"
#include "shell/window.h"
#include "support/temp_dir.h"

namespace {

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
  auto cmd = cv::shell::window_command("http://127.0.0.1:27123/launch?t=abc", "/data", cv::shell::WindowConfig{});
  std::vector<std::string> expected = {
      "chromium",
      "--app=http://127.0.0.1:27123/launch?t=abc",
      "--user-data-dir=/data/webview",
      "--window-size=1440,900",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
  };
  if (::geteuid() == 0) expected.push_back("--no-sandbox");
  EXPECT_EQ(cmd, expected);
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

}  // namespace
