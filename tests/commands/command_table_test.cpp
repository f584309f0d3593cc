// The interface calls the host by name through one table of client
// functions (web/src/host/commands.ts). A name that differs by one letter
// fails only when a user reaches that page, so the two tables are compared
// here: every command the host answers has its client function.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

std::set<std::string> interface_commands() {
  const auto path = std::filesystem::path(CORVALUNDE_SOURCE_DIR) / ".." / "web" / "src" / "host" / "commands.ts";
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  // invoke<Type>('name', …) or invoke('name', …), the type possibly nested.
  const std::regex call(R"(\binvoke\b[^(;]*\(\s*'([a-z0-9_]+)')");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

std::set<std::string> host_commands() {
  const auto r = cv::test::run_corvalunde({"--list-commands"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

TEST(CommandTable, EveryHostCommandHasItsClientFunctionOfTheSameName) {
  const auto client = interface_commands();
  const auto host = host_commands();
  ASSERT_FALSE(host.empty());
  // The interface's table is complete: all 176 commands of the product.
  EXPECT_EQ(client.size(), 176u);
  for (const std::string& name : host) EXPECT_TRUE(client.count(name)) << name << " has no client function";
}

}  // namespace
