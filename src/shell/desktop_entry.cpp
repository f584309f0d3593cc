/*
 * Installs a freedesktop.org launcher for the running executable under the user's data folder: the
 * three icons taken from the embedded configuration files, then the .desktop text built from the
 * configuration. Each file is written to a sibling .tmp file and renamed into place, so a reader
 * sees either the old file or the new one.
 */
#include "shell/desktop_entry.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "shell/embedded.h"

namespace cv::shell {

namespace fs = std::filesystem;

namespace {

// A failure to create the folders is ignored here; it shows up as the failed write below.
void write_atomically(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  }
  // The stream's scope has already closed when this rename runs. On failure the .tmp file is
  // removed, and the target keeps its earlier content.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
  }
}

}  // namespace

// Two passes: /opt/my $app becomes "/opt/my \$app" after the first and "/opt/my \\$app" after the
// second, while 50% becomes "50%%"; spaces need no escape inside the quotes.
std::string desktop_exec_argument(const std::string& argument) {
  // Inside the quotes ", `, $ and \ take a backslash; a value of the file
  // then doubles every backslash, and % is the field-code sign.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

std::string desktop_entry_text(const fs::path& executable, const AppConfig& config) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=" + config.product_name + "\n"
         "Comment=Trading-card collection, decks, wishlist and matches\n"
         "Exec=" + desktop_exec_argument(executable.string()) + "\n"
         "Icon=" + config.identifier + "\n"
         "Terminal=false\n"
         "Categories=Game;CardGame;\n"
         "StartupWMClass=" + config.product_name + "\n";
}

fs::path install_desktop_entry(const fs::path& data_home, const fs::path& executable, const AppConfig& config) {
  const EmbeddedSet files = embedded_config_files();
  const std::pair<const char*, const char*> icons[] = {
      {"32x32.png", "32x32"}, {"128x128.png", "128x128"}, {"128x128@2x.png", "256x256"}};
  for (const auto& [name, size] : icons) {
    const EmbeddedFile* png = files.find(name);
    if (!png) throw std::runtime_error(std::string("this build carries no icon ") + name);
    write_atomically(data_home / "icons" / "hicolor" / size / "apps" / (config.identifier + ".png"), content_of(*png));
  }
  const fs::path entry = data_home / "applications" / (config.identifier + ".desktop");
  write_atomically(entry, desktop_entry_text(executable, config));
  return entry;
}

}  // namespace cv::shell
