#pragma once

// A `corvalunde --headless` process of its own, driven over its /ipc socket
// the way the interface drives it: one test can run several hosts, each with
// its own data folder, and call commands and watch events on every one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.h"

namespace cv::test {

struct HostOptions {
  std::filesystem::path data_dir;
  std::vector<std::pair<std::string, std::string>> env;
  // When set, the host runs inside this network namespace (`ip netns exec`)
  // and the test's own sockets to it are opened there too.
  std::string netns;
};

struct HostAnswer {
  bool ok = false;
  json::Value value;  // the result, or the error text
};

class HeadlessHost {
 public:
  explicit HeadlessHost(HostOptions options);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  HostAnswer call(const std::string& cmd, const json::Value& args = json::Value::object(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The payload of the first event of that name (since the host started)
  // that satisfies `pred`; null when none comes in time.
  json::Value wait_event(const std::string& name, const std::function<bool(const json::Value&)>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // What the process wrote on standard error so far.
  std::string log() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs `fn` with the calling thread inside the named network namespace.
void in_netns(const std::string& name, const std::function<void()>& fn);

}  // namespace cv::test
