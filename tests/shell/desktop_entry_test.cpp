/*
 * Checks that the desktop entry is installed for one user. One test covers how the program path is
 * quoted for the Exec key. The other runs the built program with --install-desktop-entry against a
 * temporary XDG data folder, then reads back the entry and the three icon sizes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/state_fixture.h"
#include "shell/desktop_entry.h"
#include "shell/icons.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ExecQuotesThePathAsTheSpecificationOfEntriesAsks) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/corvalunde", R"("/usr/bin/corvalunde")"},
      {"/home/a b/corvalunde", R"("/home/a b/corvalunde")"},
      // Inside the quotes a backslash escapes ", `, $ and \; the file's own
      // escaping then doubles each backslash. % starts a field code.
      {"/opt/$x/\"q\"/`c`/100%/back\\slash", R"("/opt/\\$x/\\"q\\"/\\`c\\`/100%%/back\\\\slash")"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(cv::shell::desktop_exec_argument(path), expected) << path;
}

TEST(DesktopEntry, InstallsTheEntryAndTheIconsForThisUser) {
  cv::test::TempDir home;
  const fs::path data_home = home / "share";
  // HOME is pointed at the temporary folder as well, so neither variable leads to the real user's
  // folders.
  const auto r = cv::test::run_corvalunde({"--install-desktop-entry"},
                                          {{"XDG_DATA_HOME", data_home.string()}, {"HOME", home.path().string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path entry = data_home / "applications" / "com.corvalunde.app.desktop";
  // On success the program prints only the entry's path followed by a newline.
  EXPECT_EQ(r.out, entry.string() + "\n");
  const std::string text = cv::test::read_file(entry);
  // Each line is checked as a substring, so key order and extra keys are free; Exec must hold the
  // canonical path of the binary, with links resolved.
  const std::vector<std::string> lines = {
      "[Desktop Entry]\n", "Type=Application\n", "Name=Corvalunde\n", "Icon=com.corvalunde.app\n",
      "StartupWMClass=Corvalunde\n", "Terminal=false\n",
      "Exec=\"" + fs::canonical(CORVALUNDE_BINARY).string() + "\"\n"};
  for (const auto& line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  for (const auto& [folder, size] : {std::pair{"32x32", 32u}, {"128x128", 128u}, {"256x256", 256u}}) {
    // Decoding each PNG proves that the folder name matches the image's real pixel size.
    const auto icon = cv::shell::decode_png(
        cv::test::read_file(data_home / "icons" / "hicolor" / folder / "apps" / "com.corvalunde.app.png"));
    EXPECT_EQ(icon.width, size);
    EXPECT_EQ(icon.height, size);
  }
}

}  // namespace
