// Layers only look down: a file may include our headers from its own layer or
// a lower one, never from a higher one. A folder this table doesn't know is a
// failure too, so a new folder has to be placed on purpose.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::map<std::string, int> kLayer = {
    {"base", 0},     {"db", 1},       {"json", 1},     {"net", 1},   {"state", 2},
    {"services", 3}, {"netplay", 3},  {"app", 4},      {"commands", 5}, {"shell", 6},
    {"main.cpp", 7},
};

// The top folder of a path relative to src/ ("main.cpp" for the entry file).
std::string top_of(const fs::path& relative) { return relative.begin()->string(); }

TEST(Layering, EveryIncludeLooksDown) {
  const fs::path src = CORVALUNDE_SOURCE_DIR;
  const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> faults;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    ++files;
    const fs::path rel = fs::relative(entry.path(), src);
    const auto own = kLayer.find(top_of(rel));
    if (own == kLayer.end()) {
      faults.push_back(rel.string() + ": folder has no layer");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const fs::path target = m[1].str();
      const auto to = kLayer.find(top_of(target));
      if (to == kLayer.end()) {
        faults.push_back(rel.string() + ":" + std::to_string(number) + " includes \"" + target.string() +
                         "\", which is in no layer");
      } else if (to->second > own->second) {
        faults.push_back(rel.string() + ":" + std::to_string(number) + " (" + own->first + ") includes \"" +
                         target.string() + "\" (" + to->first + ")");
      }
    }
  }
  EXPECT_GT(files, 0u) << "no sources found under " << src;
  std::string report;
  for (const auto& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << report;
}

}  // namespace
