#pragma once

// One player's side in a netplay test: a session record of its own, the
// events it publishes, and ways to wait for a snapshot.

#include <functional>
#include <string>

#include "netplay/session.h"
#include "support/event_recorder.h"

namespace cv::test {

inline bool has_line(const json::Value& snapshot, const std::string& from, const std::string& text) {
  for (const auto& line : snapshot["log"])
    if (line["from"] == from && line["text"] == text) return true;
  return false;
}

struct NetSide {
  netplay::NetplayState state;
  EventRecorder events;
  netplay::NetEventSink sink;

  NetSide() { sink = state.sink(&events); }
  ~NetSide() { state.shutdown(); }

  json::Value status() { return json::Value::parse(netplay::status_json(*netplay::lock_session(state))); }
  // Waits for a published snapshot that satisfies `pred` (null when none came).
  json::Value wait(const std::function<bool(const json::Value&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return events.wait_for("netplay://status", pred, timeout);
  }
  json::Value wait_status(const std::string& status) {
    return wait([&](const json::Value& v) { return v["status"] == status; });
  }
  json::Value wait_line(const std::string& text) {
    return wait([&](const json::Value& v) { return has_line(v, "system", text); });
  }
  bool logged(const std::string& text) { return has_line(status(), "system", text); }
};

}  // namespace cv::test
